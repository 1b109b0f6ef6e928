/*
 * Writes the records as JSON and converts protocols to and from their text. One Writer is passed
 * down through nested records, whose lists go through the vector template in the header. The key
 * spellings and enum texts are what the reader of the JSON depends on, so changing one here
 * changes the format. The helpers at the top build and recognise Livewire destination ids and look
 * up detail rows.
 */
#include "model/records.h"

#include <fmt/format.h>

namespace model {

// Host "studio" and port 4 give "livewire-dst:studio:4". The port is signed and not checked here,
// so a negative one keeps its minus sign.
std::string livewire_dst_id(std::string_view host, std::int32_t port) {
  return fmt::format("{}{}:{}", LIVEWIRE_DST_PREFIX, host, port);
}

// Tests the prefix only; the host and port after it are not parsed.
bool is_livewire_dst(const StreamInfo& s) { return s.id.starts_with(LIVEWIRE_DST_PREFIX); }

// Returns a copy, so the result outlives the rows. A missing label and a row with an empty value
// look the same to the caller.
std::string detail_row(const DetailRows& rows, std::string_view label) {
  for (const auto& [l, value] : rows)
    if (l == label) return value;
  return {};
}

std::string terminal_row(const StreamInfo& s) { return detail_row(s.detail, TERMINAL_ROW); }

namespace {

// Each row becomes a pair, as in [["Terminal","A"],["Codec","B"]], which keeps the display order
// and allows a label to appear twice. No rows give [].
void write_detail(json::Writer& w, const DetailRows& rows) {
  w.begin_array();
  for (const auto& [label, value] : rows) w.begin_array().string(label).string(value).end_array();
  w.end_array();
}

void write_strings(json::Writer& w, const std::vector<std::string>& list) {
  w.begin_array();
  for (const auto& s : list) w.string(s);
  w.end_array();
}

}  // namespace

std::string_view protocol_text(Protocol p) {
  switch (p) {
    case Protocol::aes67: return "aes67";
    case Protocol::ravenna: return "ravenna";
    case Protocol::livewire: return "livewire";
    case Protocol::dante: return "dante";
  }
  // Reached only by a value outside the enumerators, such as one cast from 9.
  return "aes67";
}

std::string_view clock_protocol_text(ClockProtocol p) {
  switch (p) {
    case ClockProtocol::ptpv1: return "ptpv1";
    case ClockProtocol::ptpv2: return "ptpv2";
    case ClockProtocol::livewire: return "livewire";
  }
  return "ptpv2";
}

// Compares with protocol_text, so the accepted spellings match the written ones, and "AES67" is
// refused because case counts. A new protocol must be added both to this list and to the error
// text.
std::expected<Protocol, std::string> protocol_from_text(std::string_view text) {
  for (auto p : {Protocol::aes67, Protocol::ravenna, Protocol::livewire, Protocol::dante})
    if (text == protocol_text(p)) return p;
  return std::unexpected(fmt::format("unknown variant `{}`, expected one of `aes67`, `ravenna`, `livewire`, `dante`",
                                     json::to_valid_utf8(text)));
}

void write_json(json::Writer& w, Protocol p) { w.string(protocol_text(p)); }
void write_json(json::Writer& w, ClockProtocol p) { w.string(clock_protocol_text(p)); }

void write_json(json::Writer& w, const StreamLeg& r) {
  w.begin_object();
  w.key("label").string(r.label);
  w.key("destination").string(r.destination);
  w.key("port").uint(r.port);
  w.end_object();
}

void write_json(json::Writer& w, const DanteRxChannel& r) {
  w.begin_object();
  w.key("number").uint(r.number);
  w.key("name").string(r.name);
  w.key("subTxDevice").string(r.subTxDevice);
  w.key("subTxChannel").string(r.subTxChannel);
  w.key("subStatus").string(r.subStatus);
  w.end_object();
}

// Both stream forms share one body, so keys and order stay the same wherever the description text
// comes from.
void write_json(json::Writer& w, const StreamInfo& r) { write_json(w, r, r.sdp); }

void write_json(json::Writer& w, const StreamInfo& r, std::string_view sdp) {
  w.begin_object();
  w.key("id").string(r.id);
  w.key("protocol");
  // Supplies the value for the key just opened, so the two calls must stay together.
  write_json(w, r.protocol);
  w.key("name").string(r.name);
  w.key("source").string(r.source);
  w.key("destination").string(r.destination);
  w.key("port").uint(r.port);
  w.key("nic").string(r.nic);
  w.key("channels").uint(r.channels);
  w.key("sampleRate").uint(r.sampleRate);
  w.key("codec").string(r.codec);
  w.key("lastSeenMs").uint(r.lastSeenMs);
  w.key("sdp").string(sdp);
  w.key("detail");
  write_detail(w, r.detail);
  w.key("redundant").boolean(r.redundant);
  w.key("legs");
  write_json(w, r.legs);
  w.key("txChannels");
  write_strings(w, r.txChannels);
  // Written from its own field, not from the size of rxChannelList, so the two agree only if
  // whoever fills the record keeps them equal.
  w.key("rxChannels").uint(r.rxChannels);
  w.key("rxChannelList");
  write_json(w, r.rxChannelList);
  w.end_object();
}

// An id of 20 bytes, a name of 10, an SDP of 800, 4 detail rows, 2 legs and 2 transmit channels
// give 320 + 20 + 10 + 800 + 50 + 256 + 128 + 32 = 1616. Only r.sdp is counted, not a text passed
// to write_json separately.
std::size_t json_size_hint(const StreamInfo& r) {
  // Keys and punctuation take about 250 bytes; escapes (CRLF in the SDP)
  // add a little. Only a hint: the buffer grows if it is short.
  return 320 + r.id.size() + r.name.size() + r.sdp.size() + r.sdp.size() / 16 + 64 * r.detail.size() +
         64 * r.legs.size() + 16 * r.txChannels.size() + 128 * r.rxChannelList.size();
}

void write_json(json::Writer& w, const ClockInfo& r) {
  w.begin_object();
  w.key("id").string(r.id);
  w.key("protocol");
  write_json(w, r.protocol);
  w.key("name").string(r.name);
  w.key("domain").uint(r.domain);
  w.key("source").string(r.source);
  w.key("nic").string(r.nic);
  w.key("lastSeenMs").uint(r.lastSeenMs);
  w.key("detail");
  write_detail(w, r.detail);
  w.end_object();
}

void write_json(json::Writer& w, const ListenerError& r) {
  w.begin_object();
  w.key("label").string(r.label);
  w.key("group").string(r.group);
  w.key("port").uint(r.port);
  w.key("nic").string(r.nic);
  w.key("error").string(r.error);
  w.end_object();
}

void write_json(json::Writer& w, const DeviceInfo& r) {
  w.begin_object();
  w.key("id").string(r.id);
  w.key("name").string(r.name);
  w.key("ip").string(r.ip);
  w.key("port").uint(r.port);
  w.key("secure").boolean(r.secure);
  w.key("url").string(r.url);
  w.key("nic").string(r.nic);
  w.key("mac").string(r.mac);
  w.key("vendor").string(r.vendor);
  w.key("lastSeenMs").uint(r.lastSeenMs);
  w.end_object();
}

void write_json(json::Writer& w, const DanteRxDevice& r) {
  w.begin_object();
  w.key("name").string(r.name);
  w.key("ip").string(r.ip);
  w.key("nic").string(r.nic);
  w.key("channels");
  // Uses the same channel writer as a stream's rxChannelList, so a change to that writer alters
  // both places.
  write_json(w, r.channels);
  w.end_object();
}

// Fields left at their defaults are still written, as 0, false or "", so the reader cannot tell an
// unset port from port 0.
void write_json(json::Writer& w, const DanteActiveRoute& r) {
  w.begin_object();
  w.key("rxChannelNumber").uint(r.rxChannelNumber);
  w.key("foreign").boolean(r.foreign);
  w.key("txChannelName").string(r.txChannelName);
  w.key("txDeviceName").string(r.txDeviceName);
  w.key("sourceAddress").string(r.sourceAddress);
  w.key("sourcePort").uint(r.sourcePort);
  w.key("sampleRate").uint(r.sampleRate);
  w.end_object();
}

void write_json(json::Writer& w, const IfaceInfo& r) {
  w.begin_object();
  w.key("name").string(r.name);
  w.key("ip").string(r.ip);
  w.end_object();
}

}  // namespace model
