// The MAC-prefix allow-list: the parse rules, matching, the default text and
// loading from real files.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "device/macfilter.h"
#include "model/log.h"

namespace fs = std::filesystem;
using device::macfilter::Entry;
using device::macfilter::MacFilter;

namespace {

using Bytes = std::vector<std::uint8_t>;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void spit(const fs::path& p, std::string_view text) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

const std::vector<Entry> DEFAULT_ENTRIES = {
    {{0x02, 0x5A, 0x7C}, "Tarvik AG"},
    {{0x00, 0x0A, 0x63}, "DHD audio"},
};

class TempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/survane-macfilter-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  fs::path dir_;
  model::log::CaptureSink log_;
};

}  // namespace

TEST(MacFilterParse, PrefixLines) {
  struct Case {
    std::string line;
    std::optional<Bytes> prefix;  // none: the line is ignored
  };
  const std::vector<Case> cases = {
      {"00:0A:63", Bytes{0x00, 0x0A, 0x63}},
      {"00-0a-63", Bytes{0x00, 0x0A, 0x63}},
      {"000A63", Bytes{0x00, 0x0A, 0x63}},
      {"00.0A.63", Bytes{0x00, 0x0A, 0x63}},
      {"00 0a 63", Bytes{0x00, 0x0A, 0x63}},
      {"  \t00:0A:63  ", Bytes{0x00, 0x0A, 0x63}},
      {"00:0A:63 # studio", Bytes{0x00, 0x0A, 0x63}},
      {"CAFE", Bytes{0xCA, 0xFE}},
      {"0f", Bytes{0x0F}},
      {"ab cd ef gh", Bytes{0xAB, 0xCD, 0xEF}},
      {"00:11:22:33:44:55", Bytes{0x00, 0x11, 0x22, 0x33, 0x44, 0x55}},
      {"00:0A:6", std::nullopt},               // five digits
      {"00:11:22:33:44:55:66", std::nullopt},  // fourteen digits
      {"00:11:22:33:44:55:6", std::nullopt},   // thirteen digits
      {"zz:yy", std::nullopt},                 // no digits
      {"# 00:0A:63", std::nullopt},            // a comment line
      {"::", std::nullopt},
      {"0A # 63", Bytes{0x0A}},  // digits after '#' are a comment
  };
  for (const auto& c : cases) {
    const auto f = MacFilter::parse(c.line + "\n");
    if (c.prefix) {
      ASSERT_EQ(f.size(), 1u) << c.line;
      EXPECT_EQ(f.entries()[0].prefix, *c.prefix) << c.line;
    } else {
      EXPECT_TRUE(f.empty()) << c.line;
    }
  }
}

TEST(MacFilterParse, GroupsComeFromTheNearestCommentLineAbove) {
  const auto f = MacFilter::parse(
      "00:00:01\n"
      "#\xC2\xA0 Vendor One  \r\n"  // a no-break space from a word processor
      "\r\n"
      "00:00:02 # studio\r\n"
      "   \n"
      "# Vendor Two\n"
      "# Remarks about the ranges\n"
      "00:00:03\n"
      "#\n"
      "00:00:04");  // no line end on the last line
  const std::vector<Entry> want = {
      {{0, 0, 1}, ""},
      {{0, 0, 2}, "Vendor One"},
      {{0, 0, 3}, "Remarks about the ranges"},
      {{0, 0, 4}, ""},
  };
  EXPECT_EQ(f.entries(), want);
}

TEST(MacFilterParse, CommentsOnlyGiveAnEmptyFilter) {
  EXPECT_TRUE(MacFilter::parse("# a\n\n#b\r\n   \n").empty());
  EXPECT_TRUE(MacFilter::parse("").empty());
}

TEST(MacFilterParse, DefaultTextLineByLine) {
  const std::string want =
      "# Sonavel Survane \xE2\x80\x94 MAC filter for device discovery.\n"
      "#\n"
      "# One MAC range (OUI prefix) per line; ':' '-' '.' and spaces are ignored.\n"
      "# '#' starts a comment. A comment line above prefixes names the vendor (group).\n"
      "# Only devices whose MAC starts with one of these prefixes are listed.\n"
      "# Remove all prefixes (leave only comments) to show every device.\n"
      "\n"
      "# Tarvik AG\n"
      "02:5A:7C\n"
      "# DHD audio\n"
      "00:0A:63\n";
  EXPECT_EQ(device::macfilter::DEFAULT_TEXT, want);
  EXPECT_EQ(MacFilter::parse(device::macfilter::DEFAULT_TEXT).entries(), DEFAULT_ENTRIES);
}

