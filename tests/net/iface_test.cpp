/*
 * Pins down, with tables of cases, how IPv4 text is parsed and which interface addresses count as
 * usable. Hand-built RawAddress rows go through pairs_from, which gives at most one IfacePair per
 * name; select_interfaces narrows such pairs by name, and iface_infos turns them into names with
 * address text. The functions get all their input as arguments, so the results do not depend on
 * the interfaces of the machine running the tests.
 */
#include "net/iface.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using net::IfacePair;
using net::Ipv4;
using net::RawAddress;

// The result of parse is dereferenced unchecked, so pass only well-formed addresses.
Ipv4 ip(const char* text) { return *Ipv4::parse(text); }
RawAddress v4(const char* name, const char* addr) { return RawAddress{name, true, ip(addr)}; }
// A row that is not IPv4: the flag is false and the address is only a default value.
RawAddress other(const char* name) { return RawAddress{name, false, Ipv4{}}; }

TEST(Ipv4, ParseAndWrite) {
  struct Case {
    std::string text;
    std::optional<std::uint32_t> want;
  };
  // Parsing is strict: exactly four decimal parts from 0 to 255, with no sign, space or empty
  // part, and "0004" is refused although its value would fit. The first part lands in the top
  // byte: 239, 69, 1, 10 are EF, 45, 01, 0A, giving 0xEF45010A.
  const std::vector<Case> cases = {
      {"239.69.1.10", 0xEF45010Au},
      {"0.0.0.0", 0u},
      {"255.255.255.255", 0xFFFFFFFFu},
      {"1.2.3", std::nullopt},
      {"1.2.3.4.5", std::nullopt},
      {"1.2.3.256", std::nullopt},
      {" 1.2.3.4", std::nullopt},
      {"1.2.3.4 ", std::nullopt},
      {"1..3.4", std::nullopt},
      {"+1.2.3.4", std::nullopt},
      {"-1.2.3.4", std::nullopt},
      {"a.b.c.d", std::nullopt},
      {"", std::nullopt},
      {"1.2.3.0004", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = Ipv4::parse(c.text);
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.text;
    if (got) {
      EXPECT_EQ(got->value, *c.want);
      // Writing the value back must reproduce the input text, so an accepted case added to the
      // table has to be in the form to_string writes.
      EXPECT_EQ(got->to_string(), c.text);
      EXPECT_EQ(Ipv4::from_network(got->to_network()), *got);
    }
  }
  EXPECT_TRUE(ip("224.0.0.1").is_multicast());
  EXPECT_TRUE(ip("239.255.255.255").is_multicast());
  EXPECT_FALSE(ip("240.0.0.1").is_multicast());
  EXPECT_FALSE(ip("223.255.255.255").is_multicast());
}

TEST(Iface, UsableLan) {
  struct Case {
    std::string name;
    std::string addr;
    bool want;
  };
  const std::vector<Case> cases = {
      {"en0", "192.168.1.20", true},
      {"eth0", "0.0.0.0", false},
      {"eth0", "169.254.3.4", false},
      {"eth0", "169.253.255.255", true},
      {"eth0", "169.255.0.1", true},
      {"vEthernet (WSL)", "172.20.0.1", false},
      {"VETHERNET", "172.20.0.1", false},
      {"my vEthernet", "172.20.0.1", true},  // only a leading "vethernet" counts
      {"VMware Network Adapter VMnet8", "192.168.56.1", false},
      {"vmnet-VMWARE", "192.168.56.1", false},
      {"VirtualBox Host-Only Network", "192.168.56.1", false},
      {"xVIRTUALBOXx", "192.168.56.1", false},
      {"veth0", "10.0.0.1", true},
      {"lo", "127.0.0.1", true},  // loopback is dropped by the listing, not here
      // Linux host adapters of containers and hypervisors.
      {"docker0", "172.17.0.1", false},
      {"docker_gwbridge", "172.18.0.1", false},
      {"br-3f2a9c1d7e44", "172.19.0.1", false},
      {"BR-3F2A9C1D7E44", "172.19.0.1", false},
      {"br-lan", "192.168.1.1", true},          // a real bridge, not Docker's
      {"br-3f2a9c1d7e4", "172.19.0.1", true},   // 11 digits
      {"br-3f2a9c1d7e4g", "172.19.0.1", true},  // not hex
      {"virbr0", "192.168.122.1", false},
      {"virbr0-nic", "192.168.122.1", false},
      {"vboxnet0", "192.168.56.1", false},
      {"vmnet8", "172.16.5.1", false},
      {"lxcbr0", "10.0.3.1", false},
      {"lxdbr0", "10.10.10.1", false},
      {"mydocker", "10.0.0.1", true},  // the Linux names count only as a prefix
      {"eth0.docker", "10.0.0.1", true},
      // The test beds' own links stay usable.
      {"dut0", "10.77.0.1", true},
      {"peer0", "10.77.0.2", true},
      {"nic0", "10.78.0.1", true},
      {"nic1", "10.81.0.1", true},
      {"web0", "10.81.0.2", true},
  };
  for (const auto& c : cases) EXPECT_EQ(net::usable_lan(c.name, ip(c.addr.c_str())), c.want) << c.name << " " << c.addr;
}

TEST(Iface, PairsFromEnumeration) {
  struct Case {
    std::string what;
    std::vector<RawAddress> in;
    std::vector<IfacePair> want;
  };
  const std::vector<Case> cases = {
      {"link-local then usable: the usable one",
       {v4("en0", "169.254.3.4"), v4("en0", "192.168.1.20")},
       {{"en0", ip("192.168.1.20")}}},
      {"two usable: the first", {v4("en0", "192.168.1.20"), v4("en0", "10.0.0.1")}, {{"en0", ip("192.168.1.20")}}},
      {"loopback, IPv6-only and virtual adapters dropped",
       {v4("lo0", "127.0.0.1"), other("lo0"), other("en5"), other("en5"), v4("vEthernet (Default)", "172.17.0.1"),
        v4("VMware Network Adapter", "192.168.100.1"), v4("VirtualBox Host-Only", "192.168.56.1"),
        v4("en1", "10.1.1.1")},
       {{"en1", ip("10.1.1.1")}}},
      {"127/8 other than 127.0.0.1", {v4("en0", "127.5.5.5")}, {}},
      {"system order kept, not sorted",
       {v4("wlan0", "192.168.1.5"), v4("eth1", "10.0.0.1"), v4("eth0", "10.0.1.1"), v4("wlan0", "192.168.1.6")},
       {{"wlan0", ip("192.168.1.5")}, {"eth1", ip("10.0.0.1")}, {"eth0", ip("10.0.1.1")}}},
      {"0.0.0.0 skipped, later address kept",
       {v4("eth0", "0.0.0.0"), v4("eth0", "10.0.0.1")},
       {{"eth0", ip("10.0.0.1")}}},
      {"names differ by case are different interfaces",
       {v4("en0", "10.0.0.1"), v4("EN0", "10.0.0.2")},
       {{"en0", ip("10.0.0.1")}, {"EN0", ip("10.0.0.2")}}},
      {"empty enumeration", {}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(net::pairs_from(c.in), c.want) << c.what;
}

TEST(Iface, SelectInterfaces) {
  const std::vector<IfacePair> pairs = {{"en0", ip("10.0.0.1")}, {"en1", ip("10.0.1.1")}, {"en2", ip("10.0.2.1")}};
  struct Case {
    std::vector<std::string> names;
    std::vector<IfacePair> want;
  };
  // No names means no filter, so all pairs come back, while names that match nothing give an empty
  // list. Matching is exact, case included, and a repeated name does not repeat its pair.
  const std::vector<Case> cases = {
      {{}, pairs},
      {{"wlan9"}, {}},
      {{"EN0"}, {}},
      {{"en2", "en0"}, {pairs[0], pairs[2]}},  // the pairs' order, not the request's
      {{"en1", "en1", "nope"}, {pairs[1]}},
  };
  for (const auto& c : cases) EXPECT_EQ(net::select_interfaces(pairs, c.names), c.want);
  EXPECT_EQ(net::iface_infos(pairs)[1], (model::IfaceInfo{"en1", "10.0.1.1"}));
}

}  // namespace
