/*
 * Writes the level message and the device list as JSON text straight into a string, key by key
 * through one writer.
 */
#include "audio/records.h"

namespace audio {
namespace {

void write_points(model::json::Writer& w, const std::vector<float>& points) {
  w.begin_array();
  for (float p : points) w.f32(p);
  w.end_array();
}

}  // namespace

void write_json(model::json::Writer& w, const LevelMsg& m) {
  w.begin_object();
  w.key("l").f32(m.l);
  w.key("r").f32(m.r);
  w.key("corr").f32(m.corr);
  w.key("lufs").f32(m.lufs);
  w.key("lufsIntegrated").f32(m.lufsIntegrated);
  w.key("sl");
  write_points(w, m.sl);
  w.key("sr");
  write_points(w, m.sr);
  w.end_object();
}

void write_json(model::json::Writer& w, const AudioDevice& d) {
  w.begin_object();
  w.key("name").string(d.name);
  w.key("default").boolean(d.isDefault);
  w.end_object();
}

std::string to_json(const LevelMsg& m) {
  std::string out;
  // A size guess that spares regrowth while the points are appended: 100 points a side reserve 64
  // + 12 * 200 = 2464 bytes. Longer text still fits, since the string grows as needed.
  out.reserve(64 + 12 * (m.sl.size() + m.sr.size()));
  model::json::Writer w(out);
  write_json(w, m);
  return out;
}

std::string to_json(const std::vector<AudioDevice>& list) {
  std::string out;
  model::json::Writer w(out);
  w.begin_array();
  for (const auto& d : list) write_json(w, d);
  w.end_array();
  return out;
}

}  // namespace audio
