/*
 * Exercises the log functions through two kinds of sink: a CaptureSink, which keeps records in
 * memory for as long as the object lives, and the sink that attach_from_env puts on a stream, read
 * back here as text. The current sink is shared by all threads and by the tests themselves, so a
 * test that attaches one has to take it away again; the first test expects to find none. Counted
 * arguments carry a pointer to a counter, which lets a test prove that a message nobody takes was
 * never formatted.
 */
#include "model/log.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr std::string_view LOG_TARGET = "sonavel_survane_lib::ip::discovery";

// Counts how often an argument is formatted, to show that nothing is
// formatted while no sink is attached.
struct Counted {
  int* formatted;
};

}  // namespace

// The unnamed namespace is closed before this and reopened after it because a template may be
// specialized only in a scope that encloses it. Deriving from the string_view formatter supplies
// parse(), so "{}" works for Counted.
template <>
struct fmt::formatter<Counted> : fmt::formatter<std::string_view> {
  auto format(const Counted& c, fmt::format_context& ctx) const {
    // The argument is const, but the counter is reached through a pointer, so the caller's int
    // still goes up.
    ++*c.formatted;
    return fmt::formatter<std::string_view>::format("counted", ctx);
  }
};

namespace {

TEST(Log, NoSinkByDefaultFormatsNothing) {
  EXPECT_FALSE(model::log::enabled());
  int formatted = 0;
  model::log::error(LOG_TARGET, "x {}", Counted{&formatted});
  EXPECT_EQ(formatted, 0);
  {
    // The capture attaches itself when built and detaches when destroyed; the inner block exists
    // to end it before the last check.
    model::log::CaptureSink sink;
    model::log::error(LOG_TARGET, "x {}", Counted{&formatted});
    EXPECT_EQ(formatted, 1);
    EXPECT_TRUE(sink.has(model::log::Level::error, "x counted"));
  }
  EXPECT_FALSE(model::log::enabled()) << "the sink is gone with the capture";
}

TEST(Log, CaptureKeepsLevelTargetAndText) {
  model::log::CaptureSink sink;
  model::log::error(LOG_TARGET, "e {}", 1);
  model::log::warn(LOG_TARGET, "w {} {}", "a", 2.5);
  model::log::info("sonavel_survane_lib::net", "i");
  model::log::debug(LOG_TARGET, "d");
  model::log::trace(LOG_TARGET, "t {}", "é");
  const auto records = sink.records();
  // This stops the test on a wrong count, since the loop below indexes records up to the size of
  // `want`.
  ASSERT_EQ(records.size(), 5u);
  const std::vector<std::pair<model::log::Level, std::string>> want = {{model::log::Level::error, "e 1"},
                                                                       {model::log::Level::warn, "w a 2.5"},
                                                                       {model::log::Level::info, "i"},
                                                                       {model::log::Level::debug, "d"},
                                                                       {model::log::Level::trace, "t é"}};
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(records[i].level, want[i].first);
    EXPECT_EQ(records[i].text, want[i].second);
  }
  EXPECT_EQ(records[2].target, "sonavel_survane_lib::net");
  EXPECT_EQ(records[0].target, LOG_TARGET);
  EXPECT_FALSE(sink.has(model::log::Level::info, "e 1")) << "level is part of the match";
  // contains() accepts a part of a text: "a 2." is found inside "w a 2.5".
  EXPECT_TRUE(sink.contains("a 2."));
  sink.clear();
  EXPECT_TRUE(sink.records().empty());
  EXPECT_EQ(model::log::level_name(model::log::Level::warn), "warn");
}

TEST(Log, NestedCapturesRestoreThePreviousSink) {
  model::log::CaptureSink outer;
  {
    model::log::CaptureSink inner;
    model::log::info(LOG_TARGET, "inner");
    EXPECT_TRUE(inner.has(model::log::Level::info, "inner"));
  }
  model::log::info(LOG_TARGET, "outer");
  EXPECT_TRUE(outer.has(model::log::Level::info, "outer"));
  // While the inner capture lived it replaced the outer one rather than adding to it, so the outer
  // one never received that line.
  EXPECT_FALSE(outer.contains("inner"));
}

