/*
 * Keeps one shared library context per interface text and runs browsing and device control through
 * it. Browse lists are read while CTXS is held, and give up with an empty result when another
 * thread has the lock. Device operations instead block in enter, which finds or creates the
 * context through ensure, counts the call in INFLIGHT and releases CTXS before the network traffic
 * starts. A Device then opens the address for the length of that one operation. shutdown_all
 * relies on this split: it holds CTXS to keep new calls out while it watches INFLIGHT fall.
 */
#include "dante/dante.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <system_error>
#include <thread>

#include "audio/ring.h"
#include "model/json.h"
#include "model/log.h"
#include "net/ipv4.h"
#include "ruvo.h"

namespace dante {

Context::~Context() {
  // The browse handles were started from ctx, so they are stopped before it is destroyed. wait may
  // be null, since ensure accepts a context whose second browse start failed.
  if (wait != nullptr) ruvo_browse_stop(wait);
  if (browse != nullptr) ruvo_browse_stop(browse);
  if (ctx != nullptr) ruvo_context_destroy(ctx);
}

namespace {

// A NUL-terminated copy, or none when the text holds a NUL.
std::optional<std::string> c_text(std::string_view text) {
  // The library takes C strings, where an embedded NUL would silently cut the text and select
  // another name; such text is refused instead.
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  return std::string(text);
}

std::string dotted(const std::uint8_t ip[4]) { return fmt::format("{}.{}.{}.{}", ip[0], ip[1], ip[2], ip[3]); }

std::string lossy(const char* p) { return p == nullptr ? std::string() : model::json::to_valid_utf8(p); }

std::string frame_text(bool poisoned) { return poisoned ? "CTXS lock poisoned" : "libdante context unavailable"; }

// Owns one open device handle and closes it at scope end. Callers declare it after their hold, so
// reverse destruction closes the device while the context it was opened on is still alive.
class Device {
 public:
  Device() = default;
  ~Device() {
    if (h_ != nullptr) ruvo_device_close(h_);
  }
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;
  bool open(ruvo_context* ctx, std::string_view address) {
    const auto text = c_text(address);
    if (!text.has_value()) return false;
    ruvo_device_handle* h = nullptr;
    // A null handle counts as failure even with an OK code, so get() is non-null after open
    // returned true.
    if (ruvo_device_open(ctx, text->c_str(), &h) != RUVO_OK || h == nullptr) return false;
    h_ = h;
    return true;
  }
  ruvo_device_handle* get() const { return h_; }

 private:
  ruvo_device_handle* h_ = nullptr;
};

// Capacities of the arrays handed to the library. Each list is fetched by a single call, so
// entries beyond these sizes do not appear in the results.
constexpr std::size_t MAX_CHANNELS = 128;
constexpr std::size_t MAX_SUBSCRIPTIONS = 256;
constexpr std::size_t MAX_ROUTES = 128;

std::optional<std::vector<ruvo_subscription_info>> subscriptions(ruvo_device_handle* h) {
  std::vector<ruvo_subscription_info> subs(MAX_SUBSCRIPTIONS);
  std::size_t n = 0;
  if (ruvo_device_list_subscriptions(h, subs.data(), subs.size(), &n) != RUVO_OK) return std::nullopt;
  // The reported count is capped at the array size: n = 3 keeps 3 records, while n = 300 keeps 256
  // and so adds no blank records.
  subs.resize(std::min(n, subs.size()));
  return subs;
}

std::optional<std::vector<ruvo_channel_info>> channels(ruvo_device_handle* h, bool rx) {
  std::vector<ruvo_channel_info> out(MAX_CHANNELS);
  std::size_t n = 0;
  if (ruvo_device_list_channels(h, rx ? 1 : 0, out.data(), out.size(), &n) != RUVO_OK) return std::nullopt;
  out.resize(std::min(n, out.size()));
  return out;
}

// Folds only A to Z; other bytes, including those of multi-byte UTF-8 characters, must match
// exactly. "Stage-Box" equals "stage-box".
bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lo = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lo(a[i]) != lo(b[i])) return false;
  }
  return true;
}

