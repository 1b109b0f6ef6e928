/*
 * Turns Livewire advertisements and LWRP answers into stream entries in a shared Store and
 * publishes the table when they change it. In livewire_loop, received datagrams go through
 * AdvdListener, which upserts the advertised sources and marks self-naming senders in LwrpTargets.
 * livewire_lwrp_loop then takes its hosts from those stored sources, queries the ones LwrpTargets
 * has due and writes their destinations back, so a terminal must have advertised before it is
 * polled. The two loops meet only in the Store and in LwrpTargets, which locks itself;
 * AdvdListener has no lock and must stay on one thread. lwrp_refresh_job goes past LwrpTargets and
 * queries one known host directly.
 */
#include "ip/discovery/livewire.h"

#include <fmt/format.h>

#include <algorithm>
#include <thread>

#include "ip/codec.h"
#include "ip/discovery/publish.h"
#include "ip/discovery/sap.h"
#include "model/log.h"
#include "net/listener.h"

namespace ip::discovery {
namespace {

constexpr std::string_view LOG_TARGET = "sonavel_survane_lib::ip::discovery";
constexpr std::string_view EM_DASH = "\u2014";

// A clock that reads less than 12 s would give an instant before its epoch, so now itself comes
// back and the first cycle waits the full 12 s.
model::Instant initial_cycle(model::Instant now) {
  // Twelve seconds in the past, so the first cycle goes out at once.
  if (now.time_since_epoch() < LIVEWIRE_REQUEST_CYCLE) return now;
  return now - LIVEWIRE_REQUEST_CYCLE;
}

// The address checked here may come from the payload of a datagram, so values that cannot name a
// single remote host are refused before anything is sent to them.
bool may_take_requests(net::Ipv4 a) {
  return a.value != 0xFFFFFFFFu && !a.is_unspecified() && !a.is_loopback() && !a.is_multicast();
}

}  // namespace

model::StreamInfo source_stream(const livewire::Advert& ad, const livewire::Source& src, std::string_view nic,
                                std::uint64_t now_ms) {
  const std::string terminal = ad.inip.to_string();
  model::StreamInfo s;
  s.id = fmt::format("livewire:{}:{}", terminal, src.id);
  s.protocol = model::Protocol::livewire;
  s.name = src.name.empty() ? fmt::format("src {}", src.id) : src.name;
  s.source = terminal;
  s.destination = src.address;
  s.port = livewire::LIVEWIRE_RTP_PORT;
  s.nic = std::string(nic);
  s.channels = src.channels;
  s.sampleRate = 48000;
  s.codec = std::string(codec::LIVEWIRE_SOURCE);
  s.lastSeenMs = now_ms;
  s.detail = {{std::string(model::TERMINAL_ROW), ad.terminal_name.empty() ? terminal : ad.terminal_name},
              {"Terminal HWID", fmt::format("0x{:04X}", ad.hwid)},
              {"Announced sources", fmt::format("{} (advd v{})", ad.announced, ad.version)},
              {"Channel", fmt::format("{}", src.channel)},
              {"Multicast", src.address.empty() ? std::string(EM_DASH) : src.address},
              {"Source", terminal},
              {"Discovery", "Livewire advd (multicast)"}};
  return s;
}

// The caller must hold mutex_, which is not recursive, so locking here again would deadlock. An
// entry exactly 120 s old goes, in line with the strict comparison in due.
void LwrpTargets::prune(model::Instant now) {
  std::erase_if(entries_, [now](const auto& kv) { return now - kv.second.heard >= TERMINAL_TTL; });
}

// Hearing a known terminal again renews only its age. The failure count and retry instant stay, so
// a terminal that advertises often but refuses LWRP does not escape its back-off.
void LwrpTargets::heard(net::Ipv4 address, model::Instant now) {
  std::lock_guard lock(mutex_);
  const std::string host = address.to_string();
  if (const auto it = entries_.find(host); it != entries_.end()) {
    it->second.heard = now;
    return;
  }
  // Expired entries are removed only when a new address finds the table full, which is why due
  // checks the age itself. If 256 live entries remain, the new address is ignored until a later
  // advertisement finds room.
  if (entries_.size() >= TERMINAL_TABLE_CAP) prune(now);
  if (entries_.size() >= TERMINAL_TABLE_CAP) return;
  // With retry set to now, a new terminal is due at the next pass.
  entries_.emplace(host, Entry{now, 0, now});
}

bool LwrpTargets::due(std::string_view host, model::Instant now) const {
  std::lock_guard lock(mutex_);
  const auto it = entries_.find(host);
  return it != entries_.end() && now - it->second.heard < TERMINAL_TTL && now >= it->second.retry;
}

// The retry instant can stay as it is: lwrp_pass queries a host only after due has found that
// instant reached.
void LwrpTargets::answered(std::string_view host) {
  std::lock_guard lock(mutex_);
  if (const auto it = entries_.find(host); it != entries_.end()) it->second.failures = 0;
}

// The entry may be gone by now, because the lock is not held during the query and heard can prune
// meanwhile. One failure gives 40 s, two give 80 s, four give 320 s, and the fifth reaches 640 s
// and is cut to 600 s. The doubling stops once the maximum is reached, so the duration cannot
// overflow.
void LwrpTargets::failed(std::string_view host, model::Instant now) {
  std::lock_guard lock(mutex_);
  const auto it = entries_.find(host);
  if (it == entries_.end()) return;
  Entry& e = it->second;
  if (e.failures < 16) ++e.failures;
  std::chrono::nanoseconds wait = LWRP_POLL_INTERVAL;
  for (unsigned i = 0; i < e.failures && wait < LWRP_BACKOFF_MAX; ++i) wait *= 2;
  e.retry = now + std::min<std::chrono::nanoseconds>(wait, LWRP_BACKOFF_MAX);
}

// The store is kept by reference and must outlive the listener. A null targets pointer is allowed
// and turns off the marking of LWRP hosts.
AdvdListener::AdvdListener(std::string nic, Store& store, Send send, model::Instant now,
                           std::shared_ptr<LwrpTargets> targets)
    : nic_(std::move(nic)),
      store_(store),
      send_(std::move(send)),
      targets_(std::move(targets)),
      last_cycle_(initial_cycle(now)) {}

void AdvdListener::prune(model::Instant now) {
  std::erase_if(terminals_, [now](const auto& kv) { return now - kv.second >= TERMINAL_TTL; });
}

// Every request of one cycle carries the same sequence number, which grows only after the last
// send.
void AdvdListener::tick(model::Instant now) {
  if (now - last_cycle_ < LIVEWIRE_REQUEST_CYCLE) return;
  const auto req = livewire::build_request(sequence_);
  send_(req, livewire::ADV_GROUP, livewire::ADV_PORT);
  send_(req, livewire::ADV_GROUP, livewire::ADV_ALT_PORT);
  prune(now);
  // The key holds the raw IPv4 value and the announced request port, so both parts of the
  // destination come from it.
  for (const auto& [key, heard] : terminals_) send_(req, net::Ipv4{key.first}, key.second);
  // Counting from now, rather than adding 12 s to the old instant, makes a long delay cost one
  // late cycle instead of a burst of overdue ones.
  last_cycle_ = now;
  ++sequence_;
}

// Port 0 gives nothing to send to, and ADV_ALT_PORT is already served by the group request in
// tick, so neither gets an entry.
void AdvdListener::learn(const livewire::Advert& ad, net::Ipv4 sender, model::Instant now) {
  if (ad.request_port == 0 || ad.request_port == livewire::ADV_ALT_PORT || !may_take_requests(ad.inip)) return;
  // Only a terminal that speaks for itself is asked directly: otherwise any
  // host could make us send requests to an address of its choosing.
  if (ad.inip != sender) return;
  // The port is part of the key, so one address that announces two request ports holds two entries
  // and is asked on both.
  const std::pair key{ad.inip.value, ad.request_port};
  if (const auto it = terminals_.find(key); it != terminals_.end()) {
    it->second = now;
    return;
  }
  // Pruning must leave at most 255 entries for the new one to fit; at 256 the terminal is neither
  // stored nor asked directly.
  if (terminals_.size() >= TERMINAL_TABLE_CAP) {
    prune(now);
    if (terminals_.size() > TERMINAL_TABLE_CAP - 1) return;
  }
  terminals_.emplace(key, now);
  model::log::info(LOG_TARGET, "Livewire terminal {} announces request port {} (UDPC) - querying it directly via {}",
                   ad.inip.to_string(), ad.request_port, nic_);
  // Without this request a new terminal could wait up to 12 s for the next tick. One that was
  // pruned after a silence counts as new and is asked at once again.
  send_(livewire::build_request(sequence_), ad.inip, ad.request_port);
  ++sequence_;
}

// The result speaks only of the stream table: learning a terminal or renewing its age does not
// count. Both happen before the kind is checked, so advertisements that are not full still keep a
// terminal alive in the two tables.
bool AdvdListener::datagram(std::span<const std::uint8_t> data, net::Ipv4 sender, model::Instant now) {
  const auto ad = livewire::parse_advert(data);
  if (!ad) return false;
  // The same rule for LWRP as for direct requests: a terminal is asked
  // only where it speaks for itself.
  if (targets_ && ad->inip == sender && may_take_requests(sender)) targets_->heard(sender, now);
  learn(*ad, sender, now);
  if (ad->kind != livewire::ADVT_FULL) return false;
  bool changed = false;
  const auto now_ms = model::wall_ms();
  // The |= operator evaluates its right side even when changed is already true, so every source is
  // upserted; a short-circuiting || would skip the ones after the first change.
  for (const auto& src : ad->sources) changed |= store_.upsert(source_stream(*ad, src, nic_, now_ms));
  return changed;
}

// The hooks and the send callback capture locals by reference, so they must not be used once this
// function has returned. The unicast socket is declared before the listener whose callback uses it
// and therefore outlives it.
void livewire_loop(net::Ipv4 iface, std::string nic, std::shared_ptr<Store> store, model::RunningFlag running,
                   std::shared_ptr<model::AppHandle> app, std::shared_ptr<LwrpTargets> targets) {
  // Requests go out from a socket bound to this interface's own address on
  // port 4001, so a terminal that answers by unicast answers to it. The
  // group listeners of every interface share the wildcard 0.0.0.0:4001, and
  // Linux would hand such an answer to one of them only, whatever interface
  // it came in on; the more specific bind takes it instead.
  net::Socket unicast;
  std::vector<std::uint8_t> unicast_buffer(LIVEWIRE_BUFFER_SIZE);
  AdvdListener listener(
      nic, *store,
      [&unicast](std::span<const std::uint8_t> data, net::Ipv4 to, std::uint16_t port) {
        // Requests are dropped quietly while no socket is open or when a send fails; the group
        // request goes out again with the next cycle.
        if (unicast.valid()) (void)unicast.send_to(data, to, port);
      },
      model::mono_now(), std::move(targets));
  AgeOutTimer age(model::mono_now());
  net::ListenerHooks hooks;
  // Both sockets must open for the set-up to count. If the unicast one fails, the error is
  // returned and the whole set-up is tried again.
  hooks.open = [&]() -> std::expected<net::Socket, net::OsError> {
    auto sock = net::open_listener_on(livewire::ADV_PORT, livewire::ADV_GROUP, iface,
                                      net::ReadTimeout::millis(LIVEWIRE_READ_TIMEOUT.count()));
    if (!sock) return sock;
    (void)net::set_receive_buffer(*sock, net::ANNOUNCEMENT_RECEIVE_BUFFER);  // a burst of advertisements
    auto answers = net::open_unicast_on(livewire::ADV_PORT, iface);
    if (!answers) return std::unexpected(answers.error());
    // The socket is stored here, before the opened hook runs its tick, so that first request has
    // something to go out on.
    unicast = std::move(*answers);
    return sock;
  };
  hooks.open_failed = [&](const net::OsError& e) {
    model::log::warn(LOG_TARGET, "Livewire listener setup failed on {} ({}): {}; retry in 3s", nic, iface.to_string(),
                     e.text());
  };
  hooks.opened = [&] {
    model::log::info(LOG_TARGET, "Livewire discovery via advd on {}:{} via {} ({})", livewire::ADV_GROUP.to_string(),
                     livewire::ADV_PORT, nic, iface.to_string());
    // After a reopening this tick still respects the 12 s cycle, so repeated set-ups do not
    // multiply requests.
    listener.tick(model::mono_now());
  };
  hooks.datagram = [&](std::span<const std::uint8_t> data, const net::Received& from) {
    if (listener.datagram(data, from.from, model::mono_now())) publish_streams(*app, *store);
  };
  hooks.turn = [&] {
    // The unicast answers that came in meanwhile (the socket does not block).
    for (std::size_t i = 0; i < LIVEWIRE_UNICAST_PER_TURN && unicast.valid(); ++i) {
      auto got = unicast.receive(unicast_buffer);
      // A receive error and an empty socket both end the reading for this turn. The limit of 64
      // keeps a flood of answers from holding up the ageing and the request cycle below.
      if (!got || !*got) break;
      const std::span<const std::uint8_t> data(unicast_buffer.data(), (*got)->size);
      if (listener.datagram(data, (*got)->from, model::mono_now())) publish_streams(*app, *store);
    }
    const auto now = model::mono_now();
    if (age.due(now) && store->age_out(now)) publish_streams(*app, *store);
    listener.tick(now);
  };
  net::run_listener(running, LIVEWIRE_RETRY, LIVEWIRE_BUFFER_SIZE, hooks);
}

// An empty multicast address means nothing is routed: port and sample rate become 0 and the
// channel row shows a dash, while the entry itself still appears.
model::StreamInfo dest_stream(std::string_view host, std::string_view terminal, std::string_view nic,
                              const livewire::Dest& dest, std::uint64_t now_ms) {
  const bool routed = !dest.multicast.empty();
  model::StreamInfo s;
  s.id = model::livewire_dst_id(host, dest.number);
  s.protocol = model::Protocol::livewire;
  s.name = dest.name.empty() ? fmt::format("Port {}", dest.number) : dest.name;
  s.source = std::string(host);
  s.destination = dest.multicast;
  s.port = routed ? livewire::LIVEWIRE_RTP_PORT : 0;
  s.nic = std::string(nic);
  s.sampleRate = routed ? 48000 : 0;
  s.codec = std::string(codec::LIVEWIRE_DESTINATION);
  s.lastSeenMs = now_ms;
  s.detail = {{std::string(model::TERMINAL_ROW), terminal.empty() ? std::string(host) : std::string(terminal)},
              {"Port", fmt::format("{}", dest.number)},
              {"Channel", routed ? fmt::format("{}", dest.channel) : std::string(EM_DASH)},
              {"Routed source", dest.address.empty() ? std::string(EM_DASH) : dest.address},
              {"Source", std::string(host)},
              {"Discovery", "Livewire lwrp (TCP:93)"}};
  return s;
}

bool apply_livewire_dests(Store& store, std::string_view host, std::string_view terminal, std::string_view nic,
                          const std::vector<livewire::Dest>& dests) {
  bool changed = false;
  const auto now_ms = model::wall_ms();
  for (const auto& d : dests) {
    auto entry = dest_stream(host, terminal, nic, d, now_ms);
    // The table compares the multicast group only; a route that moves to
    // another port of the same group ("239.192.1.2" to "239.192.1.2:5006")
    // is still a new route for the user.
    const auto before = store.find(entry.id);
    // A destination seen for the first time has no earlier entry and is not counted as rerouted;
    // the upsert reports it instead. The comparison has to come before the upsert, which moves the
    // entry away.
    const bool rerouted = before && model::detail_row(before->detail, "Routed source") !=
                                        model::detail_row(entry.detail, "Routed source");
    changed |= store.upsert(std::move(entry));
    changed |= rerouted;
  }
  return changed;
}

// Destination entries count here too, unlike in lwrp_terminals, so a host is still found when only
// its destinations remain in the table.
std::vector<std::pair<std::string, std::string>> terminal_nics(const Store& store, std::string_view host) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& s : store.by_protocol(model::Protocol::livewire)) {
    if (s.source != host) continue;
    if (std::any_of(out.begin(), out.end(), [&](const auto& p) { return p.first == s.nic; })) continue;
    out.emplace_back(s.nic, model::terminal_row(s));
  }
  return out;
}

