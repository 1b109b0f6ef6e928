// One datagram of the PTP ports (event 319, general 320) and of the
// Livewire clock port: the PTP version 1 and 2 readers, the Livewire clock
// reader, and the records they become, which must be valid JSON.
#include "clock/discovery.h"
#include "clock/lwclock.h"
#include "clock/ptp.h"
#include "fuzz_util.h"
#include "model/records.h"

namespace ptp = survane::clock::ptp;
namespace lw = survane::clock::lwclock;
namespace disc = survane::clock::discovery;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fuzz::Exact in(data, size);
  (void)ptp::is_version_2(in.bytes());
  if (auto announce = ptp::parse_announce(in.bytes())) {
    (void)ptp::class_text(announce->clockClass);
    (void)ptp::accuracy_text(announce->clockAccuracy);
    (void)ptp::time_source_text(announce->timeSource);
  }
  (void)ptp::parse_v1(in.bytes());
  if (auto packet = lw::parse(in.bytes())) FUZZ_CHECK(size >= lw::MIN_LEN);
  if (auto info = disc::ptp_packet(in.bytes(), "192.168.1.9", "eth0")) FUZZ_CHECK(fuzz::is_json(model::to_json(*info)));
  if (auto info = disc::lw_packet(in.bytes(), "192.168.1.9", "eth0")) FUZZ_CHECK(fuzz::is_json(model::to_json(*info)));
  return 0;
}
