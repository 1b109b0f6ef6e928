// The feedback mail against a real SMTP relay: aiosmtpd in the peer
// namespace with implicit TLS on port 465 and AUTH, its certificate from a
// test CA made here and trusted through SSL_CERT_FILE. Each accepted
// message is read back with Python's email package, so headers, parts,
// file names and bytes are checked as an independent reader sees them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "http/feedback.h"
#include "model/log.h"
#include "support/bed_suite.h"
#include "support/updates_certs.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace fb = http::feedback;
using nlohmann::json;

namespace {

// The same three values go to both ends: login and password reach the relay process as arguments
// and the sender through the environment, so a test changes one side by changing a variable.
constexpr const char* USER = "survane-relay";
constexpr const char* PASSWORD = "pw-Kx7#relay";
constexpr const char* RECIPIENT = "feedback@maker.example";
// A 1x1 PNG as the page's editor hands inline images over: a data URL.
constexpr const char* PNG_B64 =
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==";

// Standard base64 with padding, kept apart from the encoder under test so that the CSV part is
// compared with an independent result. Two leftover bytes give three characters and one "=": "hi"
// becomes "aGk=".
std::string b64(const std::string& s) {
  static const char* T = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  // Written as i + 2 < size because size() is unsigned: size() - 2 would wrap to a huge number for
  // a text shorter than two bytes.
  for (; i + 2 < s.size(); i += 3) {
    const unsigned v = (static_cast<unsigned char>(s[i]) << 16) | (static_cast<unsigned char>(s[i + 1]) << 8) |
                       static_cast<unsigned char>(s[i + 2]);
    out += {T[v >> 18 & 63], T[v >> 12 & 63], T[v >> 6 & 63], T[v & 63]};
  }
  if (s.size() - i == 1) {
    const unsigned v = static_cast<unsigned char>(s[i]) << 16;
    out += {T[v >> 18 & 63], T[v >> 12 & 63], '=', '='};
  } else if (s.size() - i == 2) {
    const unsigned v = (static_cast<unsigned char>(s[i]) << 16) | (static_cast<unsigned char>(s[i + 1]) << 8);
    out += {T[v >> 18 & 63], T[v >> 12 & 63], T[v >> 6 & 63], '='};
  }
  return out;
}

// Skips every character outside the alphabet, so padding and line breaks need no handling. For
// "aGk=" the bit count runs 6, 12 (emits "h", leaves 4), 10 (emits "i", leaves 2), and the last
// two bits are dropped.
std::string unb64_text(const std::string& s) {
  static const std::string T = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  unsigned acc = 0;
  int bits = 0;
  for (char c : s) {
    const auto p = T.find(c);
    if (p == std::string::npos) continue;
    // The accumulator is not masked. Older bits run off the top of the unsigned value, which is
    // well defined, and the 0xFF below picks out just the byte that is complete.
    acc = (acc << 6) | static_cast<unsigned>(p);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  return out;
}

// One bed and one relay process serve the whole suite. What the tests share beyond that is the
// process environment, the relay's output file and settings.json, so a test that changes a
// variable has to put it back.
class FeedbackRelay : public testbed::BedSuite<FeedbackRelay, testbed::TESTS_IN_DUT> {
 protected:
  // Builds the bed in order: certificates and second address, relay, then environment. A step that
  // fails after the bed is open stores its reason in why_ and closes the bed, and no variable is
  // set until the relay has reported ready.
  static void SetUpTestSuite() {
    if (!open_bed()) return;
    const std::string d = bed_->dir();
    if (!testbed::make_test_certificates(d, "IP:10.77.0.2", &why_) ||
        !bed_->ip_peer({"addr", "add", "10.77.0.3/24", "dev", bed_->link().peer_if})) {
      why_ = "could not prepare the relay: " + why_;
      close_bed();
      return;
    }
    out_ = d + "/received.jsonl";
    relay_ = &bed_->spawn_peer({"/usr/bin/python3", testbed::source_dir() + "/tests/http/feedback_smtp.py", "0.0.0.0",
                                "465", d + "/server.pem", d + "/server.key", USER, PASSWORD, out_});
    // Without this wait the first test could connect before the port is open and fail for a reason
    // unrelated to the mail code.
    if (!relay_->wait_for_output("ready", 15s)) {
      why_ = "relay did not start: " + relay_->output();
      close_bed();
      return;
    }
    // HOME moves into the bed's directory and XDG_CONFIG_HOME is cleared, so the settings file
    // attached to the mail is the one a test writes here and not that of the user running the
    // tests.
    home_ = d + "/home";
    settings_dir_ = home_ + "/.config/com.tarvik.sonavel.survane";
    fs::create_directories(settings_dir_);
    ::setenv("HOME", home_.c_str(), 1);
    ::unsetenv("XDG_CONFIG_HOME");
    ::setenv("SSL_CERT_FILE", (d + "/ca.pem").c_str(), 1);
    ::unsetenv("SSL_CERT_DIR");
    ::setenv("SURVANE_SMTP_HOST", "10.77.0.2", 1);
    ::setenv("SURVANE_SMTP_USER", USER, 1);
    ::setenv("SURVANE_SMTP_PASSWORD", PASSWORD, 1);
    ::setenv("SURVANE_FEEDBACK_TO", RECIPIENT, 1);
  }

  static void TearDownTestSuite() {
    close_bed();
    for (const char* v :
         {"SSL_CERT_FILE", "SURVANE_SMTP_HOST", "SURVANE_SMTP_USER", "SURVANE_SMTP_PASSWORD", "SURVANE_FEEDBACK_TO"})
      ::unsetenv(v);
  }

  // Clearing both files lets each test count messages from zero and start without settings. The
  // skip check comes first because the paths may still be empty when suite setup stopped early,
  // and "/settings.json" would then name a file at the root.
  void SetUp() override {
    BedSuite::SetUp();
    if (IsSkipped()) return;
    fs::remove(out_);
    fs::remove(settings_dir_ + "/settings.json");
  }

  // A file that does not exist yields an empty list, which is how a test sees that nothing was
  // accepted. A line that is not valid JSON throws and fails the test.
  static std::vector<json> received() {
    std::vector<json> out;
    std::ifstream in(out_);
    for (std::string line; std::getline(in, line);) out.push_back(json::parse(line));
    return out;
  }

  static std::string part_text(const json& part) { return unb64_text(part["data"].get<std::string>()); }

  static testbed::Process* relay_;
  static std::string out_, home_, settings_dir_;
};

testbed::Process* FeedbackRelay::relay_ = nullptr;
std::string FeedbackRelay::out_, FeedbackRelay::home_, FeedbackRelay::settings_dir_;

}  // namespace

TEST_F(FeedbackRelay, MessageArrivesWithHeadersPartsNamesAndBytes) {
  // The temporary stream is destroyed at the end of this statement, so the file is flushed and
  // closed before the send. Its keys are out of order and its text compact, to show the
  // reformatting checked at the end.
  std::ofstream(settings_dir_ + "/settings.json") << R"({"b":1,"a":{"d":[1,2],"c":"x"}})";
  model::log::CaptureSink log;

  // One HTML line far longer than SMTP's 998, a dot opening a line, UTF-8.
  const std::string long_line(3000, 'w');
  const std::string html = "<p>Grüße aus dem Studio</p>\n.\n<p>" + long_line + "</p>\n<p>a = b</p>\n";
  const std::string csv = "Zeit;Pegel\n10:00;-18 dBFS\n";
  fb::FeedbackPayload p;
  p.displayName = "  Zoë Müller ";
  p.fromEmail = "  zoe@example.org \t";
  p.subject = "Störung am Gerät \u2013 Ü";
  p.htmlBody = html;
  // One attachment for each route: a data URL that must be decoded, plain text with a type
  // parameter and a non-ASCII name, and a type that cannot be parsed and falls back to text/plain.
  p.attachments = {
      {"bild.png", "image/png", std::string("data:image/png;base64,") + PNG_B64},
      {"Messwerte für Ü.csv", "text/csv; charset=utf-8", csv},
      {"notes.txt", "notamime", "as given"},
  };
  const auto r = fb::send_feedback_body(p);
  ASSERT_TRUE(r.has_value()) << r.error() << relay_->output();

  const auto got = received();
  ASSERT_EQ(got.size(), 1u);
  const json& m = got[0];
  // The envelope carries the bare trimmed address, while the From header adds the trimmed display
  // name. The padding in the payload must show up in neither.
  EXPECT_EQ(m["mailFrom"], "zoe@example.org");
  EXPECT_EQ(m["rcptTos"], json::array({RECIPIENT}));
  EXPECT_EQ(m["headers"]["From"], "Zoë Müller <zoe@example.org>");
  EXPECT_EQ(m["headers"]["Reply-To"], "Zoë Müller <zoe@example.org>");
  EXPECT_EQ(m["headers"]["To"], std::string("Sonavel Survane <") + RECIPIENT + ">");
  EXPECT_EQ(m["headers"]["Subject"], p.subject);
  EXPECT_FALSE(m["headers"].value("Date", "").empty());
  // The part after "@" comes from the recipient's domain, maker.example, and not from the sender's
  // example.org.
  const std::string id = m["headers"].value("Message-ID", "");
  EXPECT_TRUE(id.starts_with("<") && id.ends_with("@maker.example>")) << id;
  EXPECT_EQ(m["headers"]["MIME-Version"], "1.0");
  EXPECT_EQ(m["multipart"], "multipart/mixed");
  EXPECT_TRUE(m["defects"].empty()) << m["defects"].dump();
  EXPECT_LE(m["longestLine"].get<int>(), 998);
  EXPECT_FALSE(m["bareLf"].get<bool>());

  const json& parts = m["parts"];
  // The HTML body comes first, then the three attachments in payload order, then settings.json.
  ASSERT_EQ(parts.size(), 5u) << parts.dump();
  EXPECT_EQ(parts[0]["type"], "text/html");
  EXPECT_EQ(parts[0]["charset"], "utf-8");
  EXPECT_TRUE(parts[0]["filename"].is_null());
  std::string html_got = part_text(parts[0]);
  // The text part travels with CRLF line ends, so they are turned back into LF before comparing.
  // Each pass shortens the string by one, so the loop ends.
  for (std::size_t at; (at = html_got.find("\r\n")) != std::string::npos;) html_got.replace(at, 2, "\n");
  EXPECT_EQ(html_got, html);

  EXPECT_EQ(parts[1]["type"], "image/png");
  EXPECT_EQ(parts[1]["filename"], "bild.png");
  EXPECT_EQ(parts[1]["disposition"], "attachment");
  EXPECT_EQ(parts[1]["data"], PNG_B64);  // the image's own bytes, not its data URL

  EXPECT_EQ(parts[2]["type"], "text/csv");
  EXPECT_EQ(parts[2]["filename"], "Messwerte für Ü.csv");
  EXPECT_EQ(parts[2]["data"], b64(csv));

  EXPECT_EQ(parts[3]["type"], "text/plain");
  EXPECT_EQ(parts[3]["charset"], "utf-8");
  EXPECT_EQ(parts[3]["filename"], "notes.txt");
  EXPECT_EQ(part_text(parts[3]), "as given");

  EXPECT_EQ(parts[4]["type"], "application/json");
  EXPECT_EQ(parts[4]["charset"], "utf-8");
  EXPECT_EQ(parts[4]["filename"], "settings.json");
  // The settings arrive with sorted keys and an indent of two, although the file had "b" before
  // "a" on a single line.
  EXPECT_EQ(part_text(parts[4]),
            "{\n  \"a\": {\n    \"c\": \"x\",\n    \"d\": [\n      1,\n      2\n    ]\n  },\n  \"b\": 1\n}");

  for (const auto& rec : log.records()) EXPECT_EQ(rec.text.find(PASSWORD), std::string::npos) << rec.text;
}

// An address of blanks counts as none: the display name is dropped, the recipient becomes the
// sender, and Reply-To is left out. SetUp removed settings.json, and the attachment is still
// there, as "{}".
TEST_F(FeedbackRelay, WithoutAddressTheMakerSendsToItselfAndSettingsAreEmpty) {
  fb::FeedbackPayload p{"Ignored Name", "   ", "Frage", "<p>hi</p>", {}};
  const auto r = fb::send_feedback_body(p);
  ASSERT_TRUE(r.has_value()) << r.error() << relay_->output();
  const auto got = received();
  ASSERT_EQ(got.size(), 1u);
  const json& m = got[0];
  EXPECT_EQ(m["mailFrom"], RECIPIENT);
  EXPECT_EQ(m["headers"]["From"], std::string("Sonavel Survane <") + RECIPIENT + ">");
  EXPECT_FALSE(m["headers"].contains("Reply-To"));
  ASSERT_EQ(m["parts"].size(), 2u);
  EXPECT_EQ(m["parts"][0]["type"], "text/html");
  EXPECT_EQ(m["parts"][1]["filename"], "settings.json");
  EXPECT_EQ(part_text(m["parts"][1]), "{}");
}

TEST_F(FeedbackRelay, LineBreaksInTextsStartNoHeader) {
  fb::FeedbackPayload p;
  p.displayName = "Eve\r\nBcc: victim@example.net";
  p.fromEmail = "eve@example.org";
  p.subject = "Hi\r\nX-Injected: yes";
  p.htmlBody = "<p>x</p>";
  p.attachments = {{"a.txt\r\nX-Also-Injected: yes", "text/plain", "x"},
                   {"b.txt", "text/plain\r\nX-Type-Injected: yes", "y"}};
  const auto r = fb::send_feedback_body(p);
  ASSERT_TRUE(r.has_value()) << r.error() << relay_->output();
  const auto got = received();
  ASSERT_EQ(got.size(), 1u);
  const json& m = got[0];
  // Comparing the whole ordered list catches a header smuggled in by any of the five texts,
  // whatever its name. dump() writes no spaces, hence the compact literal.
  const std::string raw_names = m["headerNames"].dump();
  EXPECT_EQ(raw_names, R"(["From","Reply-To","To","Subject","Date","Message-ID","MIME-Version","Content-Type"])");
  EXPECT_EQ(m["rcptTos"], json::array({RECIPIENT}));
  EXPECT_EQ(m["headers"]["Subject"], "Hi\r\nX-Injected: yes");
  // The name's line break became a space: one display name, no Bcc.
  EXPECT_EQ(m["headers"]["From"], "\"Eve Bcc: victim@example.net\" <eve@example.org>");
  ASSERT_EQ(m["parts"].size(), 4u);
  EXPECT_EQ(m["parts"][1]["filename"], "a.txt\r\nX-Also-Injected: yes");
  EXPECT_EQ(m["parts"][2]["type"], "text/plain");  // the bad type falls back
  EXPECT_EQ(m["parts"][2]["charset"], "utf-8");
  EXPECT_TRUE(m["defects"].empty()) << m["defects"].dump();
}

TEST_F(FeedbackRelay, FailuresSendNothingAndNeverShowThePassword) {
  model::log::CaptureSink log;
  std::vector<std::string> errors;

  ::setenv("SURVANE_SMTP_PASSWORD", "wrong-password", 1);
  // Each case changes one variable and restores it right after the call, before any ASSERT,
  // because a failing ASSERT leaves the function and later tests would inherit the wrong value.
  auto r = fb::send_feedback_body(fb::FeedbackPayload{"", "", "s", "b", {}});
  ::setenv("SURVANE_SMTP_PASSWORD", PASSWORD, 1);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "Login denied");
  errors.push_back(r.error());

