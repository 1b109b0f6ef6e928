#include "http/feedback_mime.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <ctime>

namespace http::feedback::mime {
namespace {

// RFC 5322 3.2.5 recommends 78 characters a line; 998 is the hard limit.
constexpr std::size_t LINE = 78;
// An encoded word is at most 75 characters (RFC 2047 2).
constexpr std::size_t ENCODED_WORD_MAX = 75;
constexpr std::string_view EW_OPEN = "=?UTF-8?B?";
constexpr std::string_view EW_CLOSE = "?=";
// Printable runs longer than this cannot be folded usefully: encode them.
constexpr std::size_t LONGEST_FOLDABLE_RUN = 900;
constexpr std::size_t QP_LINE = 76;
constexpr std::size_t B64_LINE = 76;
constexpr std::size_t FILENAME_PLAIN_MAX = 60;
constexpr std::size_t RFC2231_SECTION = 50;

constexpr std::string_view B64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view HEX = "0123456789ABCDEF";

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

// RFC 5322 3.2.3 atext.
bool is_atext(char c) {
  return is_alpha(c) || is_digit(c) || std::string_view("!#$%&'*+-/=?^_`{|}~").find(c) != std::string_view::npos;
}

// RFC 2045 5.1 token characters.
bool is_token(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u > 0x20 && u < 0x7f && std::string_view("()<>@,;:\\\"/[]?=").find(c) == std::string_view::npos;
}

// RFC 2231 7 attribute-char, the bytes that need no percent-encoding.
bool is_attribute_char(char c) {
  return is_alpha(c) || is_digit(c) || std::string_view("!#$&+-.^_`|~").find(c) != std::string_view::npos;
}

bool printable_ascii(std::string_view s) {
  for (char c : s) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u > 0x7e) return false;
  }
  return true;
}

// Text that a header cannot carry as it stands.
bool needs_encoding(std::string_view s) {
  if (!printable_ascii(s)) return true;
  if (s.find("=?") != std::string_view::npos) return true;
  if (!s.empty() && (s.front() == ' ' || s.back() == ' ')) return true;
  std::size_t run = 0;
  for (char c : s) {
    run = (c == ' ') ? 0 : run + 1;
    if (run > LONGEST_FOLDABLE_RUN) return true;
  }
  return false;
}

std::size_t last_line_size(std::string_view s, std::size_t first_line_used) {
  const std::size_t nl = s.rfind('\n');
  return nl == std::string_view::npos ? first_line_used + s.size() : s.size() - nl - 1;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_ws(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_ws(s.back())) s.remove_suffix(1);
  return s;
}

