// Datagram builders for the clock tests, from the layouts of IEEE 1588-2008
// (Announce), IEEE 1588-2002 (version 1 messages) and the Livewire clock
// packet. The offsets are the readers' own constants.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "clock/lwclock.h"
#include "clock/ptp.h"

namespace clocktest {

namespace ptp = survane::clock::ptp;
namespace lwclock = survane::clock::lwclock;

struct AnnounceFields {
  std::uint8_t transportSpecific = 0;
  std::uint8_t minorVersion = 0;
  std::uint8_t messageType = ptp::MSG_ANNOUNCE;
  std::uint8_t domain = 0;
  std::uint8_t priority1 = 128;
  std::uint8_t clockClass = 248;
  std::uint8_t clockAccuracy = 0xFE;
  std::uint16_t variance = 0xFFFF;
  std::uint8_t priority2 = 128;
  ptp::ClockIdentity gm{0x00, 0x11, 0x22, 0xFF, 0xFE, 0x33, 0x44, 0x55};
  std::uint16_t stepsRemoved = 0;
  std::uint8_t timeSource = 0xA0;
  std::size_t length = ptp::ANNOUNCE_LEN;
};

inline void put16(std::vector<std::uint8_t>& b, std::size_t off, std::uint16_t v) {
  b[off] = static_cast<std::uint8_t>(v >> 8);
  b[off + 1] = static_cast<std::uint8_t>(v);
}

// A version 2 message with the Announce body filled in (any messageType,
// any length; fields beyond `length` are dropped).
inline std::vector<std::uint8_t> announce(const AnnounceFields& f) {
  std::vector<std::uint8_t> b(std::max<std::size_t>(f.length, ptp::ANNOUNCE_LEN), 0);
  b[ptp::OFF_MESSAGE_TYPE] = static_cast<std::uint8_t>((f.transportSpecific << 4) | (f.messageType & 0x0F));
  b[ptp::OFF_VERSION] = static_cast<std::uint8_t>((f.minorVersion << 4) | ptp::VERSION_2);
  put16(b, 2, static_cast<std::uint16_t>(f.length));  // messageLength
  b[ptp::OFF_DOMAIN] = f.domain;
  // sourcePortIdentity (offset 20): the grandmaster itself, port 1.
  std::copy(f.gm.begin(), f.gm.end(), b.begin() + 20);
  put16(b, 28, 1);
  b[32] = 5;  // controlField: "all others"
  b[33] = 1;  // logMessageInterval
  b[ptp::OFF_PRIORITY1] = f.priority1;
  b[ptp::OFF_CLOCK_CLASS] = f.clockClass;
  b[ptp::OFF_CLOCK_ACCURACY] = f.clockAccuracy;
  put16(b, ptp::OFF_LOG_VARIANCE, f.variance);
  b[ptp::OFF_PRIORITY2] = f.priority2;
  std::copy(f.gm.begin(), f.gm.end(), b.begin() + ptp::OFF_GM_IDENTITY);
  put16(b, ptp::OFF_STEPS_REMOVED, f.stepsRemoved);
  b[ptp::OFF_TIME_SOURCE] = f.timeSource;
  b.resize(f.length);
  return b;
}

// A version 1 message (Sync and Delay_Req are 124 bytes long). `subdomain`
// is copied raw into the 16-byte field, zero padded.
inline std::vector<std::uint8_t> v1_message(std::uint8_t messageType, std::string_view subdomain, const ptp::Uuid& uuid,
                                            std::size_t length = 124) {
  std::vector<std::uint8_t> b(std::max<std::size_t>(length, ptp::V1_MIN_LEN), 0);
  put16(b, 0, 1);  // versionPTP
  put16(b, 2, 1);  // versionNetwork
  for (std::size_t i = 0; i < subdomain.size() && i < ptp::V1_SUBDOMAIN_LEN; ++i)
    b[ptp::V1_OFF_SUBDOMAIN + i] = static_cast<std::uint8_t>(subdomain[i]);
  b[20] = messageType;
  b[21] = 1;  // sourceCommunicationTechnology: Ethernet
  std::copy(uuid.begin(), uuid.end(), b.begin() + ptp::V1_OFF_SOURCE_UUID);
  put16(b, 28, 1);  // sourcePortId
  b.resize(length);
  return b;
}

inline std::vector<std::uint8_t> lw_clock(std::uint8_t priority, std::uint16_t hwid, const lwclock::Mac& mac,
                                          std::size_t length = lwclock::MIN_LEN) {
  std::vector<std::uint8_t> b(std::max<std::size_t>(length, lwclock::MIN_LEN), 0);
  b[lwclock::OFF_PRIORITY] = priority;
  put16(b, lwclock::OFF_HWID, hwid);
  std::copy(mac.begin(), mac.end(), b.begin() + lwclock::OFF_MAC);
  b.resize(length);
  return b;
}

}  // namespace clocktest
