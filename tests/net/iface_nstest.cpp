// The interface rules on real interfaces: dummy links inside the dut
// namespace of the test bed (veth pairs, as the dummy driver may be
// missing), named like the virtual adapters of desktop hypervisors and of
// container software (Linux names have at most 15 bytes and no spaces).
// The other end of each pair carries no address, so it is never listed.
#include <gtest/gtest.h>

#include "net/iface.h"
#include "support/netns.h"

namespace {

using net::IfacePair;
using net::Ipv4;

Ipv4 ip(const char* text) { return *Ipv4::parse(text); }

TEST(IfaceOnRealLinks, ListingFollowsTheRules) {
  SURVANE_BED(bed);
  struct Link {
    std::string name;
    std::vector<std::string> addrs;  // "-6 addr" for IPv6
  };
  const std::vector<Link> links = {
      {"lan0", {"169.254.3.4/16", "192.168.1.20/24"}},
      {"lan1", {"10.20.0.5/24", "10.30.0.5/24"}},
      {"vEthernet(WSL)", {"172.20.0.1/20"}},
      {"VMwareNet8", {"192.168.100.1/24"}},
      {"vboxVIRTUALBOX", {"192.168.56.1/24"}},
      {"v6only", {"-6 2001:db8::1/64"}},
      {"linklocal", {"169.254.9.9/16"}},
      {"docker0", {"172.17.0.1/16"}},
      {"br-3f2a9c1d7e44", {"172.19.0.1/16"}},
      {"virbr0", {"192.168.122.1/24"}},
      {"vboxnet0", {"192.168.57.1/24"}},
      {"vmnet8", {"172.16.5.1/24"}},
      {"lxcbr0", {"10.0.3.1/24"}},
      {"lxdbr0", {"10.10.10.1/24"}},
  };
  int n = 0;
  for (const auto& l : links) {
    const std::string other = "xp" + std::to_string(n++);
    ASSERT_TRUE(bed->ip_dut({"link", "add", l.name, "type", "veth", "peer", "name", other})) << l.name;
    ASSERT_TRUE(bed->ip_dut({"link", "set", other, "up"}));
    for (const auto& a : l.addrs) {
      if (a.rfind("-6 ", 0) == 0) {
        ASSERT_TRUE(bed->ip_dut({"-6", "addr", "add", a.substr(3), "dev", l.name, "nodad"}));
      } else {
        ASSERT_TRUE(bed->ip_dut({"addr", "add", a, "dev", l.name}));
      }
    }
    ASSERT_TRUE(bed->ip_dut({"link", "set", l.name, "up"}));
  }

  bed->enter_dut();
  const std::vector<IfacePair> want = {
      {"dut0", ip("10.77.0.1")}, {"lan0", ip("192.168.1.20")}, {"lan1", ip("10.20.0.5")}};
  EXPECT_EQ(net::interfaces_named(), want);
  EXPECT_EQ(net::ipv4_ifaces(), (std::vector<Ipv4>{ip("10.77.0.1"), ip("192.168.1.20"), ip("10.20.0.5")}));
  EXPECT_EQ(net::select_interfaces(net::interfaces_named(), {"lan1", "LAN0"}),
            (std::vector<IfacePair>{{"lan1", ip("10.20.0.5")}}));

  // The enumeration itself saw the dropped ones, IPv6 included.
  const auto raw = net::enumerate_addresses();
  const auto seen = [&](const std::string& name, bool ipv4) {
    return std::any_of(raw.begin(), raw.end(),
                       [&](const net::RawAddress& a) { return a.name == name && a.ipv4 == ipv4; });
  };
  EXPECT_TRUE(seen("v6only", false));
  EXPECT_FALSE(seen("v6only", true));
  EXPECT_TRUE(seen("vEthernet(WSL)", true));
  EXPECT_TRUE(seen("lo", true));
  bed->leave();
}

}  // namespace
