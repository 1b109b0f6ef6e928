#include "ip/discovery/dante_poll.h"

#include <fmt/format.h>
#include <chrono>

#include "dante/dante.h"
#include "ip/codec.h"
#include "ip/discovery/probe.h"
#include "ip/discovery/publish.h"
#include "ip/discovery/store_dante.h"
#include "ip/rtsp.h"
#include "model/log.h"

namespace ip::discovery {

namespace {

constexpr std::string_view LOG_TARGET = "sonavel_survane_lib::ip::discovery";
constexpr std::chrono::milliseconds TURN{1500};

// Releases the job's key when the job's closure goes: after it ran, or
// when it never ran because the thread could not be started.
struct Release {
  std::shared_ptr<InFlight> set;
  std::string key;
  ~Release() { set->release(key); }
};

void spawn_job(const SpawnDetached& spawn, const std::shared_ptr<InFlight>& set, const std::string& key,
               std::string thread, std::function<void()> body) {
  if (!set->claim(key)) return;
  auto release = std::make_shared<Release>(set, key);
  auto run = [release = std::move(release), body = std::move(body)] { body(); };
  if (auto r = spawn(thread, std::move(run)); !r.has_value())
    model::log::warn(LOG_TARGET, "{}: thread spawn failed: {}", thread, r.error());
}

template <class T>
std::string opt_text(const std::optional<T>& v) {
  return v.has_value() ? fmt::format("{}", *v) : std::string("—");
}
std::string opt_ip(const std::optional<std::uint32_t>& v) {
  return v.has_value() ? net::Ipv4{*v}.to_string() : std::string("—");
}

void probe(const JobContext& jc, const std::string& address, const std::string& nic) {
  if (const auto ip = net::Ipv4::parse(address); ip.has_value()) probe_device_webui(jc.app, false, *ip, nic);
}

}  // namespace

bool InFlight::claim(const std::string& key) {
  std::lock_guard lock(mutex_);
  return keys_.insert(key).second;
}
void InFlight::release(const std::string& key) {
  std::lock_guard lock(mutex_);
  keys_.erase(key);
}
bool InFlight::contains(const std::string& key) const {
  std::lock_guard lock(mutex_);
  return keys_.count(key) != 0;
}

model::StreamInfo mdns_stream(model::Protocol protocol, std::string_view name, std::string_view address,
                              std::string_view nic) {
  const bool dante = protocol == model::Protocol::dante;
  model::StreamInfo r;
  r.id = fmt::format("{}:{}", dante ? "dante" : "ravenna", (dante || name.empty()) ? address : name);
  r.protocol = protocol;
  r.name = std::string(name.empty() ? address : name);
  r.source = std::string(address);
  r.nic = std::string(nic);
  r.codec = std::string(dante ? codec::DANTE_MDNS : codec::RAVENNA_MDNS);
  r.lastSeenMs = model::wall_ms();
  r.detail = {{"Service", name.empty() ? std::string("—") : std::string(name)},
              {"Source", std::string(address)},
              {"Discovery", "mDNS / DNS-SD"}};
  return r;
}

std::string session_label(std::string_view instance) {
  const auto p = instance.find("._rtsp._tcp");
  return std::string(p == std::string_view::npos ? instance : instance.substr(0, p));
}

void dante_query_job(const JobContext& jc, const std::string& address, const std::string& name,
                     const std::string& iface, const std::string& id) {
  const auto bridge = dante::of(*jc.app);
  if (!bridge) return;
  const auto sources = dante_ips(*jc.store);
  const auto info = bridge->query(address, name, sources, iface);
  if (!info.has_value() || !model::is_running(jc.running)) return;
  if (!apply_dante(*jc.store, id, *info)) return;
  model::log::info(LOG_TARGET, "Dante {} @ {}: {} ch, {} Hz, mcast {}, unicast {}, port {}", name, address,
                   opt_text(info->txChannelCount), info->sampleRate, opt_ip(info->multicast), opt_ip(info->unicast),
                   info->port);
  publish_streams(*jc.app, *jc.store);
}

void dante_rx_channels_job(const JobContext& jc, const std::string& address, const std::string& iface,
                           const std::string& id) {
  const auto bridge = dante::of(*jc.app);
  if (!bridge) return;
  auto channels = bridge->list_rx_channels(address, iface);
  if (!channels.has_value() || !model::is_running(jc.running)) return;
  if (apply_dante_rx_channels(*jc.store, id, std::move(*channels))) publish_streams(*jc.app, *jc.store);
}

void describe_job(const JobContext& jc, const std::string& host, const std::string& name, const std::string& id,
                  std::uint16_t port) {
  const auto sdp = ip::rtsp::describe(host, port, name);
  if (!sdp.has_value()) {
    model::log::debug(LOG_TARGET, "RTSP DESCRIBE {}:{} {} failed: {}", host, port, name, sdp.error());
    return;
  }
  if (!model::is_running(jc.running)) return;
  if (!apply_sdp(*jc.store, id, *sdp)) return;
  model::log::info(LOG_TARGET, "RAVENNA SDP via RTSP {}:{} for {}", host, port, name);
  publish_streams(*jc.app, *jc.store);
}

void maybe_query_dante(PollState& st, const JobContext& jc, const std::string& id, const std::string& name,
                       const std::string& address) {
  const auto rec = jc.store->find(id);
  const auto interval = (!rec.has_value() || rec->destination.empty()) ? DANTE_QUERY_UNRESOLVED : DANTE_QUERY_RESOLVED;
  if (st.queries->contains(address)) return;
  if (!st.query_starts.try_start(address, model::mono_now(), interval)) return;
  spawn_job(st.spawn, st.queries, address, fmt::format("dante-query:{}", address),
            [jc, address, name, iface = st.iface, id] { dante_query_job(jc, address, name, iface, id); });
}

void maybe_query_dante_rx_channels(PollState& st, const JobContext& jc, const std::string& id,
                                   const std::string& address) {
  if (st.rxch->contains(address)) return;
  if (!st.rxch_starts.try_start(address, model::mono_now(), RX_CHANNELS_QUERY_INTERVAL)) return;
  spawn_job(st.spawn, st.rxch, address, fmt::format("dante-rxch-query:{}", address),
            [jc, address, iface = st.iface, id] { dante_rx_channels_job(jc, address, iface, id); });
}

void maybe_describe(PollState& st, const JobContext& jc, const std::string& id, const std::string& label,
                    const std::string& host, std::uint16_t port) {
  if (const auto rec = jc.store->find(id); rec.has_value() && !rec->sdp.empty()) return;
  if (st.describes->contains(id)) return;
  if (!st.describe_starts.try_start(id, model::mono_now(), DESCRIBE_INTERVAL)) return;
  spawn_job(st.spawn, st.describes, id, fmt::format("rtsp-describe:{}", label),
            [jc, host, label, id, port] { describe_job(jc, host, label, id, port); });
}

void poll_turn(PollState& st, const JobContext& jc, model::AgeOutTimer& age) {
  struct Listed {
    std::string id, name, address;
  };
  // Without a bridge nothing is browsed; the table still ages.
  const auto bridge = dante::of(*jc.app);
  std::vector<Listed> turn;
  bool any = false;
  for (auto& [name, address] : bridge ? bridge->list_dante_devices(st.iface) : dante::DeviceList{}) {
    auto r = mdns_stream(model::Protocol::dante, name, address, st.nic);
    bool changed = false;
    if (const auto t = touch_or_rename(*jc.store, r.id, name); t.found)
      changed = t.renamed;
    else
      changed = jc.store->upsert(r);
    turn.push_back({r.id, name, address});
    probe(jc, address, st.nic);
    any = any || changed;
  }
  if (any) publish_streams(*jc.app, *jc.store);
  for (const auto& d : turn) maybe_query_dante(st, jc, d.id, d.name, d.address);
  for (const auto& d : turn) maybe_query_dante_rx_channels(st, jc, d.id, d.address);

  for (const auto type : RAVENNA_SESSION_TYPES) {
    for (const auto& svc : bridge ? bridge->list_services(st.iface, type) : std::vector<dante::ServiceInstance>{}) {
      if (svc.ip == "0.0.0.0") continue;
      const std::string label = session_label(svc.name);
      auto r = mdns_stream(model::Protocol::ravenna, label, svc.ip, st.nic);
      if (const auto t = touch_or_rename(*jc.store, r.id, label); t.found) {
        if (t.renamed) publish_streams(*jc.app, *jc.store);
      } else if (jc.store->upsert(r)) {
        publish_streams(*jc.app, *jc.store);
      }
      maybe_describe(st, jc, r.id, label, svc.ip, svc.port);
      probe(jc, svc.ip, st.nic);
    }
  }

  if (const auto now = model::mono_now(); age.due(now) && jc.store->age_out(now)) publish_streams(*jc.app, *jc.store);
}

void libdante_poll_loop(net::Ipv4 iface, std::string nic, std::shared_ptr<Store> store, model::RunningFlag running,
                        std::shared_ptr<model::AppHandle> app) {
  model::log::info(LOG_TARGET, "Discovery via libdante on {} ({})", nic, iface.to_string());
  PollState st;
  st.iface = iface.to_string();
  st.nic = std::move(nic);
  if (const auto bridge = dante::of(*app))
    for (int i = 0; i < 10 && model::is_running(running); ++i) bridge->warm_up(st.iface, 500);
  const JobContext jc{std::move(app), std::move(store), running};
  model::AgeOutTimer age(model::mono_now());
  while (model::is_running(running)) {
    poll_turn(st, jc, age);
    if (!model::sleep_while_running(running, TURN)) break;
  }
}

}  // namespace ip::discovery
