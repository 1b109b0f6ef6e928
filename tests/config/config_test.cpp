// The configuration folder and files on real files in a temporary HOME.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
// GCC 12 warns inside libstdc++'s regex automaton that a moved state's
// std::function may be used uninitialised (-Wmaybe-uninitialized, seen with
// the sanitizers): a false positive, the state is fully built before it is
// moved.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <regex>
#pragma GCC diagnostic pop
#include <sstream>
#include <string>
#include <vector>

#include <pwd.h>
#include <unistd.h>

#include "config/config.h"
#include "config/text.h"
#include "model/log.h"
#include "model/records.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened gives an empty
// string, the same as an empty file, so tests that must tell the two apart ask fs::exists or
// names_in.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Makes the parent folders first, so a test can write below dir_ although SetUp only names that
// folder. An existing file is replaced, not appended to.
void spit(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

// Lists one level, without descending. A missing folder gives an empty list, since the error goes
// to ec instead of being thrown. Sorted because the order of a directory iterator is unspecified.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// A private HOME for each test, with the previous value restored after it.
class ConfigFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/survane-config-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    // Copied into strings at once, because the setenv and unsetenv calls below may invalidate what
    // getenv returned. An empty optional means "was unset", which is not the same as set to "".
    if (const char* h = std::getenv("HOME")) old_home_ = h;
    if (const char* x = std::getenv("XDG_CONFIG_HOME")) old_xdg_ = x;
    ::setenv("HOME", root_.c_str(), 1);
    ::unsetenv("XDG_CONFIG_HOME");
    // Only the path is worked out here. The folder is not created, so tests can check that reading
    // leaves the disk alone.
    dir_ = root_ / ".config" / "com.tarvik.sonavel.survane";
  }
  void TearDown() override {
    // The variables belong to the whole process, so without this the next test would see a HOME
    // that is about to be deleted. A variable that was unset before is unset again, not set to "".
    if (old_home_)
      ::setenv("HOME", old_home_->c_str(), 1);
    else
      ::unsetenv("HOME");
    if (old_xdg_)
      ::setenv("XDG_CONFIG_HOME", old_xdg_->c_str(), 1);
    else
      ::unsetenv("XDG_CONFIG_HOME");
    // With the error code, a failed clean-up does not throw out of TearDown.
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  fs::path root_;
  fs::path dir_;
  std::optional<std::string> old_home_, old_xdg_;
  // A member, so it exists before SetUp runs and collects what is logged during the whole test.
  model::log::CaptureSink log_;
};

// `levels` arrays, one inside the other, around `inner`.
std::string nested(std::size_t levels, std::string_view inner = "") {
  // nested(2, "x") gives [[x]]. Without `inner` the innermost array is empty, so nested(1) is []
  // and the result is valid JSON at any depth from 1 up.
  return std::string(levels, '[') + std::string(inner) + std::string(levels, ']');
}

}  // namespace

// The user's own home folder as the password database has it.
std::string passwd_home() {
  // Asks for the effective user and does not look at HOME, which the fixture has replaced. The
  // entry and its folder field can both be null; the result is then empty.
  const passwd* pw = ::getpwuid(::geteuid());
  return pw != nullptr && pw->pw_dir != nullptr ? pw->pw_dir : "";
}

TEST_F(ConfigFiles, FolderFollowsXdgConfigHomeThenHome) {
  struct Case {
    const char* xdg;   // nullptr: unset
    const char* home;  // nullptr: unset
    std::string want;
  };
  const std::string own = passwd_home() + "/.config/com.tarvik.sonavel.survane";
  ASSERT_EQ(own.front(), '/') << "the test user needs a home folder";
  // An absolute XDG_CONFIG_HOME wins, even with HOME unset. If it is unset, empty or relative, an
  // absolute HOME is used with .config below it. "~" is not expanded: it is a relative path like
  // any other and is passed over.
  const std::vector<Case> cases = {
      {"/cfg", "/home/op", "/cfg/com.tarvik.sonavel.survane"},
      {"/cfg", nullptr, "/cfg/com.tarvik.sonavel.survane"},
      {nullptr, "/home/op", "/home/op/.config/com.tarvik.sonavel.survane"},
      {"", "/home/op", "/home/op/.config/com.tarvik.sonavel.survane"},
      {"relative/cfg", "/home/op", "/home/op/.config/com.tarvik.sonavel.survane"},
      {nullptr, "/", "/.config/com.tarvik.sonavel.survane"},
      // HOME unusable: the password database's home, never a folder at the
      // file system's root.
      {nullptr, nullptr, own},
      {nullptr, "", own},
      {nullptr, "relative/home", own},
      {nullptr, "~", own},
  };
  for (const auto& c : cases) {
    // Both variables are set or unset for each case, so nothing is left over from the case before.
    // The two pairs deduce to the same type, as the braced list needs.
    for (auto [name, value] : {std::pair{"XDG_CONFIG_HOME", c.xdg}, std::pair{"HOME", c.home}}) {
      if (value)
        ::setenv(name, value, 1);
      else
        ::unsetenv(name);
    }
    // "(unset)" keeps a null pointer out of the formatter and tells it apart from the empty
    // string, which is a case of its own.
    const std::string what = fmt::format("XDG_CONFIG_HOME={} HOME={}", c.xdg ? c.xdg : "(unset)",
                                         c.home ? c.home : "(unset)");
    EXPECT_EQ(config::config_dir().string(), c.want) << what;
    EXPECT_EQ(config::mac_filter_path().string(), c.want + "/mac-filter.txt") << what;
  }
}

