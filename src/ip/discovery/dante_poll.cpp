/*
 * Polls the bridge for Dante devices and RAVENNA sessions, enters them in the store and follows up
 * with slower network jobs on detached threads. Each kind of job has its own queue, in-flight set
 * and record of starts: offer filters and queues a job, start_from launches what fits. A job works
 * on the shared store, and publishes the streams if its result was applied. InFlight and Failures
 * are locked because job threads touch them too; the queues and start records belong to the
 * polling thread and have no lock.
 */
#include "ip/discovery/dante_poll.h"

#include <fmt/format.h>
#include <algorithm>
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
// The pause between turns, so a full cycle takes this long plus the turn's own work.
constexpr std::chrono::milliseconds TURN{1500};

// Releases the job's key when the job's closure goes: after it ran, or
// when it never ran because the thread could not be started.
struct Release {
  // Shared ownership, because a detached job can outlive the PollState that started it.
  std::shared_ptr<InFlight> set;
  std::string key;
  ~Release() { set->release(key); }
};

void spawn_job(const SpawnDetached& spawn, const std::shared_ptr<InFlight>& set, JobQueue::Job job) {
  // The key is claimed before the thread exists, so the next count of running jobs includes it.
  // When the claim fails the job is dropped, and no Release has been made that would free the key
  // of the job already running.
  if (!set->claim(job.key, job.host)) return;
  // Held by pointer so that copying the closure does not copy the Release: the key is released
  // once, when the last copy goes.
  auto release = std::make_shared<Release>(set, job.key);
  auto run = [release = std::move(release), body = std::move(job.body)] { body(); };
  if (auto r = spawn(job.thread, std::move(run)); !r.has_value())
    model::log::warn_throttled(LOG_TARGET, "{}: thread spawn failed: {}", job.thread, r.error());
}

// Starts queued jobs of one kind while it has places; `host_cap` bounds
// the jobs asking one host. Each start is recorded in `starts` first.
void start_from(const SpawnDetached& spawn, JobQueue& queue, const std::shared_ptr<InFlight>& set,
                model::RateLimit<std::string>& starts, std::chrono::nanoseconds interval, std::size_t host_cap) {
  // Job threads only release keys, and claims come from this loop, so between these checks and the
  // claim the counts can fall but not rise above the limits.
  while (queue.size() != 0 && set->size() < MAX_JOBS_IN_FLIGHT) {
    // Takes the first job whose host has room, so a host at its cap does not hold up the others.
    auto job = queue.pop([&](const JobQueue::Job& j) { return set->on_host(j.host) < host_cap; });
    if (!job.has_value()) return;
    // Noted before the spawn, so a thread that could not be started is recorded as a start as
    // well.
    starts.note(job->key, model::mono_now(), interval);
    spawn_job(spawn, set, std::move(*job));
  }
}

// Equal to the limit for the whole kind, so the host check never refuses while start_from still
// has a place.
constexpr std::size_t ANY_HOST = MAX_JOBS_IN_FLIGHT;

// Queues a due job unless its key runs or waits already, then starts what
// the kind has places for.
void offer(PollState& st, JobQueue& queue, const std::shared_ptr<InFlight>& set, model::RateLimit<std::string>& starts,
           std::chrono::nanoseconds interval, std::size_t host_cap, JobQueue::Job job) {
  // The job already waiting keeps the name, port and other values it was first offered with; the
  // new one is discarded.
  if (set->contains(job.key) || queue.contains(job.key)) return;
  if (starts.waiting(job.key, model::mono_now(), interval)) return;
  // Both flags are read before the push, which moves the job away, and before start_from, which
  // would note the key and make it look started before.
  const bool fresh = !starts.contains(job.key);
  // Only a job that could run now is worth a look through the queue: a
  // flood from one busy host then costs no scan per listing.
  const bool ready = set->size() < MAX_JOBS_IN_FLIGHT && set->on_host(job.host) < host_cap;
  queue.push(std::move(job), fresh);
  if (ready) start_from(st.spawn, queue, set, starts, interval, host_cap);
}

template <class T>
std::string opt_text(const std::optional<T>& v) {
  return v.has_value() ? fmt::format("{}", *v) : std::string("—");
}
std::string opt_ip(const std::optional<std::uint32_t>& v) {
  return v.has_value() ? net::Ipv4{*v}.to_string() : std::string("—");
}

// Text that does not parse as an IPv4 address is skipped silently.
void probe(const JobContext& jc, const std::string& address, const std::string& nic) {
  if (const auto ip = net::Ipv4::parse(address); ip.has_value()) probe_device_webui(jc.app, false, *ip, nic);
}

}  // namespace

