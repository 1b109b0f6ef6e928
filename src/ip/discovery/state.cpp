#include "ip/discovery/state.h"

#include <fmt/format.h>

#include "ip/discovery/livewire.h"
#include "ip/discovery/publish.h"
#include "ip/discovery/sap.h"
#include "model/log.h"
#include "model/pacing.h"

namespace ip::discovery {
namespace {

constexpr std::string_view LOG_TARGET = "sonavel_survane_lib::ip::discovery";

}  // namespace

IpState::IpState(model::Spawner spawn, ListInterfaces interfaces)
    : spawn_(std::move(spawn)), interfaces_(std::move(interfaces)), store_(std::make_shared<Store>()) {}

std::shared_ptr<IpState> IpState::create() { return create(model::spawn_named, net::interfaces_named); }

std::shared_ptr<IpState> IpState::create(model::Spawner spawn, ListInterfaces interfaces) {
  return std::shared_ptr<IpState>(new IpState(std::move(spawn), std::move(interfaces)));
}

IpState::~IpState() { stop(); }

bool IpState::running() const {
  std::lock_guard lock(threads_mutex_);
  return threads_.has_value();
}

void IpState::stop_locked() {
  if (!threads_) return;
  threads_->stop();
  threads_.reset();
  // The last gathered change goes out before stop returns.
  model::detach_pacing(store_.get());
}

void IpState::stop() {
  std::lock_guard lock(threads_mutex_);
  stop_locked();
}

std::expected<void, std::string> IpState::start(std::shared_ptr<model::AppHandle> app,
                                                const std::vector<std::string>& names) {
  // The slot stays locked for the whole start, joins included.
  std::lock_guard lock(threads_mutex_);
  stop_locked();

  const auto selected = net::select_interfaces(interfaces_(), names);
  std::vector<std::string> selected_names;
  for (const auto& p : selected) selected_names.push_back(p.name);
  if (store_->purge_nics(selected_names)) publish_streams(*app, *store_);

  auto& set = threads_.emplace(spawn_);
  model::attach_pacing(store_.get(), paced_streams(app, store_));
  std::vector<model::NamedThread> plan;
  for (const auto& [nic, addr] : selected) {
    const auto store = store_;
    const auto flag = set.flag();
    plan.push_back({fmt::format("ip-sap:{}", nic), [=] { sap_or_dante_loop(true, addr, nic, store, flag, app); }});
    plan.push_back({fmt::format("ip-dante:{}", nic), [=] { sap_or_dante_loop(false, addr, nic, store, flag, app); }});
    const auto targets = std::make_shared<LwrpTargets>();
    plan.push_back(
        {fmt::format("ip-livewire-advd:{}", nic), [=] { livewire_loop(addr, nic, store, flag, app, targets); }});
    plan.push_back(
        {fmt::format("ip-livewire-lwrp:{}", nic), [=] { livewire_lwrp_loop(nic, store, flag, app, targets); }});
  }
  if (auto started = set.start(std::move(plan)); !started.has_value()) {
    threads_.reset();
    model::detach_pacing(store_.get());
    return std::unexpected(std::move(started.error()));
  }
  return {};
}

void IpState::refresh_livewire_terminal(std::shared_ptr<model::AppHandle> app, const std::string& host) {
  const auto name = fmt::format("lwrp-refresh:{}", host);
  auto started = model::spawn_detached(
      name, [store = store_, app = std::move(app), host] { lwrp_refresh_job(store, app, host); });
  if (!started) model::log::warn(LOG_TARGET, "{} not started: {}", name, started.error());
}

}  // namespace ip::discovery