// Every file lands in the one folder, whichever way it is found; nothing is
// written anywhere else.
TEST_F(ConfigFiles, EveryFileLandsInTheOneFolder) {
  struct Case {
    bool xdg;
    fs::path want;
  };
  // In the first case HOME still points to root_, so a file that ignored XDG_CONFIG_HOME would
  // turn up below .config and be missing from the wanted folder.
  const std::vector<Case> cases = {{true, root_ / "xdg" / "com.tarvik.sonavel.survane"}, {false, dir_}};
  for (const auto& c : cases) {
    if (c.xdg)
      ::setenv("XDG_CONFIG_HOME", (root_ / "xdg").c_str(), 1);
    else
      ::unsetenv("XDG_CONFIG_HOME");
    ASSERT_TRUE(config::save(json{{"a", 1}}).has_value());
    ASSERT_TRUE(config::save_favourites({{"t"}, {"r"}}).has_value());
    EXPECT_EQ(names_in(c.want), (std::vector<std::string>{"favourites.json", "settings.json"}));
    EXPECT_EQ(config::mac_filter_path(), c.want / "mac-filter.txt");
    // Removes only the last folder of the path. Its parents, "xdg" and ".config", stay behind, and
    // they are the two names expected in root_ after the loop.
    fs::remove_all(c.want);
  }
  EXPECT_EQ(names_in(root_), (std::vector<std::string>{".config", "xdg"}));
}

TEST_F(ConfigFiles, ReadingCreatesNothing) {
  EXPECT_EQ(config::load(), json::object());
  EXPECT_EQ(config::load_favourites(), config::FavouriteSets{});
  EXPECT_EQ(config::mac_filter_path(), dir_ / "mac-filter.txt");
  // Checks the parent .config, not just dir_, so a half-made path would be noticed as well.
  EXPECT_FALSE(fs::exists(root_ / ".config"));
  EXPECT_TRUE(log_.records().empty());
}

TEST_F(ConfigFiles, SettingsRoundTripInPrettyLayoutWithSortedKeys) {
  // The keys are given out of order on purpose of the check: sorting by bytes puts "Alpha" before
  // the lower-case names and "é" after "zeta", as its first byte is above ASCII.
  const json doc = json::parse(R"({"zeta":1,"Alpha":{"b":[],"a":{}},"mid":[true,null,"x",{"k":2.5}],"é":"ü"})");
  ASSERT_TRUE(config::save(doc).has_value());
  // Empty arrays and objects stay on one line, and the text ends with the brace, without a line
  // break.
  const std::string want =
      "{\n"
      "  \"Alpha\": {\n"
      "    \"a\": {},\n"
      "    \"b\": []\n"
      "  },\n"
      "  \"mid\": [\n"
      "    true,\n"
      "    null,\n"
      "    \"x\",\n"
      "    {\n"
      "      \"k\": 2.5\n"
      "    }\n"
      "  ],\n"
      "  \"zeta\": 1,\n"
      "  \"é\": \"ü\"\n"
      "}";
  EXPECT_EQ(slurp(dir_ / "settings.json"), want);
  EXPECT_EQ(config::load(), doc);
  EXPECT_TRUE(log_.has(model::log::Level::info, "settings saved to " + (dir_ / "settings.json").string()));
}

// What load() gives for each content, and whether settings_damage() calls
// the file damaged (it is there, but gives the defaults).
TEST_F(ConfigFiles, SettingsFileContentsAsRead) {
  struct Case {
    std::string file;
    json want;
    bool damaged;
  };
  // The top level need not be an object: an array or a number is returned as it stands. On depth,
  // 128 levels are read, while the object around 129 arrays makes 130 and is refused. Blank files
  // give the defaults but are not damaged.
  const std::vector<Case> cases = {
      {"[1,2,3]", json::array({1, 2, 3}), false},
      {"42", json(42), false},
      {"  {\"a\": 1}\n", json{{"a", 1}}, false},
      {"{\"a\": 1", json::object(), true},            // invalid JSON
      {"{\"a\": 1} trailing", json::object(), true},  // more than one value
      {"", json::object(), false},
      {" \n\t", json::object(), false},     // nothing to lose
      {"\"\xff\"", json::object(), true},  // not UTF-8
      {nested(128), json::parse(nested(128)), false},
      {nested(100000), json::object(), true},  // too deep to lay out again
      {"{\"a\":" + nested(129) + "}", json::object(), true},
  };
  const auto path = dir_ / "settings.json";
  EXPECT_EQ(config::settings_damage(), std::nullopt) << "a missing file is a first start";
  for (const auto& c : cases) {
    spit(path, c.file);
    // Cut to 40 characters because nested(100000) is a text of 200,000 brackets.
    SCOPED_TRACE(c.file.substr(0, 40));
    // Compared as text, which also tells 1 from 1.0; the == of the json type takes those as equal.
    EXPECT_EQ(config::load().dump(), c.want.dump());
    const auto damage = config::settings_damage();
    // The value_or shows the reported reason if a file is called damaged against expectation, and
    // prints nothing extra otherwise.
    ASSERT_EQ(damage.has_value(), c.damaged) << damage.value_or("");
    if (damage.has_value()) {
      // Start and end of the message are fixed; the reason between the brackets differs from case
      // to case and is left open.
      EXPECT_TRUE(damage->starts_with(path.string() + " could not be read (")) << *damage;
      EXPECT_TRUE(damage->ends_with("); the defaults apply until the next save keeps it aside")) << *damage;
    }
  }
  // The last case left a regular file under this name, and it must go before a folder can take its
  // place.
  fs::remove(path);
  fs::create_directories(path);  // unreadable: a folder
  EXPECT_EQ(config::load(), json::object());
  EXPECT_EQ(config::settings_damage(), std::nullopt);
  // Covers the whole loop: neither load() nor settings_damage() logs, even for damaged files.
  // load_favourites() differs, it warns about a damaged file.
  EXPECT_TRUE(log_.records().empty()) << "reading logs nothing";
}

