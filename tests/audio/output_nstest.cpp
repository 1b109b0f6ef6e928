// The monitor's real output path: PortAudio plays into an ALSA 'file' PCM
// (raw float32, interleaved) over a PulseAudio null sink that paces it in
// real time. ffmpeg sends four channels whose values encode the frame
// number; the samples written must be the chosen channels of what was sent,
// frame for frame after the onset.
#include "audio/monitor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>

#include "audio/output.h"
#include "model/log.h"
#include "support/audio_env.h"
#include "support/netns.h"

namespace {

using namespace std::chrono_literals;

std::size_t file_size(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? static_cast<std::size_t>(st.st_size) : 0;
}

std::vector<float> read_floats(const std::string& path) {
  const std::string raw = testbed::read_file(path);
  std::vector<float> out(raw.size() / 4);
  std::memcpy(out.data(), raw.data(), out.size() * 4);
  return out;
}

// Everything the process writes to its standard error between construction
// and text(): the descriptor is pointed at a file meanwhile.
class StderrCapture {
 public:
  explicit StderrCapture(const std::string& path) : path_(path) {
    std::fflush(stderr);
    saved_ = ::dup(2);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ::dup2(fd, 2);
    ::close(fd);
  }
  ~StderrCapture() { restore(); }
  std::string text() {
    restore();
    return testbed::read_file(path_);
  }

