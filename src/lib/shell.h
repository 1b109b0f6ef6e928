// The portable half of the application shell: the application's identity,
// the window seam that commands use, the command seam between the page and
// the core, and the start-up helpers. The GTK/WebKit half lives in
// src/lib/webview/ and implements `ShellHandle` on a real window.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "model/app.h"
#include "survane/version.h"

namespace lib {

inline constexpr std::string_view DISPLAY_NAME = "Sonavel Survane";
// Reverse-domain application identifier: names the single-instance socket
// and the per-application folder.
inline constexpr std::string_view APP_IDENTIFIER = "com.tarvik.sonavel.survane";
inline constexpr std::string_view PACKAGE_NAME = "sonavel-survane";
inline constexpr std::string_view PACKAGE_VERSION = survane::PACKAGE_VERSION;
inline constexpr std::string_view PACKAGE_AUTHOR = "Tarvik";
inline constexpr std::string_view PACKAGE_DESCRIPTION =
    "AoIP stream discovery and local monitor — AES67 / RAVENNA / Dante / Axia Livewire";
// What `app_version` hands the page.
inline constexpr std::string_view APP_VERSION_TEXT = survane::APP_VERSION_TEXT;

inline constexpr std::string_view MAIN_WINDOW_LABEL = "main";
inline constexpr int MAIN_WINDOW_WIDTH = 1280;
inline constexpr int MAIN_WINDOW_HEIGHT = 800;
inline constexpr std::string_view WINDOW_STATE_FILE = ".window-state.json";

// Exit codes of the process.
inline constexpr int EXIT_OK = 0;
inline constexpr int EXIT_NOT_SHOWN = 5;
inline constexpr int EXIT_FATAL = 101;

// One window of the shell. Every operation reports the toolkit's error
// text; toolkits that cannot fail an operation return success.
class Window {
 public:
  virtual ~Window() = default;
  virtual std::expected<void, std::string> unminimize() = 0;
  virtual std::expected<void, std::string> show() = 0;
  virtual std::expected<void, std::string> set_focus() = 0;
};

// The application handle as commands and the shell's callbacks see it:
// events, exit, state objects (model::AppHandle) and windows by label.
class ShellHandle : public model::AppHandle {
 public:
  // The window with this label, or null (no window, or already destroyed).
  virtual Window* get_window(std::string_view label) = 0;
};

// The result of one command: its JSON value as text, or the error text
// that the page's promise rejects with.
using CommandResult = std::expected<std::string, std::string>;
// Completes one invocation. Call it exactly once, from any thread; the
// shell hands the result to the page on the main thread.
using Reply = std::function<void(CommandResult)>;

// The handler of every command the page invokes. The shell calls dispatch
// on the main thread, one invocation after another.
class CommandHandler {
 public:
  virtual ~CommandHandler() = default;
  // `args_json` is the argument object as JSON text ("{}" when the page sent
  // none). Returns false, without calling `reply`, for a command it does not
  // know; the shell then rejects the invocation with command_not_found().
  virtual bool dispatch(std::string_view command, std::string_view args_json, const Reply& reply) = 0;
};

// Makes the command handler once the shell's handle exists.
using HandlerFactory = std::function<std::unique_ptr<CommandHandler>(ShellHandle&)>;

// "Command {} not found".
std::string command_not_found(std::string_view command);

// Hands one invocation to the handler; an unknown command is rejected with
// command_not_found(). A handler that drops its reply without calling it
// makes the invocation fail with "command {} gave no result" instead of
// leaving the page waiting for ever.
void invoke(CommandHandler& handler, std::string_view command, std::string_view args_json, Reply reply);

// Looks up the main window, shows it, then focuses it; sets
// startup_guard::MAIN_SHOWN only when both steps succeeded. Rejects with
// "main window not found" when there is no main window, or with the first
// failing step's text.
std::expected<void, std::string> show_main_window(ShellHandle& app);

// What the toolkit reports about a window.
enum class WindowEvent { close_requested, focus_changed, moved, resized, destroyed };

// The window-event handler: a close request makes the application exit
// with EXIT_OK (the close goes ahead; the window state is saved on exit by
// the shell). Every other event is ignored.
void handle_window_event(ShellHandle& app, Window& window, WindowEvent event);

// The single-instance callback: the running instance brings its main
// window forward (unminimize, show, focus, each error ignored); the second
// launch's arguments and working directory are not used.
void handle_second_instance(ShellHandle& app, const std::vector<std::string>& args, const std::string& cwd);

// The handler used until the full command set is wired in: it answers
// `show_main_window`, `app_version` and `list_nics` and leaves every other
// command unhandled.
std::unique_ptr<CommandHandler> standin_handler(ShellHandle& app);

// Runs `body` on a new thread with an 8 MiB stack and waits for it. Fails
// with "unable to create thread with 8MiB stack" when the thread cannot be
// created.
inline constexpr std::size_t CONTEXT_STACK_BYTES = 8u * 1024u * 1024u;
std::expected<void, std::string> run_on_context_thread(const std::function<void()>& body);

// Writes the text and a line break to the standard error stream and ends
// the process with EXIT_FATAL.
[[noreturn]] void fatal(std::string_view text);

// Hands a state object to the application for its whole life, reachable
// by type (app.state<T>()). A second object of the same type is a fatal
// error: "state for type '{}' is already being managed".
template <class T>
void manage_state(ShellHandle& app, std::shared_ptr<T> state) {
  if (auto managed = app.manage(std::move(state)); !managed.has_value()) fatal(managed.error());
}

// "running the application failed: {}".
std::string run_failed(std::string_view reason);

}  // namespace lib
