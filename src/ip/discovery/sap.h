// The SAP listener (RFC 2974): AES67 senders multicast a small header and
// their stream's SDP to 239.255.255.255 port 9875 every few seconds, and a
// deletion (message type bit set) when they stop. One listener thread runs
// per selected interface; it keeps the stream table up to date, publishes
// it when it changed, ages it out, and hands every announcing host to
// device discovery. It never sends.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "ip/discovery/store.h"
#include "model/app.h"
#include "model/records.h"
#include "model/thread.h"
#include "model/time.h"
#include "net/ipv4.h"
#include "net/listener.h"

namespace ip::discovery {

inline constexpr net::Ipv4 SAP_GROUP = net::Ipv4::from_octets(239, 255, 255, 255);
inline constexpr std::uint16_t SAP_PORT = 9875;
inline constexpr std::chrono::milliseconds SAP_READ_TIMEOUT{500};
inline constexpr std::chrono::milliseconds SAP_RETRY = net::LISTENER_RETRY;
inline constexpr std::size_t SAP_BUFFER_SIZE = 8192;

// SAP header fields as read; every other bit is not looked at.
inline constexpr std::size_t SAP_HEADER_SIZE = 8;
inline constexpr std::size_t SAP_FLAGS_OFFSET = 0;
inline constexpr std::uint8_t SAP_FLAG_DELETION = 0x04;  // message type T
inline constexpr std::size_t SAP_AUTH_LEN_OFFSET = 1;    // in 32-bit words
inline constexpr std::size_t SAP_HASH_OFFSET = 2;        // big-endian u16

// Store::age_out runs at most once per model::AGE_OUT_INTERVAL.
using model::AGE_OUT_INTERVAL;
using model::AgeOutTimer;

// One SAP datagram as the table sees it.
struct SapMessage {
  bool deletion = false;
  // The full record of an announcement. For a deletion only `id` counts:
  // RFC 2974 deletions may carry just the o= line, so one with a non-zero
  // message hash is keyed without any SDP.
  model::StreamInfo stream;
};

// Reads one datagram from `sender`, received on interface `nic`. None when
// it is shorter than 8 bytes, fewer than 3 bytes follow the authentication
// data, or no "v=0" follows (except a deletion with a non-zero hash). The
// SDP is decoded as UTF-8 with invalid sequences as U+FFFD.
std::optional<SapMessage> parse_sap(std::span<const std::uint8_t> datagram, net::Ipv4 sender, std::string_view nic,
                                    std::uint64_t now_ms);

// What one datagram did to the table.
enum class SapOutcome { ignored, unchanged, changed };

// Parses, applies (upsert or removal by id), publishes when the table
// changed, and hands the sender of an announcement to device discovery.
SapOutcome handle_sap_datagram(std::span<const std::uint8_t> datagram, net::Ipv4 sender, const std::string& nic,
                               Store& store, const std::shared_ptr<model::AppHandle>& app);

// The SAP listener of one interface: net::open_listener_on with the SAP
// group and port and the read time-out, with a receive buffer as large as
// the kernel grants up to net::ANNOUNCEMENT_RECEIVE_BUFFER (a refused
// request keeps the default).
std::expected<net::Socket, net::OsError> open_sap_listener(net::Ipv4 iface);

// The body of "ip-sap:{}": opens the listener (retrying every 3 s with a
// warning), then receives until `running` is cleared, aging the table out
// every 2 to 2.5 s.
void sap_loop(net::Ipv4 iface, std::string nic, std::shared_ptr<Store> store, model::RunningFlag running,
              std::shared_ptr<model::AppHandle> app);

// The shared body of "ip-sap:{}" (sap = true) and "ip-dante:{}" (false).
void sap_or_dante_loop(bool sap, net::Ipv4 iface, std::string nic, std::shared_ptr<Store> store,
                       model::RunningFlag running, std::shared_ptr<model::AppHandle> app);

}  // namespace ip::discovery
