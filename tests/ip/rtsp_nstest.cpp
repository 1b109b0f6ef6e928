// The RTSP DESCRIBE client against a scripted TCP server on the loopback of
// a private namespace: URL order and encoding, the status test, the
// Content-Length rules, end of data by close and by time-out, the size cap,
// the per-attempt deadline, and which error is reported.
#include "ip/rtsp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>

#include "support/bed_suite.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Ends in CRLF, while describe() is expected to return the text without that last line end, so
// comparisons below spell out the shorter form.
constexpr const char* SDP = "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=S\r\nc=IN IP4 239.69.2.10/1\r\n";

// Loops because send() may take only part of the data. An error ends it silently: a client that
// has read enough may close first, and MSG_NOSIGNAL turns the SIGPIPE this could raise into a
// plain error return.
void send_all(int fd, std::string_view s) {
  while (!s.empty()) {
    const ssize_t n = ::send(fd, s.data(), s.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    s.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Accepts connections one after another on 127.0.0.1; for each, reads the
// request up to its blank line, keeps its first line and hands the
// connection to the script with the connection's index.
class ScriptedServer {
 public:
  using Script = std::function<void(int fd, int index)>;
  // Port 0 in the zeroed address makes the kernel choose a free port, which getsockname() reads
  // back. The socket already listens when the constructor returns, so a client may connect at
  // once, even before the thread reaches accept().
  explicit ScriptedServer(Script script) : script_(std::move(script)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    ::listen(fd_, 4);
    // Started in the body, when all members are initialised, including the mutex and the list
    // declared after thread_.
    thread_ = std::thread([this] { run(); });
  }
  ~ScriptedServer() {
    // The flag ends the loop if a script is running; the shutdown wakes a thread blocked in
    // accept(). The join then waits for the running script, so a script that sleeps holds up the
    // end of its test.
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  std::uint16_t port() const { return port_; }
  std::vector<std::string> requests() const {
    // The server thread appends to the list while the test runs, so a copy is made under the lock.
    std::lock_guard l(mu_);
    return requests_;
  }

 private:
  void run() {
    for (int i = 0; !stop_; ++i) {
      const int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      std::string req;
      char buf[512];
      // The search runs over everything received so far, since the blank line may be split between
      // two recv() calls. If the client closes early, the part received is still recorded.
      while (req.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        req.append(buf, static_cast<std::size_t>(n));
      }
      {
        std::lock_guard l(mu_);
        // Recorded before the script answers, so a client that has its answer finds its request in
        // the list. Without a CRLF, find() gives npos and the whole text is kept.
        requests_.push_back(req.substr(0, req.find("\r\n")));
      }
      // The connection closes as soon as the script returns: a script that returns at once signals
      // end of data, one that sleeps holds the connection open. Later connections wait in the
      // backlog meanwhile.
      script_(c, i);
      ::close(c);
    }
  }
  Script script_;
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  mutable std::mutex mu_;
  std::vector<std::string> requests_;
};

// Each extra header must bring its own CRLF, because the one added after them is the blank line
// that ends the header.
std::string ok(std::string_view extra_headers, std::string_view body) {
  return "RTSP/1.0 200 OK\r\nCSeq: 1\r\n" + std::string(extra_headers) + "\r\n" + std::string(body);
}

// The slash is encoded too, so a stream name stays one path segment. Encoding works on UTF-8
// bytes: the one letter Ü becomes two escapes.
TEST(RtspEncode, PercentEncoding) {
  EXPECT_EQ(ip::rtsp::percent_encode("Mic 1/2"), "Mic%201%2F2");
  EXPECT_EQ(ip::rtsp::percent_encode("a-b.c_d~E9"), "a-b.c_d~E9");
  EXPECT_EQ(ip::rtsp::percent_encode("Ü"), "%C3%9C");
}

TEST(RtspResponse, HeaderRules) {
  struct Case {
    const char* what;
    std::string bytes;
    bool complete;
    const char* sdp;  // nullptr: expect the error below
    const char* error;
  };
  // 19 bytes with a leading line end, a byte order mark and trailing white space. The length
  // counts all of them, yet sdp() must give only the text from "v=0" to "s=A".
  const std::string body = "\r\n\xEF\xBB\xBFv=0\r\ns=A\r\n  \r\n";
  // In the "plus" row the body has 13 bytes against 12 announced, and all 13 are kept. An unusable
  // length leaves complete() false, but sdp() still returns what has arrived.
  const Case cases[] = {
      {"length reached", ok("Content-Length: " + std::to_string(body.size()) + "\r\n", body), true, "v=0\r\ns=A",
       nullptr},
      // The body is not cut to the announced length.
      {"upper case and plus", ok("CONTENT-LENGTH: +12\r\n", "v=0\r\ns=ABCDEF"), true, "v=0\r\ns=ABCDEF", nullptr},
      {"bad value skipped", ok("Content-Length: abc\r\nContent-Length: 12\r\n", "v=0\r\ns=ABCDE"), true,
       "v=0\r\ns=ABCDE", nullptr},
      {"too large ignored", ok("Content-Length: 300000\r\n", "v=0\r\n"), false, "v=0", nullptr},
      {"no length", ok("", "v=0\r\n"), false, "v=0", nullptr},
      {"no header at all", "v=0\r\ns=only\r\n", false, "v=0\r\ns=only", nullptr},
      {"no sdp", ok("Content-Length: 5\r\n", "hello"), true, nullptr, "no SDP in RTSP response"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ip::rtsp::Response r;
    ASSERT_TRUE(r.feed({reinterpret_cast<const std::uint8_t*>(c.bytes.data()), c.bytes.size()}).has_value());
    EXPECT_EQ(r.complete(), c.complete);
    const auto sdp = r.sdp();
    if (c.sdp != nullptr) {
      ASSERT_TRUE(sdp.has_value()) << sdp.error();
      EXPECT_EQ(*sdp, c.sdp);
    } else {
      ASSERT_FALSE(sdp.has_value());
      EXPECT_EQ(sdp.error(), c.error);
    }
  }
  // A status other than 200 makes feed() itself fail, and the error carries the status line with
  // its outer spaces trimmed.
  ip::rtsp::Response bad;
  const std::string nf = "  RTSP/1.0 404 Not Found \r\nCSeq: 1\r\n\r\n";
  const auto fed = bad.feed({reinterpret_cast<const std::uint8_t*>(nf.data()), nf.size()});
  ASSERT_FALSE(fed.has_value());
  EXPECT_EQ(fed.error(), "RTSP RTSP/1.0 404 Not Found");
}

// Without a Content-Length only the size cap can make complete() true. The 33 bytes fed first are
// less than one chunk, so the count is the cap divided by the chunk size.
TEST(RtspResponse, CapStopsReading) {
  ip::rtsp::Response r;
  const std::string head = ok("", "v=0\r\n");
  ASSERT_TRUE(r.feed({reinterpret_cast<const std::uint8_t*>(head.data()), head.size()}).has_value());
  const std::vector<std::uint8_t> chunk(4096, 'x');
  int chunks = 0;
  while (!r.complete()) {
    ASSERT_TRUE(r.feed(chunk).has_value());
    ++chunks;
  }
  EXPECT_EQ(chunks, static_cast<int>(ip::rtsp::MAX_RESPONSE / 4096));
}

using RtspClient = testbed::BedTest;

// The 404 on the first connection makes describe() try the plain URL on a second one. That server
// sleeps 1.5 s after its answer, so a client waiting for the close would miss the 1 s limit.
TEST_F(RtspClient, FallsBackToPlainUrlOnNewConnection) {
  ScriptedServer server([](int fd, int i) {
    if (i == 0) {
      send_all(fd, "RTSP/1.0 404 Not Found\r\nCSeq: 1\r\n\r\n");
      return;
    }
    send_all(fd, ok("Content-Length: " + std::to_string(std::strlen(SDP)) + "\r\n", SDP));
    std::this_thread::sleep_for(1500ms);  // keeps the connection open: the length ends reading
  });
  const auto t0 = Clock::now();
  const auto r = ip::rtsp::describe("127.0.0.1", server.port(), "Mic 1/2");
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_LT(Clock::now() - t0, 1s);
  EXPECT_EQ(*r, "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=S\r\nc=IN IP4 239.69.2.10/1");
  const auto port = std::to_string(server.port());
  EXPECT_EQ(server.requests(),
            (std::vector<std::string>{"DESCRIBE rtsp://127.0.0.1:" + port + "/by-name/Mic%201%2F2 RTSP/1.0",
                                      "DESCRIBE rtsp://127.0.0.1:" + port + "/Mic%201%2F2 RTSP/1.0"}));
}

// Each describe() succeeds on its first URL, so it uses one connection and index 1 belongs to the
// second call.
TEST_F(RtspClient, EndOfDataByCloseAndByTimeout) {
  ScriptedServer server([](int fd, int i) {
    send_all(fd, ok(i == 0 ? "" : "Content-Length: 300000\r\n", SDP));
    if (i == 1) std::this_thread::sleep_for(3s);  // open without the announced bytes: read time-out
  });
  auto t0 = Clock::now();
  auto r = ip::rtsp::describe("127.0.0.1", server.port(), "closes");
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_LT(Clock::now() - t0, 1s);
  t0 = Clock::now();
  r = ip::rtsp::describe("127.0.0.1", server.port(), "stays");
  ASSERT_TRUE(r.has_value()) << r.error();
  const auto took = Clock::now() - t0;
  // The upper limit lies below the 3 s the server sleeps, which proves that the client's own
  // time-out ended the reading and not the close.
  EXPECT_GE(took, 2400ms);
  EXPECT_LT(took, 2900ms);
}

// Both attempts fail for different reasons: the first on its status, the second on a complete body
// of 2 bytes that holds no SDP.
TEST_F(RtspClient, SecondErrorIsReported) {
  ScriptedServer server([](int fd, int i) {
    if (i == 0)
      send_all(fd, "RTSP/1.0 404 Not Found\r\n\r\n");
    else
      send_all(fd, ok("Content-Length: 2\r\n", "no"));
  });
  const auto r = ip::rtsp::describe("127.0.0.1", server.port(), "x");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "no SDP in RTSP response");
}

TEST_F(RtspClient, ConnectionRefusedText) {
  std::uint16_t port = 0;
  {
    // Destroyed at the closing brace, which leaves a port number that was just in use but has no
    // listener any more.
    ScriptedServer gone([](int, int) {});
    port = gone.port();
  }
  const auto r = ip::rtsp::describe("127.0.0.1", port, "x");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "Connection refused (os error 111)");
}

TEST_F(RtspClient, TricklingServerHitsTheAttemptDeadline) {
  // Declared before the server so that it outlives the server thread, whose script holds a
  // reference to it.
  std::atomic<bool> stop{false};
  ScriptedServer server([&](int fd, int i) {
    if (i == 0) {
      send_all(fd, "RTSP/1.0 404 Not Found\r\n\r\n");
      return;
    }
    send_all(fd, ok("", "v=0\r\n"));
    // Each byte arrives before the read time-out runs out, so only the deadline of the attempt can
    // end the reading. What has arrived by then counts as a result.
    for (int k = 0; k < 20 && !stop; ++k) {  // one byte every 2 s, under the read time-out
      std::this_thread::sleep_for(2s);
      send_all(fd, "a");
    }
  });
  const auto t0 = Clock::now();
  const auto r = ip::rtsp::describe("127.0.0.1", server.port(), "slow");
  const auto took = Clock::now() - t0;
  // Set before the assertions, which may leave the test early. The script then stops after its
  // current sleep instead of running through up to 40 s.
  stop = true;
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->substr(0, 3), "v=0");
  EXPECT_GE(took, ip::rtsp::ATTEMPT_DEADLINE - 500ms);
  EXPECT_LT(took, ip::rtsp::ATTEMPT_DEADLINE + 1500ms);
}

// gst-rtsp-server as the sender: it keeps the connection open after its
// 200 answer, so only its Content-Length ends the reading at once; it
// answers unknown paths with 404.
TEST_F(RtspClient, AgainstGstRtspServer) {
  // "Mic 1" is offered below /by-name and "Plain" only at the root, so the first call succeeds on
  // its first URL and the second needs the fallback.
  auto& server = bed_->spawn_peer({"/usr/bin/python3", testbed::source_dir() + "/tests/ip/rtsp_server.py",
                                   bed_->link().peer_addr, "8554", "/by-name/Mic%201", "/Plain"});
  ASSERT_TRUE(server.wait_for_output("ready", 10s)) << server.output();
  const std::string host = bed_->link().peer_addr;

  auto t0 = Clock::now();
  const auto mic = ip::rtsp::describe(host, 8554, "Mic 1");
  ASSERT_TRUE(mic.has_value()) << mic.error();
  EXPECT_LT(Clock::now() - t0, 2s) << "Content-Length ends the reading";
  EXPECT_EQ(mic->substr(0, 5), "v=0\r\n");
  // The leading CRLF pins each text to the start of a line. The last one has no closing CRLF, so
  // it also matches as the final line, whose line end is trimmed.
  for (const char* line : {"\r\nm=audio 5004 RTP/AVP 98\r\n", "\r\nc=IN IP4 239.69.2.10/1\r\n",
                           "\r\na=rtpmap:98 L24/48000/2\r\n", "\r\na=ptime:1"})
    EXPECT_NE(mic->find(line), std::string::npos) << line;
  EXPECT_NE(mic->back(), '\n');

  t0 = Clock::now();
  const auto plain = ip::rtsp::describe(host, 8554, "Plain");
  ASSERT_TRUE(plain.has_value()) << plain.error();
  EXPECT_LT(Clock::now() - t0, 2s);

  const auto missing = ip::rtsp::describe(host, 8554, "Missing");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "RTSP RTSP/1.0 404 Not Found");
}

}  // namespace
