// The audio monitor: plays one multicast RTP stream on a local output device
// while it meters it. A running monitor is three threads that share a Levels
// record, a sample ring and a running flag: the receive thread "aes67-rx"
// (audio/aes67.h), the output thread "monitor-output" (audio/output.h) and
// the levels thread "monitor-levels", which emits "monitor:levels" every
// 50 ms.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "audio/levels.h"
#include "audio/records.h"
#include "model/app.h"
#include "model/thread.h"
#include "net/ipv4.h"

namespace audio {

inline constexpr std::string_view RX_THREAD_NAME = "aes67-rx";
inline constexpr std::string_view OUTPUT_THREAD_NAME = "monitor-output";
inline constexpr std::string_view LEVELS_THREAD_NAME = "monitor-levels";

// What start_monitor resolves from the stream table.
struct MonitorConfig {
  std::optional<std::string> device;  // output device name; none: the default
  unsigned channels = 1;              // the stream's channel count
  unsigned bytes_per_sample = 3;      // 2 L16, 3 L24, 4 L32
  unsigned left = 0;                  // stream channel for the left output
  unsigned right = 1;                 // stream channel for the right output
  std::uint32_t sample_rate = 48000;  // Hz
  net::Ipv4 group;                    // multicast destination of the leg
  std::uint16_t port = 0;
};

// Whether the monitor can play `config`: a sample rate from MIN_SAMPLE_RATE
// to MAX_SAMPLE_RATE, and at least one channel with a whole frame fitting
// the payload of one received datagram. Errors: "unsupported sample rate
// {} Hz (expected 8000 to 384000)", "unsupported channel count {}
// (expected 1 to {max} of {width}-byte samples)".
std::expected<void, std::string> check_config(const MonitorConfig& config);

// The message sent after the levels thread has seen the flag cleared:
// zeros, −120 LUFS, no integrated value, no scope points.
LevelMsg final_level_msg();

// Turns the meter values into one message: the peaks are exchanged with
// 0.0, correlation and loudness loaded, the scope lists taken.
LevelMsg read_levels(Levels& levels);

// Body of "monitor-levels": while the flag is set, sleep 50 ms and emit
// read_levels as "monitor:levels"; then one final_level_msg. Emission
// failures are ignored. `app` must outlive the call.
void levels_loop(std::shared_ptr<Levels> levels, model::AppHandle& app, model::RunningFlag running);

// The running monitor: its receive, output and levels threads (in that
// start order, with their shared running flag) and the meter values they
// share.
struct Active {
  model::ThreadSet threads;
  std::shared_ptr<Levels> levels = std::make_shared<Levels>();
};

class MonitorState {
 public:
  MonitorState() = default;
  // Stops a running monitor.
  ~MonitorState();
  MonitorState(const MonitorState&) = delete;
  MonitorState& operator=(const MonitorState&) = delete;

  // Stops the running monitor, if any (its levels thread sends its final
  // message), then starts a new one for `config`. A configuration that
  // check_config refuses fails with its text before anything is stopped.
  // Fails with the system's text when a thread cannot be created; nothing
  // is left running then. The monitor's threads keep `app`, which carries
  // the events, until they end.
  std::expected<void, std::string> start(const MonitorConfig& config, std::shared_ptr<model::AppHandle> app);

  // Stops the running monitor and returns when its three threads have
  // ended (about 0.2 s at most); nothing without one.
  void stop();

  // Asks the running monitor to start its integrated loudness again; false
  // (and nothing changed) when no monitor runs.
  bool reset_loudness();

  bool running() const;

 private:
  void stop_locked();

  mutable std::mutex mutex_;
  std::optional<Active> active_;
};

}  // namespace audio
