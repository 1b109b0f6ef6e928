// Which network interfaces count: every interface with a usable IPv4
// address, first address per name, in the order the system lists them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "model/records.h"
#include "net/ipv4.h"

namespace net {

struct IfacePair {
  std::string name;
  Ipv4 addr;

  bool operator==(const IfacePair&) const = default;
};

// One interface address as the system enumerates it. `ipv4` is false for
// every other family (IPv6 included), and `addr` is then meaningless.
struct RawAddress {
  std::string name;
  bool ipv4 = false;
  Ipv4 addr;
};

// False for 0.0.0.0, 169.254.0.0/16, and names that (ASCII case ignored)
// begin with "vethernet" or contain "vmware" or "virtualbox", and the Linux
// host adapters of the same kind: names beginning with "docker", "virbr",
// "vboxnet", "vmnet", "lxcbr" or "lxdbr", and Docker's "br-" followed by
// 12 hex digits.
bool usable_lan(std::string_view name, Ipv4 addr);

// The interface pairs of an enumeration: IPv4 only, no 127.0.0.0/8, usable
// addresses only, the first address of each name, in enumeration order.
std::vector<IfacePair> pairs_from(const std::vector<RawAddress>& addresses);

// The system's interface addresses in its own order; empty when the
// enumeration fails.
std::vector<RawAddress> enumerate_addresses();

// pairs_from(enumerate_addresses()).
std::vector<IfacePair> interfaces_named();

// The addresses of interfaces_named(), same order.
std::vector<Ipv4> ipv4_ifaces();

// With no requested names, every pair; otherwise the pairs whose name
// equals one of them byte for byte, in the pairs' order.
std::vector<IfacePair> select_interfaces(const std::vector<IfacePair>& pairs, const std::vector<std::string>& names);

// The page's form of each pair.
std::vector<model::IfaceInfo> iface_infos(const std::vector<IfacePair>& pairs);

}  // namespace net
