/*
 * Keeps one running mDNS browser per interface text and copies its records into discovery entries.
 * The first request for an interface starts the browser; later ones reuse it from the map. One
 * mutex is held throughout, so listings run one at a time.
 */
#include "support/devices_browse.h"

#include <fmt/format.h>

#include "ruvo.h"

namespace testbed {

RuvoServices::~RuvoServices() {
  std::lock_guard lock(mutex_);
  for (auto& [iface, c] : ctxs_) {
    if (c.browse) ruvo_browse_stop(c.browse);
    if (c.ctx) ruvo_context_destroy(c.ctx);
  }
  ctxs_.clear();
}

std::vector<device::discovery::BrowsedService> RuvoServices::list(const std::string& iface, const std::string& type) {
  std::lock_guard lock(mutex_);
  auto it = ctxs_.find(iface);
  if (it == ctxs_.end()) {
    Ctx c;
    if (ruvo_context_create(&c.ctx) != 0 || c.ctx == nullptr) return {};
    ruvo_context_set_interface(c.ctx, iface.c_str());
    // Both types are registered before browsing starts; later calls reuse this context and add
    // none.
    ruvo_context_add_service_type(c.ctx, "_http._tcp.local.");
    ruvo_context_add_service_type(c.ctx, "_https._tcp.local.");
    if (ruvo_browse_start(c.ctx, &c.browse) != 0 || c.browse == nullptr) {
      ruvo_context_destroy(c.ctx);
      return {};
    }
    // Stored only once browsing has started, so a failed attempt is retried on the next call.
    it = ctxs_.emplace(iface, c).first;
  }
  std::size_t count = 0;
  // With no buffer, this call only asks for the count that sizes `records`.
  if (ruvo_browse_list_services(it->second.browse, type.c_str(), nullptr, 0, &count) != 0 || count == 0) return {};
  std::vector<ruvo_service_info> records(count);
  if (ruvo_browse_list_services(it->second.browse, type.c_str(), records.data(), records.size(), &count) != 0)
    return {};
  std::vector<device::discovery::BrowsedService> out;
  for (std::size_t i = 0; i < count; ++i) {
    const auto& r = records[i];
    device::discovery::BrowsedService s;
    s.name = r.instance ? r.instance : "";
    s.ip = fmt::format("{}.{}.{}.{}", r.ip[0], r.ip[1], r.ip[2], r.ip[3]);
    s.port = r.port;
    // The TXT block: items of "key=value" each ended by NUL, then an empty item.
    for (const char* p = r.txt; p && *p;) {
      const std::string item(p);
      s.txt += item;
      // Keeps each item's NUL but not the closing empty item: "a=1", "b=2" give 8 bytes.
      s.txt += '\0';
      p += item.size() + 1;
    }
    out.push_back(std::move(s));
  }
  return out;
}

device::discovery::ServiceLister RuvoServices::lister() {
  return [this](const std::string& iface, const std::string& type) { return list(iface, type); };
}

}  // namespace testbed
