// A small sender of our own in the peer namespace: it repeats a set of
// built clock datagrams every 200 ms, each from a chosen peer address to a
// multicast group and port, until stopped. Used where no independent
// sender exists (PTP version 1, the Livewire clock).
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/ipv4.h"
#include "support/netns.h"

namespace clocktest {

struct Datagram {
  std::vector<std::uint8_t> bytes;
  std::string from;  // a peer-side address of the bed
  std::string group;
  std::uint16_t port = 0;
};

class PeerSender {
 public:
  explicit PeerSender(const testbed::Bed& bed) : bed_(bed) {}
  ~PeerSender() { stop(); }
  PeerSender(const PeerSender&) = delete;
  PeerSender& operator=(const PeerSender&) = delete;

  void set(std::vector<Datagram> list) {
    std::lock_guard lock(mutex_);
    list_ = std::move(list);
  }

  void start() {
    running_ = true;
    thread_ = bed_.peer_thread([this] { loop(); });
  }

  void stop() {
    running_ = false;
    if (thread_.joinable()) thread_.join();
  }

 private:
  void loop() {
    std::map<std::string, int> sockets;
    while (running_) {
      std::vector<Datagram> list;
      {
        std::lock_guard lock(mutex_);
        list = list_;
      }
      for (const auto& d : list) {
        auto it = sockets.find(d.from);
        if (it == sockets.end()) it = sockets.emplace(d.from, open_from(d.from)).first;
        const int fd = it->second;
        if (fd < 0) continue;
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(d.port);
        to.sin_addr.s_addr = net::Ipv4::parse(d.group)->to_network();
        ::sendto(fd, d.bytes.data(), d.bytes.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to), sizeof to);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    for (auto& [from, fd] : sockets)
      if (fd >= 0) ::close(fd);
  }

  static int open_from(const std::string& from) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    const auto addr = net::Ipv4::parse(from);
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = addr->to_network();
    in_addr ifa{};
    ifa.s_addr = addr->to_network();
    const int ttl = 1;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&sin), sizeof sin) != 0 ||
        ::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &ifa, sizeof ifa) != 0 ||
        ::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl) != 0) {
      ::close(fd);
      return -1;
    }
    return fd;
  }

  const testbed::Bed& bed_;
  std::atomic<bool> running_{false};
  std::mutex mutex_;
  std::vector<Datagram> list_;
  std::thread thread_;
};

}  // namespace clocktest
