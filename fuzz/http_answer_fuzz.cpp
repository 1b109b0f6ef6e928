// A web server's whole answer as the HTTP client collects it: the status
// word of the first line, the end of the header, the body after it.
#include <algorithm>
#include <string_view>

#include "fuzz_util.h"
#include "http/wire.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fuzz::Exact in(data, size);
  const auto answer = http::wire::parse_answer(in.bytes());
  const auto end = in.text().find("\r\n\r\n");
  if (end == std::string_view::npos) {
    FUZZ_CHECK(!answer.has_value());
    return 0;
  }
  if (!answer.has_value()) return 0;
  // The body is every byte after the first blank line, untouched.
  const auto body = in.bytes().subspan(end + 4);
  FUZZ_CHECK(answer->body.size() == body.size());
  FUZZ_CHECK(std::equal(body.begin(), body.end(), answer->body.begin()));
  return 0;
}
