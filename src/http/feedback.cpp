/*
 * Turns a JSON feedback form into a multipart e-mail and sends it through libcurl over SMTP with
 * TLS. Form text is parsed with a callback that spots repeated fields and is then converted into
 * typed records. Sending takes such a record, checks the addresses, writes the headers and appends
 * the HTML body, the attachments and a JSON copy of the settings as parts under one boundary.
 * Failures travel back as text in std::expected and the first one ends the chain, so the relay is
 * not contacted unless the whole message could be built.
 */
#include "http/feedback.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <random>
#include <set>

#include "config/config.h"
#include "http/feedback_mime.h"
#include "http/service_settings.h"
#include "model/json_value.h"

namespace http::feedback {
namespace {

using nlohmann::json;

constexpr std::string_view PAYLOAD = "struct FeedbackPayload";
constexpr std::string_view ATTACHMENT = "struct FeedbackAttachment";
constexpr std::string_view HTML_TYPE = "text/html; charset=utf-8";
constexpr std::string_view FALLBACK_TYPE = "text/plain; charset=utf-8";
constexpr std::string_view SETTINGS_NAME = "settings.json";
constexpr std::string_view SETTINGS_TYPE = "application/json; charset=utf-8";
constexpr std::size_t HARD_LINE = 998;  // RFC 5321 4.5.3.1.6, CRLF not counted

// The order is part of the format: it is the element order of the array form, and
// payload_from_value and attachment_from_value pick fields by these indices.
constexpr std::string_view PAYLOAD_FIELDS[] = {"displayName", "fromEmail", "subject", "htmlBody", "attachments"};
constexpr std::string_view ATTACHMENT_FIELDS[] = {"name", "mime", "data"};

using model::json::describe;

std::expected<std::string, std::string> text_field(const json& v) {
  if (!v.is_string()) return std::unexpected(fmt::format("invalid type: {}, expected a string", describe(v)));
  return v.get<std::string>();
}

// The value of field `i` of a struct given as an object or an array; null
// with the error set when it is missing.
template <std::size_t N>
std::expected<std::vector<const json*>, std::string> fields_of(const json& value, const std::string_view (&names)[N],
                                                               std::string_view what) {
  std::vector<const json*> out(N, nullptr);
  if (value.is_object()) {
    // Names are looked up in declared order, so the first missing one is reported; keys outside
    // the list are ignored.
    for (std::size_t i = 0; i < N; ++i) {
      const auto it = value.find(std::string(names[i]));
      if (it == value.end()) return std::unexpected(fmt::format("missing field `{}`", names[i]));
      // Points into `value`, which must outlive the returned vector.
      out[i] = &*it;
    }
    return out;
  }
  if (value.is_array()) {
    if (value.size() != N)
      return std::unexpected(fmt::format("invalid length {}, expected {} with {} elements", value.size(), what, N));
    for (std::size_t i = 0; i < N; ++i) out[i] = &value[i];
    return out;
  }
  return std::unexpected(fmt::format("invalid type: {}, expected {}", describe(value), what));
}

// A parsed object keeps only the last of two equal keys, so repeated
// fields are caught while the text is read. Each open container is
// classified from its parent, so keys of ignored values never count.
class DuplicateWatch {
 public:
  explicit DuplicateWatch(bool top_is_attachment) : top_is_attachment_(top_is_attachment) {}

  bool operator()(int depth, json::parse_event_t event, json& parsed) {
    // Runs before any bookkeeping; a TooDeep exception thrown here leaves json::parse and is
    // caught in parse_with.
    model::json::check_depth(depth, event);
    switch (event) {
      case json::parse_event_t::object_start: open(true); break;
      case json::parse_event_t::array_start: open(false); break;
      case json::parse_event_t::object_end:
      case json::parse_event_t::array_end:
        if (!stack_.empty()) stack_.pop_back();
        break;
      case json::parse_event_t::key:
        if (!stack_.empty() && parsed.is_string()) {
          Frame& f = stack_.back();
          f.key = parsed.get<std::string>();
          if (f.kind == Kind::payload || f.kind == Kind::attachment) {
            const bool known = f.kind == Kind::payload ? is_one_of(f.key, PAYLOAD_FIELDS)
                                                       : is_one_of(f.key, ATTACHMENT_FIELDS);
            // insert(...).second is false for a key this object already had. Only the first
            // repeated field is remembered, and unknown keys may repeat freely.
            if (known && !f.seen.insert(f.key).second && duplicate_.empty()) duplicate_ = f.key;
          }
        }
        break;
      // Scalars must be counted as well, or the attachments of the array form would not be found
      // at index 4.
      case json::parse_event_t::value: element(); break;
    }
    // True keeps the value in the parsed document: the watch observes and filters nothing.
    return true;
  }

