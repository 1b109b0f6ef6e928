// The MAC-prefix allow-list of the device view, read from "mac-filter.txt".
//
// Format: one prefix per line, 1 to 6 bytes written as 2 to 12 hexadecimal
// digits; ':' '-' '.' spaces and any other non-hex characters are ignored.
// A line starting with '#' is a comment; its text names the vendor group of
// the prefixes below it. Text after '#' on a prefix line is an inline
// comment and names nothing. Diagnostics go to
// "sonavel_survane_lib::device::macfilter".
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace device::macfilter {

inline constexpr std::string_view LOG_TARGET = "sonavel_survane_lib::device::macfilter";

// Written to a missing "mac-filter.txt"; never rewritten afterwards.
extern const std::string_view DEFAULT_TEXT;

struct Entry {
  std::vector<std::uint8_t> prefix;  // 1 to 6 bytes
  std::string group;                 // label of the comment line above, may be empty

  bool operator==(const Entry&) const = default;
};

class MacFilter {
 public:
  MacFilter() = default;

  // Never fails: lines without 2, 4, 6, 8, 10 or 12 hexadecimal digits are
  // skipped silently. CR LF line ends read like LF.
  static MacFilter parse(std::string_view text);

  // Reads and parses the file. A missing file is created with DEFAULT_TEXT
  // (one plain write, its folder made first); a file that cannot be read or
  // is not UTF-8 is left untouched. Every failure is logged as a warning
  // and gives the default filter. An empty path (no configuration folder)
  // gives the default filter and writes nothing.
  static MacFilter load_or_create(const std::filesystem::path& path);

  // The first entry in file order whose prefix equals the MAC's first
  // bytes; null when none matches.
  const Entry* match(const std::array<std::uint8_t, 6>& mac) const;

  // An empty filter admits every device.
  bool empty() const { return entries_.empty(); }
  std::size_t size() const { return entries_.size(); }
  const std::vector<Entry>& entries() const { return entries_; }

 private:
  std::vector<Entry> entries_;
};

}  // namespace device::macfilter
