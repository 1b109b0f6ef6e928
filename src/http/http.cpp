#include "http/http.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include <openssl/evp.h>

#include "http/stream.h"
#include "http/wire.h"
#include "model/json.h"
#include "model/time.h"

namespace http {
namespace {

constexpr std::chrono::milliseconds TEXT_TIMEOUT{5000};
constexpr std::chrono::milliseconds BYTES_TIMEOUT{30000};

std::optional<std::vector<std::uint8_t>> read_until(Stream& stream, std::chrono::milliseconds read_timeout,
                                                    std::size_t max_bytes, std::optional<model::Instant> until) {
  std::vector<std::uint8_t> answer;
  std::array<std::uint8_t, wire::READ_CHUNK> chunk{};
  while (answer.size() <= max_bytes) {
    if (until) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*until - model::mono_now());
      if (left <= std::chrono::milliseconds::zero()) break;
      stream.set_read_timeout(std::min(read_timeout, left));
    }
    // Never more than one byte past the cap.
    const std::size_t room = std::min(chunk.size(), max_bytes - answer.size() + 1);
    const ReadResult r = stream.read_once(std::span(chunk).first(room));
    if (r.status == ReadStatus::data) {
      answer.insert(answer.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(r.size));
      continue;
    }
    if (r.status == ReadStatus::failed) return std::nullopt;
    break;  // closed, or a pause longer than the read time-out: keep what came
  }
  return answer;
}

std::optional<model::Instant> deadline_of(const Limits& limits) {
  if (!limits.deadline) return std::nullopt;
  return model::mono_now() + *limits.deadline;
}

std::optional<Response> fetch(std::string_view url, std::chrono::milliseconds read_timeout, const Limits& limits) {
  const auto target = wire::parse_url(url);
  if (!target) return std::nullopt;
  // One deadline for the handshake and the answer together.
  const auto until = deadline_of(limits);
  auto stream = Stream::connect(target->host, target->port, target->tls, read_timeout, until);
  if (!stream) return std::nullopt;

  const std::string req = wire::request_text(*target);
  if (!stream->write_all({reinterpret_cast<const std::uint8_t*>(req.data()), req.size()})) return std::nullopt;
  auto answer = read_until(*stream, read_timeout, limits.max_bytes, until);
  if (!answer) return std::nullopt;
  return wire::take_answer(std::move(*answer));
}

}  // namespace

std::optional<std::vector<std::uint8_t>> read_answer(Stream& stream, std::chrono::milliseconds read_timeout,
                                                     const Limits& limits) {
  return read_until(stream, read_timeout, limits.max_bytes, deadline_of(limits));
}

std::optional<Response> request(std::string_view url, std::chrono::milliseconds read_timeout) {
  return request(url, read_timeout, Limits{});
}

std::optional<Response> request(std::string_view url, std::chrono::milliseconds read_timeout, const Limits& limits) {
  try {
    return fetch(url, read_timeout, limits);
  } catch (...) {
    // Only allocation can throw here (an answer near the 128 MiB cap).
    return std::nullopt;
  }
}

std::expected<void, std::string> check_url(std::string_view url) {
  if (auto why = wire::unsendable_url(url)) return std::unexpected(std::move(*why));
  return {};
}

std::optional<std::string> get_text(std::string_view url) {
  auto r = request(url, TEXT_TIMEOUT, TEXT_LIMITS);
  if (!r || r->status < 200 || r->status > 399) return std::nullopt;
  auto text = model::json::to_valid_utf8({reinterpret_cast<const char*>(r->body.data()), r->body.size()});
  return text;
}

std::expected<std::vector<std::uint8_t>, std::string> get_bytes(std::string_view url) {
  auto r = request(url, BYTES_TIMEOUT);
  if (!r) return std::unexpected(std::string("download failed"));
  if (r->status < 200 || r->status > 299) return std::unexpected(fmt::format("HTTP {}", r->status));
  return std::move(r->body);
}

std::string sha256_hex(std::span<const std::uint8_t> data) {
  std::array<unsigned char, 32> digest{};
  unsigned int len = 0;
  if (EVP_Digest(data.data(), data.size(), digest.data(), &len, EVP_sha256(), nullptr) != 1 || len != digest.size())
    return {};
  std::string out;
  out.reserve(64);
  for (const unsigned char b : digest) fmt::format_to(std::back_inserter(out), "{:02x}", b);
  return out;
}

}  // namespace http
