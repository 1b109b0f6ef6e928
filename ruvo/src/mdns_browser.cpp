// The browser object, its socket and thread, the query timetable with its
// back-off and budget, and the packet walk.
#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <system_error>

#include "bytes.h"
#include "mdns.h"

namespace ruvo::mdns {
namespace {

constexpr std::uint16_t MDNS_PORT = 5353;
constexpr const char* MDNS_GROUP = "224.0.0.251";
constexpr std::uint16_t CLASS_IN = 1;
constexpr std::size_t DNS_HEADER = 12;
// Also turns the packet budget into a limit on names: with 64 packets available, run_timers lets
// take_pending or sweep hand out 64 * 4 = 256 entries.
constexpr std::size_t NAMES_PER_PACKET = 4;
constexpr std::size_t RECEIVE_BUFFER = 4096;
constexpr std::size_t SEND_BUFFER = 2048;
// Milliseconds that poll waits when nothing arrives. The timers are looked at once per turn, so an
// idle thread can fire one up to about this much late, and notices the stop flag with the same
// delay.
constexpr int SELECT_MS = 50;

constexpr auto FAST_PHASE = std::chrono::seconds(8);

// Walks the host's IPv4 addresses and takes the first one whose dotted form or interface name
// equals the text. Interfaces that are down and loopback are passed over, so naming one of them
// gives the same result as an unknown text: INADDR_ANY, which leaves the choice of interface to
// the kernel.
in_addr choose_interface(const std::string& text) {
  in_addr any{};
  any.s_addr = htonl(INADDR_ANY);
  if (text.empty()) return any;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return any;
  in_addr found = any;
  for (ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
    // An entry without an address has a null ifa_addr, so the null test must come before the
    // family is read.
    if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET) continue;
    if ((i->ifa_flags & IFF_UP) == 0 || (i->ifa_flags & IFF_LOOPBACK) != 0) continue;
    const auto* sin = reinterpret_cast<const sockaddr_in*>(i->ifa_addr);
    char dotted[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &sin->sin_addr, dotted, sizeof dotted);
    if (text == dotted || (i->ifa_name != nullptr && text == i->ifa_name)) {
      // Copied by value, because the list it points into is freed before the return.
      found = sin->sin_addr;
      break;
    }
  }
  ::freeifaddrs(list);
  return found;
}

// Returns a non-blocking socket bound to port 5353 and joined to the group on iface, or -1 with
// error set. A failed join, bind or switch to non-blocking mode is fatal; the results of the other
// socket options are ignored.
int open_socket(in_addr iface, int& error) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error = errno;
    return -1;
  }
  // errno is saved before close, which may overwrite it. Returning -1 lets each failing step end
  // with return fail().
  auto fail = [&] {
    error = errno;
    ::close(fd);
    return -1;
  };
  // Address reuse lets every mDNS socket of the host share port 5353 and
  // get its own copy of each multicast datagram. Port reuse is set only
  // when another socket on the port demands it: Linux hands a multicast
  // datagram to just one socket of a SO_REUSEPORT group, so two browsers
  // on two interfaces would each miss part of their answers.
  const int on = 1;
  (void)::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  // A burst of announcements (a plant powering up) outruns one datagram a
  // turn; the default buffer would drop most of it.
  const int rcvbuf = SOCKET_RECEIVE_BUFFER;
  (void)::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
  const unsigned char ttl = 1, loop = 1;
  (void)::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl);
  (void)::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof loop);
#ifdef IP_MULTICAST_ALL
  // Without this, Linux delivers every group joined by any socket on the
  // host, so a browser bound to one interface would hear the others.
  const int off = 0;
  (void)::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_ALL, &off, sizeof off);
#endif
  ip_mreq mreq{};
  ::inet_pton(AF_INET, MDNS_GROUP, &mreq.imr_multiaddr);
  mreq.imr_interface = iface;
  if (::setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &mreq, sizeof mreq) != 0) return fail();
  (void)::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &iface, sizeof iface);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(MDNS_PORT);
  local.sin_addr.s_addr = htonl(INADDR_ANY);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
    // Only a port already in use is worth a second try. A failed bind leaves the socket unbound,
    // so the same descriptor can be bound again once port reuse is set.
    if (errno != EADDRINUSE) return fail();
    (void)::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) return fail();
  }
  // poll can report a datagram that the kernel then discards, for example on a bad checksum. A
  // blocking recv would then hold the thread, and stop() would wait in join for as long.
  if (::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL, 0) | O_NONBLOCK) != 0) return fail();
  return fd;
}