// One connection serves all interfaces, since the same answer is applied under each nic. A failed
// query leaves the existing entries alone, and neither outcome is reported to LwrpTargets.
bool requery_livewire_terminal(Store& store, std::string_view host) {
  const auto pairs = terminal_nics(store, host);
  if (pairs.empty()) return false;
  const auto dests = livewire::query_lwrp(host);
  if (!dests) return false;
  bool changed = false;
  for (const auto& [nic, terminal] : pairs) changed |= apply_livewire_dests(store, host, terminal, nic, *dests);
  return changed;
}

// A route is the user's own act, and works with discovery stopped too: its
// refresh shows the effect whatever the running flag says.
void lwrp_refresh_job(std::shared_ptr<Store> store, std::shared_ptr<model::AppHandle> app, std::string host) {
  // The pause blocks the calling thread and cannot be cut short, so this needs a worker of its
  // own.
  std::this_thread::sleep_for(LWRP_REFRESH_DELAY);
  if (requery_livewire_terminal(*store, host)) publish_streams(*app, *store);
}

// Destination entries are skipped because the poll writes them itself: if they counted, a
// terminal's own answers would keep it on the list after its advertised sources had aged out.
std::vector<std::pair<std::string, std::string>> lwrp_terminals(const Store& store, std::string_view nic) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& s : store.by_protocol(model::Protocol::livewire)) {
    if (s.nic != nic || model::is_livewire_dst(s)) continue;
    if (std::any_of(out.begin(), out.end(), [&](const auto& p) { return p.first == s.source; })) continue;
    out.emplace_back(s.source, model::terminal_row(s));
  }
  return out;
}

