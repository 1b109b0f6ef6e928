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

#include <expected>
#include <string>
#include <string_view>

namespace shell::bridge {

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

// The script that hands one event to the page:
//   window.__survane_event("NAME", JSON.parse('PAYLOAD'))
// guarded so that a page without the function yet ignores it. The payload
// goes in as a string literal (backslash, quote, line terminators and
// control characters escaped), so it crosses to the page once, is parsed
// once, there, and never runs as code: a payload that is not one JSON value
// throws in JSON.parse and reaches no handler. `payload` must be UTF-8.
std::string event_script(std::string_view event, std::string_view payload);

}  // namespace shell::bridge
