// A URL as a device, a manifest or the page hands it over, and the request
// made from it. Whatever the URL holds, the request is one request line and
// the three fixed header lines: no text of the URL can add a header or end
// the request early.
#include <string>
#include <string_view>

#include "fuzz_util.h"
#include "http/wire.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fuzz::Exact in(data, size);
  const auto target = http::wire::parse_url(in.text());
  if (!target.has_value()) return 0;
  FUZZ_CHECK(!target->host.empty());
  FUZZ_CHECK(target->path.starts_with("/"));
  FUZZ_CHECK(target->tls == in.text().starts_with("https://"));

  const std::string request = http::wire::request_text(*target);
  FUZZ_CHECK(request.starts_with("GET "));
  FUZZ_CHECK(request.ends_with("\r\n\r\n"));
  std::size_t lines = 0;
  for (std::size_t at = 0; (at = request.find('\n', at)) != std::string::npos; ++at) ++lines;
  FUZZ_CHECK(lines == 5);
  FUZZ_CHECK(request.find('\r') == request.find("\r\n"));
  for (char c : request) FUZZ_CHECK(c != '\0');
  return 0;
}
