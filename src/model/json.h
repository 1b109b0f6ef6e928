// Compact JSON writer for the records and the level messages. Keys come out
// in the order they are written. Texts from the network may hold invalid
// UTF-8: each ill-formed sequence is written as U+FFFD, so one bad name
// never fails a publication.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace model::json {

// Appends `text` as a JSON string (quotes included): the quotation mark,
// the reverse solidus and control characters escaped, everything else as
// UTF-8, ill-formed sequences replaced by U+FFFD.
void append_string(std::string& out, std::string_view text);

// Length of the well-formed UTF-8 sequence at the start of `s` (not
// empty), or the negated length of its maximal ill-formed prefix (at least
// 1), following the Unicode "maximal subpart" rule.
int utf8_step(std::string_view s);

// `text` with every ill-formed UTF-8 sequence replaced by U+FFFD.
std::string to_valid_utf8(std::string_view text);

// Shortest text that reads back to the same value; non-finite values as null.
void append_double(std::string& out, double value);
void append_float(std::string& out, float value);

class Writer {
 public:
  explicit Writer(std::string& out) : out_(out) {}

  Writer& begin_object();
  Writer& end_object();
  Writer& begin_array();
  Writer& end_array();
  Writer& key(std::string_view name);

  Writer& string(std::string_view text);
  Writer& uint(std::uint64_t value);
  Writer& sint(std::int64_t value);
  Writer& boolean(bool value);
  Writer& f64(double value);
  Writer& f32(float value);
  Writer& null();
  // Inserts already serialised JSON as one value.
  Writer& raw(std::string_view json);

 private:
  void before_value();

  std::string& out_;
  bool need_comma_ = false;
};

}  // namespace model::json
