// The RAVENNA and Dante poll loop of one interface: turns the mDNS browse
// tables of the control library into stream entries, and enriches them on
// short-lived worker threads ("dante-query:{address}",
// "dante-rxch-query:{address}", "rtsp-describe:{label}") with the Dante
// device query, the receive-channel list and the RTSP session description.
// However many devices and sessions a network announces, each kind runs a
// bounded number of workers; the rest wait their turn.
#pragma once

#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <map>
#include <mutex>
#include <optional>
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

// Keys of the jobs of one kind that are still running, each with the host
// it talks to: a device or session whose earlier job is still waiting on
// the network gets no second one, and the count bounds the kind's threads.
class InFlight {
 public:
  // False when `key` already runs.
  bool claim(const std::string& key, const std::string& host = {});
  void release(const std::string& key);
  bool contains(const std::string& key) const;
  // Jobs running, and those among them that talk to `host`.
  std::size_t size() const;
  std::size_t on_host(const std::string& host) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::string> keys_;  // key -> host
};

// Least time between jobs for one Dante address after failed queries: the
// normal interval doubled per failure in a row, up to BACKOFF_MAX. Shared
// between the poll thread and the query jobs, which report the outcome.
class Failures {
 public:
  explicit Failures(std::size_t cap) : cap_(cap) {}
  // `base` doubled once per recorded failure of `key`, at most BACKOFF_MAX.
  std::chrono::nanoseconds interval(const std::string& key, std::chrono::nanoseconds base) const;
  // One more failure in a row; a full table refuses new keys.
  void fail(const std::string& key);
  // The device answered: back to the normal interval.
  void reset(const std::string& key);
  // Drops every key not in `listed` (devices that left the browse table).
  void retain(const std::set<std::string>& listed);
  std::size_t size() const;

 private:
  std::size_t cap_;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, unsigned> count_;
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
// The longest wait between queries of a Dante address that keeps failing.
inline constexpr std::chrono::seconds BACKOFF_MAX{600};
// Jobs of one kind running at once, at most; and of these, describes
// asking one host (an RTSP server answers its sessions one after another).
inline constexpr std::size_t MAX_JOBS_IN_FLIGHT = 16;
inline constexpr std::size_t MAX_DESCRIBES_PER_HOST = 1;
// Keys kept in each start map and in the failure table, at most: a plant
// lists a few hundred devices and sessions.
inline constexpr std::size_t START_MAP_CAP = 4096;

// Jobs that are due but wait for a place: one per key, keys never started
// by this loop ahead of keys started again. Among the keys never started
// the latest comes first, so a device announced after a flood of others
// is asked as soon as a place frees; keys started again go in arrival
// order.
class JobQueue {
 public:
  struct Job {
    std::string key, host, thread;
    std::function<void()> body;
  };
  // False, changing nothing, when `key` is already queued.
  bool push(Job job, bool fresh);
  bool contains(const std::string& key) const { return queued_.contains(key); }
  // Takes out the first job, fresh ones first, that `ready` accepts.
  std::optional<Job> pop(const std::function<bool(const Job&)>& ready);
  // Drops the jobs whose key is not in `listed`.
  void retain(const std::set<std::string>& listed);
  std::size_t size() const { return queued_.size(); }

 private:
  std::deque<Job> fresh_, again_;
  std::set<std::string> queued_;
};

// What one loop keeps between turns.
struct PollState {
  SpawnDetached spawn = model::spawn_detached;
  std::string iface;  // dotted interface address: selects the bridge's context
  std::string nic;
  model::RateLimit<std::string> query_starts{START_MAP_CAP};     // by device address
  model::RateLimit<std::string> rxch_starts{START_MAP_CAP};      // by device address
  model::RateLimit<std::string> describe_starts{START_MAP_CAP};  // by stream id
  std::shared_ptr<InFlight> queries = std::make_shared<InFlight>();
  std::shared_ptr<InFlight> rxch = std::make_shared<InFlight>();
  std::shared_ptr<InFlight> describes = std::make_shared<InFlight>();
  JobQueue query_queue, rxch_queue, describe_queue;
  std::shared_ptr<Failures> failures = std::make_shared<Failures>(START_MAP_CAP);  // by device address
};

struct JobContext {
  std::shared_ptr<model::AppHandle> app;
  std::shared_ptr<Store> store;
  model::RunningFlag running;
};

// Start decisions of a turn. A device is queried every 5 s until its entry
// has a destination, then every 60 s, each interval doubled per failed
// query in a row (at most BACKOFF_MAX); its receive channels every 60 s,
// doubled the same way; a session without SDP is described every 60 s.
// A due job starts at once when fewer than MAX_JOBS_IN_FLIGHT of its kind
// run (and, for a describe, its host is not busy); otherwise it waits in
// the kind's queue for a later turn. The start instant is recorded when
// the job is started, so a failed start ("{thread}: thread spawn failed:
// {error}") also waits.
void maybe_query_dante(PollState& st, const JobContext& jc, const std::string& id, const std::string& name,
                       const std::string& address);
void maybe_query_dante_rx_channels(PollState& st, const JobContext& jc, const std::string& id,
                                   const std::string& address);
void maybe_describe(PollState& st, const JobContext& jc, const std::string& id, const std::string& label,
                    const std::string& host, std::uint16_t port);

// Starts queued jobs of every kind while places are free.
void start_queued(PollState& st);

// Worker bodies. Results are written only while `running` is set. The
// Dante query gives false when the device could not be reached.
bool dante_query_job(const JobContext& jc, const std::string& address, const std::string& name,
                     const std::string& iface, const std::string& id);
void dante_rx_channels_job(const JobContext& jc, const std::string& address, const std::string& iface,
                           const std::string& id);
void describe_job(const JobContext& jc, const std::string& host, const std::string& name, const std::string& id,
                  std::uint16_t port);

// One turn of the loop (without its sleep): queued jobs of devices and
// sessions no longer browsed are dropped, the failure table forgets them
// too, and the table is aged when `age` is due.
void poll_turn(PollState& st, const JobContext& jc, model::AgeOutTimer& age);

// The body of "ip-dante:{}"; returns when `running` is cleared.
void libdante_poll_loop(net::Ipv4 iface, std::string nic, std::shared_ptr<Store> store, model::RunningFlag running,
                        std::shared_ptr<model::AppHandle> app);

}  // namespace ip::discovery
