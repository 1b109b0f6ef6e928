// Payload readers and the message's encodings; the relay round trip with an
// independent reader runs in feedback_nstest.cpp.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "http/feedback.h"
#include "http/feedback_mime.h"

namespace fb = http::feedback;
namespace mime = http::feedback::mime;

namespace {

// Splits at CRLF only, so a lone CR or LF stays inside its line, where the character checks of the
// tests find it. A final CRLF adds no empty line: "a\r\nb\r\n" gives "a" and "b", and an empty
// text gives nothing.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t nl = text.find("\r\n", start);
    // For a last line without CRLF, nl becomes the size and start then lies past the end, which
    // stops the loop.
    if (nl == std::string::npos) nl = text.size();
    out.push_back(text.substr(start, nl - start));
    start = nl + 2;
  }
  return out;
}

// An independent quoted-printable reader (RFC 2045 6.7).
std::string qp_decode(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // The soft line break has to be tested before the hex form, because "=\r\n" also has two
    // characters after the "=" and std::stoi would throw on them. The extra step of 2 plus the
    // loop's own skips all three.
    if (s[i] == '=' && i + 2 < s.size() && s[i + 1] == '\r' && s[i + 2] == '\n') {
      i += 2;
    } else if (s[i] == '=' && i + 2 < s.size()) {
      // Base 16 turns "=C3" into the single byte 0xC3, so a UTF-8 character comes back one byte at
      // a time.
      out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

std::string bytes_text(const std::vector<std::uint8_t>& b) { return {b.begin(), b.end()}; }

// Decodes a header's RFC 2047 words (B encoding), unfolding first.
std::string decode_words(const std::string& value) {
  // Collects just the contents of the words and passes over whatever stands between them, such as
  // the line break and space of a fold. It therefore suits values made up entirely of encoded
  // words.
  std::string out;
  std::size_t pos = 0;
  while ((pos = value.find("=?UTF-8?B?", pos)) != std::string::npos) {
    // The search starts 10 characters on, the length of "=?UTF-8?B?", so that the end mark is
    // looked for in the encoded data and not in the opening.
    const std::size_t end = value.find("?=", pos + 10);
    auto bytes = mime::base64_decode(value.substr(pos + 10, end - pos - 10));
    // value() throws when the base64 cannot be decoded, which fails the calling test.
    out += bytes_text(bytes.value());
    pos = end + 2;
  }
  return out;
}

// Applied to one encoded word at a time, this shows that no character was split between two words.
// The lead byte gives the length, for example 0xE2 >> 4 is 14, so three bytes, and a continuation
// byte in lead position gives 0 and is refused.
bool valid_utf8(const std::string& s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    const std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (std::size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += n;
  }
  return true;
}

// `levels` arrays, one inside the other, around `inner`.
std::string nested(std::size_t levels, std::string_view inner = "") {
  // nested(2, "x") gives "[[x]]".
  return std::string(levels, '[') + std::string(inner) + std::string(levels, ']');
}

}  // namespace

TEST(FeedbackPayloadReader, FormsAndErrors) {
  struct Case {
    std::string name, text;
    std::string error;  // "" for success
  };
  const std::string att = R"({"name":"a.png","mime":"image/png","data":"x"})";
  // Cases without an error must all describe the same payload, since one set of checks serves
  // them. The array form takes the fields by position. Repeating a known field is an error, while
  // repeats among unknown keys pass, also inside an unknown object.
  const std::vector<Case> cases = {
      {"object",
       R"({"displayName":"D","fromEmail":"f@x.org","subject":"S","htmlBody":"<p>","attachments":[)" + att + "]}", ""},
      {"array", R"(["D","f@x.org","S","<p>",[["a.png","image/png","x"]]])", ""},
      {"unknown keys and repeated unknown keys ignored",
       R"({"x":1,"x":2,"displayName":"D","fromEmail":"f@x.org","subject":"S","htmlBody":"<p>","attachments":[{"name":"a.png","mime":"image/png","data":"x","size":3}],"extra":{"subject":1,"subject":2}})",
       ""},
      {"repeated field",
       R"({"displayName":"D","fromEmail":"","subject":"S","subject":"T","htmlBody":"","attachments":[]})",
       "duplicate field `subject`"},
      {"repeated attachment field",
       R"({"displayName":"D","fromEmail":"","subject":"S","htmlBody":"","attachments":[{"name":"a","name":"b","mime":"m","data":"d"}]})",
       "duplicate field `name`"},
      {"repeated attachment field, array payload", R"(["D","","S","",[{"name":"a","mime":"m","mime":"n","data":"d"}]])",
       "duplicate field `mime`"},
      {"missing field", R"({"displayName":"D","fromEmail":"","subject":"S","attachments":[]})",
       "missing field `htmlBody`"},
      {"missing attachment field",
       R"({"displayName":"D","fromEmail":"","subject":"S","htmlBody":"","attachments":[{"name":"a","mime":"m"}]})",
       "missing field `data`"},
      {"wrong type", R"({"displayName":"D","fromEmail":"","subject":5,"htmlBody":"","attachments":[]})",
       "invalid type: integer `5`, expected a string"},
      {"attachments not a list", R"({"displayName":"D","fromEmail":"","subject":"S","htmlBody":"","attachments":"x"})",
       "invalid type: string \"x\", expected a sequence"},
      {"short array", R"(["D","","S",""])", "invalid length 4, expected struct FeedbackPayload with 5 elements"},
      {"attachment short array", R"(["D","","S","",[["a","b"]]])",
       "invalid length 2, expected struct FeedbackAttachment with 3 elements"},
      {"not a struct", "true", "invalid type: boolean `true`, expected struct FeedbackPayload"},
      {"nesting too deep",
       R"({"displayName":"D","fromEmail":"","subject":"S","htmlBody":"","attachments":)" + nested(100000) + "}",
       "nested deeper than 128 levels"},
      {"nesting too deep, array payload", nested(100000), "nested deeper than 128 levels"},
  };
  // The two nesting cases hold 100000 open brackets, once inside a field and once as the payload
  // itself. Both must return the depth error, where a reader recursing without a limit could
  // exhaust the stack.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = fb::parse_payload(c.text);
    if (c.error.empty()) {
      ASSERT_TRUE(r.has_value()) << r.error();
      EXPECT_EQ(r->displayName, "D");
      EXPECT_EQ(r->subject, "S");
      ASSERT_EQ(r->attachments.size(), 1u);
      EXPECT_EQ(r->attachments[0].name, "a.png");
      EXPECT_EQ(r->attachments[0].mime, "image/png");
      EXPECT_EQ(r->attachments[0].data, "x");
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error(), c.error);
    }
  }
  // Text that is cut off fails in the JSON parser, so only the phrase "parse error" is looked for
  // and not the full wording.
  const auto bad = fb::parse_payload("{\"displayName\":");
  ASSERT_FALSE(bad.has_value());
  EXPECT_NE(bad.error().find("parse error"), std::string::npos) << bad.error();

  EXPECT_TRUE(fb::parse_attachment(R"(["n","m","d"])").has_value());
  // The two "data" keys are not neighbours and all three fields are present, so the repeat has to
  // be noticed over the whole object.
  const auto dup = fb::parse_attachment(R"({"name":"a","data":"b","mime":"c","data":"e"})");
  ASSERT_FALSE(dup.has_value());
  EXPECT_EQ(dup.error(), "duplicate field `data`");
}

