/*
 * Lists the playback devices and runs the output side of the monitor, a stream whose callback
 * drains the sample ring. output_loop opens a session, resolves the wanted name to a device index,
 * opens and starts the stream, then merely polls the running flag while the audio moves in the
 * callback. The callback holds a plain pointer to the loop's own `ring` parameter, so that
 * parameter has to outlive the stream.
 */
#include "audio/output.h"

#include <chrono>
#include <thread>

#include "model/log.h"

namespace audio {
namespace {

constexpr std::string_view LOG_TARGET = "sonavel_survane_lib::audio";
constexpr auto OUTPUT_TICK = std::chrono::milliseconds(50);

// `context` must be the RingConsumer given to OutputStream::open. `values` counts floats, not
// frames: a buffer of 256 stereo frames asks for 512.
void fill_from_ring(void* context, float* out, std::size_t values) {
  static_cast<RingConsumer*>(context)->pop_or_silence(std::span<float>(out, values));
}

}  // namespace

std::vector<AudioDevice> device_list(std::span<const pa::DeviceEntry> outputs,
                                     const std::optional<std::string>& default_name) {
  std::vector<AudioDevice> list;
  for (const auto& d : outputs) {
    if (!d.name.has_value()) continue;
    list.push_back({*d.name, default_name.has_value() && *default_name == *d.name});
  }
  return list;
}

std::optional<int> choose_device(std::span<const pa::DeviceEntry> all, std::optional<int> default_output,
                                 const std::optional<std::string>& wanted) {
  if (wanted.has_value()) {
    for (const auto& d : all) {
      if (d.name.has_value() && *d.name == *wanted) return d.index;
    }
  }
  return default_output;
}

std::vector<AudioDevice> output_devices() {
  auto session = pa::Session::open();
  if (!session.has_value()) return {};
  auto all = session->devices();
  if (!all.has_value()) return {};
  std::optional<std::string> default_name;
  if (const auto def = session->default_output(); def.has_value()) default_name = session->device_name(*def);
  std::vector<pa::DeviceEntry> outputs;
  for (const auto& d : *all) {
    if (d.max_output_channels > 0) outputs.push_back(d);
  }
  return device_list(outputs, default_name);
}

void output_loop(std::optional<std::string> device, std::uint32_t sample_rate, RingConsumer ring,
                 model::RunningFlag running) {
  auto session = pa::Session::open();
  if (!session.has_value()) {
    model::log::warn(LOG_TARGET, "monitor: no output device available");
    return;
  }
  std::vector<pa::DeviceEntry> all;
  // The list serves only to match a name. If enumeration fails it stays empty, and choose_device
  // then falls back to the default output.
  if (device.has_value()) {
    if (auto listed = session->devices(); listed.has_value()) all = std::move(*listed);
  }
  const auto chosen = choose_device(all, session->default_output(), device);
  if (!chosen.has_value()) {
    model::log::warn(LOG_TARGET, "monitor: no output device available");
    return;
  }
  // Declared after `session`, so on every return path the stream is closed before the session ends
  // the library.
  auto stream = pa::OutputStream::open(*session, *chosen, sample_rate, &fill_from_ring, &ring);
  if (!stream.has_value()) {
    model::log::warn(LOG_TARGET, "monitor: failed to build output stream @ {} Hz, 2ch f32: {}", sample_rate,
                     stream.error());
    return;
  }
  if (auto started = stream->start(); !started.has_value()) {
    model::log::warn(LOG_TARGET, "monitor: stream play failed: {}", started.error());
    return;
  }
  model::log::info(LOG_TARGET, "monitor: output on '{}' @ {} Hz", session->device_name(*chosen).value_or(""),
                   sample_rate);
  while (model::is_running(running)) {
    std::this_thread::sleep_for(OUTPUT_TICK);
    // Polled on each tick, but it hands out a failure only once, so a dead stream does not fill
    // the log.
    if (auto failed = stream->take_error(); failed.has_value())
      model::log::warn(LOG_TARGET, "monitor: output stream error: {}", *failed);
  }
  // The stream closes before the ring end it reads goes.
}

}  // namespace audio
