// Axia Livewire advertisements: UDP datagrams on 239.192.255.3 port 4001 in
// which a node ("terminal") describes itself and the audio sources it sends.
// A datagram is a 16-byte header (byte 2 is 2) followed by one block; a
// block is a 4-byte name, a 16-bit item count and the items; an item is a
// 4-character tag, a type byte (1 to 10) and a value whose layout the type
// gives. Type 6 values are nested blocks. All numbers are big-endian.
//
// This file holds the item walker, the reader of one advertisement and the
// builder of the advertisement request that asks terminals to announce.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "net/ipv4.h"

namespace ip::livewire {

inline constexpr net::Ipv4 ADV_GROUP = net::Ipv4::from_octets(239, 192, 255, 3);
inline constexpr std::uint16_t ADV_PORT = 4001;
// Older nodes take requests on 4000.
inline constexpr std::uint16_t ADV_ALT_PORT = 4000;

inline constexpr std::size_t HEADER_SIZE = 16;
inline constexpr std::size_t HEADER_KIND_OFFSET = 2;
inline constexpr std::uint8_t HEADER_KIND_ADVERT = 2;
// The header of a request as Axia nodes send it: 03 00, the kind, 07, the
// 32-bit sequence number, zeros to the end of the header.
inline constexpr std::uint16_t REQUEST_HEADER_START = 0x0300;
inline constexpr std::uint8_t REQUEST_HEADER_FLAGS = 0x07;
// Block layout: name (4), item count (2), items.
inline constexpr std::size_t BLOCK_COUNT_OFFSET = 4;
inline constexpr std::size_t BLOCK_ITEMS_OFFSET = 6;
// Item layout: tag (4), type (1), value.
inline constexpr std::size_t ITEM_TYPE_OFFSET = 4;
inline constexpr std::size_t ITEM_VALUE_OFFSET = 5;
// Items read per block at most, whatever the block declares.
inline constexpr std::uint16_t MAX_ITEMS = 512;
// The shortest datagram worth walking: header plus an empty block.
inline constexpr std::size_t MIN_ADVERT_SIZE = HEADER_SIZE + BLOCK_ITEMS_OFFSET;

// Value types.
inline constexpr std::uint8_t T_U32 = 1;
inline constexpr std::uint8_t T_BYTES = 2;
inline constexpr std::uint8_t T_TEXT = 3;
inline constexpr std::uint8_t T_ARRAY16 = 4;
inline constexpr std::uint8_t T_ARRAY32 = 5;
inline constexpr std::uint8_t T_BLOCK = 6;
inline constexpr std::uint8_t T_U8 = 7;
inline constexpr std::uint8_t T_U16 = 8;
inline constexpr std::uint8_t T_U64 = 9;
inline constexpr std::uint8_t T_ARRAY64 = 10;

// A tag as the 32-bit big-endian number of its four characters.
constexpr std::uint32_t tag(const char (&t)[5]) {
  return (std::uint32_t{static_cast<std::uint8_t>(t[0])} << 24) |
         (std::uint32_t{static_cast<std::uint8_t>(t[1])} << 16) |
         (std::uint32_t{static_cast<std::uint8_t>(t[2])} << 8) | std::uint32_t{static_cast<std::uint8_t>(t[3])};
}

// One item of a block. `value` holds the bytes of types 2 to 6 and 10 (for
// the arrays, all elements); `number` the value of types 1, 7, 8 and 9 (0
// otherwise).
struct CmsgItem {
  std::span<const std::uint8_t> value;
  std::uint64_t number = 0;
  std::uint32_t tag = 0;
  std::uint8_t type = 0;
};

// Walks the items of one block in place. The walk ends for good at the
// first fault: no items left of the declared count (capped at 512), fewer
// than 5 bytes left, a type of 0 or above 10, or a value that would reach
// past the end of the block. Items before the fault are still returned.
class CmsgWalk {
 public:
  // `block` starts at the block name; shorter than 6 bytes, it has no items.
  explicit CmsgWalk(std::span<const std::uint8_t> block);

  std::optional<CmsgItem> next();
  // Back to the first item.
  void restart();
  // Restarts, then gives the first item with this tag and this type.
  std::optional<CmsgItem> find(std::uint32_t tag, std::uint8_t type);

 private:
  std::span<const std::uint8_t> block_;
  std::size_t pos_ = BLOCK_ITEMS_OFFSET;
  std::uint16_t count_ = 0;
  std::uint16_t left_ = 0;
  bool ended_ = false;
};

// The bytes up to the first zero byte (or the end), keeping only printable
// ASCII (0x20 to 0x7E), with trailing spaces removed; leading spaces stay.
std::string clean_str(std::span<const std::uint8_t> bytes);

// One source of a full advertisement.
struct Source {
  std::string name;            // "PSNM", cleaned
  std::string address;         // "FSID" as a dotted quad; "" when missing
  std::uint32_t id = 0;        // "PSID"
  std::uint32_t channel = 0;   // "FSID" & 0x7FFF; 0 when missing
  std::uint16_t channels = 2;  // "FAST" 4 means 8 channels, anything else 2

  bool operator==(const Source&) const = default;
};

inline constexpr std::uint8_t ADVT_FULL = 1;
inline constexpr std::uint8_t ADVT_TERMINAL = 2;

// What one advertisement says.
struct Advert {
  std::uint8_t kind = 0;           // "ADVT": ADVT_FULL or ADVT_TERMINAL
  net::Ipv4 inip;                  // the terminal's address, never 0
  std::uint16_t request_port = 0;  // "UDPC"; 0 when missing
  std::uint16_t hwid = 0;          // "HWID"
  std::uint32_t version = 0;       // "ADVV"
  std::uint16_t announced = 0;     // "NUMS"
  std::string terminal_name;       // "ATRN", cleaned
  std::vector<Source> sources;     // full advertisements only, in block order
};

// Reads one advertisement datagram. None when it is shorter than 22 bytes,
// its byte 2 is not 2, the first "ADVT" item is missing or neither 1 nor 2,
// the first "TERM" item is missing or shorter than 6 bytes, or "INIP" is
// missing or 0.
std::optional<Advert> parse_advert(std::span<const std::uint8_t> datagram);

// True for tags "S" followed by three decimal digits (source blocks).
bool is_source_tag(std::uint32_t tag);

// The 28-byte request "READ ADVD=1" that makes terminals advertise: the
// header, then a block "READ" of one item "ADVD" (type 7, value 1).
inline constexpr std::size_t REQUEST_SIZE = 28;
std::array<std::uint8_t, REQUEST_SIZE> build_request(std::uint32_t sequence);

}  // namespace ip::livewire