void send_query(int fd, std::uint8_t* buffer, const std::vector<question>& qs) {
  const std::size_t n = build_query(buffer, SEND_BUFFER, qs);
  if (n == 0) return;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(MDNS_PORT);
  ::inet_pton(AF_INET, MDNS_GROUP, &to.sin_addr);
  (void)::sendto(fd, buffer, n, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

// Splits the names into packets of at most four, keeping their order, with one question per type
// for each name. Nine names with SRV and TXT give three packets of 8, 8 and 2 questions; an empty
// list gives no packet.
std::vector<std::vector<question>> batches(const std::vector<std::string>& names,
                                           std::initializer_list<std::uint16_t> types) {
  std::vector<std::vector<question>> out;
  for (std::size_t i = 0; i < names.size(); i += NAMES_PER_PACKET) {
    std::vector<question> packet;
    for (std::size_t j = i; j < names.size() && j < i + NAMES_PER_PACKET; ++j)
      for (auto t : types) packet.push_back({names[j], t});
    out.push_back(std::move(packet));
  }
  return out;
}

}  // namespace

std::size_t build_query(std::uint8_t* buffer, std::size_t capacity, const std::vector<question>& questions) {
  // The question count is a 16-bit header field, hence the upper limit.
  if (buffer == nullptr || capacity < DNS_HEADER || questions.size() > 0xFFFF) return 0;
  // Zeroing the header sets the identifier, the flags and the three other record counts; only the
  // question count in bytes 4 and 5 is then filled in.
  std::memset(buffer, 0, DNS_HEADER);
  buffer[4] = static_cast<std::uint8_t>(questions.size() >> 8);
  buffer[5] = static_cast<std::uint8_t>(questions.size() & 0xFF);
  std::size_t at = DNS_HEADER;
  for (const auto& q : questions) {
    std::size_t start = 0;
    const std::string& n = q.name;
    // Each label becomes a length byte and its text, without compression.
    // "_netaudio-arc._udp.local." takes 14 + 5 + 6 bytes, then 1 for the terminator and 4 for type
    // and class, 30 in all. The four built-in browse questions with the header make 12 + 3 * 30 +
    // 31 = 133 bytes.
    while (start < n.size()) {
      std::size_t dot = n.find('.', start);
      if (dot == std::string::npos) dot = n.size();
      const std::size_t len = dot - start;
      // The two top bits of a length byte mark a compression pointer, so a label length has only
      // six bits.
      if (len > 63) return 0;
      // Empty labels are skipped, since a zero length byte in the middle would end the name early.
      if (len > 0) {
        if (at + 1 + len > capacity) return 0;
        buffer[at++] = static_cast<std::uint8_t>(len);
        std::memcpy(buffer + at, n.data() + start, len);
        at += len;
      }
      start = dot + 1;
    }
    // Room for the terminating zero byte, two bytes of type and two of class.
    if (at + 5 > capacity) return 0;
    buffer[at++] = 0;
    buffer[at++] = static_cast<std::uint8_t>(q.type >> 8);
    buffer[at++] = static_cast<std::uint8_t>(q.type & 0xFF);
    buffer[at++] = 0;  // class IN, unicast-response bit clear
    buffer[at++] = static_cast<std::uint8_t>(CLASS_IN);
  }
  return at;
}

std::vector<question> browse_questions(const std::vector<std::string>& extra_types) {
  std::vector<question> out;
  for (const char* t : {ARC_TYPE, CMC_TYPE, DBC_TYPE, CHAN_TYPE}) out.push_back({t, TYPE_PTR});
  for (const auto& t : extra_types) out.push_back({t, TYPE_PTR});
  return out;
}

std::vector<std::vector<question>> resolve_batches(const std::vector<std::string>& names) {
  return batches(names, {TYPE_SRV, TYPE_TXT});
}

std::vector<std::vector<question>> address_batches(const std::vector<std::string>& hosts) {
  return batches(hosts, {TYPE_A});
}

namespace {

// RFC 6762 5.2: at least a second between the first two questions, then
// at least twice the previous interval.
void back_off(name_entry& e, steady::time_point now) {
  // Called before the count goes up, so successive calls give 1, 2, 4, 8 seconds and so on. The
  // cap of 6 holds the interval at 64 s and keeps the shift in range.
  e.ask_at = now + FIRST_RETRY * (1 << std::min(e.asked, 6));
  ++e.asked;
}

}  // namespace

std::pair<std::vector<std::string>, std::vector<std::string>> sweep(browser_impl& impl, steady::time_point now,
                                                                    std::size_t limit) {
  std::vector<std::string> resolve, hosts;
  std::set<std::string> asked_hosts;
  std::lock_guard<std::mutex> lock(impl.mutex);
  for (auto& [name, e] : impl.names) {
    if (resolved(impl, name)) {
      // Resets the back-off, so a name that loses its address later starts again from the
      // one-second interval.
      e.asked = 0;
      continue;
    }
    if (now < e.ask_at) continue;
    // Tested before back_off, so a name that does not fit keeps its due time and is still due at
    // the next sweep. Names already taken have moved their ask_at forward, which lets later sweeps
    // reach names further on in the map. A limit of 0 takes nothing.
    if (resolve.size() + hosts.size() >= limit) break;
    back_off(e, now);
    // A service whose SRV record has already given a host lacks only the address, so the host is
    // asked instead of the instance. When several instances share a host, each one backs off but
    // the host is listed once.
    if (auto s = impl.svc_states.find(name); s != impl.svc_states.end() && !s->second.host.empty()) {
      if (asked_hosts.insert(s->second.host).second) hosts.push_back(s->second.host);
      continue;
    }
    resolve.push_back(name);
  }
  return {std::move(resolve), std::move(hosts)};
}

std::vector<std::string> take_pending(browser_impl& impl, steady::time_point now, std::size_t limit) {
  std::vector<std::string> out, rest;
  std::lock_guard<std::mutex> lock(impl.mutex);
  for (auto& name : impl.pending) {
    const auto known = impl.names.find(name);
    // The PTR answer's additional records usually resolve a name already.
    if (known != impl.names.end() && resolved(impl, name)) continue;
    if (out.size() >= limit) {
      // Names beyond the limit go to rest in their old order and become the new pending list, so
      // they are first in line next time.
      rest.push_back(std::move(name));
      continue;
    }
    // Counts this as the first question, which keeps the sweep from repeating it within the next
    // second. It must precede the move below only in effect on the entry, not on the text: known
    // refers to the table, not to the pending string.
    if (known != impl.names.end()) back_off(known->second, now);
    out.push_back(std::move(name));
  }
  impl.pending.swap(rest);
  return out;
}

std::size_t query_budget::available(steady::time_point now) {
  // Refills for the time since the last refill and moves at_ along, so no interval is counted
  // twice. After a full burst of 64, half a second brings back 0.5 * 32 = 16 packets. A time that
  // is not later changes nothing.
  if (now > at_) {
    tokens_ = std::min(burst_, tokens_ + rate_ * std::chrono::duration<double>(now - at_).count());
    at_ = now;
  }
  // Fractions stay in tokens_ for the next call. The test also keeps a negative balance from being
  // converted to an unsigned number.
  return tokens_ >= 1 ? static_cast<std::size_t>(std::floor(tokens_)) : 0;
}

void query_budget::spend(std::size_t packets) {
  // Debt is allowed: the browse query goes out even with nothing left.
  tokens_ -= static_cast<double>(packets);
}

schedule::schedule(steady::time_point start)
    : started(start),
      browse_at(start),
      resolve_at(start + std::chrono::milliseconds(150)),
      sweep_at(start + std::chrono::seconds(2)),
      browsed_at(start),
      budget(QUERIES_PER_SECOND, QUERY_BURST, start) {}

void run_timers(browser_impl& impl, schedule& s, steady::time_point now, const packet_sender& send) {
  const auto elapsed = now - s.started;
  bool expired = false;
  {
    // The lock covers only this read, because prune, take_pending and sweep each take the same
    // non-recursive mutex themselves.
    std::lock_guard<std::mutex> lock(impl.mutex);
    expired = now >= impl.next_expiry;
  }
  // next_expiry covers only record lifetimes. Names that never resolved are dropped by their age,
  // so pruning also runs with every sweep, and before it, so that dropped names are not asked
  // again.
  if (expired || now >= s.sweep_at) {
    prune(impl, now);
    std::lock_guard<std::mutex> lock(impl.mutex);
    // The devices shut out while the table was full are asked again now,
    // not at the next 15 s browse.
    if (impl.refused && impl.names.size() < MAX_NAMES && now - s.browsed_at >= FIRST_RETRY) {
      impl.refused = false;
      s.browse_at = std::min(s.browse_at, now);
    }
  }
  auto send_all = [&](const std::vector<std::vector<question>>& packets) {
    for (const auto& qs : packets) send(qs);
    s.budget.spend(packets.size());
  };
  // Resolve goes before browse and sweep, so newly found names get the first claim on the budget.
  if (now >= s.resolve_at) {
    send_all(resolve_batches(take_pending(impl, now, s.budget.available(now) * NAMES_PER_PACKET)));
    // Counted from now and not from the previous due time, so a late turn shifts the timetable
    // instead of causing a burst of catch-up queries.
    s.resolve_at = now + next_period(timer::resolve, elapsed);
  }
  if (now >= s.browse_at) {
    std::vector<std::string> extra;
    {
      std::lock_guard<std::mutex> lock(impl.mutex);
      // Copied so that the mutex is not held while the packet is sent.
      extra = impl.extra_types;
    }
    send(browse_questions(extra));
    s.budget.spend(1);
    s.browsed_at = now;
    s.browse_at = now + next_period(timer::browse, elapsed);
  }
  if (now >= s.sweep_at) {
    const auto [names, hosts] = sweep(impl, now, s.budget.available(now) * NAMES_PER_PACKET);
    send_all(resolve_batches(names));
    send_all(address_batches(hosts));
    s.sweep_at = now + next_period(timer::sweep, elapsed);
  }
}

void walk_packet(const std::uint8_t* packet, std::size_t size, const record_handler& on) {
  byte_reader header(packet, size);
  header.skip(4);  // ID, flags
  const std::size_t questions = header.u16();
  // Values in a braced list are evaluated left to right, so these are the answer, authority and
  // additional counts in header order.
  const std::size_t counts[3] = {header.u16(), header.u16(), header.u16()};
  if (!header.ok()) return;
  std::size_t at = header.position();
  for (std::size_t i = 0; i < questions; ++i) {
    if (!skip_name(packet, size, at) || at + 4 > size) return;
    at += 4;
  }
  for (int section = 0; section < 3; ++section) {
    std::size_t parsed = 0;
    for (std::size_t i = 0; i < counts[section]; ++i) {
      const std::size_t owner = at;
      if (!skip_name(packet, size, at)) break;
      byte_reader fixed(packet, size);
      fixed.seek(at);
      const std::uint16_t rtype = fixed.u16();
      fixed.skip(6);  // class, TTL
      const std::size_t length = fixed.u16();
      if (!fixed.ok()) break;
      // Now at the first data byte, after the ten fixed bytes of type, class, TTL and length.
      at = fixed.position();
      if (length > size - at) {
        at = size;  // skipped, not counted
        continue;
      }
      const std::size_t data = at;
      // Moved past the data before the handler runs, so the next record is found from the packet's
      // own length field whatever the handler makes of the data.
      at += length;
      ++parsed;
      // section counts from 0 here, so 1 is the authority section; the handler gets section + 1,
      // which matches the SECTION_ constants.
      if (section == 1) continue;  // authority records are never handed on
      if (on(section + 1, rtype, owner, data, length) != 0) break;
    }
    // After an early break, at does not point to the start of the next section, so going on would
    // read records from the wrong place.
    if (parsed < counts[section]) return;
  }
}

std::chrono::milliseconds next_period(timer which, std::chrono::steady_clock::duration elapsed) {
  using std::chrono::milliseconds;
  const bool fast = elapsed < FAST_PHASE;
  switch (which) {
    case timer::browse: return fast ? milliseconds(800) : milliseconds(15000);
    case timer::resolve: return fast ? milliseconds(150) : milliseconds(500);
    case timer::sweep: return fast ? milliseconds(1000) : milliseconds(4000);
  }
  return milliseconds(1000);
}

browser::browser() : impl(std::make_unique<browser_impl>()) {}

browser::~browser() {
  if (!stop_flag.load()) stop();
  if (sock >= 0) ::close(sock);  // a browser stopped before it ever ran
}

bool browser::start(const std::string& interface) {
  std::lock_guard<std::mutex> guard(lifecycle);
  // A thread stays joinable until stop() joins it, even if run() has already returned, so a new
  // start needs a stop() first in that case.
  if (thread.joinable()) return true;
  stop_flag.store(false);
  const in_addr iface = choose_interface(interface);
  int error = 0;
  const int fd = open_socket(iface, error);
  if (fd < 0) {
    sock = -1;
    last_error = error;
    return false;
  }
  // Set before the thread is created, because run() reads sock without a lock.
  sock = fd;
  last_error = 0;
  try {
    thread = std::thread([this] { run(); });
  } catch (const std::system_error& e) {
    ::close(sock);
    sock = -1;
    last_error = e.code().value();
    return false;
  }
  return true;
}

void browser::stop() {
  std::lock_guard<std::mutex> guard(lifecycle);
  // The exchange both signals the thread and makes a repeated stop() return at once. start()
  // clears the flag again.
  if (stop_flag.exchange(true)) return;
  // run() never takes lifecycle, so joining while holding it cannot deadlock. The socket is closed
  // only after the join, since the thread polls and sends on it until then.
  if (thread.joinable()) thread.join();
  if (sock >= 0) ::close(sock);
  sock = -1;
}

std::size_t browser::wait_for(std::uint64_t min_devices, std::int64_t timeout_ms) {
  std::unique_lock<std::mutex> lock(impl->mutex);
  // Fixed once, so wake-ups that bring too few devices do not extend the wait.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  // n - 1 compared unsigned: n = 0 wraps to the largest value and never ends early.
  auto reached = [&] { return min_devices - 1 < impl->devices.size(); };
  while (!reached()) {
    if (impl->changed.wait_until(lock, deadline) == std::cv_status::timeout) break;
  }
  return impl->devices.size();
}

std::vector<device_record> browser::devices() {
  std::lock_guard<std::mutex> lock(impl->mutex);
  std::vector<device_record> out;
  out.reserve(impl->devices.size());
  for (const auto& [key, r] : impl->devices) out.push_back(r);
  return out;
}

std::vector<bundle_record> browser::bundles_for(const std::string& device) {
  std::lock_guard<std::mutex> lock(impl->mutex);
  std::vector<bundle_record> out;
  for (const auto& [name, r] : impl->bundles)
    if (r.device == device) out.push_back(r);
  return out;
}

std::vector<service_record> browser::services(const std::string& type) {
  std::lock_guard<std::mutex> lock(impl->mutex);
  std::vector<service_record> out;
  for (const auto& [name, r] : impl->services)
    if (r.type == type) out.push_back(r);
  return out;
}

void browser::add_service_type(const std::string& type) {
  std::lock_guard<std::mutex> lock(impl->mutex);
  for (const auto& t : impl->extra_types)
    if (t == type) return;
  // The thread copies this list at its next browse query. Adding a type does not bring that query
  // forward, so after the first 8 s it can be up to about 15 s away.
  impl->extra_types.push_back(type);
}

void browser::run() {
#ifdef __linux__
  (void)::pthread_setname_np(::pthread_self(), "ruvo-mdns");
#endif
  try {
    std::uint8_t receive[RECEIVE_BUFFER];
    std::uint8_t send[SEND_BUFFER];
    browser_impl& st = *impl;
    const packet_sender send_packet = [&](const std::vector<question>& qs) { send_query(sock, send, qs); };
    schedule timers(steady::now());
    run_timers(st, timers, timers.started, send_packet);  // the browse query at once
    while (!stop_flag.load()) {
      pollfd p{sock, POLLIN, 0};
      // One datagram at most is handled per turn, then the timers run, so steady traffic cannot
      // hold back the queries or the stop flag.
      if (::poll(&p, 1, SELECT_MS) > 0 && (p.revents & POLLIN) != 0) {
        const ssize_t n = ::recv(sock, receive, sizeof receive, 0);
        if (n > 0) {
          const auto size = static_cast<std::size_t>(n);
          // Taken once per packet, so all its records age from the same moment.
          const auto at = steady::now();
          walk_packet(receive, size,
                      [&](int section, std::uint16_t rtype, std::size_t name, std::size_t data, std::size_t len) {
                        return on_record(section, rtype, receive, size, name, data, len, st, at);
                      });
        }
      }
      run_timers(st, timers, steady::now(), send_packet);
    }
  } catch (...) {
    // An allocation failure ends the thread quietly; stop() still joins it
    // and closes the socket.
  }
}

}  // namespace ruvo::mdns