bool is_group(std::uint32_t host_order) { return (host_order >> 24) >= 224 && (host_order >> 24) <= 239; }

}  // namespace

std::shared_ptr<Bridge> of(const model::AppHandle& app) { return app.state<Bridge>(); }

// One call's hold on its context: INFLIGHT raised under CTXS, lowered (and
// the reference dropped) on every path out.
class Bridge::Hold {
 public:
  Hold(std::atomic<std::size_t>& inflight, ContextRef ctx) : inflight_(inflight), ctx_(std::move(ctx)) {
    inflight_.fetch_add(1, std::memory_order_acq_rel);
  }
  ~Hold() {
    // The reference goes before the count is lowered. If this was the last reference, the context
    // is destroyed while the call still counts as in flight, so a zero INFLIGHT means that
    // teardown is over too.
    ctx_.reset();
    inflight_.fetch_sub(1, std::memory_order_acq_rel);
  }
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;
  ruvo_context* ctx() const { return ctx_->ctx; }
  ruvo_browse* wait() const { return ctx_->wait; }

 private:
  // A reference into the Bridge, so a Hold must end before its Bridge does.
  std::atomic<std::size_t>& inflight_;
  ContextRef ctx_;
};

std::expected<std::unique_ptr<Bridge::Hold>, Bridge::FrameError> Bridge::enter(const std::string& nic) {
  // std::mutex reports a lock it cannot take by throwing; that is the one
  // way CTXS can be unusable here.
  std::unique_lock lock(CTXS.mutex, std::defer_lock);
  try {
    lock.lock();
  } catch (const std::system_error&) {
    return std::unexpected(FrameError::poisoned);
  }
  auto ctx = ensure(CTXS.contexts, nic);
  if (!ctx.has_value()) return std::unexpected(FrameError::unavailable);
  // The Hold is built before the lock is released on return. shutdown_all, which needs CTXS,
  // therefore either sees this call in INFLIGHT or runs first and makes ensure refuse it.
  return std::make_unique<Hold>(INFLIGHT, std::move(*ctx));
}

std::string fixed_text(const char* data, std::size_t size) {
  // Looks for the NUL within size bytes only, because a completely filled array has no terminator
  // and strlen would run past it.
  const void* nul = std::memchr(data, 0, size);
  const std::size_t n = nul == nullptr ? size : static_cast<std::size_t>(static_cast<const char*>(nul) - data);
  return model::json::to_valid_utf8(std::string_view(data, n));
}

void Bridge::note_failure(const std::string& iface) {
  // Takes RETRY_AT itself, and std::mutex is not recursive, so the caller must not hold that lock
  // already.
  std::lock_guard lock(RETRY_AT.mutex);
  RETRY_AT.at.note(iface, model::mono_now(), RETRY_INTERVAL);
}

