// Thin layer over PortAudio: device enumeration, the default output and a
// two-channel f32 output stream whose render callback the caller supplies.
// Every call makes the library call and returns its value; the choices sit
// in audio/output.h. ALSA's, JACK's and PortAudio's own error printing is
// silenced.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace audio::pa {

// One device as the library lists it, in system order.
struct DeviceEntry {
  int index = -1;
  std::optional<std::string> name;  // none when the library gives no name
  int max_output_channels = 0;

  bool operator==(const DeviceEntry&) const = default;
};

// The library initialised for the life of the object (reference counted by
// PortAudio; initialisation and termination are serialised here).
class Session {
 public:
  static std::expected<Session, std::string> open();
  ~Session();
  Session(Session&& other) noexcept;
  Session& operator=(Session&&) = delete;
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Every device, or the library's error text.
  std::expected<std::vector<DeviceEntry>, std::string> devices() const;
  // The default output device's index, none when there is none.
  std::optional<int> default_output() const;
  std::optional<std::string> device_name(int index) const;

 private:
  Session() = default;
  bool live_ = false;
};

// Fills `values` interleaved f32 slots (left, right); called on the audio
// thread: must not block or allocate.
using FillFn = void (*)(void* context, float* out, std::size_t values);

// An open output stream: 2 channels, f32, the given rate, the library's
// default buffer size. Closing it stops the callbacks.
class OutputStream {
 public:
  static std::expected<OutputStream, std::string> open(const Session& session, int device, std::uint32_t rate,
                                                       FillFn fill, void* context);
  ~OutputStream();
  OutputStream(OutputStream&& other) noexcept;
  OutputStream& operator=(OutputStream&&) = delete;
  OutputStream(const OutputStream&) = delete;
  OutputStream& operator=(const OutputStream&) = delete;

  std::expected<void, std::string> start();
  // The failure of a started stream (the device went away, the host API
  // stopped it), reported once: the text the first time it is seen, none
  // otherwise and on every later call.
  std::optional<std::string> take_error();

  // What the callbacks see; stays put while the stream object moves.
  struct Shared;

 private:
  OutputStream() = default;
  void* stream_ = nullptr;
  Shared* shared_ = nullptr;
  bool started_ = false;
  bool error_reported_ = false;
};

}  // namespace audio::pa