// The names in the folder that a damaged `file` was kept under, sorted.
std::vector<std::string> kept_names(const fs::path& dir, const std::string& file) {
  std::vector<std::string> out;
  for (const auto& n : names_in(dir))
    if (n.starts_with(file + ".damaged-")) out.push_back(n);
  return out;
}

TEST_F(ConfigFiles, DamagedFileIsKeptAsideBeforeTheFirstSaveOverIt) {
  struct Case {
    std::string what, file, text;
    bool kept;
  };
  // "Kept" follows from whether a save would lose something. Favourites that are valid JSON but of
  // the wrong form count as damaged too, since reading them gives empty lists. Blank files hold
  // nothing worth keeping.
  const std::vector<Case> cases = {
      {"settings cut short", "settings.json", R"({"language": "de", "reannounceMinutes": 7, oops)", true},
      {"settings not UTF-8", "settings.json", "{\"name\": \"\xff\"}", true},
      {"settings nested too deep", "settings.json", nested(100000), true},
      {"settings two values", "settings.json", R"({"a":1} {"b":2})", true},
      {"settings readable", "settings.json", R"({"language": "de"})", false},
      {"settings empty", "settings.json", "", false},
      {"settings white space only", "settings.json", " \n", false},
      {"favourites cut short", "favourites.json", R"({"transmitters":["a","b"],)", true},
      {"favourites of the wrong form", "favourites.json", R"({"transmitters":[1]})", true},
      {"favourites key twice", "favourites.json", R"({"receivers":["r"],"receivers":[]})", true},
      {"favourites not UTF-8", "favourites.json", "{\"receivers\":[\"\xff\"]}", true},
      {"favourites readable", "favourites.json", R"({"transmitters":["a"]})", false},
  };
  // The file's own name, then eight digits, T, six digits and Z. The optional -number at the end
  // keeps names apart when the same second comes up twice.
  const std::regex aside_name(R"(^(settings|favourites)\.json\.damaged-\d{8}T\d{6}Z(-\d+)?$)");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts with no folder and no log records; a copy kept by an earlier case would
    // otherwise be counted in this one.
    fs::remove_all(dir_);
    log_.clear();
    spit(dir_ / c.file, c.text);
    const bool settings = c.file == "settings.json";
    // Reading alone never moves anything.
    if (settings)
      (void)config::load();
    else
      (void)config::load_favourites();
    // After the read the text is unchanged and no copy exists, so it must be the save that puts
    // the file aside.
    EXPECT_EQ(slurp(dir_ / c.file), c.text);
    EXPECT_TRUE(kept_names(dir_, c.file).empty());

    // Two saves: the damaged text is kept once, under a name that says so.
    for (int i = 0; i < 2; ++i) {
      // The first save moves the damaged file away and writes a readable one. The second finds
      // that readable file and must not put it aside, which is why exactly one kept copy is
      // expected below.
      const auto saved = settings ? config::save(json{{"theme", "dark"}})
                                  : config::save_favourites(config::FavouriteSets{{"t"}, {}});
      // The streamed part is evaluated only when the assertion fails, so error() is not called on
      // a result that holds a value.
      ASSERT_TRUE(saved.has_value()) << saved.error();
    }
    if (settings)
      EXPECT_EQ(config::load(), (json{{"theme", "dark"}}));
    else
      EXPECT_EQ(config::load_favourites(), (config::FavouriteSets{{"t"}, {}}));
    const auto kept = kept_names(dir_, c.file);
    if (!c.kept) {
      EXPECT_TRUE(kept.empty());
      continue;
    }
    // Fatal, because kept[0] is used in the checks that follow.
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_TRUE(std::regex_match(kept[0], aside_name)) << kept[0];
    // The copy holds the damaged text byte for byte, not a repaired or laid-out version.
    EXPECT_EQ(slurp(dir_ / kept[0]), c.text);
    // Searches all records, because the saves also log their own "saved to" lines. One warning
    // with the right target and the full path of the copy is enough.
    bool warned = false;
    for (const auto& r : log_.records())
      warned = warned || (r.level == model::log::Level::warn && r.target == "sonavel_survane_lib::config" &&
                          r.text.find((dir_ / kept[0]).string()) != std::string::npos);
    EXPECT_TRUE(warned) << "no warning names " << kept[0];
  }
}

TEST_F(ConfigFiles, EachDamagedFileKeepsItsOwnName) {
  // Damaged again and again within one second: no kept copy is replaced.
  const std::vector<std::string> texts = {"{oops 1", "{oops 2", "{oops 3"};
  // Each save leaves a readable file and the next round damages it again, so every round has one
  // copy to keep. The time in the name counts whole seconds; copies made in the same second need
  // the number at the end to stay apart.
  for (const auto& t : texts) {
    spit(dir_ / "settings.json", t);
    ASSERT_TRUE(config::save(json{{"n", 1}}).has_value());
  }
  std::vector<std::string> contents;
  for (const auto& n : kept_names(dir_, "settings.json")) contents.push_back(slurp(dir_ / n));
  // The order of the names need not be the order of writing, so the contents are sorted before
  // they are compared with the list, which is already in order.
  std::sort(contents.begin(), contents.end());
  EXPECT_EQ(contents, texts);
}

