// Builds DNS messages (RFC 1035 4.1) for the record handler's tests:
// questions, answers, authority and additional records with any type and
// raw data, names written uncompressed unless a pointer is asked for.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace dnstest {

using Bytes = std::vector<std::uint8_t>;

// Turns names and record fields into DNS wire bytes. The helpers append to a byte vector or return
// one. A Packet gathers records by section through chained calls, and bytes() then writes the
// header, questions and sections, taking every count from the vectors. Names become
// length-prefixed labels closed by a zero byte; empty labels are skipped, so "web.local" and
// "web.local." encode alike.
inline void name_into(Bytes& out, const std::string& name) {
  std::size_t start = 0;
  while (start < name.size()) {
    std::size_t dot = name.find('.', start);
    if (dot == std::string::npos) dot = name.size();
    if (dot > start) {
      out.push_back(static_cast<std::uint8_t>(dot - start));
      out.insert(out.end(), name.begin() + static_cast<long>(start), name.begin() + static_cast<long>(dot));
    }
    start = dot + 1;
  }
  out.push_back(0);
}

inline Bytes name_bytes(const std::string& name) {
  Bytes b;
  name_into(b, name);
  return b;
}

inline void be16(Bytes& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}

// Record data.
inline Bytes ptr(const std::string& target) { return name_bytes(target); }
// The port follows four zero bytes, then the target: port 80 with "web.local." gives 6 + 11 = 17
// bytes.
inline Bytes srv(std::uint16_t port, const std::string& target) {
  Bytes b;
  be16(b, 0);  // priority
  be16(b, 0);  // weight
  be16(b, port);
  name_into(b, target);
  return b;
}
// Each item gets a one-byte length before it, so {"a=b"} becomes 3, 'a', '=', 'b'; an empty list
// gives no bytes.
inline Bytes txt(const std::vector<std::string>& items) {
  Bytes b;
  for (const auto& s : items) {
    b.push_back(static_cast<std::uint8_t>(s.size()));
    b.insert(b.end(), s.begin(), s.end());
  }
  return b;
}
inline Bytes a(std::array<std::uint8_t, 4> ip) { return Bytes(ip.begin(), ip.end()); }

struct Rr {
  std::string name;
  std::uint16_t type;
  Bytes data;
  std::uint32_t ttl = 120;
};

struct Packet {
  std::vector<std::pair<std::string, std::uint16_t>> questions;
  std::vector<Rr> answers, authority, additional;

  Packet& an(const std::string& n, std::uint16_t t, Bytes d, std::uint32_t ttl = 120) {
    answers.push_back({n, t, std::move(d), ttl});
    return *this;
  }
  // Takes no TTL, so these records keep the default of Rr.
  Packet& ad(const std::string& n, std::uint16_t t, Bytes d) {
    additional.push_back({n, t, std::move(d)});
    return *this;
  }

  Bytes bytes() const {
    Bytes out(12, 0);
    out[2] = 0x84;  // response, authoritative
    auto count = [&](std::size_t at, std::size_t n) {
      out[at] = static_cast<std::uint8_t>(n >> 8);
      out[at + 1] = static_cast<std::uint8_t>(n);
    };
    count(4, questions.size());
    count(6, answers.size());
    count(8, authority.size());
    count(10, additional.size());
    for (const auto& [n, t] : questions) {
      name_into(out, n);
      be16(out, t);
      be16(out, 1);
    }
    // This order must match the header counts, since nothing in the message marks where one
    // section ends.
    for (const auto* section : {&answers, &authority, &additional}) {
      for (const auto& r : *section) {
        name_into(out, r.name);
        be16(out, r.type);
        be16(out, 0x8001);  // cache-flush, IN
        // The 32-bit TTL goes out high half first: 4500 is 0x1194, written as 00 00 11 94.
        be16(out, static_cast<std::uint16_t>(r.ttl >> 16));
        be16(out, static_cast<std::uint16_t>(r.ttl));
        be16(out, static_cast<std::uint16_t>(r.data.size()));
        out.insert(out.end(), r.data.begin(), r.data.end());
      }
    }
    return out;
  }
};

}  // namespace dnstest
