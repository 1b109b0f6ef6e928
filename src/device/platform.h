// The two system calls of device admission, kept thin: a bounded TCP
// connect to a web port, and one run of the system's `arp` program. Both
// log nothing and never throw.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "net/ipv4.h"

namespace device::platform {

// The ARP table tool of net-tools (Linux) and of macOS, by absolute path:
// it lives in an sbin folder that is not on an ordinary user's PATH.
inline constexpr const char* ARP_PROGRAM = "/usr/sbin/arp";

// True when a TCP connection to address:port is established within
// `timeout`. Nothing is sent; the connection is closed at once.
bool tcp_connects(net::Ipv4 address, std::uint16_t port, std::chrono::milliseconds timeout);

// Runs `arp -a -n ADDR` (`arp -n ADDR` on macOS) without a shell, with
// LC_ALL=C and standard input and error on /dev/null, and gives its
// standard output, at most 64 KiB of it. The exit status is not examined.
// None when the program cannot be started; a run that takes longer than
// 5 s is killed and gives what it printed so far.
std::optional<std::string> arp_output(net::Ipv4 address);

}  // namespace device::platform
