// Dante control messages: builders and parsers.
//
// Two families share one UDP control port: the control family (protocol word
// 0x27FF: channel counts, device settings, channel lists, subscribe and
// unsubscribe) and the flow-control family (0x2809: receive-flow status and
// binding a receive channel to a foreign multicast flow). All numbers are
// big-endian. Builders never fail (an empty vector means the arguments do not
// fit); parsers return false for anything they do not accept and never read
// past the received size.
#ifndef RUVO_WIRE_H
#define RUVO_WIRE_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "bytes.h"

namespace ruvo::wire {

inline constexpr std::uint16_t PROTOCOL_CONTROL = 0x27FF;
inline constexpr std::uint16_t PROTOCOL_FLOW_CONTROL = 0x2809;

inline constexpr std::uint16_t OPCODE_CHANNEL_COUNT = 0x1000;
inline constexpr std::uint16_t OPCODE_DEVICE_SETTINGS = 0x1100;
inline constexpr std::uint16_t OPCODE_TX_CHANNEL_NAMES = 0x2000;
inline constexpr std::uint16_t OPCODE_RX_CHANNELS = 0x3000;
inline constexpr std::uint16_t OPCODE_SUBSCRIBE = 0x3010;
inline constexpr std::uint16_t OPCODE_UNSUBSCRIBE = 0x3014;
inline constexpr std::uint16_t OPCODE_RX_FLOW_BIND_FOREIGN = 0x3201;
inline constexpr std::uint16_t OPCODE_RX_FLOW_STATUS = 0x3600;

// Common header, both families.
inline constexpr std::size_t OFFSET_PROTOCOL = 0;
inline constexpr std::size_t OFFSET_LENGTH = 2;
inline constexpr std::size_t OFFSET_SEQUENCE = 4;
inline constexpr std::size_t OFFSET_OPCODE = 6;
inline constexpr std::size_t OFFSET_STATUS = 8;
inline constexpr std::size_t HEADER_SIZE = 10;

// Status word of a reply that reports success.
inline constexpr std::uint16_t STATUS_SUCCESS = 0x0001;

// Longest transmit channel or device name a subscribe request carries.
inline constexpr std::size_t MAX_SUBSCRIBE_NAME = 31;
// Texts referred to by offset are cut to this many characters.
inline constexpr std::size_t MAX_TEXT = 64;

inline constexpr std::size_t RX_FLOW_STATUS_MIN_SIZE = 116;
inline constexpr std::size_t BIND_FOREIGN_SIZE = 112;

struct channel_count {
  std::uint16_t word0 = 0;
  std::uint16_t tx_count = 0;
  std::uint16_t rx_count = 0;
  std::uint16_t word3 = 0;
  std::uint16_t word4 = 0;
  std::uint16_t word5 = 0;
  std::uint16_t word6 = 0;
};

struct device_settings {
  std::uint32_t sample_rate = 0;   // key 0x8020, Hz
  std::uint32_t setting_8204 = 0;  // carried unchanged
  std::uint32_t setting_8205 = 0;
  std::uint32_t setting_8302 = 0;
};

struct rx_channel_record {
  std::uint16_t number = 0;
  std::string name;
  std::string tx_channel;  // subscribed transmit channel, empty when none
  std::string tx_device;   // its transmit device, empty when none
  std::uint32_t sample_rate = 0;
  std::uint16_t word12 = 0;
  std::uint16_t status = 0;  // subscription status word
};

struct tx_channel_record {
  std::uint16_t number = 0;
  std::string name;
  std::uint32_t value = 0;
  std::uint16_t word4 = 0;
};

struct rx_flow_status {
  std::uint32_t sample_rate = 0;
  std::uint16_t bit_depth = 0;
  std::uint64_t extra = 0;
  std::uint8_t byte72 = 0;
  std::uint16_t word96 = 0;
  std::uint16_t port = 0;
  std::array<std::uint8_t, 4> address{};  // network order, as received
  std::uint16_t word108 = 0;
};

std::vector<std::uint8_t> build_get_channel_count(std::uint16_t sequence);
std::vector<std::uint8_t> build_get_device_settings(std::uint16_t sequence);
// page counts from 0; the request names the page's first channel, page*16+1.
std::vector<std::uint8_t> build_get_rx_channels(std::uint16_t sequence, std::uint16_t page);
std::vector<std::uint8_t> build_get_tx_channel_names(std::uint16_t sequence, std::uint16_t page);
// Empty when either name is longer than 31 bytes. Only the low 8 bits of
// rx_channel go on the wire; callers keep it below 256.
std::vector<std::uint8_t> build_subscribe(std::uint16_t sequence, std::uint16_t rx_channel,
                                          const std::string& tx_channel, const std::string& tx_device);
std::vector<std::uint8_t> build_unsubscribe(std::uint16_t sequence, std::uint16_t rx_channel);
std::vector<std::uint8_t> build_rx_flow_status_request(std::uint16_t sequence, std::uint16_t rx_channel);
// source and group are IPv4 addresses in network order.
std::vector<std::uint8_t> build_rx_flow_bind_foreign_request(std::uint16_t sequence, std::uint16_t rx_channel,
                                                             const std::array<std::uint8_t, 4>& source,
                                                             const std::array<std::uint8_t, 4>& group,
                                                             std::uint16_t port);

// Reply readers. Each rejects a null pointer, a length field below 10 or above
// size, a message too short for its kind and an unexpected opcode.
bool parse_channel_count(const std::uint8_t* data, std::size_t size, channel_count& out);
// Writes only the keys found; true when sample_rate or setting_8204 is non-zero.
bool parse_device_settings(const std::uint8_t* data, std::size_t size, device_settings& out);
// On a header failure the list is left as it was; otherwise it is cleared and
// refilled with the records before the first stop condition.
bool parse_rx_channels(const std::uint8_t* data, std::size_t size, std::vector<rx_channel_record>& out);
bool parse_tx_channels(const std::uint8_t* data, std::size_t size, std::vector<tx_channel_record>& out);
// Also requires protocol 0x2809, status 0x0001 and at least 116 bytes.
bool parse_rx_flow_status(const std::uint8_t* data, std::size_t size, rx_flow_status& out);

// Helpers shared with the device functions.
using ruvo::be16_at;
using ruvo::be32_at;
using ruvo::push_be16;
using ruvo::push_be32;
// Text referred to by an offset: empty below 10 or at/after the end; ends at
// NUL or the end of the message; at most 64 characters.
std::string text_at(const std::uint8_t* data, std::size_t size, std::uint16_t offset);
// u32 referred to by an offset: 0 below 10 or when offset+4 passes the end.
std::uint32_t value_at(const std::uint8_t* data, std::size_t size, std::uint16_t offset);
// Length field and size check common to every reply.
bool header_ok(const std::uint8_t* data, std::size_t size);

}  // namespace ruvo::wire

#endif
