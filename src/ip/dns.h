// A web service of a device, as DNS-SD browsing finds it or a port probe
// opens it.
#pragma once

#include <cstdint>
#include <string>

namespace ip::dns {

// One web service of a device.
struct HttpSvc {
  std::string name;  // DNS-SD instance label; empty for a probed service
  std::string txt;   // TXT text, NULs replaced by spaces; empty for a probed service
  std::uint16_t port = 0;
  bool secure = false;  // HTTPS ("_https._tcp.local." or a port-443 probe)

  bool operator==(const HttpSvc&) const = default;
};

}  // namespace ip::dns
