// The HTTP client's text side: URL split, request text, answer reading,
// and SHA-256; no network.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "http/http.h"
#include "http/stream.h"
#include "http/wire.h"
#include "model/time.h"

using http::wire::Target;

namespace {

// The view carries its length, so NUL bytes inside an answer survive, and a char such as \xff
// becomes the byte 255.
std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

}  // namespace

// The authority ends at the first "/", and the port follows its last ":". A port that does not
// read as a 16-bit number falls back to the scheme's default: 65535 is kept, 65536 becomes 80. The
// scheme must be lower case, and an empty host is refused even when a port follows it.
TEST(HttpUrl, Split) {
  struct Case {
    std::string url;
    std::optional<Target> want;
  };
  // The row with a NUL gives its length, 7 + 11 + 2 + 2 = 22, because a string built from the bare
  // literal would end before the NUL and test an ordinary URL.
  const std::vector<Case> cases = {
      {"http://example.net", Target{false, "example.net", 80, "/"}},
      {"https://example.net", Target{true, "example.net", 443, "/"}},
      {"http://example.net/", Target{false, "example.net", 80, "/"}},
      {"http://example.net:8080/a/b?x=1&y=/z", Target{false, "example.net", 8080, "/a/b?x=1&y=/z"}},
      {"https://example.net:8443", Target{true, "example.net", 8443, "/"}},
      {"http://example.net:abc/p", Target{false, "example.net", 80, "/p"}},
      {"https://example.net:/p", Target{true, "example.net", 443, "/p"}},
      {"http://example.net:65536/", Target{false, "example.net", 80, "/"}},
      {"http://example.net:65535/", Target{false, "example.net", 65535, "/"}},
      {"http://example.net:+81/", Target{false, "example.net", 81, "/"}},
      {"http://example.net:-81/", Target{false, "example.net", 80, "/"}},
      {"http://10.0.0.1:8080", Target{false, "10.0.0.1", 8080, "/"}},
      {"http://user@host:1:2/", Target{false, "user@host:1", 2, "/"}},  // the last ":" decides
      {"http://host?q=1", Target{false, "host?q=1", 80, "/"}},          // no "/": all authority
      {"https://", std::nullopt},
      {"http://", std::nullopt},
      {"http:///path", std::nullopt},
      {"http://:8080/", std::nullopt},
      {"HTTPS://example.net/", std::nullopt},
      {"Http://example.net/", std::nullopt},
      {"ftp://example.net/", std::nullopt},
      {"example.net", std::nullopt},
      {"https:/", std::nullopt},
      {"", std::nullopt},
      // bytes that would split the request text are never sent
      {"http://127.0.0.1:8081/a HTTP/1.0\r\nX-Injected: 1\r\n", std::nullopt},
      {"http://example.net/a\nb", std::nullopt},
      {"http://example.net/a b", std::nullopt},
      {"http://example.net/a\tb", std::nullopt},
      {"http://example.net/a\x7f", std::nullopt},
      {std::string("http://example.net/a\0b", 22), std::nullopt},
      {"http://example.net\r\nX-Injected: 1/", std::nullopt},
      {"http://exa mple.net/", std::nullopt},
      {"http://example.net:80\r\n/", Target{false, "example.net", 80, "/"}},  // an unreadable port is never sent
      {"http://example.net/\xc3\xa9?q=~!", Target{false, "example.net", 80, "/\xc3\xa9?q=~!"}},
  };
  for (const auto& c : cases) {
    const auto got = http::wire::parse_url(c.url);
    EXPECT_EQ(got, c.want) << c.url;
  }
}

// The first offending byte is the one named: the first row holds a space before its CR, so the
// error says 0x20 and not 0x0D. Host and path are told apart by the first "/" after the scheme,
// which is why a line feed ahead of it counts as the host's.
TEST(HttpUrl, BytesThatWouldSplitTheRequestAreNamed) {
  struct Case {
    std::string url;
    std::string error;  // "" when the URL may be sent
  };
  // The literal with \x01 is split in two because a hex escape takes in every hex digit that
  // follows, and the "a" of "ample" is one. Percent-encoded %0D%0A passes, as it consists of
  // printable characters.
  const std::vector<Case> cases = {
      {"http://127.0.0.1:8081/a HTTP/1.0\r\nX-Injected: 1\r\n",
       "URL path holds byte 0x20: control bytes, space and DEL are refused"},
      {"https://example.net/a\r\nX: 1", "URL path holds byte 0x0D: control bytes, space and DEL are refused"},
      {"http://example.net/\x7f", "URL path holds byte 0x7F: control bytes, space and DEL are refused"},
      {"http://example.net\nX: 1/", "URL host holds byte 0x0A: control bytes, space and DEL are refused"},
      {"https://ex\x01"
       "ample.net",
       "URL host holds byte 0x01: control bytes, space and DEL are refused"},
      {"https://example.net/a/b?c=%0D%0A", ""},
      {"ftp://example.net/a b", ""},  // not an HTTP URL: request() refuses it on its own
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const auto got = http::check_url(c.url);
    if (c.error.empty()) {
      // The streamed error() is evaluated only when the expectation fails, so it is not called on
      // a result that holds no error.
      EXPECT_TRUE(got.has_value()) << got.error();
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error(), c.error);
    }
  }
}

