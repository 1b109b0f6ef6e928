// The Livewire routing protocol (LWRP) client: a line-oriented text
// protocol on TCP port 93 of every Livewire node. "VER" and "DST" read a
// node's destinations (its audio outputs and the stream each one plays);
// "DST n ADDR:"..."" routes one of them.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ip::livewire {

inline constexpr std::uint16_t LWRP_PORT = 93;
inline constexpr std::chrono::milliseconds LWRP_CONNECT_TIMEOUT{1500};
inline constexpr std::chrono::milliseconds LWRP_READ_TIMEOUT{800};
// A whole query (connect, write, every read) ends after this, so a node that
// trickles bytes cannot hold a poll thread, or a stop that joins it.
inline constexpr std::chrono::milliseconds LWRP_QUERY_DEADLINE{3000};
inline constexpr std::size_t LWRP_READ_CHUNK = 4096;
inline constexpr int LWRP_MAX_READS = 64;
inline constexpr std::size_t LWRP_MAX_REPLY = 65536;
// The usual RTP port of a Livewire stream: routes to it name the bare address.
inline constexpr std::uint16_t LIVEWIRE_RTP_PORT = 5004;

// One destination as a node reports it.
struct Dest {
  std::string name;           // "NAME:" value; "" when absent
  std::string address;        // "ADDR:" value exactly as read; "" when absent
  std::string multicast;      // the dotted quad it stands for; "" when none
  std::int32_t number = 0;    // from the "DST" line, at least 1
  std::uint32_t channel = 0;  // Livewire channel of that address; 0 when none

  bool operator==(const Dest&) const = default;
};

// The value of `key` ("ADDR:" or "NAME:") in `line`: the text between two
// double quotes when it starts with one and another follows, otherwise the
// text up to the next white space (empty when it starts with white space or
// the line ends there); "" when the key is absent.
std::string lwrp_quoted(std::string_view line, std::string_view key);

// The multicast text and channel an address stands for: a scheme ("x://")
// and a ":port" or "/..." suffix are dropped; a dotted quad stands for
// itself with channel (third octet << 8 | fourth) & 0x7FFF; a plain number
// is a channel number, 239.192.(ch / 256).(ch % 256). Anything else, a
// four-part text that is no valid IPv4 address included, stands for none
// ("" and 0).
std::pair<std::string, std::uint32_t> address_multicast(std::string_view address);

// The destinations of a reply to "VER" and "DST", in line order. None when
// the reply holds no "VER " (the node did not speak LWRP). Lines that are
// not "DST " lines, or whose number is missing, not a 32-bit decimal or
// below 1, are skipped. The bytes are read as UTF-8 (invalid sequences as
// U+FFFD).
std::optional<std::vector<Dest>> parse_lwrp_reply(std::string_view reply);

// Connects to `host` (an IPv4 address literal, no name lookup) on port 93,
// sends "VER" and "DST" and reads the reply until it holds "VER " and
// "END\r\n", a read times out (0.8 s), 64 reads or more than 65536 bytes
// have arrived, or the query's 3 s deadline passes. None on any failure
// (address, connection, write, reply without "VER "); an empty list is a
// success.
std::optional<std::vector<Dest>> query_lwrp(std::string_view host);

// Routes destination `number` of the node at `terminal` to the stream at
// `stream_ip` (port 5004 names the bare address, any other port is added
// as ":port"); an empty `stream_ip` unroutes it. Sends "LOGIN " and the
// "DST" command in one write and does not examine the answer. Errors:
// "invalid destination port" (number below 1), "invalid stream ip" (not a
// dotted quad), "invalid socket address syntax" (terminal not an IPv4
// literal), and the system's text for connection and write failures.
std::expected<void, std::string> route(std::string_view terminal, std::int32_t number, std::string_view stream_ip,
                                       std::uint16_t stream_port);

// The command lines route() sends for these arguments (no validation).
std::string route_command(std::int32_t number, std::string_view stream_ip, std::uint16_t stream_port);

}  // namespace ip::livewire
