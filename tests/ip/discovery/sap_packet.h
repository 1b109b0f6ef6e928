// SAP datagrams (RFC 2974) built by the tests: flags, authentication
// length, message hash, originating source, then the payload.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace saptest {

using Bytes = std::vector<std::uint8_t>;

// Tests fill it with designated initializers, which must keep this field order; the defaults alone
// make an announcement, not a deletion.
struct Packet {
  bool deletion = false;
  std::uint8_t auth_words = 0;
  std::uint16_t hash = 0x1a2b;
  std::string payload_type = "application/sdp";  // "" for none
  std::string sdp;
};

inline Bytes build(const Packet& p) {
  Bytes out;
  // An announcement starts with 0x20, a deletion with 0x24.
  out.push_back(static_cast<std::uint8_t>(0x20 | (p.deletion ? 0x04 : 0x00)));  // version 1, IPv4
  out.push_back(p.auth_words);
  out.push_back(static_cast<std::uint8_t>(p.hash >> 8));
  out.push_back(static_cast<std::uint8_t>(p.hash));
  for (std::uint8_t b : {127, 0, 0, 1}) out.push_back(b);  // originating source, not used
  // The length counts 32-bit words, so auth_words 2 adds 8 bytes and the payload starts at byte
  // 16.
  out.insert(out.end(), 4u * p.auth_words, 0xAA);
  // The terminating zero belongs to the type: without one, the SDP follows the authentication data
  // directly.
  if (!p.payload_type.empty()) {
    out.insert(out.end(), p.payload_type.begin(), p.payload_type.end());
    out.push_back(0);
  }
  out.insert(out.end(), p.sdp.begin(), p.sdp.end());
  return out;
}

// An empty name, group or rtpmap drops its whole line; the m= line stays, so a port is present in
// each result.
inline std::string sdp(const std::string& name, const std::string& group = "239.69.1.10", int port = 5004,
                       const std::string& rtpmap = "a=rtpmap:96 L24/48000/2") {
  std::string s = "v=0\r\no=- 1 1 IN IP4 10.77.0.2\r\n";
  if (!name.empty()) s += "s=" + name + "\r\n";
  if (!group.empty()) s += "c=IN IP4 " + group + "/32\r\n";
  s += "t=0 0\r\nm=audio " + std::to_string(port) + " RTP/AVP 96\r\n";
  if (!rtpmap.empty()) s += rtpmap + "\r\n";
  return s;
}

}  // namespace saptest
