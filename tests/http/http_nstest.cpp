// The HTTP(S) client against Python's http.server (wrapped in ssl for
// HTTPS) in the namespace test bed: one instance in the peer namespace
// (reached by its IPv4 address) and one in the dut namespace (reached as
// "localhost"), with certificates from a test CA made here with openssl and
// trusted through SSL_CERT_FILE.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "http/http.h"
#include "http/wire.h"
#include "support/bed_suite.h"
#include "support/updates_certs.h"

using namespace std::chrono_literals;

namespace {

constexpr const char* PEER = "10.77.0.2";

std::string text(const std::vector<std::uint8_t>& b) { return {b.begin(), b.end()}; }

class HttpPeers : public testbed::BedSuite<HttpPeers, testbed::TESTS_IN_DUT> {
 protected:
  static void SetUpTestSuite() {
    if (!open_bed()) return;
    if (!make_certificates()) {
      why_ = "could not make the test certificates: " + why_;
      close_bed();
      return;
    }
    ::setenv("SSL_CERT_FILE", (bed_->dir() + "/ca.pem").c_str(), 1);
    ::unsetenv("SSL_CERT_DIR");

    const std::string d = bed_->dir();
    std::vector<std::string> argv = {"/usr/bin/python3", testbed::source_dir() + "/tests/http/peer_server.py",
                                     "--plain",          "8080",
                                     "--echo",           "8081",
                                     "--echo",           "80",
                                     "--slowtls",        "8449"};
    const std::vector<std::pair<int, std::string>> tls = {
        {8443, "good"}, {8444, "dnsonly"}, {8445, "iponly"}, {8446, "other"}, {8447, "expired"}, {8448, "untrusted"},
    };
    for (const auto& [port, name] : tls) {
      argv.push_back("--tls");
      argv.push_back(std::to_string(port) + ":" + d + "/" + name + ".pem:" + d + "/" + name + ".key");
    }
    auto& peer = bed_->spawn_peer(argv);
    peer_ = &peer;
    auto& local = bed_->spawn_dut(argv);
    if (!peer.wait_for_output("ready", 10s) || !local.wait_for_output("ready", 10s)) {
      why_ = "peer servers did not start: " + peer.output() + local.output();
      close_bed();
    }
  }

  static void TearDownTestSuite() {
    peer_ = nullptr;
    close_bed();
    ::unsetenv("SSL_CERT_FILE");
  }

  static inline testbed::Process* peer_ = nullptr;

  // A CA that the client trusts, another that it does not, and leaf
  // certificates for the cases.
  static bool make_certificates() {
    const std::string d = bed_->dir();
    auto ca = [&](const std::string& name) { return testbed::make_test_ca(d, name, &why_); };
    auto leaf = [&](const std::string& name, const std::string& san, const std::string& signer,
                    const std::string& days) { return testbed::make_test_leaf(d, name, san, signer, days, &why_); };
    const std::string all = "DNS:localhost,IP:10.77.0.2,IP:127.0.0.1";
    return ca("ca") && ca("rogue") && leaf("good", all, "ca", "2") && leaf("dnsonly", "DNS:localhost", "ca", "2") &&
           leaf("iponly", "IP:10.77.0.2,IP:127.0.0.1", "ca", "2") &&
           leaf("other", "DNS:other.example,IP:10.77.0.99", "ca", "2") && leaf("expired", all, "ca", "-1") &&
           leaf("untrusted", all, "rogue", "2");
  }
};

}  // namespace

TEST_F(HttpPeers, StatusLinesAndBodiesAsSent) {
  struct Case {
    std::string path;
    std::optional<std::uint16_t> status;
    std::string body = "";
  };
  const std::vector<Case> cases = {
      {"/ok", 200, "hello"},
      {"/notfound", 404, "no such page"},
      {"/redirect", 302, "moved"},  // not followed
      {"/chunked", 200, "5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n"},
      {"/nocontent", 204},
      {"/oneword", std::nullopt},
      {"/noblank", std::nullopt},
  };
  for (const char* base : {"http://10.77.0.2:8080", "https://10.77.0.2:8443", "https://localhost:8443"}) {
    for (const auto& c : cases) {
      const std::string url = base + c.path;
      const auto r = http::request(url, 2s);
      if (!c.status) {
        EXPECT_FALSE(r.has_value()) << url;
        continue;
      }
      ASSERT_TRUE(r.has_value()) << url;
      EXPECT_EQ(r->status, *c.status) << url;
      EXPECT_EQ(text(r->body), c.body) << url;
    }
  }
}

