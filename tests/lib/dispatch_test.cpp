// The command dispatcher over the real state objects: name matching,
// argument decoding and its first-failure order, the commands whose work
// is done in the dispatcher, start_monitor's choice of address and codec,
// and a sweep of random names and arguments that must each resolve once.
// Nothing here opens a socket: commands that touch the network are
// exercised only up to their argument checks.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "audio/monitor.h"
#include "ip/discovery/state.h"
#include "ip/discovery/store.h"
#include "lib/dispatch.h"
#include "lib/run.h"
#include "lib/shell.h"
#include "lib/startup_guard.h"
#include "model/records.h"

namespace {

namespace fs = std::filesystem;
using lib::CommandResult;

// Stands in for the window and keeps the order of the calls made on it. Each method returns
// success, so tests that use it see only the path where the window obeys.
class FakeWindow : public lib::Window {
 public:
  std::vector<std::string> calls;
  std::expected<void, std::string> unminimize() override {
    calls.push_back("unminimize");
    return {};
  }
  std::expected<void, std::string> show() override {
    calls.push_back("show");
    return {};
  }
  std::expected<void, std::string> set_focus() override {
    calls.push_back("focus");
    return {};
  }
};

// Shell for the tests: events and exit requests go to the recorder, and the window is a member, so
// a pointer from get_window stays valid as long as the shell lives.
class RecordingShell : public lib::ShellHandle {
 public:
  FakeWindow window;
  // Setting this to false makes get_window return null even for "main". The shell is shared by the
  // whole group, so a test that clears the flag must set it again before it can return.
  bool has_window = true;
  model::RecordingApp recorder;
  void emit(std::string_view event, std::string payload) override { recorder.emit(event, std::move(payload)); }
  void request_exit(int code) override { recorder.request_exit(code); }
  // A label other than "main" gets null even while the window exists, so code asking for a wrong
  // label fails just as it does without a window.
  lib::Window* get_window(std::string_view label) override { return has_window && label == "main" ? &window : nullptr; }
};

// One shell with the four real state objects for the whole group; HOME is
// a private folder so that the MAC filter, settings and favourites land
// there.
class Dispatch : public ::testing::Test {
 protected:
  // Runs once for the group, not once per test, so what one test leaves in the stores, the folder
  // or the window is seen by the next. HOME is set and XDG_CONFIG_HOME cleared before the state
  // objects are made, so that configuration paths resolve inside the private folder from the
  // start. The process id in the folder's name keeps test processes running side by side apart.
  static void SetUpTestSuite() {
    home_ = new fs::path(fs::temp_directory_path() / ("survane-dispatch-" + std::to_string(::getpid())));
    fs::create_directories(*home_);
    ::setenv("HOME", home_->c_str(), 1);
    ::unsetenv("XDG_CONFIG_HOME");
    shell_ = new RecordingShell();
    lib::manage_core_states(*shell_);
  }
  static void TearDownTestSuite() {
    // The error_code form of remove_all reports a failure through ec instead of throwing, so a
    // folder that can't be removed doesn't turn into a test failure.
    std::error_code ec;
    fs::remove_all(*home_, ec);
    // The state objects stay: a process ends with them alive, as the
    // application does.
  }

  // What one dispatch did. A default CommandResult holds a value, an empty text, so a command that
  // never replied would pass for a success if result alone were checked; handled and replies tell
  // the cases apart.
  struct Outcome {
    bool handled = false;
    int replies = 0;
    CommandResult result;
  };

  // Runs a command directly through the dispatcher. The reply callback writes to the local out by
  // reference, so the commands tested here must reply before dispatch_command returns: a later
  // reply would miss the returned Outcome and write to a dead stack frame.
  static Outcome call(std::string_view command, std::string_view args = "{}") {
    Outcome out;
    out.handled = lib::dispatch::dispatch_command(*shell_, command, args, [&out](CommandResult r) {
      // Counts instead of setting a flag, so that a second reply shows up as 2; result then holds
      // the last one.
      ++out.replies;
      out.result = std::move(r);
    });
    return out;
  }
  // The reply through the shell's seam, as the page sees it.
  static CommandResult invoke(std::string_view command, std::string_view args = "{}") {
    // Unlike call(), this goes through lib::invoke, where a name the dispatcher doesn't take
    // becomes an error text instead of silence. The starting value "no reply" makes a callback
    // that never ran fail with a text of its own.
    auto handler = lib::dispatch::make_handler(*shell_);
    CommandResult got = std::unexpected(std::string("no reply"));
    lib::invoke(*handler, command, args, [&got](CommandResult r) { got = std::move(r); });
    return got;
  }

  // Gives tests a way past the commands to the live object, to check what a command really
  // changed. The pointer is dereferenced unchecked, so it works only once SetUpTestSuite has
  // registered the states.
  static ip::discovery::IpState& ip() { return *shell_->state<ip::discovery::IpState>(); }
  static audio::MonitorState& monitor() { return *shell_->state<audio::MonitorState>(); }

