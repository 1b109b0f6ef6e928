#include "http/update.h"

#include <fmt/format.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "http/http.h"
#include "http/service_settings.h"
#include "http/update_os.h"
#include "model/log.h"

namespace http::update {
namespace {

constexpr std::string_view PRIVATE_FOLDER_PREFIX = "survane-update-";

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

// A decimal number of digits with an optional leading "+", 64-bit.
std::optional<std::uint64_t> decimal(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto d = static_cast<std::uint64_t>(c - '0');
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

std::optional<std::uint64_t> mul_add(std::uint64_t acc, std::uint64_t factor, std::uint64_t add) {
  if (factor != 0 && acc > UINT64_MAX / factor) return std::nullopt;
  acc *= factor;
  if (acc > UINT64_MAX - add) return std::nullopt;
  return acc + add;
}

std::string env_or(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return (v && *v) ? std::string(v) : std::string(fallback);
}

// Exact, case-sensitive scheme, as the HTTP client reads it.
bool is_https(std::string_view url) {
  constexpr std::string_view HTTPS = "https://";
  return url.size() >= HTTPS.size() && url.substr(0, HTTPS.size()) == HTTPS;
}

}  // namespace

Endpoints endpoints() {
  return Endpoints{env_or("SURVANE_UPDATE_MANIFEST_URL", build::UPDATE_MANIFEST_URL),
                   env_or("SURVANE_UPDATE_DOWNLOAD_URL", build::UPDATE_DOWNLOAD_URL)};
}

void write_json(model::json::Writer& w, const UpdateStatus& s) {
  w.begin_object()
      .key("available")
      .boolean(s.available)
      .key("current")
      .string(s.current)
      .key("latest")
      .string(s.latest)
      .key("url")
      .string(s.url)
      .key("sha256")
      .string(s.sha256)
      .end_object();
}

std::optional<std::uint64_t> version_key(std::string_view text) {
  text = trim(text);
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = text.find('.', start);
    parts.push_back(text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (parts.size() == 3) {
    const auto a = decimal(parts[0]), b = decimal(parts[1]), c = decimal(parts[2]);
    if (!a || !b || !c) return std::nullopt;
    const auto ab = mul_add(*a, 10000, 0);
    if (!ab) return std::nullopt;
    const auto bc = mul_add(*b, 100, *c);
    if (!bc || *ab > UINT64_MAX - *bc) return std::nullopt;
    return *ab + *bc;
  }
  if (parts.size() == 2 && parts[1].size() == 4) {
    const auto a = decimal(parts[0]), mm = decimal(parts[1].substr(0, 2)), dd = decimal(parts[1].substr(2, 2));
    if (!a || !mm || !dd) return std::nullopt;
    const auto am = mul_add(*a, 10000, *mm * 100 + *dd);
    return am;
  }
  return std::nullopt;
}

UpdateStatus status_from_manifest(const std::optional<std::string>& manifest, std::string_view default_download_url) {
  UpdateStatus s;
  s.current = std::string(CURRENT_VERSION);
  s.url = std::string(default_download_url);
  if (manifest.has_value()) {
    std::vector<std::string_view> lines;
    std::string_view rest = *manifest;
    while (true) {
      const std::size_t nl = rest.find('\n');
      lines.push_back(rest.substr(0, nl));
      if (nl == std::string_view::npos) break;
      rest.remove_prefix(nl + 1);
    }
    s.latest = std::string(trim(lines[0]));
    if (lines.size() > 1 && !trim(lines[1]).empty()) s.url = std::string(trim(lines[1]));
    if (lines.size() > 2) s.sha256 = std::string(trim(lines[2]));
  }
  const auto latest = version_key(s.latest);
  const auto current = version_key(CURRENT_VERSION);
  s.available = latest.has_value() && current.has_value() && *current < *latest;
  return s;
}

UpdateStatus check_update_body(const Endpoints& where) {
  // The manifest names the digest that run_update trusts: only a server
  // whose certificate was checked may supply it.
  if (!is_https(where.manifest_url)) return status_from_manifest(std::nullopt, where.default_download_url);
  return status_from_manifest(http::get_text(where.manifest_url), where.default_download_url);
}

UpdateStatus check_update_body() { return check_update_body(endpoints()); }

std::string update_error_text(int err) { return std::strerror(err); }

std::expected<void, std::string> run_update(model::AppHandle& app, std::string_view url, std::string_view sha256) {
  if (!is_https(url)) return std::unexpected(std::string("update URL must be https://"));
  if (auto ok = http::check_url(url); !ok.has_value()) return std::unexpected(ok.error());

  auto bytes = http::get_bytes(url);
  if (!bytes.has_value()) return std::unexpected(bytes.error());

  const std::string_view expected = trim(sha256);
  if (expected.empty())
    return std::unexpected(
        std::string("update has no SHA-256 in version.txt \u2014 refusing to run unverified installer"));

  const std::string got = http::sha256_hex(*bytes);
  if (!equal_ignoring_ascii_case(expected, got))
    return std::unexpected(fmt::format("checksum mismatch: expected {}, got {}", expected, got));
  model::log::info(LOG_TARGET, "update checksum verified ({})", got);

  const std::size_t slash = url.rfind('/');
  const std::string_view name = url.substr(slash + 1);
  const bool plain = !name.empty() && name.find_first_of("?\\:") == std::string_view::npos &&
                     name.size() >= INSTALLER_SUFFIX.size() &&
                     equal_ignoring_ascii_case(name.substr(name.size() - INSTALLER_SUFFIX.size()), INSTALLER_SUFFIX);
  if (!plain) return std::unexpected(std::string("update URL does not point to a valid installer filename"));

  // The shared temporary folder is writable by everyone: a fixed name there
  // could be planted or swapped before the opener reads it. A fresh 0700
  // folder of our own and an exclusive create close that window.
  auto folder = os::make_private_folder(os::temp_folder(), PRIVATE_FOLDER_PREFIX);
  if (!folder.has_value()) return std::unexpected(update_error_text(folder.error()));
  auto file = os::write_new_file(*folder, name, *bytes);
  if (!file.has_value()) {
    os::remove_folder(*folder);
    return std::unexpected(update_error_text(file.error()));
  }
  model::log::info(LOG_TARGET, "update saved to {}, launching installer", file->string());

  auto launched = os::spawn_detached(OPENER, file->string());
  if (!launched.has_value()) return std::unexpected(update_error_text(launched.error()));

  app.request_exit(0);
  return {};
}

}  // namespace http::update
