// The codec texts of stream records: written by the discovery of each
// protocol, shown by the page as they are, and read back by the monitor for
// the sample width. Builders and reader sit together so the two cannot
// drift apart.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ip::codec {

// An AES67 stream from its rtpmap encoding ("L24 (AES67)"); "AES67 / SDP"
// when the SDP names none.
std::string aes67(std::string_view encoding);
// A RAVENNA stream from its rtpmap encoding ("L24 (RAVENNA)").
std::string ravenna(std::string_view encoding);
// A Dante flow from its bit depth ("L24 (Dante)"); 0 counts as 24.
std::string dante(unsigned bit_depth);

// A Dante or RAVENNA record known from mDNS alone.
inline constexpr std::string_view DANTE_MDNS = "Dante \u00B7 mDNS";
inline constexpr std::string_view RAVENNA_MDNS = "RAVENNA \u00B7 mDNS";
// Livewire sources always send 24-bit PCM.
inline constexpr std::string_view LIVEWIRE_SOURCE = "L24 (Livewire)";
inline constexpr std::string_view LIVEWIRE_DESTINATION = "Livewire (Axia) \u00B7 Destination";

// Sample width in bytes by the codec text's beginning: "L16" 2, "L24" 3,
// "AES67 / SDP" 3, "L32" 4, "" 3; none for anything else.
std::optional<unsigned> sample_width(std::string_view codec);

}  // namespace ip::codec