// The host list is built before the first query, so the upserts do not disturb the iteration. The
// clock is read anew for each host because a query may take long, and the back-off thus runs from
// the end of the failed query. Clearing the flag takes effect between hosts, not during a query.
bool lwrp_pass(std::string_view nic, Store& store, LwrpTargets& targets, const LwrpQuery& query,
               const model::RunningFlag& running) {
  bool changed = false;
  for (const auto& [host, terminal] : lwrp_terminals(store, nic)) {
    if (!model::is_running(running)) break;
    if (!targets.due(host, model::mono_now())) continue;
    const auto dests = query(host);
    if (!dests) {
      targets.failed(host, model::mono_now());
      continue;
    }
    // An empty list of destinations is still an answer and resets the failure count; only a
    // missing result counts as a failure.
    targets.answered(host);
    changed |= apply_livewire_dests(store, host, terminal, nic, *dests);
  }
  return changed;
}

void livewire_lwrp_loop(std::string nic, std::shared_ptr<Store> store, model::RunningFlag running,
                        std::shared_ptr<model::AppHandle> app, std::shared_ptr<LwrpTargets> targets) {
  const LwrpQuery query = [](std::string_view host) { return livewire::query_lwrp(host); };
  while (model::is_running(running)) {
    if (lwrp_pass(nic, *store, *targets, query, running)) publish_streams(*app, *store);
    // The wait begins after the pass ends, so slow terminals stretch the period beyond 20 s.
    if (!model::sleep_while_running(running, LWRP_POLL_INTERVAL)) break;
  }
}

}  // namespace ip::discovery
