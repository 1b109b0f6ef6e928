// The page's command invocations: a command name and its JSON arguments as
// the bridge sends them. The first byte picks one of the commands (or a
// free name from the input); the rest is the argument text.
//
// The dispatcher runs over a shell that manages no state objects, so every
// command that needs one decodes its arguments and then stops at the
// missing state: nothing is started. Commands that would reach the network,
// the disk, the audio system or another program without a state object
// are not run; their arguments go through the same readers instead.
// Each handled invocation is answered exactly once, with JSON or a text.
#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "config/config.h"
#include "fuzz_util.h"
#include "http/feedback.h"
#include "lib/dispatch.h"
#include "lib/shell.h"

namespace {

class Window final : public lib::Window {
 public:
  std::expected<void, std::string> unminimize() override { return {}; }
  std::expected<void, std::string> show() override { return {}; }
  std::expected<void, std::string> set_focus() override { return {}; }
};

class InertShell final : public lib::ShellHandle {
 public:
  void emit(std::string_view, std::string payload) override { FUZZ_CHECK(fuzz::is_json(payload)); }
  void request_exit(int) override {}
  lib::Window* get_window(std::string_view label) override { return label == "main" ? &window_ : nullptr; }

 private:
  Window window_;
};

// Run by the dispatcher: with no state object they only decode.
constexpr std::array<std::string_view, 17> RUN{"list_clocks",
                                               "list_streams",
                                               "list_devices",
                                               "start_monitor",
                                               "stop_monitor",
                                               "reset_loudness",
                                               "start_ip_discovery",
                                               "stop_ip_discovery",
                                               "livewire_route",
                                               "start_clock_discovery",
                                               "stop_clock_discovery",
                                               "start_device_discovery",
                                               "stop_device_discovery",
                                               "set_reannounce_timeout",
                                               "app_version",
                                               "show_main_window",
                                               "list_nics"};

// Read only: the argument object and the readers of the structured ones.
constexpr std::array<std::string_view, 17> DECODE_ONLY{"open_url",
                                                       "probe_url",
                                                       "run_update",
                                                       "check_update",
                                                       "list_output_devices",
                                                       "load_settings",
                                                       "save_settings",
                                                       "load_favourites",
                                                       "save_favourites",
                                                       "send_feedback",
                                                       "mdns_available",
                                                       "probe_local_network",
                                                       "list_dante_receivers",
                                                       "list_dante_active_routes",
                                                       "dante_subscribe",
                                                       "dante_unsubscribe",
                                                       "dante_subscribe_foreign"};

void decode_only(std::string_view command, std::string_view args_text) {
  using json = nlohmann::json;
  json args = json::parse(args_text.begin(), args_text.end(), nullptr, false);
  if (args.is_discarded() || !args.is_object()) return;
  if (command == "save_favourites" && args.contains("favourites"))
    (void)config::favourites_from_value(args["favourites"]);
  if (command == "send_feedback" && args.contains("payload")) (void)http::feedback::payload_from_value(args["payload"]);
  if (command == "save_settings" && args.contains("settings")) (void)config::pretty(args["settings"]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static InertShell shell;
  FuzzedDataProvider fdp(data, size);
  const auto pick = fdp.ConsumeIntegral<std::uint8_t>();
  std::string name;
  if (pick < RUN.size()) {
    name = RUN[pick];
  } else if (pick < RUN.size() + DECODE_ONLY.size()) {
    name = DECODE_ONLY[pick - RUN.size()];
  } else {
    name = fdp.ConsumeRandomLengthString(32);
  }
  const std::string args = fdp.ConsumeRemainingBytesAsString();

  bool run = false;
  for (auto c : RUN) run = run || c == name;
  bool decode = false;
  for (auto c : DECODE_ONLY) decode = decode || c == name;
  if (decode) {
    decode_only(name, args);
    return 0;
  }
  if (!run) {
    // Unknown names are refused without an answer; the known ones were
    // taken above.
    FUZZ_CHECK(!lib::dispatch::is_command(name));
    int replies = 0;
    FUZZ_CHECK(!lib::dispatch::dispatch_command(shell, name, args, [&](lib::CommandResult) { ++replies; }));
    FUZZ_CHECK(replies == 0);
    return 0;
  }
  int replies = 0;
  const bool handled = lib::dispatch::dispatch_command(shell, name, args, [&](lib::CommandResult result) {
    ++replies;
    if (result.has_value())
      FUZZ_CHECK(fuzz::is_json(*result));
    else
      FUZZ_CHECK(!result.error().empty());
  });
  FUZZ_CHECK(handled);
  FUZZ_CHECK(replies == 1);
  return 0;
}
