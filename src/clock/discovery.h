// Clock discovery: per selected interface, three listener threads (PTP on
// UDP 320 and 319, the Livewire clock on UDP 7000) turn the datagrams they
// hear into ClockInfo records, keep them in one table with their time of
// last reception, drop clocks that have been silent for 12 s, and send the
// table to the page as "clocks" whenever a clock appears or leaves. It only
// listens: it never sends a PTP or Livewire message and never takes part
// in a best-master election.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "model/app.h"
#include "model/log.h"
#include "model/records.h"
#include "model/thread.h"
#include "model/time.h"
#include "net/ipv4.h"
#include "net/listener.h"

namespace survane::clock::discovery {

inline constexpr std::string_view LOG_TARGET = "sonavel_survane_lib::clock::discovery";
inline constexpr std::string_view CLOCKS_EVENT = "clocks";
// The listeners refused their sockets now, as a complete list, sent when
// it changes.
inline constexpr std::string_view LISTENER_ERRORS_EVENT = "clocks:errors";

inline constexpr std::string_view PTP_GROUP = "224.0.1.129";
inline constexpr std::uint16_t PTP_GENERAL_PORT = 320;
inline constexpr std::uint16_t PTP_EVENT_PORT = 319;

// A clock last heard this long ago or longer is removed.
inline constexpr std::chrono::seconds CLOCK_TTL{12};
// Each listener runs an ageing pass at most this often.
inline constexpr auto AGEING_EVERY = model::AGE_OUT_INTERVAL;
inline constexpr std::chrono::milliseconds READ_TIMEOUT{500};
inline constexpr std::chrono::milliseconds OPEN_RETRY = net::LISTENER_RETRY;
inline constexpr std::size_t RECEIVE_BUFFER = 2048;

// ---- Decoders: pure, they give a record or nothing. ----------------------

// One datagram of the PTP ports: a version 2 Announce (the grandmaster, 10
// detail rows) or a version 1 message of any type (its sender, 4 rows).
// `source` is the sender's dotted address, `nic` the interface name.
// lastSeenMs is the wall clock now. None for anything else.
std::optional<model::ClockInfo> ptp_packet(std::span<const std::uint8_t> data, std::string_view source,
                                           std::string_view nic);

// One Livewire clock packet of at least 36 bytes (5 detail rows); none for
// a shorter one.
std::optional<model::ClockInfo> lw_packet(std::span<const std::uint8_t> data, std::string_view source,
                                          std::string_view nic);

using Decoder = std::optional<model::ClockInfo> (*)(std::span<const std::uint8_t>, std::string_view, std::string_view);

// ---- The clock table. -----------------------------------------------------

struct Entry {
  model::ClockInfo info;
  model::Instant seen;  // monotonic time of the last reception
};

class Store {
 public:
  // Most clocks the table holds. A plant has dozens of masters, and every
  // PTP version 1 device that sends counts as one (its delay requests are
  // multicast too); the cap keeps a flood of invented clock ids from
  // growing the table and every "clocks" event without bound.
  static constexpr std::size_t CAP = 1024;

  // Inserts the record or replaces the one with its id, stamped `now`.
  // True when the id was not in the table. At the cap a new id is dropped
  // (first come, first kept) with a warning at most once per
  // model::log::WARN_INTERVAL, and false; a known id is always replaced.
  bool upsert(model::ClockInfo info, model::Instant now);

  // Removes every entry last received CLOCK_TTL or more before `now`.
  // True when the number of entries changed.
  bool prune(model::Instant now);

  // Removes every entry whose nic is not empty and not in `nics`. True
  // when the number of entries changed.
  bool retain_nics(const std::set<std::string>& nics);

  // Copies of all records, sorted by id in ascending byte order.
  std::vector<model::ClockInfo> all() const;

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::string, Entry> entries_;
  model::log::Throttle cap_warning_;
};

// Sends "clocks" with the whole table, paced while the listeners run
// (model::attach_pacing). Call with no lock held.
void push_clocks(model::AppHandle& app, const Store& store);

// Sends "clocks" with the whole table now.
void send_clocks(model::AppHandle& app, const Store& store);

// ---- Listeners refused their sockets. ------------------------------------

// One entry per listener (port and interface) whose last attempt to open
// failed; a PTP listener without the privilege for port 319 or 320 stays
// here while it retries.
class ListenerErrors {
 public:
  // Records the failure of the listener on `e.port` and `e.nic`. True when
  // that changed the list (a new entry, or another text).
  bool report(model::ListenerError e);
  // Forgets the listener (it opened, or it ended). True when it was there.
  bool clear(std::uint16_t port, std::string_view nic);
  // Copies, by interface name, then port.
  std::vector<model::ListenerError> all() const;

 private:
  friend void send_listener_errors(model::AppHandle& app, const ListenerErrors& errors);
  mutable std::mutex mutex_;
  std::vector<model::ListenerError> entries_;
  // Held from the copy to the emit, so that lists leave in the order they
  // were copied and the last one sent is the newest.
  mutable std::mutex send_mutex_;
};

// Sends "clocks:errors" with the whole list. Call with no lock held.
void send_listener_errors(model::AppHandle& app, const ListenerErrors& errors);

// ---- Listeners. -----------------------------------------------------------

// The body of one listener thread: opens the socket (port, group joined
// on the interface address, 0.5 s read time-out), retrying every 3 s with
// a warning, then decodes every datagram into the store and ages the whole
// table every 2 s, sending "clocks" when a clock appears or leaves.
// With `errors`, a failed open is recorded there until the socket opens or
// the loop ends, and "clocks:errors" is sent whenever that changes the list.
// Returns once `running` is cleared.
void listen_loop(std::string_view label, net::Ipv4 group, std::uint16_t port, net::Ipv4 iface_addr,
                 const std::string& iface_name, Decoder decoder, const std::shared_ptr<Store>& store,
                 const model::RunningFlag& running, model::AppHandle& app,
                 const std::shared_ptr<ListenerErrors>& errors = {});

class ClockState {
 public:
  // An empty table and no threads; starts nothing.
  ClockState();
  explicit ClockState(model::Spawner spawn);
  // Stops and joins any running listeners.
  ~ClockState();
  ClockState(const ClockState&) = delete;
  ClockState& operator=(const ClockState&) = delete;

  // Stops the running listeners (if any), removes the clocks of interfaces
  // that are not selected now (sending "clocks" if that changed the table),
  // and starts "ptp-udp:320:{nic}", "ptp-udp:319:{nic}" and "lw-clock:{nic}"
  // for each selected usable interface in system order. An empty list
  // selects every usable interface; a name that is not one starts nothing.
  // When a thread cannot be created, the ones this call started are stopped
  // and the system's text is returned; nothing is left running. The
  // listeners keep `app` until stop.
  std::expected<void, std::string> start(std::shared_ptr<model::AppHandle> app,
                                         const std::vector<std::string>& interfaces);

  // Clears the running flag and joins the listeners; the table is kept. A
  // second stop does nothing.
  void stop();

  const std::shared_ptr<Store>& store() const { return store_; }
  // The listeners refused their sockets (empty while stopped).
  const std::shared_ptr<ListenerErrors>& listener_errors() const { return errors_; }

 private:
  void stop_locked();

  std::shared_ptr<Store> store_;
  std::shared_ptr<ListenerErrors> errors_ = std::make_shared<ListenerErrors>();
  model::Spawner spawn_;
  std::mutex threads_mutex_;
  std::optional<model::ThreadSet> threads_;
};

}  // namespace survane::clock::discovery
