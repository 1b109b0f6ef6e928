/*
 * Parses JSON text under a nesting limit, finds the raw text of one member, and words a value for
 * error messages. parse_bounded passes parser events to check_depth and turns both kinds of
 * failure into a returned string. member_text builds no tree: it drives a Scan cursor, whose skip
 * methods move i forward and report whether they found an end. The view it returns points into the
 * caller's text, which must outlive it.
 */
#include "model/json_value.h"

#include <fmt/format.h>

#include <cstdint>

namespace model::json {

TooDeep::TooDeep() : std::runtime_error(fmt::format("nested deeper than {} levels", MAX_DEPTH)) {}

// The outermost container arrives with depth 0, so 128 nested ones (depths 0 to 127) pass and the
// next, at depth 128, throws.
void check_depth(int depth, nlohmann::json::parse_event_t event) {
  using nlohmann::json;
  // The depth of a start event counts the containers around the new one.
  if ((event == json::parse_event_t::object_start || event == json::parse_event_t::array_start) && depth >= MAX_DEPTH)
    throw TooDeep();
}

namespace {

// A cursor over JSON text for member_text: moves past white space,
// strings and whole values without building anything.
struct Scan {
  std::string_view text;
  std::size_t i = 0;

  bool done() const { return i >= text.size(); }
  char peek() const { return done() ? '\0' : text[i]; }
  void skip_space() {
    while (!done() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r')) ++i;
  }
  // From a quotation mark to just past the closing one.
  bool skip_string() {
    ++i;
    while (!done()) {
      const char c = text[i++];
      if (c == '\\') {
        // The character after a backslash is passed unread, so an escaped quotation mark does not
        // end the string. This may carry i past the end, which done() allows for with >=.
        ++i;
      } else if (c == '"') {
        return true;
      }
    }
    return false;
  }
  bool skip_value() {
    const char first = peek();
    if (first == '"') return skip_string();
    if (first == '{' || first == '[') {
      std::size_t depth = 0;
      while (!done()) {
        const char c = text[i];
        if (c == '"') {
          if (!skip_string()) return false;
          continue;
        }
        ++i;
        if (c == '{' || c == '[') ++depth;
        // The value began with an opener, so depth is at least 1 before a closer is counted.
        // Strings were skipped whole above, so the brace inside {"a":"}"} does not end the object.
        if ((c == '}' || c == ']') && --depth == 0) return true;
      }
      return false;
    }
    const std::size_t start = i;
    while (!done() && text[i] != ',' && text[i] != '}' && text[i] != ']' && text[i] != ' ' && text[i] != '\t' &&
           text[i] != '\n' && text[i] != '\r')
      ++i;
    return i > start;
  }
};

}  // namespace

std::optional<std::string_view> member_text(std::string_view text, std::string_view key) {
  Scan s{text};
  s.skip_space();
  if (s.peek() != '{') return std::nullopt;
  ++s.i;
  std::optional<std::string_view> found;
  for (;;) {
    s.skip_space();
    if (s.peek() == '}' && !found.has_value()) return std::nullopt;
    if (s.peek() == '}') return found;
    if (s.peek() != '"') return std::nullopt;
    const std::size_t key_start = s.i;
    if (!s.skip_string()) return std::nullopt;
    const std::string_view raw_key = text.substr(key_start, s.i - key_start);
    s.skip_space();
    if (s.peek() != ':') return std::nullopt;
    ++s.i;
    s.skip_space();
    const std::size_t value_start = s.i;
    if (!s.skip_value()) return std::nullopt;
    const std::string_view value = text.substr(value_start, s.i - value_start);
    bool same = false;
    if (raw_key.find('\\') == std::string_view::npos) {
      same = raw_key.substr(1, raw_key.size() - 2) == key;
    } else {
      const auto decoded = nlohmann::json::parse(raw_key, nullptr, false);
      same = decoded.is_string() && decoded.get_ref<const std::string&>() == key;
    }
    // No early return here: a later duplicate must replace this one, so {"a":1,"a":2} gives 2.
    if (same) found = value;
    s.skip_space();
    if (s.peek() == ',') {
      ++s.i;
      continue;
    }
    if (s.peek() == '}') return found;
    return std::nullopt;
  }
}

std::expected<nlohmann::json, std::string> parse_bounded(std::string_view text) {
  using nlohmann::json;
  try {
    return json::parse(text.begin(), text.end(), [](int depth, json::parse_event_t event, json&) {
      check_depth(depth, event);
      return true;
    });
  } catch (const json::exception& e) {
    return std::unexpected(std::string(e.what()));
  } catch (const TooDeep& e) {
    // TooDeep does not derive from json::exception, so it needs its own handler.
    return std::unexpected(std::string(e.what()));
  }
}

std::string describe(const nlohmann::json& v) {
  using nlohmann::json;
  switch (v.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return fmt::format("boolean `{}`", v.get<bool>());
    case json::value_t::number_integer: return fmt::format("integer `{}`", v.get<std::int64_t>());
    case json::value_t::number_unsigned: return fmt::format("integer `{}`", v.get<std::uint64_t>());
    case json::value_t::number_float: return fmt::format("floating point `{}`", v.get<double>());
    // The replace handler is needed because dump by default throws on invalid UTF-8.
    case json::value_t::string: return fmt::format("string {}", v.dump(-1, ' ', false, json::error_handler_t::replace));
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    default: return "value";
  }
}

}  // namespace model::json
