#include "config/text.h"

#include <string>

#include "model/json.h"

namespace config::text {

std::optional<std::string> utf8_error(std::string_view text) {
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n;) {
    const int step = model::json::utf8_step(text.substr(i));
    if (step > 0) {
      i += static_cast<std::size_t>(step);
      continue;
    }
    // A valid lead byte whose sequence runs into the end is incomplete;
    // anything else is an invalid sequence of the bytes read so far.
    const auto k = static_cast<std::size_t>(-step);
    const auto b0 = static_cast<unsigned char>(text[i]);
    if (b0 >= 0xC2 && b0 <= 0xF4 && i + k >= n) return "incomplete utf-8 byte sequence from index " + std::to_string(i);
    return "invalid utf-8 sequence of " + std::to_string(k) + " bytes from index " + std::to_string(i);
  }
  return std::nullopt;
}

}  // namespace config::text
