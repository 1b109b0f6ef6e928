#include "ip/discovery/publish.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <utility>

#include "ip/discovery/state.h"
#include "model/json.h"
#include "model/pacing.h"
#include "net/ipv4.h"

namespace ip::discovery {
namespace {

// Numbers snapshots in the order they are copied, across every table:
// only their order matters.
std::atomic<std::uint64_t> next_seq{1};

bool is_dante(const model::StreamInfo& s) { return s.protocol == model::Protocol::dante; }

bool twins(const model::StreamInfo& a, const model::StreamInfo& b) {
  if (is_dante(a) || is_dante(b)) return false;
  if (a.protocol != b.protocol && a.source == b.source && a.port == b.port && a.channels == b.channels &&
      a.sampleRate == b.sampleRate)
    return true;
  return a.protocol == model::Protocol::livewire && b.protocol == model::Protocol::livewire && !a.source.empty() &&
         a.source == b.source;
}

bool takes_part(const model::StreamInfo& s) {
  if (model::is_livewire_dst(s)) return false;
  const auto addr = net::Ipv4::parse(s.destination);
  return addr && addr->is_multicast();
}

std::string ids_json(const std::vector<std::string>& ids) {
  std::string out;
  model::json::Writer w(out);
  w.begin_array();
  for (const auto& id : ids) w.string(id);
  w.end_array();
  return out;
}

}  // namespace

namespace merge_protocol_twins {

std::size_t find(std::vector<std::size_t>& parent, std::size_t i) {
  // Iterative with full path compression: the same result as the recursive
  // form, without deep recursion on long chains.
  std::size_t root = i;
  while (parent[root] != root) root = parent[root];
  while (parent[i] != root) {
    const auto up = parent[i];
    parent[i] = root;
    i = up;
  }
  return root;
}

}  // namespace merge_protocol_twins

std::vector<std::string> duplicate_ids(const std::vector<model::StreamInfo>& streams) {
  // Groups in order of first appearance, members in list order.
  std::map<std::pair<std::string_view, std::string_view>, std::size_t> index;
  std::vector<std::vector<const model::StreamInfo*>> groups;
  for (const auto& s : streams) {
    if (!takes_part(s)) continue;
    const auto [it, fresh] = index.try_emplace({s.destination, s.nic}, groups.size());
    if (fresh) groups.emplace_back();
    groups[it->second].push_back(&s);
  }

  std::vector<std::string> out;
  for (const auto& members : groups) {
    const auto n = members.size();
    if (n < 2) continue;
    std::vector<std::size_t> parent(n);
    for (std::size_t i = 0; i < n; ++i) parent[i] = i;
    for (std::size_t h = 0; h + 1 < n; ++h) {
      if (is_dante(*members[h])) continue;
      for (std::size_t j = h + 1; j < n; ++j) {
        if (!twins(*members[h], *members[j])) continue;
        const auto a = merge_protocol_twins::find(parent, h);
        const auto b = merge_protocol_twins::find(parent, j);
        if (a != b) parent[a] = b;
      }
    }
    // Classes by root, in order of their first member.
    std::vector<std::size_t> roots;
    std::vector<std::vector<std::size_t>> classes;
    for (std::size_t i = 0; i < n; ++i) {
      const auto r = merge_protocol_twins::find(parent, i);
      const auto at = std::find(roots.begin(), roots.end(), r);
      if (at == roots.end()) {
        roots.push_back(r);
        classes.push_back({i});
      } else {
        classes[static_cast<std::size_t>(at - roots.begin())].push_back(i);
      }
    }
    if (classes.size() < 2) continue;
    for (const auto& cls : classes)
      for (const auto i : cls) out.push_back(members[i]->id);
  }
  return out;
}

StreamSnapshot snapshot_streams(const Store& store) {
  return store.with_lock([](const Store::Map& map) {
    std::vector<const Entry*> order;
    order.reserve(map.size());
    for (const auto& [id, entry] : map) order.push_back(&entry);
    // Byte order of the ids (std::string compares as unsigned bytes); ids
    // are unique, so the order is total.
    std::sort(order.begin(), order.end(), [](const Entry* a, const Entry* b) { return a->info.id < b->info.id; });
    StreamSnapshot snap;
    snap.seq = next_seq.fetch_add(1);
    snap.streams.reserve(order.size());
    snap.sdps.reserve(order.size());
    for (const auto* entry : order) {
      snap.streams.push_back(entry->info);
      snap.sdps.push_back(entry->sdp);
    }
    return snap;
  });
}

namespace {

std::string streams_json(const StreamSnapshot& snap) {
  const auto apart = [&snap](std::size_t i) { return i < snap.sdps.size() && snap.sdps[i] != nullptr; };
  const auto sdp_at = [&](std::size_t i) -> std::string_view {
    return apart(i) ? std::string_view(*snap.sdps[i]) : std::string_view(snap.streams[i].sdp);
  };
  // The hint counts a record's own text; one kept apart is added, with its
  // escapes (CRLF line ends), as json_size_hint does.
  std::size_t hint = 2;
  for (std::size_t i = 0; i < snap.streams.size(); ++i) {
    hint += model::json_size_hint(snap.streams[i]) + 1;
    if (apart(i)) hint += sdp_at(i).size() + sdp_at(i).size() / 16;
  }
  std::string out;
  out.reserve(hint);
  model::json::Writer w(out);
  w.begin_array();
  for (std::size_t i = 0; i < snap.streams.size(); ++i) model::write_json(w, snap.streams[i], sdp_at(i));
  w.end_array();
  return out;
}

}  // namespace

void push_streams(model::AppHandle& app, StreamSnapshot snapshot) {
  // Serialise and group before taking the delivery lock; only the check and
  // the two emits run under it.
  auto json = streams_json(snapshot);
  auto dups_json = ids_json(duplicate_ids(snapshot.streams));
  const std::uint64_t seq = snapshot.seq;
  snapshot = {};  // the copies and the shared texts go before the payload is handed on
  const auto state = app.state<IpState>();
  if (!state) {
    app.emit(EVENT_STREAMS, std::move(json));
    app.emit(EVENT_DUPLICATES, std::move(dups_json));
    return;
  }
  auto& delivery = state->delivery();
  std::lock_guard lock(delivery.mutex);
  if (seq < delivery.last) return;
  delivery.last = seq;
  app.emit(EVENT_STREAMS, std::move(json));
  app.emit(EVENT_DUPLICATES, std::move(dups_json));
}

void push_streams(model::AppHandle& app, std::vector<model::StreamInfo> streams) {
  push_streams(app, StreamSnapshot{next_seq.fetch_add(1), std::move(streams), {}});
}

void publish_streams(model::AppHandle& app, const Store& store) {
  if (model::paced_change(&store)) return;
  push_streams(app, snapshot_streams(store));
}

std::shared_ptr<model::PacedPublisher> paced_streams(std::shared_ptr<model::AppHandle> app,
                                                     std::shared_ptr<const Store> store) {
  return std::make_shared<model::PacedPublisher>(
      "ip-publish", model::TABLE_PUBLISH_INTERVAL,
      [app = std::move(app), store = std::move(store)] { push_streams(*app, snapshot_streams(*store)); });
}

}  // namespace ip::discovery
