#include "ip/sdp.h"

#include <algorithm>
#include <limits>

#include "model/text.h"
#include "net/ipv4.h"

namespace ip::sdp {
namespace {

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && text.substr(0, prefix.size()) == prefix;
}

template <class T>
std::optional<T> parse_unsigned(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > std::numeric_limits<T>::max()) return std::nullopt;
  }
  return static_cast<T>(value);
}

// The pieces of `text` between "/" separators, empty ones kept.
std::vector<std::string_view> split_slash(std::string_view text) {
  std::vector<std::string_view> pieces;
  while (true) {
    const auto slash = text.find('/');
    if (slash == std::string_view::npos) {
      pieces.push_back(text);
      return pieces;
    }
    pieces.push_back(text.substr(0, slash));
    text.remove_prefix(slash + 1);
  }
}

std::optional<std::string_view> first_line_with(std::string_view sdp, std::string_view prefix) {
  for (auto line : lines(sdp)) {
    if (starts_with(line, prefix)) return line;
  }
  return std::nullopt;
}

constexpr std::string_view RTPMAP = "a=rtpmap:";

struct Media {
  std::string mid;
  std::vector<std::string> addresses;
  std::uint16_t port = 0;
  bool audio = false;
};

}  // namespace

std::string_view trim(std::string_view text) { return model::text::trim_space(text); }

std::vector<std::string_view> tokens(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    if (const auto n = model::text::space_at_front(text.substr(i))) {
      if (i > start) out.push_back(text.substr(start, i - start));
      i += n;
      start = i;
    } else {
      ++i;
    }
  }
  if (i > start) out.push_back(text.substr(start, i - start));
  return out;
}

std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '\r' || text[i] == '\n') {
      if (i > start) out.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}

std::optional<std::uint16_t> parse_u16(std::string_view text) { return parse_unsigned<std::uint16_t>(text); }

std::optional<std::uint32_t> parse_u32(std::string_view text) { return parse_unsigned<std::uint32_t>(text); }

std::optional<std::string> field(std::string_view sdp, std::string_view key) {
  if (key.size() != 2) return std::nullopt;
  const auto line = first_line_with(sdp, key);
  if (!line) return std::nullopt;
  return std::string(trim(line->substr(2)));
}

std::optional<std::string> parse_connection(std::string_view value) {
  constexpr std::string_view PREFIX = "IN IP4 ";
  value = trim(value);
  if (!starts_with(value, PREFIX)) return std::nullopt;
  auto address = value.substr(PREFIX.size());
  address = trim(address.substr(0, address.find('/')));
  const auto parsed = net::Ipv4::parse(address);
  if (!parsed) return std::nullopt;
  return parsed->to_string();
}

std::optional<std::string> first_rtpmap_rest(std::string_view sdp) {
  const auto line = first_line_with(sdp, RTPMAP);
  if (!line) return std::nullopt;
  const auto space = line->find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  return std::string(line->substr(space + 1));
}

std::optional<std::pair<std::string, std::uint32_t>> rtpmap_codec_rate(std::string_view sdp) {
  const auto rest = first_rtpmap_rest(sdp);
  if (!rest) return std::nullopt;
  const auto pieces = split_slash(*rest);
  std::uint32_t rate = 0;
  if (pieces.size() >= 2) rate = parse_u32(trim(pieces[1])).value_or(0);
  return std::pair{std::string(trim(pieces[0])), rate};
}

std::optional<std::uint16_t> audio_channels(std::string_view sdp) {
  if (!first_line_with(sdp, RTPMAP)) return std::nullopt;
  std::uint16_t channels = 1;
  if (const auto rest = first_rtpmap_rest(sdp)) {
    const auto pieces = split_slash(*rest);
    if (pieces.size() >= 3) {
      if (const auto n = parse_u16(trim(pieces[2]))) channels = *n;
    }
  }
  return channels;
}

std::optional<std::uint16_t> media_port(std::string_view sdp) {
  const auto line = first_line_with(sdp, "m=audio ");
  if (!line) return std::nullopt;
  const auto toks = tokens(*line);
  if (toks.size() < 2) return std::nullopt;
  return parse_u16(toks[1]);
}

std::optional<std::vector<std::string>> dup_group(std::string_view sdp) {
  constexpr std::string_view GROUP = "a=group:";
  for (auto raw : lines(sdp)) {
    const auto line = trim(raw);
    if (line.size() <= 7 || !starts_with(line, GROUP)) continue;
    const auto toks = tokens(line.substr(GROUP.size()));
    if (toks.empty() || toks.front() != "DUP") continue;
    std::vector<std::string> mids;
    for (std::size_t i = 1; i < toks.size(); ++i) mids.emplace_back(toks[i]);
    return mids;
  }
  return std::nullopt;
}

std::vector<model::StreamLeg> redundant_legs(std::string_view sdp) {
  const auto mids = dup_group(sdp);
  if (!mids) return {};

  std::optional<std::string> session_connection;
  std::vector<Media> media;
  for (auto raw : lines(sdp)) {
    const auto line = trim(raw);
    if (starts_with(line, "m=")) {
      const auto toks = tokens(line.substr(2));
      Media m;
      m.audio = !toks.empty() && toks[0] == "audio";
      if (toks.size() >= 2) {
        const auto port = toks[1].substr(0, toks[1].find('/'));
        m.port = parse_u16(port).value_or(0);
      }
      media.push_back(std::move(m));
    } else if (starts_with(line, "c=")) {
      auto address = parse_connection(line.substr(2));
      if (!address) continue;
      if (!media.empty()) {
        media.back().addresses.push_back(std::move(*address));
      } else if (!session_connection) {
        session_connection = std::move(address);
      }
    } else if (starts_with(line, "a=mid:")) {
      if (!media.empty()) media.back().mid = std::string(trim(line.substr(6)));
    }
  }

  std::erase_if(media, [](const Media& m) { return !m.audio; });
  if (session_connection) {
    for (auto& m : media) {
      if (m.addresses.empty()) m.addresses.push_back(*session_connection);
    }
  }

  std::vector<const Media*> chosen;
  for (const auto& mid : *mids) {
    const auto it = std::find_if(media.begin(), media.end(), [&](const Media& m) { return m.mid == mid; });
    if (it != media.end()) chosen.push_back(&*it);
  }
  if (chosen.empty()) {
    for (const auto& m : media) chosen.push_back(&m);
  }

  std::vector<model::StreamLeg> legs;
  for (const auto* m : chosen) {
    for (const auto& address : m->addresses) {
      const bool repeat = std::any_of(legs.begin(), legs.end(), [&](const model::StreamLeg& leg) {
        return leg.destination == address && leg.port == m->port;
      });
      if (!repeat) legs.push_back(model::StreamLeg{m->mid, address, m->port});
    }
  }
  if (legs.size() < 2) return {};
  return legs;
}

}  // namespace ip::sdp
