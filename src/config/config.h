// The per-user configuration folder and its files: "settings.json" (the
// page's own settings document, stored whole), "favourites.json" (the
// operator's favourite transmitters and receivers) and the location of
// "mac-filter.txt" (written by the device view's MAC filter). Files are
// replaced only by an atomic rename; reading never fails. Diagnostics go to
// "sonavel_survane_lib::config".
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <span>

#include <nlohmann/json.hpp>

#include "model/json.h"

namespace config {

inline constexpr std::string_view LOG_TARGET = "sonavel_survane_lib::config";
inline constexpr std::string_view SETTINGS_FILE = "settings.json";
inline constexpr std::string_view FAVOURITES_FILE = "favourites.json";
inline constexpr std::string_view MAC_FILTER_FILE = "mac-filter.txt";

// The configuration folder's name below the XDG configuration home; the
// window state lives there too.
inline constexpr std::string_view FOLDER_NAME = "com.tarvik.sonavel.survane";

// The fixed folder that the oldest releases kept their files in. It is only
// ever read from, by the migration.
inline constexpr std::string_view LEGACY_DIR = "/Library/Application Support/tarvik/sonavel/Survane";

// The favourite transmitter and receiver keys, as the page makes them.
struct FavouriteSets {
  std::vector<std::string> transmitters;
  std::vector<std::string> receivers;

  // Each list without entries that are empty or white space only (kept
  // entries are not trimmed), sorted by bytes, each key once.
  FavouriteSets tidied() const;

  bool operator==(const FavouriteSets&) const = default;
};

// Reads FavouriteSets from JSON text (the file and the command argument
// alike): an object with "transmitters" and "receivers", each an array of
// strings (a missing key gives an empty list, other keys are ignored, a key
// given twice is an error), or an array of up to two such arrays in that
// order. Trailing text after the value is an error. Anything else gives an
// error text naming "struct FavouriteSets" as what was expected; text that
// is not JSON gives the JSON reader's message, text nested deeper than
// model::json::MAX_DEPTH "nested deeper than 128 levels".
std::expected<FavouriteSets, std::string> parse_favourites(std::string_view text);

// The same rules for an already parsed value (duplicate keys can no longer
// be seen there).
std::expected<FavouriteSets, std::string> favourites_from_value(const nlohmann::json& value);

// The page's form: {"transmitters":[...],"receivers":[...]}, compact.
void write_json(model::json::Writer& w, const FavouriteSets& sets);

// The file's form: {"version": 1, "transmitters": [...], "receivers": [...]}
// with the lists in tidy form, in the pretty layout.
std::string favourites_file_text(const FavouriteSets& sets);

// Lays a value out with two-space indentation, "key": value, "{}" and "[]"
// for empty containers and no line break at the end. Object keys come out
// in ascending byte order. Strings that are not valid UTF-8 give the JSON
// writer's error text.
std::expected<std::string, std::string> pretty(const nlohmann::json& value);

// The user's home folder: HOME when it holds an absolute path, else the
// home folder of the password database's entry for this user when that is
// absolute; empty when neither is.
std::filesystem::path home_dir();

// The XDG configuration home: XDG_CONFIG_HOME when it holds an absolute
// path, else home_dir()/".config"; empty when there is no home folder.
std::filesystem::path config_home();

// config_home()/FOLDER_NAME: settings, favourites, the MAC filter and the
// window state. Empty when there is no configuration home, in which case
// nothing is read and every save fails. The folder need not exist.
std::filesystem::path config_dir();

// Where earlier releases kept the files below the home folder:
// home_dir()/"Library/Application Support/Tarvik/Sonavel/Survane"; empty
// without a home folder.
std::filesystem::path previous_dir();

// Writes `folder`/`file_name` through a temporary file in the same folder
// ("{name}.{pid}.{counter}.tmp"), flushed to disk before it is renamed over
// the final name, and the folder flushed after the rename, so that after a
// crash or a power loss the final name holds either the old or the new
// content. Creates the folder with its parents first. Errors:
// "create {folder}: {error}", "write {tmp}: {error}",
// "rename to {final}: {error}"; a failed rename removes the temporary file.
// Logs "{stem} saved to {final}" at info on success.
struct WriteAtomic {
  // Process-wide temporary-name counter, incremented by every write.
  static inline std::atomic<std::uint64_t> COUNTER{0};

  std::expected<void, std::string> operator()(const std::filesystem::path& folder, std::string_view file_name,
                                              std::string_view bytes) const;
};
inline constexpr WriteAtomic write_atomic{};

// Carries each of `names` (by default "settings.json" and then
// "mac-filter.txt") from `legacy` to `target` when the target file does not
// exist and the source is a regular file, through "{name}.migrating.tmp"
// and a rename. The legacy files are never changed. Does nothing when both
// name the same folder. Failures are logged as warnings and never reach
// the caller.
void migrate_legacy(const std::filesystem::path& target, const std::filesystem::path& legacy);
void migrate_legacy(const std::filesystem::path& target, const std::filesystem::path& legacy,
                    std::span<const std::string_view> names);

// At most once per process, into config_dir() (nothing without one): all
// three files from previous_dir(), then "settings.json" and
// "mac-filter.txt" from LEGACY_DIR, never overwriting a file already
// there. Callers arriving while it runs wait for it to finish.
struct MigrateLegacyOnce {
  static inline std::once_flag ONCE;

  void operator()() const;
};
inline constexpr MigrateLegacyOnce migrate_legacy_once{};

// The settings document; an empty object when "settings.json" is missing,
// unreadable, not UTF-8, not valid JSON or nested deeper than
// model::json::MAX_DEPTH. Logs nothing.
nlohmann::json load();

// Why "settings.json" gives the defaults although it is there: "{path}
// could not be read ({reason}); the defaults apply until the next save
// keeps it aside", for a file that is not UTF-8, not valid JSON, too deep
// or unreadable. None when it reads, is missing, or holds only white space.
std::optional<std::string> settings_damage();

// Writes the value to "settings.json" in the pretty layout. Without a
// configuration folder: "no configuration folder: HOME and XDG_CONFIG_HOME
// are unset and the user has no home folder". A file there that load()
// could not read (a read error, not UTF-8, not valid JSON, too deep; not an
// empty one) is first renamed to "settings.json.damaged-{YYYYMMDDTHHMMSSZ}"
// ("-2", "-3", ... when taken; no kept file is replaced) with the warning
// "{path} could not be read ({reason}); kept as {aside} before saving over
// it"; when that fails the save fails with "keep damaged {path}: {error}".
std::expected<void, std::string> save(const nlohmann::json& value);

// The favourites in tidy form; empty lists when "favourites.json" cannot be
// read, and also, with the warning "ignoring {path}: {message}", when it
// does not parse. The file is never rewritten here.
FavouriteSets load_favourites();

// Writes "favourites.json" from the sets in tidy form, keeping a file there
// that load_favourites could not read aside first, as save() does.
std::expected<void, std::string> save_favourites(const FavouriteSets& sets);

// config_dir()/"mac-filter.txt"; the file need not exist. Empty without a
// configuration folder.
std::filesystem::path mac_filter_path();

}  // namespace config
