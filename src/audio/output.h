// The monitor's audio output: the output-device list, the device choice and
// the output thread's body, over the PortAudio layer (audio/portaudio.h).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "audio/portaudio.h"
#include "audio/records.h"
#include "audio/ring.h"
#include "model/thread.h"

namespace audio {

// The output-device list from the devices able to output, in system order:
// unnamed devices are left out; every device whose name equals
// `default_name` byte for byte is marked default.
std::vector<AudioDevice> device_list(std::span<const pa::DeviceEntry> outputs,
                                     const std::optional<std::string>& default_name);

// The device to play on: the first of `all` (system order) whose name equals
// `wanted` byte for byte, unnamed devices passed over; else (no name given,
// or no match) the default output. None when neither exists.
std::optional<int> choose_device(std::span<const pa::DeviceEntry> all, std::optional<int> default_output,
                                 const std::optional<std::string>& wanted);

// Every device that can output, with the system's default marked. Never
// fails: a library that cannot start or enumerate gives an empty list.
std::vector<AudioDevice> output_devices();

// Body of the monitor's output thread "monitor-output": opens a 2-channel
// f32 stream at `sample_rate` on the chosen device, whose callback pops the
// ring (0.0 for every slot that finds it empty; never waits, never
// allocates), and holds it until the flag is cleared (checked every 50 ms).
// No device, a stream that cannot be built or started: a warning and an
// early return. A failing stream is logged once and left alone.
void output_loop(std::optional<std::string> device, std::uint32_t sample_rate, RingConsumer ring,
                 model::RunningFlag running);

}  // namespace audio