TEST(FeedbackMime, Addresses) {
  struct Case {
    std::string text, error;
  };
  // The last case shows that the split is at the last "@": the domain is then the valid "y.z" and
  // everything before it is the bad user. A split at the first "@" would report the domain
  // instead.
  const std::vector<Case> cases = {
      {"zoe@example.org", ""},
      {"first.last+tag@sub.example.co.uk", ""},
      {"o'brien@[192.0.2.1]", ""},
      {"zoe", "Missing domain or user"},
      {"@example.org", "Missing domain or user"},
      {"zoe@", "Missing domain or user"},
      {"zo e@example.org", "Invalid email user"},
      {"zoe..x@example.org", "Invalid email user"},
      {"zoe\r\n@example.org", "Invalid email user"},
      {"zoë@example.org", "Invalid email user"},
      {"zoe@exa mple.org", "Invalid email domain"},
      {"zoe@-example.org", "Invalid email domain"},
      {"zoe@example..org", "Invalid email domain"},
      {"zoe@example.org>\r\nBcc: x@y.z", "Invalid email user"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto r = mime::parse_address(c.text);
    if (c.error.empty()) {
      ASSERT_TRUE(r.has_value()) << r.error();
      // An accepted address is kept as written, with nothing normalised.
      EXPECT_EQ(r->text(), c.text);
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error(), c.error);
    }
  }
}