 private:
  void restore() {
    if (saved_ < 0) return;
    std::fflush(stderr);
    ::dup2(saved_, 2);
    ::close(saved_);
    saved_ = -1;
  }
  std::string path_;
  int saved_ = -1;
};

// A PulseAudio null sink in the dut namespace, reached through ALSA's
// 'file' PCM that keeps a raw copy of everything played in `out`.
testbed::Process& start_pulse(testbed::Bed& bed, const std::string& out) {
  const std::string dir = bed.dir();
  const std::string sock = dir + "/pulse.sock";
  std::ofstream(dir + "/pulse.pa")
      << "load-module module-null-sink sink_name=survane_null rate=48000 format=float32le channels=2\n"
      << "load-module module-native-protocol-unix socket=" << sock << " auth-anonymous=1\n"
      << "set-default-sink survane_null\n";
  testbed::audio_env::use_alsa_config(dir + "/asound.conf",
                                      "pcm.!default {\n"
                                      "  type file\n"
                                      "  slave.pcm { type pulse server \"unix:" +
                                          sock +
                                          "\" }\n"
                                          "  file \"" +
                                          out +
                                          "\"\n"
                                          "  format \"raw\"\n"
                                          "}\n");
  auto& pulse = bed.spawn_dut({"pulseaudio", "-n", "-F", dir + "/pulse.pa", "--daemonize=no", "--exit-idle-time=-1",
                               "--disable-shm=yes", "--use-pid-file=no", "--log-target=stderr"},
                              {{"HOME=" + dir, "XDG_RUNTIME_DIR=" + dir}, dir});
  struct stat st {};
  for (int i = 0; i < 100 && stat(sock.c_str(), &st) != 0; ++i) std::this_thread::sleep_for(50ms);
  return pulse;
}

TEST(MonitorOutput, PlaysTheChosenChannelsFrameForFrame) {
  SURVANE_BED(bed);
  const std::string out = bed->dir() + "/out.raw";
  auto& pulse = start_pulse(*bed, out);
  std::vector<audio::AudioDevice> devices;
  bed->in_dut([&devices] { devices = audio::output_devices(); });
  ASSERT_FALSE(devices.empty()) << pulse.output();
  EXPECT_TRUE(std::any_of(devices.begin(), devices.end(), [](const auto& d) { return d.isDefault; }));

  model::log::CaptureSink log;
  const auto app = std::make_shared<model::RecordingApp>();
  audio::MonitorState state;
  bed->enter_dut();
  audio::MonitorConfig c;
  c.device = "Nowhere";  // matches nothing: the default output plays
  c.channels = 4;
  c.bytes_per_sample = 3;
  c.left = 2;
  c.right = 0;
  c.sample_rate = 48000;
  c.group = net::Ipv4::from_octets(239, 69, 77, 2);
  c.port = 5004;
  ASSERT_TRUE(state.start(c, app).has_value());

  // No sender yet: the output runs and writes silence.
  for (int i = 0; i < 60 && file_size(out) < 4096; ++i) std::this_thread::sleep_for(50ms);
  ASSERT_GE(file_size(out), 4096u) << pulse.output();
  for (float v : read_floats(out)) ASSERT_EQ(v, 0.0f);
  EXPECT_TRUE(log.contains("monitor: output on 'default' @ 48000 Hz"));

  // Channel 2 carries 1 + (n mod 4096), channel 0 carries 1 + (n / 4096),
  // both in units of 1/8192 (exact in L24); channels 1 and 3 are decoys.
  auto& ff = bed->spawn_peer(
      {"ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error", "-re", "-f", "lavfi", "-i",
       "aevalsrc=exprs=(1+mod(floor(n/4096)\\,2048))/8192|0.9|(1+mod(n\\,4096))/8192|-0.9:s=48000:d=2", "-c:a",
       "pcm_s24be", "-f", "rtp", "rtp://239.69.77.2:5004?ttl=1&pkt_size=600"});
  EXPECT_EQ(ff.wait(10s), 0) << ff.output();
  std::this_thread::sleep_for(400ms);

  const auto stop_at = std::chrono::steady_clock::now();
  state.stop();
  // One 200 ms read time-out and the device's close; the margin is for the
  // ThreadSanitizer build, whose closing of the sound server is slower.
  EXPECT_LT(std::chrono::steady_clock::now() - stop_at, 1s);
  const std::size_t after_stop = file_size(out);
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(file_size(out), after_stop) << "sound went on after stop";

  // A rate that the device cannot play: the stream is not built, the
  // thread ends at once with a warning naming the rate.
  {
    auto [tx, rx] = audio::make_ring(8192);
    auto running = model::make_running_flag(true);
    audio::output_loop(std::nullopt, 1, std::move(rx), running);
    bool warned = false;
    for (const auto& rec : log.records())
      warned = warned || (rec.level == model::log::Level::warn && rec.text.find("1 Hz, 2ch f32") != std::string::npos);
    EXPECT_TRUE(warned);
  }
  bed->leave();

  const auto samples = read_floats(out);
  std::size_t first = 0;
  while (first + 1 < samples.size() && samples[first] == 0.0f && samples[first + 1] == 0.0f) first += 2;
  ASSERT_LT(first, samples.size()) << "nothing but silence";
  // Every frame written is one frame sent, its two channels from the same
  // sent frame, in order. Sender and sink clocks are independent and a
  // loaded machine delays the sender, whose catch-up burst overfills the
  // 200 ms ring: runs may then be cut (frames dropped or silence inserted),
  // never reordered, repeated or mixed.
  long last = -1;
  std::size_t frames = 0, breaks = 0, run = 0, longest = 0;
  for (std::size_t i = first; i + 1 < samples.size(); i += 2) {
    const float l = samples[i], r = samples[i + 1];
    if (l == 0.0f && r == 0.0f) continue;  // an underrun, or the tail
    const double kl = l * 8192.0 - 1.0, kr = r * 8192.0 - 1.0;
    ASSERT_EQ(kl, std::floor(kl)) << "left is not channel 2 at value " << i;
    ASSERT_EQ(kr, std::floor(kr)) << "right is not channel 0 at value " << i;
    ASSERT_TRUE(kl >= 0 && kl < 4096 && kr >= 0 && kr < 2048) << l << " " << r;
    const long n = static_cast<long>(kr) * 4096 + static_cast<long>(kl);
    if (last < 0) {
      EXPECT_EQ(n, 0) << "the onset is the first frame sent";
    }
    ASSERT_GT(n, last) << "frame repeated or out of order at value " << i;
    if (n == last + 1) {
      ++run;
    } else {
      ++breaks;
      run = 1;
    }
    longest = std::max(longest, run);
    last = n;
    ++frames;
  }
  std::string logged;
  for (const auto& rec : log.records()) logged += rec.text + "\n";
  EXPECT_EQ(last, 95999) << "the last frame sent was played; " << samples.size() / 2 << " frames written, onset at "
                         << first / 2 << "\n"
                         << logged << pulse.output();
  EXPECT_GE(longest, 9600u) << "no unbroken 200 ms";
  EXPECT_GE(frames, 24000u);
  EXPECT_LT(breaks, 50u);
}

// The device goes away while it plays (the sound server dies): one output
// stream error is logged, the metering goes on, stop still returns.
TEST(MonitorOutput, LostDeviceLogsOneErrorAndMeteringGoesOn) {
  SURVANE_BED(bed);
  auto& pulse = start_pulse(*bed, bed->dir() + "/out.raw");
  model::log::CaptureSink log;
  const auto shared_app = std::make_shared<model::RecordingApp>();
  auto& app = *shared_app;
  audio::MonitorState state;
  bed->enter_dut();
  // Diagnostics go to the log sink only: the libraries below print nothing.
  StderrCapture stderr_text(bed->dir() + "/stderr.txt");
  audio::MonitorConfig c;
  c.channels = 2;
  c.bytes_per_sample = 3;
  c.group = net::Ipv4::from_octets(239, 69, 77, 3);
  c.port = 5004;
  ASSERT_TRUE(state.start(c, shared_app).has_value());
  auto& ff = bed->spawn_peer({"ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error", "-re", "-f", "lavfi", "-i",
                              "sine=frequency=1000:sample_rate=48000:duration=3", "-af", "pan=stereo|c0=c0|c1=c0",
                              "-c:a", "pcm_s24be", "-f", "rtp", "rtp://239.69.77.3:5004?ttl=1&pkt_size=300"});
  for (int i = 0; i < 40 && !log.contains("monitor: output on"); ++i) std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(log.contains("monitor: output on 'default' @ 48000 Hz"));
  std::this_thread::sleep_for(300ms);
  pulse.stop(std::chrono::milliseconds(200));
  for (int i = 0; i < 40 && !log.contains("monitor: output stream error: "); ++i) std::this_thread::sleep_for(50ms);
  std::this_thread::sleep_for(300ms);
  std::size_t errors = 0;
  for (const auto& rec : log.records())
    errors += rec.level == model::log::Level::warn && rec.text.starts_with("monitor: output stream error: ");
  EXPECT_EQ(errors, 1u);
  // Metering goes on without the device.
  app.clear();
  const std::string m = app.wait_for(
      "monitor:levels",
      [](const std::string& s) {
        const auto j = testbed::audio_env::levels(s);
        return j.is_object() && j["l"].get<double>() > 0.1;
      },
      2s);
  EXPECT_FALSE(m.empty()) << ff.output();
  const auto stop_at = std::chrono::steady_clock::now();
  state.stop();
  EXPECT_LT(std::chrono::steady_clock::now() - stop_at, 1s);
  EXPECT_EQ(stderr_text.text(), "");
  bed->leave();
}

}  // namespace
