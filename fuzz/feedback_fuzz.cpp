// The send_feedback payload as the page sends it, and the mail it becomes.
// The message is read back with a small MIME reader of its own (RFC 5322
// header fields, RFC 2045 quoted-printable and base64, RFC 2046 multipart,
// RFC 2047 encoded words, RFC 2231 parameter sections), which must find:
//   - every line ended by CRLF, no bare CR or LF, none over 998 bytes;
//   - exactly the header fields the mail is made of, in order, and in each
//     part exactly its own: no payload text can add a header or a part;
//   - the subject, the sender's name and address, the HTML text, each
//     attachment's file name and bytes and the settings document, as given.
#include <cstring>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/config.h"
#include "fuzz_util.h"
#include "http/feedback.h"
#include "http/feedback_mime.h"

namespace {

namespace fb = http::feedback;
using Fields = std::vector<std::pair<std::string, std::string>>;

// Expected in To and envelope_to for each message, and in From too when the payload gives no
// address of its own.
constexpr std::string_view RECIPIENT = "feedback@example.com";

// Header fields, unfolded (each CRLF before white space removed).
std::optional<Fields> read_fields(std::string_view head) {
  // Gives nothing when a folded line comes before any field, a line has no colon or starts with
  // one, or a name holds a space, a control or a byte outside ASCII.
  Fields out;
  std::size_t at = 0;
  while (at < head.size()) {
    std::size_t end = head.find("\r\n", at);
    // The caller cuts the head before its blank line, so the last field has no CRLF; stepping end
    // + 2 then passes the size and ends the loop.
    if (end == std::string_view::npos) end = head.size();
    const std::string_view line = head.substr(at, end - at);
    at = end + 2;
    if (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
      if (out.empty()) return std::nullopt;
      // Only the CRLF goes and the white space stays, so "a", CRLF, " b" reads as "a b".
      out.back().second += line;
      continue;
    }
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    for (char c : line.substr(0, colon))
      if (c <= 0x20 || c >= 0x7f) return std::nullopt;
    std::string_view value = line.substr(colon + 1);
    // One space after the colon is dropped; a second one would stay in the value and fail the
    // exact comparisons later.
    if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    out.emplace_back(std::string(line.substr(0, colon)), std::string(value));
  }
  return out;
}

// Order and repeats are kept, so one comparison with a list finds a missing, added, doubled or
// moved field.
std::vector<std::string> names(const Fields& fields) {
  std::vector<std::string> out;
  for (const auto& f : fields) out.push_back(f.first);
  return out;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Line breaks are dropped wherever they stand, while any other character outside the alphabet
// fails. Empty text reads as an empty string.
std::optional<std::string> base64_read(std::string_view text) {
  static constexpr std::string_view ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string clean;
  for (char c : text)
    if (c != '\r' && c != '\n') clean += c;
  if (clean.size() % 4 != 0) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < clean.size(); i += 4) {
    std::uint32_t v = 0;
    int pad = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      const char c = clean[i + k];
      if (c == '=') {
        // Padding may stand only in the third or fourth place of the last group of four.
        if (i + 4 != clean.size() || k < 2) return std::nullopt;
        ++pad;
        v <<= 6;
        continue;
      }
      // Once a '=' has been seen the group may hold nothing else, so "TQ=A" is refused.
      if (pad > 0) return std::nullopt;
      const auto p = ALPHABET.find(c);
      if (p == std::string_view::npos) return std::nullopt;
      v = (v << 6) | static_cast<std::uint32_t>(p);
    }
    // Each '=' takes one byte off the three. "TQ==" gives 19 and 16, v becomes 0x4D0000, and with
    // pad at 2 only 0x4D, "M", is written.
    out += static_cast<char>((v >> 16) & 0xFF);
    if (pad < 2) out += static_cast<char>((v >> 8) & 0xFF);
    if (pad < 1) out += static_cast<char>(v & 0xFF);
  }
  return out;
}

