/*
 * Serves UDP requests on one background thread: start() binds the sockets and launches run(),
 * which records each datagram, decides under the mutex whether to drop it or answer it, and from
 * which socket, and has answer() build the reply from the public tables. Accepted subscribe and
 * unsubscribe requests change the rx table, so later channel pages show them. Replies are built in
 * an Out, with the fixed records first and the strings and rates they point to appended behind.
 */
#include "support/ruvo_fake_device.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace testbed {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Words are big-endian. One that would reach past the end reads as 0, so answer() can pick fields
// out of a short request without checking its length each time.
std::uint16_t rd16(const Bytes& b, std::size_t at) {
  return at + 2 <= b.size() ? static_cast<std::uint16_t>((b[at] << 8) | b[at + 1]) : 0;
}

// w16() and w32() write at a given place, while text() and value() append and return the offset to
// store in a record. The fixed part must have its full size first, or appended data would land
// where records belong.
struct Out {
  Bytes b;
  void w16(std::size_t at, std::uint16_t v) {
    if (b.size() < at + 2) b.resize(at + 2, 0);
    b[at] = static_cast<std::uint8_t>(v >> 8);
    b[at + 1] = static_cast<std::uint8_t>(v);
  }
  void w32(std::size_t at, std::uint32_t v) {
    w16(at, static_cast<std::uint16_t>(v >> 16));
    w16(at + 2, static_cast<std::uint16_t>(v));
  }
  std::uint16_t text(const std::string& s) {
    const auto at = static_cast<std::uint16_t>(b.size());
    b.insert(b.end(), s.begin(), s.end());
    b.push_back(0);
    return at;
  }
  std::uint16_t value(std::uint32_t v) {
    const auto at = static_cast<std::uint16_t>(b.size());
    w32(at, v);
    return at;
  }
};

// Echoes the request's words at 0, 4 and 6, so the client can pair the two. The length at 2 stays
// 0 until finish() sets it.
Out reply_head(const Bytes& req, std::uint16_t status, std::size_t size) {
  Out o;
  o.b.assign(size, 0);
  o.w16(0, rd16(req, 0));
  o.w16(4, rd16(req, 4));
  o.w16(6, rd16(req, 6));
  o.w16(8, status);
  return o;
}

bool is_flow_status(const Bytes& req) { return rd16(req, 0) == 0x2809 && rd16(req, 6) == 0x3600; }

Bytes finish(Out o) {
  o.w16(2, static_cast<std::uint16_t>(o.b.size()));
  return o.b;
}

int bind_udp(const std::string& address, std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  if (::inet_pton(AF_INET, address.c_str(), &a.sin_addr) != 1 ||
      ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

std::string name_at(const Bytes& b, std::size_t at) {
  std::string s;
  for (std::size_t i = at; i < b.size() && b[i] != 0; ++i) s.push_back(static_cast<char>(b[i]));
  return s;
}

}  // namespace

FakeDante::~FakeDante() { stop(); }

bool FakeDante::start(const std::string& address, std::uint16_t port) {
  sock_ = bind_udp(address, port);
  if (sock_ < 0) return false;
  other_port_sock_ = bind_udp(address, 0);
  if (!wrong_address.empty()) other_addr_sock_ = bind_udp(wrong_address, port);
  running_ = true;
  thread_ = std::thread([this] { run(); });
  return true;
}

void FakeDante::stop() {
  // The exchange lets a second call, such as the destructor's, pass without another join. The join
  // precedes the closes because run() uses the sockets until it ends.
  if (running_.exchange(false) && thread_.joinable()) thread_.join();
  for (int* fd : {&sock_, &other_port_sock_, &other_addr_sock_}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
}

std::vector<std::vector<std::uint8_t>> FakeDante::requests() const {
  std::lock_guard<std::mutex> g(mu_);
  return requests_;
}

void FakeDante::run() {
  Bytes buf(65536);
  int seen = 0, flows_seen = 0;
  while (running_) {
    pollfd p{sock_, POLLIN, 0};
    // The 50 ms limit brings the loop back to running_, so stop() does not hang when no datagram
    // comes.
    if (::poll(&p, 1, 50) <= 0) continue;
    sockaddr_in from{};
    socklen_t len = sizeof from;
    const ssize_t n = ::recvfrom(sock_, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&from), &len);
    if (n <= 0) continue;
    Bytes req(buf.begin(), buf.begin() + n);
    Bytes rep;
    bool drop = false, wrong_port = false;
    {
      std::lock_guard<std::mutex> g(mu_);
      requests_.push_back(req);
      ++seen;
      drop = silent || seen <= drop_first;
      if (is_flow_status(req)) {
        // Datagrams already silenced by drop_first count here too, so the two limits overlap: with
        // both at 2, the third flow status request in a row is answered.
        if (silent_flow || ++flows_seen <= drop_flow_first) drop = true;
        // The first datagram of each sequence goes unanswered; its resend is.
        if (late_flow) drop = drop || requests_.size() < 2 || requests_[requests_.size() - 2] != req;
      }
      // With drop_first 2 and wrong_port_first 1, requests 1 and 2 get nothing, 3 is answered from
      // the other sockets and 4 from the right one.
      wrong_port = seen <= drop_first + wrong_port_first && !drop;
      if (!drop) rep = answer(req);
    }
    if (drop || rep.empty()) continue;
    auto send = [&](int fd, const Bytes& b) {
      (void)::sendto(fd, b.data(), b.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&from), sizeof from);
    };
    if (wrong_port) {
      send(other_port_sock_, rep);
      if (other_addr_sock_ >= 0) send(other_addr_sock_, rep);
      continue;
    }
    if (strays) {
      // A reply that is not empty has at least 10 bytes, so 9 can always be cut from it.
      send(sock_, Bytes(rep.begin(), rep.begin() + 9));
      Bytes other = rep;
      // Changes the low byte of the echoed word at 4, so this copy cannot match the request.
      other[5] ^= 0x5A;
      send(sock_, other);
    }
    send(sock_, rep);
  }
}