std::optional<ContextRef> Bridge::ensure(Contexts& contexts, const std::string& iface) {
  // A known context is returned before the closed flag and the back-off are looked at; both only
  // limit the making of new ones.
  if (const auto it = contexts.entries.find(iface); it != contexts.entries.end()) return it->second;
  if (contexts.closed) return std::nullopt;
  {
    // The inner scope releases RETRY_AT before the library calls, and before note_failure or the
    // success path locks it again.
    std::lock_guard lock(RETRY_AT.mutex);
    if (RETRY_AT.at.waiting(iface, model::mono_now(), RETRY_INTERVAL)) return std::nullopt;
  }

  std::string op = "ruvo_context_create", detail;
  ruvo_context* ctx = nullptr;
  if (ruvo_context_create(&ctx) == RUVO_OK && ctx != nullptr) {
    // The interface and the extra types are set before the browse starts. Their results are not
    // checked, so a refusal here does not stop the context from being made.
    if (const auto text = c_text(iface); text.has_value()) (void)ruvo_context_set_interface(ctx, text->c_str());
    for (const auto type : EXTRA_SERVICE_TYPES) {
      if (const auto text = c_text(type); text.has_value()) (void)ruvo_context_add_service_type(ctx, text->c_str());
    }
    ruvo_browse* browse = nullptr;
    if (ruvo_browse_start(ctx, &browse) == RUVO_OK && browse != nullptr) {
      ruvo_browse* wait = nullptr;
      // The second handle serves warm_up alone. Without it the context is still usable for lists
      // and device calls, and warm_up just skips its wait.
      if (ruvo_browse_start(ctx, &wait) != RUVO_OK) wait = nullptr;
      // From here the Context owns the three raw handles. Earlier exits have no owner, which is
      // why the failure path below destroys ctx by hand.
      auto ref = std::make_shared<Context>(ctx, browse, wait);
      contexts.entries.emplace(iface, ref);
      std::lock_guard lock(RETRY_AT.mutex);
      // A successful start clears the back-off entry of this interface.
      RETRY_AT.at.reset(iface);
      return ref;
    }
    // The warning names the step that failed, so op changes once creation has succeeded. The
    // socket error is read here, while ctx still exists.
    op = "ruvo_browse_start";
    if (const int e = ruvo_context_last_socket_error(ctx); e != 0)
      detail = fmt::format(" ({})", net::OsError::from_errno(e).text());
  } else {
    // A failed create leaves nothing to destroy, whatever was written to the pointer; null makes
    // the cleanup below skip it.
    ctx = nullptr;
  }
  model::log::warn(LOG_TARGET, "dante: {} failed for {}{} — mDNS browse inactive, retrying in {}s", op, iface, detail,
                   RETRY_SECS);
  if (ctx != nullptr) ruvo_context_destroy(ctx);
  note_failure(iface);
  return std::nullopt;
}

void Bridge::warm_up(const std::string& iface, std::uint32_t timeout_ms) {
  // Declared outside the lock's scope so that it outlives the lock: the wait can last timeout_ms,
  // and holding CTXS that long would make the lists come back empty.
  std::unique_ptr<Hold> hold;
  {
    std::unique_lock lock(CTXS.mutex, std::try_to_lock);
    if (!lock.owns_lock()) return;
    auto ctx = ensure(CTXS.contexts, iface);
    if (!ctx.has_value()) return;
    // The wait runs outside CTXS, so it holds the context like a device call.
    hold = std::make_unique<Hold>(INFLIGHT, std::move(*ctx));
  }
  if (hold->wait() != nullptr) (void)ruvo_browse_wait(hold->wait(), 0, timeout_ms);
}

DeviceList Bridge::list_dante_devices(const std::string& iface) {
  DeviceList out;
  std::unique_lock lock(CTXS.mutex, std::try_to_lock);
  if (!lock.owns_lock()) return out;
  const auto ctx = ensure(CTXS.contexts, iface);
  if (!ctx.has_value()) return out;
  ruvo_browse* browse = (*ctx)->browse;
  std::size_t count = 0;
  // The first call passes no buffer and only asks for the count; the second fills an array of that
  // size. The browser may find or lose devices in between, so the second count is capped and used
  // for the loop.
  if (ruvo_browse_list(browse, nullptr, 0, &count) != RUVO_OK || count == 0) return out;
  std::vector<ruvo_device_info> recs(count);
  std::size_t written = 0;
  if (ruvo_browse_list(browse, recs.data(), recs.size(), &written) != RUVO_OK) return out;
  written = std::min(written, recs.size());
  for (std::size_t i = 0; i < written; ++i) {
    const auto& r = recs[i];
    if (r.ip[0] == 0 && r.ip[1] == 0 && r.ip[2] == 0 && r.ip[3] == 0) continue;
    out.emplace_back(lossy(r.name), dotted(r.ip));
  }
  return out;
}

