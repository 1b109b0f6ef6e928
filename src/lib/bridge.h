// The page side of the command bridge, independent of the web view: the
// application's own origin, which navigations and script messages count as
// its own, the message the page posts, and the script that delivers an
// event.
//
// The page posts {"cmd": name, "args": {...}} to the script-message handler
// "survane" (window.webkit.messageHandlers.survane.postMessage) and gets
// back a promise of the command's JSON result, rejected with the error text.
// Events reach it as window.__survane_event(NAME, PAYLOAD).
#pragma once

#include <deque>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace lib::bridge {

inline constexpr std::string_view HANDLER_NAME = "survane";
// The custom URI scheme that serves the embedded assets, and the one host
// the page is loaded from.
inline constexpr std::string_view SCHEME = "survane";
inline constexpr std::string_view HOST = "localhost";
// "survane://localhost/index.html".
std::string start_uri();

// True for a URI of the application's own origin: the scheme "survane"
// and the host "localhost" exactly, followed by the end, '/', '?' or '#'.
// "survane://localhost.example/", user information and ports are refused.
bool is_own_origin(std::string_view uri);

// Whether the view may load `uri` in a frame: the own origin, and for a
// subframe also "about:blank" and "about:srcdoc" (which inherit the
// parent's origin). Everything else is refused: links, dropped files and
// links, data:, javascript: and any other scheme.
bool navigation_allowed(std::string_view uri, bool main_frame);

struct Message {
  std::string command;
  std::string args_json;  // a JSON object as text
};

// Reads the posted message: a JSON object with a string "cmd" and an
// optional object "args" (missing or null gives "{}"). Fails with
// "invalid command message: {}" and the reason ("not JSON", "nested deeper
// than 128 levels", ...).
std::expected<Message, std::string> parse_message(std::string_view json);

// Events: the shell adds EVENT_PULL_SCRIPT to the top frame of the
// application's page. It asks the handler "survane_events" for the next
// event and is answered with [NAME, PAYLOAD], the payload as a string,
// which it reads with JSON.parse and hands to window.__survane_event (when
// the page has it), then asks again. The payload thus crosses to the page
// once, is parsed once, there, and never runs as code: a payload that is
// not one JSON value throws in JSON.parse and reaches no handler.
inline constexpr std::string_view EVENT_HANDLER_NAME = "survane_events";
inline constexpr std::string_view EVENT_PULL_SCRIPT = R"((() => {
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.survane_events;
  if (!handler) return;
  const next = () => handler.postMessage(null).then((event) => {
    if (event === null) return;
    try {
      const payload = JSON.parse(event[1]);
      if (typeof window.__survane_event === "function") window.__survane_event(event[0], payload);
    } catch (e) {
      console.error("event " + event[0] + " not delivered: " + e);
    }
    next();
  }, () => setTimeout(next, 1000));
  next();
})();)";

// Events on their way to the page, one in flight at a time. Each event is
// a complete value, never a difference, so one not yet delivered is
// replaced by a newer one of the same name, which keeps its place: however
// fast the core publishes, at most one payload per name waits, and neither
// the main loop's queue nor the web process's grows. push may be called
// from any thread; ready and next from the one thread that delivers.
class EventQueue {
 public:
  struct Event {
    std::string name;
    std::string payload;
    bool operator==(const Event&) const = default;
  };

  // Lets `payload` wait under `name`, in the place of a waiting payload of
  // that name or else after every name waiting. True when the caller is to
  // schedule a delivery turn (a call of next); false while one is
  // scheduled.
  bool push(std::string_view name, std::string payload);

  // The page asks for an event: its first request, and each request after
  // it handled the event delivered, which then is no longer in flight.
  void ready();

  // The delivery turn, which ends the scheduled one: the oldest waiting
  // event, in flight from here, when the page has asked for one; none when
  // nothing waits or the event delivered last is still in flight.
  std::optional<Event> next();

 private:
  std::mutex mutex_;
  std::unordered_map<std::string, std::string> waiting_;
  std::deque<std::string> order_;  // names, in the order they began to wait
  bool scheduled_ = false;
  bool page_ready_ = false;
};

}  // namespace lib::bridge