// Accepted types come back in one normal form: outer blanks and a trailing ";" go, type and
// parameter names become lower case, and a value keeps its quotes only if it needs them, as "a
// b.bin" does for its space. nullopt means the text is not a usable type.
TEST(FeedbackMime, ContentTypes) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"image/png", "image/png"},
      {" IMAGE/PNG ", "image/png"},
      {"text/csv; charset=utf-8", "text/csv; charset=utf-8"},
      {"text/plain;Charset=\"utf-8\"", "text/plain; charset=utf-8"},
      {"application/x-thing; name=\"a b.bin\"", "application/x-thing; name=\"a b.bin\""},
      {"a/b;", "a/b"},
      {"notamime", std::nullopt},
      {"text/", std::nullopt},
      {"/plain", std::nullopt},
      {"text/plain\r\nX-Injected: yes", std::nullopt},
      {"text/plain; charset", std::nullopt},
      {"text/plain; name=\"open", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [in, want] : cases) {
    SCOPED_TRACE(in);
    EXPECT_EQ(mime::content_type(in), want);
  }
}

// Only a data URL marked as base64 whose content decodes is turned into bytes. Everything else,
// including "@@@" after a proper prefix, is passed on unchanged, so no attachment is lost to a
// decoding error.
TEST(FeedbackMime, AttachmentBytes) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"data:image/png;base64,iVBORw0KGgo=", std::string("\x89PNG\r\n\x1a\n", 8)},
      {"DATA:image/png;BASE64,aGk", "hi"},  // scheme case and missing padding
      {"data:;base64,aG k=\r\n", "hi"},
      {"data:text/plain,hello", "data:text/plain,hello"},  // not base64: as given
      {"data:image/png;base64,@@@", "data:image/png;base64,@@@"},
      {"data:image/png;base64", "data:image/png;base64"},
      {"plain text; base64,aGk=", "plain text; base64,aGk="},
      {"", ""},
  };
  for (const auto& [in, want] : cases) {
    SCOPED_TRACE(in);
    EXPECT_EQ(bytes_text(mime::attachment_bytes(in)), want);
  }
}

TEST(FeedbackMime, QuotedPrintableKeepsLinesShortAndReadsBack) {
  // The texts aim at the hard spots: overlong lines, blanks before a line break, a lone CR, dots
  // that could land at the start of a wrapped line, a long run of spaces, and "=" signs that take
  // three characters each and must not be cut.
  const std::vector<std::string> cases = {
      std::string(3000, 'w'),
      "a = b\n.\n.starts\nend  \nGrüße\t\n",
      "crlf\r\nlone\rcr",
      std::string(200, '.') + "\n" + std::string(150, ' ') + "x",
      std::string(80, '=') + "\xE2\x80\x93",
  };
  for (const auto& text : cases) {
    SCOPED_TRACE(text.substr(0, 40));
    const std::string qp = mime::quoted_printable(text);
    // Line breaks come back as CRLF, the text type's canonical form.
    std::string want;
    // Builds the expected text: the CR of a CRLF is skipped and written again with its LF, so
    // "a\nb" and "a\r\nb" both give "a\r\nb". A CR without LF stays as it is.
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
      if (text[i] == '\n') want += '\r';
      want += text[i];
    }
    EXPECT_EQ(qp_decode(qp), want);
    for (const auto& line : lines_of(qp)) {
      // The limit of 76 includes the "=" that ends a wrapped line.
      EXPECT_LE(line.size(), 76u) << line;
      // A line holding just a dot ends the message in SMTP, so a dot at the start of a line has to
      // be written in encoded form.
      EXPECT_FALSE(line.starts_with(".")) << line;
      // back() is undefined on an empty string, hence the guard. A blank at the end of a line may
      // be stripped on the way, so it must be encoded or followed by a soft break.
      if (!line.empty()) {
        EXPECT_NE(line.back(), ' ');
      }
      for (char c : line) {
        const auto u = static_cast<unsigned char>(c);
        // The lower bound also rules out a raw tab, so the one in "Grüße\t" has to be encoded.
        EXPECT_TRUE(u >= 0x20 && u < 0x7f) << static_cast<int>(u);
      }
    }
  }
}