Bytes FakeDante::answer(const Bytes& req) {
  if (req.size() < 10) return {};
  const std::uint16_t protocol = rd16(req, 0);
  const std::uint16_t opcode = rd16(req, 6);
  if (protocol == 0x27FF && opcode == 0x1000) {
    Out o = reply_head(req, 1, 24);
    o.w16(12, static_cast<std::uint16_t>(reported_tx >= 0 ? reported_tx : static_cast<int>(tx.size())));
    o.w16(14, static_cast<std::uint16_t>(reported_rx >= 0 ? reported_rx : static_cast<int>(rx.size())));
    return finish(o);
  }
  if (protocol == 0x27FF && opcode == 0x1100) {
    Out o = reply_head(req, 1, 16);
    o.b[11] = 1;
    o.w16(12, 0x8020);
    // The rate is appended first, at offset 16 behind the fixed part, so this word holds 16 and
    // the reply ends at 20 bytes.
    o.w16(14, o.value(sample_rate));
    return finish(o);
  }
  if (protocol == 0x27FF && (opcode == 0x3000 || opcode == 0x2000)) {
    const std::uint16_t first = rd16(req, 12);
    const bool is_rx = opcode == 0x3000;
    const std::size_t rec = is_rx ? 20 : 8;
    // Channels of this page: numbers first .. first+15 that the table
    // holds, in table order (so a table can repeat a number on purpose).
    std::vector<std::size_t> idx;
    const std::size_t n = is_rx ? rx.size() : tx.size();
    // A first channel of 1 gives page 0, and 17 gives page 1.
    const int page = (first - 1) / 16;
    if (answer_pages >= 0 && page >= answer_pages) return {};
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint16_t num = is_rx ? rx[i].number : tx[i].number;
      const int fixed = is_rx ? rx[i].page : tx[i].page;
      if (fixed >= 0 ? fixed == page : (num >= first && num < first + 16)) idx.push_back(i);
    }
    // Sized for all records before anything is appended: two receive channels take 12 + 2 * 20 =
    // 52 bytes, so the first rate lands at 52 and the first string at 56.
    Out o = reply_head(req, 1, 12 + rec * idx.size());
    o.b[10] = static_cast<std::uint8_t>(idx.size());
    for (std::size_t k = 0; k < idx.size(); ++k) {
      const std::size_t at = 12 + rec * k;
      if (is_rx) {
        const auto& c = rx[idx[k]];
        o.w16(at, c.number);
        o.w16(at + 4, o.value(c.sample_rate));
        // Offset 0 lies in the header and can never be a string's, so it marks a missing
        // subscription.
        o.w16(at + 6, c.tx_channel.empty() ? 0 : o.text(c.tx_channel));
        o.w16(at + 8, c.tx_device.empty() ? 0 : o.text(c.tx_device));
        o.w16(at + 10, o.text(c.name));
        o.w16(at + 14, c.status);
      } else {
        const auto& c = tx[idx[k]];
        o.w16(at, c.number);
        o.w16(at + 6, o.text(c.name));
      }
    }
    return finish(o);
  }
  // Comes before the normal acknowledgements, so the table stays unchanged. The length word says
  // 11 while the datagram has 10 bytes.
  if (bad_length && (opcode == 0x3010 || opcode == 0x3014 || opcode == 0x3201)) {
    Out o = reply_head(req, ack_status, 10);
    o.w16(2, 11);
    return o.b;
  }
  if (protocol == 0x27FF && opcode == 0x3010) {
    const std::uint16_t ch = rd16(req, 12);
    const std::string txc = name_at(req, rd16(req, 14));
    const std::string txd = name_at(req, rd16(req, 16));
    // Any other status leaves the table as it was. On success every row with this number changes,
    // repeated ones included.
    if (ack_status == 1)
      for (auto& c : rx)
        if (c.number == ch) c.tx_channel = txc, c.tx_device = txd, c.status = 0x0009;
    return finish(reply_head(req, ack_status, 10));
  }
  if (protocol == 0x27FF && opcode == 0x3014) {
    const auto ch = static_cast<std::uint16_t>(rd16(req, 16));
    if (ack_status == 1)
      for (auto& c : rx)
        if (c.number == ch) c.tx_channel.clear(), c.tx_device.clear(), c.status = 0;
    return finish(reply_head(req, ack_status, 10));
  }
  if (protocol == 0x2809 && opcode == 0x3201) return finish(reply_head(req, ack_status, 10));
  if (protocol == 0x2809 && opcode == 0x3600) {
    const std::uint16_t ch = rd16(req, 18);
    for (const auto& f : flows) {
      if (f.rx_channel != ch) continue;
      Out o = reply_head(req, 1, 120);
      o.w32(24, f.sample_rate);
      o.w16(30, f.bit_depth);
      o.w32(56, f.extra);
      o.w16(102, f.port);
      std::memcpy(o.b.data() + 104, f.address, 4);
      // Cut before finish(), so the length word says 115 and agrees with the datagram.
      if (truncate_flow) o.b.resize(115);
      return finish(o);
    }
    return finish(reply_head(req, 0x0002, 116));  // no flow on that channel
  }
  // An empty result makes run() send nothing; the request has been recorded all the same.
  return {};
}

}  // namespace testbed
