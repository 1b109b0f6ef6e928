// Text checks shared by the configuration files and the MAC filter; white
// space rules are model::text's.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace config::text {

// Null when `text` is valid UTF-8; else a description of the first
// ill-formed sequence, e.g. "invalid utf-8 sequence of 1 bytes from index 5"
// or "incomplete utf-8 byte sequence from index 7".
std::optional<std::string> utf8_error(std::string_view text);

}  // namespace config::text
