/*
 * Checks that the recording app keeps one shared state per type, logs events and exit codes in
 * order until cleared, and lets a caller wait for a payload that was emitted earlier or comes from
 * another thread.
 */
#include "model/app.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

using namespace std::chrono_literals;

struct StreamsState {
  int value = 1;
};
struct OtherState {};

TEST(App, ManageOneStatePerType) {
  model::RecordingApp app;
  EXPECT_EQ(app.state<StreamsState>(), nullptr);
  ASSERT_TRUE(app.manage(std::make_shared<StreamsState>()).has_value());
  ASSERT_TRUE(app.manage(std::make_shared<OtherState>()).has_value());
  auto again = app.manage(std::make_shared<StreamsState>());
  ASSERT_FALSE(again.has_value());
  // The message spells out the anonymous namespace, so moving or renaming the struct changes this
  // text.
  EXPECT_EQ(again.error(), "state for type '(anonymous namespace)::StreamsState' is already being managed");
  ASSERT_NE(app.state<StreamsState>(), nullptr);
  EXPECT_EQ(app.state<StreamsState>()->value, 1);
}

TEST(App, RecordsEventsAndExitRequests) {
  model::RecordingApp app;
  app.emit("ip:streams", "[]");
  app.emit("clocks", "[1]");
  app.emit("ip:streams", R"([{"id":"a"}])");
  app.request_exit(5);
  EXPECT_EQ(app.payloads("ip:streams"), (std::vector<std::string>{"[]", R"([{"id":"a"}])"}));
  ASSERT_EQ(app.events().size(), 3u);
  EXPECT_EQ(app.events()[1].name, "clocks");
  EXPECT_EQ(app.exit_requests(), std::vector<int>{5});
  app.clear();
  EXPECT_TRUE(app.events().empty());
  EXPECT_TRUE(app.exit_requests().empty());
}

TEST(App, WaitForSeesEarlierAndLaterEvents) {
  model::RecordingApp app;
  app.emit("ip:streams", "early");
  EXPECT_EQ(app.wait_for(
                "ip:streams", [](const std::string& p) { return p == "early"; }, 10ms),
            "early");
  // The sleep lets wait_for normally start before the event exists. The 5 s below is an upper
  // bound, not a delay: the wait ends once the payload matches.
  std::thread later([&] {
    std::this_thread::sleep_for(20ms);
    app.emit("ip:duplicates", "late");
  });
  EXPECT_EQ(app.wait_for(
                "ip:duplicates", [](const std::string& p) { return p == "late"; }, 5s),
            "late");
  later.join();
  // The predicate accepts any payload, but no event has this name, so the wait times out and
  // returns an empty string.
  EXPECT_EQ(app.wait_for(
                "monitor:error", [](const std::string&) { return true; }, 10ms),
            "");
}

}  // namespace