TEST(Log, ManyThreadsAtOnce) {
  model::log::CaptureSink sink;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 500; ++i) model::log::debug(LOG_TARGET, "{}:{}", t, i);
    });
  }
  // All writers are joined before the records are counted; one record lost to a race would give
  // fewer than 4000.
  for (auto& t : threads) t.join();
  EXPECT_EQ(sink.records().size(), 8u * 500u);
}

}  // namespace

namespace {

// What a stream sink wrote, without the time stamp of each line.
std::vector<std::string> lines_without_time(std::string text) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at < text.size()) {
    const auto end = text.find('\n', at);
    // Without a final newline `end` is npos and the length becomes huge; substr cuts it to what is
    // left of the text.
    std::string line = text.substr(at, end - at);
    // "2026-12-31T14:20:00.123Z LEVEL ..."
    if (line.size() > 25 && line[10] == 'T' && line[23] == 'Z' && line[24] == ' ') line = line.substr(25);
    out.push_back(line);
    if (end == std::string::npos) break;
    // After a final newline `at` equals the size and the loop ends, so no empty last line appears.
    at = end + 1;
  }
  return out;
}

TEST(Log, LevelNamesReadBack) {
  struct Case {
    const char* text;
    std::optional<model::log::Level> want;
  } cases[] = {
      {"error", model::log::Level::error},
      {"warn", model::log::Level::warn},
      {"info", model::log::Level::info},
      {"debug", model::log::Level::debug},
      {"trace", model::log::Level::trace},
      {"", std::nullopt},
      {"DEBUG", std::nullopt},
      {"warning", std::nullopt},
      {"debug ", std::nullopt},
  };
  // Names match byte for byte: capitals, a longer word or a trailing space give no level instead
  // of the nearest one.
  for (const auto& c : cases) EXPECT_EQ(model::log::parse_level(c.text), c.want) << c.text;
}

// SURVANE_LOG: each level lets through itself and what is more severe;
// unset, empty or unknown values attach nothing (an unknown one says so).
TEST(Log, EnvironmentAttachesAStderrSinkAtThatLevel) {
  struct Case {
    const char* value;
    bool attached;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {nullptr, false, {}},
      {"", false, {}},
      {"loud", false, {"survane: SURVANE_LOG='loud' is not one of error, warn, info, debug, trace; no diagnostics"}},
      {"error", true, {"ERROR t: e 1"}},
      {"warn", true, {"ERROR t: e 1", "WARN t: w"}},
      {"info", true, {"ERROR t: e 1", "WARN t: w", "INFO t: i"}},
      {"debug", true, {"ERROR t: e 1", "WARN t: w", "INFO t: i", "DEBUG t: d"}},
      {"trace",
       true,
       {"ERROR t: e 1", "WARN t: w", "INFO t: i", "DEBUG t: d", "TRACE t: t \xc3\xa9", "TRACE t: counted"}},
  };
  for (const auto& c : cases) {
    char* buf = nullptr;
    std::size_t size = 0;
    std::FILE* err = ::open_memstream(&buf, &size);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(model::log::attach_from_env(c.value, err), c.attached) << (c.value ? c.value : "(unset)");
    int formatted = 0;
    model::log::error("t", "e {}", 1);
    model::log::warn("t", "w");
    model::log::info("t", "i");
    model::log::debug("t", "d");
    model::log::trace("t", "t {}", "\xc3\xa9");
    model::log::trace("t", "{}", Counted{&formatted});
    // The sink writes to `err`, so it is detached before the stream is closed.
    model::log::set_sink({});
    // open_memstream brings `buf` and `size` up to date on a flush or close, so both are read
    // after this; the buffer then belongs to the caller, who frees it.
    std::fclose(err);
    const std::string text(buf, size);
    std::free(buf);
    EXPECT_EQ(lines_without_time(text), c.want) << (c.value ? c.value : "(unset)");
    // The null check comes first because a string_view cannot be built from a null pointer.
    // "trace" is left out since the Counted message is logged at that level and is formatted
    // there.
    if (c.value != nullptr && std::string_view(c.value) != "trace") {
      EXPECT_EQ(formatted, 0) << c.value << ": a message below the level is not even formatted";
    }
  }
}

}  // namespace
