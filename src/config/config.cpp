#include "config/config.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <set>

#include <pwd.h>
#include <unistd.h>

#include "config/files.h"
#include "config/text.h"
#include "model/json_value.h"
#include "model/log.h"
#include "model/text.h"

namespace config {
namespace {

using nlohmann::json;

constexpr std::string_view EXPECTED = "struct FavouriteSets";

using model::json::describe;

std::expected<std::vector<std::string>, std::string> read_list(const json& v, std::string_view field) {
  if (!v.is_array())
    return std::unexpected(
        fmt::format("invalid type: {}, expected a sequence of strings for `{}` in {}", describe(v), field, EXPECTED));
  std::vector<std::string> out;
  out.reserve(v.size());
  for (const auto& item : v) {
    if (!item.is_string())
      return std::unexpected(
          fmt::format("invalid type: {}, expected a string in `{}` of {}", describe(item), field, EXPECTED));
    out.push_back(item.get<std::string>());
  }
  return out;
}

std::vector<std::string> tidy(const std::vector<std::string>& list) {
  std::vector<std::string> out;
  for (const auto& s : list)
    if (!model::text::is_blank(s)) out.push_back(s);
  // std::string compares through char_traits<char>::lt, which orders as
  // unsigned char: byte order.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// The name before its last dot, as in a file stem; the whole name when
// there is none or it is not UTF-8.
std::string stem_of(std::string_view file_name) {
  const std::string stem = std::filesystem::path(file_name).stem().string();
  if (stem.empty() || text::utf8_error(stem)) return std::string(file_name);
  return stem;
}

// Component-wise comparison: repeated and trailing separators and "."
// components do not count; ".." is compared as it stands.
bool same_folder(const std::filesystem::path& a, const std::filesystem::path& b) {
  auto parts = [](const std::filesystem::path& p) {
    std::vector<std::string> out;
    for (const auto& c : p)
      if (!c.empty() && c != ".") out.push_back(c.string());
    return out;
  };
  return parts(a) == parts(b);
}

// Why the text of "settings.json" gives no settings: none when it reads,
// or holds nothing but white space (nothing to keep then).
std::optional<std::string> settings_damage(std::string_view content) {
  if (model::text::is_blank(content)) return std::nullopt;
  if (auto bad = text::utf8_error(content)) return bad;
  auto value = model::json::parse_bounded(content);
  if (!value.has_value()) return value.error();
  return std::nullopt;
}

std::optional<std::string> favourites_damage(std::string_view content) {
  if (model::text::is_blank(content)) return std::nullopt;
  if (auto bad = text::utf8_error(content)) return bad;
  auto sets = parse_favourites(content);
  if (!sets.has_value()) return sets.error();
  return std::nullopt;
}

// Before a save over `folder`/`name`: a file there that cannot be read, or
// whose content `damage` refuses, was read as empty, and the save would
// lose whatever the user had in it. It is renamed to
// "{name}.damaged-{UTC time}" ("-2", "-3", ... added when that name is
// taken; an earlier kept file is never replaced) with a warning. Fails
// when it cannot be moved, so that the save does not overwrite it.
std::expected<void, std::string> keep_damaged(const std::filesystem::path& folder, std::string_view name,
                                              std::optional<std::string> (*damage)(std::string_view)) {
  const auto path = folder / name;
  auto content = files::read_all(path);
  std::optional<std::string> why;
  if (content.has_value())
    why = damage(*content);
  else if (content.error() != ENOENT && content.error() != EISDIR)
    why = files::error_text(content.error());
  if (!why.has_value()) return {};

  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  ::gmtime_r(&now, &utc);
  char stamp[32] = {};
  std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
  constexpr int MAX_TRIES = 1000;
  int err = 0;
  for (int n = 1; n <= MAX_TRIES; ++n) {
    const auto aside = folder / (n == 1 ? fmt::format("{}.damaged-{}", name, stamp)
                                        : fmt::format("{}.damaged-{}-{}", name, stamp, n));
    auto moved = files::rename_no_replace(path, aside);
    if (moved.has_value()) {
      model::log::warn(LOG_TARGET, "{} could not be read ({}); kept as {} before saving over it", path.string(), *why,
                       aside.string());
      return {};
    }
    err = moved.error();
    if (err != EEXIST) break;
  }
  return std::unexpected(fmt::format("keep damaged {}: {}", path.string(), files::error_text(err)));
}

}  // namespace

FavouriteSets FavouriteSets::tidied() const { return FavouriteSets{tidy(transmitters), tidy(receivers)}; }

std::expected<FavouriteSets, std::string> favourites_from_value(const json& value) {
  FavouriteSets out;
  if (value.is_object()) {
    if (auto it = value.find("transmitters"); it != value.end()) {
      auto list = read_list(*it, "transmitters");
      if (!list.has_value()) return std::unexpected(list.error());
      out.transmitters = std::move(*list);
    }
    if (auto it = value.find("receivers"); it != value.end()) {
      auto list = read_list(*it, "receivers");
      if (!list.has_value()) return std::unexpected(list.error());
      out.receivers = std::move(*list);
    }
    return out;
  }
  if (value.is_array()) {
    if (value.size() > 2)
      return std::unexpected(
          fmt::format("invalid length {}, expected {} with at most 2 elements", value.size(), EXPECTED));
    if (value.size() >= 1) {
      auto list = read_list(value[0], "transmitters");
      if (!list.has_value()) return std::unexpected(list.error());
      out.transmitters = std::move(*list);
    }
    if (value.size() == 2) {
      auto list = read_list(value[1], "receivers");
      if (!list.has_value()) return std::unexpected(list.error());
      out.receivers = std::move(*list);
    }
    return out;
  }
  return std::unexpected(fmt::format("invalid type: {}, expected {}", describe(value), EXPECTED));
}

std::expected<FavouriteSets, std::string> parse_favourites(std::string_view text) {
  // The parsed object keeps only the last of two equal keys, so a repeated
  // field is caught while parsing (keys of the top-level object only).
  std::set<std::string> seen;
  std::string duplicate;
  const auto watch = [&](int depth, json::parse_event_t event, json& parsed) {
    model::json::check_depth(depth, event);
    if (event == json::parse_event_t::key && depth == 1 && parsed.is_string()) {
      const auto& key = parsed.get_ref<const std::string&>();
      if ((key == "transmitters" || key == "receivers") && !seen.insert(key).second && duplicate.empty())
        duplicate = key;
    }
    return true;
  };
  json value;
  try {
    value = json::parse(text.begin(), text.end(), watch);
  } catch (const json::exception& e) {
    return std::unexpected(std::string(e.what()));
  } catch (const model::json::TooDeep& e) {
    return std::unexpected(std::string(e.what()));
  }
  if (!duplicate.empty()) return std::unexpected(fmt::format("duplicate field `{}` in {}", duplicate, EXPECTED));
  return favourites_from_value(value);
}

void write_json(model::json::Writer& w, const FavouriteSets& sets) {
  w.begin_object().key("transmitters").begin_array();
  for (const auto& s : sets.transmitters) w.string(s);
  w.end_array().key("receivers").begin_array();
  for (const auto& s : sets.receivers) w.string(s);
  w.end_array().end_object();
}

std::expected<std::string, std::string> pretty(const json& value) {
  try {
    return value.dump(2);
  } catch (const json::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

std::string favourites_file_text(const FavouriteSets& sets) {
  const FavouriteSets t = sets.tidied();
  nlohmann::ordered_json doc;
  doc["version"] = 1;
  doc["transmitters"] = t.transmitters;
  doc["receivers"] = t.receivers;
  // Keys taken from the page may hold invalid UTF-8; they are written with
  // U+FFFD rather than failing the save.
  return doc.dump(2, ' ', false, json::error_handler_t::replace);
}

namespace {

constexpr std::string_view NO_FOLDER =
    "no configuration folder: HOME and XDG_CONFIG_HOME are unset and the user has no home folder";

std::filesystem::path absolute_env(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || v[0] != '/') return {};
  return std::filesystem::path(v);
}

}  // namespace

std::filesystem::path home_dir() {
  if (auto home = absolute_env("HOME"); !home.empty()) return home;
  // Without HOME (a service, `env -i`), the password database still knows
  // the user's own folder; a root launch must never fall back to "/".
  const long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd pw{};
  passwd* found = nullptr;
  if (::getpwuid_r(::geteuid(), &pw, buf.data(), buf.size(), &found) != 0 || found == nullptr) return {};
  if (found->pw_dir == nullptr || found->pw_dir[0] != '/') return {};
  return std::filesystem::path(found->pw_dir);
}

std::filesystem::path config_home() {
  if (auto xdg = absolute_env("XDG_CONFIG_HOME"); !xdg.empty()) return xdg;
  auto home = home_dir();
  return home.empty() ? home : home / ".config";
}

std::filesystem::path config_dir() {
  auto base = config_home();
  return base.empty() ? base : base / FOLDER_NAME;
}

std::filesystem::path previous_dir() {
  auto home = home_dir();
  return home.empty() ? home : home / "Library" / "Application Support" / "Tarvik" / "Sonavel" / "Survane";
}

std::expected<void, std::string> WriteAtomic::operator()(const std::filesystem::path& folder,
                                                         std::string_view file_name, std::string_view bytes) const {
  if (auto made = files::create_dirs(folder); !made.has_value())
    return std::unexpected(fmt::format("create {}: {}", folder.string(), files::error_text(made.error())));

  const std::filesystem::path target = folder / file_name;
  const std::uint64_t n = COUNTER.fetch_add(1, std::memory_order_relaxed);
  const std::filesystem::path tmp = folder / fmt::format("{}.{}.{}.tmp", file_name, ::getpid(), n);

  // fsync before the rename: without it a power loss can leave the new
  // name pointing at a file whose data never reached the disk (an empty
  // settings file on ext4 and APFS alike).
  if (auto w = files::write_all(tmp, bytes, true); !w.has_value()) {
    files::remove(tmp);
    return std::unexpected(fmt::format("write {}: {}", tmp.string(), files::error_text(w.error())));
  }
  if (auto r = files::rename(tmp, target); !r.has_value()) {
    files::remove(tmp);
    return std::unexpected(fmt::format("rename to {}: {}", target.string(), files::error_text(r.error())));
  }
  // The rename itself is durable only once the folder is flushed. The new
  // content is already in place for every reader, so a failure here is
  // logged rather than reported as a failed save.
  if (auto s = files::sync_dir(folder); !s.has_value())
    model::log::warn(LOG_TARGET, "could not flush {}: {}", folder.string(), files::error_text(s.error()));

  model::log::info(LOG_TARGET, "{} saved to {}", stem_of(file_name), target.string());
  return {};
}

void migrate_legacy(const std::filesystem::path& target, const std::filesystem::path& legacy) {
  constexpr std::string_view NAMES[] = {SETTINGS_FILE, MAC_FILTER_FILE};
  migrate_legacy(target, legacy, NAMES);
}

void migrate_legacy(const std::filesystem::path& target, const std::filesystem::path& legacy,
                    std::span<const std::string_view> names) {
  if (same_folder(target, legacy)) return;
  for (const std::string_view name : names) {
    const auto src = legacy / name;
    const auto dst = target / name;
    if (files::exists(dst) || !files::is_regular(src)) continue;
    if (auto made = files::create_dirs(target); !made.has_value()) {
      model::log::warn(LOG_TARGET, "could not create {}: {}", target.string(), files::error_text(made.error()));
      return;
    }
    const auto tmp = target / fmt::format("{}.migrating.tmp", name);
    auto copied = files::copy(src, tmp);
    if (copied.has_value()) copied = files::rename(tmp, dst);
    if (!copied.has_value()) {
      files::remove(tmp);
      model::log::warn(LOG_TARGET, "could not carry over {}: {}", src.string(), files::error_text(copied.error()));
      continue;
    }
    model::log::info(LOG_TARGET, "carried over {} -> {}", src.string(), dst.string());
  }
}

void MigrateLegacyOnce::operator()() const {
  std::call_once(ONCE, [] {
    const auto target = config_dir();
    if (target.empty()) return;
    // Earlier releases on this system kept all three files below the home
    // folder; the favourites are the operator's own and come along too.
    if (const auto previous = previous_dir(); !previous.empty()) {
      constexpr std::string_view ALL[] = {SETTINGS_FILE, FAVOURITES_FILE, MAC_FILTER_FILE};
      migrate_legacy(target, previous, ALL);
    }
    migrate_legacy(target, std::filesystem::path(LEGACY_DIR));
  });
}

json load() {
  migrate_legacy_once();
  const auto folder = config_dir();
  if (folder.empty()) return json::object();
  auto text = files::read_all(folder / SETTINGS_FILE);
  if (!text.has_value() || text::utf8_error(*text)) return json::object();
  auto value = model::json::parse_bounded(*text);
  if (!value.has_value()) return json::object();
  return std::move(*value);
}

std::optional<std::string> settings_damage() {
  migrate_legacy_once();
  const auto folder = config_dir();
  if (folder.empty()) return std::nullopt;
  const auto path = folder / SETTINGS_FILE;
  auto content = files::read_all(path);
  std::optional<std::string> why;
  if (content.has_value())
    why = settings_damage(*content);
  else if (content.error() != ENOENT && content.error() != EISDIR)
    why = files::error_text(content.error());
  if (!why.has_value()) return std::nullopt;
  return fmt::format("{} could not be read ({}); the defaults apply until the next save keeps it aside", path.string(),
                     *why);
}

std::expected<void, std::string> save(const json& value) {
  migrate_legacy_once();
  auto text = pretty(value);
  if (!text.has_value()) return std::unexpected(text.error());
  const auto folder = config_dir();
  if (folder.empty()) return std::unexpected(std::string(NO_FOLDER));
  if (auto kept = keep_damaged(folder, SETTINGS_FILE, settings_damage); !kept.has_value())
    return std::unexpected(kept.error());
  return write_atomic(folder, SETTINGS_FILE, *text);
}

FavouriteSets load_favourites() {
  migrate_legacy_once();
  const auto folder = config_dir();
  if (folder.empty()) return {};
  const auto path = folder / FAVOURITES_FILE;
  auto text = files::read_all(path);
  if (!text.has_value() || text::utf8_error(*text)) return {};
  auto sets = parse_favourites(*text);
  if (!sets.has_value()) {
    model::log::warn(LOG_TARGET, "ignoring {}: {}", path.string(), sets.error());
    return {};
  }
  return sets->tidied();
}

std::expected<void, std::string> save_favourites(const FavouriteSets& sets) {
  migrate_legacy_once();
  const auto folder = config_dir();
  if (folder.empty()) return std::unexpected(std::string(NO_FOLDER));
  if (auto kept = keep_damaged(folder, FAVOURITES_FILE, favourites_damage); !kept.has_value())
    return std::unexpected(kept.error());
  return write_atomic(folder, FAVOURITES_FILE, favourites_file_text(sets));
}

std::filesystem::path mac_filter_path() {
  migrate_legacy_once();
  const auto folder = config_dir();
  return folder.empty() ? folder : folder / MAC_FILTER_FILE;
}

}  // namespace config