TEST_F(ConfigFiles, ValueThatCannotBeLaidOutIsNotSaved) {
  // The byte \xff never occurs in UTF-8, so the value cannot be written as JSON text.
  const auto r = config::save(json{{"name", "\xff"}});
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().find("invalid UTF-8"), std::string::npos) << r.error();
  // The folder is not even created: the text is laid out before the disk is touched, so a value
  // that fails here cannot harm a file saved earlier.
  EXPECT_FALSE(fs::exists(dir_));
}

TEST_F(ConfigFiles, TwoSavesInARowLeaveTheSecondAndNoTemporaryFile) {
  ASSERT_TRUE(config::save(json{{"first", 1}}).has_value());
  ASSERT_TRUE(config::save(json{{"second", 2}}).has_value());
  EXPECT_EQ(config::load(), (json{{"second", 2}}));
  // The single name also shows that the second save put nothing aside, as the first file was
  // readable.
  EXPECT_EQ(names_in(dir_), std::vector<std::string>{"settings.json"});
}

TEST_F(ConfigFiles, LeftoverTemporaryFileIsNeverRead) {
  // A crash between the write and the rename leaves the temporary file.
  const std::string stale = fmt::format("settings.json.{}.7.tmp", ::getpid());
  // One leftover carries this process's id and one another id, 99. Neither may be taken for the
  // real file, even while the real file is missing.
  spit(dir_ / stale, R"({"from":"tmp"})");
  spit(dir_ / "favourites.json.99.0.tmp", R"({"transmitters":["t"]})");
  EXPECT_EQ(config::load(), json::object());
  EXPECT_EQ(config::load_favourites(), config::FavouriteSets{});
  spit(dir_ / "settings.json", R"({"from":"file"})");
  EXPECT_EQ(config::load(), (json{{"from", "file"}}));
  // A save must work with the leftovers still lying there; its result is then what load() gives.
  ASSERT_TRUE(config::save(json{{"new", true}}).has_value());
  EXPECT_EQ(config::load(), (json{{"new", true}}));
}

TEST_F(ConfigFiles, WriteAtomicReportsEachFailingStep) {
  // The folder cannot be made: a component is a regular file.
  spit(root_ / "plain", "x");
  // "plain" is a regular file, so no folder can be made below it. This is the first step, and the
  // error names the folder, not the file to be written.
  auto r = config::write_atomic(root_ / "plain" / "sub", "settings.json", "{}");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "create " + (root_ / "plain" / "sub").string() + ": Not a directory");

  // The temporary file cannot be written: its name is taken by a folder.
  const auto next = config::WriteAtomic::COUNTER.load();
  // The name is made of the file name, the process id and the counter. Reading the counter does
  // not advance it, so `next` is the value the coming call will use, as long as nothing else
  // writes in between.
  const auto tmp = dir_ / fmt::format("settings.json.{}.{}.tmp", ::getpid(), next);
  fs::create_directories(tmp);
  spit(dir_ / "settings.json", "old");
  r = config::write_atomic(dir_, "settings.json", "new");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "write " + tmp.string() + ": Is a directory");
  // The new text goes to the temporary name first, so a failure there leaves the old file whole.
  EXPECT_EQ(slurp(dir_ / "settings.json"), "old");
  // Taken away so that the listing after the rename failure shows only what that call left behind.
  fs::remove(tmp);

  // The rename fails: the final name is a non-empty folder. The temporary
  // file goes, and the counter value is never used again.
  fs::create_directories(dir_ / "favourites.json" / "inside");
  const auto used = config::WriteAtomic::COUNTER.load();
  r = config::write_atomic(dir_, "favourites.json", "{}");
  ASSERT_FALSE(r.has_value());
  // Only the start of the message is fixed; the reason given by the system is left open.
  EXPECT_TRUE(r.error().starts_with("rename to " + (dir_ / "favourites.json").string() + ": ")) << r.error();
  // The counter moves on even though the call failed, so a later call cannot meet the same
  // temporary name again.
  EXPECT_EQ(config::WriteAtomic::COUNTER.load(), used + 1);
  EXPECT_EQ(names_in(dir_), (std::vector<std::string>{"favourites.json", "settings.json"}));

  // The same error texts come back through save_favourites unchanged.
  auto s = config::save_favourites({{"a"}, {}});
  // favourites.json is still a folder, so this call too gets as far as the rename: a folder under
  // that name is not handled as a damaged file that must be put aside first.
  ASSERT_FALSE(s.has_value());
  EXPECT_TRUE(s.error().starts_with("rename to ")) << s.error();
}

TEST_F(ConfigFiles, SavedLogNamesTheStem) {
  // Only the last extension is cut, so archive.tar.gz becomes archive.tar. A leading dot does not
  // start an extension, so .hidden stays whole. These are the rules of fs::path::stem().
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"settings.json", "settings"},
      {"archive.tar.gz", "archive.tar"},
      {"noext", "noext"},
      {".hidden", ".hidden"},
  };
  for (const auto& [name, stem] : cases) {
    log_.clear();
    ASSERT_TRUE(config::write_atomic(dir_, name, "x").has_value());
    EXPECT_TRUE(log_.has(model::log::Level::info, stem + " saved to " + (dir_ / name).string())) << name;
    EXPECT_EQ(slurp(dir_ / name), "x");
  }
}

