// The stream table's merges for the RAVENNA and Dante side: refresh an
// entry without replacing it, merge a Dante device query, replace a Dante
// receiver's channel list, merge a RAVENNA session description, and list
// the Dante device addresses. Each one works under the table's single lock
// for its whole work, creates and removes nothing, and reports a change
// only when something the page shows was altered. `id`, `protocol`, `nic`
// and `lastSeenMs` are never changed.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "dante/dante.h"
#include "ip/discovery/store.h"
#include "model/records.h"

namespace ip::discovery {

struct TouchResult {
  bool found = false;
  bool renamed = false;

  bool operator==(const TouchResult&) const = default;
};

// Renews `seen` of the entry and replaces its name when it differs; what
// other merges wrote into the record stays. Not found: {false, false}.
TouchResult touch_or_rename(Store& store, std::string_view id, std::string_view name);

// Merges what a Dante device reported (channel counts, rate, transmit
// channel names, destination, port, "L{depth} (Dante)" codec, the four
// detail rows). A transmit channel count of 0 clears destination and
// channel names. False (and `seen` untouched) when nothing differed.
bool apply_dante(Store& store, std::string_view id, const dante::DanteInfo& info);

// Replaces the receive-channel list; false (and `seen` untouched) when it
// equals the stored one element by element.
bool apply_dante_rx_channels(Store& store, std::string_view id, std::vector<model::DanteRxChannel> channels);

// Merges a session description: destination, channels, rate, port,
// "{codec} (RAVENNA)", ST 2022-7 legs, the five detail rows. The same text
// again reports no change and touches nothing. The name is kept. The text
// itself is kept only within the table's description budget
// (Store::hold_sdp_locked); the fields read from it are merged either way.
bool apply_sdp(Store& store, std::string_view id, std::string_view sdp);

// The non-empty sources of every Dante entry, all interfaces.
std::vector<std::string> dante_ips(const Store& store);

}  // namespace ip::discovery
