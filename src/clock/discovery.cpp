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
  std::lock_guard lock(mutex_);
  auto it = entries_.find(info.id);
  if (it != entries_.end()) {
    it->second = Entry{std::move(info), now};
    return false;
  }
  std::string id = info.id;
  entries_.emplace(std::move(id), Entry{std::move(info), now});
  return true;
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

// ---- Listener ---------------------------------------------------------------

void listen_loop(std::string_view label, net::Ipv4 group, std::uint16_t port, net::Ipv4 iface_addr,
                 const std::string& iface_name, Decoder decoder, const std::shared_ptr<Store>& store,
                 const model::RunningFlag& running, model::AppHandle& app) {
  model::AgeOutTimer ageing(model::mono_now());
  net::ListenerHooks hooks;
  hooks.open = [&] {
    auto sock = net::open_listener_on(port, group, iface_addr, net::ReadTimeout::millis(READ_TIMEOUT.count()));
    return sock;
  };
  hooks.open_failed = [&](const net::OsError& e) {
    model::log::warn(LOG_TARGET, "{} on {}:{} via {} failed ({}); retry in 3s", label, group.to_string(), port,
                     iface_name, e.text());
  };
  hooks.opened = [&] {
    model::log::info(LOG_TARGET, "{} discovery on {}:{} via {} ({})", label, group.to_string(), port, iface_name,
                     iface_addr.to_string());
    ageing = model::AgeOutTimer(model::mono_now());
  };
  hooks.datagram = [&](std::span<const std::uint8_t> data, const net::Received& from) {
    auto info = decoder(data, from.from.to_string(), iface_name);
    if (!info) return;
    if (store->upsert(std::move(*info), model::mono_now())) push_clocks(app, *store);
  };
  hooks.turn = [&] {
    const model::Instant now = model::mono_now();
    if (ageing.due(now) && store->prune(now)) push_clocks(app, *store);
  };
  net::run_listener(running, OPEN_RETRY, RECEIVE_BUFFER, hooks);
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
  stop_locked();

  const auto selected = net::select_interfaces(net::interfaces_named(), interfaces);
  std::set<std::string> names;
  for (const auto& pair : selected) names.insert(pair.name);
  if (store_->retain_nics(names)) push_clocks(*app, *store_);

  model::attach_pacing(store_.get(),
                       std::make_shared<model::PacedPublisher>("clock-publish", model::TABLE_PUBLISH_INTERVAL,
                                                               [app, store = store_] { send_clocks(*app, *store); }));
  auto& set = threads_.emplace(spawn_);
  std::vector<model::NamedThread> plan;
  for (const auto& pair : selected) {
    for (auto& spec : listeners_of(pair.name)) {
      auto body = [spec, addr = pair.addr, nic = pair.name, store = store_, running = set.flag(), app] {
        try {
          listen_loop(spec.label, spec.group, spec.port, addr, nic, spec.decoder, store, running, *app);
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
    model::detach_pacing(store_.get());
    return std::unexpected(std::move(started.error()));
  }
  return {};
}

}  // namespace survane::clock::discovery