TEST(Favourites, Reader) {
  struct Case {
    std::string text;
    std::optional<config::FavouriteSets> want;  // none: an error
    // The default lets the cases that succeed leave this out. For the others it is a part of the
    // message, not all of it.
    std::string error_part = "";
  };
  using S = config::FavouriteSets;
  // Two forms are read: an object with named lists, and an array with the transmitters first and
  // the receivers second. A missing list is empty. "version" may have any value or type and other
  // unknown keys are ignored, even when repeated, but a repeated known key is an error, as one of
  // its lists would be lost. Lists must hold strings only, and a third array element is refused.
  const std::vector<Case> cases = {
      {R"({"transmitters":["a","b"],"receivers":["c"]})", S{{"a", "b"}, {"c"}}},
      {R"({"receivers":["c"]})", S{{}, {"c"}}},
      {R"({})", S{}},
      {R"({"version":1,"transmitters":["a"],"extra":{"x":[1]}})", S{{"a"}, {}}},
      {R"({"version":7,"transmitters":["a"]})", S{{"a"}, {}}},
      {R"({"version":"one","receivers":["r"]})", S{{}, {"r"}}},
      {R"([["t1","t2"],["r1"]])", S{{"t1", "t2"}, {"r1"}}},
      {R"([["t1"]])", S{{"t1"}, {}}},
      {R"([])", S{}},
      {R"({"extra":1,"extra":2})", S{}},  // repeated unknown keys are ignored
      {R"([{"transmitters":[]},{"transmitters":[]}])", std::nullopt, "struct FavouriteSets"},
      {R"({"transmitters":["a"],"transmitters":["b"]})", std::nullopt, "duplicate field `transmitters`"},
      {R"({"receivers":[],"x":{"receivers":1},"receivers":[]})", std::nullopt, "duplicate field `receivers`"},
      {R"([["a"],["b"],["c"]])", std::nullopt, "struct FavouriteSets"},
      {R"(42)", std::nullopt, "expected struct FavouriteSets"},
      {R"("text")", std::nullopt, "expected struct FavouriteSets"},
      {R"(null)", std::nullopt, "expected struct FavouriteSets"},
      {R"({"transmitters":"a"})", std::nullopt, "struct FavouriteSets"},
      {R"({"transmitters":[1]})", std::nullopt, "struct FavouriteSets"},
      {R"({"receivers":null})", std::nullopt, "struct FavouriteSets"},
      {R"([["a"],[true]])", std::nullopt, "struct FavouriteSets"},
      {R"({"transmitters":["a"]} x)", std::nullopt, "parse error"},
      {R"({"transmitters":["a")", std::nullopt, "parse error"},
      {"", std::nullopt, "parse error"},
      {R"({"transmitters":)" + nested(100000) + "}", std::nullopt, "nested deeper than 128 levels"},
      {nested(100000), std::nullopt, "nested deeper than 128 levels"},
  };
  for (const auto& c : cases) {
    const auto got = config::parse_favourites(c.text);
    if (c.want) {
      // Fatal, because *got below needs a value. The first case that fails here ends the whole
      // test.
      ASSERT_TRUE(got.has_value()) << c.text << ": " << got.error();
      EXPECT_EQ(*got, *c.want) << c.text;
    } else {
      ASSERT_FALSE(got.has_value()) << c.text;
      EXPECT_NE(got.error().find(c.error_part), std::string::npos) << c.text << ": " << got.error();
    }
  }
}

TEST(Favourites, TidyForm) {
  // Dropped as blank: the empty string, spaces, tab with line break, and \xc2\xa0, the no-break
  // space in UTF-8. " spaced " has visible text and stays with its spaces; "b" and "B" differ and
  // both stay.
  const config::FavouriteSets in{
      {"b", "", "   ", "\t\n", "\xc2\xa0", "a", " spaced ", "b", "B", "\xc3\xa9", "a"},
      {"", "r"},
  };
  const config::FavouriteSets want{
      {" spaced ", "B", "a", "b", "\xc3\xa9"},  // byte order, each once, not trimmed
      {"r"},
  };
  EXPECT_EQ(in.tidied(), want);
  // This form is compact and has no version number, unlike the file that save_favourites writes.
  EXPECT_EQ(model::to_json(want), R"({"transmitters":[" spaced ","B","a","b","é"],"receivers":["r"]})");
}

TEST_F(ConfigFiles, FavouritesFileLayoutAndRoundTrip) {
  // The lists are tidied on the way to the disk: "tx2", " ", "tx1", "tx2" is written as "tx1",
  // "tx2".
  ASSERT_TRUE(config::save_favourites({{"tx2", " ", "tx1", "tx2"}, {}}).has_value());
  // The keys stand in a fixed order with the version first; they are not sorted as in
  // settings.json, where "receivers" would come before "transmitters".
  EXPECT_EQ(slurp(dir_ / "favourites.json"),
            "{\n"
            "  \"version\": 1,\n"
            "  \"transmitters\": [\n"
            "    \"tx1\",\n"
            "    \"tx2\"\n"
            "  ],\n"
            "  \"receivers\": []\n"
            "}");
  EXPECT_EQ(config::load_favourites(), (config::FavouriteSets{{"tx1", "tx2"}, {}}));
  EXPECT_TRUE(log_.has(model::log::Level::info, "favourites saved to " + (dir_ / "favourites.json").string()));

  // Read forms other than the written one come back tidy.
  spit(dir_ / "favourites.json", R"([["z","","a","z"],["r"]])");
  // Reading tidies as well, so a file written by hand with blanks and repeats gives the same sets
  // as one written by save_favourites.
  EXPECT_EQ(config::load_favourites(), (config::FavouriteSets{{"a", "z"}, {"r"}}));
}