TEST(FeedbackMime, HeaderTextsAreEncodedOrFolded) {
  // The text that already looks like an encoded word has to be encoded once more, or a reader
  // would show "Hi" instead of the characters typed. The two long texts without spaces offer no
  // place to fold.
  const std::vector<std::string> cases = {
      "Feature request",
      "Störung am Gerät \u2013 Ü",
      "Hi\r\nX-Injected: yes",
      "=?UTF-8?B?SGk=?=",
      " leading space",
      std::string(40, 'x') + " " + std::string(50, 'y') + "  " + std::string(60, 'z'),
      std::string(120, 'a') + "\u00fc" + std::string(100, 'b') + "\u20ac\u20ac\u20ac",
      std::string(1000, 'k'),
  };
  for (const auto& text : cases) {
    SCOPED_TRACE(text.substr(0, 40));
    const std::string value = mime::unstructured(text, 8);
    const std::string line = "Subject: " + value;
    const auto lines = lines_of(line);
    for (std::size_t i = 0; i < lines.size(); ++i) {
      // 78 applies only to a text without spaces below 200 bytes, otherwise the hard limit of 998
      // does. The 1000 letters "k" exceed even that on one line, so they cannot go out plain.
      EXPECT_LE(lines[i].size(), text.find(' ') == std::string::npos && text.size() < 200 ? 78u : 998u);
      if (i > 0) {
        EXPECT_TRUE(lines[i].starts_with(" ")) << lines[i];  // continuation, never a new header
      }
      for (char c : lines[i]) EXPECT_GE(static_cast<unsigned char>(c), 0x20);
    }
    // A value without encoded words must give the text back once the CRLFs are removed. The space
    // after each break stays, because it belongs to the text, so double and leading spaces survive
    // too.
    if (value.find("=?UTF-8?B?") == std::string::npos) {
      std::string unfolded = value;
      for (std::size_t at; (at = unfolded.find("\r\n")) != std::string::npos;) unfolded.erase(at, 2);
      EXPECT_EQ(unfolded, text);
    } else {
      EXPECT_EQ(decode_words(value), text);
      std::size_t pos = 0;
      while ((pos = value.find("=?UTF-8?B?", pos)) != std::string::npos) {
        const std::size_t end = value.find("?=", pos + 10) + 2;
        // RFC 2047 allows an encoded word 75 characters including its delimiters, which is why end
        // is moved past the "?=".
        EXPECT_LE(end - pos, 75u);
        EXPECT_TRUE(valid_utf8(decode_words(value.substr(pos, end - pos))));
        pos = end;
      }
    }
  }
  EXPECT_EQ(mime::unstructured("Feature request", 8), "Feature request");
  // The break travels as data: "Hi" and CR make "SGkN", LF and "X" make "Clg=".
  EXPECT_EQ(mime::unstructured("Hi\r\nX", 8), "=?UTF-8?B?SGkNClg=?=");
}

TEST(FeedbackMime, LongDisplayNamesAreFolded) {
  // Printable names of short words, as atoms and as a quoted string: the
  // header is folded at their spaces, so no line passes 78 characters, and
  // unfolding gives the phrase back.
  std::string words, dotted;
  // Both names are long enough to need several folds. The dot in "St.0" is not allowed in a plain
  // atom, so the second name has to become a quoted string and is folded inside its quotes.
  for (int i = 0; i < 150; ++i) {
    words += (i ? " " : "") + std::string("Studio") + std::to_string(i);
    dotted += (i ? " " : "") + std::string("St.") + std::to_string(i);
  }
  const mime::Address address{"zoe", "example.org"};
  for (const auto& [name, phrase] :
       std::vector<std::pair<std::string, std::string>>{{words, words}, {dotted, "\"" + dotted + "\""}}) {
    SCOPED_TRACE(name.substr(0, 20));
    const std::string value = mime::mailbox(name, address, 5);
    const auto lines = lines_of("From: " + value);
    ASSERT_GT(lines.size(), 1u);
    for (std::size_t i = 0; i < lines.size(); ++i) {
      EXPECT_LE(lines[i].size(), 78u) << lines[i];
      if (i > 0) {
        EXPECT_TRUE(lines[i].starts_with(" ")) << lines[i];
      }
    }
    std::string unfolded = value;
    for (std::size_t at; (at = unfolded.find("\r\n")) != std::string::npos;) unfolded.erase(at, 2);
    // Exact equality shows that folding neither added nor removed a space, since only the CRLFs
    // were taken out.
    EXPECT_EQ(unfolded, phrase + " <zoe@example.org>");
  }
}

