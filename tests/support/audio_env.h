// Audio test environment: an ALSA configuration of our own (named by
// ALSA_CONFIG_PATH) so that PortAudio never sees the machine's devices, and
// level-message helpers. Set before the first PortAudio call of the process.
#pragma once

#include <cstdlib>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

namespace testbed::audio_env {

// Writes `config` to `path` and points ALSA at it; JACK is told never to
// start a server and PulseAudio clients never to spawn one.
inline void use_alsa_config(const std::string& path, const std::string& config) {
  std::ofstream(path) << config;
  setenv("ALSA_CONFIG_PATH", path.c_str(), 1);
  setenv("JACK_NO_START_SERVER", "1", 1);
  setenv("PULSE_CLIENTCONFIG", "/dev/null", 1);
}

// A machine without sound hardware: the only PCM is a default on a card
// that does not exist, so PortAudio finds no device. (A configuration
// without any PCM node trips an assertion inside PortAudio's ALSA probe.)
inline void use_no_devices(const std::string& dir) {
  use_alsa_config(dir + "/asound-none.conf", "pcm.!default { type hw card 99 }\n");
}

// One "monitor:levels" payload, parsed (discarded when not JSON).
inline nlohmann::json levels(const std::string& payload) { return nlohmann::json::parse(payload, nullptr, false); }

}  // namespace testbed::audio_env
