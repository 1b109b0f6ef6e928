// One SAP datagram as the listener receives it, then the SDP readers on its
// payload text. The record that reaches the page must be valid JSON, and a
// parsed announcement carries the SDP it was read from.
#include <string>

#include "fuzz_util.h"
#include "ip/discovery/sap.h"
#include "ip/sdp.h"
#include "model/records.h"
#include "net/ipv4.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fuzz::Exact in(data, size);
  const auto sender = net::Ipv4::from_octets(192, 168, 1, 20);
  if (auto message = ip::discovery::parse_sap(in.bytes(), sender, "eth0", 1'700'000'000'000ull)) {
    FUZZ_CHECK(fuzz::is_json(model::to_json(message->stream)));
    if (!message->deletion) FUZZ_CHECK(!message->stream.id.empty());
  }

  // The SDP readers on their own, on the text after the 8-byte header.
  const std::string_view text = in.text().substr(size < 8 ? size : 8);
  (void)ip::sdp::field(text, "s=");
  if (auto c = ip::sdp::field(text, "c=")) {
    if (auto address = ip::sdp::parse_connection(*c)) FUZZ_CHECK(net::Ipv4::parse(*address).has_value());
  }
  (void)ip::sdp::first_rtpmap_rest(text);
  (void)ip::sdp::rtpmap_codec_rate(text);
  (void)ip::sdp::audio_channels(text);
  (void)ip::sdp::media_port(text);
  (void)ip::sdp::dup_group(text);
  for (const auto& leg : ip::sdp::redundant_legs(text)) (void)leg;
  return 0;
}