TEST_F(ConfigFiles, DamagedFavouritesGiveEmptyListsAndStayOnDisk) {
  // Broken in different ways: a repeated key, text after the value, a wrong element type, no JSON
  // at all, and nesting beyond the limit.
  const std::vector<std::string> damaged = {
      R"({"transmitters":["a"],"transmitters":["b"]})",
      R"({"transmitters":["a"]}{)",
      R"({"transmitters":[1]})",
      "not json",
      R"({"receivers":)" + nested(100000, R"("r")") + "}",
  };
  const auto path = dir_ / "favourites.json";
  for (const auto& text : damaged) {
    log_.clear();
    spit(path, text);
    SCOPED_TRACE(text.substr(0, 40));
    EXPECT_EQ(config::load_favourites(), config::FavouriteSets{});
    const auto records = log_.records();
    // Exactly one warning for one read. Fatal, since records[0] is used next.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, model::log::Level::warn);
    EXPECT_EQ(records[0].target, "sonavel_survane_lib::config");
    EXPECT_TRUE(records[0].text.starts_with("ignoring " + path.string() + ": ")) << records[0].text;
    // Reading leaves the damaged text in place, where the next save can still find it and put it
    // aside.
    EXPECT_EQ(slurp(path), text);
  }
  // Unreadable or not UTF-8: empty lists, no warning.
  log_.clear();
  // This differs from the damaged texts above only in what is logged: the lists are empty too, and
  // a later save keeps the file aside as well.
  spit(path, "{\"transmitters\":[\"\xff\"]}");
  EXPECT_EQ(config::load_favourites(), config::FavouriteSets{});
  EXPECT_TRUE(log_.records().empty());
}

namespace {

class Migration : public ConfigFiles {
 protected:
  void SetUp() override {
    // The base must run first, since it sets root_, from which both paths are built. Neither
    // folder is created here, so migrate_legacy has to make the target itself.
    ConfigFiles::SetUp();
    legacy_ = root_ / "legacy";
    target_ = root_ / "new" / "Survane";
  }
  fs::path legacy_, target_;
};

}  // namespace

TEST_F(Migration, CarriesSettingsAndMacFilterButNeverFavourites) {
  spit(legacy_ / "settings.json", R"({"theme":"dark"})");
  spit(legacy_ / "mac-filter.txt", "# X\n00:11:22\n");
  spit(legacy_ / "favourites.json", R"({"transmitters":["a"]})");
  // The target comes first and the source second; swapped, the call would find nothing to carry
  // over.
  config::migrate_legacy(target_, legacy_);
  EXPECT_EQ(slurp(target_ / "settings.json"), R"({"theme":"dark"})");
  EXPECT_EQ(slurp(target_ / "mac-filter.txt"), "# X\n00:11:22\n");
  // No favourites, and no temporary file left from the copying either.
  EXPECT_EQ(names_in(target_), (std::vector<std::string>{"mac-filter.txt", "settings.json"}));
  // The files are copied, not moved: the old folder keeps all three.
  EXPECT_EQ(names_in(legacy_), (std::vector<std::string>{"favourites.json", "mac-filter.txt", "settings.json"}));
  EXPECT_TRUE(log_.has(model::log::Level::info, "carried over " + (legacy_ / "settings.json").string() + " -> " +
                                                    (target_ / "settings.json").string()));
}

TEST_F(Migration, OnlyTheLegacySettingsNoOverwriteNoSelfCopy) {
  // There is no MAC filter in the old folder this time, and its absence must not stop the settings
  // from being carried.
  spit(legacy_ / "settings.json", "legacy");
  config::migrate_legacy(target_, legacy_);
  EXPECT_EQ(names_in(target_), std::vector<std::string>{"settings.json"});

  // The old settings change after the first run, yet the target keeps "legacy": whether the target
  // exists decides, not which text is newer.
  spit(legacy_ / "settings.json", "legacy, newer");
  spit(legacy_ / "mac-filter.txt", "legacy filter");
  spit(target_ / "mac-filter.txt", "own filter");
  log_.clear();
  config::migrate_legacy(target_, legacy_);
  EXPECT_EQ(slurp(target_ / "settings.json"), "legacy");
  EXPECT_EQ(slurp(target_ / "mac-filter.txt"), "own filter");
  // When nothing is carried over, nothing is logged, so a repeated run is silent.
  EXPECT_TRUE(log_.records().empty());

  // A dangling symbolic link counts as an existing target.
  fs::remove(target_ / "settings.json");
  // fs::exists follows the link and would say false here, so the check has to look at the link
  // itself. Otherwise the user's link could be replaced or written through.
  fs::create_symlink(root_ / "nowhere", target_ / "settings.json");
  config::migrate_legacy(target_, legacy_);
  EXPECT_TRUE(fs::is_symlink(target_ / "settings.json"));

  // The same folder, spelt with a trailing separator: nothing happens.
  const auto same = root_ / "same";
  spit(same / "settings.json", "s");
  // "same" and "same/" are unequal as fs::path values, so comparing the two arguments alone would
  // not reveal that they are one folder.
  config::migrate_legacy(same, fs::path(same.string() + "/"));
  config::migrate_legacy(same, same);
  EXPECT_EQ(names_in(same), std::vector<std::string>{"settings.json"});
}