  const std::string& duplicate() const { return duplicate_; }

 private:
  // What an open container means to the check. The kinds payload_array and attachment_array are
  // records written by position, without keys; `other` marks content whose keys are not checked.
  enum class Kind { payload, payload_array, attachments, attachment, attachment_array, other };
  // One per open container, the innermost at the back of stack_. `seen` belongs to a single
  // object, so two attachments may each have a "name".
  struct Frame {
    Kind kind;
    bool object;
    std::size_t index = 0;  // elements begun so far, in an array
    std::string key;        // the last key, in an object
    std::set<std::string> seen;
  };

  template <std::size_t N>
  static bool is_one_of(const std::string& key, const std::string_view (&names)[N]) {
    for (auto n : names)
      if (key == n) return true;
    return false;
  }

  // Counts an element of the enclosing array; returns its index.
  std::size_t element() {
    if (stack_.empty() || stack_.back().object) return 0;
    return stack_.back().index++;
  }

  // Classifies a container as it opens, from the parent's kind and its last key or position. For
  // ["n","e","s","h",[{...}]] the outer array is payload_array and the four strings raise its
  // index to 4; the inner array then becomes attachments and the object inside it attachment.
  void open(bool object) {
    Kind kind = Kind::other;
    if (stack_.empty()) {
      if (top_is_attachment_)
        kind = object ? Kind::attachment : Kind::attachment_array;
      else
        kind = object ? Kind::payload : Kind::payload_array;
    } else {
      const Frame& parent = stack_.back();
      const Kind pk = parent.kind;
      // element() also advances the parent's index, so a nested container takes up a position even
      // when it ends up as `other`.
      const std::size_t index = parent.object ? 0 : element();
      if (!object &&
          ((pk == Kind::payload && parent.key == "attachments") || (pk == Kind::payload_array && index == 4)))
        kind = Kind::attachments;
      else if (pk == Kind::attachments)
        kind = object ? Kind::attachment : Kind::attachment_array;
    }
    // `parent` refers into stack_ and must not be used after this push, which may move the frames.
    stack_.push_back(Frame{kind, object, 0, {}, {}});
  }