TEST(HttpUrl, RequestTextIsExact) {
  const Target t{false, "example.net", 8080, "/v?x=1"};
  // The empty line at the end closes the request; without it a server would go on waiting for
  // header fields. HTTP/1.0 with "Connection: close" lets the body end where the server closes, so
  // no chunk sizes need decoding.
  EXPECT_EQ(http::wire::request_text(t),
            "GET /v?x=1 HTTP/1.0\r\nHost: example.net\r\nUser-Agent: Pelandor\r\nConnection: close\r\n\r\n");
}

// The status is the second word of the first line, with runs of spaces counted as one gap, and it
// must read as a 16-bit number: 65535 passes, 65536 makes the whole answer invalid. The body is
// everything after the first CRLF CRLF, unchanged, even where it looks like chunked data.
TEST(HttpAnswer, StatusLineAndBody) {
  struct Case {
    std::string answer;
    std::optional<std::uint16_t> status;  // none: no answer
    std::string body = "";
  };
  const std::vector<Case> cases = {
      {"HTTP/1.1 200 OK\r\nA: b\r\n\r\nbody", 200, "body"},
      {"HTTP/1.1 204 No Content\r\n\r\n", 204},
      {"HTTP/1.0 404\r\n\r\nx", 404, "x"},
      {"HTTP/1.1  302   Found\r\n\r\n", 302},
      {"HTTP/1.1 200 OK\r\n\r\n\r\n\r\nrest", 200, "\r\n\r\nrest"},  // first blank line ends the header
      {"HTTP/1.0 200 OK\r\n\r\n5\r\nhello\r\n0\r\n\r\n", 200, "5\r\nhello\r\n0\r\n\r\n"},
      {"HTTP/1.1 +201 Created\r\n\r\n", 201},
      {"HTTP/1.1 65535 x\r\n\r\n", 65535},
      {"\xff\xfe 200 \xff\r\n\r\n", 200},  // invalid UTF-8 around the status word
      {"HTTP/1.1\r\n\r\n", std::nullopt},
      {"HTTP/1.1 OK 200\r\n\r\n", std::nullopt},
      {"HTTP/1.1 65536 x\r\n\r\n", std::nullopt},
      {"HTTP/1.1 20x\r\n\r\n", std::nullopt},
      {"HTTP/1.1 -1\r\n\r\n", std::nullopt},
      {"HTTP/1.1 200 OK\r\nA: b\r\n", std::nullopt},  // no blank line
      {"HTTP/1.1 200 OK\n\nbody", std::nullopt},      // bare LF is not a header end
      {"", std::nullopt},
      {"\r\n\r\n", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto a = bytes(c.answer);
    // The copying and the taking form read alike.
    for (const auto& got : {http::wire::parse_answer(a), http::wire::take_answer(a)}) {
      // Both forms must also agree on refusing an answer.
      if (!c.status) {
        EXPECT_FALSE(got.has_value()) << c.answer;
        // Goes on to the other form of the same answer, not to the next row.
        continue;
      }
      ASSERT_TRUE(got.has_value()) << c.answer;
      EXPECT_EQ(got->status, *c.status) << c.answer;
      EXPECT_EQ(std::string(got->body.begin(), got->body.end()), c.body) << c.answer;
    }
  }
  // The status line may also be the whole header, without any line feed.
  const auto one = bytes("HTTP/1.0 301 Moved\r\n\r\n");
  // The CRLF after the status line is also the first half of the blank line, so the header in
  // front of it holds no line end to search for.
  EXPECT_EQ(http::wire::parse_answer(one)->status, 301);
}

namespace {

// A server on the test clock: each read takes `pause` and gives `chunk`
// bytes, until `total` have been given (then it closes).
class FakeStream final : public http::Stream {
 public:
  FakeStream(std::chrono::milliseconds pause, std::size_t chunk, std::size_t total)
      : pause_(pause), chunk_(chunk), total_(total) {}
  // The request is accepted and dropped; these tests look at the reading side alone.
  bool write_all(std::span<const std::uint8_t>) override { return true; }
  // Keeps each timeout in call order, so a test can see how the time left shrinks from read to
  // read.
  void set_read_timeout(std::chrono::milliseconds t) override { timeouts.push_back(t); }
  http::ReadResult read_once(std::span<std::uint8_t> buffer) override {
    // Checked before the clock moves, so reporting the close costs no time. It also keeps `total_
    // - sent_` above zero for the read below.
    if (sent_ == total_) return {http::ReadStatus::closed, 0};
    clock_.advance(pause_);
    // The smallest of the three bounds the fill: it never overruns the caller's buffer and never
    // gives more than `total_`.
    const std::size_t n = std::min({chunk_, buffer.size(), total_ - sent_});
    std::fill_n(buffer.begin(), n, std::uint8_t{'x'});
    sent_ += n;
    return {http::ReadStatus::data, n};
  }
  std::vector<std::chrono::milliseconds> timeouts;

 private:
  // Advancing this clock makes the pauses pass without sleeping, so a deadline of several seconds
  // is tested at once.
  model::TestClock clock_;
  std::chrono::milliseconds pause_;
  std::size_t chunk_, total_, sent_ = 0;
};

}  // namespace

// In the first row each read takes 2 s and the timeouts imply a deadline of 10 s. At 0, 2 and 4 s
// more than the 5 s per-read limit is left, so 5 s is given; at 6 s 4 s are left, at 8 s 2 s. At
// 10 s reading ends with 5 bytes.
TEST(HttpRead, LimitsOfOneAnswer) {
  using namespace std::chrono_literals;
  // 64 chunks of 16384 bytes make exactly 1 MiB. Stopping at MiB + 1 keeps a page over the cap
  // distinguishable from one that just fills it.
  constexpr std::size_t MiB = 1048576;
  struct Case {
    const char* what;
    std::chrono::milliseconds pause;
    std::size_t chunk, total;
    http::Limits limits;
    std::size_t want;
    std::vector<std::chrono::milliseconds> timeouts;
  } cases[] = {
      {"a byte every 2 s ends at the deadline, each read given the time left",
       2000ms, 1, 1000, http::TEXT_LIMITS, 5, {5000ms, 5000ms, 5000ms, 4000ms, 2000ms}},
      {"without a deadline the trickle is read to its end", 2000ms, 1, 30, http::Limits{}, 30, {}},
      {"a fast large page stops one byte past the cap", 0ms, 16384, 100 * MiB, http::TEXT_LIMITS, MiB + 1, {}},
      {"a page under the cap comes whole", 0ms, 16384, 300000, http::TEXT_LIMITS, 300000, {}},
      {"the download cap is far larger", 0ms, 16384, 3 * MiB, http::Limits{}, 3 * MiB, {}},
  };
  for (const auto& c : cases) {
    FakeStream stream(c.pause, c.chunk, c.total);
    const auto got = http::read_answer(stream, 5000ms, c.limits);
    // Reaching the deadline or the cap is not an error here: what was read so far comes back as a
    // value.
    ASSERT_TRUE(got.has_value()) << c.what;
    EXPECT_EQ(got->size(), c.want) << c.what;
    // Timeouts are compared where a row lists them or has a pause. The second row thus asserts
    // that none is set without a deadline, while the fast rows leave them open.
    if (!c.timeouts.empty() || c.pause != 0ms) EXPECT_EQ(stream.timeouts, c.timeouts) << c.what;
  }
}

// The third message is 56 bytes long. With the marker byte and the 8-byte length it needs 65, one
// more than a block, so the padding spills into a second block.
TEST(HttpSha256, KnownDigests) {
  // FIPS 180-4 examples (NIST CSRC), and the empty input.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(http::sha256_hex(bytes(in)), want) << in;
  // 1000000 / 64 = 15625 whole blocks, so the padding takes a block of its own.
  const std::vector<std::uint8_t> million(1000000, 'a');
  EXPECT_EQ(http::sha256_hex(million), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(HttpRequest, OtherSchemesFailWithoutConnecting) {
  for (const char* url : {"HTTPS://example.net/", "ftp://example.net/", "https://", "file:///etc/passwd"}) {
    EXPECT_FALSE(http::request(url, std::chrono::milliseconds(100)).has_value()) << url;
    EXPECT_FALSE(http::get_text(url).has_value()) << url;
    EXPECT_EQ(http::get_bytes(url).error(), "download failed") << url;
  }
}