TEST_F(HttpPeers, RequestTextHostAndPortOnTheWire) {
  struct Case {
    std::string url;
    std::string request;  // as the echo server received it
  };
  const auto req = [](const std::string& path, const std::string& host) {
    return "GET " + path + " HTTP/1.0\r\nHost: " + host + "\r\nUser-Agent: Pelandor\r\nConnection: close\r\n\r\n";
  };
  const std::vector<Case> cases = {
      {"http://10.77.0.2:8081/a/b?c=d&e=/f", req("/a/b?c=d&e=/f", "10.77.0.2")},
      {"http://10.77.0.2", req("/", "10.77.0.2")},  // port 80, path /
      {"http://localhost:8081/x", req("/x", "localhost")},
      {"http://localhost:abc/y", req("/y", "localhost")},  // unreadable port: 80
  };
  for (const auto& c : cases) {
    const auto r = http::request(c.url, 2s);
    ASSERT_TRUE(r.has_value()) << c.url;
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(text(r->body), c.request) << c.url;
  }
}

TEST_F(HttpPeers, BytesThatWouldSplitTheRequestNeverReachTheServer) {
  // The echo server answers with the request it read; none may be made.
  const std::vector<std::string> urls = {
      "http://10.77.0.2:8081/a HTTP/1.0\r\nX-Injected: 1\r\n\r\n",
      "http://10.77.0.2:8081/a\r\nX-Injected: 1",
      "http://10.77.0.2:8081/a\nX-Injected: 1",
      "http://localhost\r\nX-Injected: 1:8081/",
      "http://10.77.0.2:8081/a\x7f",
  };
  for (const auto& url : urls) {
    const auto r = http::request(url, 2s);
    EXPECT_FALSE(r.has_value()) << url << " was sent; the server read:\n" << (r ? text(r->body) : "");
  }
}

TEST_F(HttpPeers, HeaderThenSilenceGivesWhatCame) {
  for (const char* url : {"http://10.77.0.2:8080/silent", "https://10.77.0.2:8443/silent"}) {
    const auto r = http::request(url, 400ms);
    ASSERT_TRUE(r.has_value()) << url;
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(text(r->body), "partial") << url;
  }
}

TEST_F(HttpPeers, CertificateChecks) {
  struct Case {
    std::string url;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {"https://10.77.0.2:8443/ok", true},  // trusted, IP in the certificate
      {"https://127.0.0.1:8443/ok", true},
      {"https://localhost:8443/ok", true},   // trusted, DNS name in the certificate
      {"https://localhost:8444/ok", true},   // DNS name only
      {"https://10.77.0.2:8444/ok", false},  // ... but reached by IP: the IP is checked
      {"https://10.77.0.2:8445/ok", true},   // IP addresses only
      {"https://localhost:8445/ok", false},  // ... but reached by name
      {"https://10.77.0.2:8446/ok", false},  // made out for another host
      {"https://localhost:8446/ok", false},
      {"https://10.77.0.2:8447/ok", false},  // expired
      {"https://localhost:8447/ok", false},
      {"https://10.77.0.2:8448/ok", false},  // signed by a CA that is not trusted
      {"https://localhost:8448/ok", false},
      {"https://10.77.0.2:8080/ok", false},  // not TLS at all
  };
  for (const auto& c : cases) {
    const auto r = http::request(c.url, 2s);
    EXPECT_EQ(r.has_value(), c.accepted) << c.url;
    if (r) {
      EXPECT_EQ(text(r->body), "hello") << c.url;
    }
  }
}

