// list_nics of the stand-in handler sees the namespace's interfaces.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "lib/shell.h"
#include "support/netns.h"

namespace {

class NoWindowShell : public lib::ShellHandle {
 public:
  void emit(std::string_view, std::string) override {}
  void request_exit(int) override {}
  lib::Window* get_window(std::string_view) override { return nullptr; }
};

TEST(Standin, ListNicsGivesTheUsableInterfacesAsIfaceInfo) {
  SURVANE_BED(bed);
  NoWindowShell app;
  auto handler = lib::standin_handler(app);
  lib::CommandResult result;
  bed->in_dut([&] { lib::invoke(*handler, "list_nics", "{}", [&](lib::CommandResult r) { result = std::move(r); }); });
  ASSERT_TRUE(result.has_value()) << result.error();
  const auto list = nlohmann::json::parse(*result);
  ASSERT_TRUE(list.is_array());
  ASSERT_EQ(list.size(), 1u) << *result;  // lo is left out
  EXPECT_EQ(list[0], nlohmann::json::parse(R"({"name":"dut0","ip":"10.77.0.1"})"));

  // show_main_window without a window is rejected with its text.
  bool rejected = false;
  lib::invoke(*handler, "show_main_window", "{}",
              [&](lib::CommandResult r) { rejected = !r.has_value() && r.error() == "main window not found"; });
  EXPECT_TRUE(rejected);
}

}  // namespace
