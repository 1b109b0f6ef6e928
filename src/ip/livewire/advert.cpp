/*
 * Reads and builds datagrams made of tagged items. parse_advert walks the outer block behind the
 * header, then opens a second walk on the terminal block and one on each source block, whose bytes
 * are spans into the same datagram. CmsgWalk does the bounds work; its find starts over on every
 * call, so the items looked up may come in any order and the first match wins. Names and addresses
 * are copied into strings, so the result does not depend on the datagram's buffer.
 */
#include "ip/livewire/advert.h"

#include <algorithm>

#include "model/bytes.h"

namespace ip::livewire {
namespace {

// Size of the fixed-width numeric types; 0 for the others.
std::size_t number_size(std::uint8_t type) {
  switch (type) {
    case T_U32: return 4;
    case T_U8: return 1;
    case T_U16: return 2;
    case T_U64: return 8;
    default: return 0;
  }
}

// Element size of the counted types (byte strings count single bytes).
std::size_t element_size(std::uint8_t type) {
  switch (type) {
    case T_BYTES:
    case T_TEXT:
    case T_BLOCK: return 1;
    case T_ARRAY16: return 2;
    case T_ARRAY32: return 4;
    case T_ARRAY64: return 8;
    default: return 0;
  }
}

}  // namespace

CmsgWalk::CmsgWalk(std::span<const std::uint8_t> block) : block_(block) {
  model::ByteReader r(block_);
  r.seek(BLOCK_COUNT_OFFSET);
  const std::uint16_t declared = r.u16();
  // A declared 600 gives 512; a block too short to hold the count keeps 0 and so has no items.
  if (r.ok()) count_ = std::min(declared, MAX_ITEMS);
  left_ = count_;
}

void CmsgWalk::restart() {
  pos_ = BLOCK_ITEMS_OFFSET;
  left_ = count_;
  // A fault ends only the current pass; a new one gives the same items up to the same fault.
  ended_ = false;
}

std::optional<CmsgItem> CmsgWalk::next() {
  if (ended_ || left_ == 0) {
    ended_ = true;
    return std::nullopt;
  }
  model::ByteReader r(block_);
  r.seek(pos_);
  CmsgItem item;
  item.tag = r.u32();
  item.type = r.u8();
  if (const auto n = number_size(item.type); n > 0) {
    item.number = r.uint(n);
  } else if (const auto e = element_size(item.type); e > 0) {
    const std::size_t count = r.u16();
    // Three elements of type 5 take 3 * 4 = 12 bytes.
    item.value = r.bytes(count * e);  // inside the block, never past it
  } else {
    // Without a known value size the start of the next item cannot be found, so the walk has to
    // stop.
    ended_ = true;  // type 0 or above 10
    return std::nullopt;
  }
  if (!r.ok()) {
    ended_ = true;
    return std::nullopt;
  }
  pos_ = r.position();
  --left_;
  return item;
}

std::optional<CmsgItem> CmsgWalk::find(std::uint32_t wanted, std::uint8_t type) {
  restart();
  while (auto item = next())
    if (item->tag == wanted && item->type == type) return item;
  return std::nullopt;
}

std::string clean_str(std::span<const std::uint8_t> bytes) {
  std::string out;
  for (const auto b : bytes) {
    if (b == 0) break;
    // Other bytes are dropped one by one, so UTF-8 "Café" becomes "Caf".
    if (b >= 0x20 && b <= 0x7E) out.push_back(static_cast<char>(b));
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

bool is_source_tag(std::uint32_t t) {
  // Character 0 is the highest byte: "S001" is 0x53303031, so c(0) is 'S' and c(3) is '1'.
  const auto c = [t](int i) { return static_cast<char>((t >> (24 - 8 * i)) & 0xFF); };
  const auto digit = [](char ch) { return ch >= '0' && ch <= '9'; };
  return c(0) == 'S' && digit(c(1)) && digit(c(2)) && digit(c(3));
}

namespace {

std::uint64_t number_of(CmsgWalk& walk, std::uint32_t t, std::uint8_t type) {
  const auto item = walk.find(t, type);
  // A missing item and a stored 0 look the same to the caller.
  return item ? item->number : 0;
}

std::string text_of(CmsgWalk& walk, std::uint32_t t) {
  const auto item = walk.find(t, T_TEXT);
  return item ? clean_str(item->value) : std::string();
}

Source read_source(std::span<const std::uint8_t> block) {
  CmsgWalk walk(block);
  Source s;
  s.id = static_cast<std::uint32_t>(number_of(walk, tag("PSID"), T_U32));
  if (const auto fsid = walk.find(tag("FSID"), T_U32)) {
    const auto addr = static_cast<std::uint32_t>(fsid->number);
    s.address = net::Ipv4{addr}.to_string();
    s.channel = addr & 0x7FFF;
  }
  const auto fast = walk.find(tag("FAST"), T_U8);
  s.channels = (fast && fast->number == 4) ? 8 : 2;
  s.name = text_of(walk, tag("PSNM"));
  return s;
}

}  // namespace

std::optional<Advert> parse_advert(std::span<const std::uint8_t> datagram) {
  // The size is tested first, as the byte read and the subspan below rely on it.
  if (datagram.size() < MIN_ADVERT_SIZE || datagram[HEADER_KIND_OFFSET] != HEADER_KIND_ADVERT) return std::nullopt;
  CmsgWalk top(datagram.subspan(HEADER_SIZE));
  const auto advt = top.find(tag("ADVT"), T_U8);
  if (!advt || (advt->number != ADVT_FULL && advt->number != ADVT_TERMINAL)) return std::nullopt;
  const auto term = top.find(tag("TERM"), T_BLOCK);
  if (!term || term->value.size() < BLOCK_ITEMS_OFFSET) return std::nullopt;

  Advert ad;
  ad.kind = static_cast<std::uint8_t>(advt->number);
  CmsgWalk tw(term->value);
  ad.inip = net::Ipv4{static_cast<std::uint32_t>(number_of(tw, tag("INIP"), T_U32))};
  ad.request_port = static_cast<std::uint16_t>(number_of(tw, tag("UDPC"), T_U16));
  ad.hwid = static_cast<std::uint16_t>(number_of(tw, tag("HWID"), T_U16));
  ad.version = static_cast<std::uint32_t>(number_of(tw, tag("ADVV"), T_U32));
  ad.announced = static_cast<std::uint16_t>(number_of(tw, tag("NUMS"), T_U16));
  ad.terminal_name = text_of(tw, tag("ATRN"));
  if (ad.inip.is_unspecified()) return std::nullopt;

  if (ad.kind == ADVT_FULL) {
    // The lookup left the walk just behind "TERM"; without a restart, source blocks ahead of it
    // would be missed.
    top.restart();
    while (auto item = top.next())
      if (item->type == T_BLOCK && is_source_tag(item->tag) && item->value.size() >= BLOCK_ITEMS_OFFSET)
        ad.sources.push_back(read_source(item->value));
  }
  return ad;
}

std::array<std::uint8_t, REQUEST_SIZE> build_request(std::uint32_t sequence) {
  std::array<std::uint8_t, REQUEST_SIZE> r{};
  model::ByteWriter w(r);
  w.be16(REQUEST_HEADER_START);
  w.u8(HEADER_KIND_ADVERT);
  w.u8(REQUEST_HEADER_FLAGS);
  w.be32(sequence);
  // Eight bytes are written so far, so 8 zeros fill the 16-byte header; the block then adds 4 + 2
  // + 4 + 1 + 1 = 12, which makes exactly REQUEST_SIZE.
  w.zeros(HEADER_SIZE - w.size());
  w.be32(tag("READ"));  // block name
  w.be16(1);            // item count
  w.be32(tag("ADVD"));
  w.u8(T_U8);
  w.u8(1);
  return r;
}

}  // namespace ip::livewire
