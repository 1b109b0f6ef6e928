// The monitor's RTP receiver (RFC 3550): one multicast listener for the
// monitored group and port, the RTP header skipped, the payload handed to
// the stream's PcmProcessor. One datagram at a time, in arrival order: no
// jitter buffer, no reordering, no check of the sender.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "audio/levels.h"
#include "audio/ring.h"
#include "model/app.h"
#include "model/thread.h"
#include "net/ipv4.h"

namespace audio::aes67 {

inline constexpr std::size_t RX_BUFFER_SIZE = 2048;
// The largest payload read: a whole buffer after the 12-byte fixed header.
inline constexpr std::size_t MAX_PAYLOAD = RX_BUFFER_SIZE - 12;
inline constexpr std::int64_t RX_TIMEOUT_MS = 200;

// Where the payload of an RTP version 2 datagram starts: after the 12-byte
// fixed header, the CSRC list (4 × CC bytes) and, when the X bit is set and
// the extension header is complete, the extension (4 + 4 × its length).
// Nullopt when the datagram holds no payload, or when its first byte is not
// a version 2 header (outside 0x80..0xBF): such a datagram is no RTP audio.
std::optional<std::size_t> payload_offset(std::span<const std::uint8_t> datagram);

struct ReceiveArgs {
  net::Ipv4 group;
  std::uint16_t port = 0;
  unsigned channels = 0;
  unsigned bytes_per_sample = 0;
  unsigned left = 0;
  unsigned right = 0;
  std::uint32_t sample_rate = 0;
};

// Body of the thread "aes67-rx". Opens the listener (joined on every usable
// interface, 200 ms read time-out); when that fails it logs and emits
// "monitor:error" with "monitor RX setup failed ({group}:{port}): {error}"
// and returns, leaving the ring and the levels untouched. Otherwise it
// meters and forwards every datagram until the flag is cleared. `app` must
// outlive the call.
void receive_loop(const ReceiveArgs& args, RingProducer ring, std::shared_ptr<Levels> levels,
                  model::RunningFlag running, model::AppHandle& app);

}  // namespace audio::aes67