// Printable ASCII names go in quotes, with quote and backslash escaped. Other names use the
// percent-encoded form, where "ü" becomes %C3%BC, and a line break becomes %0D%0A and so cannot
// start a header.
TEST(FeedbackMime, FileNames) {
  EXPECT_EQ(mime::attachment_disposition("a.png"), "attachment; filename=\"a.png\"");
  EXPECT_EQ(mime::attachment_disposition("say \"hi\" \\ there.txt"),
            "attachment; filename=\"say \\\"hi\\\" \\\\ there.txt\"");
  EXPECT_EQ(mime::attachment_disposition("für.csv"), "attachment;\r\n filename*=UTF-8''f%C3%BCr.csv");
  EXPECT_EQ(mime::attachment_disposition("a\r\nX: y"), "attachment;\r\n filename*=UTF-8''a%0D%0AX%3A%20y");
  // Too long for one line of 78, so the name is cut into numbered pieces, and the first one
  // carries the character set.
  const std::string long_name = std::string(70, 'n') + "\u00e9.txt";
  const std::string d = mime::attachment_disposition(long_name);
  EXPECT_TRUE(d.starts_with("attachment;\r\n filename*0*=UTF-8''nnn")) << d;
  EXPECT_NE(d.find(";\r\n filename*1*="), std::string::npos) << d;
  for (const auto& line : lines_of("Content-Disposition: " + d)) EXPECT_LE(line.size(), 78u) << line;
}

