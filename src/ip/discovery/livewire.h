// Livewire in the stream table: the advertisement listener that turns the
// sources of every node ("terminal") into streams, and the LWRP side that
// reads each terminal's destinations into entries "livewire-dst:{host}:{n}".
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ip/discovery/store.h"
#include "ip/livewire/advert.h"
#include "ip/livewire/lwrp.h"
#include "model/app.h"
#include "model/records.h"
#include "model/thread.h"
#include "model/time.h"
#include "net/ipv4.h"
#include "net/listener.h"

namespace ip::discovery {

inline constexpr std::chrono::milliseconds LIVEWIRE_READ_TIMEOUT{500};
inline constexpr std::chrono::milliseconds LIVEWIRE_RETRY = net::LISTENER_RETRY;
inline constexpr std::size_t LIVEWIRE_BUFFER_SIZE = 8192;
// Unicast answers read after each receive on the group socket, at most.
inline constexpr std::size_t LIVEWIRE_UNICAST_PER_TURN = 64;
inline constexpr std::chrono::seconds LIVEWIRE_REQUEST_CYCLE{12};
inline constexpr std::chrono::seconds TERMINAL_TTL{120};
inline constexpr std::size_t TERMINAL_TABLE_CAP = 256;
inline constexpr std::uint32_t FIRST_REQUEST_SEQUENCE = 4096;
inline constexpr std::chrono::milliseconds LWRP_POLL_INTERVAL{20000};
// The longest pause of the LWRP poll before it asks a failing terminal again.
inline constexpr std::chrono::seconds LWRP_BACKOFF_MAX{600};
inline constexpr std::chrono::milliseconds LWRP_REFRESH_DELAY{300};

// The stream of one source of a full advertisement heard on `nic`.
model::StreamInfo source_stream(const livewire::Advert& ad, const livewire::Source& src, std::string_view nic,
                                std::uint64_t now_ms);

// The terminals of one interface that the LWRP poll may connect to, shared
// by its advertisement listener and its LWRP poll: only an address that
// sent an advertisement naming itself (INIP) is asked, for TERMINAL_TTL
// after it was last heard, so an advertisement cannot point the client at
// a host of its choosing. A terminal whose query failed is skipped for
// twice the poll interval, doubling per failure in a row up to
// LWRP_BACKOFF_MAX, so that it does not hold up the others. At most
// TERMINAL_TABLE_CAP addresses are kept. Locked inside.
class LwrpTargets {
 public:
  // `address` sent an advertisement with itself as INIP.
  void heard(net::Ipv4 address, model::Instant now);
  // Heard within TERMINAL_TTL before `now` and not backing off.
  bool due(std::string_view host, model::Instant now) const;
  // The outcome of a query of `host`.
  void answered(std::string_view host);
  void failed(std::string_view host, model::Instant now);

 private:
  struct Entry {
    model::Instant heard{};
    unsigned failures = 0;
    model::Instant retry{};  // no query before this
  };
  void prune(model::Instant now);

  mutable std::mutex mutex_;
  std::map<std::string, Entry, std::less<>> entries_;
};

// The per-thread state of the advertisement listener: the terminals that
// take direct requests, the request sequence number, the request cycle.
// Sends go through `send` (the listener socket in the product).
class AdvdListener {
 public:
  using Send = std::function<void(std::span<const std::uint8_t> data, net::Ipv4 to, std::uint16_t port)>;

  // `targets`, when given, learns every sender that names itself.
  AdvdListener(std::string nic, Store& store, Send send, model::Instant now,
               std::shared_ptr<LwrpTargets> targets = nullptr);

  // The request cycle, when 12 whole seconds have passed since the last
  // one (the first goes out at once): the request to the group on ports
  // 4001 and 4000, terminals heard 120 s or more ago dropped, the same
  // request to every remaining terminal, then the sequence number grows.
  void tick(model::Instant now);

