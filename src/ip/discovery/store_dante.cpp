/*
 * Merges discovery results into records already in the stream table. Each merge finds its entry
 * and changes it inside one with_lock call, so other threads see either the old record or the
 * finished one. Values are compared before they are written, because the returned flag depends on
 * a real difference; outside touch_or_rename, `seen` is renewed only with one. apply_sdp also
 * works on both sides of the lock: it reads the text before and writes the budget warning after.
 */
#include "ip/discovery/store_dante.h"

#include <fmt/format.h>

#include <optional>

#include "ip/codec.h"
#include "ip/sdp.h"
#include "net/ipv4.h"

namespace ip::discovery {

namespace {

constexpr std::string_view DASH = "—";

// The pointer is good only while the table's lock is held; another thread may erase the entry
// afterwards.
Entry* find_entry(Store::Map& map, std::string_view id) {
  const auto it = map.find(std::string(id));
  return it == map.end() ? nullptr : &it->second;
}

std::string destination_row(const std::string& destination) {
  if (destination.empty()) return std::string(DASH);
  if (const auto ip = net::Ipv4::parse(destination); ip.has_value() && ip->is_multicast()) return destination;
  return fmt::format("{} (unicast)", destination);
}

}  // namespace

TouchResult touch_or_rename(Store& store, std::string_view id, std::string_view name) {
  return store.with_lock([&](Store::Map& map) {
    Entry* e = find_entry(map, id);
    if (e == nullptr) return TouchResult{};
    TouchResult r{true, false};
    if (e->info.name != name) {
      e->info.name = std::string(name);
      r.renamed = true;
    }
    // Renewed even when the name is the same, so that a stream still heard does not age out.
    e->seen = model::mono_now();
    return r;
  });
}

bool apply_dante(Store& store, std::string_view id, const dante::DanteInfo& info) {
  return store.with_lock([&](Store::Map& map) {
    Entry* e = find_entry(map, id);
    if (e == nullptr) return false;
    auto& s = e->info;
    bool changed = false;
    // The channel counts are optional, so a reported 0 is a real value; for rate, names and port,
    // 0 or empty leaves the stored value in place.
    if (info.txChannelCount.has_value()) {
      if (s.channels != *info.txChannelCount) {
        s.channels = *info.txChannelCount;
        changed = true;
      }
      if (*info.txChannelCount == 0 && (!s.destination.empty() || !s.txChannels.empty())) {
        s.destination.clear();
        s.txChannels.clear();
        changed = true;
      }
    }
    if (info.rxChannelCount.has_value() && s.rxChannels != *info.rxChannelCount) {
      s.rxChannels = *info.rxChannelCount;
      changed = true;
    }
    if (info.sampleRate != 0 && info.sampleRate != s.sampleRate) {
      s.sampleRate = info.sampleRate;
      changed = true;
    }
    if (!info.txChannelNames.empty() && info.txChannelNames != s.txChannels) {
      s.txChannels = info.txChannelNames;
      changed = true;
    }
    // A multicast address wins over a unicast one; with neither, the stored destination is not
    // touched here.
    std::optional<std::string> dest;
    if (info.multicast.has_value())
      dest = net::Ipv4{*info.multicast}.to_string();
    else if (info.unicast.has_value())
      dest = net::Ipv4{*info.unicast}.to_string();
    if (dest.has_value() && *dest != s.destination) {
      s.destination = std::move(*dest);
      changed = true;
    }
    if (info.port != 0 && info.port != s.port) {
      s.port = info.port;
      changed = true;
    }
    std::string codec = ip::codec::dante(info.bitDepth);
    if (codec != s.codec) {
      s.codec = std::move(codec);
      changed = true;
    }
    if (!changed) return false;
    s.detail = {{"Service", s.name},
                {"Destination", destination_row(s.destination)},
                {"Source", s.source},
                {"Discovery", "mDNS + Dante/ARC"}};
    e->seen = model::mono_now();
    return true;
  });
}

bool apply_dante_rx_channels(Store& store, std::string_view id, std::vector<model::DanteRxChannel> channels) {
  return store.with_lock([&](Store::Map& map) {
    Entry* e = find_entry(map, id);
    if (e == nullptr) return false;
    // An empty list is a value as well and clears a stored one.
    if (e->info.rxChannelList == channels) return false;
    e->info.rxChannelList = std::move(channels);
    e->seen = model::mono_now();
    return true;
  });
}

bool apply_sdp(Store& store, std::string_view id, std::string_view sdp) {
  // The description is read before the lock is taken: the readers are pure,
  // and a 256 KiB text would otherwise hold the table for milliseconds.
  const auto session = ip::sdp::field(sdp, "s=");
  std::string destination;
  if (const auto c = ip::sdp::field(sdp, "c="); c.has_value()) {
    if (auto d = ip::sdp::parse_connection(*c); d.has_value()) destination = std::move(*d);
  }
  const std::uint16_t channels = ip::sdp::audio_channels(sdp).value_or(0);
  const auto codec_rate = ip::sdp::rtpmap_codec_rate(sdp);
  const std::uint16_t port = ip::sdp::media_port(sdp).value_or(0);
  const bool redundant = ip::sdp::dup_group(sdp).has_value();
  auto legs = ip::sdp::redundant_legs(sdp);
  // Copied outside the lock to keep the locked part short; the copy is moved into the table while
  // `sdp` still serves the comparisons and the warning.
  std::string text(sdp);

  bool held = true;
  const bool changed = store.with_lock([&](Store::Map& map) {
    Entry* e = find_entry(map, id);
    if (e == nullptr) return false;
    auto& s = e->info;
    // An empty `sdp` also equals the "" of an entry without text, so it ends here and changes
    // nothing.
    if (Store::sdp_of(*e) == sdp) return false;
    // The text kept out last time: its fields are merged already, and only
    // the text itself shows once the table has room for it.
    if (Store::withheld(*e, sdp)) {
      held = store.hold_sdp_locked(*e, std::move(text));
      return held;
    }
    held = store.hold_sdp_locked(*e, std::move(text));
    // The redundant flag and the legs follow the new text even when it has none. The fields after
    // them keep their stored value when the text gives nothing: a missing channel count reads as
    // 0, and a stored 2 stays.
    s.redundant = redundant;
    s.legs = std::move(legs);
    if (!destination.empty()) s.destination = destination;
    if (channels != 0) s.channels = channels;
    if (codec_rate.has_value() && codec_rate->second != 0) s.sampleRate = codec_rate->second;
    if (port != 0) s.port = port;
    if (codec_rate.has_value() && !codec_rate->first.empty()) s.codec = ip::codec::ravenna(codec_rate->first);
    s.detail = {{"Service", s.name},
                {"Session", session.has_value() && !session->empty() ? *session : std::string(DASH)},
                {"Multicast", destination.empty() ? std::string(DASH) : destination},
                {"Source", s.source},
                {"Discovery", "mDNS + RTSP/SDP"}};
    e->seen = model::mono_now();
    return true;
  });
  if (!held) store.warn_sdp_withheld(id, sdp.size(), model::mono_now());
  return changed;
}

std::vector<std::string> dante_ips(const Store& store) {
  return store.with_lock([](const Store::Map& map) {
    std::vector<std::string> out;
    for (const auto& [key, e] : map) {
      // Entries that share a source give it once each, in the map's arbitrary order.
      if (e.info.protocol == model::Protocol::dante && !e.info.source.empty()) out.push_back(e.info.source);
    }
    return out;
  });
}

}  // namespace ip::discovery
