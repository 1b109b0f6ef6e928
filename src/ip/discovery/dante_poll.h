// The RAVENNA and Dante poll loop of one interface: turns the mDNS browse
// tables of the control library into stream entries, and enriches them on
// short-lived worker threads ("dante-query:{address}",
// "dante-rxch-query:{address}", "rtsp-describe:{label}") with the Dante
// device query, the receive-channel list and the RTSP session description.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ip/discovery/store.h"
#include "model/app.h"
#include "model/backoff.h"
#include "model/records.h"
#include "model/thread.h"
#include "model/time.h"
#include "net/ipv4.h"

namespace ip::discovery {

inline constexpr std::string_view RAVENNA_SESSION_TYPES[] = {
    "_ravenna_session._sub._rtsp._tcp.local.",
    "_ravenna._sub._rtsp._tcp.local.",
};

// The entry of a browsed Dante device (protocol dante, id "dante:{address}")
// or RAVENNA session (protocol ravenna, id "ravenna:{label}"), before any
// query: codec "Dante · mDNS" / "RAVENNA · mDNS", three detail rows,
// lastSeenMs now. An empty name falls back to the address text.
model::StreamInfo mdns_stream(model::Protocol protocol, std::string_view name, std::string_view address,
                              std::string_view nic);

// The label of a RAVENNA instance name: the text before "._rtsp._tcp", or
// the whole name without it.
std::string session_label(std::string_view instance);

// Keys of the jobs of one kind that are still running: a device or session
// whose earlier job is still waiting on the network gets no second one.
class InFlight {
 public:
  // False when `key` already runs.
  bool claim(const std::string& key);
  void release(const std::string& key);
  bool contains(const std::string& key) const;

 private:
  mutable std::mutex mutex_;
  std::set<std::string> keys_;
};

// Starts one detached worker thread; the product uses model::spawn_detached.
using SpawnDetached = std::function<std::expected<void, std::string>(std::string name, std::function<void()> body)>;

// Least time between two starts of a job for one key: a Dante device is
// asked again soon while its flow is not resolved (no destination yet),
// rarely once it is.
inline constexpr std::chrono::seconds DANTE_QUERY_UNRESOLVED{5};
inline constexpr std::chrono::seconds DANTE_QUERY_RESOLVED{60};
inline constexpr std::chrono::seconds RX_CHANNELS_QUERY_INTERVAL{60};
inline constexpr std::chrono::seconds DESCRIBE_INTERVAL{60};

// What one loop keeps between turns.
struct PollState {
  SpawnDetached spawn = model::spawn_detached;
  std::string iface;  // dotted interface address: selects the bridge's context
  std::string nic;
  model::RateLimit<std::string> query_starts;     // by device address
  model::RateLimit<std::string> rxch_starts;      // by device address
  model::RateLimit<std::string> describe_starts;  // by stream id
  std::shared_ptr<InFlight> queries = std::make_shared<InFlight>();
  std::shared_ptr<InFlight> rxch = std::make_shared<InFlight>();
  std::shared_ptr<InFlight> describes = std::make_shared<InFlight>();
};

struct JobContext {
  std::shared_ptr<model::AppHandle> app;
  std::shared_ptr<Store> store;
  model::RunningFlag running;
};

// Start decisions of a turn; each may start one detached worker. A device
// is queried every 5 s until its entry has a destination, then every
// 60 s; its receive channels every 60 s; a session without SDP is
// described every 60 s. The start instant is recorded before the start, so
// a failed start ("{thread}: thread spawn failed: {error}") also waits.
void maybe_query_dante(PollState& st, const JobContext& jc, const std::string& id, const std::string& name,
                       const std::string& address);
void maybe_query_dante_rx_channels(PollState& st, const JobContext& jc, const std::string& id,
                                   const std::string& address);
void maybe_describe(PollState& st, const JobContext& jc, const std::string& id, const std::string& label,
                    const std::string& host, std::uint16_t port);

// Worker bodies. Results are written only while `running` is set.
void dante_query_job(const JobContext& jc, const std::string& address, const std::string& name,
                     const std::string& iface, const std::string& id);
void dante_rx_channels_job(const JobContext& jc, const std::string& address, const std::string& iface,
                           const std::string& id);
void describe_job(const JobContext& jc, const std::string& host, const std::string& name, const std::string& id,
                  std::uint16_t port);

// One turn of the loop (without its sleep); the table is aged when `age`
// is due.
void poll_turn(PollState& st, const JobContext& jc, model::AgeOutTimer& age);

// The body of "ip-dante:{}"; returns when `running` is cleared.
void libdante_poll_loop(net::Ipv4 iface, std::string nic, std::shared_ptr<Store> store, model::RunningFlag running,
                        std::shared_ptr<model::AppHandle> app);

}  // namespace ip::discovery
