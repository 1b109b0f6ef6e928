#include "model/json_value.h"

#include <fmt/format.h>

#include <cstdint>

namespace model::json {

TooDeep::TooDeep() : std::runtime_error(fmt::format("nested deeper than {} levels", MAX_DEPTH)) {}

void check_depth(int depth, nlohmann::json::parse_event_t event) {
  using nlohmann::json;
  // The depth of a start event counts the containers around the new one.
  if ((event == json::parse_event_t::object_start || event == json::parse_event_t::array_start) &&
      depth >= MAX_DEPTH)
    throw TooDeep();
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
    case json::value_t::string: return fmt::format("string {}", v.dump(-1, ' ', false, json::error_handler_t::replace));
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    default: return "value";
  }
}

}  // namespace model::json
