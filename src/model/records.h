// The plain records that discovery builds, the tables keep and the page
// receives, with their JSON form. Every record is a value type: copies are
// deep, and the tables hand out copies only.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/json.h"

namespace model {

enum class Protocol : std::uint8_t { aes67 = 0, ravenna = 1, livewire = 2, dante = 3 };

enum class ClockProtocol : std::uint8_t { ptpv1 = 0, ptpv2 = 1, livewire = 2 };

// Labelled rows of a detail view, in display order.
using DetailRows = std::vector<std::pair<std::string, std::string>>;

// One path of a stream sent twice (SMPTE ST 2022-7).
struct StreamLeg {
  std::string label;
  std::string destination;
  std::uint16_t port = 0;

  bool operator==(const StreamLeg&) const = default;
};

struct DanteRxChannel {
  std::uint16_t number = 0;
  std::string name;
  std::string subTxDevice;
  std::string subTxChannel;
  std::string subStatus;

  bool operator==(const DanteRxChannel&) const = default;
};

struct StreamInfo {
  std::string id;
  Protocol protocol = Protocol::aes67;
  std::string name;
  std::string source;
  std::string destination;
  std::uint16_t port = 0;
  std::string nic;
  std::uint16_t channels = 0;
  std::uint32_t sampleRate = 0;
  std::string codec;
  std::uint64_t lastSeenMs = 0;
  std::string sdp;
  DetailRows detail;
  bool redundant = false;
  std::vector<StreamLeg> legs;
  std::vector<std::string> txChannels;
  std::uint16_t rxChannels = 0;
  std::vector<DanteRxChannel> rxChannelList;

  bool operator==(const StreamInfo&) const = default;
};

// Livewire destinations are kept as stream records with the id
// "livewire-dst:{host}:{port}".
inline constexpr std::string_view LIVEWIRE_DST_PREFIX = "livewire-dst:";
std::string livewire_dst_id(std::string_view host, std::int32_t port);
bool is_livewire_dst(const StreamInfo& s);

// The value of the first row with this label; "" when there is none.
std::string detail_row(const DetailRows& rows, std::string_view label);
// The row in which a Livewire record names its node.
inline constexpr std::string_view TERMINAL_ROW = "Terminal";
std::string terminal_row(const StreamInfo& s);

struct ClockInfo {
  std::string id;
  ClockProtocol protocol = ClockProtocol::ptpv2;
  std::string name;
  std::uint8_t domain = 0;
  std::string source;
  std::string nic;
  std::uint64_t lastSeenMs = 0;
  DetailRows detail;

  bool operator==(const ClockInfo&) const = default;
};

// A listener that is refused its socket and retries: what it listens for
// (its label, group and port, on the interface `nic`) and the system's
// text, as the page shows it while the refusal lasts.
struct ListenerError {
  std::string label;
  std::string group;
  std::uint16_t port = 0;
  std::string nic;
  std::string error;

  bool operator==(const ListenerError&) const = default;
};

struct DeviceInfo {
  std::string id;
  std::string name;
  std::string ip;
  std::uint16_t port = 0;
  bool secure = false;
  std::string url;
  std::string nic;
  std::string mac;
  std::string vendor;
  std::uint64_t lastSeenMs = 0;

  bool operator==(const DeviceInfo&) const = default;
};

struct DanteRxDevice {
  std::string name;
  std::string ip;
  std::string nic;
  std::vector<DanteRxChannel> channels;

  bool operator==(const DanteRxDevice&) const = default;
};

struct DanteActiveRoute {
  std::uint16_t rxChannelNumber = 0;
  bool foreign = false;
  std::string txChannelName;
  std::string txDeviceName;
  std::string sourceAddress;
  std::uint16_t sourcePort = 0;
  std::uint32_t sampleRate = 0;

  bool operator==(const DanteActiveRoute&) const = default;
};

// A usable network interface as listed for the page.
struct IfaceInfo {
  std::string name;
  std::string ip;

  bool operator==(const IfaceInfo&) const = default;
};

std::string_view protocol_text(Protocol p);
std::string_view clock_protocol_text(ClockProtocol p);

// Reads the protocol text of a command argument: exactly "aes67",
// "ravenna", "livewire" or "dante"; anything else gives the reader's error
// text.
std::expected<Protocol, std::string> protocol_from_text(std::string_view text);

// One writer per record, keys in declaration order, every key present.
void write_json(json::Writer& w, const StreamLeg& r);
void write_json(json::Writer& w, const DanteRxChannel& r);
void write_json(json::Writer& w, const StreamInfo& r);
// The record with `sdp` as its description text (r.sdp is not read): for
// a table that keeps the text apart from the record.
void write_json(json::Writer& w, const StreamInfo& r, std::string_view sdp);
void write_json(json::Writer& w, const ClockInfo& r);
void write_json(json::Writer& w, const ListenerError& r);
void write_json(json::Writer& w, const DeviceInfo& r);
void write_json(json::Writer& w, const DanteRxDevice& r);
void write_json(json::Writer& w, const DanteActiveRoute& r);
void write_json(json::Writer& w, const IfaceInfo& r);
void write_json(json::Writer& w, Protocol p);
void write_json(json::Writer& w, ClockProtocol p);

template <class T>
void write_json(json::Writer& w, const std::vector<T>& list) {
  w.begin_array();
  for (const auto& item : list) write_json(w, item);
  w.end_array();
}

// A close upper estimate of the JSON size of a record, so that a long list
// is written into one buffer instead of a chain of reallocations.
std::size_t json_size_hint(const StreamInfo& r);
template <class T>
std::size_t json_size_hint(const T&) {
  return 128;
}

// The compact JSON text of one record or of a list of records.
template <class T>
std::string to_json(const T& value) {
  std::string out;
  json::Writer w(out);
  write_json(w, value);
  return out;
}

template <class T>
std::string to_json(const std::vector<T>& list) {
  std::size_t hint = 2;
  for (const auto& item : list) hint += json_size_hint(item) + 1;
  std::string out;
  out.reserve(hint);
  json::Writer w(out);
  write_json(w, list);
  return out;
}

}  // namespace model