std::vector<ServiceInstance> Bridge::list_services(const std::string& iface, std::string_view type) {
  std::vector<ServiceInstance> out;
  const auto type_text = c_text(type);
  if (!type_text.has_value()) return out;
  std::unique_lock lock(CTXS.mutex, std::try_to_lock);
  if (!lock.owns_lock()) return out;
  const auto ctx = ensure(CTXS.contexts, iface);
  if (!ctx.has_value()) return out;
  ruvo_browse* browse = (*ctx)->browse;
  std::size_t count = 0;
  if (ruvo_browse_list_services(browse, type_text->c_str(), nullptr, 0, &count) != RUVO_OK || count == 0) return out;
  std::vector<ruvo_service_info> recs(count);
  std::size_t written = 0;
  if (ruvo_browse_list_services(browse, type_text->c_str(), recs.data(), recs.size(), &written) != RUVO_OK) return out;
  written = std::min(written, recs.size());
  for (std::size_t i = 0; i < written; ++i) {
    const auto& r = recs[i];
    ServiceInstance s;
    s.name = lossy(r.instance);
    s.ip = dotted(r.ip);
    s.port = r.port;
    if (r.txt != nullptr) {
      // Items up to the block's empty final item, each with its NUL.
      for (const char* p = r.txt; *p != '\0'; p += std::strlen(p) + 1) {
        s.txt += model::json::to_valid_utf8(p);
        s.txt += '\0';
      }
    }
    out.push_back(std::move(s));
  }
  return out;
}