TEST_F(Migration, FailuresAreLoggedAndTheRestGoesOn) {
  spit(legacy_ / "settings.json", "s");
  spit(legacy_ / "mac-filter.txt", "m");

  // The target folder cannot be made: the migration ends.
  spit(root_ / "blocker", "x");
  config::migrate_legacy(root_ / "blocker" / "Survane", legacy_);
  EXPECT_TRUE(log_.has(model::log::Level::warn,
                       "could not create " + (root_ / "blocker" / "Survane").string() + ": Not a directory"));
  // One record only: without a target folder the files are not tried one by one, which would add a
  // warning for each.
  EXPECT_EQ(log_.records().size(), 1u);

  // The copy of settings fails; the MAC filter is still carried over.
  log_.clear();
  // A folder takes the temporary name that the copy of settings.json is written to, so opening it
  // for writing fails. The MAC filter has a temporary name of its own and is not affected.
  fs::create_directories(target_ / "settings.json.migrating.tmp");
  config::migrate_legacy(target_, legacy_);
  EXPECT_TRUE(log_.has(model::log::Level::warn,
                       "could not carry over " + (legacy_ / "settings.json").string() + ": Is a directory"));
  // The final name appears only after a complete copy, so a failed one leaves no part of a file
  // there.
  EXPECT_FALSE(fs::exists(target_ / "settings.json"));
  EXPECT_EQ(slurp(target_ / "mac-filter.txt"), "m");

  // A source that is not a regular file is not carried.
  fs::remove_all(target_);
  // Emptying the target has also removed the folder that blocked the copy, so what keeps the
  // settings back now is the source alone.
  fs::remove(legacy_ / "settings.json");
  fs::create_directories(legacy_ / "settings.json");
  config::migrate_legacy(target_, legacy_);
  EXPECT_FALSE(fs::exists(target_ / "settings.json"));
  EXPECT_TRUE(fs::exists(target_ / "mac-filter.txt"));
}