TEST(FeedbackMessage, HeadersPartsAndErrors) {
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  // The fixed time together with TZ set to UTC makes the Date line predictable to the character.
  const auto now = std::chrono::system_clock::from_time_t(1798713000);  // Thu, 31 Dec 2026 10:30:00 UTC
  fb::FeedbackPayload p{"Zoë", "zoe@example.org", "Frage", "<p>x</p>", {{"n.bin", "application/octet-stream", "AB"}}};
  auto m = fb::build_message(p, "feedback@maker.example", nlohmann::json::object(), now);
  ASSERT_TRUE(m.has_value()) << m.error();
  EXPECT_EQ(m->envelope_from, "zoe@example.org");
  EXPECT_EQ(m->envelope_to, "feedback@maker.example");
  const auto lines = lines_of(m->text);
  ASSERT_GE(lines.size(), 8u);
  // "Zoë" is four bytes in UTF-8, so the encoded name is "Wm/D" plus "qw==".
  EXPECT_EQ(lines[0], "From: =?UTF-8?B?Wm/Dqw==?= <zoe@example.org>");
  EXPECT_EQ(lines[1], "Reply-To: =?UTF-8?B?Wm/Dqw==?= <zoe@example.org>");
  EXPECT_EQ(lines[2], "To: Sonavel Survane <feedback@maker.example>");
  EXPECT_EQ(lines[3], "Subject: Frage");
  EXPECT_EQ(lines[4], "Date: Thu, 31 Dec 2026 10:30:00 +0000");
  EXPECT_TRUE(lines[5].starts_with("Message-ID: <") && lines[5].ends_with("@maker.example>")) << lines[5];
  EXPECT_EQ(lines[6], "MIME-Version: 1.0");
  // The first line feed of the message must belong to its first CRLF.
  EXPECT_EQ(m->text.find('\n'), m->text.find("\r\n") + 1);
  for (const auto& line : lines) EXPECT_LE(line.size(), 78u) << line;
  // The boundary never occurs inside a part.
  const std::string boundary = lines[8].substr(lines[8].find('"') + 1, lines[8].rfind('"') - lines[8].find('"') - 1);
  // Steps past each hit by the boundary's length. The three parts are the HTML body, n.bin and
  // settings.json, and a hit inside their content would raise the count above five.
  std::size_t count = 0;
  for (std::size_t at = 0; (at = m->text.find(boundary, at)) != std::string::npos; at += boundary.size()) ++count;
  EXPECT_EQ(count, 1u + 3u + 1u);  // header, three parts, closing line

  // An unwritable settings value still gives the attachment, as "{}".
  const auto bad_settings = nlohmann::json{{"k", std::string("\xff")}};
  // The byte 0xFF is not valid UTF-8, so the value cannot be written as JSON text. The mail is
  // built all the same, and "e30=" is the base64 of "{}".
  auto m2 = fb::build_message(fb::FeedbackPayload{"", "", "s", "b", {}}, "feedback@maker.example", bad_settings, now);
  ASSERT_TRUE(m2.has_value());
  EXPECT_NE(m2->text.find("filename=\"settings.json\"\r\nContent-Transfer-Encoding: base64\r\n\r\ne30=\r\n"),
            std::string::npos);
  EXPECT_EQ(m2->envelope_from, "feedback@maker.example");
  EXPECT_EQ(lines_of(m2->text)[0], "From: Sonavel Survane <feedback@maker.example>");

  // Each entry pairs a sender with a recipient. A bad sender is quoted in the error after
  // trimming, while a bad recipient gives only the address parser's reason, even when the sender
  // is empty or valid.
  const std::vector<std::pair<std::pair<std::string, std::string>, std::string>> errors = {
      {{"  zoe  ", "feedback@maker.example"}, "Invalid e-mail address: 'zoe'"},
      {{"zoe@", "feedback@maker.example"}, "Invalid e-mail address: 'zoe@'"},
      {{"", "maker.example"}, "Missing domain or user"},
      {{"zoe@example.org", "feed back@maker.example"}, "Invalid email user"},
  };
  for (const auto& [in, want] : errors) {
    SCOPED_TRACE(in.first + " / " + in.second);
    const auto r = fb::build_message(fb::FeedbackPayload{"", in.first, "s", "b", {}}, in.second, {}, now);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), want);
  }
  ::setenv("TZ", "CET-1", 1);
  ::tzset();
  // In a POSIX TZ value the sign is reversed, so "CET-1" lies one hour east of UTC and 10:30
  // becomes 11:30 +0100. tzset() makes the C library take up each change, and TZ is removed
  // afterwards for later tests.
  EXPECT_EQ(mime::date_header(now), "Thu, 31 Dec 2026 11:30:00 +0100");
  ::unsetenv("TZ");
  ::tzset();
}

// The variables are cleared first, so the first reading shows the built-in values even if the
// caller's environment had set them. Those can differ between builds, so only a non-empty host and
// a valid recipient are required.
TEST(FeedbackRelaySettings, EnvironmentReplacesTheBuildValues) {
  for (const char* v : {"SURVANE_SMTP_HOST", "SURVANE_SMTP_USER", "SURVANE_SMTP_PASSWORD", "SURVANE_FEEDBACK_TO"})
    ::unsetenv(v);
  const auto built = fb::relay_settings();
  EXPECT_FALSE(built.host.empty());
  EXPECT_TRUE(mime::parse_address(built.recipient).has_value()) << built.recipient;
  ::setenv("SURVANE_SMTP_HOST", "10.0.0.9", 1);
  ::setenv("SURVANE_SMTP_USER", "u", 1);
  ::setenv("SURVANE_SMTP_PASSWORD", "p", 1);
  ::setenv("SURVANE_FEEDBACK_TO", "t@example.net", 1);
  const auto moved = fb::relay_settings();
  // Cleared before the checks, so the test addresses and login do not remain for later tests in
  // the same process.
  for (const char* v : {"SURVANE_SMTP_HOST", "SURVANE_SMTP_USER", "SURVANE_SMTP_PASSWORD", "SURVANE_FEEDBACK_TO"})
    ::unsetenv(v);
  EXPECT_EQ(moved.host, "10.0.0.9");
  EXPECT_EQ(moved.user, "u");
  EXPECT_EQ(moved.password, "p");
  EXPECT_EQ(moved.recipient, "t@example.net");
}
