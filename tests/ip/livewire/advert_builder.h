// Builds Livewire advertisement datagrams for the tests, item by item, from
// the format tables: 16-byte header (byte 2 = 2), then a block of a 4-byte
// name, a 16-bit item count and the items (tag, type, value).
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "ip/livewire/advert.h"

namespace lwtest {

using Bytes = std::vector<std::uint8_t>;

// Appends the low size bytes of v, highest byte first, and drops any bits above them. put_be(out,
// 0x1234, 2) appends 0x12, then 0x34.
inline void put_be(Bytes& out, std::uint64_t v, int size) {
  for (int i = size - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

class Block {
 public:
  explicit Block(std::string name = "NEST") : name_(std::move(name)) {}

  Block& u32(const char* tag, std::uint32_t v) { return num(tag, ip::livewire::T_U32, v, 4); }
  Block& u8(const char* tag, std::uint8_t v) { return num(tag, ip::livewire::T_U8, v, 1); }
  Block& u16(const char* tag, std::uint16_t v) { return num(tag, ip::livewire::T_U16, v, 2); }
  Block& u64(const char* tag, std::uint64_t v) { return num(tag, ip::livewire::T_U64, v, 8); }
  Block& text(const char* tag, const std::string& s) {
    return counted(tag, ip::livewire::T_TEXT, Bytes(s.begin(), s.end()), s.size());
  }
  Block& text_bytes(const char* tag, const Bytes& b) { return counted(tag, ip::livewire::T_TEXT, b, b.size()); }
  // The nested block is serialized here, so items added to it afterwards do not show up in this
  // one. The length written counts its 6-byte header too.
  Block& block(const char* tag, const Block& nested) {
    const auto b = nested.bytes();
    return counted(tag, ip::livewire::T_BLOCK, b, b.size());
  }
  // An item with an arbitrary type byte and raw value bytes (for faults).
  Block& raw_item(const char* tag, std::uint8_t type, const Bytes& value) {
    head(tag, type);
    items_.insert(items_.end(), value.begin(), value.end());
    ++count_;
    return *this;
  }
  // Declares another item count than the number of items written.
  Block& declare(std::uint16_t count) {
    declared_ = count;
    return *this;
  }

  // Builds a new buffer on each call and leaves the block as it was, so a block can be serialized,
  // extended and serialized again.
  Bytes bytes() const {
    Bytes out(name_.begin(), name_.end());
    // The name field is exactly four bytes: a shorter name is padded with spaces, a longer one is
    // cut.
    out.resize(4, ' ');
    // A count set through declare() wins over the real one. This is how the tests promise more or
    // fewer items than the block holds.
    put_be(out, declared_.value_or(count_), 2);
    out.insert(out.end(), items_.begin(), items_.end());
    return out;
  }

 private:
  // Reads four characters of tag without looking for a terminator, so the caller must pass at
  // least four.
  void head(const char* tag, std::uint8_t type) {
    for (int i = 0; i < 4; ++i) items_.push_back(static_cast<std::uint8_t>(tag[i]));
    items_.push_back(type);
  }
  // Numbers carry no length field. The reader knows the width from the type alone, so size has to
  // agree with type.
  Block& num(const char* tag, std::uint8_t type, std::uint64_t v, int size) {
    head(tag, type);
    put_be(items_, v, size);
    ++count_;
    return *this;
  }
  // The 16-bit length goes in front of the value, so a value must stay below 65536 bytes for the
  // two to agree.
  Block& counted(const char* tag, std::uint8_t type, const Bytes& value, std::size_t count) {
    head(tag, type);
    put_be(items_, count, 2);
    items_.insert(items_.end(), value.begin(), value.end());
    ++count_;
    return *this;
  }

  std::string name_;
  Bytes items_;
  std::uint16_t count_ = 0;
  std::optional<std::uint16_t> declared_;
};

// The kind lands in byte 2, bytes 4 to 15 are zero, and the block starts at offset 16.
inline Bytes datagram(const Block& top, std::uint8_t kind = 2) {
  Bytes out{0x03, 0x00, kind, 0x07};
  out.resize(16, 0);
  const auto b = top.bytes();
  out.insert(out.end(), b.begin(), b.end());
  return out;
}

inline std::uint32_t quad(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  return net::Ipv4::from_octets(a, b, c, d).value;
}

// An empty optional leaves the item out altogether, which is a different input from an item
// holding zero.
struct SourceDef {
  std::uint32_t id = 1;
  std::optional<std::uint32_t> fsid;
  std::optional<std::uint8_t> fast;
  std::optional<std::string> name;
};

inline Block source_block(const SourceDef& s) {
  Block b("SRC ");
  b.u32("PSID", s.id);
  if (s.fsid) b.u32("FSID", *s.fsid);
  if (s.fast) b.u8("FAST", *s.fast);
  if (s.name) b.text("PSNM", *s.name);
  return b;
}

struct TerminalDef {
  std::uint32_t inip = quad(10, 77, 0, 2);
  std::optional<std::uint16_t> udpc = 4010;
  std::uint16_t hwid = 0x1a2b;
  std::uint32_t advv = 10;
  std::uint16_t nums = 1;
  std::optional<std::string> name = "Studio Node";
};

inline Block terminal_block(const TerminalDef& t) {
  Block b("TERM");
  b.u32("INIP", t.inip);
  if (t.udpc) b.u16("UDPC", *t.udpc);
  b.u16("HWID", t.hwid).u32("ADVV", t.advv).u16("NUMS", t.nums);
  if (t.name) b.text("ATRN", *t.name);
  return b;
}

// A whole advertisement: "ADVT", "TERM", then one "S%03u" block per source.
inline Bytes advert(const TerminalDef& t, const std::vector<SourceDef>& sources, std::uint8_t advt = 1) {
  Block top("ADVD");
  top.u8("ADVT", advt).block("TERM", terminal_block(t));
  int i = 1;
  for (const auto& s : sources) {
    char tag[16];
    std::snprintf(tag, sizeof tag, "S%03d", i++ % 1000);
    // The modulo keeps the number to three digits, so the tag stays at four characters. The first
    // source is S001 and the 1000th is S000.
    top.block(tag, source_block(s));
  }
  return datagram(top);
}

}  // namespace lwtest