void Bridge::shutdown_all() {
  // CTXS stays locked through the whole wait, so no new call can get in. Running calls can still
  // finish, because ending a Hold does not need CTXS.
  std::lock_guard lock(CTXS.mutex);
  const auto start = model::MonoClock::now();
  while (const std::size_t n = INFLIGHT.load(std::memory_order_acquire)) {
    if (model::MonoClock::now() - start >= std::chrono::seconds(2)) {
      model::log::warn(LOG_TARGET, "dante::shutdown_all: {} call(s) still in flight after 2s, proceeding anyway", n);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  auto entries = std::move(CTXS.contexts.entries);
  // A moved-from map is only guaranteed to be valid, not empty, so it is cleared explicitly.
  // closed is set under the same lock, so a call that was blocked in enter finds no context and
  // cannot create one.
  CTXS.contexts.entries.clear();
  CTXS.contexts.closed = true;
  // Each context goes now unless a call still holds it; that call drops it
  // when it ends.
  entries.clear();
}

std::optional<std::vector<model::DanteRxChannel>> Bridge::list_rx_channels(const std::string& address,
                                                                           const std::string& nic) {
  auto hold = enter(nic);
  if (!hold.has_value()) return std::nullopt;
  Device dev;
  if (!dev.open((*hold)->ctx(), address)) return std::nullopt;
  const auto chans = channels(dev.get(), true);
  if (!chans.has_value()) return std::nullopt;
  // Subscriptions are optional here: if they cannot be read, the channels are still returned, with
  // their subscription fields left at their defaults.
  const auto subs = subscriptions(dev.get());
  std::vector<model::DanteRxChannel> out;
  out.reserve(chans->size());
  for (const auto& c : *chans) {
    model::DanteRxChannel r;
    r.number = c.number;
    r.name = fixed_text(c.name);
    if (subs.has_value()) {
      // The first subscription record for the channel number wins; a channel without one keeps its
      // default fields.
      const auto it = std::find_if(subs->begin(), subs->end(),
                                   [&](const ruvo_subscription_info& s) { return s.rx_channel == c.number; });
      if (it != subs->end()) {
        r.subTxDevice = fixed_text(it->tx_device);
        r.subTxChannel = fixed_text(it->tx_channel);
        r.subStatus = fixed_text(it->status_text);
      }
    }
    out.push_back(std::move(r));
  }
  return out;
}

std::optional<std::vector<model::DanteActiveRoute>> Bridge::list_active_routes(const std::string& address,
                                                                               const std::string& nic) {
  auto hold = enter(nic);
  if (!hold.has_value()) return std::nullopt;
  Device dev;
  if (!dev.open((*hold)->ctx(), address)) return std::nullopt;
  std::vector<ruvo_active_route> routes(MAX_ROUTES);
  std::size_t n = 0, unasked = 0;
  if (ruvo_device_list_active_routes(dev.get(), routes.data(), routes.size(), &n, &unasked) != RUVO_OK)
    return std::nullopt;
  // A device that stopped answering flow-status requests leaves channels
  // whose foreign flow is unknown: they are not unrouted.
  if (unasked > 0)
    model::log::warn(LOG_TARGET, "dante: active routes of {}: {} receive channel(s) not asked for their flow", address,
                     unasked);
  routes.resize(std::min(n, routes.size()));
  std::vector<model::DanteActiveRoute> out;
  out.reserve(routes.size());
  for (const auto& r : routes) {
    model::DanteActiveRoute a;
    a.rxChannelNumber = r.rx_channel;
    a.foreign = r.kind == RUVO_ROUTE_FLOW;
    a.txChannelName = fixed_text(r.tx_channel);
    a.txDeviceName = fixed_text(r.tx_device);
    // Only flow routes carry a source endpoint; for other kinds the address and port stay at their
    // defaults.
    if (a.foreign) {
      a.sourceAddress = net::Ipv4::from_network(r.address).to_string();
      a.sourcePort = r.port;
    }
    a.sampleRate = r.sample_rate;
    out.push_back(std::move(a));
  }
  return out;
}

// Opens the context and device, then runs fn while both are alive, so the handle must not be kept
// after fn returns. Failures before fn get their own texts; whatever fn returns is passed on
// unchanged.
template <class Fn>
std::expected<void, std::string> Bridge::with_device(const std::string& address, const std::string& nic, Fn&& fn) {
  auto hold = enter(nic);
  if (!hold.has_value()) return std::unexpected(frame_text(hold.error() == FrameError::poisoned));
  Device dev;
  if (!dev.open((*hold)->ctx(), address)) return std::unexpected(fmt::format("cannot open device {}", address));
  return fn(dev.get());
}

std::expected<void, std::string> Bridge::subscribe(const std::string& address, std::uint16_t rx_channel,
                                                   const std::string& tx_device, const std::string& tx_channel,
                                                   const std::string& nic) {
  return with_device(address, nic, [&](ruvo_device_handle* h) -> std::expected<void, std::string> {
    // The channel is checked before the device name, and the position counts within the text at
    // fault: a NUL after "abc" reports 3. This runs once the device is open, so an unreachable
    // device is reported first.
    for (const std::string* s : {&tx_channel, &tx_device}) {
      if (const auto p = s->find('\0'); p != std::string::npos)
        return std::unexpected(fmt::format("nul byte found in provided data at position: {}", p));
    }
    const int code = ruvo_device_subscribe(h, rx_channel, tx_channel.c_str(), tx_device.c_str());
    if (code != RUVO_OK) return std::unexpected(fmt::format("subscribe failed (code {})", code));
    return {};
  });
}

std::expected<void, std::string> Bridge::unsubscribe(const std::string& address, std::uint16_t rx_channel,
                                                     const std::string& nic) {
  return with_device(address, nic, [&](ruvo_device_handle* h) -> std::expected<void, std::string> {
    const int code = ruvo_device_unsubscribe(h, rx_channel);
    if (code != RUVO_OK) return std::unexpected(fmt::format("unsubscribe failed (code {})", code));
    return {};
  });
}

std::expected<void, std::string> Bridge::subscribe_foreign(const std::string& address, std::uint16_t rx_channel,
                                                           std::uint32_t source, std::uint32_t group,
                                                           std::uint16_t port, const std::string& nic) {
  return with_device(address, nic, [&](ruvo_device_handle* h) -> std::expected<void, std::string> {
    // Splits the host-order values into octets, highest first, independent of the machine's byte
    // order: 0xC0A8010A becomes 192, 168, 1, 10.
    const std::uint8_t src[4] = {static_cast<std::uint8_t>(source >> 24), static_cast<std::uint8_t>(source >> 16),
                                 static_cast<std::uint8_t>(source >> 8), static_cast<std::uint8_t>(source)};
    const std::uint8_t grp[4] = {static_cast<std::uint8_t>(group >> 24), static_cast<std::uint8_t>(group >> 16),
                                 static_cast<std::uint8_t>(group >> 8), static_cast<std::uint8_t>(group)};
    const int code = ruvo_device_subscribe_foreign(h, rx_channel, src, grp, port);
    if (code != RUVO_OK) return std::unexpected(fmt::format("subscribe_foreign failed (code {})", code));
    return {};
  });
}

bool playable_rate(std::uint32_t rate) { return rate >= audio::MIN_SAMPLE_RATE && rate <= audio::MAX_SAMPLE_RATE; }

// Collects what the device says of itself, then looks for its stream endpoint, first from peers
// that subscribe to it and then by resolving its first transmit channel. Only failing to get a
// context or open the device gives none; later failures leave fields unset.
std::optional<DanteInfo> Bridge::query(const std::string& address, const std::string& name,
                                       const std::vector<std::string>& peers, const std::string& nic) {
  auto hold = enter(nic);
  if (!hold.has_value()) return std::nullopt;
  Device dev;
  if (!dev.open((*hold)->ctx(), address)) return std::nullopt;
  DanteInfo info;
  if (std::uint32_t rate = 0; ruvo_device_get_sample_rate(dev.get(), &rate) == RUVO_OK && playable_rate(rate))
    info.sampleRate = rate;
  const auto tx = channels(dev.get(), false);
  if (tx.has_value()) {
    info.txChannelCount = static_cast<std::uint16_t>(tx->size());
    for (const auto& c : *tx) info.txChannelNames.push_back(fixed_text(c.name));
  }
  if (const auto rx = channels(dev.get(), true); rx.has_value())
    info.rxChannelCount = static_cast<std::uint16_t>(rx->size());
  // Without transmit channels there is no stream to look for. This return also guarantees that
  // txChannelNames.front() below has an element.
  if (!tx.has_value() || tx->empty()) return info;

  // Takes over only usable values, so an endpoint with depth 0 or an unplayable rate leaves
  // earlier ones standing. A usable endpoint rate replaces the one the device reported.
  auto take_depth_rate = [&](std::uint32_t depth, std::uint32_t rate) {
    if (depth == 16 || depth == 24 || depth == 32) info.bitDepth = static_cast<std::uint16_t>(depth);
    if (playable_rate(rate)) info.sampleRate = rate;
  };
  bool found = false;
  for (const auto& peer : peers) {
    if (found) break;
    // The device itself is skipped, as are empty addresses; a peer that cannot be opened or listed
    // just passes the turn to the next.
    if (peer.empty() || peer == address) continue;
    Device p;
    if (!p.open((*hold)->ctx(), peer)) continue;
    const auto subs = subscriptions(p.get());
    if (!subs.has_value()) continue;
    for (const auto& s : *subs) {
      if (!ascii_iequal(fixed_text(s.tx_device), name)) continue;
      ruvo_audio_endpoint ep{};
      if (ruvo_device_get_rx_flow_endpoint(p.get(), s.rx_channel, &ep) != RUVO_OK) continue;
      take_depth_rate(ep.bit_depth, ep.sample_rate);
      const std::uint32_t addr = net::Ipv4::from_network(ep.address).value;
      // A multicast endpoint ends the whole search. A unicast one is only remembered, the first
      // one winning, and the search goes on: after unicast port 5000, a later multicast on port
      // 6000 leaves both addresses set and port 6000.
      if (is_group(addr) || ep.kind == RUVO_ENDPOINT_MULTICAST) {
        info.multicast = addr;
        info.port = ep.port;
        found = true;
        break;
      }
      if (!info.unicast.has_value() && addr != 0) {
        info.unicast = addr;
        info.port = ep.port;
      }
    }
  }
  // Runs even when a peer gave a unicast address, since a multicast endpoint is still preferred.
  // In that case a resolved unicast address is ignored, but its depth and rate are still taken.
  if (!info.multicast.has_value() && !info.txChannelNames.front().empty()) {
    const auto dev_name = c_text(name), chan = c_text(info.txChannelNames.front());
    ruvo_audio_endpoint ep{};
    if (dev_name.has_value() && chan.has_value() &&
        ruvo_resolve_audio_endpoint((*hold)->ctx(), dev_name->c_str(), chan->c_str(), &ep) == RUVO_OK) {
      const std::uint32_t addr = net::Ipv4::from_network(ep.address).value;
      if (is_group(addr) || ep.kind == RUVO_ENDPOINT_MULTICAST) {
        info.multicast = addr;
        info.port = ep.port;
      } else if (addr != 0 && !info.unicast.has_value()) {
        info.unicast = addr;
        info.port = ep.port;
      }
      take_depth_rate(ep.bit_depth, ep.sample_rate);
    }
  }
  return info;
}

}  // namespace dante
