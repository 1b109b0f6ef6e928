// The browse side of device discovery for tests: the mDNS browser of the
// ruvo library, one context per interface text, listed through its flat
// interface the way the Dante bridge lists services.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "device/discovery.h"

struct ruvo_context;
struct ruvo_browse;

namespace testbed {

class RuvoServices {
 public:
  RuvoServices() = default;
  // Stops every browser and frees its context.
  ~RuvoServices();
  RuvoServices(const RuvoServices&) = delete;
  RuvoServices& operator=(const RuvoServices&) = delete;

  // The browsed services of `type` on `iface` (a context is made on the
  // first call, on the calling thread, so its browser lives in that
  // thread's network namespace). Empty while nothing is known.
  std::vector<device::discovery::BrowsedService> list(const std::string& iface, const std::string& type);

  // A lister for device::discovery::set_service_lister; `this` must
  // outlive its use.
  device::discovery::ServiceLister lister();

 private:
  struct Ctx {
    ruvo_context* ctx = nullptr;
    ruvo_browse* browse = nullptr;
  };
  std::mutex mutex_;
  std::unordered_map<std::string, Ctx> ctxs_;
};

}  // namespace testbed
