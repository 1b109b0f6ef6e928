/*
 * Turns the system's raw address list into the interfaces worth using. enumerate_addresses copies
 * the list into plain values, pairs_from filters it and keeps one address per name, and
 * interfaces_named chains the two, so the filter can also run on a list made by hand. Nothing is
 * cached: each call to interfaces_named or ipv4_ifaces asks the system again.
 */
#include "net/iface.h"

#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <string_view>

namespace net {
namespace {

std::string ascii_lower(std::string_view s) {
  // Changes A to Z only and leaves other bytes alone, so the result does not depend on the locale.
  std::string out(s);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Host-side adapters of container and hypervisor software on Linux: Docker
// (docker0, docker_gwbridge), libvirt (virbr0), VirtualBox host-only
// (vboxnet0), VMware (vmnet1, vmnet8), LXC and LXD bridges. Their audio
// never reaches the plant's network.
constexpr std::string_view LINUX_VIRTUAL_PREFIXES[] = {"docker", "virbr", "vboxnet", "vmnet", "lxcbr", "lxdbr"};

// Docker names its user-defined networks "br-" and the first 12 hex digits
// of the network id; other bridges named "br-..." (br-lan) are real LANs.
bool is_docker_network_bridge(std::string_view lower) {
  constexpr std::string_view PREFIX = "br-";
  constexpr std::size_t ID_DIGITS = 12;
  // The length must match exactly: "br-" and 12 digits make 15 characters, so "br-lan" with 6
  // fails here. The digit test below knows only a to f, hence the lowercased input.
  if (!lower.starts_with(PREFIX) || lower.size() != PREFIX.size() + ID_DIGITS) return false;
  return std::all_of(lower.begin() + PREFIX.size(), lower.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace

bool usable_lan(std::string_view name, Ipv4 addr) {
  if (addr.is_unspecified() || addr.is_link_local()) return false;
  const std::string lower = ascii_lower(name);
  if (lower.starts_with("vethernet")) return false;
  if (lower.find("vmware") != std::string::npos) return false;
  if (lower.find("virtualbox") != std::string::npos) return false;
  for (const auto prefix : LINUX_VIRTUAL_PREFIXES)
    if (lower.starts_with(prefix)) return false;
  if (is_docker_network_bridge(lower)) return false;
  return true;
}

std::vector<IfacePair> pairs_from(const std::vector<RawAddress>& addresses) {
  std::vector<IfacePair> out;
  for (const auto& a : addresses) {
    if (!a.ipv4 || a.addr.is_loopback() || !usable_lan(a.name, a.addr)) continue;
    const bool known = std::any_of(out.begin(), out.end(), [&](const IfacePair& p) { return p.name == a.name; });
    if (!known) out.push_back(IfacePair{a.name, a.addr});
  }
  return out;
}

std::vector<RawAddress> enumerate_addresses() {
  std::vector<RawAddress> out;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return out;
  for (ifaddrs* it = list; it != nullptr; it = it->ifa_next) {
    if (it->ifa_name == nullptr) continue;
    RawAddress a;
    a.name = it->ifa_name;
    // An interface without an address has a null ifa_addr. Its entry is still returned, with ipv4
    // false, and pairs_from drops it.
    if (it->ifa_addr != nullptr && it->ifa_addr->sa_family == AF_INET) {
      a.ipv4 = true;
      sockaddr_in sin{};
      std::memcpy(&sin, it->ifa_addr, sizeof sin);
      a.addr = Ipv4::from_network(sin.sin_addr.s_addr);
    }
    out.push_back(std::move(a));
  }
  // Names and addresses were copied into `out`, so nothing points into the list any more.
  freeifaddrs(list);
  return out;
}

std::vector<IfacePair> interfaces_named() { return pairs_from(enumerate_addresses()); }

std::vector<Ipv4> ipv4_ifaces() {
  std::vector<Ipv4> out;
  for (const auto& p : interfaces_named()) out.push_back(p.addr);
  return out;
}

std::vector<IfacePair> select_interfaces(const std::vector<IfacePair>& pairs, const std::vector<std::string>& names) {
  // An empty request means no restriction, while names that match nothing give an empty result.
  if (names.empty()) return pairs;
  std::vector<IfacePair> out;
  for (const auto& p : pairs)
    if (std::find(names.begin(), names.end(), p.name) != names.end()) out.push_back(p);
  return out;
}

std::vector<model::IfaceInfo> iface_infos(const std::vector<IfacePair>& pairs) {
  std::vector<model::IfaceInfo> out;
  out.reserve(pairs.size());
  for (const auto& p : pairs) out.push_back(model::IfaceInfo{p.name, p.addr.to_string()});
  return out;
}

}  // namespace net
