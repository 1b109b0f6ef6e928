// The mDNS packet walk and the record handler on one table that lives
// across inputs, so that later packets meet the state earlier ones left
// (and the table caps are reached). The packet is copied to a buffer of
// exactly its size.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "mdns.h"

namespace {

ruvo::mdns::browser_impl& tables() {
  static ruvo::mdns::browser_impl* impl = [] {
    auto* t = new ruvo::mdns::browser_impl();
    t->extra_types = {"_ravenna_session._sub._rtsp._tcp.local.", "_ravenna._sub._rtsp._tcp.local.",
                      "_ravenna._sub._http._tcp.local.", "_http._tcp.local.", "_https._tcp.local."};
    return t;
  }();
  return *impl;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::unique_ptr<std::uint8_t[]> exact(new std::uint8_t[size == 0 ? 1 : size]);
  if (size > 0) std::memcpy(exact.get(), data, size);
  const std::uint8_t* p = exact.get();
  auto& impl = tables();
  ruvo::mdns::walk_packet(p, size,
                          [&](int section, std::uint16_t rtype, std::size_t name, std::size_t at, std::size_t length) {
                            return ruvo::mdns::on_record(section, rtype, p, size, name, at, length, impl);
                          });
  // Now and then, build the queries the browser would send next (the
  // sweep walks every known name, so not on every input).
  static unsigned turn = 0;
  if (++turn % 1024 == 0) {
    const auto [resolve, hosts] = ruvo::mdns::sweep(impl);
    std::uint8_t buffer[2048];
    for (const auto& qs : ruvo::mdns::resolve_batches(resolve))
      (void)ruvo::mdns::build_query(buffer, sizeof buffer, qs);
    for (const auto& qs : ruvo::mdns::address_batches(hosts)) (void)ruvo::mdns::build_query(buffer, sizeof buffer, qs);
  }
  {
    std::lock_guard<std::mutex> lock(impl.mutex);
    if (impl.names.size() > ruvo::mdns::MAX_NAMES || impl.device_states.size() > ruvo::mdns::MAX_NAMES ||
        impl.bundle_states.size() > ruvo::mdns::MAX_NAMES || impl.svc_states.size() > ruvo::mdns::MAX_NAMES ||
        impl.address_cache.size() > ruvo::mdns::MAX_CACHED_ADDRESSES)
      __builtin_trap();
    impl.pending.clear();
  }
  ruvo::mdns::on_record(ruvo::mdns::SECTION_ANSWER, ruvo::mdns::TYPE_TXT, p, size, 0, 0, size, impl);
  return 0;
}
