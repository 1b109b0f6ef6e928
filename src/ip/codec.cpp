/*
 * Builds codec texts that begin with the encoding or bit depth, the part sample_width matches when
 * it reads them back.
 */
#include "ip/codec.h"

#include <fmt/format.h>

namespace ip::codec {
namespace {

constexpr std::string_view AES67_UNNAMED = "AES67 / SDP";

}  // namespace

std::string aes67(std::string_view encoding) {
  if (encoding.empty()) return std::string(AES67_UNNAMED);
  return fmt::format("{} (AES67)", encoding);
}

std::string ravenna(std::string_view encoding) { return fmt::format("{} (RAVENNA)", encoding); }

std::string dante(unsigned bit_depth) { return fmt::format("L{} (Dante)", bit_depth == 0 ? 24u : bit_depth); }

std::optional<unsigned> sample_width(std::string_view codec) {
  if (codec.empty()) return 3u;
  if (codec.starts_with("L16")) return 2u;
  if (codec.starts_with("L24")) return 3u;
  if (codec.starts_with(AES67_UNNAMED)) return 3u;
  if (codec.starts_with("L32")) return 4u;
  // The mDNS-only texts end here, as they name no sample format.
  return std::nullopt;
}

}  // namespace ip::codec