// Crash safety of the atomic write, seen in the real system calls: the
// temporary file is flushed (fsync) before it is renamed over the final
// name, and the folder is flushed after the rename.
TEST(WriteAtomicDurability, SyncsFileBeforeRenameAndFolderAfter) {
  // The test starts its own program again under strace. In that child the variable is set and
  // names the folder to write to; the child does the one write and returns, while the parent reads
  // the trace.
  if (const char* child = std::getenv("SURVANE_WRITE_ATOMIC_CHILD")) {
    ASSERT_TRUE(config::write_atomic(child, "settings.json", "{\n  \"a\": 1\n}").has_value());
    return;
  }
  if (::access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "strace not installed";
  char tmpl[] = "/tmp/survane-strace-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const fs::path dir = tmpl;
  const fs::path log = dir / "trace.log";
  const fs::path data = dir / "data";
  // The path of the running test program, so the child is the same build.
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  // -f follows threads and child processes and puts the process id before each line; the search
  // for " openat(" below relies on the space after it. Leak detection is off because LeakSanitizer
  // does not work under ptrace, which strace uses.
  const std::string cmd = fmt::format(
      "SURVANE_WRITE_ATOMIC_CHILD='{}' ASAN_OPTIONS=detect_leaks=0 /usr/bin/strace -f -qq -e trace=openat,fsync,fdatasync,rename,renameat,renameat2 "
      "-o '{}' '{}' --gtest_filter=WriteAtomicDurability.SyncsFileBeforeRenameAndFolderAfter >/dev/null 2>&1",
      data.string(), log.string(), self);
  const int rc = std::system(cmd.c_str());
  const std::string trace = slurp(log);
  // Skipped only if the child failed and the trace never mentions the file, as where tracing is
  // not permitted. If the file does appear, the write was reached, and a non-zero status is a real
  // failure, caught below.
  if (rc != 0 && trace.find("settings.json") == std::string::npos) {
    fs::remove_all(dir);
    GTEST_SKIP() << "cannot trace a child process here (exit " << rc << ")";
  }
  ASSERT_EQ(rc, 0) << trace;

  // Line numbers of the calls of interest; strace lines look like
  // `PID openat(AT_FDCWD, "PATH", FLAGS[, MODE]) = FD` and `PID fsync(FD) = 0`.
  std::istringstream lines(trace);
  std::string line;
  // Numbers of trace lines counted from 1, with -1 for "not seen". The order of the calls can then
  // be checked by comparing numbers.
  int n = 0, open_tmp = -1, sync_tmp = -1, ren = -1, open_dir = -1, sync_dir = -1;
  // "-" equals no descriptor, so a flush seen before the matching open is not counted.
  std::string tmp_fd = "-", dir_fd = "-";
  // The text after the last "= ": for `openat(...) = 5` it is "5". A failed call gives a text
  // starting with -1, so it does not equal "0".
  const auto result = [](const std::string& l) { return l.substr(l.rfind("= ") + 2); };
  while (std::getline(lines, line)) {
    ++n;
    if (line.find(" openat(AT_FDCWD, \"") != std::string::npos) {
      // The path is what stands between the first pair of quotes.
      const auto q = line.find('"') + 1;
      const std::string path = line.substr(q, line.find('"', q) - q);
      if (path.starts_with((data / "settings.json.").string()) && path.ends_with(".tmp")) {
        open_tmp = n;
        tmp_fd = result(line);
      } else if (path == data.string() && line.find("O_DIRECTORY") != std::string::npos && ren > 0) {
        // Counted only after the rename. The folder may be opened earlier for other reasons, and
        // flushing it then would not make the new name durable.
        open_dir = n;
        dir_fd = result(line);
      }
    } else if (line.find("sync(") != std::string::npos && result(line) == "0") {
      // "sync(" is the end of both fsync( and fdatasync(, so either call counts. The 5 skips these
      // characters and leads to the descriptor.
      const auto p = line.find("sync(") + 5;
      const std::string fd = line.substr(p, line.find(')', p) - p);
      // A descriptor number is free again after close, so the folder can get the number the
      // temporary file had. The place relative to the rename, not the number alone, tells the two
      // flushes apart.
      if (fd == tmp_fd && ren < 0) sync_tmp = n;
      if (fd == dir_fd && open_dir > 0) sync_dir = n;
    } else if (line.find("rename") != std::string::npos &&
               line.find((data / "settings.json").string() + "\")") != std::string::npos && result(line) == "0") {
      // The final name followed by quote and bracket is the last argument, that is the target of
      // the rename and not its source.
      ren = n;
    }
  }
  // Together the four checks demand open, flush, rename, folder flush in this order. A missing
  // step fails as well: a flush never seen is -1 and not greater than the line of the open.
  EXPECT_GT(open_tmp, 0) << trace;
  EXPECT_GT(sync_tmp, open_tmp) << "temporary file not flushed before the rename\n" << trace;
  EXPECT_GT(ren, sync_tmp) << trace;
  EXPECT_GT(sync_dir, ren) << "folder not flushed after the rename\n" << trace;
  EXPECT_EQ(slurp(data / "settings.json"), "{\n  \"a\": 1\n}");
  fs::remove_all(dir);
}

TEST(Utf8Check, DescribesTheFirstBadSequence) {
  // The index is that of the first byte of the bad sequence. In "x\xE2\x80y" two bytes begin a
  // three-byte character and "y" breaks it off, hence 2 bytes from index 1; the same two bytes at
  // the end of the text are "incomplete". \xED may not be followed by \xA0, and \xC0 never starts
  // a character, so there only the one byte is bad.
  const std::vector<std::pair<std::string, const char*>> cases = {
      {"plain ascii", nullptr},
      {"\xE2\x80\x94 ok", nullptr},
      {"ab\xFF", "invalid utf-8 sequence of 1 bytes from index 2"},
      {"\xE2\x80", "incomplete utf-8 byte sequence from index 0"},
      {"x\xE2\x80y", "invalid utf-8 sequence of 2 bytes from index 1"},
      {"\xED\xA0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},  // a surrogate
      {"\xC0\xAF", "invalid utf-8 sequence of 1 bytes from index 0"},      // overlong
  };
  for (const auto& [text, want] : cases) {
    const auto got = config::text::utf8_error(text);
    // A null `want` stands for valid text. For the others, "(valid)" is what a missed error shows
    // in the failure message.
    if (want)
      EXPECT_EQ(got.value_or("(valid)"), want);
    else
      EXPECT_FALSE(got.has_value()) << *got;
  }
}

// The first call of a process carries the files of earlier releases into
// the one folder: all three from below the home folder, none overwriting a
// file already there. Run in a fresh process, since it happens once.
TEST(MigrateLegacyOnce, CarriesEarlierReleasesFilesIntoTheOneFolder) {
  // The child makes one call and checks nothing itself; the parent judges by the files on disk.
  // Any earlier test in this process may already have used up the single migration, hence the
  // fresh one.
  if (const char* child = std::getenv("SURVANE_MIGRATE_CHILD")) {
    (void)child;
    (void)config::load_favourites();
    return;
  }
  char tmpl[] = "/tmp/survane-migrate-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const fs::path home = tmpl;
  const fs::path previous = home / "Library" / "Application Support" / "Tarvik" / "Sonavel" / "Survane";
  const fs::path target = home / ".config" / "com.tarvik.sonavel.survane";
  spit(previous / "settings.json", R"({"lang":"de"})");
  spit(previous / "favourites.json", R"({"transmitters":["a"]})");
  spit(previous / "mac-filter.txt", "old filter");
  // Only this file exists in the target beforehand, so one run shows both the carrying over and
  // the refusal to overwrite.
  spit(target / "mac-filter.txt", "own filter");
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  // XDG_CONFIG_HOME is removed for the child because it would take precedence over HOME and lead
  // out of the temporary folder.
  const std::string cmd = fmt::format(
      "env -u XDG_CONFIG_HOME SURVANE_MIGRATE_CHILD=1 HOME='{}' ASAN_OPTIONS=detect_leaks=0 '{}' "
      "--gtest_filter=MigrateLegacyOnce.CarriesEarlierReleasesFilesIntoTheOneFolder >/dev/null 2>&1",
      home.string(), self);
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  EXPECT_EQ(slurp(target / "settings.json"), R"({"lang":"de"})");
  // The favourites come along here, unlike in a direct call of migrate_legacy with an old folder
  // and a target.
  EXPECT_EQ(slurp(target / "favourites.json"), R"({"transmitters":["a"]})");
  EXPECT_EQ(slurp(target / "mac-filter.txt"), "own filter");
  EXPECT_EQ(names_in(previous), (std::vector<std::string>{"favourites.json", "mac-filter.txt", "settings.json"}));
  // Nothing but the two known folders lies in the home: the child wrote to no other place at that
  // level.
  EXPECT_EQ(names_in(home), (std::vector<std::string>{".config", "Library"}));
  fs::remove_all(home);
}
