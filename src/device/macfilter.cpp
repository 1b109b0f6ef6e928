/*
 * Turns the text of a prefix list into an ordered vector of byte prefixes, each tagged with the
 * comment line last seen above it, and tests MAC addresses against that vector. Loading reads a
 * file and hands its text to the parser; when the file gives no usable text, the built-in list is
 * parsed instead, so the caller gets a filter in every case. Matching is a linear scan, so file
 * order decides which of two overlapping prefixes supplies the group.
 */
#include "device/macfilter.h"

#include <algorithm>
#include <cerrno>

#include "config/files.h"
#include "config/text.h"
#include "model/log.h"
#include "model/text.h"

namespace device::macfilter {

const std::string_view DEFAULT_TEXT =
    "# Sonavel Survane \u2014 MAC filter for device discovery.\n"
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

namespace {

constexpr std::size_t MAX_PREFIX_BYTES = 6;

std::string_view trim(std::string_view s) { return model::text::trim_space(s); }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

MacFilter MacFilter::parse(std::string_view text) {
  MacFilter out;
  std::string group;
  while (!text.empty()) {
    const auto lf = text.find('\n');
    std::string_view line = text.substr(0, lf);
    // Without a final line feed the whole rest is consumed, so the loop also ends after an
    // unterminated last line.
    text.remove_prefix(lf == std::string_view::npos ? text.size() : lf + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = trim(line);
    if (line.empty()) continue;
    if (line.front() == '#') {
      // The label holds until the next comment line: blank lines do not clear it, and a bare '#'
      // sets it to empty.
      group = std::string(trim(line.substr(1)));
      continue;
    }
    // The cut comes before digits are collected, since letters such as 'a' or 'd' in an inline
    // comment would count as hex digits.
    const std::string_view value = trim(line.substr(0, line.find('#')));
    std::vector<int> digits;
    for (const char c : value) {
      const int v = hex_value(c);
      if (v < 0) continue;
      if (digits.size() == 2 * MAX_PREFIX_BYTES) {
        digits.push_back(v);  // one past the longest prefix: the line is ignored
        break;
      }
      digits.push_back(v);
    }
    if (digits.empty() || digits.size() % 2 != 0 || digits.size() > 2 * MAX_PREFIX_BYTES) continue;
    Entry entry;
    entry.group = group;
    // Two digits make one byte: '5' and 'A' give 5 << 4 | 10 = 0x5A.
    for (std::size_t i = 0; i < digits.size(); i += 2)
      entry.prefix.push_back(static_cast<std::uint8_t>(digits[i] << 4 | digits[i + 1]));
    out.entries_.push_back(std::move(entry));
  }
  return out;
}

MacFilter MacFilter::load_or_create(const std::filesystem::path& path) {
  if (path.empty()) return parse(DEFAULT_TEXT);  // no configuration folder: nothing to read or write
  auto text = config::files::read_all(path);
  if (text.has_value()) {
    if (auto bad = config::text::utf8_error(*text)) {
      model::log::warn(
          LOG_TARGET,
          "MAC filter {} is not valid UTF-8 ({}); using built-in default for this session (file left untouched)",
          path.string(), *bad);
      return parse(DEFAULT_TEXT);
    }
    return parse(*text);
  }
  // Only a missing file leads on to the write below; other read errors return here, so an existing
  // file is not overwritten.
  if (text.error() != ENOENT) {
    model::log::warn(LOG_TARGET, "could not read MAC filter {}: {}; using built-in default for this session",
                     path.string(), config::files::error_text(text.error()));
    return parse(DEFAULT_TEXT);
  }
  if (path.has_parent_path()) (void)config::files::create_dirs(path.parent_path());
  if (auto w = config::files::write_all(path, DEFAULT_TEXT); !w.has_value())
    model::log::warn(LOG_TARGET, "could not write MAC filter {}: {}", path.string(),
                     config::files::error_text(w.error()));
  else
    model::log::info(LOG_TARGET, "created default MAC filter at {}", path.string());
  return parse(DEFAULT_TEXT);
}

const Entry* MacFilter::match(const std::array<std::uint8_t, 6>& mac) const {
  // The size check keeps std::equal from reading past the six MAC bytes.
  for (const auto& e : entries_)
    if (e.prefix.size() <= mac.size() && std::equal(e.prefix.begin(), e.prefix.end(), mac.begin())) return &e;
  return nullptr;
}

}  // namespace device::macfilter
