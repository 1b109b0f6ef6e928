// Text checks shared by the configuration files and the MAC filter.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace config::text {

// Null when `text` is valid UTF-8; else a description of the first
// ill-formed sequence, e.g. "invalid utf-8 sequence of 1 bytes from index 5"
// or "incomplete utf-8 byte sequence from index 7".
std::optional<std::string> utf8_error(std::string_view text);

// `text` without Unicode white space (White_Space property: ASCII tab, LF,
// VT, FF, CR and space, U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028,
// U+2029, U+202F, U+205F, U+3000) at either end. Ill-formed UTF-8 is never
// taken for white space.
std::string_view trim_space(std::string_view text);

// True when `text` is empty or white space only (as for trim_space).
bool is_blank(std::string_view text);

}  // namespace config::text
