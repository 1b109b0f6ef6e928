/*
 * Carries page commands to a handler and makes sure that each invocation is answered once, and
 * holds the window and process helpers around that path. invoke wraps the page's reply in a shared
 * OnceReply, passes the wrapper to the handler's dispatch, and rejects the command itself when
 * dispatch returns false. The window functions look the main window up by label on every call and
 * keep no pointer to it, so a window that is gone shows up as null.
 */
#include "lib/shell.h"

#include <fmt/format.h>
#include <pthread.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "lib/startup_guard.h"
#include "model/log.h"
#include "model/records.h"
#include "net/iface.h"

namespace lib {
namespace {

constexpr std::string_view LOG_TARGET = "sonavel_survane_lib::lib::shell";

// Completes an invocation at most once; a reply dropped unanswered fails
// the invocation rather than leaving the page's promise pending.
class OnceReply {
 public:
  OnceReply(std::string command, Reply reply) : command_(std::move(command)), reply_(std::move(reply)) {}
  ~OnceReply() {
    // Runs when the last copy of the wrapped reply is gone. If complete was called before, done_
    // is already true and nothing is sent; otherwise the page gets this error.
    if (!done_.exchange(true)) reply_(std::unexpected(fmt::format("command {} gave no result", command_)));
  }
  OnceReply(const OnceReply&) = delete;
  OnceReply& operator=(const OnceReply&) = delete;

  void complete(CommandResult result) {
    // Test and set in one atomic step: replies may come from any thread, and of two that arrive
    // together only one sees false and goes through.
    if (done_.exchange(true)) {
      model::log::warn(LOG_TARGET, "command {} replied twice; the second reply is dropped", command_);
      return;
    }
    reply_(std::move(result));
  }
  void forget() { done_.store(true); }

 private:
  std::string command_;
  Reply reply_;
  std::atomic<bool> done_{false};
};

class StandinHandler final : public CommandHandler {
 public:
  explicit StandinHandler(ShellHandle& app) : app_(app) {}

  // Every branch that returns true has called reply before returning, so nothing here outlives the
  // call.
  bool dispatch(std::string_view command, std::string_view, const Reply& reply) override {
    if (command == "show_main_window") {
      auto shown = show_main_window(app_);
      if (shown.has_value())
        reply(std::string("null"));
      else
        reply(std::unexpected(shown.error()));
      return true;
    }
    if (command == "app_version") {
      std::string out;
      // A result is JSON text, so the version has to be written as a quoted JSON string and not as
      // bare text.
      model::json::append_string(out, APP_VERSION_TEXT);
      reply(std::move(out));
      return true;
    }
    if (command == "list_nics") {
      reply(model::to_json(net::iface_infos(net::interfaces_named())));
      return true;
    }
    return false;
  }

 private:
  ShellHandle& app_;
};

// Entry point in the form pthread_create needs. arg points at the caller's own function object,
// not a copy, and body must handle its own exceptions, as nothing here passes them to the waiting
// thread.
void* context_thread_body(void* arg) {
  (*static_cast<const std::function<void()>*>(arg))();
  return nullptr;
}

}  // namespace

std::string command_not_found(std::string_view command) { return fmt::format("Command {} not found", command); }

void invoke(CommandHandler& handler, std::string_view command, std::string_view args_json, Reply reply) {
  model::log::debug(LOG_TARGET, "command {}", command);
  // Shared because std::function needs a copyable target and OnceReply cannot be copied. The
  // command is copied into a string, since a handler may keep the reply after the caller's view
  // has ended.
  auto once = std::make_shared<OnceReply>(std::string(command), std::move(reply));
  Reply wrapped = [once](CommandResult result) { once->complete(std::move(result)); };
  if (!handler.dispatch(command, args_json, wrapped)) {
    // An unhandled command must not have replied; reject it here.
    once->complete(std::unexpected(command_not_found(command)));
  }
}

std::expected<void, std::string> show_main_window(ShellHandle& app) {
  Window* window = app.get_window(MAIN_WINDOW_LABEL);
  if (window == nullptr) return std::unexpected(std::string("main window not found"));
  if (auto shown = window->show(); !shown.has_value()) return std::unexpected(shown.error());
  if (auto focused = window->set_focus(); !focused.has_value()) return std::unexpected(focused.error());
  // Comes last, so a window that was shown but could not take the focus leaves the flag as it was.
  startup_guard::MAIN_SHOWN.exchange(true, std::memory_order_acq_rel);
  return {};
}

void handle_window_event(ShellHandle& app, Window&, WindowEvent event) {
  if (event == WindowEvent::close_requested) app.request_exit(EXIT_OK);
}

void handle_second_instance(ShellHandle& app, const std::vector<std::string>&, const std::string&) {
  Window* window = app.get_window(MAIN_WINDOW_LABEL);
  if (window == nullptr) return;
  (void)window->unminimize();
  (void)window->show();
  (void)window->set_focus();
}

std::unique_ptr<CommandHandler> standin_handler(ShellHandle& app) { return std::make_unique<StandinHandler>(app); }

std::expected<void, std::string> run_on_context_thread(const std::function<void()>& body) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return std::unexpected(std::string("unable to create thread with 8MiB stack"));
  // If the size is refused, no thread is started at all, rather than one with the default stack.
  const bool sized = pthread_attr_setstacksize(&attr, CONTEXT_STACK_BYTES) == 0;
  pthread_t thread{};
  const bool started = sized && pthread_create(&thread, &attr, &context_thread_body,
                                               const_cast<void*>(static_cast<const void*>(&body))) == 0;
  pthread_attr_destroy(&attr);
  if (!started) return std::unexpected(std::string("unable to create thread with 8MiB stack"));
  // The join keeps body alive for as long as the thread uses it.
  pthread_join(thread, nullptr);
  return {};
}

void fatal(std::string_view text) {
  const std::string line = std::string(text) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  // Flushed by hand, because _Exit runs no exit handlers or static destructors and need not flush
  // streams.
  std::fflush(stderr);
  std::_Exit(EXIT_FATAL);
}

std::string run_failed(std::string_view reason) { return fmt::format("running the application failed: {}", reason); }

}  // namespace lib
