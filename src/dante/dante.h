// The core's bridge to the control library (ruvo): one browsing context
// per interface text with a retry back-off after failed starts, the lists
// of browsed Dante devices and DNS-SD service instances, the device
// operations (channel and subscription lists, routes, subscribe,
// unsubscribe, foreign-flow binding, the stream query) and the shutdown.
//
// Every caller names the interface by its dotted IPv4 address text. Lock
// order: CTXS before RETRY_AT. Library calls on one context's browse handle
// are made while CTXS is held; device traffic runs outside it, counted in
// INFLIGHT.
//
// A context is shared: the table holds one reference, and every operation
// that works outside CTXS (device calls, the warm-up wait) holds another.
// The library context is destroyed when the last reference goes, so a call
// that outlives shutdown_all's wait never touches a destroyed context.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "model/app.h"
#include "model/backoff.h"
#include "model/records.h"
#include "model/time.h"

struct ruvo_context;
struct ruvo_browse;

namespace dante {

inline constexpr std::string_view LOG_TARGET = "sonavel_survane_lib::dante";

// Seconds without a new attempt after a failed context or browse start.
inline constexpr std::uint64_t RETRY_SECS = 30;
inline constexpr std::chrono::seconds RETRY_INTERVAL{RETRY_SECS};

// The service types every new context browses besides the Dante ones, in
// this order (a PTR answer is matched against them by suffix, in order).
inline constexpr std::string_view EXTRA_SERVICE_TYPES[] = {
    "_ravenna_session._sub._rtsp._tcp.local.",
    "_ravenna._sub._rtsp._tcp.local.",
    "_ravenna._sub._http._tcp.local.",
    "_http._tcp.local.",
    "_https._tcp.local.",
};

// One library context with its browse handle; stops the browse handles and
// destroys the context when the last reference goes. `browse` is used under
// CTXS only; the warm-up waits outside CTXS on a handle of its own
// (`wait`, sharing the same browser), since a handle serves one thread at a
// time.
struct Context {
  ruvo_context* ctx = nullptr;
  ruvo_browse* browse = nullptr;
  ruvo_browse* wait = nullptr;

  Context(ruvo_context* c, ruvo_browse* b, ruvo_browse* w) : ctx(c), browse(b), wait(w) {}
  ~Context();
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;
};
using ContextRef = std::shared_ptr<Context>;

// What CTXS guards: the contexts by interface text, and whether
// shutdown_all has run (then no new context is made).
struct Contexts {
  std::unordered_map<std::string, ContextRef> entries;
  bool closed = false;
};

struct CtxTable {
  std::mutex mutex;
  Contexts contexts;
};
struct RetryTable {
  std::mutex mutex;
  model::RateLimit<std::string> at;  // by interface, the last failed start
};

// One browsed DNS-SD service instance.
struct ServiceInstance {
  std::string name;        // full instance name, ending with '.'
  std::string ip;          // dotted quad, "0.0.0.0" until resolved
  std::uint16_t port = 0;  // SRV port, 0 until known
  std::string txt;         // every TXT item "key=value", each followed by NUL

  bool operator==(const ServiceInstance&) const = default;
};

// What a Dante device reports about its transmit side.
struct DanteInfo {
  std::vector<std::string> txChannelNames;
  std::optional<std::uint16_t> txChannelCount;
  std::optional<std::uint16_t> rxChannelCount;
  std::uint32_t sampleRate = 0;
  std::uint16_t bitDepth = 0;
  std::uint16_t port = 0;
  std::optional<std::uint32_t> multicast;  // host order (net::Ipv4::value)
  std::optional<std::uint32_t> unicast;

  bool operator==(const DanteInfo&) const = default;
};

// Whether a reported sample rate is one the monitor plays
// (audio::MIN_SAMPLE_RATE to audio::MAX_SAMPLE_RATE); query() takes no
// other rate, so a device reporting 0xFFFFFFFF keeps its rate unknown (0).
bool playable_rate(std::uint32_t rate);

// (device name, dotted IPv4 address) of browsed Dante devices.
using DeviceList = std::vector<std::pair<std::string, std::string>>;

// The bridge: the contexts, their back-off and the count of calls in
// flight. The application creates one at start-up and manages it like its
// other state objects (app.state<Bridge>()); a test makes its own.
class Bridge {
 public:
  Bridge() = default;
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  CtxTable CTXS;
  RetryTable RETRY_AT;
  // Device calls (and warm-up waits) in progress.
  std::atomic<std::size_t> INFLIGHT{0};

