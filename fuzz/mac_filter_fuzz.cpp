// The MAC allow-list file. Every entry holds a 1- to 6-byte prefix, and a
// MAC built from an entry's prefix is matched by the first entry that
// covers it.
#include <array>

#include "device/macfilter.h"
#include "fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fuzz::Exact in(data, size);
  const auto filter = device::macfilter::MacFilter::parse(in.text());
  for (const auto& entry : filter.entries()) {
    FUZZ_CHECK(!entry.prefix.empty() && entry.prefix.size() <= 6);
    std::array<std::uint8_t, 6> mac{};
    std::copy(entry.prefix.begin(), entry.prefix.end(), mac.begin());
    const auto* hit = filter.match(mac);
    FUZZ_CHECK(hit != nullptr);
    FUZZ_CHECK(std::equal(hit->prefix.begin(), hit->prefix.end(), mac.begin()));
  }
  return 0;
}
