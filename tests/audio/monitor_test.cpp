// Monitor pieces that need no network: the JSON forms, the levels thread,
// the device choice and the state object without a running monitor.
#include "audio/monitor.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>
#include <thread>

#include "audio/output.h"

namespace {

using audio::AudioDevice;
using audio::LevelMsg;

// JSON has no NaN or infinity, so a non-finite value must come out as null, inside the scope
// arrays as well as in the plain fields.
TEST(LevelMsgJson, KeysInOrderShortestNumbersNonFiniteAsNull) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    LevelMsg msg;
    const char* json;
  };
  // The initialisers follow the member order of LevelMsg, which is also the key order in the text;
  // a reordered struct would break these rows.
  const Case cases[] = {
      {{0.125f, 0.1f, 1.0f, -23.4f, -23.05f, {0.5f, -0.25f}, {0.1f, 1e-7f}},
       R"({"l":0.125,"r":0.1,"corr":1,"lufs":-23.4,"lufsIntegrated":-23.05,"sl":[0.5,-0.25],"sr":[0.1,1e-07]})"},
      {audio::final_level_msg(), R"({"l":0,"r":0,"corr":0,"lufs":-120,"lufsIntegrated":null,"sl":[],"sr":[]})"},
      {{inf, nan, -1.0f, inf, -inf, {nan}, {-inf}},
       R"({"l":null,"r":null,"corr":-1,"lufs":null,"lufsIntegrated":null,"sl":[null],"sr":[null]})"},
  };
  for (const auto& c : cases) {
    const std::string got = audio::to_json(c.msg);
    EXPECT_EQ(got, c.json);
    EXPECT_TRUE(nlohmann::json::accept(got)) << got;
  }
  // Shortest round-trip: the text reads back to the same f32.
  LevelMsg m;
  // 0.3f is not exactly 0.3, so this only holds if enough digits are written to pick out the same
  // float again.
  m.l = 0.3f;
  m.lufs = -18.0618f;
  const auto j = nlohmann::json::parse(audio::to_json(m));
  EXPECT_EQ(j["l"].get<float>(), 0.3f);
  EXPECT_EQ(j["lufs"].get<float>(), -18.0618f);
}

TEST(AudioDeviceJson, NameAndDefault) {
  // The quotes inside the first name must be escaped, or the text would end the string early.
  const std::vector<AudioDevice> list = {{"Built-in \"Output\"", true}, {"USB", false}};
  EXPECT_EQ(audio::to_json(list), R"([{"name":"Built-in \"Output\"","default":true},{"name":"USB","default":false}])");
  EXPECT_EQ(audio::to_json(std::vector<AudioDevice>{}), "[]");
}

TEST(OutputDevices, ListMarksEveryDeviceOfTheDefaultName) {
  using audio::pa::DeviceEntry;
  // Entry 1 has no name and must be left out of the list; the two entries named "pulse" both stay.
  const std::vector<DeviceEntry> outputs = {
      {0, "pulse", 2}, {1, std::nullopt, 2}, {2, "default", 2}, {3, "pulse", 8}, {4, "Pulse", 2}};
  EXPECT_EQ(audio::device_list(outputs, std::string("pulse")),
            (std::vector<AudioDevice>{{"pulse", true}, {"default", false}, {"pulse", true}, {"Pulse", false}}));
  // With no default known, no entry is marked, but the list is otherwise the same.
  EXPECT_EQ(audio::device_list(outputs, std::nullopt),
            (std::vector<AudioDevice>{{"pulse", false}, {"default", false}, {"pulse", false}, {"Pulse", false}}));
  EXPECT_TRUE(audio::device_list({}, std::string("pulse")).empty());
}

