// The portable shell: command seam, show_main_window, the second-launch
// callback, the context thread and the start-up guard.
#include <gtest/gtest.h>

#include <pthread.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "lib/shell.h"
#include "lib/startup_guard.h"

namespace {

using namespace std::chrono_literals;

// Runs the shell's functions against in-memory doubles, so no display is needed. FakeShell hands
// out its FakeWindow, which logs each call and fails on demand, and the tests read order and error
// handling from that log. Command replies pass through recorder into an Outcome, which counts them
// as well as keeping the last. The shown flag in startup_guard is process-wide, so tests that
// depend on it reset it first. Paths that end the process run in death-test children, where exit
// code and stderr are checked.
class FakeWindow : public lib::Window {
 public:
  std::vector<std::string> calls;
  // Unset means the call succeeds; a set text becomes its error. The call is logged before the
  // failure is returned, so a failed attempt still appears in calls.
  std::optional<std::string> fail_show, fail_focus;

  std::expected<void, std::string> unminimize() override {
    calls.push_back("unminimize");
    return {};
  }
  std::expected<void, std::string> show() override {
    calls.push_back("show");
    if (fail_show) return std::unexpected(*fail_show);
    return {};
  }
  std::expected<void, std::string> set_focus() override {
    calls.push_back("focus");
    if (fail_focus) return std::unexpected(*fail_focus);
    return {};
  }
};

class FakeShell : public lib::ShellHandle {
 public:
  FakeWindow window;
  bool has_window = true;
  std::vector<int> exits;
  void emit(std::string_view, std::string) override {}
  void request_exit(int code) override { exits.push_back(code); }
  // Any label but "main" gives null even while has_window is true, so code asking for another
  // window sees none. The pointer is into this object and ends with it.
  lib::Window* get_window(std::string_view label) override { return has_window && label == "main" ? &window : nullptr; }
};

// Counting the replies shows both a missing answer (0) and a duplicate (2), which the last result
// alone would hide.
struct Outcome {
  int replies = 0;
  lib::CommandResult last;
};

// The returned callback refers to out, so out must outlive every copy of it that could still be
// called.
lib::Reply recorder(Outcome& out) {
  return [&out](lib::CommandResult r) {
    ++out.replies;
    out.last = std::move(r);
  };
}

TEST(Standin, AnswersItsCommandsAndRejectsTheRest) {
  FakeShell app;
  auto handler = lib::standin_handler(app);
  struct Case {
    std::string command;
    // Values are JSON text, so a string result carries its own quotes and an empty result is the
    // word null.
    std::optional<std::string> value;  // nullopt: rejected
    std::string error;
  };
  // The rejected names pin exact matching: different case, one letter short and a longer name with
  // a valid prefix all fail. The empty name leaves two spaces in its error, one from each side of
  // it.
  const std::vector<Case> cases = {
      {"app_version", "\"35.1027\"", ""},
      {"show_main_window", "null", ""},
      {"App_version", std::nullopt, "Command App_version not found"},
      {"app_versio", std::nullopt, "Command app_versio not found"},
      {"list_streams", std::nullopt, "Command list_streams not found"},
      {"", std::nullopt, "Command  not found"},
      {"show_main_window_and_more_x", std::nullopt, "Command show_main_window_and_more_x not found"},
  };
  for (const auto& c : cases) {
    Outcome out;
    lib::invoke(*handler, c.command, "{}", recorder(out));
    ASSERT_EQ(out.replies, 1) << c.command;
    if (c.value) {
      ASSERT_TRUE(out.last.has_value()) << c.command << ": " << out.last.error();
      EXPECT_EQ(*out.last, *c.value) << c.command;
    } else {
      ASSERT_FALSE(out.last.has_value()) << c.command;
      EXPECT_EQ(out.last.error(), c.error);
    }
  }
}

// Plays commands that treat their reply badly. Returning true claims the command whether or not
// reply was called; false means the name is unknown.
class DroppingHandler : public lib::CommandHandler {
 public:
  std::vector<lib::Reply> kept;
  bool dispatch(std::string_view command, std::string_view, const lib::Reply& reply) override {
    if (command == "drop") return true;
    if (command == "keep") {
      // The stored copy keeps the invocation open after dispatch returns; without it the command
      // would count as dropped, as "drop" does.
      kept.push_back(reply);
      return true;
    }
    if (command == "twice") {
      reply(std::string("1"));
      reply(std::string("2"));
      return true;
    }
    return false;
  }
};

TEST(Invoke, EveryInvocationIsCompletedExactlyOnce) {
  DroppingHandler handler;
  Outcome dropped;
  lib::invoke(handler, "drop", "{}", recorder(dropped));
  ASSERT_EQ(dropped.replies, 1);
  EXPECT_EQ(dropped.last.error(), "command drop gave no result");

  Outcome twice;
  lib::invoke(handler, "twice", "{}", recorder(twice));
  EXPECT_EQ(twice.replies, 1);
  // The first answer wins; the second is swallowed before it reaches the recorder.
  EXPECT_EQ(*twice.last, "1");

  // A reply kept for later (a command finishing on another thread) is
  // answered when called, not when invoke returns.
  Outcome later;
  lib::invoke(handler, "keep", "{}", recorder(later));
  EXPECT_EQ(later.replies, 0);
  // Joining at once makes the recorder's plain, unsynchronised fields readable on this thread
  // again.
  std::thread([&] { handler.kept.front()(std::string("true")); }).join();
  EXPECT_EQ(later.replies, 1);
  EXPECT_EQ(*later.last, "true");
  // Releases the last copy of an already answered reply. The count must stay 1: the "gave no
  // result" error is only for invocations that were never answered. Clearing here also lets go of
  // the reference to later, which is destroyed before handler.
  handler.kept.clear();
  EXPECT_EQ(later.replies, 1);
}

TEST(ShowMainWindow, ShowsThenFocusesAndOnlyThenArmsTheFlag) {
  // An earlier test in the same process may have left the flag set.
  startup_guard::MAIN_SHOWN.store(false);
  FakeShell app;

  app.has_window = false;
  auto none = lib::show_main_window(app);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error(), "main window not found");
  EXPECT_FALSE(startup_guard::MAIN_SHOWN.load());