  static inline fs::path* home_ = nullptr;
  static inline RecordingShell* shell_ = nullptr;
};

// `levels` arrays, one inside the other, around `inner`.
std::string nested(std::size_t levels, std::string_view inner = "") {
  // nested(2, "1") gives "[[1]]" and nested(0, "1") gives just "1". With the default inner text
  // the innermost array is empty, so the result is valid JSON for one level or more.
  return std::string(levels, '[') + std::string(inner) + std::string(levels, ']');
}

// Builds the full text expected for an absent key. For open_url and url it is "invalid args `url`
// for command `open_url`: command open_url missing required key url"; the command appears twice
// because the inner reason names it again.
std::string missing(std::string_view cmd, std::string_view key) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(cmd) + "`: command " + std::string(cmd) +
         " missing required key " + std::string(key);
}
// Same prefix as missing(), followed by the decoder's own reason, for a key that is present but
// holds a value of the wrong type, range or form.
std::string invalid(std::string_view cmd, std::string_view key, std::string_view inner) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(cmd) + "`: " + std::string(inner);
}

// Each name is close to a real one, by case, length, separator or last byte. An unknown name must
// be turned down without a reply, since the caller then reports it itself.
TEST_F(Dispatch, NamesMatchExactlyAndCaseSensitively) {
  const char* near[] = {
      "List_nics",                   // one letter's case
      "APP_VERSION",                 //
      "app_versio",                  // last byte missing
      "list_dante_active_route",     //
      "list_dante_active_routesX",   // 25 bytes
      "list_dante_active_routes__",  //
      "open_ur",                     // 7 bytes: below the shortest name
      "",                            //
      "app version",                 //
      "reset_loudness ",             // trailing space
  };
  for (std::string_view name : near) {
    SCOPED_TRACE(std::string(name));
    auto out = call(name);
    EXPECT_FALSE(out.handled);
    EXPECT_EQ(out.replies, 0);
    // The same name through the page's route: the error repeats it byte for byte, trailing space
    // included. The empty name therefore gives "Command  not found" with two spaces.
    auto page = invoke(name);
    ASSERT_FALSE(page.has_value());
    EXPECT_EQ(page.error(), "Command " + std::string(name) + " not found");
  }
  // The real names beside the near misses, so that a matcher refusing everything can't pass. They
  // have 24 and 8 bytes, against 25 and 7 for two of the names above.
  EXPECT_TRUE(lib::dispatch::is_command("list_dante_active_routes"));
  EXPECT_TRUE(lib::dispatch::is_command("open_url"));
}

