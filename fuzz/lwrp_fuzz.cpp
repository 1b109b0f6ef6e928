// A Livewire routing protocol reply as a node sends it, and the address
// reader on the same text.
#include "fuzz_util.h"
#include "ip/livewire/lwrp.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fuzz::Exact in(data, size);
  if (auto dests = ip::livewire::parse_lwrp_reply(in.text())) {
    for (const auto& d : *dests) {
      FUZZ_CHECK(d.number >= 1);
      if (d.multicast.empty()) FUZZ_CHECK(d.channel == 0);
    }
  }
  (void)ip::livewire::lwrp_quoted(in.text(), "ADDR:");
  (void)ip::livewire::lwrp_quoted(in.text(), "NAME:");
  const auto [address, channel] = ip::livewire::address_multicast(in.text());
  if (address.empty()) FUZZ_CHECK(channel == 0);
  return 0;
}
