// A device's web page as the admission job fetches it: the vendor named by
// its <title> or its text.
#include "device/admission.h"
#include "fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fuzz::Exact in(data, size);
  if (auto vendor = device::discovery::vendor_from_page(in.text())) {
    FUZZ_CHECK(!vendor->empty());
    FUZZ_CHECK(fuzz::is_json("\"" + *vendor + "\""));
  }
  return 0;
}