// The lead byte sets the length and each byte after it must be of the form 10xxxxxx. 0xC3 shifted
// right by 5 is 6, so it asks for one more byte.
bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    // Zero means a byte that cannot lead, such as a stray continuation byte; the other test
    // catches a character cut off at the end, as when a word is split inside it.
    if (n == 0 || i + n > s.size()) return false;
    for (std::size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += n;
  }
  return true;
}

// RFC 2047 "=?UTF-8?B?...?=" words separated by white space; each word
// must decode on its own to whole UTF-8 sequences when the text is UTF-8.
std::optional<std::string> encoded_words_read(std::string_view text, bool utf8) {
  // White space between words is dropped, so a space of the text itself has to be inside a word.
  std::string out;
  std::size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
    if (at == text.size()) break;
    if (text.substr(at, 10) != "=?UTF-8?B?") return std::nullopt;
    // '?' is not a base64 character, so the first "?=" after the ten-character opening ends the
    // word.
    const std::size_t end = text.find("?=", at + 10);
    if (end == std::string_view::npos) return std::nullopt;
    // The limit of 75 counts the 12 characters of framing. That leaves 63, so at most 60 of
    // base64, or 45 bytes of text in a word.
    if (end + 2 - at > 75) return std::nullopt;
    auto word = base64_read(text.substr(at + 10, end - at - 10));
    if (!word.has_value()) return std::nullopt;
    if (utf8 && !valid_utf8(*word)) return std::nullopt;
    out += *word;
    at = end + 2;
  }
  return out;
}

// A header phrase: encoded words, a quoted string or atoms as they stand.
std::optional<std::string> phrase_read(std::string_view text, bool utf8) {
  if (text.starts_with("=?")) return encoded_words_read(text, utf8);
  if (text.starts_with("\"")) {
    // A lone quote is both first and last character, so the length is tested as well.
    if (text.size() < 2 || text.back() != '"') return std::nullopt;
    std::string out;
    for (std::size_t i = 1; i + 1 < text.size(); ++i) {
      if (text[i] == '\\') {
        // The character after a backslash must come before the closing quote; in "a\" the
        // backslash would take the closing quote itself, and the text is refused.
        if (i + 2 >= text.size()) return std::nullopt;
        ++i;
      } else if (text[i] == '"') {
        return std::nullopt;
      }
      out += text[i];
    }
    return out;
  }
  return std::string(text);
}

// The line counter runs over the encoded characters, not the decoded ones, because the limit of 76
// applies to the line as sent.
std::optional<std::string> quoted_printable_read(std::string_view text) {
  std::string out;
  std::size_t line = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text.substr(i, 2) == "\r\n") {
      if (line > 76) return std::nullopt;
      out += "\r\n";
      line = 0;
      ++i;
      continue;
    }
    ++line;
    const char c = text[i];
    if (c != '=') {
      // A CR or LF outside a CRLF pair ends up here and is refused, so such bytes must come as =0D
      // or =0A. Bytes from 0x80 up fail whether char is signed or not.
      if ((c < 0x20 && c != '\t') || c > 0x7e) return std::nullopt;
      out += c;
      continue;
    }
    if (text.substr(i + 1, 2) == "\r\n") {  // soft line break
      // The '=' of the soft break is already counted, so 75 characters and the '=' just fit.
      if (line > 76) return std::nullopt;
      line = 0;
      i += 2;
      continue;
    }
    if (i + 2 >= text.size()) return std::nullopt;
    const int hi = hex_digit(text[i + 1]), lo = hex_digit(text[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
    line += 2;
  }
  // The last line has no break after it, so its length is tested here.
  if (line > 76) return std::nullopt;
  return out;
}