TEST(OutputDevices, ChoiceByExactNameElseDefault) {
  using audio::pa::DeviceEntry;
  // Device 1 has 0 where the others have 2, yet asking for "hw:0" must still choose it: the name
  // alone decides.
  const std::vector<DeviceEntry> all = {
      {0, std::nullopt, 2}, {1, "hw:0", 0}, {2, "Speakers", 2}, {3, "Speakers", 2}, {4, "speakers ", 2}};
  struct Case {
    std::optional<std::string> wanted;
    std::optional<int> default_out;
    std::optional<int> chosen;
  };
  const Case cases[] = {
      {"Speakers", 4, 2},    // the first of that name
      {"speakers", 4, 4},    // no match by case: the default
      {"hw:0", 2, 1},        // any device of that name, in system order
      {std::nullopt, 3, 3},  // no name: the default
      {"Nowhere", std::nullopt, std::nullopt},
      {std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(audio::choose_device(all, c.default_out, c.wanted), c.chosen) << c.wanted.value_or("<none>");
  // The default index is passed on without being looked up in the list, so 7 comes back even when
  // the list is empty.
  EXPECT_EQ(audio::choose_device({}, 7, std::string("Speakers")), 7);
}

TEST(LevelsLoop, MessagesEvery50msThenOneFinalZeroMessage) {
  auto levels = std::make_shared<audio::Levels>();
  model::RecordingApp app;
  auto running = model::make_running_flag(true);
  // Set before the thread starts, so the scope vectors need no lock here.
  levels->peak_l = 0.5f;
  levels->peak_r = 0.25f;
  levels->corr = -0.5f;
  levels->momentary = -20.5f;
  levels->integrated = -21.0f;
  levels->scope_l = {0.1f, 0.2f};
  levels->scope_r = {-0.1f, -0.2f};
  const auto started = std::chrono::steady_clock::now();
  // The lambda holds references to locals, so the thread must be joined before they go. Only
  // EXPECT checks may stand before the join: an ASSERT that returned early would destroy a
  // joinable std::thread, which terminates the process.
  std::thread t([&] { audio::levels_loop(levels, app, running); });
  const std::string first = app.wait_for(
      "monitor:levels", [](const std::string&) { return true; }, std::chrono::seconds(2));
  const auto waited = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(first,
            R"({"l":0.5,"r":0.25,"corr":-0.5,"lufs":-20.5,"lufsIntegrated":-21,"sl":[0.1,0.2],"sr":[-0.1,-0.2]})");
  // The loop waits before its first message instead of sending at once. Apart from the 2 s limit
  // there is no upper bound, so a slow machine does not fail the test.
  EXPECT_GE(waited, std::chrono::milliseconds(45));
  // Peaks and scope were taken; the loudness values stay.
  app.clear();
  // Later messages are alike while nothing new is published, so it does not matter if clear() also
  // dropped one of them.
  const std::string second = app.wait_for(
      "monitor:levels", [](const std::string&) { return true; }, std::chrono::seconds(2));
  EXPECT_EQ(second, R"({"l":0,"r":0,"corr":-0.5,"lufs":-20.5,"lufsIntegrated":-21,"sl":[],"sr":[]})");
  running->store(false);
  // Joining first makes sure that the final message has been sent before the payloads are read.
  t.join();
  const auto all = app.payloads("monitor:levels");
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all.back(), audio::to_json(audio::final_level_msg()));
}

TEST(LevelsRead, PeaksExchangedNotLost) {
  audio::Levels levels;
  audio::Levels::raise(levels.peak_l, 0.25f);
  // A lower value must not replace the 0.25 already held.
  audio::Levels::raise(levels.peak_l, 0.125f);
  audio::Levels::raise(levels.peak_r, 0.75f);
  const LevelMsg m = audio::read_levels(levels);
  EXPECT_EQ(m.l, 0.25f);
  EXPECT_EQ(m.r, 0.75f);
  // A fresh Levels has no integrated loudness yet, shown as NaN, while the momentary value starts
  // at the −120 floor.
  EXPECT_TRUE(std::isnan(m.lufsIntegrated));
  EXPECT_EQ(m.lufs, -120.0f);
  EXPECT_EQ(levels.peak_l.load(), 0.0f);
  EXPECT_EQ(levels.peak_r.load(), 0.0f);
}

TEST(MonitorState, WithoutMonitorNothingHappens) {
  audio::MonitorState state;
  EXPECT_FALSE(state.running());
  EXPECT_FALSE(state.reset_loudness());
  // Stopping is allowed without a start, and more than once.
  state.stop();
  state.stop();
  EXPECT_FALSE(state.running());
}

}  // namespace