  app.has_window = true;
  app.window.fail_show = "no display";
  auto failed = lib::show_main_window(app);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "no display");
  // Focus is not tried after a failed show, and the missing-window attempt before it logged
  // nothing.
  EXPECT_EQ(app.window.calls, (std::vector<std::string>{"show"}));
  EXPECT_FALSE(startup_guard::MAIN_SHOWN.load());

  app.window.fail_show.reset();
  app.window.fail_focus = "focus refused";
  EXPECT_EQ(lib::show_main_window(app).error(), "focus refused");
  EXPECT_FALSE(startup_guard::MAIN_SHOWN.load());

  app.window.fail_focus.reset();
  app.window.calls.clear();
  EXPECT_TRUE(lib::show_main_window(app).has_value());
  EXPECT_TRUE(lib::show_main_window(app).has_value());
  // An already set flag does not short-circuit the call: the second one shows and focuses again.
  EXPECT_EQ(app.window.calls, (std::vector<std::string>{"show", "focus", "show", "focus"}));
  EXPECT_TRUE(startup_guard::MAIN_SHOWN.load());
}

TEST(WindowEvents, OnlyACloseRequestEndsTheApplicationWithCode0) {
  FakeShell app;
  for (auto e : {lib::WindowEvent::focus_changed, lib::WindowEvent::moved, lib::WindowEvent::resized,
                 lib::WindowEvent::destroyed})
    lib::handle_window_event(app, app.window, e);
  EXPECT_TRUE(app.exits.empty());
  lib::handle_window_event(app, app.window, lib::WindowEvent::close_requested);
  EXPECT_EQ(app.exits, (std::vector<int>{0}));
  // Closing only requests the exit; the window itself is not touched.
  EXPECT_TRUE(app.window.calls.empty());
}

// Unlike show_main_window, which stops at the first error, this path goes on to focus after show
// fails. Without a window it does nothing.
TEST(SecondInstance, BringsTheWindowForwardIgnoringErrors) {
  FakeShell app;
  app.window.fail_show = "broken";
  lib::handle_second_instance(app, {"--whatever"}, "/");
  EXPECT_EQ(app.window.calls, (std::vector<std::string>{"unminimize", "show", "focus"}));
  app.has_window = false;
  app.window.calls.clear();
  lib::handle_second_instance(app, {}, "");
  EXPECT_TRUE(app.window.calls.empty());
}

