/*
 * Recognises and strips white space by comparing UTF-8 bytes, without decoding. The character set
 * lives in space_at_front alone, and the other functions build on it. Trimming only narrows the
 * view, so the result points into the caller's text.
 */
#include "model/text.h"

namespace model::text {

std::size_t space_at_front(std::string_view s) {
  if (s.empty()) return 0;
  // Where char is signed, 0xC2 would be negative and match nothing without this cast.
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char c = b(0);
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
  if (c == 0xC2 && s.size() >= 2 && (b(1) == 0x85 || b(1) == 0xA0)) return 2;
  if (s.size() < 3) return 0;
  if (c == 0xE1 && b(1) == 0x9A && b(2) == 0x80) return 3;  // U+1680
  if (c == 0xE2 && b(1) == 0x80 && ((b(2) >= 0x80 && b(2) <= 0x8A) || b(2) == 0xA8 || b(2) == 0xA9 || b(2) == 0xAF))
    return 3;                                               // U+2000..200A, 2028, 2029, 202F
  if (c == 0xE2 && b(1) == 0x81 && b(2) == 0x9F) return 3;  // U+205F
  if (c == 0xE3 && b(1) == 0x80 && b(2) == 0x80) return 3;  // U+3000
  return 0;
}

// UTF-8 continuation bytes never start a character, so testing the last
// one, two and three bytes is unambiguous.
std::size_t space_at_back(std::string_view s) {
  // The match must fill the whole suffix: for E2 80 89, lengths 1 and 2 give 0 and length 3
  // matches.
  for (std::size_t n = 1; n <= 3 && n <= s.size(); ++n)
    if (space_at_front(s.substr(s.size() - n)) == n) return n;
  return 0;
}

std::string_view trim_space(std::string_view text) {
  while (const std::size_t n = space_at_front(text)) text.remove_prefix(n);
  while (const std::size_t n = space_at_back(text)) text.remove_suffix(n);
  return text;
}

bool is_blank(std::string_view text) { return trim_space(text).empty(); }

}  // namespace model::text
