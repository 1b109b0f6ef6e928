// A fake Dante device for the control library's tests: a UDP responder on
// the control port that answers the control (0x27FF) and flow-control
// (0x2809) requests from a table of channels, subscriptions and flows. It
// encodes its replies on its own (not with the library's builders), and
// can misbehave on purpose: stay silent for the first requests, answer from
// the wrong port or address, send stray datagrams first, or report failure.
// Run it inside the test bed's peer namespace (start() from a peer thread
// or with Bed::in_peer).
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testbed {

struct FakeRxChannel {
  std::uint16_t number = 0;
  std::string name{};
  std::string tx_channel{};  // subscription, empty when none
  std::string tx_device{};
  std::uint16_t status = 0;
  std::uint32_t sample_rate = 48000;
  int page = -1;  // >= 0: listed on that page whatever its number
};

struct FakeTxChannel {
  std::uint16_t number = 0;
  std::string name{};
  int page = -1;
};

// What the flow status reply reports for one receive channel.
struct FakeFlow {
  std::uint16_t rx_channel = 0;
  std::uint8_t address[4] = {0, 0, 0, 0};
  std::uint16_t port = 0;
  std::uint32_t sample_rate = 0;
  std::uint16_t bit_depth = 0;
  std::uint32_t extra = 0;
};

class FakeDante {
 public:
  FakeDante() = default;
  ~FakeDante();
  FakeDante(const FakeDante&) = delete;
  FakeDante& operator=(const FakeDante&) = delete;

  // Table and behaviour; set before start() or under lock().
  std::vector<FakeRxChannel> rx;
  std::vector<FakeTxChannel> tx;
  std::vector<FakeFlow> flows;
  std::uint32_t sample_rate = 48000;
  int reported_tx = -1;  // channel counts reported; -1: the table's sizes
  int reported_rx = -1;
  int drop_first = 0;                 // stay silent for this many requests
  int wrong_port_first = 0;           // answer this many requests from another port
  std::string wrong_address;          // when set: also answer each of those from this local address
  bool strays = false;                // before each reply: a 9-byte one and one with another sequence
  std::uint16_t ack_status = 0x0001;  // status word of subscribe/unsubscribe/bind replies
  bool silent = false;                // never answer
  bool silent_flow = false;           // never answer flow status requests
  bool late_flow = false;             // answer a flow status request only when it is sent again
  int drop_flow_first = 0;            // leave this many flow status datagrams unanswered
  bool truncate_flow = false;         // flow status reply of 115 bytes
  int answer_pages = -1;              // >= 0: channel pages from this one on go unanswered
  bool bad_length = false;            // acknowledgements whose length field passes their end

  // Binds `address`:`port` and starts answering. Must be called from a
  // thread that lives in the namespace the device belongs to; the device's
  // own thread is started from there and stays in it.
  bool start(const std::string& address, std::uint16_t port = 4440);
  void stop();

  // Every request received, in order (also the ones not answered).
  std::vector<std::vector<std::uint8_t>> requests() const;
  std::unique_lock<std::mutex> lock() const { return std::unique_lock<std::mutex>(mu_); }

 private:
  void run();
  std::vector<std::uint8_t> answer(const std::vector<std::uint8_t>& req);

  mutable std::mutex mu_;
  std::vector<std::vector<std::uint8_t>> requests_;
  int sock_ = -1, other_port_sock_ = -1, other_addr_sock_ = -1;
  std::atomic<bool> running_{false};
  std::thread thread_;
};

}  // namespace testbed
