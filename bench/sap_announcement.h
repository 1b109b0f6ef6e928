// The SAP announcement (RFC 2974: version 1, IPv4 origin 192.168.0.1, no
// authentication) of a typical AES67 sender's stream, about 350 bytes of
// SDP, that the benchmarks fill their stream tables with: stream `i` on
// group 239.69.(i / 250).(i % 250), message id hash i.
#pragma once

#include <fmt/format.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace bench {

inline std::vector<std::uint8_t> sap_announcement(std::size_t i, const std::string& name) {
  const std::string sdp = fmt::format(
      "v=0\r\no=- {0} 1 IN IP4 192.168.{1}.{2}\r\ns={3}\r\nc=IN IP4 239.69.{1}.{2}/32\r\nt=0 0\r\n"
      "a=clock-domain:PTPv2 0\r\nm=audio 5004 RTP/AVP 96\r\ni=Channels 1-2\r\na=rtpmap:96 L24/48000/2\r\n"
      "a=recvonly\r\na=ptime:1\r\na=ts-refclk:ptp=IEEE1588-2008:00-1D-C1-FF-FE-12-34-56:0\r\n"
      "a=mediaclk:direct=0\r\n",
      i, i / 250, i % 250, name);
  std::vector<std::uint8_t> out = {
      0x20, 0x00, static_cast<std::uint8_t>(i >> 8), static_cast<std::uint8_t>(i), 192, 168, 0, 1};
  const std::string type = "application/sdp";
  out.insert(out.end(), type.begin(), type.end());
  out.push_back(0);
  out.insert(out.end(), sdp.begin(), sdp.end());
  return out;
}

}  // namespace bench
