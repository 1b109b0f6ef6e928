// Update check and installation. The manifest on the maker's update server
// is a short UTF-8 text: line 1 the latest version, line 2 the installer's
// URL (optional), line 3 its SHA-256 as 64 hexadecimal digits (optional);
// lines end with "\n" and are trimmed, so "\r\n" works too. The installer
// is downloaded over https only, verified against that digest before
// anything touches the disk, saved in a private folder of its own and
// handed to the system opener ("xdg-open" on Linux), after which the
// application is asked to exit with code 0.
//
// Logs at info to "sonavel_survane_lib": "update checksum verified ({})"
// and "update saved to {}, launching installer".
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "model/app.h"
#include "model/json.h"
#include "survane/version.h"

namespace http::update {

inline constexpr std::string_view LOG_TARGET = "sonavel_survane_lib";

// The version this build reports (also the answer of `app_version`).
inline constexpr std::string_view CURRENT_VERSION = survane::APP_VERSION_TEXT;

// The installer format the platform opens: a Debian package on Linux, a
// disk image on macOS.
#if defined(__APPLE__)
inline constexpr std::string_view INSTALLER_SUFFIX = ".dmg";
inline constexpr std::string_view OPENER = "open";
#else
inline constexpr std::string_view INSTALLER_SUFFIX = ".deb";
inline constexpr std::string_view OPENER = "xdg-open";
#endif

// Where the manifest and the default installer are fetched.
struct Endpoints {
  std::string manifest_url;
  std::string default_download_url;
};

// The build values (cmake/updates.cmake), each replaced by the environment
// variable SURVANE_UPDATE_MANIFEST_URL / SURVANE_UPDATE_DOWNLOAD_URL when
// that is set and not empty. Nothing the page writes can change them.
Endpoints endpoints();

// The answer of `check_update`.
struct UpdateStatus {
  bool available = false;
  std::string current;  // CURRENT_VERSION
  std::string latest;   // manifest line 1, "" when it could not be fetched
  std::string url;      // manifest line 2, or the default download URL
  std::string sha256;   // manifest line 3, or ""

  bool operator==(const UpdateStatus&) const = default;
};

// {"available":…,"current":…,"latest":…,"url":…,"sha256":…}, keys in
// this order.
void write_json(model::json::Writer& w, const UpdateStatus& status);

// The comparable key of a version text, none when it has no known form:
// "a.b.c" (decimal parts, an optional leading "+", 64-bit) gives
// a*10000 + b*100 + c, none on overflow; "a.MMDD" (second part exactly four
// bytes, both halves decimal) gives a*10000 + MM*100 + DD. The text is
// trimmed first. One part, four or more parts and non-numeric parts give
// none.
std::optional<std::uint64_t> version_key(std::string_view text);

// The status for a fetched manifest text (none when it could not be
// fetched). Never fails; the URL and the digest are passed on unchecked.
UpdateStatus status_from_manifest(const std::optional<std::string>& manifest, std::string_view default_download_url);

// Fetches the manifest (http::get_text, https:// only: the manifest
// carries the digest that run_update trusts) and answers the status. Never
// fails: an unreachable server or a manifest URL of another scheme gives
// available false, empty latest and sha256 and the default download URL.
UpdateStatus check_update_body(const Endpoints& where);
UpdateStatus check_update_body();

// The `run_update` operation: downloads `url`, checks its SHA-256 against
// `sha256`, saves it and opens it, then asks `app` to exit with code 0.
// Errors, in the order of the checks (nothing is left behind unless said):
//   "update URL must be https://"                 (before any request)
//   http::check_url's text                        (before any request)
//   "download failed" / "HTTP {status}"           (from http::get_bytes)
//   "update has no SHA-256 in version.txt — refusing to run unverified installer"
//   "checksum mismatch: expected {given}, got {computed}"
//   "update URL does not point to a valid installer filename"
//     (the name after the last "/" is empty, holds "?", "\" or ":", or
//     does not end with INSTALLER_SUFFIX, ASCII case ignored)
//   the system's message of a failed folder or file creation or write
//   the system's message of a failed launch (the saved file stays)
// The file goes into a new folder "survane-update-XXXXXX" (mode 0700)
// under $TMPDIR (or /tmp), created exclusively and never through a link,
// and that path is the opener's only argument.
std::expected<void, std::string> run_update(model::AppHandle& app, std::string_view url, std::string_view sha256);

// The operating system's description of an errno value, nothing more.
std::string update_error_text(int err);

}  // namespace http::update
