// Words for a parsed JSON value in the readers' error texts, e.g.
// "invalid type: integer `5`, expected a string".
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace model::json {

// "null", "boolean `true`", "integer `5`", "floating point `1.5`",
// "string \"x\"" (the text as JSON, invalid UTF-8 replaced), "sequence",
// "map".
std::string describe(const nlohmann::json& value);

}  // namespace model::json