// Compares whole error texts, since the page receives them as they are. The rows cover absent
// keys, wrong types, numbers out of range, repeated fields and excess depth, then the checks a
// command makes once its arguments have decoded.
TEST_F(Dispatch, ArgumentFailuresNameTheKeyTheCommandAndTheExpectedType) {
  struct Case {
    const char* command;
    std::string args;
    std::string error;
  };
  const std::string too_deep = "nested deeper than 128 levels";
  // 100000 levels would exhaust the stack of code that recursed once per level, so the depth has
  // to be refused before the value is copied or written out.
  const std::string deep_settings = R"({"settings":)" + nested(100000) + "}";
  // The deep part sits under transmitters, yet the expected error names favourites: the report
  // gives the top-level key, not the path inside it.
  const std::string deep_favourites = R"({"favourites":{"transmitters":)" + nested(100000) + "}}";
  const std::string deep_payload =
      R"({"payload":{"displayName":"D","fromEmail":"","subject":"S","htmlBody":"","attachments":)" + nested(100000) +
      "}}";
  // 129 arrays are one more than the limit of 128. The key extra is not one that probe_url uses,
  // and url is well formed, so this row shows that depth is checked over all the arguments before
  // the request is made.
  const std::string deep_other_key = R"({"url":"http://x/","extra":)" + nested(129) + "}";
  // Order is part of what is tested. Arguments are decoded in the command's table order, not the
  // order of the JSON text, and an absent key counts as a failure in its turn. {"nicIp":3}
  // therefore reports deviceIp as missing and says nothing of nicIp's wrong type, and rxChannel
  // 70000, above the u16 maximum of 65535, is reported before the absent txChannel.
  const Case cases[] = {
      {"open_url", "{}", missing("open_url", "url")},
      {"open_url", R"({"url":5})", invalid("open_url", "url", "invalid type: integer `5`, expected a string")},
      {"open_url", R"({"url":null})", invalid("open_url", "url", "invalid type: null, expected a string")},
      {"probe_url", R"({"url":["http://x/"]})",
       invalid("probe_url", "url", "invalid type: sequence, expected a string")},
      {"run_update", R"({"url":"https://x/a.dmg"})", missing("run_update", "sha256")},
      {"set_reannounce_timeout", R"({"secs":-1})",
       invalid("set_reannounce_timeout", "secs", "invalid value: integer `-1`, expected u64")},
      {"set_reannounce_timeout", R"({"secs":"300"})",
       invalid("set_reannounce_timeout", "secs", "invalid type: string \"300\", expected u64")},
      {"set_reannounce_timeout", R"({"secs":300.5})",
       invalid("set_reannounce_timeout", "secs", "invalid type: floating point `300.5`, expected u64")},
      {"list_streams", R"({"protocol":"AES67"})",
       invalid("list_streams", "protocol",
               "unknown variant `AES67`, expected one of `aes67`, `ravenna`, `livewire`, `dante`")},
      {"list_streams", R"({"protocol":1})",
       invalid("list_streams", "protocol", "invalid type: integer `1`, expected enum Protocol")},
      {"list_streams", "{}", missing("list_streams", "protocol")},
      // every key but txChannel: its key is named
      {"dante_subscribe", R"({"deviceIp":"10.0.0.5","rxChannel":1,"txDevice":"tx","nicIp":"10.0.0.1"})",
       missing("dante_subscribe", "txChannel")},
      // the first failure in table order wins: rxChannel before txChannel
      {"dante_subscribe", R"({"deviceIp":"10.0.0.5","rxChannel":70000,"txDevice":"tx","nicIp":"10.0.0.1"})",
       invalid("dante_subscribe", "rxChannel", "invalid value: integer `70000`, expected u16")},
      {"dante_subscribe", R"({"nicIp":3})", missing("dante_subscribe", "deviceIp")},
      {"dante_unsubscribe", R"({"deviceIp":"10.0.0.5","rxChannel":-2,"nicIp":"x"})",
       invalid("dante_unsubscribe", "rxChannel", "invalid value: integer `-2`, expected u16")},
      {"livewire_route", R"({"deviceIp":"10.0.0.9","rxPort":1.5,"streamIp":"239.192.0.1","streamPort":5004})",
       invalid("livewire_route", "rxPort", "invalid type: floating point `1.5`, expected i32")},
      {"livewire_route", R"({"deviceIp":"10.0.0.9","rxPort":4294967296,"streamIp":"239.192.0.1","streamPort":5004})",
       invalid("livewire_route", "rxPort", "invalid value: integer `4294967296`, expected i32")},
      {"livewire_route", R"({"deviceIp":"10.0.0.9","rxPort":1,"streamIp":"239.192.0.1"})",
       missing("livewire_route", "streamPort")},
      {"start_ip_discovery", R"({"interfaces":"eth0"})",
       invalid("start_ip_discovery", "interfaces", "invalid type: string \"eth0\", expected a sequence")},
      {"start_clock_discovery", R"({"interfaces":["eth0",1]})",
       invalid("start_clock_discovery", "interfaces", "invalid type: integer `1`, expected a string")},
      {"start_device_discovery", "{}", missing("start_device_discovery", "interfaces")},
      {"start_monitor", R"({"streamId":"x","left":0,"right":1,"leg":-1})",
       invalid("start_monitor", "leg", "invalid value: integer `-1`, expected usize")},
      {"start_monitor", R"({"streamId":"x","left":0,"right":1,"device":5})",
       invalid("start_monitor", "device", "invalid type: integer `5`, expected a string")},
      {"start_monitor", R"({"streamId":"x","right":1})", missing("start_monitor", "left")},
      {"save_settings", R"({"other":1})", missing("save_settings", "settings")},
      {"save_favourites", R"({"favourites":3})",
       invalid("save_favourites", "favourites", "invalid type: integer `3`, expected struct FavouriteSets")},
      {"send_feedback", R"({"payload":{}})", invalid("send_feedback", "payload", "missing field `displayName`")},
      // a field given twice is an error, as in the payload's text reader (each
      // payload here is also short of a field, so that none is ever sent)
      {"send_feedback", R"({"payload":{"displayName":"D","subject":"S","subject":"T"}})",
       invalid("send_feedback", "payload", "duplicate field `subject`")},
      {"send_feedback",
       R"({"payload":["D","","S","",[{"name":"a","mime":"m","name":"b"}]],"x":{"subject":1,"subject":2}})",
       invalid("send_feedback", "payload", "duplicate field `name`")},
      {"save_favourites", R"({"favourites":{"transmitters":["a"],"receivers":[],"transmitters":[3]}})",
       invalid("save_favourites", "favourites", "duplicate field `transmitters` in struct FavouriteSets")},
      // nesting too deep to copy or lay out: the key holding it is named
      {"save_settings", deep_settings, invalid("save_settings", "settings", too_deep)},
      {"save_favourites", deep_favourites, invalid("save_favourites", "favourites", too_deep)},
      {"send_feedback", deep_payload, invalid("send_feedback", "payload", too_deep)},
      {"probe_url", deep_other_key, invalid("probe_url", "extra", too_deep)},
      {"save_settings", nested(100000), missing("save_settings", "settings")},  // not an object
      {"dante_subscribe_foreign",
       R"({"deviceIp":"10.0.0.5","rxChannel":1,"sourceIp":"10.0.0.7","multicastIp":"239.1.1.1","nicIp":"10.0.0.1"})",
       missing("dante_subscribe_foreign", "port")},
      // checks of the command itself, made before any traffic
      {"dante_subscribe_foreign",
       R"({"deviceIp":"10.0.0.5","rxChannel":1,"sourceIp":"10.0.0","multicastIp":"239.1.1.1","port":5004,"nicIp":"10.0.0.1"})",
       "invalid source ip"},
      {"dante_subscribe_foreign",
       R"({"deviceIp":"10.0.0.5","rxChannel":1,"sourceIp":"10.0.0.7","multicastIp":"239.1.1.1.1","port":5004,"nicIp":"10.0.0.1"})",
       "invalid multicast ip"},
      {"open_url", R"({"url":"HTTP://example.com/"})", "only http(s) URLs are allowed"},
      {"open_url", R"({"url":"Https://example.com/"})", "only http(s) URLs are allowed"},
      {"open_url", R"({"url":"mailto:ops@example.com"})", "only http(s) URLs are allowed"},
      {"open_url", R"({"url":"file:///etc/passwd"})", "only http(s) URLs are allowed"},
      {"open_url", R"({"url":" http://example.com/"})", "only http(s) URLs are allowed"},
      {"run_update", R"({"url":"http://example.com/a.dmg","sha256":""})", "update URL must be https://"},
      // bytes that would split the request are refused before any request
      {"probe_url", R"({"url":"http://127.0.0.1:9/a HTTP/1.0\r\nX-Injected: 1\r\n"})",
       "URL path holds byte 0x20: control bytes, space and DEL are refused"},
      {"probe_url", R"({"url":"http://127.0.0.1\r\nX-Injected: 1/"})",
       "URL host holds byte 0x0D: control bytes, space and DEL are refused"},
      {"run_update", R"({"url":"https://127.0.0.1:9/a.deb\r\nX-Injected: 1","sha256":""})",
       "URL path holds byte 0x0D: control bytes, space and DEL are refused"},
  };
  for (const auto& c : cases) {
    // The trace is cut to 80 bytes because the deeply nested arguments are over 200000 bytes long.
    SCOPED_TRACE(std::string(c.command) + " " + c.args.substr(0, 80));
    auto out = call(c.command, c.args);
    // A failed argument check still counts as handled, with exactly one reply; only an unknown
    // name leaves handled false.
    EXPECT_TRUE(out.handled);
    EXPECT_EQ(out.replies, 1);
    ASSERT_FALSE(out.result.has_value()) << *out.result;
    EXPECT_EQ(out.result.error(), c.error);
  }
}

// Values are clamped to 120 to 600 seconds. The last call puts 300 back, because the store is
// shared with the tests that follow.
TEST_F(Dispatch, ReannounceTimeoutIsClampedAndARejectedValueChangesNothing) {
  struct Case {
    const char* args;
    bool ok;
    std::uint64_t stored;
  };
  // The rows depend on their order. -1 must leave the 300 stored by the row before it, while 0 is
  // a valid u64 and is raised to 120. 18446744073709551615 is the largest u64: it decodes and is
  // then lowered to 600 rather than wrapping.
  const Case cases[] = {
      {R"({"secs":30})", true, 120},        {R"({"secs":700})", true, 600},
      {R"({"secs":300})", true, 300},       {R"({"secs":-1})", false, 300},
      {R"({"secs":0})", true, 120},         {R"({"secs":18446744073709551615})", true, 600},
      {R"({"secs":450,"x":1})", true, 450},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    auto out = call("set_reannounce_timeout", c.args);
    EXPECT_EQ(out.result.has_value(), c.ok);
    if (c.ok) {
      EXPECT_EQ(*out.result, "null");
    }
    // Checked after a rejected call too: the failure must come before anything is written to the
    // store.
    EXPECT_EQ(ip().store()->stream_ttl_secs(), c.stored);
  }
  (void)call("set_reannounce_timeout", R"({"secs":300})");
}

// Results are compared as JSON text, hence the quotes inside the app_version value and "null" for
// commands that return nothing. The empty favourites need a folder where none have been saved, so
// this test has to run before the one that saves some; gtest keeps the order of declaration unless
// told to shuffle.
TEST_F(Dispatch, CommandsAnsweredHere) {
  struct Case {
    const char* command;
    const char* args;
    const char* result;
  };
  const Case cases[] = {
      {"app_version", "{}", R"("35.1027")"},
      {"app_version", R"({"ignored":[1,2]})", R"("35.1027")"},
      {"list_streams", R"({"protocol":"dante"})", "[]"},
      {"list_clocks", "{}", "[]"},
      {"list_devices", "{}", "[]"},
      {"stop_monitor", "{}", "null"},
      {"reset_loudness", "{}", "null"},  // no monitor runs
      {"stop_ip_discovery", "{}", "null"},
      {"stop_clock_discovery", "{}", "null"},
      {"stop_device_discovery", "{}", "null"},
      {"stop_ip_discovery", "{}", "null"},  // a second stop does nothing
      {"load_favourites", "{}", R"({"transmitters":[],"receivers":[]})"},
      {"start_monitor", R"({"streamId":"nope","left":0,"right":1,"device":null,"leg":null})", "null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    auto out = call(c.command, c.args);
    ASSERT_TRUE(out.result.has_value()) << out.result.error();
    EXPECT_EQ(*out.result, c.result);
  }
  // The start_monitor row names a stream the store doesn't hold. That is answered with "null", not
  // an error, so only this check shows that nothing was started.
  EXPECT_FALSE(monitor().running());
}

// Saves and loads through the real files in the private HOME, so it covers the path choice and the
// text format as well as the commands.
TEST_F(Dispatch, SettingsAndFavouritesRoundTripThroughTheConfigurationFolder) {
  auto saved = call("save_settings", R"({"settings":{"theme":"dark","reannounce":240,"list":[1,"a"]}})");
  ASSERT_TRUE(saved.result.has_value()) << saved.result.error();
  auto loaded = call("load_settings");
  ASSERT_TRUE(loaded.result.has_value());
  // Keys come back sorted by name, not in the order given: theme, reannounce, list went in and
  // list, reannounce, theme come out. The array keeps its order.
  EXPECT_EQ(*loaded.result, R"({"list":[1,"a"],"reannounce":240,"theme":"dark"})");

  auto fav = call("save_favourites", R"({"favourites":{"transmitters":["b","a"],"receivers":["r"]}})");
  ASSERT_TRUE(fav.result.has_value()) << fav.result.error();
  auto back = call("load_favourites");
  ASSERT_TRUE(back.result.has_value());
  // Only the receivers are compared, so the order in which the transmitters "b" and "a" return is
  // not fixed by this test.
  EXPECT_NE(back.result->find("\"receivers\":[\"r\"]"), std::string::npos) << *back.result;
  // Shows that the file landed under the private HOME, which a round trip alone would not prove.
  EXPECT_TRUE(fs::exists(*home_ / ".config" / "com.tarvik.sonavel.survane" / "favourites.json"));
}

// A damaged settings.json is refused with the reason, so that the page can
// say so; the save that follows keeps it aside and the next load reads.
TEST_F(Dispatch, DamagedSettingsAreRefusedWithTheReasonUntilTheNextSave) {
  const auto path = *home_ / ".config" / "com.tarvik.sonavel.survane" / "settings.json";
  // The folder may not exist yet when this test is run by itself.
  fs::create_directories(path.parent_path());
  {
    // Truncating replaces settings saved by an earlier test. The inner scope closes the stream,
    // which flushes it, before load_settings reads the file.
    std::ofstream out(path, std::ios::trunc);
    out << R"({"language":"de",)";
  }
  auto loaded = call("load_settings");
  ASSERT_FALSE(loaded.result.has_value()) << *loaded.result;
  // Only the start of the text is compared: the path and the opening bracket are fixed here, the
  // reason inside the brackets is left open.
  EXPECT_TRUE(loaded.result.error().starts_with(path.string() + " could not be read (")) << loaded.result.error();
  auto saved = call("save_settings", R"({"settings":{"language":"fr"}})");
  ASSERT_TRUE(saved.result.has_value()) << saved.result.error();
  loaded = call("load_settings");
  ASSERT_TRUE(loaded.result.has_value()) << loaded.result.error();
  // Only the newly saved value comes back; nothing of the damaged text, whose language was "de",
  // is merged into it.
  EXPECT_EQ(*loaded.result, R"({"language":"fr"})");
}

TEST_F(Dispatch, ShowMainWindowTwiceAndWithoutAWindow) {
  // The window is shared by the group, so calls recorded by an earlier test would spoil the exact
  // comparison below.
  shell_->window.calls.clear();
  for (int i = 0; i < 2; ++i) {
    auto out = call("show_main_window");
    ASSERT_TRUE(out.result.has_value());
    EXPECT_EQ(*out.result, "null");
    EXPECT_TRUE(startup_guard::MAIN_SHOWN.load());
  }
  // The second request repeats both calls even though the window was already shown, and unminimize
  // is not among them.
  EXPECT_EQ(shell_->window.calls, (std::vector<std::string>{"show", "focus", "show", "focus"}));
  shell_->has_window = false;
  auto none = call("show_main_window");
  // Restored before the first ASSERT, because a failing ASSERT leaves the function at once and
  // would leave later tests without a window.
  shell_->has_window = true;
  ASSERT_FALSE(none.result.has_value());
  EXPECT_EQ(none.result.error(), "main window not found");
}

// A multicast stream that can be played if the codec is accepted. The sampleRate and channels
// fields are set apart from the codec text, so stream("L16/44100/2") still has a rate of 48000.
model::StreamInfo stream(std::string codec) {
  model::StreamInfo s;
  s.id = "sap:10.0.0.2:1";
  s.name = "Studio A";
  s.destination = "239.69.1.10";
  s.port = 5004;
  s.channels = 2;
  s.sampleRate = 48000;
  s.codec = std::move(codec);
  return s;
}

// monitor_config works on a plain record, so this group needs no shell or state. It has three
// outcomes: an error, success with nothing to start, and success with a configuration. The rows
// also fix precedence: a unicast destination or a port of 0 is decided before the codec is looked
// at.
TEST(StartMonitor, CodecLegAndAddressChoice) {
  // A non-empty error means failure and the remaining fields are ignored. With an empty error,
  // starts tells a configuration from a silent no, and width, group and port are compared only
  // when it is true.
  struct Case {
    const char* what;
    model::StreamInfo s;
    std::optional<std::uint64_t> leg;
    // expected: error text, or nothing to start, or (width, group, port)
    std::string error;
    bool starts;
    unsigned width;
    const char* group;
    std::uint16_t port;
  };
  auto with_legs = [](model::StreamInfo s) {
    s.legs = {model::StreamLeg{"primary", "239.69.1.10", 5004}, model::StreamLeg{"secondary", "239.69.2.10", 5006}};
    return s;
  };
  // Takes the record by value and returns the changed copy, so a row can alter one field inside
  // the table without touching another row.
  auto with = [](model::StreamInfo s, auto fn) {
    fn(s);
    return s;
  };
  // Width is 2, 3 or 4 bytes for L16, L24 and L32; an empty codec and "AES67 / SDP" count as 3.
  // The channel limits follow from a frame of at most 2036 bytes: 2036 / 2 = 1018, 2036 / 3 = 678
  // rounded down, 2036 / 4 = 509. So 679 channels of L24, 2037 bytes, are refused. A chosen leg
  // whose port is 0 is an error too: the stream's own port 5004 doesn't replace it.
  const Case cases[] = {
      {"L24 with rate and channels", stream("L24/48000/2"), {}, "", true, 3, "239.69.1.10", 5004},
      {"L16", stream("L16/44100/2"), {}, "", true, 2, "239.69.1.10", 5004},
      {"L32", stream("L32"), {}, "", true, 4, "239.69.1.10", 5004},
      {"AES67 / SDP", stream("AES67 / SDP"), {}, "", true, 3, "239.69.1.10", 5004},
      {"empty codec", stream(""), {}, "", true, 3, "239.69.1.10", 5004},
      {"L2",
       stream("L2"),
       {},
       "start_monitor: unsupported codec 'L2' for stream 'Studio A' (expected L16/L24/L32)",
       false,
       0,
       "",
       0},
      {"Dante",
       stream("Dante · mDNS"),
       {},
       "start_monitor: unsupported codec 'Dante · mDNS' for stream 'Studio A' (expected L16/L24/L32)",
       false,
       0,
       "",
       0},
      {"lower case",
       stream("l24"),
       {},
       "start_monitor: unsupported codec 'l24' for stream 'Studio A' (expected L16/L24/L32)",
       false,
       0,
       "",
       0},
      {"leg 1 of two", with_legs(stream("L24")), 1, "", true, 3, "239.69.2.10", 5006},
      {"leg 0 of two", with_legs(stream("L24")), 0, "", true, 3, "239.69.1.10", 5004},
      {"leg 5 of two", with_legs(stream("L24")), 5, "", true, 3, "239.69.1.10", 5004},
      {"leg on a stream without legs", stream("L24"), 1, "", true, 3, "239.69.1.10", 5004},
      {"unicast", with(stream("L24"), [](auto& s) { s.destination = "10.0.0.2"; }), {}, "", false, 0, "", 0},
      {"unicast beats a bad codec",
       with(stream("PCMU"), [](auto& s) { s.destination = "192.168.1.4"; }),
       {},
       "",
       false,
       0,
       "",
       0},
      {"no destination",
       with(stream("L24"), [](auto& s) { s.destination = ""; }),
       {},
       "invalid destination ''",
       false,
       0,
       "",
       0},
      {"bad destination",
       with(stream("L24"), [](auto& s) { s.destination = "239.1.1"; }),
       {},
       "invalid destination '239.1.1'",
       false,
       0,
       "",
       0},
      {"port 0", with(stream("L24"), [](auto& s) { s.port = 0; }), {}, "stream has no audio port", false, 0, "", 0},
      {"port 0 beats a bad codec",
       with(stream("PCMU"), [](auto& s) { s.port = 0; }),
       {},
       "stream has no audio port",
       false,
       0,
       "",
       0},
      {"leg with port 0", with(with_legs(stream("L24")), [](auto& s) { s.legs[1].port = 0; }), 1,
       "stream has no audio port", false, 0, "", 0},
      // A rate or channel count from the network is checked before it sizes anything.
      {"rate of 2^32-1",
       with(stream("L24/4294967295/2"), [](auto& s) { s.sampleRate = 4294967295u; }),
       {},
       "start_monitor: stream 'Studio A': unsupported sample rate 4294967295 Hz (expected 8000 to 384000)",
       false,
       0,
       "",
       0},
      {"rate below 8 kHz",
       with(stream("L16/7999/2"), [](auto& s) { s.sampleRate = 7999; }),
       {},
       "start_monitor: stream 'Studio A': unsupported sample rate 7999 Hz (expected 8000 to 384000)",
       false,
       0,
       "",
       0},
      {"rate above 384 kHz",
       with(stream("L24/384001/2"), [](auto& s) { s.sampleRate = 384001; }),
       {},
       "start_monitor: stream 'Studio A': unsupported sample rate 384001 Hz (expected 8000 to 384000)",
       false,
       0,
       "",
       0},
      {"L16 frame larger than a payload",
       with(stream("L16/48000/1019"), [](auto& s) { s.channels = 1019; }),
       {},
       "start_monitor: stream 'Studio A': unsupported channel count 1019 (expected 1 to 1018 of 2-byte samples)",
       false,
       0,
       "",
       0},
      {"L24 frame larger than a payload",
       with(stream("L24/48000/679"), [](auto& s) { s.channels = 679; }),
       {},
       "start_monitor: stream 'Studio A': unsupported channel count 679 (expected 1 to 678 of 3-byte samples)",
       false,
       0,
       "",
       0},
      {"L32 frame larger than a payload",
       with(stream("L32/48000/65535"), [](auto& s) { s.channels = 65535; }),
       {},
       "start_monitor: stream 'Studio A': unsupported channel count 65535 (expected 1 to 509 of 4-byte samples)",
       false,
       0,
       "",
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // 3 and 4 differ from each other and from the defaults, so swapped or dropped channel numbers
    // would show. They are expected back unchanged although the stream has two channels: this
    // function doesn't compare them with the channel count.
    auto got = lib::dispatch::monitor_config(c.s, 3, 4, std::string("Out"), c.leg);
    if (!c.error.empty()) {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error(), c.error);
      continue;
    }
    ASSERT_TRUE(got.has_value()) << got.error();
    // The outer result says whether there was an error, the inner optional whether there is
    // anything to start; both must be checked before the double dereference below.
    ASSERT_EQ(got->has_value(), c.starts);
    if (!c.starts) continue;
    const auto& config = **got;
    EXPECT_EQ(config.bytes_per_sample, c.width);
    EXPECT_EQ(config.group.to_string(), c.group);
    EXPECT_EQ(config.port, c.port);
    EXPECT_EQ(config.left, 3u);
    EXPECT_EQ(config.right, 4u);
    EXPECT_EQ(config.device, std::optional<std::string>("Out"));
    EXPECT_EQ(config.channels, 2u);
    // Also holds for the "L16/44100/2" row: the rate is taken from the record's field, not from
    // the codec text.
    EXPECT_EQ(config.sample_rate, 48000u);
  }
  // A zero rate and channel count fall back to 48 kHz and one channel.
  auto bare = with(stream("L24"), [](auto& s) {
    s.sampleRate = 0;
    s.channels = 0;
  });
  // A rate of 0 would fail the 8000 minimum, so the fallback has to come before the range check.
  // An absent device stays absent rather than becoming an empty name.
  auto got = lib::dispatch::monitor_config(bare, 0, 0, std::nullopt, std::nullopt);
  ASSERT_TRUE(got.has_value() && got->has_value());
  EXPECT_EQ((*got)->sample_rate, 48000u);
  EXPECT_EQ((*got)->channels, 1u);
  EXPECT_FALSE((*got)->device.has_value());

  // The limits themselves are played.
  struct Edge {
    const char* codec;
    std::uint32_t rate;
    std::uint16_t channels;
  };
  // Both ends of the rate range, 8000 and 384000, and the largest channel count for each width:
  // 1018 x 2 = 2036, 678 x 3 = 2034 and 509 x 4 = 2036 bytes per frame.
  for (const Edge& e : {Edge{"L16", 8000, 1}, Edge{"L24", 384000, 2}, Edge{"L16", 48000, 1018}, Edge{"L24", 48000, 678},
                        Edge{"L32", 96000, 509}}) {
    SCOPED_TRACE(std::string(e.codec) + " " + std::to_string(e.rate) + " " + std::to_string(e.channels));
    auto s = with(stream(e.codec), [&](auto& x) {
      x.sampleRate = e.rate;
      x.channels = e.channels;
    });
    auto edge = lib::dispatch::monitor_config(s, 0, 1, std::nullopt, std::nullopt);
    ASSERT_TRUE(edge.has_value()) << edge.error();
    ASSERT_TRUE(edge->has_value());
    EXPECT_EQ((*edge)->sample_rate, e.rate);
    EXPECT_EQ((*edge)->channels, e.channels);
  }
}

// Runs the same choices through the whole command, with records in the real store. The two streams
// get ids of their own because stream() gives each record the same one.
TEST_F(Dispatch, StartMonitorLeavesUnicastAndUnknownStreamsAlone) {
  auto s = stream("L24/48000/2");
  s.id = "sap:unicast";
  s.destination = "10.1.2.3";
  ip().store()->upsert(s);
  auto bad = stream("PCMU/8000");
  bad.id = "sap:pcmu";
  ip().store()->upsert(bad);
  auto unicast = call("start_monitor", R"({"streamId":"sap:unicast","left":0,"right":1})");
  ASSERT_TRUE(unicast.result.has_value());
  // A unicast stream gets the same "null" as an unknown id, so the running check after it is what
  // shows that no monitor was started.
  EXPECT_EQ(*unicast.result, "null");
  EXPECT_FALSE(monitor().running());
  // This record keeps the multicast destination and port from stream(), so the codec is the first
  // thing wrong with it. Its leg 0 matches no leg and does no harm.
  auto pcmu = call("start_monitor", R"({"streamId":"sap:pcmu","left":0,"right":1,"leg":0})");
  ASSERT_FALSE(pcmu.result.has_value());
  EXPECT_EQ(pcmu.result.error(),
            "start_monitor: unsupported codec 'PCMU/8000' for stream 'Studio A' (expected L16/L24/L32)");
  auto listed = call("list_streams", R"({"protocol":"aes67"})");
  ASSERT_TRUE(listed.result.has_value());
  // A stream that can't be monitored is still listed; start_monitor leaves the record in the store
  // as it was.
  EXPECT_NE(listed.result->find("\"id\":\"sap:unicast\""), std::string::npos);
  ip().store()->remove("sap:unicast");
  ip().store()->remove("sap:pcmu");
}

// Text that doesn't parse, such as the cut-off {"url":, is treated like valid JSON of another
// kind: no key can be found in it, so the first required key is reported missing.
TEST_F(Dispatch, ArgumentsThatAreNotAnObjectCountAsMissingKeys) {
  for (const char* args : {"", "[]", "null", "{\"url\":", "7"}) {
    SCOPED_TRACE(args);
    auto out = call("open_url", args);
    ASSERT_FALSE(out.result.has_value());
    EXPECT_EQ(out.result.error(), missing("open_url", "url"));
  }
}

// Random names and random argument objects: every handled input is
// completed exactly once, unknown names are never handled, and a command
// whose required argument is always of a form no decoder takes never runs
// (so nothing here reaches the network).
TEST_F(Dispatch, RandomNamesAndArgumentsResolveExactlyOnce) {
  // One command with its keys. The last key is the one the sweep always spoils, so a shape must
  // have at least one key, and each command listed must refuse an array holding an object there.
  struct Shape {
    const char* command;
    std::vector<const char*> keys;  // the last one gets an undecodable value
  };
  // Commands without arguments are left out, since nothing could stop them from running. For
  // start_monitor the spoiled key is leg, which may be absent or null but still fails when it
  // holds a value of the wrong form.
  const std::vector<Shape> shapes = {
      {"open_url", {"url"}},
      {"probe_url", {"url"}},
      {"run_update", {"url", "sha256"}},
      {"list_streams", {"protocol"}},
      {"start_monitor", {"streamId", "left", "right", "device", "leg"}},
      {"start_ip_discovery", {"interfaces"}},
      {"set_reannounce_timeout", {"secs"}},
      {"livewire_route", {"deviceIp", "rxPort", "streamIp", "streamPort"}},
      {"list_dante_active_routes", {"deviceIp", "nicIp"}},
      {"dante_subscribe", {"deviceIp", "rxChannel", "txDevice", "txChannel", "nicIp"}},
      {"dante_unsubscribe", {"deviceIp", "rxChannel", "nicIp"}},
      {"dante_subscribe_foreign", {"deviceIp", "rxChannel", "sourceIp", "multicastIp", "port", "nicIp"}},
      {"start_clock_discovery", {"interfaces"}},
      {"start_device_discovery", {"interfaces"}},
      {"send_feedback", {"payload"}},
      {"save_favourites", {"favourites"}},
  };
  const char* values[] = {"null",
                          "true",
                          "-1",
                          "0",
                          "65536",
                          "1.5",
                          "\"\"",
                          "\"10.0.0.1\"",
                          "[]",
                          "[\"a\"]",
                          "{}",
                          "\"\\u00ff\\ud800\"",
                          "-9223372036854775808",
                          "1e400"};
  const std::uint64_t ttl_before = ip().store()->stream_ttl_secs();
  // A fixed seed gives the same sequence of engine outputs on each run, so a failing round can be
  // repeated.
  std::mt19937 rng(20261231);
  for (int round = 0; round < 3000; ++round) {
    const auto& shape = shapes[rng() % shapes.size()];
    std::string args = "{";
    // Stops before the last key, which is added separately below. For a command with one key the
    // loop doesn't run at all.
    for (std::size_t k = 0; k + 1 < shape.keys.size(); ++k) {
      // Leaves out about one key in four, so absent keys are mixed with bad values. The comma
      // after each written key is always valid because the last key follows without fail.
      if (rng() % 4 == 0) continue;
      args += "\"" + std::string(shape.keys[k]) + "\":" + values[rng() % std::size(values)] + ",";
    }
    // An object inside an array fits none of text, integer, list of text,
    // protocol, favourites (arrays of strings) or payload (five values).
    args += "\"" + std::string(shape.keys.back()) + "\":[{\"x\":1}]}";
    auto out = call(shape.command, args);
    ASSERT_TRUE(out.handled) << args;
    ASSERT_EQ(out.replies, 1) << args;
    ASSERT_FALSE(out.result.has_value()) << shape.command << " " << args;
    // Only the prefix is checked, because the key that fails first depends on the draw. With
    // {"deviceIp":0,"nicIp":[{"x":1}]} it is deviceIp; with a text in deviceIp it is nicIp.
    ASSERT_TRUE(out.result.error().starts_with("invalid args `")) << out.result.error();

    std::string name = shape.command;
    // One small edit per round: flip bit 0x20 of a byte, drop the last byte, append a byte or
    // insert one. The flip changes a letter's case and turns an underscore, 0x5F, into 0x7F. Added
    // bytes take any value, NUL included.
    switch (rng() % 4) {
      case 0: name[rng() % name.size()] ^= 0x20; break;
      case 1: name.pop_back(); break;
      case 2: name.push_back(static_cast<char>(rng() % 256)); break;
      default: name.insert(name.begin() + static_cast<long>(rng() % name.size()), static_cast<char>(rng() % 256));
    }
    // Should an edit produce a real command name, the round is skipped, since being handled would
    // then be correct.
    if (lib::dispatch::is_command(name)) continue;
    auto renamed = call(name, args);
    EXPECT_FALSE(renamed.handled);
    EXPECT_EQ(renamed.replies, 0);
  }
  // set_reannounce_timeout and start_monitor are among the swept commands, so an unchanged timeout
  // and a stopped monitor confirm that none of their refused calls had an effect.
  EXPECT_EQ(ip().store()->stream_ttl_secs(), ttl_before);
  EXPECT_FALSE(monitor().running());
}

// States are kept by type, one object for each. manage_core_states already registers a
// MonitorState, so the second one must end the process instead of replacing the first.
TEST(ManageStates, ASecondObjectOfOneTypeIsFatal) {
  // The block runs in a child process, so its change of HOME and its shell don't reach the other
  // tests. Both the exit code 101 and the message on standard error must match.
  EXPECT_EXIT(
      {
        RecordingShell shell;
        ::setenv("HOME", (fs::temp_directory_path() / "survane-dispatch-death").c_str(), 1);
        lib::manage_core_states(shell);
        lib::manage_state(shell, std::make_shared<audio::MonitorState>());
      },
      ::testing::ExitedWithCode(101), "state for type 'audio::MonitorState' is already being managed");
}

}  // namespace