// Test and insert happen under one lock, and a refused claim leaves the stored host unchanged.
bool InFlight::claim(const std::string& key, const std::string& host) {
  std::lock_guard lock(mutex_);
  return keys_.emplace(key, host).second;
}
void InFlight::release(const std::string& key) {
  std::lock_guard lock(mutex_);
  keys_.erase(key);
}
bool InFlight::contains(const std::string& key) const {
  std::lock_guard lock(mutex_);
  return keys_.count(key) != 0;
}
std::size_t InFlight::size() const {
  std::lock_guard lock(mutex_);
  return keys_.size();
}
// Counts by a scan of the map, which stays short because start_from bounds the number of keys.
std::size_t InFlight::on_host(const std::string& host) const {
  std::lock_guard lock(mutex_);
  return static_cast<std::size_t>(
      std::count_if(keys_.begin(), keys_.end(), [&](const auto& kv) { return kv.second == host; }));
}

// Doubles the base once per recorded failure, up to BACKOFF_MAX: three failures turn 10 s into 80
// s if the maximum allows it. The loop stops on reaching the maximum, so the product cannot grow
// without bound. A base above the maximum is lowered to it even without failures.
std::chrono::nanoseconds Failures::interval(const std::string& key, std::chrono::nanoseconds base) const {
  unsigned n = 0;
  {
    std::lock_guard lock(mutex_);
    if (const auto it = count_.find(key); it != count_.end()) n = it->second;
  }
  std::chrono::nanoseconds out = base;
  for (unsigned i = 0; i < n && out < BACKOFF_MAX; ++i) out *= 2;
  return std::min<std::chrono::nanoseconds>(out, BACKOFF_MAX);
}
void Failures::fail(const std::string& key) {
  std::lock_guard lock(mutex_);
  if (const auto it = count_.find(key); it != count_.end()) {
    // Further failures beyond 32 leave the count as it is.
    if (it->second < 32) ++it->second;
    return;
  }
  // Once the map is full a new key goes unrecorded and keeps its base interval, while keys already
  // present go on counting.
  if (count_.size() < cap_) count_.emplace(key, 1);
}
void Failures::reset(const std::string& key) {
  std::lock_guard lock(mutex_);
  count_.erase(key);
}
// Forgets keys no longer listed, so a device that comes back starts again at the base interval.
void Failures::retain(const std::set<std::string>& listed) {
  std::lock_guard lock(mutex_);
  std::erase_if(count_, [&](const auto& kv) { return !listed.contains(kv.first); });
}
std::size_t Failures::size() const {
  std::lock_guard lock(mutex_);
  return count_.size();
}

// Fresh jobs go in at the front, so the newest is found first; repeated ones keep their order of
// arrival. Fresh A, fresh B, then repeat C come out as B, A, C if all are ready. A key already
// queued gives false and the job is discarded.
bool JobQueue::push(Job job, bool fresh) {
  if (!queued_.insert(job.key).second) return false;
  if (fresh)
    fresh_.push_front(std::move(job));
  else
    again_.push_back(std::move(job));
  return true;
}

// Searches all fresh jobs before any repeated one. A job that is not ready stays in its place.
std::optional<JobQueue::Job> JobQueue::pop(const std::function<bool(const Job&)>& ready) {
  for (auto* q : {&fresh_, &again_}) {
    const auto it = std::find_if(q->begin(), q->end(), ready);
    if (it == q->end()) continue;
    Job job = std::move(*it);
    q->erase(it);
    // From here the key may be queued again; InFlight guards it once spawn_job has claimed it.
    queued_.erase(job.key);
    return job;
  }
  return std::nullopt;
}

void JobQueue::retain(const std::set<std::string>& listed) {
  for (auto* q : {&fresh_, &again_})
    std::erase_if(*q, [&](const Job& j) {
      if (listed.contains(j.key)) return false;
      // The key has to leave the set together with the job, or push would refuse it from then on.
      queued_.erase(j.key);
      return true;
    });
}

