#include "model/log.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

constexpr std::string_view TARGET = "sonavel_survane_lib::ip::discovery";

// Counts how often an argument is formatted, to show that nothing is
// formatted while no sink is attached.
struct Counted {
  int* formatted;
};

}  // namespace

template <>
struct fmt::formatter<Counted> : fmt::formatter<std::string_view> {
  auto format(const Counted& c, fmt::format_context& ctx) const {
    ++*c.formatted;
    return fmt::formatter<std::string_view>::format("counted", ctx);
  }
};

namespace {

TEST(Log, NoSinkByDefaultFormatsNothing) {
  EXPECT_FALSE(diag::enabled());
  int formatted = 0;
  diag::error(TARGET, "x {}", Counted{&formatted});
  EXPECT_EQ(formatted, 0);
  {
    diag::CaptureSink sink;
    diag::error(TARGET, "x {}", Counted{&formatted});
    EXPECT_EQ(formatted, 1);
    EXPECT_TRUE(sink.has(diag::Level::error, "x counted"));
  }
  EXPECT_FALSE(diag::enabled()) << "the sink is gone with the capture";
}

TEST(Log, CaptureKeepsLevelTargetAndText) {
  diag::CaptureSink sink;
  diag::error(TARGET, "e {}", 1);
  diag::warn(TARGET, "w {} {}", "a", 2.5);
  diag::info("sonavel_survane_lib::net", "i");
  diag::debug(TARGET, "d");
  diag::trace(TARGET, "t {}", "é");
  const auto records = sink.records();
  ASSERT_EQ(records.size(), 5u);
  const std::vector<std::pair<diag::Level, std::string>> want = {
      {diag::Level::error, "e 1"}, {diag::Level::warn, "w a 2.5"}, {diag::Level::info, "i"},
      {diag::Level::debug, "d"},   {diag::Level::trace, "t é"}};
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(records[i].level, want[i].first);
    EXPECT_EQ(records[i].text, want[i].second);
  }
  EXPECT_EQ(records[2].target, "sonavel_survane_lib::net");
  EXPECT_EQ(records[0].target, TARGET);
  EXPECT_FALSE(sink.has(diag::Level::info, "e 1")) << "level is part of the match";
  EXPECT_TRUE(sink.contains("a 2."));
  sink.clear();
  EXPECT_TRUE(sink.records().empty());
  EXPECT_EQ(diag::level_name(diag::Level::warn), "warn");
}

TEST(Log, NestedCapturesRestoreThePreviousSink) {
  diag::CaptureSink outer;
  {
    diag::CaptureSink inner;
    diag::info(TARGET, "inner");
    EXPECT_TRUE(inner.has(diag::Level::info, "inner"));
  }
  diag::info(TARGET, "outer");
  EXPECT_TRUE(outer.has(diag::Level::info, "outer"));
  EXPECT_FALSE(outer.contains("inner"));
}

TEST(Log, ManyThreadsAtOnce) {
  diag::CaptureSink sink;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 500; ++i) diag::debug(TARGET, "{}:{}", t, i);
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(sink.records().size(), 8u * 500u);
}

}  // namespace