TEST_F(HttpPeers, ServerNameSentForDnsNamesOnly) {
  EXPECT_EQ(http::get_text("https://localhost:8443/sni"), "localhost");
  EXPECT_EQ(http::get_text("https://10.77.0.2:8443/sni"), "none");
  EXPECT_EQ(http::get_text("https://127.0.0.1:8443/sni"), "none");
}

TEST_F(HttpPeers, GetTextAndGetBytes) {
  EXPECT_EQ(http::get_text("http://10.77.0.2:8080/ok"), "hello");
  EXPECT_EQ(http::get_text("https://10.77.0.2:8443/redirect"), "moved");  // 3xx counts for text
  EXPECT_EQ(http::get_text("http://10.77.0.2:8080/badutf8"),
            "A\xEF\xBF\xBD"
            "B");
  EXPECT_EQ(http::get_text("http://10.77.0.2:8080/notfound"), std::nullopt);
  EXPECT_EQ(http::get_text("https://10.77.0.2:8447/ok"), std::nullopt);

  auto ok = http::get_bytes("https://localhost:8443/ok");
  ASSERT_TRUE(ok.has_value()) << ok.error();
  EXPECT_EQ(text(*ok), "hello");
  EXPECT_EQ(http::get_bytes("http://10.77.0.2:8080/notfound").error(), "HTTP 404");
  EXPECT_EQ(http::get_bytes("https://10.77.0.2:8443/redirect").error(), "HTTP 302");
  EXPECT_EQ(http::get_bytes("http://10.77.0.2:8080/nocontent").value(), std::vector<std::uint8_t>{});
  EXPECT_EQ(http::get_bytes("https://10.77.0.2:8448/ok").error(), "download failed");
  EXPECT_EQ(http::get_bytes("http://10.77.0.2:9/").error(), "download failed");  // refused
  EXPECT_EQ(http::get_bytes("http://no-such-host.invalid/").error(), "download failed");
}

TEST_F(HttpPeers, UnreachableHostEndsAtTheConnectTimeout) {
  // Nobody answers ARP for this address on the link.
  EXPECT_EQ(http::get_bytes("http://10.77.0.50:8080/").error(), "download failed");
}

TEST_F(HttpPeers, AnswerIsCutAfter128MiB) {
  const auto r = http::request("http://10.77.0.2:8080/big", 5s);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->status, 200);
  const std::size_t header = std::string_view("HTTP/1.0 200 OK\r\n\r\n").size();
  EXPECT_GT(r->body.size() + header, http::wire::MAX_ANSWER);
  EXPECT_LE(r->body.size() + header, http::wire::MAX_ANSWER + http::wire::READ_CHUNK);
}

TEST_F(HttpPeers, TextFetchesStopAtTheirCapAndDeadline) {
  // A page far larger than any title needs: the text ends at the cap,
  // while a download still reads on (above).
  const auto page = http::get_text("http://10.77.0.2:8080/big");
  ASSERT_TRUE(page.has_value());
  const std::size_t header = std::string_view("HTTP/1.0 200 OK\r\n\r\n").size();
  EXPECT_GT(page->size() + header, http::TEXT_LIMITS.max_bytes);
  EXPECT_LE(page->size() + header, http::TEXT_LIMITS.max_bytes + 1);
  // A server trickling a byte every half second, each within the read
  // time-out, for 20 s: the fetch gives what came before its deadline.
  const auto slow = http::get_text("http://10.77.0.2:8080/trickle");
  ASSERT_TRUE(slow.has_value());
  EXPECT_GT(slow->size(), 0u);
  EXPECT_LT(slow->size(), 40u) << "the whole trickle was waited for";
}

TEST_F(HttpPeers, TextFetchDeadlineAlsoEndsATricklingHandshake) {
  // Each byte comes well within the read time-out; only the deadline ends
  // the handshake, long before the server's 80 bytes are out.
  EXPECT_EQ(http::get_text("https://10.77.0.2:8449/"), std::nullopt);
  ASSERT_TRUE(peer_->wait_for_output("slowtls sent ", 45s));
  const auto out = peer_->output();
  const int sent = std::stoi(out.substr(out.find("slowtls sent ") + 13));
  EXPECT_LT(sent, 80) << "the client waited for the whole trickle";
}

