#include "lib/bridge.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "model/json.h"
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

std::string event_script(std::string_view event, std::string_view payload) {
  static constexpr std::string_view HEAD = "if (typeof window.__survane_event === \"function\") window.__survane_event(";
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out;
  out.reserve(HEAD.size() + event.size() + payload.size() + payload.size() / 16 + 32);
  out.append(HEAD);
  model::json::append_string(out, event);
  out.append(", JSON.parse('");
  for (std::size_t i = 0; i < payload.size(); ++i) {
    const auto c = static_cast<unsigned char>(payload[i]);
    if (c == '\\' || c == '\'') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else if (c < 0x20 || c == 0x7F) {
      out.append("\\x");
      out.push_back(HEX[c >> 4]);
      out.push_back(HEX[c & 0xF]);
    } else if (c == 0xE2 && i + 2 < payload.size() && static_cast<unsigned char>(payload[i + 1]) == 0x80 &&
               (static_cast<unsigned char>(payload[i + 2]) & 0xFE) == 0xA8) {
      // U+2028 and U+2029 end a line for engines before ES2019.
      out.append(static_cast<unsigned char>(payload[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029");
      i += 2;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  out.append("'));");
  return out;
}

}  // namespace shell::bridge