TEST(MacFilterMatch, FirstMatchingEntryInFileOrderDecides) {
  const auto f = MacFilter::parse(
      "# Short range\nCA:FE\n"
      "# Longer range, listed later\nCA:FE:01\n"
      "# Exact\n00:11:22:33:44:55\n");
  struct Case {
    std::array<std::uint8_t, 6> mac;
    const char* group;  // nullptr: no match
  };
  const std::vector<Case> cases = {
      {{0xCA, 0xFE, 0x01, 0x00, 0x00, 0x00}, "Short range"}, {{0xCA, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF}, "Short range"},
      {{0xCA, 0xFF, 0x01, 0x00, 0x00, 0x00}, nullptr},       {{0x00, 0x11, 0x22, 0x33, 0x44, 0x55}, "Exact"},
      {{0x00, 0x11, 0x22, 0x33, 0x44, 0x56}, nullptr},
  };
  for (const auto& c : cases) {
    const Entry* e = f.match(c.mac);
    if (c.group) {
      ASSERT_NE(e, nullptr) << c.group;
      EXPECT_EQ(e->group, c.group);
    } else {
      EXPECT_EQ(e, nullptr);
    }
  }
  EXPECT_EQ(MacFilter().match({0, 0, 0, 0, 0, 0}), nullptr);
}

TEST_F(TempDir, MissingFileIsCreatedOnceAndNeverRewritten) {
  const auto path = dir_ / "Library" / "Survane" / "mac-filter.txt";
  EXPECT_EQ(MacFilter::load_or_create(path).entries(), DEFAULT_ENTRIES);
  EXPECT_EQ(slurp(path), device::macfilter::DEFAULT_TEXT);
  EXPECT_TRUE(log_.has(model::log::Level::info, "created default MAC filter at " + path.string()));

  spit(path, "# Mine\r\n11-22-33\r\n");
  log_.clear();
  const auto f = MacFilter::load_or_create(path);
  EXPECT_EQ(f.entries(), (std::vector<Entry>{{{0x11, 0x22, 0x33}, "Mine"}}));
  EXPECT_EQ(slurp(path), "# Mine\r\n11-22-33\r\n");
  EXPECT_TRUE(log_.records().empty());

  // Comments only: an empty filter, and the file stays as it is.
  spit(path, "# nothing listed\n");
  EXPECT_TRUE(MacFilter::load_or_create(path).empty());
  EXPECT_EQ(slurp(path), "# nothing listed\n");
}

TEST_F(TempDir, UnusableFilesGiveTheDefaultAndAreLeftUntouched) {
  // Not UTF-8.
  const auto bad = dir_ / "bad.txt";
  const std::string bytes = "# Vendor\n00:11:22\n# caf\xE9\n";
  spit(bad, bytes);
  EXPECT_EQ(MacFilter::load_or_create(bad).entries(), DEFAULT_ENTRIES);
  EXPECT_EQ(slurp(bad), bytes);
  EXPECT_TRUE(
      log_.has(model::log::Level::warn, "MAC filter " + bad.string() +
                                            " is not valid UTF-8 (invalid utf-8 sequence of 1 bytes from index 23);"
                                            " using built-in default for this session (file left untouched)"));

  // Unreadable: a folder in the file's place.
  log_.clear();
  const auto folder = dir_ / "folder.txt";
  fs::create_directories(folder);
  EXPECT_EQ(MacFilter::load_or_create(folder).entries(), DEFAULT_ENTRIES);
  EXPECT_TRUE(log_.has(model::log::Level::warn, "could not read MAC filter " + folder.string() +
                                                    ": Is a directory; using built-in default for this session"));
  EXPECT_TRUE(fs::is_empty(folder));

  // A parent that is a regular file: the read fails with ENOTDIR, which
  // is not a missing file, so nothing is written.
  log_.clear();
  spit(dir_ / "plain", "x");
  const auto blocked = dir_ / "plain" / "mac-filter.txt";
  EXPECT_EQ(MacFilter::load_or_create(blocked).entries(), DEFAULT_ENTRIES);
  EXPECT_TRUE(log_.has(model::log::Level::warn, "could not read MAC filter " + blocked.string() +
                                                    ": Not a directory; using built-in default for this session"));
  EXPECT_EQ(slurp(dir_ / "plain"), "x");
}

TEST_F(TempDir, MissingFileThatCannotBeWrittenGivesTheDefaultEachTime) {
  // procfs refuses new folders and files, even to root.
  const fs::path path = "/proc/self/survane-none/mac-filter.txt";
  for (int attempt = 0; attempt < 2; ++attempt) {
    log_.clear();
    EXPECT_EQ(MacFilter::load_or_create(path).entries(), DEFAULT_ENTRIES);
    const auto records = log_.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, model::log::Level::warn);
    EXPECT_EQ(records[0].target, "sonavel_survane_lib::device::macfilter");
    EXPECT_TRUE(records[0].text.starts_with("could not write MAC filter " + path.string() + ": ")) << records[0].text;
  }
}