  bool top_is_attachment_;
  std::vector<Frame> stack_;
  std::string duplicate_;
};

// Parses, then reports a repeated field before `read` sees the value, so a duplicate takes
// precedence over a missing field or a wrong type. A syntax error returns earlier still.
template <class T, class Read>
std::expected<T, std::string> parse_with(std::string_view text, bool top_is_attachment, Read read) {
  DuplicateWatch watch(top_is_attachment);
  json value;
  try {
    // std::ref makes the parser work on this very object; with a copy, the duplicate would be
    // recorded in the copy and watch.duplicate() would stay empty.
    value = json::parse(text.begin(), text.end(), std::ref(watch));
  } catch (const json::exception& e) {
    return std::unexpected(std::string(e.what()));
  } catch (const model::json::TooDeep& e) {
    return std::unexpected(std::string(e.what()));
  }
  if (!watch.duplicate().empty()) return std::unexpected(fmt::format("duplicate field `{}`", watch.duplicate()));
  return read(value);
}

std::string env_or(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  // A variable that is set but empty counts as unset.
  return (v && *v) ? std::string(v) : std::string(fallback);
}

std::string trimmed(std::string_view s) {
  // An explicit list of ASCII characters, so the result does not depend on the locale as isspace
  // would.
  auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
  while (!s.empty() && ws(s.front())) s.remove_prefix(1);
  while (!s.empty() && ws(s.back())) s.remove_suffix(1);
  return std::string(s);
}

std::string random_hex(std::size_t bytes) {
  static constexpr char HEX[] = "0123456789abcdef";
  std::random_device rd;
  std::string out;
  for (std::size_t i = 0; i < bytes; ++i) {
    const auto b = static_cast<unsigned>(rd()) & 0xFFu;
    out += HEX[b >> 4];
    out += HEX[b & 0x0F];
  }
  return out;
}

// "Name: value" with the parameters of a structured value on folded lines
// when the line would be long (unfolding gives the value back). Values
// that already carry folds are left alone.
std::string header(std::string_view name, std::string value) {
  // The 2 counts the colon and space after the name.
  if (name.size() + 2 + value.size() > 78 && value.find('\n') == std::string::npos) {
    std::string folded;
    for (std::size_t i = 0; i < value.size(); ++i) {
      folded += value[i];
      // The break goes in front of the space, which then opens the continuation line: "a; b"
      // becomes "a;", CRLF, " b". A ';' without a space after it is no fold point, as a
      // continuation line has to begin with white space.
      if (value[i] == ';' && i + 1 < value.size() && value[i + 1] == ' ') folded += "\r\n";
    }
    value = std::move(folded);
  }
  return fmt::format("{}: {}\r\n", name, value);
}

// Measures each line between CRLFs on its own, so a long header passes when its folded pieces are
// short enough.
bool lines_fit(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t nl = text.find("\r\n", start);
    if (nl == std::string_view::npos) nl = text.size();
    if (nl - start > HARD_LINE) return false;
    // After the last line this lands beyond the end and stops the loop.
    start = nl + 2;
  }
  return true;
}

void append_part(std::string& out, std::string_view boundary, const std::string& type,
                 const std::optional<std::string>& file_name, std::string_view encoding, const std::string& body) {
  out += fmt::format("--{}\r\n", boundary);
  out += header("Content-Type", type);
  // The HTML body is passed without a name and so gets no disposition; the other parts are named.
  if (file_name.has_value()) out += header("Content-Disposition", mime::attachment_disposition(*file_name));
  out += header("Content-Transfer-Encoding", std::string(encoding));
  out += "\r\n";
  // A base64 body that already ends in CRLF lends that break to the next boundary, because
  // decoders ignore line breaks in base64. An empty body still gets one below.
  out += body;
  // The CRLF before a boundary belongs to the boundary (RFC 2046 5.1.1): a
  // text that ends with a line break needs one more to keep it.
  if (!body.ends_with("\r\n") || encoding == "quoted-printable") out += "\r\n";
}

// libcurl's global setup has to come before the first handle; the flag makes threads that send at
// the same time share one run.
std::once_flag CURL_INIT;

// A read position in a text it does not own; the text must outlive the transfer.
struct Upload {
  const std::string* text;
  std::size_t pos = 0;
};

// libcurl calls this until it returns 0, which happens once pos reaches the end of the text. With
// 20000 bytes and a 16384-byte buffer the calls give 16384, 3616 and 0.
std::size_t read_upload(char* buffer, std::size_t size, std::size_t count, void* user) {
  auto* up = static_cast<Upload*>(user);
  const std::size_t room = size * count;
  const std::size_t n = std::min(room, up->text->size() - up->pos);
  std::memcpy(buffer, up->text->data() + up->pos, n);
  up->pos += n;
  return n;
}

}  // namespace

std::expected<FeedbackAttachment, std::string> attachment_from_value(const json& value) {
  auto f = fields_of(value, ATTACHMENT_FIELDS, ATTACHMENT);
  if (!f.has_value()) return std::unexpected(f.error());
  FeedbackAttachment a;
  // Same order as ATTACHMENT_FIELDS, so index i pairs each field with its destination.
  std::string* dest[] = {&a.name, &a.mime, &a.data};
  for (std::size_t i = 0; i < 3; ++i) {
    auto t = text_field(*(*f)[i]);
    if (!t.has_value()) return std::unexpected(t.error());
    *dest[i] = std::move(*t);
  }
  return a;
}

std::expected<FeedbackPayload, std::string> payload_from_value(const json& value) {
  auto f = fields_of(value, PAYLOAD_FIELDS, PAYLOAD);
  if (!f.has_value()) return std::unexpected(f.error());
  FeedbackPayload p;
  // The first four of PAYLOAD_FIELDS; the fifth, the attachments, is a list and is converted
  // below.
  std::string* dest[] = {&p.displayName, &p.fromEmail, &p.subject, &p.htmlBody};
  for (std::size_t i = 0; i < 4; ++i) {
    auto t = text_field(*(*f)[i]);
    if (!t.has_value()) return std::unexpected(t.error());
    *dest[i] = std::move(*t);
  }
  const json& list = *(*f)[4];
  if (!list.is_array()) return std::unexpected(fmt::format("invalid type: {}, expected a sequence", describe(list)));
  // An empty list is fine, but one malformed attachment rejects the whole payload.
  for (const auto& item : list) {
    auto a = attachment_from_value(item);
    if (!a.has_value()) return std::unexpected(a.error());
    p.attachments.push_back(std::move(*a));
  }
  return p;
}

