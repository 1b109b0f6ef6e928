/*
 * Turns a URL into a Target, a Target into request text, and the received bytes into a status and
 * a body. split_url does the cutting alone; parse_url adds the byte check of unsendable, while
 * unsendable_url runs the same two steps to give the reason for a refusal. Both answer readers
 * rely on parse_head and differ only in whether the body is copied or kept in the caller's buffer.
 */
#include "http/wire.h"

#include <fmt/format.h>

#include <algorithm>

#include "model/json.h"

namespace http::wire {
namespace {

constexpr std::string_view HTTPS_SCHEME = "https://";
constexpr std::string_view HTTP_SCHEME = "http://";
constexpr std::string_view HEADER_END = "\r\n\r\n";

// A decimal u16 with an optional leading "+", nothing else.
std::optional<std::uint16_t> parse_u16(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint32_t v = 0;
  for (const char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint32_t>(c - '0');
    // Checked after each digit, so v is at most 65535 before the next step and cannot wrap 32
    // bits, however long the text.
    if (v > 0xFFFF) return std::nullopt;
  }
  return static_cast<std::uint16_t>(v);
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be negative there and
// count as a control byte.
bool unsafe_byte(char c) {
  const auto b = static_cast<unsigned char>(c);
  return b <= 0x20 || b == 0x7F;
}

std::optional<Target> split_url(std::string_view url) {
  Target t;
  std::string_view rest;
  if (url.starts_with(HTTPS_SCHEME)) {
    t.tls = true;
    t.port = HTTPS_PORT;
    rest = url.substr(HTTPS_SCHEME.size());
  } else if (url.starts_with(HTTP_SCHEME)) {
    t.port = HTTP_PORT;
    rest = url.substr(HTTP_SCHEME.size());
  } else {
    return std::nullopt;
  }
  const auto slash = rest.find('/');
  const std::string_view authority = rest.substr(0, slash);
  t.path = slash == std::string_view::npos ? std::string("/") : std::string(rest.substr(slash));
  std::string_view host = authority;
  if (const auto colon = authority.rfind(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    if (auto port = parse_u16(authority.substr(colon + 1))) t.port = *port;
  }
  if (host.empty()) return std::nullopt;
  t.host = std::string(host);
  return t;
}

}  // namespace

std::optional<Target> parse_url(std::string_view url) {
  auto t = split_url(url);
  if (!t || unsendable(*t)) return std::nullopt;
  return t;
}

std::optional<std::string> unsendable(const Target& target) {
  // The host is looked at first, so when both parts hold a bad byte the text names the host's.
  for (const auto& [part, text] :
       {std::pair{"host", std::string_view(target.host)}, std::pair{"path", std::string_view(target.path)}}) {
    const auto bad = std::find_if(text.begin(), text.end(), unsafe_byte);
    if (bad != text.end())
      return fmt::format("URL {} holds byte 0x{:02X}: control bytes, space and DEL are refused", part,
                         static_cast<unsigned char>(*bad));
  }
  return std::nullopt;
}

std::optional<std::string> unsendable_url(std::string_view url) {
  const auto t = split_url(url);
  // None also stands for a URL that does not split, so it does not prove that parse_url would
  // accept the URL.
  if (!t) return std::nullopt;
  return unsendable(*t);
}

// Writes host and path as they are; the target must have passed unsendable before.
std::string request_text(const Target& target) {
  return fmt::format("GET {} HTTP/1.0\r\nHost: {}\r\nUser-Agent: {}\r\nConnection: close\r\n\r\n", target.path,
                     target.host, USER_AGENT);
}

namespace {

struct Head {
  std::uint16_t status = 0;
  std::size_t body = 0;  // offset of the body
};

std::optional<Head> parse_head(std::span<const std::uint8_t> answer) {
  const std::string_view text(reinterpret_cast<const char*>(answer.data()), answer.size());
  const auto end = text.find(HEADER_END);
  if (end == std::string_view::npos) return std::nullopt;
  const std::string_view header = text.substr(0, end);
  // The cut at "\n" leaves a trailing "\r", which is_space drops as a separator. The string must
  // outlive the views taken from it below.
  const std::string line = model::json::to_valid_utf8(header.substr(0, header.find('\n')));

  // The second whitespace-separated word.
  std::string_view rest = line;
  std::string_view word;
  // For "HTTP/1.1 200 OK" the first round leaves "HTTP/1.1" in word and the second "200". With one
  // word only, the second round gives an empty word, which parse_u16 rejects.
  for (int i = 0; i < 2; ++i) {
    while (!rest.empty() && is_space(rest.front())) rest.remove_prefix(1);
    const auto len = static_cast<std::size_t>(std::find_if(rest.begin(), rest.end(), is_space) - rest.begin());
    word = rest.substr(0, len);
    rest.remove_prefix(len);
  }
  const auto status = parse_u16(word);
  if (!status) return std::nullopt;
  // "HTTP/1.0 200 OK" is 15 bytes, so with the 4 of the blank line its body starts at 19.
  return Head{*status, end + HEADER_END.size()};
}

}  // namespace

std::optional<Response> parse_answer(std::span<const std::uint8_t> answer) {
  const auto head = parse_head(answer);
  if (!head) return std::nullopt;
  Response r;
  r.status = head->status;
  const auto body = answer.subspan(head->body);
  r.body.assign(body.begin(), body.end());
  return r;
}

std::optional<Response> take_answer(std::vector<std::uint8_t> answer) {
  const auto head = parse_head(answer);
  if (!head) return std::nullopt;
  Response r;
  r.status = head->status;
  // Head holds an offset and no view, so it stays valid while the remaining bytes slide to the
  // front of the same buffer.
  answer.erase(answer.begin(), answer.begin() + static_cast<std::ptrdiff_t>(head->body));
  r.body = std::move(answer);
  return r;
}

}  // namespace http::wire