  // A relay whose certificate no trusted CA signed.
  ::setenv("SSL_CERT_FILE", (bed_->dir() + "/rogue.pem").c_str(), 1);
  r = fb::send_feedback_body(fb::FeedbackPayload{"", "", "s", "b", {}});
  ::setenv("SSL_CERT_FILE", (bed_->dir() + "/ca.pem").c_str(), 1);
  ASSERT_FALSE(r.has_value());
  EXPECT_FALSE(r.error().empty());
  errors.push_back(r.error());

  // A trusted certificate for another address than the one dialled.
  ::setenv("SURVANE_SMTP_HOST", "10.77.0.3", 1);
  r = fb::send_feedback_body(fb::FeedbackPayload{"", "", "s", "b", {}});
  ::setenv("SURVANE_SMTP_HOST", "10.77.0.2", 1);
  ASSERT_FALSE(r.has_value());
  EXPECT_FALSE(r.error().empty());
  errors.push_back(r.error());

  // All relay variables are correct again here, so this failure comes from the payload alone. The
  // error quotes the address after trimming.
  r = fb::send_feedback_body(fb::FeedbackPayload{"", " zoe.example.org ", "s", "b", {}});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "Invalid e-mail address: 'zoe.example.org'");

  // Covers all four attempts at once, since SetUp removed the file before the first one.
  EXPECT_TRUE(received().empty());
  for (const auto& e : errors) EXPECT_EQ(e.find(PASSWORD), std::string::npos) << e;
  for (const auto& rec : log.records()) EXPECT_EQ(rec.text.find(PASSWORD), std::string::npos) << rec.text;
}