// The flag tells the duplicate check what the outermost container is: false for a payload, true
// for a lone attachment. Calling payload_from_value on a value parsed elsewhere skips that check,
// as repeated keys are already merged by then.
std::expected<FeedbackPayload, std::string> parse_payload(std::string_view json_text) {
  return parse_with<FeedbackPayload>(json_text, false, [](const json& v) { return payload_from_value(v); });
}

std::expected<FeedbackAttachment, std::string> parse_attachment(std::string_view json_text) {
  return parse_with<FeedbackAttachment>(json_text, true, [](const json& v) { return attachment_from_value(v); });
}

// Read anew on each call, and each setting falls back on its own, so one variable can be
// overridden alone.
Relay relay_settings() {
  return Relay{env_or("SURVANE_SMTP_HOST", build::SMTP_HOST), env_or("SURVANE_SMTP_USER", build::SMTP_USER),
               env_or("SURVANE_SMTP_PASSWORD", build::SMTP_PASSWORD),
               env_or("SURVANE_FEEDBACK_TO", build::FEEDBACK_TO)};
}

std::expected<Message, std::string> build_message(const FeedbackPayload& payload, std::string_view recipient,
                                                  const json& settings, std::chrono::system_clock::time_point now) {
  const std::string from_text = trimmed(payload.fromEmail);
  std::optional<mime::Address> operator_address;
  // A blank sender address is allowed: the recipient then appears as sender too and no Reply-To is
  // written. Text that is not blank but does not parse ends the build.
  if (!from_text.empty()) {
    auto a = mime::parse_address(from_text);
    if (!a.has_value()) return std::unexpected(fmt::format("Invalid e-mail address: '{}'", from_text));
    operator_address = std::move(*a);
  }
  auto to = mime::parse_address(recipient);
  if (!to.has_value()) return std::unexpected(to.error());

  const std::string name = trimmed(payload.displayName);
  // The number passed here and below equals the length of the header name with its colon: 5 for
  // "From:", 9 for "Reply-To:", 3 for "To:", 8 for "Subject:". Change both together.
  const std::string from = operator_address.has_value() ? mime::mailbox(name, *operator_address, 5)
                                                        : mime::mailbox(DISPLAY_NAME, *to, 5);
  // "=_" cannot occur in quoted-printable, where '=' precedes hex digits or a line break, nor in
  // base64, which has no '_'. As the part bodies use these two encodings, none can contain the
  // boundary.
  const std::string boundary = "=_survane_" + random_hex(16);

  Message m;
  // Envelope addresses carry no display name; send_message puts the angle brackets around them.
  m.envelope_from = operator_address.has_value() ? operator_address->text() : to->text();
  m.envelope_to = to->text();
  std::string& out = m.text;
  out += "From: " + from + "\r\n";
  if (operator_address.has_value()) out += "Reply-To: " + mime::mailbox(name, *operator_address, 9) + "\r\n";
  out += "To: " + mime::mailbox(DISPLAY_NAME, *to, 3) + "\r\n";
  out += "Subject: " + mime::unstructured(payload.subject, 8) + "\r\n";
  out += "Date: " + mime::date_header(now) + "\r\n";
  out += fmt::format("Message-ID: <{}@{}>\r\n", random_hex(16), to->domain);
  out += "MIME-Version: 1.0\r\n";
  out += fmt::format("Content-Type: multipart/mixed;\r\n boundary=\"{}\"\r\n", boundary);
  // The empty line ends the headers, so further ones must be added above it.
  out += "\r\n";

  append_part(out, boundary, std::string(HTML_TYPE), std::nullopt, "quoted-printable",
              mime::quoted_printable(payload.htmlBody));
  for (const auto& a : payload.attachments) {
    std::string type = mime::content_type(a.mime).value_or(std::string(FALLBACK_TYPE));
    // Second way to the fallback type: content_type may give a value whose header, even when
    // folded, has a line over HARD_LINE characters.
    if (!lines_fit(header("Content-Type", type))) type = std::string(FALLBACK_TYPE);
    append_part(out, boundary, type, a.name, "base64", mime::base64_lines(mime::attachment_bytes(a.data)));
  }
  const auto pretty = config::pretty(settings);
  // Settings that cannot be serialised are replaced by an empty object, so the feedback still goes
  // out.
  const std::string doc = pretty.has_value() ? *pretty : std::string("{}");
  append_part(out, boundary, std::string(SETTINGS_TYPE), std::string(SETTINGS_NAME), "base64",
              mime::base64_lines({reinterpret_cast<const std::uint8_t*>(doc.data()), doc.size()}));
  // The two dashes at the end mark the closing boundary, after which no part may follow.
  out += fmt::format("--{}--\r\n", boundary);
  return m;
}

