// The monitor end to end: ffmpeg in the peer namespace sends a generated
// sine as RTP L24 or L16 to a multicast group; the monitor in the dut
// namespace, on a machine without sound devices, reports peaks,
// correlation and loudness in its level messages.
#include "audio/monitor.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

#include "audio/output.h"
#include "model/log.h"
#include "support/audio_env.h"
#include "support/netns.h"

namespace {

using namespace std::chrono_literals;
using testbed::audio_env::levels;

const net::Ipv4 GROUP = net::Ipv4::from_octets(239, 69, 77, 1);
constexpr std::uint16_t PORT = 5004;

class MonitorNs : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char tmpl[] = "/tmp/survane-audio-XXXXXX";
    dir_ = mkdtemp(tmpl);
    testbed::audio_env::use_no_devices(dir_);
  }
  static void TearDownTestSuite() { std::system(("rm -rf " + dir_).c_str()); }

  // ffmpeg's lavfi sine (amplitude 1/8, −18.06 dBFS peak) as a stereo pair,
  // the right channel optionally inverted, sent as RTP for `seconds`.
  static std::vector<std::string> sender(const std::string& codec, bool invert_right, int seconds) {
    const std::string pan = invert_right ? "pan=stereo|c0=c0|c1=-1*c0" : "pan=stereo|c0=c0|c1=c0";
    const int bytes = codec == "pcm_s16be" ? 2 : 3;
    return {"ffmpeg",
            "-hide_banner",
            "-nostdin",
            "-loglevel",
            "error",
            "-re",
            "-f",
            "lavfi",
            "-i",
            "sine=frequency=1000:sample_rate=48000:duration=" + std::to_string(seconds),
            "-af",
            pan,
            "-c:a",
            codec,
            "-f",
            "rtp",
            "rtp://239.69.77.1:5004?ttl=1&pkt_size=" + std::to_string(12 + 48 * 2 * bytes)};
  }

  static audio::MonitorConfig config(unsigned bytes) {
    audio::MonitorConfig c;
    c.channels = 2;
    c.bytes_per_sample = bytes;
    c.left = 0;
    c.right = 1;
    c.sample_rate = 48000;
    c.group = GROUP;
    c.port = PORT;
    return c;
  }

  static std::string dir_;
};
std::string MonitorNs::dir_;

// Waits for a level message whose integrated loudness is there.
nlohmann::json wait_integrated(model::RecordingApp& app) {
  const std::string p = app.wait_for(
      "monitor:levels",
      [](const std::string& s) {
        const auto j = levels(s);
        return j.is_object() && j["lufsIntegrated"].is_number() && j["l"].get<double>() > 0.0;
      },
      6s);
  return levels(p);
}

// Waits up to 3 s for a level message with a left peak above 0.
nlohmann::json wait_sounding(model::RecordingApp& app) {
  return levels(app.wait_for(
      "monitor:levels",
      [](const std::string& s) {
        const auto m = levels(s);
        return m.is_object() && m["l"].get<double>() > 0.0;
      },
      3s));
}

TEST_F(MonitorNs, MetersL24SineInPhase) {
  SURVANE_BED(bed);
  model::log::CaptureSink log;
  const auto shared_app = std::make_shared<model::RecordingApp>();
  auto& app = *shared_app;
  audio::MonitorState state;
  bed->enter_dut();
  ASSERT_TRUE(state.start(config(3), shared_app).has_value());
  EXPECT_TRUE(state.running());
  auto& ff = bed->spawn_peer(sender("pcm_s24be", false, 4));

  const auto j = wait_integrated(app);
  ASSERT_TRUE(j.is_object()) << ff.output();
  // Wait on to have a full 400 ms window and a settled correlation.
  app.clear();
  wait_sounding(app);
  std::this_thread::sleep_for(600ms);
  app.clear();
  const auto m = wait_sounding(app);
  ASSERT_TRUE(m.is_object());
  EXPECT_NEAR(m["l"].get<double>(), 0.125, 0.001);
  EXPECT_NEAR(m["r"].get<double>(), 0.125, 0.001);
  EXPECT_NEAR(m["corr"].get<double>(), 1.0, 1e-4);
  EXPECT_NEAR(m["lufs"].get<double>(), -18.05, 0.1);
  EXPECT_NEAR(m["lufsIntegrated"].get<double>(), -18.05, 0.1);
  EXPECT_FALSE(m["sl"].empty());
  EXPECT_EQ(m["sl"].size(), m["sr"].size());
  for (const auto& p : m["sl"]) EXPECT_LE(std::fabs(p.get<double>()), 0.1251);

  // reset_loudness: the integrated value goes null until a new block counts.
  EXPECT_TRUE(state.reset_loudness());
  const auto r = levels(app.wait_for(
      "monitor:levels",
      [](const std::string& s) {
        const auto x = levels(s);
        return x.is_object() && x["lufsIntegrated"].is_null();
      },
      2s));
  EXPECT_TRUE(r.is_object()) << "no null integrated value after the reset";

  state.stop();
  EXPECT_FALSE(state.running());
  const auto all = app.payloads("monitor:levels");
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all.back(), R"({"l":0,"r":0,"corr":0,"lufs":-120,"lufsIntegrated":null,"sl":[],"sr":[]})");
  // No sound device here: metering went on without output.
  EXPECT_TRUE(log.has(model::log::Level::warn, "monitor: no output device available"));
  EXPECT_TRUE(log.contains("monitor RX on 239.69.77.1:5004 (2ch \u00b7 3B/sample \u00b7 L0 R1)"));
  bed->leave();
}

