/*
 * Runs the listener threads, keeps what they decode in one table and tells the page when it
 * changes. ClockState starts three listeners per selected interface; each runs listen_loop, whose
 * hooks feed decoded records to the shared Store, age it, and note refused sockets in
 * ListenerErrors. The changing methods of both tables return whether the page needs a new list,
 * and their callers send one just then. Lists are copied under the table's mutex and emitted after
 * it is released.
 */
#include "clock/discovery.h"

#include <sys/socket.h>

#include <algorithm>
#include <exception>
#include <utility>

#include "clock/lwclock.h"
#include "model/log.h"
#include "model/pacing.h"
#include "net/iface.h"
#include "net/listener.h"

namespace survane::clock::discovery {

// ---- Store ------------------------------------------------------------------

bool Store::upsert(model::ClockInfo info, model::Instant now) {
  {
    // The lock ends with this block, so the warning below is written without holding up the other
    // listeners.
    std::lock_guard lock(mutex_);
    auto it = entries_.find(info.id);
    if (it != entries_.end()) {
      // The record is replaced and its time renewed, yet the result is false: a clock heard again
      // is no reason for an event.
      it->second = Entry{std::move(info), now};
      return false;
    }
    if (entries_.size() < CAP) {
      // The key is copied out first, because the arguments of emplace may be evaluated in either
      // order and one of them moves info away.
      std::string id = info.id;
      entries_.emplace(std::move(id), Entry{std::move(info), now});
      return true;
    }
  }
  model::log::warn_throttled(cap_warning_, now, LOG_TARGET,
                             "clock::Store: dropping new clock {} — at cap of {} (flapping/flooding source?)", info.id,
                             CAP);
  return false;
}

bool Store::prune(model::Instant now) {
  std::lock_guard lock(mutex_);
  const std::size_t before = entries_.size();
  // The one "still current" rule of the table.
  std::erase_if(entries_, [now](const auto& kv) { return now - kv.second.seen >= CLOCK_TTL; });
  return entries_.size() != before;
}

bool Store::retain_nics(const std::set<std::string>& nics) {
  std::lock_guard lock(mutex_);
  const std::size_t before = entries_.size();
  // Records without an interface name stay whatever the selection; with nics holding just eth0, a
  // record from eth1 goes.
  std::erase_if(entries_, [&nics](const auto& kv) {
    const std::string& nic = kv.second.info.nic;
    return !nic.empty() && !nics.contains(nic);
  });
  return entries_.size() != before;
}

std::vector<model::ClockInfo> Store::all() const {
  std::vector<model::ClockInfo> out;
  {
    std::lock_guard lock(mutex_);
    out.reserve(entries_.size());
    for (const auto& [id, entry] : entries_) out.push_back(entry.info);
  }
  // std::string compares as unsigned bytes; ids are unique keys.
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
  return out;
}

void push_clocks(model::AppHandle& app, const Store& store) {
  // True means that the publisher attached for this store has taken the change and sends the table
  // itself; otherwise it goes out at once.
  if (model::paced_change(&store)) return;
  send_clocks(app, store);
}

void send_clocks(model::AppHandle& app, const Store& store) {
  try {
    app.emit(CLOCKS_EVENT, model::to_json(store.all()));
  } catch (...) {
    // A failed event is not the listener's concern.
  }
}

// ---- ListenerErrors ---------------------------------------------------------

bool ListenerErrors::report(model::ListenerError e) {
  std::lock_guard lock(mutex_);
  auto it = std::find_if(entries_.begin(), entries_.end(),
                         [&](const auto& x) { return x.port == e.port && x.nic == e.nic; });
  if (it == entries_.end()) {
    entries_.push_back(std::move(e));
    return true;
  }
  // The same failure on the next retry changes nothing, so a port refused every 3 s is sent to the
  // page once, until the text differs or the entry is cleared.
  if (*it == e) return false;
  *it = std::move(e);
  return true;
}

bool ListenerErrors::clear(std::uint16_t port, std::string_view nic) {
  std::lock_guard lock(mutex_);
  return std::erase_if(entries_, [&](const auto& x) { return x.port == port && x.nic == nic; }) > 0;
}

std::vector<model::ListenerError> ListenerErrors::all() const {
  std::vector<model::ListenerError> out;
  {
    std::lock_guard lock(mutex_);
    out = entries_;
  }
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
    return a.nic != b.nic ? a.nic < b.nic : a.port < b.port;
  });
  return out;
}

void send_listener_errors(model::AppHandle& app, const ListenerErrors& errors) {
  // Two listeners failing at once: without the order, the first one's older
  // copy could be emitted after the second's and stand as the last list.
  std::lock_guard order(errors.send_mutex_);
  try {
    app.emit(LISTENER_ERRORS_EVENT, model::to_json(errors.all()));
  } catch (...) {
    // A failed event is not the listener's concern.
  }
}

// ---- Listener ---------------------------------------------------------------

