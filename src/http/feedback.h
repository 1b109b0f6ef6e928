// The feedback mail: the page's form as a MIME message (the HTML text, the
// operator's attachments and a copy of the settings document) sent through
// the maker's relay over SMTP with implicit TLS on port 465 (RFC 8314),
// with the relay's certificate chain and host name checked and AUTH.
// Nothing is retried, stored or queued; nothing is logged, so neither the
// password nor the operator's text reaches the log.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace http::feedback {

// The name shown with the maker's address as recipient (and as sender when
// the operator gave no address).
inline constexpr std::string_view DISPLAY_NAME = "Sonavel Survane";
inline constexpr std::uint16_t SMTPS_PORT = 465;

struct FeedbackAttachment {
  std::string name;  // file name
  std::string mime;  // content type
  std::string data;  // content; a "data:…;base64,…" URL stands for its decoded bytes
};

struct FeedbackPayload {
  std::string displayName;
  std::string fromEmail;
  std::string subject;
  std::string htmlBody;
  std::vector<FeedbackAttachment> attachments;
};

// Readers of the command's "payload": an object with the keys
// "displayName", "fromEmail", "subject", "htmlBody", "attachments" (all
// required, unknown keys ignored), or the array of the five values in that
// order; attachments likewise with "name", "mime", "data". Errors:
// "missing field `{}`", "duplicate field `{}`" (text reader only: a parsed
// value has lost repeated keys), "invalid type: {what}, expected {}",
// "invalid length {n}, expected struct {} with {k} elements"; text that is
// not JSON gives the JSON reader's message, text nested deeper than
// model::json::MAX_DEPTH "nested deeper than 128 levels".
std::expected<FeedbackPayload, std::string> parse_payload(std::string_view json_text);
std::expected<FeedbackPayload, std::string> payload_from_value(const nlohmann::json& value);
std::expected<FeedbackAttachment, std::string> parse_attachment(std::string_view json_text);
std::expected<FeedbackAttachment, std::string> attachment_from_value(const nlohmann::json& value);

// The relay and the maker's mailbox. Build values (cmake/updates.cmake),
// each replaced by SURVANE_SMTP_HOST, SURVANE_SMTP_USER,
// SURVANE_SMTP_PASSWORD, SURVANE_FEEDBACK_TO when set and not empty.
struct Relay {
  std::string host;
  std::string user;
  std::string password;   // never logged, never in an error text
  std::string recipient;  // the maker's feedback address
};
Relay relay_settings();

// A message ready for the relay: envelope addresses and the whole text
// (CRLF line ends, no line over 78 characters but long unbreakable header
// words).
struct Message {
  std::string envelope_from;
  std::string envelope_to;
  std::string text;
};

// Builds the message: From (the operator's trimmed address with the
// trimmed name, or the recipient as DISPLAY_NAME), Reply-To (only with the
// operator's address), To (the recipient as DISPLAY_NAME), Subject (as
// given), Date, Message-ID, and a multipart/mixed body: the HTML part
// (quoted-printable), each attachment (base64, its content type or
// "text/plain; charset=utf-8" when "mime" is not one), and "settings.json"
// (`settings` pretty with sorted keys, "{}" when it cannot be written).
// Header texts with non-ASCII or control characters are RFC 2047 encoded,
// file names RFC 2231. Errors: "Invalid e-mail address: '{}'" (the trimmed
// operator address), or the recipient's address error.
std::expected<Message, std::string> build_message(const FeedbackPayload& payload, std::string_view recipient,
                                                  const nlohmann::json& settings,
                                                  std::chrono::system_clock::time_point now);

// Sends through smtps://{host}:465 with the relay's user name and
// password; the CA file of SSL_CERT_FILE is used when that is set. The
// error is libcurl's message (its error buffer, else curl_easy_strerror,
// e.g. "Login denied").
std::expected<void, std::string> send_message(const Relay& relay, const Message& message);

// The `send_feedback` operation: build_message with relay_settings() and
// config::load(), then send_message.
std::expected<void, std::string> send_feedback_body(const FeedbackPayload& payload);
std::expected<void, std::string> send_feedback_body(const FeedbackPayload& payload, const Relay& relay);

}  // namespace http::feedback