TEST(ContextThread, RunsTheBodyOnAThreadWithAnEightMebibyteStack) {
  std::size_t stack = 0;
  bool other_thread = false;
  const auto caller = std::this_thread::get_id();
  // The body writes to this frame's locals by reference and they are read right after, so the call
  // must not return before the body has ended.
  auto done = lib::run_on_context_thread([&] {
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
    other_thread = std::this_thread::get_id() != caller;
    // Deep frames that a small default stack would not hold.
    volatile char big[6 * 1024 * 1024];
    // Writing both ends touches the full 6 MiB span, which fits in 8 MiB with room for other
    // frames; volatile keeps the writes from being optimised away.
    big[0] = 1;
    big[sizeof big - 1] = 1;
  });
  ASSERT_TRUE(done.has_value());
  EXPECT_TRUE(other_thread);
  // At least, not equal, since the system may give more than was asked for.
  EXPECT_GE(stack, lib::CONTEXT_STACK_BYTES);
}

TEST(Fatal, EndsWithCode101AndTheText) {
  // In this style the child re-executes the test binary and runs this test again up to the death
  // statement, rather than continuing from a fork of a possibly threaded process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(lib::fatal(lib::run_failed("cannot open the display")), testing::ExitedWithCode(101),
              "^running the application failed: cannot open the display\n$");
}

struct IpStateStub {
  int id = 0;
};

TEST(ManageState, OneObjectPerTypeAndASecondIsFatal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  FakeShell app;
  lib::manage_state(app, std::make_shared<IpStateStub>(IpStateStub{7}));
  ASSERT_NE(app.state<IpStateStub>(), nullptr);
  EXPECT_EQ(app.state<IpStateStub>()->id, 7);
  // The child has repeated the first registration by the time it gets here, so this one is the
  // duplicate. The pattern allows for a namespace prefix in the type's name.
  EXPECT_EXIT(lib::manage_state(app, std::make_shared<IpStateStub>()), testing::ExitedWithCode(101),
              "state for type '.*IpStateStub' is already being managed");
}

TEST(StartupGuard, MessageNamesTheApplicationAndTheDelay) {
  EXPECT_EQ(startup_guard::message("Sonavel Survane", 45),
            "Sonavel Survane could not bring up its window within 45 seconds and will close.\n\n"
            "Please start it again. If this keeps happening, check that WebKitGTK (package "
            "libwebkit2gtk-4.1-0) is installed and working.");
}

// The 1000 ms delay appears as "1 seconds" in the text. The 10 s sleep only leaves the guard time
// to act; if it did not, the statement would finish without exiting and the test would fail.
TEST(StartupGuard, EndsTheProcessWithCode5WhenTheWindowNeverCameUp) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        startup_guard::MAIN_SHOWN.store(false);
        startup_guard::install("Sonavel Survane", 1000ms);
        std::this_thread::sleep_for(10s);
      },
      testing::ExitedWithCode(5),
      "Sonavel Survane could not bring up its window within 1 seconds and will close.\n\nPlease start it "
      "again.*installed and working.\n$");
}

// The flag is set at about 440 ms, the guard wakes at 450 ms, and the child lives on to about 1040
// ms, so a wrong firing would show as code 5. The anchored pattern also fails on any extra stderr
// output.
TEST(StartupGuard, StaysQuietOnceTheWindowWasShown) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The window comes up just before the guard wakes (44 of 45 seconds,
  // scaled down): the watchdog ends without output and the process lives on.
  EXPECT_EXIT(
      {
        startup_guard::MAIN_SHOWN.store(false);
        startup_guard::install("Sonavel Survane", 450ms);
        std::this_thread::sleep_for(440ms);
        FakeShell app;
        (void)lib::show_main_window(app);
        std::this_thread::sleep_for(600ms);
        std::fputs("still running\n", stderr);
        std::exit(0);
      },
      testing::ExitedWithCode(0), "^still running\n$");
}

}  // namespace
