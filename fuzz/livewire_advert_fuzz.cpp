// One Livewire advertisement datagram: the item walk over its block and the
// advertisement reader. Names reach the page cleaned to printable ASCII.
#include "fuzz_util.h"
#include "ip/livewire/advert.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fuzz::Exact in(data, size);
  if (auto advert = ip::livewire::parse_advert(in.bytes())) {
    FUZZ_CHECK(advert->inip.value != 0);
    FUZZ_CHECK(advert->kind == ip::livewire::ADVT_FULL || advert->kind == ip::livewire::ADVT_TERMINAL);
    for (char c : advert->terminal_name) FUZZ_CHECK(c >= 0x20 && c <= 0x7e);
    for (const auto& s : advert->sources) {
      for (char c : s.name) FUZZ_CHECK(c >= 0x20 && c <= 0x7e);
      FUZZ_CHECK(s.channel <= 0x7FFF);
    }
  }
  // The walk on its own over everything after the 16-byte header, twice
  // (restart must give the same items).
  if (size > 16) {
    ip::livewire::CmsgWalk walk(in.bytes().subspan(16));
    std::size_t first = 0;
    while (walk.next()) ++first;
    walk.restart();
    std::size_t second = 0;
    while (walk.next()) ++second;
    FUZZ_CHECK(first == second);
    (void)walk.find(ip::livewire::tag("PSNM"), 3);
  }
  return 0;
}
