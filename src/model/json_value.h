// Words for a parsed JSON value in the readers' error texts, e.g.
// "invalid type: integer `5`, expected a string".
#pragma once

#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace model::json {

// Every reader of JSON text refuses containers nested deeper than this:
// the library's writer, copy and comparison recurse once per level, so a
// deep enough document would overflow the stack.
inline constexpr int MAX_DEPTH = 128;

// Thrown by check_depth; what() is "nested deeper than 128 levels".
class TooDeep : public std::runtime_error {
 public:
  TooDeep();
};

// For a parse callback, called with its depth and event: throws TooDeep
// when a container opens below MAX_DEPTH levels of nesting.
void check_depth(int depth, nlohmann::json::parse_event_t event);

// The value of `text` (one JSON value, white space around it allowed), or
// the reason it is not one: the JSON reader's message, or TooDeep's text.
std::expected<nlohmann::json, std::string> parse_bounded(std::string_view text);

// The text of the value under `key` in the JSON object `text`, as written
// (white space around it left out); the last one when the key is given
// twice, as in the parsed object. Keys are compared after their escapes
// are read. None when `text` is not an object or has no such key. A parsed
// value has lost repeated keys; this text still shows them.
std::optional<std::string_view> member_text(std::string_view text, std::string_view key);

// "null", "boolean `true`", "integer `5`", "floating point `1.5`",
// "string \"x\"" (the text as JSON, invalid UTF-8 replaced), "sequence",
// "map".
std::string describe(const nlohmann::json& value);

}  // namespace model::json
