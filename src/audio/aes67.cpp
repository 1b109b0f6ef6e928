#include "audio/aes67.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <string>

#include "audio/pcm.h"
#include "model/bytes.h"
#include "model/json.h"
#include "model/log.h"
#include "net/listener.h"

namespace audio::aes67 {
namespace {

constexpr std::string_view LOG_TARGET = "sonavel_survane_lib::audio::aes67";
constexpr std::size_t RTP_FIXED_HEADER = 12;
constexpr std::size_t RTP_EXTENSION_HEADER = 4;
constexpr std::uint8_t RTP_VERSION_MASK = 0xC0;
constexpr std::uint8_t RTP_VERSION_2 = 0x80;
constexpr std::uint8_t RTP_EXTENSION_BIT = 0x10;
constexpr std::uint8_t RTP_CC_MASK = 0x0F;

}  // namespace

std::optional<std::size_t> payload_offset(std::span<const std::uint8_t> datagram) {
  model::ByteReader r(datagram);
  const std::uint8_t first = r.u8();
  if (!r.ok() || (first & RTP_VERSION_MASK) != RTP_VERSION_2) return std::nullopt;
  // The fixed header and the CSRC list the CC field declares.
  r.seek(0);
  r.skip(RTP_FIXED_HEADER + 4 * static_cast<std::size_t>(first & RTP_CC_MASK));
  if ((first & RTP_EXTENSION_BIT) != 0 && r.remaining() >= RTP_EXTENSION_HEADER) {
    r.skip(2);  // profile-defined
    const std::size_t words = r.u16();
    r.skip(4 * words);
  }
  if (!r.ok() || r.remaining() == 0) return std::nullopt;
  return r.position();
}

void receive_loop(const ReceiveArgs& args, RingProducer ring, std::shared_ptr<Levels> levels,
                  model::RunningFlag running, model::AppHandle& app) {
  auto socket = net::open_listener(args.port, args.group, net::ReadTimeout::millis(RX_TIMEOUT_MS));
  if (!socket.has_value()) {
    const std::string text = fmt::format("monitor RX setup failed ({}:{}): {}", args.group.to_string(), args.port,
                                         socket.error().message);
    model::log::warn(LOG_TARGET, "{}", text);
    std::string payload;
    model::json::append_string(payload, text);
    app.emit("monitor:error", std::move(payload));
    return;
  }
  model::log::info(LOG_TARGET, "monitor RX on {}:{} ({}ch \u00b7 {}B/sample \u00b7 L{} R{})", args.group.to_string(),
                   args.port, args.channels, args.bytes_per_sample, args.left, args.right);

  auto processor = pcm::PcmProcessor::create(args.channels, args.bytes_per_sample, args.left, args.right,
                                             args.sample_rate);
  std::array<std::uint8_t, RX_BUFFER_SIZE> buffer{};
  while (model::is_running(running)) {
    // A hard receive error pauses as the listeners' retry does, instead of
    // being retried at once for ever.
    const auto got = net::receive_or_pause(*socket, buffer, running, net::LISTENER_RETRY);
    if (!got.has_value()) continue;
    const std::size_t size = got->size;
    if (size == 0) continue;
    const std::span<const std::uint8_t> datagram(buffer.data(), std::min(size, buffer.size()));
    const auto offset = payload_offset(datagram);
    if (!offset.has_value()) continue;
    if (levels->reset.exchange(false, std::memory_order_acq_rel)) processor.reset_loudness();
    if (const auto block = processor.process(datagram.subspan(*offset), ring)) levels->publish(*block);
  }
}

}  // namespace audio::aes67
