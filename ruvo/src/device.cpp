// Device functions of the flat interface: open, channel and subscription
// listings with paging, active routes, flow endpoints, subscribe,
// unsubscribe, foreign bind and endpoint resolution.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <type_traits>

#include "context.h"
#include "ruvo.h"
#include "wire.h"

namespace ruvo {

std::string lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

std::int32_t exchange_or_fail(const ruvo_device_handle& device, const std::vector<std::uint8_t>& request,
                              std::uint16_t sequence, std::vector<std::uint8_t>& reply) {
  arc::client settings;
  if (device.context != nullptr) {
    settings.timeout_ms = device.context->client.timeout_ms;
    settings.retries = device.context->client.retries;
  }
  char host[16];
  std::snprintf(host, sizeof host, "%u.%u.%u.%u", device.ip[0], device.ip[1], device.ip[2], device.ip[3]);
  auto got = settings.exchange({host, device.port}, request, sequence);
  if (!got) return RUVO_ERR_NO_REPLY;
  reply = std::move(*got);
  return reply.size() < wire::HEADER_SIZE ? RUVO_ERR_REPLY : RUVO_OK;
}

}  // namespace ruvo

namespace {

using ruvo::wire::channel_count;
using ruvo::wire::rx_channel_record;
using ruvo::wire::tx_channel_record;

constexpr std::size_t PAGE_SIZE = 16;
constexpr std::size_t MAX_CHANNELS = 512;
constexpr std::size_t RESOLVE_PAGES = 16;
constexpr std::size_t TEXT_FIELD = 32;
constexpr auto OPEN_BY_NAME_TIMEOUT = std::chrono::seconds(4);
constexpr std::int64_t OPEN_BY_NAME_PAUSE_MS = 300;
constexpr std::int64_t RESOLVE_WAIT_MS = 2500;

template <class Fn>
std::int32_t guarded(std::int32_t failure, Fn fn) noexcept {
  try {
    return fn();
  } catch (...) {
    return failure;
  }
}

// Copies `text` into a fixed array, cut to its size - 1, NUL-terminated.
template <std::size_t N>
void put_text(char (&field)[N], const std::string& text) {
  const std::size_t n = std::min(text.size(), N - 1);
  std::memcpy(field, text.data(), n);
  field[n] = '\0';
}

// "%u.%u.%u.%u" at the start of `text`: 1 parsed, 0 not a dotted quad
// (a name), -1 a number above 255.
int parse_dotted_prefix(const char* text, std::array<std::uint8_t, 4>& out) {
  const char* p = text;
  bool too_big = false;
  for (int i = 0; i < 4; ++i) {
    if (i > 0) {
      if (*p != '.') return 0;
      ++p;
    }
    if (*p < '0' || *p > '9') return 0;
    unsigned long value = 0;
    while (*p >= '0' && *p <= '9') {
      if (value <= 0xFFFFFFFFul) value = value * 10 + static_cast<unsigned long>(*p - '0');
      ++p;
    }
    if (value > 255) too_big = true;
    out[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value & 0xFF);
  }
  return too_big ? -1 : 1;
}

std::int32_t query_channel_count(ruvo_device_handle& device, channel_count& out) {
  const std::uint16_t seq = device.next_sequence();
  std::vector<std::uint8_t> reply;
  const std::int32_t rc = ruvo::exchange_or_fail(device, ruvo::wire::build_get_channel_count(seq), seq, reply);
  if (rc != RUVO_OK) return rc;
  return ruvo::wire::parse_channel_count(reply.data(), reply.size(), out) ? RUVO_OK : RUVO_ERR_REPLY;
}

// Pages 0 .. pages-1 of receive or transmit channels; stops at an exchange
// failure or a page of fewer than 16 records.
template <class Record>
void page_channels(ruvo_device_handle& device, std::size_t pages, std::vector<Record>& out) {
  constexpr bool rx = std::is_same_v<Record, rx_channel_record>;
  for (std::size_t page = 0; page < pages; ++page) {
    const std::uint16_t seq = device.next_sequence();
    const auto p = static_cast<std::uint16_t>(page);
    const auto request = rx ? ruvo::wire::build_get_rx_channels(seq, p)
                            : ruvo::wire::build_get_tx_channel_names(seq, p);
    std::vector<std::uint8_t> reply;
    if (ruvo::exchange_or_fail(device, request, seq, reply) != RUVO_OK) return;
    std::vector<Record> records;
    bool parsed = false;
    if constexpr (rx)
      parsed = ruvo::wire::parse_rx_channels(reply.data(), reply.size(), records);
    else
      parsed = ruvo::wire::parse_tx_channels(reply.data(), reply.size(), records);
    if (!parsed) return;
    out.insert(out.end(), records.begin(), records.end());
    if (records.size() < PAGE_SIZE) return;
  }
}

// Channel count query, then the pages that cover the reported total.
template <class Record>
std::int32_t list_all(ruvo_device_handle& device, std::vector<Record>& out) {
  channel_count counts;
  const std::int32_t rc = query_channel_count(device, counts);
  if (rc != RUVO_OK) return rc;
  constexpr bool rx = std::is_same_v<Record, rx_channel_record>;
  const std::size_t total = std::min<std::size_t>(rx ? counts.rx_count : counts.tx_count, MAX_CHANNELS);
  page_channels(device, (total + PAGE_SIZE - 1) / PAGE_SIZE, out);
  return RUVO_OK;
}

// The listing count convention: count all, copy min(total, capacity).
template <class Out, class In, class Fill>
void deliver(const std::vector<In>& all, Out* out, std::size_t capacity, std::size_t* count, Fill fill) {
  *count = all.size();
  if (out == nullptr) return;
  const std::size_t n = std::min(all.size(), capacity);
  for (std::size_t i = 0; i < n; ++i) {
    std::memset(&out[i], 0, sizeof(Out));
    fill(out[i], all[i]);
  }
  *count = n;
}

std::int32_t flow_endpoint(ruvo_device_handle& device, std::uint16_t rx_channel, ruvo_audio_endpoint& out) {
  const std::uint16_t seq = device.next_sequence();
  std::vector<std::uint8_t> reply;
  const std::int32_t rc = ruvo::exchange_or_fail(device, ruvo::wire::build_rx_flow_status_request(seq, rx_channel), seq,
                                                 reply);
  if (rc != RUVO_OK) return rc;
  if (reply.size() < ruvo::wire::RX_FLOW_STATUS_MIN_SIZE) return RUVO_ERR_NOT_FOUND;
  ruvo::wire::rx_flow_status status;
  if (!ruvo::wire::parse_rx_flow_status(reply.data(), reply.size(), status)) return RUVO_ERR_REPLY;
  std::memset(&out, 0, sizeof out);
  std::memcpy(&out.address, status.address.data(), 4);
  out.port = status.port;
  out.kind = status.address[0] >= 224 && status.address[0] <= 239 ? RUVO_ENDPOINT_MULTICAST : RUVO_ENDPOINT_UNICAST;
  out.sample_rate = status.sample_rate;
  out.bit_depth = status.bit_depth == 16 ? 16u : status.bit_depth == 32 ? 32u : 24u;
  out.channel_count = 0;
  out.extra = status.extra;
  return RUVO_OK;
}

// Sends an acknowledged request and checks the reply's header and status.
std::int32_t acknowledged(ruvo_device_handle& device, const std::vector<std::uint8_t>& request, std::uint16_t seq) {
  std::vector<std::uint8_t> reply;
  const std::int32_t rc = ruvo::exchange_or_fail(device, request, seq, reply);
  if (rc != RUVO_OK) return rc;
  if (!ruvo::wire::header_ok(reply.data(), reply.size())) return RUVO_ERR_REPLY;
  return ruvo::wire::be16_at(reply.data(), ruvo::wire::OFFSET_STATUS) == ruvo::wire::STATUS_SUCCESS ? RUVO_OK
                                                                                                    : RUVO_ERR_STATUS;
}

void from_record(ruvo_device_handle& h, ruvo_context* ctx, const ruvo::mdns::device_record& r) {
  h.context = ctx;
  h.name = r.name;
  h.host = r.host;
  h.manufacturer = r.manufacturer;
  h.model = r.model;
  h.ip = r.ip;
  h.port = r.port != 0 ? r.port : ruvo::mdns::DEFAULT_CONTROL_PORT;
  h.second_port = r.second_port;
}

}  // namespace