void listen_loop(std::string_view label, net::Ipv4 group, std::uint16_t port, net::Ipv4 iface_addr,
                 const std::string& iface_name, Decoder decoder, const std::shared_ptr<Store>& store,
                 const model::RunningFlag& running, model::AppHandle& app,
                 const std::shared_ptr<ListenerErrors>& errors) {
  model::AgeOutTimer ageing(model::mono_now());
  // The page is told while a listener is refused its socket (a PTP port
  // without the privilege for it): the log alone leaves an empty list that
  // reads as "no grandmaster".
  const auto forget = [&] {
    if (errors && errors->clear(port, iface_name)) send_listener_errors(app, *errors);
  };
  net::ListenerHooks hooks;
  hooks.open = [&] {
    auto sock = net::open_listener_on(port, group, iface_addr, net::ReadTimeout::millis(READ_TIMEOUT.count()));
    return sock;
  };
  hooks.open_failed = [&](const net::OsError& e) {
    model::log::warn(LOG_TARGET, "{} on {}:{} via {} failed ({}); retry in 3s", label, group.to_string(), port,
                     iface_name, e.text());
    if (errors && errors->report({std::string(label), group.to_string(), port, iface_name, e.text()}))
      send_listener_errors(app, *errors);
  };
  hooks.opened = [&] {
    model::log::info(LOG_TARGET, "{} discovery on {}:{} via {} ({})", label, group.to_string(), port, iface_name,
                     iface_addr.to_string());
    forget();
    // The wait for the next ageing pass restarts here, so time spent on refused opens does not
    // count towards it.
    ageing = model::AgeOutTimer(model::mono_now());
  };
  hooks.datagram = [&](std::span<const std::uint8_t> data, const net::Received& from) {
    auto info = decoder(data, from.from.to_string(), iface_name);
    if (!info) return;
    if (store->upsert(std::move(*info), model::mono_now())) push_clocks(app, *store);
  };
  hooks.turn = [&] {
    const model::Instant now = model::mono_now();
    // The pass covers the whole shared table, so this listener may drop clocks that another one
    // heard. The thread whose prune removes the entries gets true and sends the change; a later
    // pass by another thread finds them gone.
    if (ageing.due(now) && store->prune(now)) push_clocks(app, *store);
  };
  net::run_listener(running, OPEN_RETRY, RECEIVE_BUFFER, hooks);
  // A listener stopped while still retrying would otherwise leave its refusal on the page's list.
  forget();
}

// ---- ClockState -------------------------------------------------------------

namespace {

struct ListenerSpec {
  std::string thread_name;
  std::string_view label;
  net::Ipv4 group;
  std::uint16_t port;
  Decoder decoder;
};

// The dereferences rely on both group constants being valid dotted addresses.
std::vector<ListenerSpec> listeners_of(const std::string& nic) {
  const net::Ipv4 ptp_group = *net::Ipv4::parse(PTP_GROUP);
  const net::Ipv4 lw_group = *net::Ipv4::parse(lwclock::GROUP);
  return {
      {fmt::format("ptp-udp:{}:{}", PTP_GENERAL_PORT, nic), "PTP", ptp_group, PTP_GENERAL_PORT, &ptp_packet},
      {fmt::format("ptp-udp:{}:{}", PTP_EVENT_PORT, nic), "PTP", ptp_group, PTP_EVENT_PORT, &ptp_packet},
      {fmt::format("lw-clock:{}", nic), "Livewire clock", lw_group, lwclock::PORT, &lw_packet},
  };
}

}  // namespace

ClockState::ClockState() : ClockState(model::Spawner(&model::spawn_named)) {}

ClockState::ClockState(model::Spawner spawn) : store_(std::make_shared<Store>()), spawn_(std::move(spawn)) {}

ClockState::~ClockState() { stop(); }

// The caller holds threads_mutex_. The threads are stopped before the pacing is detached, so no
// listener is left to push through it. Without a thread set it returns at once, which is why a
// second stop does nothing.
void ClockState::stop_locked() {
  if (!threads_) return;
  threads_->stop();
  threads_.reset();
  model::detach_pacing(store_.get());
}

void ClockState::stop() {
  std::lock_guard lock(threads_mutex_);
  stop_locked();
}

std::expected<void, std::string> ClockState::start(std::shared_ptr<model::AppHandle> app,
                                                   const std::vector<std::string>& interfaces) {
  std::lock_guard lock(threads_mutex_);
  // The old listeners must be gone before the table is trimmed, or one of them could put back a
  // clock of an interface no longer selected.
  stop_locked();

  const auto selected = net::select_interfaces(net::interfaces_named(), interfaces);
  std::set<std::string> names;
  for (const auto& pair : selected) names.insert(pair.name);
  if (store_->retain_nics(names)) push_clocks(*app, *store_);

  // The publisher is in place before the first listener starts, so the first clocks heard are
  // paced too. Its callback holds its own references to app and store.
  model::attach_pacing(store_.get(),
                       std::make_shared<model::PacedPublisher>("clock-publish", model::TABLE_PUBLISH_INTERVAL,
                                                               [app, store = store_] { send_clocks(*app, *store); }));
  auto& set = threads_.emplace(spawn_);
  std::vector<model::NamedThread> plan;
  for (const auto& pair : selected) {
    for (auto& spec : listeners_of(pair.name)) {
      // Everything is captured by value, since the thread outlives the loop variables. The label
      // may stay a view because it points at a string literal.
      auto body = [spec, addr = pair.addr, nic = pair.name, store = store_, running = set.flag(), app,
                   errors = errors_] {
        // An exception is logged and ends this one listener instead of leaving the thread's
        // function.
        try {
          listen_loop(spec.label, spec.group, spec.port, addr, nic, spec.decoder, store, running, *app, errors);
        } catch (const std::exception& e) {
          model::log::error(LOG_TARGET, "{} listener on {} ended: {}", spec.label, nic, e.what());
        } catch (...) {
          model::log::error(LOG_TARGET, "{} listener on {} ended", spec.label, nic);
        }
      };
      plan.push_back({spec.thread_name, std::move(body)});
    }
  }
  if (auto started = set.start(std::move(plan)); !started.has_value()) {
    threads_.reset();
    // Detached here because a later stop finds no thread set and returns before it would do so.
    model::detach_pacing(store_.get());
    return std::unexpected(std::move(started.error()));
  }
  return {};
}

}  // namespace survane::clock::discovery
