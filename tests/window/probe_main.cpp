// The window tests' variant of the application: the silent fixture page
// (it never asks for the window), a short start-up guard, and two extra
// commands on top of the stand-in handler:
//   probe_emit {"event": NAME, "payload": JSON}  emits the event from
//                                                 another thread
//   probe_emit {"event": NAME, "raw": TEXT}       the same with TEXT as the
//                                                 payload, JSON or not
//   probe_drop                                   drops its reply unanswered
//   probe_later {"ms": N, "payload": JSON}        answers with the payload
//                                                 from another thread, N ms
//                                                 later
// and an exit hook that says "exit hook ran" on stderr after the loop.
#include <chrono>
#include <cstdio>
#include <thread>

#include <nlohmann/json.hpp>

#include "lib/webview/app.h"

#ifndef SURVANE_STARTUP_GUARD_MS
#define SURVANE_STARTUP_GUARD_MS 8000
#endif

namespace {

class ProbeHandler final : public lib::CommandHandler {
 public:
  explicit ProbeHandler(lib::ShellHandle& app) : app_(app), standin_(lib::standin_handler(app)) {}

  bool dispatch(std::string_view command, std::string_view args_json, const lib::Reply& reply) override {
    if (command == "probe_emit") {
      const auto args = nlohmann::json::parse(args_json, nullptr, false);
      if (args.is_discarded() || !args.contains("event") || !args["event"].is_string()) {
        reply(std::unexpected(std::string("probe_emit needs an event name")));
        return true;
      }
      std::string payload = args.contains("raw") && args["raw"].is_string()
                                ? args["raw"].get<std::string>()
                                : args.value("payload", nlohmann::json()).dump();
      std::thread([this, event = args["event"].get<std::string>(), payload = std::move(payload)] {
        app_.emit(event, payload);
      }).detach();
      reply(std::string("null"));
      return true;
    }
    if (command == "probe_drop") return true;
    if (command == "probe_later") {
      const auto args = nlohmann::json::parse(args_json, nullptr, false);
      const auto ms = args.is_discarded() ? 0 : args.value("ms", 0);
      std::string payload = args.is_discarded() ? "null" : args.value("payload", nlohmann::json()).dump();
      std::thread([reply, ms, payload = std::move(payload)] {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        reply(payload);
      }).detach();
      return true;
    }
    return standin_->dispatch(command, args_json, reply);
  }

 private:
  lib::ShellHandle& app_;
  std::unique_ptr<lib::CommandHandler> standin_;
};

}  // namespace

int main(int argc, char** argv) {
  auto options = lib::webview::options_from_args(argc, argv);
  options.guard_delay = std::chrono::milliseconds(SURVANE_STARTUP_GUARD_MS);
  options.assets = lib::assets::embedded();
  options.make_handler = [](lib::ShellHandle& app) { return std::make_unique<ProbeHandler>(app); };
  options.on_exit = [](lib::ShellHandle&, int) { std::fputs("exit hook ran\n", stderr); };
  return lib::webview::run(std::move(options), argc, argv);
}