std::expected<void, std::string> send_message(const Relay& relay, const Message& message) {
  std::call_once(CURL_INIT, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  CURL* curl = curl_easy_init();
  if (!curl) return std::unexpected(std::string(curl_easy_strerror(CURLE_FAILED_INIT)));
  char error[CURL_ERROR_SIZE] = {0};
  // libcurl keeps a pointer to this list rather than a copy, so it is freed only after the
  // transfer. The same holds for `upload` and `error`, which live until the function returns.
  curl_slist* rcpt = curl_slist_append(nullptr, ("<" + message.envelope_to + ">").c_str());
  // The smtps scheme means TLS from the first byte, not an upgrade by STARTTLS, so the port must
  // be one that expects this.
  const std::string url = fmt::format("smtps://{}:{}", relay.host, SMTPS_PORT);
  const std::string mail_from = "<" + message.envelope_from + ">";
  Upload upload{&message.text, 0};

  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "smtps");
  // Keeps libcurl from using signals for its timeouts, as signals affect the whole process and not
  // just this thread.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  // The value 2 requires the certificate to name the host; VERIFYPEER alone checks only its chain.
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  // libcurl reads its CA bundle from its build-time path only; honour the
  // same variables as OpenSSL does for the HTTP client.
  if (const char* ca = std::getenv("SSL_CERT_FILE"); ca && *ca) curl_easy_setopt(curl, CURLOPT_CAINFO, ca);
  if (const char* dir = std::getenv("SSL_CERT_DIR"); dir && *dir) curl_easy_setopt(curl, CURLOPT_CAPATH, dir);
  // Without a user name no credentials are set, and a password given alone is ignored.
  if (!relay.user.empty()) {
    curl_easy_setopt(curl, CURLOPT_USERNAME, relay.user.c_str());
    curl_easy_setopt(curl, CURLOPT_PASSWORD, relay.password.c_str());
  }
  curl_easy_setopt(curl, CURLOPT_MAIL_FROM, mail_from.c_str());
  curl_easy_setopt(curl, CURLOPT_MAIL_RCPT, rcpt);
  // Makes libcurl send a mail whose text it fetches through the read callback.
  curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(curl, CURLOPT_READFUNCTION, read_upload);
  curl_easy_setopt(curl, CURLOPT_READDATA, &upload);
  // Covers the connection phase only; a stall after that is caught by the speed limit below.
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, 10000L);
  // A relay that stops answering ends the call instead of holding the
  // window: less than 1 byte/s for 30 s.
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, 30L);

  const CURLcode res = curl_easy_perform(curl);
  curl_slist_free_all(rcpt);
  curl_easy_cleanup(curl);
  // The buffer was zeroed at the start, so an empty one means libcurl gave no detail and the
  // general text for the code is used.
  if (res != CURLE_OK) return std::unexpected(error[0] ? std::string(error) : std::string(curl_easy_strerror(res)));
  return {};
}

std::expected<void, std::string> send_feedback_body(const FeedbackPayload& payload, const Relay& relay) {
  // The settings are loaded at sending time, so the attached copy shows the configuration of that
  // moment.
  auto message = build_message(payload, relay.recipient, config::load(), std::chrono::system_clock::now());
  if (!message.has_value()) return std::unexpected(message.error());
  return send_message(relay, *message);
}

std::expected<void, std::string> send_feedback_body(const FeedbackPayload& payload) {
  return send_feedback_body(payload, relay_settings());
}

}  // namespace http::feedback
