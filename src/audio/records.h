// The monitor's records as the page receives them: the level message of
// "monitor:levels" and an entry of the output-device list.
#pragma once

#include <string>
#include <vector>

#include "model/json.h"

namespace audio {

struct LevelMsg {
  float l = 0.0f;               // left peak since the last message, linear
  float r = 0.0f;               // right peak
  float corr = 0.0f;            // phase correlation −1..1
  float lufs = -120.0f;         // momentary loudness, at least −120
  float lufsIntegrated = 0.0f;  // NaN while there is none (written as null)
  std::vector<float> sl;        // scope points, left
  std::vector<float> sr;        // scope points, right, one per left point

  bool operator==(const LevelMsg&) const = default;
};

struct AudioDevice {
  std::string name;
  bool isDefault = false;  // JSON key "default"

  bool operator==(const AudioDevice&) const = default;
};

// {"l":..,"r":..,"corr":..,"lufs":..,"lufsIntegrated":..|null,"sl":[..],"sr":[..]}:
// every key always written, numbers in their shortest round-trip form,
// non-finite numbers as null.
void write_json(model::json::Writer& w, const LevelMsg& m);
// {"name":"..","default":true|false}
void write_json(model::json::Writer& w, const AudioDevice& d);

std::string to_json(const LevelMsg& m);
std::string to_json(const std::vector<AudioDevice>& list);

}  // namespace audio
