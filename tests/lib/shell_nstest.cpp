// list_nics of the stand-in handler sees the namespace's interfaces.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "lib/shell.h"
#include "support/netns.h"

namespace {

class NoWindowShell : public shell::ShellHandle {
 public:
  void emit(std::string_view, std::string) override {}
  void request_exit(int) override {}
  shell::Window* get_window(std::string_view) override { return nullptr; }
};

TEST(Standin, ListNicsGivesTheUsableInterfacesAsIfaceInfo) {
  SURVANE_BED(bed);
  NoWindowShell app;
  auto handler = shell::standin_handler(app);
  shell::CommandResult result;
  bed->in_dut([&] {
    shell::invoke(*handler, "list_nics", "{}", [&](shell::CommandResult r) { result = std::move(r); });
  });
  ASSERT_TRUE(result.has_value()) << result.error();
  const auto list = nlohmann::json::parse(*result);
  ASSERT_TRUE(list.is_array());
  ASSERT_EQ(list.size(), 1u) << *result;  // lo is left out
  EXPECT_EQ(list[0], nlohmann::json::parse(R"({"name":"dut0","ip":"10.77.0.1"})"));

  // show_main_window without a window is rejected with its text.
  bool rejected = false;
  shell::invoke(*handler, "show_main_window", "{}", [&](shell::CommandResult r) {
    rejected = !r.has_value() && r.error() == "main window not found";
  });
  EXPECT_TRUE(rejected);
}

}  // namespace
