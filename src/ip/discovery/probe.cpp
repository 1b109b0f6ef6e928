#include "ip/discovery/probe.h"

#include <mutex>
#include <utility>

namespace ip::discovery {
namespace {

std::mutex probe_mutex;
WebuiProbe installed;

}  // namespace

WebuiProbe set_webui_probe(WebuiProbe probe) {
  std::lock_guard lock(probe_mutex);
  return std::exchange(installed, std::move(probe));
}

void probe_device_webui(const std::shared_ptr<model::AppHandle>& app, bool skip, net::Ipv4 address,
                        const std::string& nic) {
  if (skip) return;
  WebuiProbe probe;
  {
    std::lock_guard lock(probe_mutex);
    probe = installed;
  }
  if (probe) probe(app, address, nic);
}

}  // namespace ip::discovery
