// The PTP and Livewire clock decoders of clock discovery.
#include <fmt/format.h>

#include "clock/discovery.h"
#include "clock/lwclock.h"
#include "clock/ptp.h"

namespace survane::clock::discovery {
namespace {

constexpr std::string_view SEP = " \u00B7 ";

// Builds the record of a grandmaster from one Announce. The id joins identity, domain and
// interface, so the same grandmaster in domains 0 and 1, or heard on two interfaces, gives
// separate entries. The sender's address is left out of it: Announces from different senders for
// one grandmaster replace one another, and source shows the latest.
model::ClockInfo from_announce(const ptp::Announce& a, std::string_view source, std::string_view nic) {
  const std::string gm = ptp::hex_upper(a.grandmasterIdentity);
  model::ClockInfo c;
  c.id = fmt::format("ptpv2:{}:{}:{}", gm, a.domainNumber, nic);
  c.protocol = model::ClockProtocol::ptpv2;
  c.name = fmt::format("GM {}", gm);
  c.domain = a.domainNumber;
  c.source = std::string(source);
  c.nic = std::string(nic);
  // Wall time goes into the record, while the table ages by the monotonic stamp given to upsert,
  // so setting the system clock expires nothing.
  c.lastSeenMs = model::wall_ms();
  c.detail = {
      {"Grandmaster", gm},
      {"Domain", fmt::format("{}", a.domainNumber)},
      {"Priority1", fmt::format("{}", a.priority1)},
      {"Priority2", fmt::format("{}", a.priority2)},
      {"Clock Class", fmt::format("{}{}{}", a.clockClass, SEP, ptp::class_text(a.clockClass))},
      {"Clock Accuracy", fmt::format("0x{:02X}{}{}", a.clockAccuracy, SEP, ptp::accuracy_text(a.clockAccuracy))},
      {"Log Variance", fmt::format("0x{:04X}", a.offsetScaledLogVariance)},
      {"Steps Removed", fmt::format("{}", a.stepsRemoved)},
      {"Time Source", fmt::format("0x{:02X}{}{}", a.timeSource, SEP, ptp::time_source_text(a.timeSource))},
      {"Source", std::string(source)},
  };
  return c;
}

model::ClockInfo from_v1(const std::string& subdomain, const ptp::Uuid& uuid, std::string_view source,
                         std::string_view nic) {
  const std::string id = ptp::hex_upper(uuid);
  // Filled in before the id is built, so a device that sends an empty subdomain and then the
  // default one keeps a single entry.
  const std::string sub = subdomain.empty() ? std::string(ptp::V1_DEFAULT_SUBDOMAIN) : subdomain;
  model::ClockInfo c;
  c.id = fmt::format("ptpv1:{}:{}:{}", id, sub, nic);
  c.protocol = model::ClockProtocol::ptpv1;
  c.name = fmt::format("PTPv1 {}", id);
  c.domain = 0;
  c.source = std::string(source);
  c.nic = std::string(nic);
  c.lastSeenMs = model::wall_ms();
  c.detail = {
      {"Clock UUID", id},
      {"Subdomain", sub},
      {"Version", "PTPv1 (IEEE 1588-2002)"},
      {"Source", std::string(source)},
  };
  return c;
}

}  // namespace

std::optional<model::ClockInfo> ptp_packet(std::span<const std::uint8_t> data, std::string_view source,
                                           std::string_view nic) {
  // Checked first, so the version test and both parsers get at least MIN_LEN bytes.
  if (data.size() < ptp::MIN_LEN) return std::nullopt;
  if (ptp::is_version_2(data)) {
    // Only the Announce names the grandmaster; Sync, Follow_Up, Delay_Req
    // and the rest of version 2 are not clocks of their own.
    const auto a = ptp::parse_announce(data);
    if (!a) return std::nullopt;
    return from_announce(*a, source, nic);
  }
  // Whatever is not version 2 is tried as version 1, and dropped if that parser refuses it.
  const auto v1 = ptp::parse_v1(data);
  if (!v1) return std::nullopt;
  return from_v1(v1->first, v1->second, source, nic);
}

std::optional<model::ClockInfo> lw_packet(std::span<const std::uint8_t> data, std::string_view source,
                                          std::string_view nic) {
  const auto p = lwclock::parse(data);
  if (!p) return std::nullopt;
  model::ClockInfo c;
  // The id rests on the sender's address, not on the MAC or HWID in the packet: a device that
  // changes address appears as a new clock, and its old entry goes once it has been silent for
  // CLOCK_TTL.
  c.id = fmt::format("livewire:{}:{}", source, nic);
  c.protocol = model::ClockProtocol::livewire;
  c.name = std::string(source);
  c.domain = 0;
  c.source = std::string(source);
  c.nic = std::string(nic);
  c.lastSeenMs = model::wall_ms();
  c.detail = {
      {"Priority", fmt::format("{}", p->priority)},
      {"HWID", fmt::format("0x{:04X}", p->hwid)},
      {"MAC", lwclock::mac_str(p->mac)},
      {"Clock group", fmt::format("{}:{}", lwclock::GROUP, lwclock::PORT)},
      {"Source", std::string(source)},
  };
  return c;
}

}  // namespace survane::clock::discovery