TEST_F(MonitorNs, MetersL16SineWithInvertedRightAndRestarts) {
  SURVANE_BED(bed);
  const auto shared_app = std::make_shared<model::RecordingApp>();
  auto& app = *shared_app;
  audio::MonitorState state;
  bed->enter_dut();
  // A first monitor on another port, replaced by the second start.
  auto first = config(2);
  first.port = 5006;
  ASSERT_TRUE(state.start(first, shared_app).has_value());
  ASSERT_FALSE(app.wait_for(
                      "monitor:levels", [](const std::string&) { return true; }, 2s)
                   .empty());
  ASSERT_TRUE(state.start(config(2), shared_app).has_value());
  {
    // Between the two monitors the interface sees the final zero message.
    const auto all = app.payloads("monitor:levels");
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all.back(), R"({"l":0,"r":0,"corr":0,"lufs":-120,"lufsIntegrated":null,"sl":[],"sr":[]})");
  }
  auto& ff = bed->spawn_peer(sender("pcm_s16be", true, 4));
  ASSERT_TRUE(wait_integrated(app).is_object()) << ff.output();
  std::this_thread::sleep_for(300ms);
  app.clear();
  const auto m = wait_sounding(app);
  ASSERT_TRUE(m.is_object());
  EXPECT_NEAR(m["l"].get<double>(), 0.125, 0.001);
  EXPECT_NEAR(m["r"].get<double>(), 0.125, 0.001);
  EXPECT_NEAR(m["corr"].get<double>(), -1.0, 1e-4);
  EXPECT_NEAR(m["lufs"].get<double>(), -18.05, 0.1);
  state.stop();
  bed->leave();
}

TEST_F(MonitorNs, RefusedConfigurationLeavesTheRunningMonitorAlone) {
  SURVANE_BED(bed);
  model::log::CaptureSink log;
  const auto shared_app = std::make_shared<model::RecordingApp>();
  auto& app = *shared_app;
  audio::MonitorState state;
  bed->enter_dut();
  ASSERT_TRUE(state.start(config(3), shared_app).has_value());
  ASSERT_FALSE(app.wait_for(
                      "monitor:levels", [](const std::string&) { return true; }, 2s)
                   .empty());
  struct Case {
    std::uint32_t rate;
    unsigned channels;
    unsigned bytes;
    std::string error;
  };
  const Case cases[] = {
      {1'000'000, 2, 3, "unsupported sample rate 1000000 Hz (expected 8000 to 384000)"},
      {7999, 2, 3, "unsupported sample rate 7999 Hz (expected 8000 to 384000)"},
      {48000, 0, 3, "unsupported channel count 0 (expected 1 to 678 of 3-byte samples)"},
      {48000, 1019, 2, "unsupported channel count 1019 (expected 1 to 1018 of 2-byte samples)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    auto bad = config(c.bytes);
    bad.sample_rate = c.rate;
    bad.channels = c.channels;
    const auto r = state.start(bad, shared_app);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), c.error);
    EXPECT_TRUE(state.running());
  }
  state.stop();
  EXPECT_FALSE(state.running());
  // The first monitor ran throughout: its receiver was the only one started.
  std::vector<std::string> receivers;
  for (const auto& rec : log.records())
    if (rec.text.starts_with("monitor RX on ")) receivers.push_back(rec.text);
  EXPECT_EQ(receivers, std::vector<std::string>{"monitor RX on 239.69.77.1:5004 (2ch \u00b7 3B/sample \u00b7 L0 R1)"});
  bed->leave();
}

TEST_F(MonitorNs, PortThatCannotBeBoundGivesOneErrorAndLevelsGoOn) {
  SURVANE_BED(bed);
  model::log::CaptureSink log;
  const auto shared_app = std::make_shared<model::RecordingApp>();
  auto& app = *shared_app;
  audio::MonitorState state;
  bed->enter_dut();
  // An exclusive holder of the port (no address reuse) blocks every bind.
  const int holder = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(holder, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(PORT);
  ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);

  ASSERT_TRUE(state.start(config(3), shared_app).has_value());
  const std::string want = "\"monitor RX setup failed (239.69.77.1:5004): Address already in use\"";
  EXPECT_EQ(app.wait_for(
                "monitor:error", [](const std::string&) { return true; }, 2s),
            want);
  // The levels thread goes on with zero peaks; the monitor still runs.
  const auto m = levels(app.wait_for(
      "monitor:levels", [](const std::string&) { return true; }, 2s));
  ASSERT_TRUE(m.is_object());
  EXPECT_EQ(m["l"].get<double>(), 0.0);
  EXPECT_TRUE(state.running());
  EXPECT_TRUE(log.has(model::log::Level::warn, "monitor RX setup failed (239.69.77.1:5004): Address already in use"));
  state.stop();
  EXPECT_EQ(app.payloads("monitor:error").size(), 1u);
  close(holder);
  bed->leave();
}

TEST_F(MonitorNs, NoSoundDeviceGivesEmptyList) {
  SURVANE_BED(bed);
  bed->in_dut([] { EXPECT_TRUE(audio::output_devices().empty()); });
}

}  // namespace
