/*
 * Decides which URIs the page may load, splits a posted message into a command name and its
 * arguments, and holds events until the page can take them. In EventQueue, push stores a payload,
 * ready notes that the page asks, and next hands out one event once both have happened, all under
 * one mutex. ReloadPause keeps its state without a lock.
 */
#include "lib/bridge.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <algorithm>
#include <utility>

#include "model/json_value.h"

namespace lib::bridge {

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

std::chrono::milliseconds ReloadPause::next(std::chrono::steady_clock::time_point now) {
  const bool again = last_.has_value() && now - *last_ < QUIET;
  // Failures in quick succession give 0, 500, 1000, 2000, 4000, 8000, 16000 and then 30000 ms, as
  // 32000 is cut to MAX. A quiet spell brings the pause back to 0.
  pause_ = !again ? std::chrono::milliseconds{0} : pause_ == std::chrono::milliseconds{0} ? FIRST : std::min(pause_ * 2, MAX);
  // Counts from the moment the reload is due, so that a long pause does not use up part of QUIET.
  last_ = now + pause_;
  return pause_;
}

bool is_event_request(std::string_view path) { return path.starts_with(EVENTS_PATH); }

std::expected<Message, std::string> parse_message(std::string_view json) {
  const auto fail = [](std::string_view why) {
    return std::unexpected(fmt::format("invalid command message: {}", why));
  };
  nlohmann::json j;
  try {
    // Too much nesting leaves the parser as a TooDeep exception, while the final false turns a
    // syntax error into a discarded value.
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

bool EventQueue::push(std::string_view name, std::string payload) {
  std::lock_guard lock(mutex_);
  auto [it, fresh] = waiting_.try_emplace(std::string(name));
  it->second = std::move(payload);
  // waiting_ and order_ hold the same names, once each, which is why next uses the result of its
  // find unchecked.
  if (fresh) order_.push_back(it->first);
  return !std::exchange(scheduled_, true);
}

void EventQueue::ready() {
  std::lock_guard lock(mutex_);
  page_ready_ = true;
}

std::optional<EventQueue::Event> EventQueue::next() {
  std::lock_guard lock(mutex_);
  // Cleared even when no event goes out, so that the following push asks for a turn again.
  scheduled_ = false;
  if (order_.empty() || !page_ready_) return std::nullopt;
  page_ready_ = false;
  Event e{std::move(order_.front()), {}};
  order_.pop_front();
  auto it = waiting_.find(e.name);
  e.payload = std::move(it->second);
  waiting_.erase(it);
  return e;
}

}  // namespace lib::bridge
