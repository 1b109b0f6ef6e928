// Publication of the stream table to the page: "ip:streams" with the whole
// table, then "ip:duplicates" with the ids of the streams that share a
// multicast group on one interface with a stream that is not their twin
// (the same stream announced twice, by two protocols or by one Livewire
// node's advertisements).
//
// Several discovery threads publish at nearly the same time. Each snapshot
// is numbered under the table's lock when it is copied, and a snapshot
// older than the last one delivered to the same application is dropped, so
// the page never ends on a stale table (a mere refresh does not publish
// again, so a stale table would otherwise stay until the next change). The
// number last delivered is kept by the application's IpState.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ip/discovery/store.h"
#include "model/app.h"
#include "model/pacing.h"
#include "model/records.h"

namespace ip::discovery {

inline constexpr std::string_view EVENT_STREAMS = "ip:streams";
inline constexpr std::string_view EVENT_DUPLICATES = "ip:duplicates";

// A copy of the table, sorted by id, numbered in the order of copying. The
// descriptions are not copied: `sdps` holds the table's own texts, one per
// record (null for none), and the records' sdp fields are empty. At the
// description budget a copy of the texts would cost tens of megabytes and
// most of the lock hold, on every publication. A snapshot made by the
// caller (push_streams of a list) keeps the texts in the records and
// `sdps` empty.
struct StreamSnapshot {
  std::uint64_t seq = 0;
  std::vector<model::StreamInfo> streams;
  std::vector<std::shared_ptr<const std::string>> sdps;
};

// The number of the last snapshot delivered to one application. Held while
// emitting so that two publishers cannot deliver out of their order; no
// other lock is ever taken under it.
struct StreamDelivery {
  std::mutex mutex;
  std::uint64_t last = 0;
};

// Store::all(), its descriptions shared rather than copied, and a number,
// taken under the same lock hold.
StreamSnapshot snapshot_streams(const Store& store);

// Emits "ip:streams" with the list unchanged, then "ip:duplicates", unless a
// snapshot copied later has already been delivered to this application
// (through the StreamDelivery of the IpState it manages; an application
// without one gets every snapshot). Emit failures are the handle's concern
// (dropped).
void push_streams(model::AppHandle& app, StreamSnapshot snapshot);

// The same for a list the caller copied itself (callers pass Store::all);
// it is numbered on entry.
void push_streams(model::AppHandle& app, std::vector<model::StreamInfo> streams);

// What every thread calls after it changed the table: hands the change to
// the publisher attached to this table (model::attach_pacing) while
// discovery runs, or else push_streams(app, snapshot_streams(store)) at
// once.
void publish_streams(model::AppHandle& app, const Store& store);

// The paced publisher of this table for this application, on the thread
// "ip-publish"; each publication copies the table anew.
std::shared_ptr<model::PacedPublisher> paced_streams(std::shared_ptr<model::AppHandle> app,
                                                     std::shared_ptr<const Store> store);

// The ids that "ip:duplicates" carries for this list. Only streams whose
// destination is a multicast dotted quad, and no "livewire-dst:" entry,
// take part; they are grouped by (destination, nic). A group with two or
// more classes of twins lists all its members; a Dante stream is nobody's
// twin. The order is not defined (the page uses it as a set).
std::vector<std::string> duplicate_ids(const std::vector<model::StreamInfo>& streams);

namespace merge_protocol_twins {

// The root of `i` in the union-find table `parent`, compressing the path.
std::size_t find(std::vector<std::size_t>& parent, std::size_t i);

}  // namespace merge_protocol_twins

}  // namespace ip::discovery