  // One received datagram from `sender`: learns a terminal that announces
  // a request port (and asks it directly once), and upserts the streams of
  // a full advertisement. True when the table changed.
  bool datagram(std::span<const std::uint8_t> data, net::Ipv4 sender, model::Instant now);

  std::uint32_t sequence() const { return sequence_; }
  // (address, request port) -> last heard.
  const std::map<std::pair<std::uint32_t, std::uint16_t>, model::Instant>& terminals() const { return terminals_; }

 private:
  void learn(const livewire::Advert& ad, net::Ipv4 sender, model::Instant now);
  void prune(model::Instant now);

  std::string nic_;
  Store& store_;
  Send send_;
  std::shared_ptr<LwrpTargets> targets_;
  model::Instant last_cycle_;
  std::uint32_t sequence_ = FIRST_REQUEST_SEQUENCE;
  std::map<std::pair<std::uint32_t, std::uint16_t>, model::Instant> terminals_;
};

// The body of "ip-livewire-advd:{}": listens on 239.192.255.3 port 4001 on
// the interface (retrying the set-up every 3 s), runs the request cycle,
// publishes after changes and ages the table out every 2 s. Requests go
// out from, and unicast answers are read on, a second socket bound to the
// interface's address and port 4001, so that every interface gets its own
// terminals' answers.
void livewire_loop(net::Ipv4 iface, std::string nic, std::shared_ptr<Store> store, model::RunningFlag running,
                   std::shared_ptr<model::AppHandle> app, std::shared_ptr<LwrpTargets> targets = nullptr);

// The entry of one destination of terminal `host` (named `terminal`, or
// unnamed when empty) heard through `nic`.
model::StreamInfo dest_stream(std::string_view host, std::string_view terminal, std::string_view nic,
                              const livewire::Dest& dest, std::uint64_t now_ms);

// Upserts one entry per destination; true when any upsert changed the
// table or a destination's routed address ("Routed source") changed, a
// port alone included. Never removes entries: destinations a terminal
// stopped reporting age out.
bool apply_livewire_dests(Store& store, std::string_view host, std::string_view terminal, std::string_view nic,
                          const std::vector<livewire::Dest>& dests);

// The (nic, terminal name) pairs under which `host` is known: from its
// Livewire streams (sources and destinations), the first stream of each
// distinct nic in by_protocol order.
std::vector<std::pair<std::string, std::string>> terminal_nics(const Store& store, std::string_view host);

// Queries `host` once and applies its destinations for every interface on
// which it is known; false without connecting when it is known nowhere.
bool requery_livewire_terminal(Store& store, std::string_view host);

// The body of "lwrp-refresh:{}": 300 ms, then the re-query, then a
// publication when it changed the table. It runs whether or not discovery
// runs.
void lwrp_refresh_job(std::shared_ptr<Store> store, std::shared_ptr<model::AppHandle> app, std::string host);

// The terminals the LWRP poll of `nic` visits: (source, terminal name) of
// the first advertised stream of each distinct source heard on `nic`.
std::vector<std::pair<std::string, std::string>> lwrp_terminals(const Store& store, std::string_view nic);

// One pass of the LWRP poll of `nic`: each terminal of lwrp_terminals that
// `targets` has due is queried through `query`, its outcome noted, and its
// destinations applied. True when the table changed. Stops early when
// `running` is cleared.
using LwrpQuery = std::function<std::optional<std::vector<livewire::Dest>>(std::string_view host)>;
bool lwrp_pass(std::string_view nic, Store& store, LwrpTargets& targets, const LwrpQuery& query,
               const model::RunningFlag& running);

// The body of "ip-livewire-lwrp:{}": an lwrp_pass every 20 s, a
// publication after each that changed the table.
void livewire_lwrp_loop(std::string nic, std::shared_ptr<Store> store, model::RunningFlag running,
                        std::shared_ptr<model::AppHandle> app, std::shared_ptr<LwrpTargets> targets);

}  // namespace ip::discovery
