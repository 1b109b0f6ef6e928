// A stand-in Livewire node for the LWRP tests: a TCP server on port 93 that
// answers "VER" and "DST" with a scripted reply and records every command
// it receives. No independent LWRP implementation runs here; the replies
// follow the Livewire routing protocol's line format. Run it on a thread
// inside the peer namespace.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/netns.h"

namespace lwtest {

class FakeTerminal {
 public:
  enum class Mode {
    reply,    // the whole reply at once after the first command
    trickle,  // one byte of "VER " noise every 100 ms, never "END"
    partial,  // half a reply, then silence with the connection open
  };

  void set_reply(std::string reply) {
    std::lock_guard lock(mutex_);
    reply_ = std::move(reply);
  }
  void set_mode(Mode m) { mode_ = m; }
  void stop() { stop_ = true; }
  bool ready() const { return ready_; }
  int connections() const { return connections_; }
  std::vector<std::string> received() const {
    std::lock_guard lock(mutex_);
    return received_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    received_.clear();
    connections_ = 0;
  }

  // Serves until stop(); call on a thread inside the namespace.
  void run(std::uint16_t port = 93) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(fd, 16) != 0) {
      ::close(fd);
      return;
    }
    ready_ = true;
    while (!stop_) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const int c = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      ++connections_;
      serve(c);
      ::close(c);
    }
    ::close(fd);
  }

 private:
  void serve(int c) {
    std::string got;
    char buf[2048];
    // Read what the client sends within a short while.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    while (std::chrono::steady_clock::now() < until && got.find("\r\n") == std::string::npos) {
      pollfd p{c, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      const auto n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) break;
      got.append(buf, static_cast<std::size_t>(n));
    }
    // Give the rest of a two-line write a moment to arrive.
    pollfd p{c, POLLIN, 0};
    while (::poll(&p, 1, 30) > 0) {
      const auto n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) break;
      got.append(buf, static_cast<std::size_t>(n));
    }
    std::string reply;
    {
      std::lock_guard lock(mutex_);
      received_.push_back(got);
      reply = reply_;
    }
    switch (mode_.load()) {
      case Mode::reply: (void)::send(c, reply.data(), reply.size(), MSG_NOSIGNAL); break;
      case Mode::partial: {
        (void)::send(c, reply.data(), reply.size() / 2, MSG_NOSIGNAL);
        linger_open(c, std::chrono::milliseconds(2500));
        break;
      }
      case Mode::trickle:
        for (int i = 0; i < 600 && !stop_; ++i) {
          const char ch = "VER x\r\n"[i % 7];
          if (::send(c, &ch, 1, MSG_NOSIGNAL) <= 0) break;
          std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        break;
    }
  }
  // Keeps the connection open (the client closes first or time passes).
  void linger_open(int c, std::chrono::milliseconds d) {
    const auto until = std::chrono::steady_clock::now() + d;
    char buf[256];
    while (!stop_ && std::chrono::steady_clock::now() < until) {
      pollfd p{c, POLLIN, 0};
      if (::poll(&p, 1, 50) > 0 && ::recv(c, buf, sizeof buf, 0) <= 0) return;
    }
  }

  mutable std::mutex mutex_;
  std::string reply_;
  std::vector<std::string> received_;
  std::atomic<Mode> mode_{Mode::reply};
  std::atomic<bool> stop_{false};
  std::atomic<bool> ready_{false};
  std::atomic<int> connections_{0};
};

// A FakeTerminal serving on port 93 on a thread in the bed's peer namespace,
// from construction (once it listens, or after a second) until destruction.
class PeerTerminal : public FakeTerminal {
 public:
  explicit PeerTerminal(const testbed::Bed& bed) : server_(bed.peer_thread([this] { run(); })) {
    for (int i = 0; i < 100 && !ready(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ~PeerTerminal() {
    stop();
    server_.join();
  }
  PeerTerminal(const PeerTerminal&) = delete;
  PeerTerminal& operator=(const PeerTerminal&) = delete;

 private:
  std::thread server_;
};

}  // namespace lwtest
