#include "model/json.h"

#include <fmt/format.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace model::json {
namespace {

constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";

// Bytes written as they are without a look at their neighbours: printable
// ASCII other than the quotation mark and the reverse solidus.
constexpr auto PLAIN = [] {
  std::array<bool, 256> table{};
  for (int b = 0x20; b < 0x80; ++b) table[static_cast<std::size_t>(b)] = b != '"' && b != '\\';
  return table;
}();

// True when none of the eight bytes at `p` needs a look: no byte of 0x80 or
// above, none below 0x20, no '"' and no '\\' (the classic "has zero byte"
// and "has byte less than" word tricks; their false positives only ever
// follow a true one, and a positive just falls back to the byte loop).
inline bool plain_word(const char* p) {
  constexpr std::uint64_t ONES = 0x0101010101010101ull;
  constexpr std::uint64_t HIGH = 0x8080808080808080ull;
  std::uint64_t w;
  std::memcpy(&w, p, sizeof w);
  const auto has_zero = [](std::uint64_t v) { return (v - ONES) & ~v & HIGH; };
  const std::uint64_t special = (w & HIGH) | ((w - ONES * 0x20) & ~w & HIGH) | has_zero(w ^ (ONES * '"')) |
                                has_zero(w ^ (ONES * '\\'));
  return special == 0;
}

// The end of the run of plain bytes that starts at `i`: a word at a time;
// the last few bytes of a longer text as one overlapping word; the byte
// table only where the run ends and in texts under eight bytes.
inline std::size_t plain_prefix(const char* data, std::size_t size, std::size_t i) {
  while (i + 8 <= size && plain_word(data + i)) i += 8;
  if (i < size && size >= 8 && i + 8 > size && plain_word(data + size - 8)) return size;
  while (i < size && PLAIN[static_cast<unsigned char>(data[i])]) ++i;
  return i;
}

template <class Emit>
void walk_utf8(std::string_view text, Emit&& emit) {
  while (!text.empty()) {
    const int step = utf8_step(text);
    const auto n = static_cast<std::size_t>(step < 0 ? -step : step);
    emit(step > 0 ? text.substr(0, n) : REPLACEMENT);
    text.remove_prefix(n);
  }
}

}  // namespace

int utf8_step(std::string_view s) {
  const auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) return 1;
  int need = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return -1;
  }
  for (int i = 1; i <= need; ++i) {
    if (static_cast<std::size_t>(i) >= s.size()) return -i;
    const auto b = static_cast<unsigned char>(s[static_cast<std::size_t>(i)]);
    const unsigned char l = i == 1 ? lo : 0x80;
    const unsigned char h = i == 1 ? hi : 0xBF;
    if (b < l || b > h) return -i;
  }
  return need + 1;
}

void append_string(std::string& out, std::string_view text) {
  const char* const data = text.data();
  const std::size_t size = text.size();
  const std::size_t old = out.size();
  // Worst case: every byte a control character written as \u00XX (an
  // ill-formed byte becomes three bytes of U+FFFD, fewer). The text is
  // written straight into the buffer and the string cut to what was used.
  out.resize_and_overwrite(old + 6 * size + 2, [&](char* buf, std::size_t) {
    char* p = buf + old;
    *p++ = '"';
    std::size_t i = 0;
    while (i < size) {
      // Runs of printable ASCII other than '"' and '\\' go out in one
      // piece: nearly every name, address and SDP line is made of them.
      const std::size_t run = plain_prefix(data, size, i);
      if (run > i) {
        std::memcpy(p, data + i, run - i);
        p += run - i;
        i = run;
        if (i == size) break;
      }
      const int step = utf8_step(text.substr(i));
      if (step > 1) {
        std::memcpy(p, data + i, static_cast<std::size_t>(step));
        p += step;
        i += static_cast<std::size_t>(step);
        continue;
      }
      if (step < 0) {
        std::memcpy(p, REPLACEMENT.data(), REPLACEMENT.size());
        p += REPLACEMENT.size();
        i += static_cast<std::size_t>(-step);
        continue;
      }
      const char c = data[i++];
      char short_escape = 0;
      switch (c) {
        case '"': short_escape = '"'; break;
        case '\\': short_escape = '\\'; break;
        case '\b': short_escape = 'b'; break;
        case '\f': short_escape = 'f'; break;
        case '\n': short_escape = 'n'; break;
        case '\r': short_escape = 'r'; break;
        case '\t': short_escape = 't'; break;
        default: break;
      }
      if (short_escape != 0) {
        *p++ = '\\';
        *p++ = short_escape;
        continue;
      }
      // The other control characters; everything else is plain.
      const auto b = static_cast<unsigned char>(c);
      constexpr char HEX[] = "0123456789abcdef";
      const char esc[6] = {'\\', 'u', '0', '0', HEX[b >> 4], HEX[b & 0xF]};
      std::memcpy(p, esc, sizeof esc);
      p += sizeof esc;
    }
    *p++ = '"';
    return static_cast<std::size_t>(p - buf);
  });
}

std::string to_valid_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  walk_utf8(text, [&out](std::string_view piece) { out.append(piece); });
  return out;
}

void append_double(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out.append("null");
    return;
  }
  fmt::format_to(std::back_inserter(out), "{}", value);
}

void append_float(std::string& out, float value) {
  if (!std::isfinite(value)) {
    out.append("null");
    return;
  }
  fmt::format_to(std::back_inserter(out), "{}", value);
}

void Writer::before_value() {
  if (need_comma_) out_.push_back(',');
  need_comma_ = true;
}

Writer& Writer::begin_object() {
  before_value();
  out_.push_back('{');
  need_comma_ = false;
  return *this;
}

Writer& Writer::end_object() {
  out_.push_back('}');
  need_comma_ = true;
  return *this;
}

Writer& Writer::begin_array() {
  before_value();
  out_.push_back('[');
  need_comma_ = false;
  return *this;
}

Writer& Writer::end_array() {
  out_.push_back(']');
  need_comma_ = true;
  return *this;
}

Writer& Writer::key(std::string_view name) {
  before_value();
  append_string(out_, name);
  out_.push_back(':');
  need_comma_ = false;
  return *this;
}

Writer& Writer::string(std::string_view text) {
  before_value();
  append_string(out_, text);
  return *this;
}

Writer& Writer::uint(std::uint64_t value) {
  before_value();
  const fmt::format_int digits(value);
  out_.append(digits.data(), digits.size());
  return *this;
}

Writer& Writer::sint(std::int64_t value) {
  before_value();
  const fmt::format_int digits(value);
  out_.append(digits.data(), digits.size());
  return *this;
}

Writer& Writer::boolean(bool value) {
  before_value();
  out_.append(value ? "true" : "false");
  return *this;
}

Writer& Writer::f64(double value) {
  before_value();
  append_double(out_, value);
  return *this;
}

Writer& Writer::f32(float value) {
  before_value();
  append_float(out_, value);
  return *this;
}

Writer& Writer::null() {
  before_value();
  out_.append("null");
  return *this;
}

Writer& Writer::raw(std::string_view json) {
  before_value();
  out_.append(json);
  return *this;
}

}  // namespace model::json
