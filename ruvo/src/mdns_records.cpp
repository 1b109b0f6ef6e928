// Record handling: PTR, SRV, TXT and A records into the browser's tables,
// and their ageing.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "bytes.h"
#include "mdns.h"

namespace ruvo::mdns {
namespace {

bool make_room(browser_impl& impl, const std::string& name);

constexpr int MAX_JUMPS = 128;

bool ends_with(const std::string& s, const char* suffix) {
  const std::string_view sv(suffix);
  return s.size() >= sv.size() && s.compare(s.size() - sv.size(), sv.size(), sv) == 0;
}

enum class kind { arc, cmc, chan, other };

kind kind_of(const std::string& name) {
  if (ends_with(name, ARC_TYPE)) return kind::arc;
  if (ends_with(name, CMC_TYPE)) return kind::cmc;
  if (ends_with(name, CHAN_TYPE)) return kind::chan;
  return kind::other;
}

bool inside(std::size_t size, std::size_t offset, std::size_t length) {
  return offset <= size && length <= size - offset;
}

// A new key may enter a table only while the table has room, so that
// records of unknown owners cannot grow it without bound.
template <class Map>
bool room(const Map& map, const std::string& key) {
  return map.size() < MAX_NAMES || map.count(key) != 0;
}

void trace(int section, std::uint16_t rtype, const std::string& name) {
  const char* env = std::getenv("RUVO_MDNS_DEBUG");
  if (env == nullptr || *env == '\0') return;
  // Names come from the network: show bytes outside printable ASCII (and
  // the backslash) escaped, so the trace cannot carry terminal controls.
  std::string shown;
  for (char ch : name) {
    const auto c = static_cast<unsigned char>(ch);
    if (c >= 0x20 && c <= 0x7E && c != '\\') {
      shown.push_back(static_cast<char>(c));
    } else {
      char esc[5];
      std::snprintf(esc, sizeof esc, "\\x%02X", c);
      shown += esc;
    }
  }
  std::fprintf(stderr, "[mdns] entry=%d rtype=%u name='%.*s'\n", section, static_cast<unsigned>(rtype),
               static_cast<int>(shown.size()), shown.data());
}

// When a record with this TTL, received at `now`, runs out. RFC 2181 8:
// a TTL with the top bit set counts as 0.
steady::time_point until(std::uint32_t ttl, steady::time_point now) {
  if (ttl == 0 || ttl > 0x7FFFFFFFu) return now + GOODBYE_HOLD;
  return now + std::min<steady::duration>(std::chrono::seconds(ttl), MAX_HOLD);
}

bool goodbye(std::uint32_t ttl) { return ttl == 0 || ttl > 0x7FFFFFFFu; }

// Records a PTR, SRV or TXT record of the instance `name`. The instance
// lives while any of its records does; a goodbye (RFC 6762 10.1) cuts that
// to GOODBYE_HOLD unless a fresh record follows.
name_entry& keep(browser_impl& impl, const std::string& name, std::uint32_t ttl, steady::time_point now) {
  auto [it, fresh] = impl.names.try_emplace(name);
  name_entry& e = it->second;
  const auto end = until(ttl, now);
  if (fresh) {
    e.seen = now;
    e.expires = end;
    impl.next_expiry = std::min(impl.next_expiry, now + UNRESOLVED_HOLD);
  } else {
    e.expires = goodbye(ttl) ? std::min(e.expires, end) : std::max(e.expires, end);
  }
  impl.next_expiry = std::min(impl.next_expiry, e.expires);
  return e;
}

// A goodbye for a name we do not hold has nothing to remove; it must not
// make an entry either.

void add_pending(browser_impl& impl, const std::string& name) {
  // One name waits once: repeated PTR answers must not multiply queries.
  for (const auto& p : impl.pending)
    if (p == name) return;
  impl.pending.push_back(name);
}

// Moves `key` from the host set of `old_host` to that of `new_host`.
void rehome(std::unordered_map<std::string, std::set<std::string>>& hosts, const std::string& old_host,
            const std::string& new_host, const std::string& key) {
  if (old_host != new_host) {
    auto it = hosts.find(old_host);
    if (it != hosts.end()) {
      it->second.erase(key);
      if (it->second.empty()) hosts.erase(it);
    }
  }
  if (new_host.empty() || !room(hosts, new_host)) return;
  hosts[new_host].insert(key);
}

std::string strip_eq(const std::string& v) { return !v.empty() && v[0] == '=' ? v.substr(1) : v; }

void ask_once(browser_impl& impl, const std::string& name, const name_entry& e) {
  // A name in back-off is asked by the sweep's timetable, not by every
  // PTR that repeats it.
  if (e.asked == 0) add_pending(impl, name);
}

// The start that PTR, SRV and TXT records share. A goodbye of a known
// name starts its GOODBYE_HOLD, and one of an unknown name changes
// nothing; any other record needs its name in the table (make_room). True
// when the record is to be handled further.
bool admit(browser_impl& impl, const std::string& name, std::uint32_t ttl, steady::time_point now) {
  if (goodbye(ttl)) {
    if (impl.names.count(name) != 0) keep(impl, name, ttl, now);
    return false;
  }
  return make_room(impl, name);
}

bool handle_ptr(browser_impl& impl, const std::string& owner, const std::string& target, std::uint32_t ttl,
                steady::time_point now) {
  if (target.empty()) return false;
  if (!admit(impl, target, ttl, now)) {
    if (!goodbye(ttl)) impl.refused = true;
    return false;
  }
  const std::string key = instance_to_device_key(target);
  switch (kind_of(owner)) {
    case kind::arc:
    case kind::cmc: {
      if (!room(impl.device_states, key)) return false;
      auto& st = impl.device_states[key];
      (kind_of(owner) == kind::arc ? st.has_arc : st.has_cmc) = true;
      if (st.name.empty()) st.name = first_label(target);
      ask_once(impl, target, keep(impl, target, ttl, now));
      return impl.republish_device(key);
    }
    case kind::chan: {
      if (!room(impl.bundle_states, target)) return false;
      impl.bundle_states[target].device = key;
      ask_once(impl, target, keep(impl, target, ttl, now));
      return impl.republish_bundle(target);
    }
    case kind::other: break;
  }
  for (const auto& type : impl.extra_types) {
    if (!ends_with(owner, type.c_str())) continue;
    if (!room(impl.svc_states, target) || !room(impl.service_types, target)) return false;
    impl.service_types[target] = type;
    impl.svc_states[target].type = type;
    ask_once(impl, target, keep(impl, target, ttl, now));
    return impl.republish_service(target);
  }
  return false;
}

bool handle_srv(browser_impl& impl, const std::string& owner, std::uint16_t port, const std::string& target,
                std::uint32_t ttl, steady::time_point now) {
  const std::string key = instance_to_device_key(owner);
  if (!admit(impl, owner, ttl, now)) return false;
  // A cached address stays for every later SRV that names the same host.
  const auto cached = impl.address_cache.find(target);
  const bool have_address = cached != impl.address_cache.end();
  const ipv4 address = have_address ? cached->second.ip : ipv4{};
  switch (kind_of(owner)) {
    case kind::arc:
    case kind::cmc: {
      if (!room(impl.device_states, key)) return false;
      auto& st = impl.device_states[key];
      if (kind_of(owner) == kind::arc) {
        st.arc_port = port;
        st.has_arc = true;
      } else {
        st.cmc_port = port;
        st.has_cmc = true;
      }
      rehome(impl.device_hosts, st.host, target, key);
      st.host = target;
      if (have_address) st.ip = address;
      keep(impl, owner, ttl, now);
      return impl.republish_device(key);
    }
    case kind::chan: {
      if (!room(impl.bundle_states, owner)) return false;
      auto& b = impl.bundle_states[owner];
      b.device = key;
      b.port = port;
      b.host = target;
      if (have_address) b.ip = address;
      keep(impl, owner, ttl, now);
      return impl.republish_bundle(owner);
    }
    case kind::other: break;
  }
  const auto type = impl.service_types.find(owner);
  if (type == impl.service_types.end() || !room(impl.svc_states, owner)) return false;
  auto& s = impl.svc_states[owner];
  s.type = type->second;
  s.port = port;
  rehome(impl.service_hosts, s.host, target, owner);
  s.host = target;
  if (have_address) s.ip = address;
  keep(impl, owner, ttl, now);
  return impl.republish_service(owner);
}

// A TXT record carries the instance's whole TXT set (RFC 6763 6): it
// replaces the pairs held, so the set never outgrows one record's 64
// pairs. Within a record the first value of a key counts (RFC 6763 6.4).
bool handle_txt(browser_impl& impl, const std::string& owner,
                const std::vector<std::pair<std::string, std::string>>& pairs, std::uint32_t ttl,
                steady::time_point now) {
  const std::string key = instance_to_device_key(owner);
  if (!admit(impl, owner, ttl, now)) return false;
  switch (kind_of(owner)) {
    case kind::arc:
    case kind::cmc: {
      if (!room(impl.device_states, key)) return false;
      auto& st = impl.device_states[key];
      auto& txt = kind_of(owner) == kind::arc ? st.arc_txt : st.cmc_txt;
      txt.clear();
      for (const auto& [k, v] : pairs) txt.emplace(k, v);
      keep(impl, owner, ttl, now);
      return impl.republish_device(key);
    }
    case kind::chan: {
      if (!room(impl.bundle_states, owner)) return false;
      auto& b = impl.bundle_states[owner];
      b.txt.clear();
      for (const auto& [k, v] : pairs) b.txt.emplace(k, v);
      keep(impl, owner, ttl, now);
      return impl.republish_bundle(owner);
    }
    case kind::other: break;
  }
  const auto type = impl.service_types.find(owner);
  if (type == impl.service_types.end() || !room(impl.svc_states, owner)) return false;
  auto& s = impl.svc_states[owner];
  s.type = type->second;
  s.txt = pairs;
  keep(impl, owner, ttl, now);
  return impl.republish_service(owner);
}

bool handle_a(browser_impl& impl, const std::string& owner, const ipv4& address, std::uint32_t ttl,
              steady::time_point now) {
  if (goodbye(ttl)) {
    // The cached address goes; a device keeps its address while its
    // instances live.
    if (auto c = impl.address_cache.find(owner); c != impl.address_cache.end()) {
      c->second.expires = std::min(c->second.expires, until(ttl, now));
      impl.next_expiry = std::min(impl.next_expiry, c->second.expires);
    }
    return false;
  }
  bool published = false;
  std::set<std::string> keys;
  if (auto it = impl.device_hosts.find(owner); it != impl.device_hosts.end()) keys = it->second;
  for (const auto& key : keys) {
    auto st = impl.device_states.find(key);
    if (st == impl.device_states.end()) continue;
    st->second.ip = address;
    if (st->second.host.empty()) st->second.host = owner;
    published = impl.republish_device(key) || published;
  }
  for (auto& [instance, b] : impl.bundle_states) {
    if (b.host != owner && keys.count(b.device) == 0) continue;
    b.ip = address;
    published = impl.republish_bundle(instance) || published;
  }
  if (auto it = impl.service_hosts.find(owner); it != impl.service_hosts.end()) {
    for (const auto& instance : it->second) {
      if (!room(impl.svc_states, instance)) continue;
      impl.svc_states[instance].ip = address;
      published = impl.republish_service(instance) || published;
    }
  }
  // Every A record refreshes the cache, so a later SRV naming this host
  // never takes a stale address.
  if (room(impl.address_cache, owner)) {
    impl.address_cache[owner] = {address, until(ttl, now)};
    impl.next_expiry = std::min(impl.next_expiry, until(ttl, now));
  }
  return published;
}

// Removes the instances `gone` (already out of `names`) from every table.
// A device loses the services whose instances went and leaves when it has
// none. True when a published record went or changed.
bool forget(browser_impl& impl, const std::set<std::string>& gone) {
  bool published = false;
  std::set<std::pair<std::string, kind>> touched;  // device key, service
  for (const auto& name : gone) {
    if (auto s = impl.svc_states.find(name); s != impl.svc_states.end()) {
      rehome(impl.service_hosts, s->second.host, "", name);
      impl.svc_states.erase(s);
    }
    impl.service_types.erase(name);
    published = impl.services.erase(name) != 0 || published;
    impl.bundle_states.erase(name);
    published = impl.bundles.erase(name) != 0 || published;
    const kind k = kind_of(name);
    if (k == kind::arc || k == kind::cmc) touched.emplace(instance_to_device_key(name), k);
  }
  if (!touched.empty()) {
    // Instances that differ in letter case share one device key.
    std::set<std::pair<std::string, kind>> live;
    for (const auto& [name, e] : impl.names) {
      const kind k = kind_of(name);
      if (k != kind::arc && k != kind::cmc) continue;
      std::pair<std::string, kind> id{instance_to_device_key(name), k};
      if (touched.count(id) != 0) live.insert(std::move(id));
    }
    for (const auto& id : touched) {
      if (live.count(id) != 0) continue;
      const auto st = impl.device_states.find(id.first);
      if (st == impl.device_states.end()) continue;
      auto& d = st->second;
      if (id.second == kind::arc) {
        d.has_arc = false;
        d.arc_port = 0;
        d.arc_txt.clear();
      } else {
        d.has_cmc = false;
        d.cmc_port = 0;
        d.cmc_txt.clear();
      }
      if (d.has_arc || d.has_cmc) {
        published = impl.republish_device(id.first) || published;
        continue;
      }
      rehome(impl.device_hosts, d.host, "", id.first);
      impl.device_states.erase(st);
      published = impl.devices.erase(id.first) != 0 || published;
    }
  }
  std::erase_if(impl.pending, [&](const std::string& n) { return gone.count(n) != 0; });
  return published;
}

// At the cap, a new name takes the place of the one that would leave first:
// the name whose records run out soonest, or an unresolved one whose hold
// ends soonest. A burst of names nobody refreshes fills the table for a
// moment, and the names that real devices keep announcing get in again at
// once instead of after the burst has aged out. False when the table is
// full and nothing can go (never, with MAX_NAMES above zero).
bool make_room(browser_impl& impl, const std::string& name) {
  if (impl.names.size() < MAX_NAMES || impl.names.count(name) != 0) return true;
  auto victim = impl.names.end();
  auto first = steady::time_point::max();
  for (auto it = impl.names.begin(); it != impl.names.end(); ++it) {
    auto leaves = it->second.expires;
    if (!resolved(impl, it->first)) leaves = std::min(leaves, it->second.seen + UNRESOLVED_HOLD);
    if (victim == impl.names.end() || leaves < first) {
      victim = it;
      first = leaves;
    }
  }
  if (victim == impl.names.end()) return false;
  const std::set<std::string> gone{victim->first};
  impl.names.erase(victim);
  if (forget(impl, gone)) impl.changed.notify_all();
  return true;
}

}  // namespace

bool resolved(const browser_impl& impl, const std::string& name) {
  if (auto s = impl.svc_states.find(name); s != impl.svc_states.end()) return s->second.ip != ipv4{};
  if (kind_of(name) == kind::chan) {
    const auto b = impl.bundle_states.find(name);
    return b != impl.bundle_states.end() && b->second.ip != ipv4{};
  }
  const auto d = impl.device_states.find(instance_to_device_key(name));
  return d != impl.device_states.end() && d->second.ip != ipv4{};
}

bool prune_locked(browser_impl& impl, steady::time_point now) {
  std::set<std::string> gone;
  auto next = steady::time_point::max();
  for (auto it = impl.names.begin(); it != impl.names.end();) {
    const name_entry& e = it->second;
    bool drop = e.expires <= now;
    if (!drop && !resolved(impl, it->first)) {
      // Nobody answers for it: its slot goes back to the names that do.
      const auto limit = e.seen + UNRESOLVED_HOLD;
      drop = limit <= now;
      next = std::min(next, limit);
    }
    if (drop) {
      gone.insert(it->first);
      it = impl.names.erase(it);
      continue;
    }
    next = std::min(next, e.expires);
    ++it;
  }
  for (auto it = impl.address_cache.begin(); it != impl.address_cache.end();) {
    if (it->second.expires <= now) {
      it = impl.address_cache.erase(it);
      continue;
    }
    next = std::min(next, it->second.expires);
    ++it;
  }
  impl.next_expiry = next;
  return !gone.empty() && forget(impl, gone);
}

void prune(browser_impl& impl, steady::time_point now) {
  std::lock_guard<std::mutex> lock(impl.mutex);
  if (prune_locked(impl, now)) impl.changed.notify_all();
}

bool read_label(const std::uint8_t* packet, std::size_t size, std::size_t& offset, std::string& label, std::size_t& end,
                int& jumps) {
  while (true) {
    if (packet == nullptr || offset >= size) return false;
    const std::uint8_t len = packet[offset];
    if ((len & 0xC0) == 0xC0) {
      if (offset + 2 > size) return false;
      const std::size_t target = be16_at(packet, offset) & 0x3FFFu;
      if (target >= size || ++jumps > MAX_JUMPS) return false;
      if (end == 0) end = offset + 2;
      offset = target;
      continue;
    }
    if ((len & 0xC0) != 0) return false;  // 0x40 and 0x80 label kinds are reserved
    if (len == 0) {
      if (end == 0) end = offset + 1;
      offset += 1;
      label.clear();
      return true;
    }
    if (!inside(size, offset + 1, len)) return false;
    label.assign(reinterpret_cast<const char*>(packet + offset + 1), len);
    offset += 1u + len;
    return true;
  }
}

namespace {

// Walks the whole name; false when it cannot be read. Calls `on` per label.
template <class Fn>
bool walk_name(const std::uint8_t* packet, std::size_t size, std::size_t& offset, Fn on) {
  std::size_t at = offset, end = 0;
  int jumps = 0;
  std::string label;
  for (std::size_t labels = 0;; ++labels) {
    if (!read_label(packet, size, at, label, end, jumps)) return false;
    if (label.empty()) break;
    if (labels >= MAX_LABELS) return false;
    on(label);
  }
  offset = end;
  return true;
}

}  // namespace

std::string read_name(const std::uint8_t* packet, std::size_t size, std::size_t offset) {
  std::string text;
  const bool ok = walk_name(packet, size, offset, [&](const std::string& label) {
    if (text.size() < MAX_NAME_TEXT) text.append(label).push_back('.');
  });
  if (!ok) return {};
  if (text.size() > MAX_NAME_TEXT) text.resize(MAX_NAME_TEXT);
  return text;
}

bool skip_name(const std::uint8_t* packet, std::size_t size, std::size_t& offset) {
  return walk_name(packet, size, offset, [](const std::string&) {});
}

std::string first_label(const std::string& name) { return name.substr(0, name.find('.')); }

std::string instance_to_device_key(const std::string& name) {
  std::string key = first_label(name);
  for (char& c : key)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return key;
}

std::vector<std::pair<std::string, std::string>> parse_txt(const std::uint8_t* data, std::size_t length) {
  std::vector<std::pair<std::string, std::string>> out;
  std::size_t pos = 0;
  while (pos < length && out.size() < MAX_TXT_PAIRS) {
    const std::size_t len = data[pos];
    if (len > length - pos - 1) break;  // runs past the end of the data
    const std::string item(reinterpret_cast<const char*>(data + pos + 1), len);
    pos += 1 + len;
    if (item.empty() || item[0] == '=') continue;
    const std::size_t eq = item.find('=');
    const std::string key = item.substr(0, eq);
    bool printable = true;
    for (char c : key) printable = printable && c >= 0x20 && c <= 0x7E;
    if (!printable) continue;
    // The C interface's TXT block separates items with NUL, so a value
    // ends at its first one; the items after it stay readable.
    std::string value = eq == std::string::npos ? std::string() : item.substr(eq + 1);
    value.resize(std::min(value.size(), value.find('\0')));
    out.emplace_back(key, std::move(value));
  }
  return out;
}

bool browser_impl::republish_device(const std::string& key) {
  const auto it = device_states.find(key);
  if (it == device_states.end()) return false;
  const auto& st = it->second;
  if (!(st.has_arc || st.has_cmc) || st.ip == ipv4{}) return false;
  auto lookup = [&](const std::string& k) -> std::string {
    if (auto a = st.arc_txt.find(k); a != st.arc_txt.end()) return strip_eq(a->second);
    if (auto c = st.cmc_txt.find(k); c != st.cmc_txt.end()) return strip_eq(c->second);
    return {};
  };
  device_record r;
  r.name = st.name.empty() ? key : st.name;
  r.host = st.host;
  r.manufacturer = lookup("mf");
  r.model = lookup("md");
  if (r.model.empty()) r.model = lookup("model");
  r.ip = st.ip;
  r.port = st.arc_port != 0 ? st.arc_port : DEFAULT_CONTROL_PORT;
  r.second_port = st.cmc_port;
  const auto old = devices.find(key);
  if (old != devices.end() && old->second == r) return false;
  devices[key] = std::move(r);
  return true;
}

bool browser_impl::republish_bundle(const std::string& instance) {
  const auto it = bundle_states.find(instance);
  if (it == bundle_states.end()) return false;
  const auto& b = it->second;
  bundle_record r;
  r.device = b.device;
  r.name = instance;
  r.ip = b.ip;
  r.port = b.port;
  r.multicast = (b.ip[0] & 0xF0) == 0xE0;
  if (auto ch = b.txt.find("channels"); ch != b.txt.end()) {
    std::size_t start = 0;
    const std::string& v = ch->second;
    while (start <= v.size()) {
      const std::size_t comma = std::min(v.find(',', start), v.size());
      if (comma > start) r.channels.push_back(v.substr(start, comma - start));
      start = comma + 1;
    }
  } else {
    for (const auto& [k, v] : b.txt) {
      if (k.size() < 2 || k[0] != 'c') continue;
      bool digits = true;
      for (std::size_t i = 1; i < k.size(); ++i) digits = digits && k[i] >= '0' && k[i] <= '9';
      if (digits) r.channels.push_back(v);
    }
  }
  bundles[instance] = std::move(r);
  return true;
}

bool browser_impl::republish_service(const std::string& instance) {
  const auto it = svc_states.find(instance);
  if (it == svc_states.end()) return false;
  const auto& s = it->second;
  services[instance] = service_record{s.type, instance, s.host, s.ip, s.port, s.txt};
  return true;
}

int on_record(int section, std::uint16_t rtype, const std::uint8_t* packet, std::size_t size, std::size_t name_offset,
              std::size_t data_offset, std::size_t data_length, browser_impl& impl, steady::time_point now) {
  if (section != SECTION_ANSWER && section != SECTION_ADDITIONAL) return 0;
  if (packet == nullptr) return 0;
  const std::string owner = read_name(packet, size, name_offset);
  trace(section, rtype, owner);
  // The TTL follows the owner name, its type and its class (RFC 1035
  // 4.1.3); a record whose fields cannot be read is held as long as a
  // host record (RFC 6762 10: 120 s).
  std::uint32_t ttl = 120;
  if (std::size_t fixed = name_offset; skip_name(packet, size, fixed) && inside(size, fixed, 10))
    ttl = be32_at(packet, fixed + 4);
  const bool data_inside = inside(size, data_offset, data_length);

  // Parse outside the lock; apply under it.
  std::string target;
  std::uint16_t port = 0;
  ipv4 address{};
  std::vector<std::pair<std::string, std::string>> pairs;
  switch (rtype) {
    case TYPE_PTR:
      if (data_inside && data_length >= 2) target = read_name(packet, size, data_offset);
      break;
    case TYPE_SRV:
      if (data_inside && data_length >= 8) {
        port = be16_at(packet, data_offset + 4);
        target = read_name(packet, size, data_offset + 6);
      }
      break;
    case TYPE_TXT:
      if (data_inside) pairs = parse_txt(packet + data_offset, data_length);
      break;
    case TYPE_A:
      if (data_inside && data_length == 4)
        address = {packet[data_offset], packet[data_offset + 1], packet[data_offset + 2], packet[data_offset + 3]};
      break;
    default: return 0;
  }

  std::lock_guard<std::mutex> lock(impl.mutex);
  bool published = false;
  switch (rtype) {
    case TYPE_PTR: published = handle_ptr(impl, owner, target, ttl, now); break;
    case TYPE_SRV: published = handle_srv(impl, owner, port, target, ttl, now); break;
    case TYPE_TXT: published = handle_txt(impl, owner, pairs, ttl, now); break;
    case TYPE_A: published = handle_a(impl, owner, address, ttl, now); break;
    default: break;
  }
  if (published) impl.changed.notify_all();
  return 0;
}

}  // namespace ruvo::mdns