extern "C" {

int32_t ruvo_device_open(ruvo_context* ctx, const char* address_or_name, ruvo_device_handle** out) {
  if (ctx == nullptr || address_or_name == nullptr || out == nullptr) return RUVO_ERR_ARGUMENT;
  return guarded(RUVO_ERR_CREATE, [&]() -> std::int32_t {
    auto handle = std::make_unique<ruvo_device_handle>();
    handle->context = ctx;
    std::array<std::uint8_t, 4> ip{};
    const int dotted = parse_dotted_prefix(address_or_name, ip);
    if (dotted < 0) return RUVO_ERR_ARGUMENT;
    if (dotted > 0) {
      handle->ip = ip;
      handle->name = address_or_name;
      *out = handle.release();
      return RUVO_OK;
    }
    const std::string wanted = ruvo::lower(address_or_name);
    if (!ctx->browser.start(ctx->interface)) return RUVO_ERR_BROWSER;
    const auto deadline = std::chrono::steady_clock::now() + OPEN_BY_NAME_TIMEOUT;
    while (true) {
      for (const auto& r : ctx->browser.devices()) {
        if (ruvo::lower(r.name) != wanted || r.ip == ruvo::mdns::ipv4{}) continue;
        from_record(*handle, ctx, r);
        *out = handle.release();
        return RUVO_OK;
      }
      if (std::chrono::steady_clock::now() >= deadline) return RUVO_ERR_NOT_FOUND;
      (void)ctx->browser.wait_for(0, OPEN_BY_NAME_PAUSE_MS);
    }
  });
}

void ruvo_device_close(ruvo_device_handle* device) { delete device; }

int32_t ruvo_device_get_sample_rate(ruvo_device_handle* device, uint32_t* sample_rate) {
  if (device == nullptr || sample_rate == nullptr) return RUVO_ERR_ARGUMENT;
  return guarded(RUVO_ERR_INTERNAL, [&]() -> std::int32_t {
    const std::uint16_t seq = device->next_sequence();
    std::vector<std::uint8_t> reply;
    const std::int32_t rc = ruvo::exchange_or_fail(*device, ruvo::wire::build_get_device_settings(seq), seq, reply);
    if (rc != RUVO_OK) return rc;
    ruvo::wire::device_settings settings{};
    if (!ruvo::wire::parse_device_settings(reply.data(), reply.size(), settings) || settings.sample_rate == 0)
      return RUVO_ERR_REPLY;
    *sample_rate = settings.sample_rate;
    return RUVO_OK;
  });
}

int32_t ruvo_device_list_channels(ruvo_device_handle* device, int32_t is_rx, ruvo_channel_info* out, size_t capacity,
                                  size_t* count) {
  if (device == nullptr || count == nullptr) return RUVO_ERR_ARGUMENT;
  return guarded(RUVO_ERR_INTERNAL, [&]() -> std::int32_t {
    struct item {
      std::uint16_t number;
      std::string name;
    };
    std::vector<item> items;
    if (is_rx != 0) {
      std::vector<rx_channel_record> rx;
      const std::int32_t rc = list_all(*device, rx);
      if (rc != RUVO_OK) return rc;
      for (const auto& r : rx) items.push_back({r.number, r.name});
    } else {
      std::vector<tx_channel_record> tx;
      const std::int32_t rc = list_all(*device, tx);
      if (rc != RUVO_OK) return rc;
      std::set<std::uint16_t> seen;
      for (const auto& r : tx)
        if (seen.insert(r.number).second) items.push_back({r.number, r.name});
    }
    deliver(items, out, capacity, count, [&](ruvo_channel_info& o, const item& i) {
      o.number = i.number;
      o.is_rx = is_rx;
      put_text(o.name, i.name);
    });
    return RUVO_OK;
  });
}

int32_t ruvo_device_list_subscriptions(ruvo_device_handle* device, ruvo_subscription_info* out, size_t capacity,
                                       size_t* count) {
  if (device == nullptr || count == nullptr) return RUVO_ERR_ARGUMENT;
  return guarded(RUVO_ERR_INTERNAL, [&]() -> std::int32_t {
    std::vector<rx_channel_record> rx;
    const std::int32_t rc = list_all(*device, rx);
    if (rc != RUVO_OK) return rc;
    std::vector<rx_channel_record> subscribed;
    for (auto& r : rx)
      if (!r.tx_channel.empty() || !r.tx_device.empty()) subscribed.push_back(std::move(r));
    deliver(subscribed, out, capacity, count, [](ruvo_subscription_info& o, const rx_channel_record& r) {
      o.rx_channel = r.number;
      put_text(o.tx_channel, r.tx_channel);
      put_text(o.tx_device, r.tx_device);
      o.status = r.status;
      std::snprintf(o.status_text, sizeof o.status_text, "0x%04X", static_cast<unsigned>(r.status));
    });
    return RUVO_OK;
  });
}

int32_t ruvo_device_list_active_routes(ruvo_device_handle* device, ruvo_active_route* out, size_t capacity,
                                       size_t* count, size_t* unasked) {
  if (device == nullptr || count == nullptr) return RUVO_ERR_ARGUMENT;
  return guarded(RUVO_ERR_INTERNAL, [&]() -> std::int32_t {
    std::vector<rx_channel_record> rx;
    const std::int32_t rc = list_all(*device, rx);
    if (rc != RUVO_OK) return rc;
    std::vector<ruvo_active_route> routes;
    // One flow-status exchange per channel without a named subscription, up
    // to 512 of them, at 1.5 s each from a device that does not answer. A
    // silent exchange costs only its own channel: a device busy for a
    // moment answers the next one. Three silent ones in a row, or the end
    // of the budget, end the flow queries; the named routes are all listed.
    const std::uint64_t budget_ms = device->context != nullptr ? device->context->flow_status_budget_ms
                                                               : FLOW_STATUS_BUDGET_MS;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(budget_ms);
    int silent_in_a_row = 0;
    bool ask_flows = true;
    std::size_t not_asked = 0;
    for (const auto& r : rx) {
      ruvo_active_route route;
      std::memset(&route, 0, sizeof route);
      route.rx_channel = r.number;
      if (!r.tx_channel.empty() || !r.tx_device.empty()) {
        route.kind = RUVO_ROUTE_DANTE;
        put_text(route.tx_channel, r.tx_channel);
        put_text(route.tx_device, r.tx_device);
        route.sample_rate = r.sample_rate;
        routes.push_back(route);
        continue;
      }
      if (ask_flows && std::chrono::steady_clock::now() >= deadline) ask_flows = false;
      if (!ask_flows) {
        ++not_asked;
        continue;
      }
      ruvo_audio_endpoint ep;
      const std::int32_t flow = flow_endpoint(*device, r.number, ep);
      silent_in_a_row = flow == RUVO_ERR_NO_REPLY ? silent_in_a_row + 1 : 0;
      if (silent_in_a_row >= FLOW_STATUS_SILENT_LIMIT) ask_flows = false;
      if (flow != RUVO_OK) continue;
      route.kind = RUVO_ROUTE_FLOW;
      route.address = ep.address;
      route.port = ep.port;
      route.sample_rate = ep.sample_rate;
      routes.push_back(route);
    }
    deliver(routes, out, capacity, count, [](ruvo_active_route& o, const ruvo_active_route& r) { o = r; });
    if (unasked != nullptr) *unasked = not_asked;
    return RUVO_OK;
  });
}

int32_t ruvo_device_get_rx_flow_endpoint(ruvo_device_handle* device, uint32_t rx_channel, ruvo_audio_endpoint* out) {
  const auto channel = static_cast<std::uint16_t>(rx_channel);
  if (device == nullptr || out == nullptr || channel == 0) return RUVO_ERR_ARGUMENT;
  return guarded(RUVO_ERR_INTERNAL, [&] { return flow_endpoint(*device, channel, *out); });
}

int32_t ruvo_device_subscribe(ruvo_device_handle* device, uint32_t rx_channel, const char* tx_channel,
                              const char* tx_device) {
  if (device == nullptr || tx_channel == nullptr || tx_device == nullptr || rx_channel >= 256) return RUVO_ERR_ARGUMENT;
  return guarded(RUVO_ERR_INTERNAL, [&]() -> std::int32_t {
    const std::uint16_t seq = device->next_sequence();
    const auto request = ruvo::wire::build_subscribe(seq, static_cast<std::uint16_t>(rx_channel), tx_channel,
                                                     tx_device);
    if (request.empty()) return RUVO_ERR_ARGUMENT;
    return acknowledged(*device, request, seq);
  });
}

int32_t ruvo_device_subscribe_foreign(ruvo_device_handle* device, uint32_t rx_channel, const uint8_t source[4],
                                      const uint8_t group[4], uint32_t port) {
  if (device == nullptr || source == nullptr || group == nullptr) return RUVO_ERR_ARGUMENT;
  return guarded(RUVO_ERR_INTERNAL, [&]() -> std::int32_t {
    const std::uint16_t seq = device->next_sequence();
    const std::array<std::uint8_t, 4> src{source[0], source[1], source[2], source[3]};
    const std::array<std::uint8_t, 4> grp{group[0], group[1], group[2], group[3]};
    const auto request = ruvo::wire::build_rx_flow_bind_foreign_request(seq, static_cast<std::uint16_t>(rx_channel),
                                                                        src, grp, static_cast<std::uint16_t>(port));
    return acknowledged(*device, request, seq);
  });
}

int32_t ruvo_device_unsubscribe(ruvo_device_handle* device, uint32_t rx_channel) {
  if (device == nullptr) return RUVO_ERR_ARGUMENT;
  return guarded(RUVO_ERR_INTERNAL, [&]() -> std::int32_t {
    const std::uint16_t seq = device->next_sequence();
    return acknowledged(*device, ruvo::wire::build_unsubscribe(seq, static_cast<std::uint16_t>(rx_channel)), seq);
  });
}

int32_t ruvo_resolve_audio_endpoint(ruvo_context* ctx, const char* tx_device, const char* tx_channel,
                                    ruvo_audio_endpoint* out) {
  if (ctx == nullptr || tx_device == nullptr || tx_channel == nullptr || out == nullptr) return RUVO_ERR_ARGUMENT;
  return guarded(RUVO_ERR_INTERNAL, [&]() -> std::int32_t {
    if (ctx->browser.start(ctx->interface)) (void)ctx->browser.wait_for(1, RESOLVE_WAIT_MS);
    const std::string device_name = ruvo::lower(tx_device);
    const std::string channel = tx_channel;
    for (const auto& b : ctx->browser.bundles_for(device_name)) {
      if (std::find(b.channels.begin(), b.channels.end(), channel) == b.channels.end()) continue;
      std::memset(out, 0, sizeof *out);
      std::memcpy(&out->address, b.ip.data(), 4);
      out->port = b.port;
      out->kind = b.multicast ? RUVO_ENDPOINT_MULTICAST : RUVO_ENDPOINT_UNICAST;
      out->channel_count = static_cast<std::uint16_t>(b.channels.size());
      return RUVO_OK;
    }
    for (const auto& r : ctx->browser.devices()) {
      if (r.ip == ruvo::mdns::ipv4{}) continue;
      ruvo_device_handle peer;
      from_record(peer, ctx, r);
      // Pages without a channel count query, at most 16 per device.
      std::vector<rx_channel_record> records;
      for (std::size_t page = 0; page < RESOLVE_PAGES; ++page) {
        const std::uint16_t seq = peer.next_sequence();
        std::vector<std::uint8_t> reply;
        if (ruvo::exchange_or_fail(peer, ruvo::wire::build_get_rx_channels(seq, static_cast<std::uint16_t>(page)), seq,
                                   reply) != RUVO_OK)
          break;
        if (!ruvo::wire::parse_rx_channels(reply.data(), reply.size(), records)) records.clear();
        for (const auto& rec : records)
          if (ruvo::lower(rec.tx_device) == device_name && rec.tx_channel == channel)
            return flow_endpoint(peer, rec.number, *out);
        if (records.size() < PAGE_SIZE) break;
      }
    }
    return RUVO_ERR_NOT_FOUND;
  });
}

}  // extern "C"
