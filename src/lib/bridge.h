// The page side of the command bridge, independent of the web view: the
// application's own origin, which navigations and script messages count as
// its own, the message the page posts, and the script that delivers an
// event.
//
// The page posts {"cmd": name, "args": {...}} through
// window.__survane_invoke and gets back a promise of the command's JSON
// result, rejected with the error text. Events reach it as
// window.__survane_event(NAME, PAYLOAD). Both are BRIDGE_SCRIPT's, below.
#pragma once

#include <chrono>
#include <deque>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace lib::bridge {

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

// The shell adds BRIDGE_SCRIPT to the top frame of the application's page.
// Both directions are requests on the application's own scheme, whose
// bodies are bytes: no script engine value is made in this process for a
// command, a result or an event. (A reply to a script message is serialised
// by WebKit in the script context that is current when it is sent; a value
// made in the context of the message itself, once WebKit had replaced that
// context after ten idle seconds, crashed the process inside
// JavaScriptCore.)
//
// Commands: window.__survane_invoke({cmd, args}) posts the message as JSON
// to COMMAND_PATH and gives a promise of the command's result, the JSON
// value of a 200 answer, or rejects with the text of a 422 answer (the
// command's error text).
//
// Events: the script keeps one request open below EVENTS_PATH, and the
// shell answers it when an event is due with the body "NAME\nPAYLOAD". The
// script reads the payload with JSON.parse, hands it to
// window.__survane_event (when the page has it) and asks again. The payload
// crosses to the page once, is parsed once, there, and never runs as code:
// a payload that is not one JSON value throws in JSON.parse and reaches no
// handler. A request answered with 204 (one that a newer request replaced)
// ends its loop.
inline constexpr std::string_view COMMAND_PATH = "/.command";
inline constexpr std::string_view EVENTS_PATH = "/.events/";
inline constexpr std::string_view BRIDGE_SCRIPT = R"((() => {
  window.__survane_invoke = (message) =>
    fetch("survane://localhost/.command", { method: "POST", body: JSON.stringify(message), cache: "no-store" })
      .then((r) => r.text().then((text) => {
        if (r.status === 200) return JSON.parse(text);
        throw text;
      }));
  let seq = 0;
  const next = () => fetch("survane://localhost/.events/" + (++seq), { cache: "no-store" }).then((r) => {
    if (r.status === 204) return null;
    if (!r.ok) throw new Error("status " + r.status);
    return r.text();
  }).then((text) => {
    if (text === null) return;
    const cut = text.indexOf("\n");
    const name = text.slice(0, cut);
    try {
      const payload = JSON.parse(text.slice(cut + 1));
      if (typeof window.__survane_event === "function") window.__survane_event(name, payload);
    } catch (e) {
      console.error("event " + name + " not delivered: " + e);
    }
    next();
  }, () => setTimeout(next, 1000));
  next();
})();)";

// The status of a command's rejection (its body is the error text).
inline constexpr unsigned COMMAND_REJECTED = 422;
// The largest command message read.
inline constexpr std::size_t COMMAND_MAX_BYTES = 64u << 20;

// True for a path (as the scheme's request gives it) that asks for the next
// event.
bool is_event_request(std::string_view path);

// The pause before the page is loaded again after its web process ended:
// none the first time; when it ends again within QUIET of the last reload,
// twice the last pause (from FIRST), at most MAX.
class ReloadPause {
 public:
  static constexpr std::chrono::milliseconds FIRST{500};
  static constexpr std::chrono::milliseconds MAX{30'000};
  static constexpr std::chrono::seconds QUIET{60};

  std::chrono::milliseconds next(std::chrono::steady_clock::time_point now);

 private:
  std::optional<std::chrono::steady_clock::time_point> last_;
  std::chrono::milliseconds pause_{0};
};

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
