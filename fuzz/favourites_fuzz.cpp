// The favourites file and the save_favourites argument: any JSON text, deep
// nesting included. Sets that were read, written in the file's form and
// read again come back as their tidy form.
#include "config/config.h"
#include "fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fuzz::Exact in(data, size);
  const auto sets = config::parse_favourites(in.text());
  if (!sets.has_value()) {
    FUZZ_CHECK(!sets.error().empty());
    return 0;
  }
  const auto tidy = sets->tidied();
  const std::string file = config::favourites_file_text(tidy);
  FUZZ_CHECK(fuzz::is_json(file));
  const auto again = config::parse_favourites(file);
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(again->tidied() == tidy);
  return 0;
}
