// The output of the system's `arp` program for one address, and the MAC
// text reader under it. A MAC read back from its own text is the same MAC.
#include "device/admission.h"
#include "fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fuzz::Exact in(data, size);
  if (auto mac = device::discovery::mac_from_arp_output(in.text())) {
    const std::string text = device::discovery::mac_text(*mac);
    FUZZ_CHECK(text.size() == 17);
    FUZZ_CHECK(device::discovery::parse_mac_str(text) == mac);
  }
  if (auto mac = device::discovery::parse_mac_str(in.text()))
    FUZZ_CHECK(device::discovery::parse_mac_str(device::discovery::mac_text(*mac)) == mac);
  return 0;
}
