#include "lib/bridge.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "model/json_value.h"

namespace shell::bridge {

std::string start_uri() { return fmt::format("{}://{}/index.html", SCHEME, HOST); }

bool is_own_origin(std::string_view uri) {
  const std::string prefix = fmt::format("{}://{}", SCHEME, HOST);
  if (!uri.starts_with(prefix)) return false;
  const std::string_view rest = uri.substr(prefix.size());
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

bool navigation_allowed(std::string_view uri, bool main_frame) {
  if (is_own_origin(uri)) return true;
  if (!main_frame && (uri == "about:blank" || uri == "about:srcdoc")) return true;
  return false;
}

std::expected<Message, std::string> parse_message(std::string_view json) {
  const auto fail = [](std::string_view why) {
    return std::unexpected(fmt::format("invalid command message: {}", why));
  };
  nlohmann::json j;
  try {
    j = nlohmann::json::parse(
        json.begin(), json.end(),
        [](int depth, nlohmann::json::parse_event_t event, nlohmann::json&) {
          model::json::check_depth(depth, event);
          return true;
        },
        false);
  } catch (const model::json::TooDeep& e) {
    return fail(e.what());
  }
  if (j.is_discarded()) return fail("not JSON");
  if (!j.is_object()) return fail("not an object");
  const auto cmd = j.find("cmd");
  if (cmd == j.end() || !cmd->is_string()) return fail("\"cmd\" is not a string");
  Message m;
  m.command = cmd->get<std::string>();
  const auto args = j.find("args");
  if (args == j.end() || args->is_null()) {
    m.args_json = "{}";
  } else if (args->is_object()) {
    m.args_json = args->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  } else {
    return fail("\"args\" is not an object");
  }
  return m;
}

}  // namespace shell::bridge
