// The update manifest as the maker's server sends it (version, installer
// URL, digest), the version reader and the status the page receives, which
// must be valid JSON.
#include <optional>
#include <string>

#include "fuzz_util.h"
#include "http/update.h"
#include "model/records.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fuzz::Exact in(data, size);
  const auto status = http::update::status_from_manifest(std::string(in.text()), "https://example.invalid/setup.exe");
  FUZZ_CHECK(fuzz::is_json(model::to_json(status)));
  if (status.available) FUZZ_CHECK(http::update::version_key(status.latest).has_value());
  (void)http::update::version_key(in.text());
  return 0;
}