model::StreamInfo mdns_stream(model::Protocol protocol, std::string_view name, std::string_view address,
                              std::string_view nic) {
  const bool dante = protocol == model::Protocol::dante;
  model::StreamInfo r;
  // A Dante record is identified by its address, so a renamed device keeps its id. A RAVENNA
  // record is identified by its session name, since one host may offer several; only a nameless
  // one falls back to the address.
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

// "Studio._rtsp._tcp.local" gives "Studio"; text without the marker is returned whole.
std::string session_label(std::string_view instance) {
  const auto p = instance.find("._rtsp._tcp");
  return std::string(p == std::string_view::npos ? instance : instance.substr(0, p));
}

// The result tells maybe_query_dante whether the device answered, not whether the store took the
// answer: false raises the backoff, true clears it.
bool dante_query_job(const JobContext& jc, const std::string& address, const std::string& name,
                     const std::string& iface, const std::string& id) {
  const auto bridge = dante::of(*jc.app);
  if (!bridge) return false;
  // Read when the job runs, not when it was queued, so it reflects the store at that moment.
  const auto sources = dante_ips(*jc.store);
  const auto info = bridge->query(address, name, sources, iface);
  if (!info.has_value()) return false;
  // Discovery may have been stopped during the query; the answer is then dropped but still counts
  // as an answer.
  if (!model::is_running(jc.running) || !apply_dante(*jc.store, id, *info)) return true;
  model::log::info(LOG_TARGET, "Dante {} @ {}: {} ch, {} Hz, mcast {}, unicast {}, port {}", name, address,
                   opt_text(info->txChannelCount), info->sampleRate, opt_ip(info->multicast), opt_ip(info->unicast),
                   info->port);
  publish_streams(*jc.app, *jc.store);
  return true;
}

void dante_rx_channels_job(const JobContext& jc, const std::string& address, const std::string& iface,
                           const std::string& id) {
  const auto bridge = dante::of(*jc.app);
  if (!bridge) return;
  auto channels = bridge->list_rx_channels(address, iface);
  // A failed listing leaves the failure count alone; only the device query changes it.
  if (!channels.has_value() || !model::is_running(jc.running)) return;
  if (apply_dante_rx_channels(*jc.store, id, std::move(*channels))) publish_streams(*jc.app, *jc.store);
}

void describe_job(const JobContext& jc, const std::string& host, const std::string& name, const std::string& id,
                  std::uint16_t port) {
  const auto sdp = ip::rtsp::describe(host, port, name);
  if (!sdp.has_value()) {
    // No backoff here: while the record has no SDP, later turns offer the job again under
    // DESCRIBE_INTERVAL.
    model::log::debug(LOG_TARGET, "RTSP DESCRIBE {}:{} {} failed: {}", host, port, name, sdp.error());
    return;
  }
  // Checked after the blocking exchange, so that a job finishing late does not write to the store
  // once discovery has stopped.
  if (!model::is_running(jc.running)) return;
  if (!apply_sdp(*jc.store, id, *sdp)) return;
  model::log::info(LOG_TARGET, "RAVENNA SDP via RTSP {}:{} for {}", host, port, name);
  publish_streams(*jc.app, *jc.store);
}

void maybe_query_dante(PollState& st, const JobContext& jc, const std::string& id, const std::string& name,
                       const std::string& address) {
  const auto rec = jc.store->find(id);
  // A record that is missing or has no destination yet uses the unresolved interval as its base.
  const auto base = (!rec.has_value() || rec->destination.empty()) ? DANTE_QUERY_UNRESOLVED : DANTE_QUERY_RESOLVED;
  // Everything is captured by value because the body runs on another thread after this function
  // has returned. The failure counts are shared through their pointer.
  auto body = [jc, address, name, iface = st.iface, id, failures = st.failures] {
    if (dante_query_job(jc, address, name, iface, id))
      failures->reset(address);
    else
      failures->fail(address);
  };
  // The address serves as key and host alike, which is what lets poll_turn prune this queue and
  // the failures with the same set of addresses.
  offer(st, st.query_queue, st.queries, st.query_starts, st.failures->interval(address, base), ANY_HOST,
        {address, address, fmt::format("dante-query:{}", address), std::move(body)});
}

void maybe_query_dante_rx_channels(PollState& st, const JobContext& jc, const std::string& id,
                                   const std::string& address) {
  auto body = [jc, address, iface = st.iface, id] { dante_rx_channels_job(jc, address, iface, id); };
  // Uses the backoff earned by the device query, so a device that does not answer that one is
  // asked for its channels less often too.
  offer(st, st.rxch_queue, st.rxch, st.rxch_starts, st.failures->interval(address, RX_CHANNELS_QUERY_INTERVAL),
        ANY_HOST, {address, address, fmt::format("dante-rxch-query:{}", address), std::move(body)});
}

void maybe_describe(PollState& st, const JobContext& jc, const std::string& id, const std::string& label,
                    const std::string& host, std::uint16_t port) {
  // A record that already holds an SDP is not described again.
  if (const auto rec = jc.store->find(id); rec.has_value() && !rec->sdp.empty()) return;
  auto body = [jc, host, label, id, port] { describe_job(jc, host, label, id, port); };
  // Keyed by record id, not host, so that sessions of one host are separate jobs; the per-host cap
  // then limits how many run at once.
  offer(st, st.describe_queue, st.describes, st.describe_starts, DESCRIBE_INTERVAL, MAX_DESCRIBES_PER_HOST,
        {id, host, fmt::format("rtsp-describe:{}", label), std::move(body)});
}

// Gives places freed since the last turn to jobs left waiting, because offer starts nothing when
// its own job has no room.
void start_queued(PollState& st) {
  // The intervals only decide which stale keys a full start map drops.
  start_from(st.spawn, st.query_queue, st.queries, st.query_starts, DANTE_QUERY_UNRESOLVED, ANY_HOST);
  start_from(st.spawn, st.rxch_queue, st.rxch, st.rxch_starts, RX_CHANNELS_QUERY_INTERVAL, ANY_HOST);
  start_from(st.spawn, st.describe_queue, st.describes, st.describe_starts, DESCRIBE_INTERVAL, MAX_DESCRIBES_PER_HOST);
}

void poll_turn(PollState& st, const JobContext& jc, model::AgeOutTimer& age) {
  struct Listed {
    std::string id, name, address;
  };
  // Without a bridge nothing is browsed; the table still ages.
  const auto bridge = dante::of(*jc.app);
  std::vector<Listed> turn;
  std::set<std::string> addresses, sessions;
  bool any = false;
  for (auto& [name, address] : bridge ? bridge->list_dante_devices(st.iface) : dante::DeviceList{}) {
    auto r = mdns_stream(model::Protocol::dante, name, address, st.nic);
    bool changed = false;
    // The bare mDNS record goes to the store only when no record has this id; a known one is just
    // touched or renamed.
    if (const auto t = touch_or_rename(*jc.store, r.id, name); t.found)
      changed = t.renamed;
    else
      changed = jc.store->upsert(r);
    turn.push_back({r.id, name, address});
    addresses.insert(address);
    probe(jc, address, st.nic);
    any = any || changed;
  }
  // All Dante changes of the turn share one publish, made before any follow-up job is offered.
  if (any) publish_streams(*jc.app, *jc.store);
  for (const auto& d : turn) maybe_query_dante(st, jc, d.id, d.name, d.address);
  for (const auto& d : turn) maybe_query_dante_rx_channels(st, jc, d.id, d.address);

  for (const auto type : RAVENNA_SESSION_TYPES) {
    for (const auto& svc : bridge ? bridge->list_services(st.iface, type) : std::vector<dante::ServiceInstance>{}) {
      // An unspecified address cannot be queried. Skipping before the insert below also keeps this
      // entry from holding a queued describe job through the pruning.
      if (svc.ip == "0.0.0.0") continue;
      const std::string label = session_label(svc.name);
      auto r = mdns_stream(model::Protocol::ravenna, label, svc.ip, st.nic);
      sessions.insert(r.id);
      if (const auto t = touch_or_rename(*jc.store, r.id, label); t.found) {
        if (t.renamed) publish_streams(*jc.app, *jc.store);
      } else if (jc.store->upsert(r)) {
        publish_streams(*jc.app, *jc.store);
      }
      maybe_describe(st, jc, r.id, label, svc.ip, svc.port);
      probe(jc, svc.ip, st.nic);
    }
  }

  // A device or session the browser no longer lists is asked no more.
  st.query_queue.retain(addresses);
  st.rxch_queue.retain(addresses);
  // Describe jobs are keyed by record id, so this set holds ids where the Dante queues need
  // addresses.
  st.describe_queue.retain(sessions);
  st.failures->retain(addresses);
  // Comes after the pruning so that freed places do not go to jobs of devices that have vanished.
  start_queued(st);

  // Ageing comes last, after the listings have touched their records. The store is asked only when
  // the timer is due, and a publish follows only if age_out reports true.
  if (const auto now = model::mono_now(); age.due(now) && jc.store->age_out(now)) publish_streams(*jc.app, *jc.store);
}

void libdante_poll_loop(net::Ipv4 iface, std::string nic, std::shared_ptr<Store> store, model::RunningFlag running,
                        std::shared_ptr<model::AppHandle> app) {
  model::log::info(LOG_TARGET, "Discovery via libdante on {} ({})", nic, iface.to_string());
  PollState st;
  st.iface = iface.to_string();
  st.nic = std::move(nic);
  // The flag is checked before each of the ten warm-up calls, so a stop does not have to wait for
  // the remaining ones.
  if (const auto bridge = dante::of(*app))
    for (int i = 0; i < 10 && model::is_running(running); ++i) bridge->warm_up(st.iface, 500);
  // Takes over app and store, so the uses of app have to come before it; running is copied because
  // the loop below still reads it.
  const JobContext jc{std::move(app), std::move(store), running};
  model::AgeOutTimer age(model::mono_now());
  while (model::is_running(running)) {
    poll_turn(st, jc, age);
    // A stop during the pause ends the loop without a further turn. Queued jobs go with the
    // PollState, while running ones are not waited for and live on their own copy of the context.
    if (!model::sleep_while_running(running, TURN)) break;
  }
}

}  // namespace ip::discovery