std::optional<std::string> percent_read(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    if (i + 2 >= text.size()) return std::nullopt;
    const int hi = hex_digit(text[i + 1]), lo = hex_digit(text[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

// The file name of `attachment; filename="..."` or of its RFC 2231 forms
// (`filename*=UTF-8''...`, `filename*0*=UTF-8''...; filename*1*=...`).
std::optional<std::string> file_name_read(std::string_view value) {
  if (!value.starts_with("attachment")) return std::nullopt;
  std::size_t at = std::strlen("attachment");
  std::optional<std::string> plain;
  std::vector<std::string> sections;
  while (at < value.size()) {
    // After a value the position must be at the end or at a semicolon; text left over after a
    // closing quote fails here.
    if (value[at] != ';') return std::nullopt;
    ++at;
    while (at < value.size() && value[at] == ' ') ++at;
    const std::size_t eq = value.find('=', at);
    if (eq == std::string_view::npos) return std::nullopt;
    const std::string_view attr = value.substr(at, eq - at);
    at = eq + 1;
    std::string raw;
    if (at < value.size() && value[at] == '"') {
      const std::size_t start = at;
      ++at;
      while (at < value.size() && value[at] != '"') at += value[at] == '\\' ? 2 : 1;
      // A backslash steps over two characters and can carry the position past the end, so this
      // catches that as well as a missing closing quote.
      if (at >= value.size()) return std::nullopt;
      ++at;
      auto q = phrase_read(value.substr(start, at - start), false);
      if (!q.has_value()) return std::nullopt;
      raw = *q;
    } else {
      const std::size_t semi = std::min(value.find(';', at), value.size());
      raw = value.substr(at, semi - at);
      at = semi;
    }
    if (attr == "filename") {
      // The plain form may come once and never beside the extended forms, so two names cannot
      // compete.
      if (plain.has_value() || !sections.empty()) return std::nullopt;
      plain = raw;
    } else if (attr == "filename*" || attr == "filename*" + std::to_string(sections.size()) + "*") {
      // The section number must equal the count read so far: after *0* and *1* only *2* is
      // accepted, which rules out gaps, repeats and a changed order.
      if (plain.has_value() || (attr == "filename*" && !sections.empty())) return std::nullopt;
      std::string_view text = raw;
      // Only the first section carries the character set prefix, seven characters long.
      if (sections.empty()) {
        if (!text.starts_with("UTF-8''")) return std::nullopt;
        text.remove_prefix(7);
      }
      // Each section is decoded alone, so an escape split between two sections fails.
      auto decoded = percent_read(text);
      if (!decoded.has_value()) return std::nullopt;
      sections.push_back(*decoded);
    } else {
      return std::nullopt;
    }
  }
  if (plain.has_value()) return plain;
  if (sections.empty()) return std::nullopt;
  std::string out;
  for (const auto& s : sections) out += s;
  return out;
}

std::string trimmed(std::string_view s) {
  auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
  while (!s.empty() && ws(s.front())) s.remove_prefix(1);
  while (!s.empty() && ws(s.back())) s.remove_suffix(1);
  return std::string(s);
}

// A display name is one line: each run of controls stands as one space,
// none at either end.
std::string one_line(std::string_view name) {
  std::string out;
  for (char c : name) {
    const auto u = static_cast<unsigned char>(c);
    // The cast keeps UTF-8 bytes from 0x80 up out of the control range. CR, LF and a tab between
    // "a" and "b" give "a b", as a control after a space adds nothing.
    if (u >= 0x20 && u != 0x7f)
      out += c;
    else if (!out.empty() && out.back() != ' ')
      out += ' ';
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// The text of a mailbox field must be the name (if any) and the address.
void check_mailbox(const std::string& value, const std::string& name, const std::string& address, bool utf8) {
  // Without a name the field is the bare address, with no angle brackets.
  if (name.empty()) {
    FUZZ_CHECK(value == address);
    return;
  }
  // The address is matched from the end, so a name that itself contains " <" does not confuse the
  // split.
  const std::string tail = " <" + address + ">";
  FUZZ_CHECK(value.size() > tail.size() && value.ends_with(tail));
  const auto decoded = phrase_read(std::string_view(value).substr(0, value.size() - tail.size()), utf8);
  FUZZ_CHECK(decoded.has_value());
  FUZZ_CHECK(*decoded == name);
}

// What the HTML part must read back as: every line break as CRLF.
std::string crlf_lines(std::string_view text) {
  // A lone LF becomes CRLF, an existing CRLF stays single, and a lone CR is kept as it is.
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      out += "\r\n";
      ++i;
    } else if (text[i] == '\n') {
      out += "\r\n";
    } else {
      out += text[i];
    }
  }
  return out;
}

// Counts matches that do not overlap. The searched text must not be empty, or the position would
// never move on.
std::size_t count(std::string_view text, std::string_view what) {
  std::size_t n = 0;
  for (std::size_t at = 0; (at = text.find(what, at)) != std::string_view::npos; at += what.size()) ++n;
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fuzz::Exact in(data, size);
  const auto payload = fb::parse_payload(in.text());
  if (!payload.has_value()) return 0;
  static const nlohmann::json settings = nlohmann::json::parse(R"({"language":"de","meters":{"scale":"EBU +9"}})");
  // A fixed time, the clock's epoch, keeps the run's date independent of when it runs.
  const auto message = fb::build_message(*payload, RECIPIENT, settings, std::chrono::system_clock::time_point{});
  if (!message.has_value()) return 0;
  const std::string& text = message->text;

  // Line structure.
  for (std::size_t i = 0, line = 0; i < text.size(); ++i) {
    if (text[i] == '\r') FUZZ_CHECK(i + 1 < text.size() && text[i + 1] == '\n');
    if (text[i] == '\n') {
      FUZZ_CHECK(i > 0 && text[i - 1] == '\r');
      line = 0;
    } else {
      // The count goes up inside the check itself. The CR is counted and the LF is not, so 997
      // bytes before the CR are the most that pass.
      FUZZ_CHECK(++line <= 998);
    }
  }
  FUZZ_CHECK(text.ends_with("\r\n"));

  // Header.
  const std::size_t head_end = text.find("\r\n\r\n");
  FUZZ_CHECK(head_end != std::string::npos);
  const auto fields = read_fields(std::string_view(text).substr(0, head_end));
  FUZZ_CHECK(fields.has_value());
  const std::string from_address = trimmed(payload->fromEmail);
  const bool own_address = !from_address.empty();
  std::vector<std::string> want{"From", "Reply-To",   "To",           "Subject",
                                "Date", "Message-ID", "MIME-Version", "Content-Type"};
  // Reply-To, at index 1, is expected only when the sender gave an address.
  if (!own_address) want.erase(want.begin() + 1);
  FUZZ_CHECK(names(*fields) == want);
  // The names were compared just above, so a name from that list is always found; Reply-To may be
  // asked for only with an address of the sender's own.
  auto field = [&](std::string_view name) -> const std::string& {
    for (const auto& f : *fields)
      if (f.first == name) return f.second;
    std::abort();
  };

  // Judged on the whole input. Input that is not UTF-8 switches off only the test of single words;
  // the decoded text must still match.
  const bool utf8 = valid_utf8(in.text());
  const std::string name = one_line(trimmed(payload->displayName));
  if (own_address) {
    check_mailbox(field("From"), name, from_address, utf8);
    check_mailbox(field("Reply-To"), name, from_address, utf8);
    FUZZ_CHECK(message->envelope_from == from_address);
  } else {
    check_mailbox(field("From"), std::string(fb::DISPLAY_NAME), std::string(RECIPIENT), utf8);
  }
  check_mailbox(field("To"), std::string(fb::DISPLAY_NAME), std::string(RECIPIENT), utf8);
  FUZZ_CHECK(message->envelope_to == RECIPIENT);

  const std::string& subject = field("Subject");
  // A subject holding "=?" anywhere must be encoded throughout, so a given subject with those
  // characters cannot pass as plain text.
  if (subject.find("=?") != std::string::npos) {
    const auto decoded = encoded_words_read(subject, utf8);
    FUZZ_CHECK(decoded.has_value());
    FUZZ_CHECK(*decoded == payload->subject);
  } else {
    FUZZ_CHECK(subject == payload->subject);
  }

  // Body: the parts between the boundary lines, and the boundary nowhere else.
  const std::string& type = field("Content-Type");
  const std::string_view MARK = "multipart/mixed; boundary=\"";
  FUZZ_CHECK(type.starts_with(MARK) && type.ends_with("\""));
  const std::string boundary = type.substr(MARK.size(), type.size() - MARK.size() - 1);
  FUZZ_CHECK(!boundary.empty());
  const std::string_view body = std::string_view(text).substr(head_end + 4);
  const std::string first = "--" + boundary + "\r\n";
  const std::string last = "\r\n--" + boundary + "--\r\n";
  // The size test makes sure the opening and closing lines do not share bytes; without it the
  // length taken below could wrap around.
  FUZZ_CHECK(body.starts_with(first) && body.ends_with(last) && body.size() >= first.size() + last.size());
  // The HTML text comes first and the settings document last. Three attachments make five parts
  // and six boundary lines, the closing one included.
  const std::size_t parts_expected = payload->attachments.size() + 2;
  // Counted over the whole message without the line breaks, so a boundary in the middle of some
  // content is found too.
  FUZZ_CHECK(count(text, "--" + boundary) == parts_expected + 1);
  std::vector<std::string_view> parts;
  {
    std::string_view rest = body.substr(first.size(), body.size() - first.size() - last.size());
    const std::string between = "\r\n--" + boundary + "\r\n";
    for (;;) {
      const std::size_t at = rest.find(between);
      parts.push_back(rest.substr(0, at));
      if (at == std::string_view::npos) break;
      rest.remove_prefix(at + between.size());
    }
  }
  FUZZ_CHECK(parts.size() == parts_expected);

  struct Part {
    Fields fields;
    // Points into the message text, so a Part must not outlive the message.
    std::string_view content;
  };
  auto read_part = [&](std::string_view part) {
    const std::size_t end = part.find("\r\n\r\n");
    FUZZ_CHECK(end != std::string_view::npos);
    auto f = read_fields(part.substr(0, end));
    FUZZ_CHECK(f.has_value());
    return Part{std::move(*f), part.substr(end + 4)};
  };

  const Part html = read_part(parts[0]);
  // The fields are read by index below, which holds only after this check of names and order.
  FUZZ_CHECK(names(html.fields) == (std::vector<std::string>{"Content-Type", "Content-Transfer-Encoding"}));
  FUZZ_CHECK(html.fields[0].second == "text/html; charset=utf-8");
  FUZZ_CHECK(html.fields[1].second == "quoted-printable");
  const auto html_text = quoted_printable_read(html.content);
  FUZZ_CHECK(html_text.has_value());
  FUZZ_CHECK(*html_text == crlf_lines(payload->htmlBody));

  // Leaves the Content-Type value to the caller and returns the part for that.
  auto check_file = [&](std::string_view part, const std::string& file_name, const std::vector<std::uint8_t>& bytes) {
    const Part p = read_part(part);
    FUZZ_CHECK(names(p.fields) ==
               (std::vector<std::string>{"Content-Type", "Content-Disposition", "Content-Transfer-Encoding"}));
    FUZZ_CHECK(p.fields[2].second == "base64");
    const auto got_name = file_name_read(p.fields[1].second);
    FUZZ_CHECK(got_name.has_value());
    FUZZ_CHECK(*got_name == file_name);
    const auto got = base64_read(p.content);
    FUZZ_CHECK(got.has_value());
    FUZZ_CHECK(*got == std::string(bytes.begin(), bytes.end()));
    // base64_read ignores line breaks, so the line length needs a pass of its own.
    for (std::size_t at = 0, end; at < p.content.size(); at = end + 2) {
      end = p.content.find("\r\n", at);
      if (end == std::string_view::npos) end = p.content.size();
      FUZZ_CHECK(end - at <= 76);
    }
    return p;
  };
  for (std::size_t i = 0; i < payload->attachments.size(); ++i) {
    const auto& a = payload->attachments[i];
    // Part 0 is the HTML text, so attachment i is part i + 1, in the payload's order.
    const Part p = check_file(parts[i + 1], a.name, fb::mime::attachment_bytes(a.data));
    const auto given_type = fb::mime::content_type(a.mime);
    // Only the fallback is compared: when content_type yields nothing for the given type, the part
    // must be plain text.
    if (!given_type.has_value()) FUZZ_CHECK(p.fields[0].second == "text/plain; charset=utf-8");
  }
  const std::string doc = config::pretty(settings).value();
  check_file(parts.back(), "settings.json", std::vector<std::uint8_t>(doc.begin(), doc.end()));
  return 0;
}
