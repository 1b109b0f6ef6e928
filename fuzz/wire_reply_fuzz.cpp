// One Dante control reply parser per build (RUVO_FUZZ_PARSER 1..5). The
// input is copied to a buffer of exactly its size, so any read past the
// received bytes is caught by AddressSanitizer.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "wire.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::unique_ptr<std::uint8_t[]> exact(new std::uint8_t[size == 0 ? 1 : size]);
  if (size > 0) std::memcpy(exact.get(), data, size);
  const std::uint8_t* p = size == 0 ? nullptr : exact.get();
  using namespace ruvo::wire;
#if RUVO_FUZZ_PARSER == 1
  channel_count out;
  (void)parse_channel_count(p, size, out);
#elif RUVO_FUZZ_PARSER == 2
  device_settings out{};
  (void)parse_device_settings(p, size, out);
#elif RUVO_FUZZ_PARSER == 3
  std::vector<rx_channel_record> out;
  if (parse_rx_channels(p, size, out) && out.size() > 64) __builtin_trap();
  for (const auto& r : out)
    if (r.name.size() > MAX_TEXT || r.tx_channel.size() > MAX_TEXT || r.tx_device.size() > MAX_TEXT) __builtin_trap();
#elif RUVO_FUZZ_PARSER == 4
  std::vector<tx_channel_record> out;
  if (parse_tx_channels(p, size, out) && out.size() > 128) __builtin_trap();
#elif RUVO_FUZZ_PARSER == 5
  rx_flow_status out;
  if (parse_rx_flow_status(p, size, out) && size < RX_FLOW_STATUS_MIN_SIZE) __builtin_trap();
#else
#error "RUVO_FUZZ_PARSER must be 1..5"
#endif
  return 0;
}
