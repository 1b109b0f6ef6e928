#include "wire.h"

#include <algorithm>

namespace ruvo::wire {
namespace {

// Receive channel reply: 20-byte records from offset 12, at most 64.
constexpr std::size_t RX_RECORDS_OFFSET = 12;
constexpr std::size_t RX_RECORD_SIZE = 20;
constexpr std::size_t RX_MAX_RECORDS = 64;
constexpr std::size_t RX_MIN_SIZE = 14;
constexpr std::size_t RX_MIN_WITH_RECORD = 32;
constexpr std::uint16_t RX_MAX_CHANNEL = 1024;

// Transmit channel reply: 8-byte records from offset 12, at most 128.
constexpr std::size_t TX_RECORDS_OFFSET = 12;
constexpr std::size_t TX_RECORD_SIZE = 8;
constexpr std::size_t TX_MAX_RECORDS = 128;
constexpr std::size_t TX_MIN_SIZE = 14;

constexpr std::size_t CHANNEL_COUNT_MIN_SIZE = 24;
constexpr std::size_t SETTINGS_MIN_SIZE = 12;
constexpr std::size_t SETTINGS_COUNT_OFFSET = 11;
constexpr std::size_t SETTINGS_ENTRIES_OFFSET = 12;

constexpr std::uint16_t KEY_SAMPLE_RATE = 0x8020;
constexpr std::uint16_t KEY_8204 = 0x8204;
constexpr std::uint16_t KEY_8205 = 0x8205;
constexpr std::uint16_t KEY_8302 = 0x8302;

// Subscribe request layout.
constexpr std::size_t SUBSCRIBE_NAMES_OFFSET = 52;

// Flow status reply offsets.
constexpr std::size_t FS_SAMPLE_RATE = 24;
constexpr std::size_t FS_BIT_DEPTH = 30;
constexpr std::size_t FS_EXTRA = 56;
constexpr std::size_t FS_BYTE72 = 72;
constexpr std::size_t FS_WORD96 = 96;
constexpr std::size_t FS_PORT = 102;
constexpr std::size_t FS_ADDRESS = 104;
constexpr std::size_t FS_WORD108 = 108;

// Bind foreign flow: the fixed body after the 10-byte head, and the fields
// patched into it (message offsets).
constexpr std::array<std::uint8_t, BIND_FOREIGN_SIZE - HEADER_SIZE> BIND_BODY = {
    0x01, 0x01, 0x00, 0x10, 0x82, 0x04, 0x00, 0x00, 0x42, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x68, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x03, 0x00, 0x40, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x60, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 0x0B, 0xC0, 0xA8, 0x02, 0x32, 0x00, 0x00, 0x00, 0x00, 0x38, 0x7A,
    0x7E, 0x97, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x01, 0x00, 0x02, 0x00, 0x00, 0x01, 0x00, 0x08, 0x02, 0x13, 0x8C, 0xEF, 0x46, 0x21, 0x0A};
constexpr std::size_t BIND_RX_CHANNEL = 28;
constexpr std::size_t BIND_SOURCE = 68;
constexpr std::size_t BIND_PORT = 106;
constexpr std::size_t BIND_GROUP = 108;

// Receive flow status request: the bytes after the 8-byte head.
constexpr std::size_t FLOW_STATUS_REQUEST_SIZE = 34;
constexpr std::size_t FLOW_STATUS_RX_CHANNEL = 18;
constexpr std::array<std::uint8_t, FLOW_STATUS_REQUEST_SIZE - 8> FLOW_STATUS_TAIL = {
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // 8..15
    0x00, 0x01,                                      // 16..17
    0x00, 0x00,                                      // 18..19 receive channel
    0x00, 0x01,                                      // 20..21
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00,              // 22..27
    0x83, 0x02, 0x83, 0x06, 0x03, 0x10};             // 28..33

std::vector<std::uint8_t> head(std::uint16_t protocol, std::uint16_t sequence, std::uint16_t opcode) {
  std::vector<std::uint8_t> out;
  out.reserve(64);
  byte_writer w(out);
  w.be16(protocol);
  w.be16(0);  // length, patched by finish()
  w.be16(sequence);
  w.be16(opcode);
  w.be16(0);
  return out;
}

std::vector<std::uint8_t> finish(std::vector<std::uint8_t> out) {
  byte_writer(out).patch16(OFFSET_LENGTH, static_cast<std::uint16_t>(out.size()));
  return out;
}

std::vector<std::uint8_t> page_request(std::uint16_t opcode, std::uint16_t sequence, std::uint16_t page) {
  auto out = head(PROTOCOL_CONTROL, sequence, opcode);
  byte_writer w(out);
  w.be16(0x0001);
  w.be16(static_cast<std::uint16_t>(page * 16u + 1u));
  w.be16(0x0000);
  return finish(std::move(out));
}

bool control_reply(const std::uint8_t* data, std::size_t size, std::size_t min_size, std::uint16_t opcode) {
  return header_ok(data, size) && size >= min_size && be16_at(data, OFFSET_OPCODE) == opcode;
}

}  // namespace

std::vector<std::uint8_t> build_get_channel_count(std::uint16_t sequence) {
  return finish(head(PROTOCOL_CONTROL, sequence, OPCODE_CHANNEL_COUNT));
}

std::vector<std::uint8_t> build_get_device_settings(std::uint16_t sequence) {
  return finish(head(PROTOCOL_CONTROL, sequence, OPCODE_DEVICE_SETTINGS));
}

std::vector<std::uint8_t> build_get_rx_channels(std::uint16_t sequence, std::uint16_t page) {
  return page_request(OPCODE_RX_CHANNELS, sequence, page);
}

std::vector<std::uint8_t> build_get_tx_channel_names(std::uint16_t sequence, std::uint16_t page) {
  return page_request(OPCODE_TX_CHANNEL_NAMES, sequence, page);
}

std::vector<std::uint8_t> build_subscribe(std::uint16_t sequence, std::uint16_t rx_channel,
                                          const std::string& tx_channel, const std::string& tx_device) {
  if (tx_channel.size() > MAX_SUBSCRIBE_NAME || tx_device.size() > MAX_SUBSCRIBE_NAME) return {};
  auto out = head(PROTOCOL_CONTROL, sequence, OPCODE_SUBSCRIBE);
  byte_writer w(out);
  w.u8(0x02);
  w.u8(0x01);
  w.u8(0x00);
  w.u8(static_cast<std::uint8_t>(rx_channel & 0xFF));
  w.be16(static_cast<std::uint16_t>(SUBSCRIBE_NAMES_OFFSET));
  w.be16(static_cast<std::uint16_t>(SUBSCRIBE_NAMES_OFFSET + tx_channel.size() + 1));
  out.resize(SUBSCRIBE_NAMES_OFFSET, 0);
  out.insert(out.end(), tx_channel.begin(), tx_channel.end());
  out.push_back(0);
  out.insert(out.end(), tx_device.begin(), tx_device.end());
  out.push_back(0);
  return finish(std::move(out));
}

std::vector<std::uint8_t> build_unsubscribe(std::uint16_t sequence, std::uint16_t rx_channel) {
  auto out = head(PROTOCOL_CONTROL, sequence, OPCODE_UNSUBSCRIBE);
  byte_writer w(out);
  w.be32(0x00000001);
  w.be32(rx_channel);
  return finish(std::move(out));
}

std::vector<std::uint8_t> build_rx_flow_status_request(std::uint16_t sequence, std::uint16_t rx_channel) {
  std::vector<std::uint8_t> out;
  out.reserve(FLOW_STATUS_REQUEST_SIZE);
  byte_writer w(out);
  w.be16(PROTOCOL_FLOW_CONTROL);
  w.be16(0);
  w.be16(sequence);
  w.be16(OPCODE_RX_FLOW_STATUS);
  out.insert(out.end(), FLOW_STATUS_TAIL.begin(), FLOW_STATUS_TAIL.end());
  w.patch16(FLOW_STATUS_RX_CHANNEL, rx_channel);
  return finish(std::move(out));
}

std::vector<std::uint8_t> build_rx_flow_bind_foreign_request(std::uint16_t sequence, std::uint16_t rx_channel,
                                                             const std::array<std::uint8_t, 4>& source,
                                                             const std::array<std::uint8_t, 4>& group,
                                                             std::uint16_t port) {
  auto out = head(PROTOCOL_FLOW_CONTROL, sequence, OPCODE_RX_FLOW_BIND_FOREIGN);
  out.insert(out.end(), BIND_BODY.begin(), BIND_BODY.end());
  byte_writer w(out);
  w.patch16(BIND_RX_CHANNEL, rx_channel);
  std::copy(source.begin(), source.end(), out.begin() + BIND_SOURCE);
  w.patch16(BIND_PORT, port);
  std::copy(group.begin(), group.end(), out.begin() + BIND_GROUP);
  return finish(std::move(out));
}

std::string text_at(const std::uint8_t* data, std::size_t size, std::uint16_t offset) {
  if (offset < HEADER_SIZE || offset >= size) return {};
  std::string out;
  for (std::size_t i = offset; i < size && data[i] != 0 && out.size() < MAX_TEXT; ++i)
    out.push_back(static_cast<char>(data[i]));
  return out;
}

std::uint32_t value_at(const std::uint8_t* data, std::size_t size, std::uint16_t offset) {
  if (offset < HEADER_SIZE || static_cast<std::size_t>(offset) + 4 > size) return 0;
  return be32_at(data, offset);
}

bool header_ok(const std::uint8_t* data, std::size_t size) {
  if (data == nullptr || size < HEADER_SIZE) return false;
  const std::uint16_t length = be16_at(data, OFFSET_LENGTH);
  return length >= HEADER_SIZE && length <= size;
}

bool parse_channel_count(const std::uint8_t* data, std::size_t size, channel_count& out) {
  if (!control_reply(data, size, CHANNEL_COUNT_MIN_SIZE, OPCODE_CHANNEL_COUNT)) return false;
  out.word0 = be16_at(data, 10);
  out.tx_count = be16_at(data, 12);
  out.rx_count = be16_at(data, 14);
  out.word3 = be16_at(data, 16);
  out.word4 = be16_at(data, 18);
  out.word5 = be16_at(data, 20);
  out.word6 = be16_at(data, 22);
  return true;
}

bool parse_device_settings(const std::uint8_t* data, std::size_t size, device_settings& out) {
  if (!control_reply(data, size, SETTINGS_MIN_SIZE, OPCODE_DEVICE_SETTINGS)) return false;
  const std::size_t n = data[SETTINGS_COUNT_OFFSET];
  for (std::size_t i = 0; i < n && SETTINGS_ENTRIES_OFFSET + 4 * i + 4 <= size; ++i) {
    const std::size_t entry = SETTINGS_ENTRIES_OFFSET + 4 * i;
    const std::uint16_t key = be16_at(data, entry);
    const std::uint16_t at = be16_at(data, entry + 2);
    if (at < HEADER_SIZE || static_cast<std::size_t>(at) + 4 > size) continue;
    const std::uint32_t value = be32_at(data, at);
    switch (key) {
      case KEY_SAMPLE_RATE: out.sample_rate = value; break;
      case KEY_8204: out.setting_8204 = value; break;
      case KEY_8205: out.setting_8205 = value; break;
      case KEY_8302: out.setting_8302 = value; break;
      default: break;
    }
  }
  return out.sample_rate != 0 || out.setting_8204 != 0;
}

bool parse_rx_channels(const std::uint8_t* data, std::size_t size, std::vector<rx_channel_record>& out) {
  if (!control_reply(data, size, RX_MIN_SIZE, OPCODE_RX_CHANNELS)) return false;
  out.clear();
  if (size < RX_MIN_WITH_RECORD) return true;
  std::uint16_t previous = 0;
  for (std::size_t i = 0; i < RX_MAX_RECORDS; ++i) {
    const std::size_t at = RX_RECORDS_OFFSET + RX_RECORD_SIZE * i;
    if (at + RX_RECORD_SIZE > size) break;
    const std::uint16_t number = be16_at(data, at);
    if (number < 1 || number > RX_MAX_CHANNEL) break;
    if (i > 0 && number != static_cast<std::uint16_t>(previous + 1)) break;
    previous = number;
    rx_channel_record r;
    r.number = number;
    r.sample_rate = value_at(data, size, be16_at(data, at + 4));
    r.tx_channel = text_at(data, size, be16_at(data, at + 6));
    r.tx_device = text_at(data, size, be16_at(data, at + 8));
    r.name = text_at(data, size, be16_at(data, at + 10));
    r.word12 = be16_at(data, at + 12);
    r.status = be16_at(data, at + 14);
    out.push_back(std::move(r));
  }
  return true;
}

bool parse_tx_channels(const std::uint8_t* data, std::size_t size, std::vector<tx_channel_record>& out) {
  if (!control_reply(data, size, TX_MIN_SIZE, OPCODE_TX_CHANNEL_NAMES)) return false;
  out.clear();
  std::uint16_t previous = 0;
  for (std::size_t i = 0; i < TX_MAX_RECORDS; ++i) {
    const std::size_t at = TX_RECORDS_OFFSET + TX_RECORD_SIZE * i;
    if (at + TX_RECORD_SIZE > size) break;
    const std::uint16_t number = be16_at(data, at);
    if (number == 0) break;
    if (i > 0 && number != static_cast<std::uint16_t>(previous + 1)) break;
    previous = number;
    tx_channel_record r;
    r.number = number;
    r.value = value_at(data, size, be16_at(data, at + 2));
    r.word4 = be16_at(data, at + 4);
    r.name = text_at(data, size, be16_at(data, at + 6));
    out.push_back(std::move(r));
  }
  return true;
}

bool parse_rx_flow_status(const std::uint8_t* data, std::size_t size, rx_flow_status& out) {
  if (!header_ok(data, size) || size < RX_FLOW_STATUS_MIN_SIZE) return false;
  if (be16_at(data, OFFSET_PROTOCOL) != PROTOCOL_FLOW_CONTROL) return false;
  if (be16_at(data, OFFSET_OPCODE) != OPCODE_RX_FLOW_STATUS) return false;
  if (be16_at(data, OFFSET_STATUS) != STATUS_SUCCESS) return false;
  out.sample_rate = be32_at(data, FS_SAMPLE_RATE);
  out.bit_depth = be16_at(data, FS_BIT_DEPTH);
  out.extra = be32_at(data, FS_EXTRA);
  out.byte72 = data[FS_BYTE72];
  out.word96 = be16_at(data, FS_WORD96);
  out.port = be16_at(data, FS_PORT);
  std::copy(data + FS_ADDRESS, data + FS_ADDRESS + 4, out.address.begin());
  out.word108 = be16_at(data, FS_WORD108);
  return true;
}

}  // namespace ruvo::wire