std::string quote(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

std::span<const std::uint8_t> as_bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

bool valid_domain(std::string_view d) {
  if (d.size() >= 2 && d.front() == '[' && d.back() == ']') {
    // Address literal (RFC 5321 4.1.3): printable ASCII without brackets
    // and backslash inside.
    const std::string_view inner = d.substr(1, d.size() - 2);
    if (inner.empty()) return false;
    for (char c : inner) {
      const auto u = static_cast<unsigned char>(c);
      if (u < 0x21 || u > 0x7e || c == '[' || c == ']' || c == '\\') return false;
    }
    return true;
  }
  if (d.empty() || d.size() > 253) return false;
  std::size_t start = 0;
  while (start <= d.size()) {
    std::size_t dot = d.find('.', start);
    if (dot == std::string_view::npos) dot = d.size();
    const std::string_view label = d.substr(start, dot - start);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
    for (char c : label)
      if (!is_alpha(c) && !is_digit(c) && c != '-') return false;
    start = dot + 1;
  }
  return true;
}

bool valid_local(std::string_view l) {
  if (l.empty() || l.size() > 64 || l.front() == '.' || l.back() == '.') return false;
  for (std::size_t i = 0; i < l.size(); ++i) {
    if (l[i] == '.') {
      if (l[i + 1] == '.') return false;
    } else if (!is_atext(l[i])) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::expected<Address, std::string> parse_address(std::string_view text) {
  const std::size_t at = text.rfind('@');
  if (at == std::string_view::npos || at == 0 || at + 1 == text.size())
    return std::unexpected(std::string("Missing domain or user"));
  const std::string_view local = text.substr(0, at), domain = text.substr(at + 1);
  if (!valid_local(local)) return std::unexpected(std::string("Invalid email user"));
  if (!valid_domain(domain) || text.size() > 254) return std::unexpected(std::string("Invalid email domain"));
  return Address{std::string(local), std::string(domain)};
}

std::string encoded_words(std::string_view text, std::size_t first_line_used) {
  constexpr std::size_t OVERHEAD = EW_OPEN.size() + EW_CLOSE.size();
  constexpr std::size_t SHORTEST = OVERHEAD + 8;  // two base64 quads
  std::string out;
  std::size_t pos = 0;
  do {
    // The first word fills what is left of the header's line; the others
    // start a folded line of their own.
    const std::size_t used = out.empty() ? first_line_used : 1;
    const std::size_t room = std::clamp(LINE > used ? LINE - used : 0, SHORTEST, ENCODED_WORD_MAX);
    std::size_t take = (room - OVERHEAD) / 4 * 3;
    if (pos + take < text.size()) {
      // Keep each UTF-8 sequence whole (RFC 2047 5: words decode alone).
      std::size_t cut = pos + take;
      while (cut > pos && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
      if (cut > pos) take = cut - pos;
    } else {
      take = text.size() - pos;
    }
    if (!out.empty()) out += "\r\n ";
    out += EW_OPEN;
    out += base64(as_bytes(text.substr(pos, take)));
    out += EW_CLOSE;
    pos += take;
  } while (pos < text.size());
  return out;
}

namespace {

// Folds before a space that follows a word once the line would pass LINE;
// unfolding (removing CRLF) gives the text back exactly. `used` is what the
// first line already holds.
std::string fold_at_spaces(std::string_view value, std::size_t used) {
  std::string out;
  std::size_t start = 0;
  while (start < value.size()) {
    std::size_t end = start;
    while (end < value.size() && value[end] == ' ') ++end;
    while (end < value.size() && value[end] != ' ') ++end;
    const std::string_view chunk = value.substr(start, end - start);
    if (start > 0 && used + chunk.size() > LINE) {
      out += "\r\n";
      used = 0;
    }
    out += chunk;
    used += chunk.size();
    start = end;
  }
  return out;
}

}  // namespace

std::string unstructured(std::string_view value, std::size_t header_name_size) {
  if (needs_encoding(value)) return encoded_words(value, header_name_size + 1);
  return fold_at_spaces(value, header_name_size + 1);
}

std::string mailbox(std::string_view raw_name, const Address& address, std::size_t header_name_size) {
  const std::string addr = address.text();
  // A display name is one line of text (RFC 5322 3.4 phrase): readers
  // refuse one that decodes to line breaks, so controls become a space.
  std::string name;
  for (char c : raw_name) {
    const auto u = static_cast<unsigned char>(c);
    const bool control = u < 0x20 || u == 0x7f;
    if (!control)
      name += c;
    else if (!name.empty() && name.back() != ' ')
      name += ' ';
  }
  while (!name.empty() && name.back() == ' ') name.pop_back();
  if (name.empty()) return addr;
  std::string phrase;
  if (needs_encoding(name)) {
    phrase = encoded_words(name, header_name_size + 1);
  } else {
    bool atoms = true;
    for (char c : name)
      if (c != ' ' && !is_atext(c)) atoms = false;
    // A quoted string may be folded too (RFC 5322 3.2.4: FWS inside it).
    phrase = fold_at_spaces(atoms ? std::string(name) : quote(name), header_name_size + 1);
  }
  const std::size_t used = last_line_size(phrase, header_name_size + 1);
  return phrase + (used + addr.size() + 3 > LINE ? "\r\n <" : " <") + addr + ">";
}

std::string attachment_disposition(std::string_view file_name) {
  if (printable_ascii(file_name) && file_name.size() <= FILENAME_PLAIN_MAX && !file_name.empty())
    return "attachment; filename=" + quote(file_name);
  // RFC 2231 3 and 4: charset, then percent-encoded sections of bounded size.
  std::vector<std::string> sections(1);
  for (char c : file_name) {
    std::string piece(1, c);
    if (!is_attribute_char(c)) {
      const auto u = static_cast<unsigned char>(c);
      piece = {'%', HEX[u >> 4], HEX[u & 0x0F]};
    }
    if (sections.back().size() + piece.size() > RFC2231_SECTION) sections.emplace_back();
    sections.back() += piece;
  }
  if (sections.size() == 1) return "attachment;\r\n filename*=UTF-8''" + sections[0];
  std::string out = "attachment";
  for (std::size_t i = 0; i < sections.size(); ++i)
    out += fmt::format(";\r\n filename*{}*={}{}", i, i == 0 ? "UTF-8''" : "", sections[i]);
  return out;
}

std::optional<std::string> content_type(std::string_view text) {
  text = trim(text);
  std::size_t i = 0;
  auto token = [&](std::string& out) {
    const std::size_t start = i;
    while (i < text.size() && is_token(text[i])) ++i;
    out.assign(text.substr(start, i - start));
    return i > start;
  };
  auto skip_ws = [&] {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  };
  std::string type, subtype;
  if (!token(type) || i >= text.size() || text[i] != '/') return std::nullopt;
  ++i;
  if (!token(subtype)) return std::nullopt;
  std::string out;
  for (char c : type) out += lower(c);
  out += '/';
  for (char c : subtype) out += lower(c);
  while (true) {
    skip_ws();
    if (i >= text.size()) break;
    if (text[i] != ';') return std::nullopt;
    ++i;
    skip_ws();
    if (i >= text.size()) break;
    std::string attr, value;
    if (!token(attr)) return std::nullopt;
    skip_ws();
    if (i >= text.size() || text[i] != '=') return std::nullopt;
    ++i;
    skip_ws();
    if (i < text.size() && text[i] == '"') {
      ++i;
      bool closed = false;
      while (i < text.size()) {
        char c = text[i++];
        if (c == '"') {
          closed = true;
          break;
        }
        if (c == '\\') {
          if (i >= text.size()) return std::nullopt;
          c = text[i++];
        }
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u > 0x7e) return std::nullopt;
        value += c;
      }
      if (!closed) return std::nullopt;
    } else if (!token(value)) {
      return std::nullopt;
    }
    bool plain = !value.empty();
    for (char c : value) plain = plain && is_token(c);
    out += "; ";
    for (char c : attr) out += lower(c);
    out += '=';
    out += plain ? value : quote(value);
  }
  return out;
}

std::string base64(std::span<const std::uint8_t> data) {
  std::string out;
  out.reserve((data.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= data.size(); i += 3) {
    const std::uint32_t v = (std::uint32_t{data[i]} << 16) | (std::uint32_t{data[i + 1]} << 8) | data[i + 2];
    out += B64[(v >> 18) & 63];
    out += B64[(v >> 12) & 63];
    out += B64[(v >> 6) & 63];
    out += B64[v & 63];
  }
  if (i + 1 == data.size()) {
    const std::uint32_t v = std::uint32_t{data[i]} << 16;
    out += B64[(v >> 18) & 63];
    out += B64[(v >> 12) & 63];
    out += "==";
  } else if (i + 2 == data.size()) {
    const std::uint32_t v = (std::uint32_t{data[i]} << 16) | (std::uint32_t{data[i + 1]} << 8);
    out += B64[(v >> 18) & 63];
    out += B64[(v >> 12) & 63];
    out += B64[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

std::string base64_lines(std::span<const std::uint8_t> data) {
  const std::string flat = base64(data);
  std::string out;
  out.reserve(flat.size() + flat.size() / B64_LINE * 2 + 2);
  for (std::size_t i = 0; i < flat.size(); i += B64_LINE) {
    out.append(flat, i, B64_LINE);
    out += "\r\n";
  }
  return out;
}

std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  std::uint32_t acc = 0;
  int bits = 0;
  std::size_t digits = 0, padding = 0;
  for (char c : text) {
    if (is_ws(c)) continue;
    if (c == '=') {
      ++padding;
      continue;
    }
    if (padding > 0) return std::nullopt;  // data after padding
    const std::size_t v = B64.find(c);
    if (v == std::string_view::npos) return std::nullopt;
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    ++digits;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>((acc >> bits) & 0xFF));
    }
  }
  if (digits % 4 == 1 || padding > 2 || (padding > 0 && (digits + padding) % 4 != 0)) return std::nullopt;
  return out;
}

std::string quoted_printable(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  std::size_t col = 0;
  auto put = [&](std::string_view piece) {
    if (col + piece.size() > QP_LINE - 1) {
      out += "=\r\n";  // soft line break
      col = 0;
    }
    out += piece;
    col += piece.size();
  };
  auto encoded = [](unsigned char u) { return std::string{'=', HEX[u >> 4], HEX[u & 0x0F]}; };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const auto u = static_cast<unsigned char>(c);
    const bool at_break = i + 1 == text.size() || text[i + 1] == '\n' ||
                          (text[i + 1] == '\r' && i + 2 < text.size() && text[i + 2] == '\n');
    if (c == '\n' || (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) {
      if (c == '\r') ++i;
      out += "\r\n";
      col = 0;
    } else if ((c == ' ' || c == '\t') && !at_break) {
      put(std::string_view(&c, 1));
    } else if (u >= 33 && u <= 126 && c != '=') {
      // A dot opening a line could end the SMTP data (RFC 5321 4.5.2).
      if (c == '.' && (col == 0 || col + 1 > QP_LINE - 1))
        put(encoded(u));
      else
        put(std::string_view(&c, 1));
    } else {
      put(encoded(u));
    }
  }
  return out;
}

std::vector<std::uint8_t> attachment_bytes(std::string_view data) {
  // GCC 12 at -O3 loses the range's length across the inlined vector
  // constructor and warns that copying it writes into a region of size 0
  // (-Wstringop-overflow); the vector is allocated with exactly
  // data.size() bytes first, so the copy always fits.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wstringop-overflow"
  const auto given = [&] { return std::vector<std::uint8_t>(data.begin(), data.end()); };
#pragma GCC diagnostic pop
  constexpr std::string_view SCHEME = "data:";
  constexpr std::string_view MARK = ";base64";
  if (data.size() < SCHEME.size()) return given();
  for (std::size_t i = 0; i < SCHEME.size(); ++i)
    if (lower(data[i]) != SCHEME[i]) return given();
  const std::size_t comma = data.find(',');
  if (comma == std::string_view::npos) return given();
  const std::string_view meta = data.substr(SCHEME.size(), comma - SCHEME.size());
  if (meta.size() < MARK.size()) return given();
  for (std::size_t i = 0; i < MARK.size(); ++i)
    if (lower(meta[meta.size() - MARK.size() + i]) != MARK[i]) return given();
  auto decoded = base64_decode(data.substr(comma + 1));
  return decoded.has_value() ? std::move(*decoded) : given();
}

std::string date_header(std::chrono::system_clock::time_point when) {
  static constexpr std::array<const char*, 7> DAYS = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr std::array<const char*, 12> MONTHS = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm tm{};
  ::localtime_r(&t, &tm);
  const long offset_min = tm.tm_gmtoff / 60;
  const long abs_min = offset_min < 0 ? -offset_min : offset_min;
  return fmt::format("{}, {:02} {} {:04} {:02}:{:02}:{:02} {}{:02}{:02}", DAYS[static_cast<std::size_t>(tm.tm_wday)],
                     tm.tm_mday, MONTHS[static_cast<std::size_t>(tm.tm_mon)], tm.tm_year + 1900, tm.tm_hour, tm.tm_min,
                     tm.tm_sec, offset_min < 0 ? '-' : '+', abs_min / 60, abs_min % 60);
}

}  // namespace http::feedback::mime