  // The context of `iface`, creating it (with the five extra service types
  // and a started browser) when there is none. The caller holds CTXS and
  // passes what it guards. Nothing during the back-off after a failure (no
  // attempt is made), nothing after shutdown_all; a failure logs
  // "dante: {op} failed for {iface}{detail} — mDNS browse inactive, retrying in 30s".
  std::optional<ContextRef> ensure(Contexts& contexts, const std::string& iface);

  // Creates the context if needed and then waits `timeout_ms` for browse
  // results. Returns at once when CTXS is busy or no context can be had.
  void warm_up(const std::string& iface, std::uint32_t timeout_ms);

  // (device name, dotted address) of the browsed Dante devices, in the
  // browser's order; empty when CTXS is busy or nothing is known.
  DeviceList list_dante_devices(const std::string& iface);

  // The browsed instances of `type`; empty when CTXS is busy, the type
  // holds a NUL, or nothing is known.
  std::vector<ServiceInstance> list_services(const std::string& iface, std::string_view type);

  // Waits for CTXS, then up to 2 s (20 ms steps) for calls in flight, then
  // drops every context; a call still running keeps its own until it ends.
  // Logs "dante::shutdown_all: {n} call(s) still in flight after 2s,
  // proceeding anyway" when it stopped waiting. Later ensure calls make no
  // new context.
  void shutdown_all();

  // Device operations. `nic` selects the context; `address` is the device's
  // dotted IPv4 address. Listing operations give none on any failure.
  // The route listing logs a warning naming the device when it left
  // receive channels unasked for their flow (a device silent for flow
  // status); those channels give no route.
  std::optional<std::vector<model::DanteRxChannel>> list_rx_channels(const std::string& address,
                                                                     const std::string& nic);
  std::optional<std::vector<model::DanteActiveRoute>> list_active_routes(const std::string& address,
                                                                         const std::string& nic);
  std::expected<void, std::string> subscribe(const std::string& address, std::uint16_t rx_channel,
                                             const std::string& tx_device, const std::string& tx_channel,
                                             const std::string& nic);
  std::expected<void, std::string> unsubscribe(const std::string& address, std::uint16_t rx_channel,
                                               const std::string& nic);
  std::expected<void, std::string> subscribe_foreign(const std::string& address, std::uint16_t rx_channel,
                                                     std::uint32_t source, std::uint32_t group, std::uint16_t port,
                                                     const std::string& nic);
  // Sample rate (playable_rate only), channel lists and the stream
  // endpoint: first through the subscriptions of the peer receivers in
  // `peers`, else through the browsed channel bundles. None when the device cannot be reached at all.
  std::optional<DanteInfo> query(const std::string& address, const std::string& name,
                                 const std::vector<std::string>& peers, const std::string& nic);

 private:
  class Hold;
  // Starts the back-off of `iface` (under RETRY_AT).
  void note_failure(const std::string& iface);
  enum class FrameError { poisoned, unavailable };
  // CTXS, ensure, and the hold on the context; CTXS is released on return.
  std::expected<std::unique_ptr<Hold>, FrameError> enter(const std::string& nic);
  // The frame of the operations with an error text: `fn` gets the open
  // device.
  template <class Fn>
  std::expected<void, std::string> with_device(const std::string& address, const std::string& nic, Fn&& fn);
};

// The bridge that the application manages; null when it manages none (a
// test application without Dante), which its callers treat as nothing
// browsed and no device reachable.
std::shared_ptr<Bridge> of(const model::AppHandle& app);

// The text of a fixed char array: bytes before the first NUL (all of them
// without one), ill-formed UTF-8 replaced by U+FFFD.
std::string fixed_text(const char* data, std::size_t size);
template <std::size_t N>
std::string fixed_text(const char (&a)[N]) {
  return fixed_text(a, N);
}

}  // namespace dante
