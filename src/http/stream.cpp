#include "http/stream.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "net/fd.h"
#include "net/tcp.h"

namespace http {
namespace {

using net::Fd;

timeval to_timeval(std::chrono::milliseconds ms) {
  if (ms.count() < 1) ms = std::chrono::milliseconds(1);  // 0 would mean "no time-out"
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(ms.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((ms.count() % 1000) * 1000);
  return tv;
}

// A TCP connection to the first address of `host`, within CONNECT_TIMEOUT;
// none held when it failed.
Fd connect_tcp(const std::string& host, std::uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_ADDRCONFIG;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0 || found == nullptr) return Fd();
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> list(found, &::freeaddrinfo);

  auto sock = net::tcp_connect(found->ai_addr, found->ai_addrlen, CONNECT_TIMEOUT);
  if (!sock || !net::set_blocking(sock->fd(), true)) return Fd();
  return Fd(sock->release());
}

void set_receive_timeout(int fd, std::chrono::milliseconds timeout) {
  const timeval tv = to_timeval(timeout);
  (void)::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

ReadResult recv_once(int fd, std::span<std::uint8_t> buffer) {
  for (;;) {
    const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
    if (n > 0) return {ReadStatus::data, static_cast<std::size_t>(n)};
    if (n == 0) return {ReadStatus::closed, 0};
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return {ReadStatus::timed_out, 0};
    return {ReadStatus::failed, 0};
  }
}

bool send_all(int fd, std::span<const std::uint8_t> data) {
  while (!data.empty()) {
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data = data.subspan(static_cast<std::size_t>(n));
  }
  return true;
}

class TcpStream final : public Stream {
 public:
  explicit TcpStream(Fd fd) : fd_(std::move(fd)) {}
  bool write_all(std::span<const std::uint8_t> data) override { return send_all(fd_.get(), data); }
  void set_read_timeout(std::chrono::milliseconds timeout) override { set_receive_timeout(fd_.get(), timeout); }
  ReadResult read_once(std::span<std::uint8_t> buffer) override { return recv_once(fd_.get(), buffer); }

 private:
  Fd fd_;
};

// OpenSSL's own socket BIO writes with write(2), which raises SIGPIPE on a
// connection the peer has reset; this one sends with MSG_NOSIGNAL. It
// reports end of file through BIO_CTRL_EOF so that
// SSL_OP_IGNORE_UNEXPECTED_EOF can tell a close from a read error.
// `until`, while set, bounds the handshake as a whole: each read waits at
// most for the time left (and `timeout`), and fails once none is left, so
// a server trickling its handshake cannot hold the caller.
struct BioState {
  int fd = -1;
  bool eof = false;
  std::optional<model::Instant> until;
  std::chrono::milliseconds timeout{0};
};

int bio_write(BIO* bio, const char* data, int len) {
  auto* st = static_cast<BioState*>(BIO_get_data(bio));
  BIO_clear_retry_flags(bio);
  for (;;) {
    const ssize_t n = ::send(st->fd, data, static_cast<std::size_t>(len), MSG_NOSIGNAL);
    if (n >= 0) return static_cast<int>(n);
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) BIO_set_retry_write(bio);
    return -1;
  }
}

int bio_read(BIO* bio, char* data, int len) {
  auto* st = static_cast<BioState*>(BIO_get_data(bio));
  BIO_clear_retry_flags(bio);
  if (st->until) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*st->until - model::mono_now());
    if (left <= std::chrono::milliseconds::zero()) return -1;
    set_receive_timeout(st->fd, std::min(st->timeout, left));
  }
  for (;;) {
    const ssize_t n = ::recv(st->fd, data, static_cast<std::size_t>(len), 0);
    if (n > 0) return static_cast<int>(n);
    if (n == 0) {
      st->eof = true;
      return 0;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) BIO_set_retry_read(bio);
    return -1;
  }
}

long bio_ctrl(BIO* bio, int cmd, long, void*) {
  auto* st = static_cast<BioState*>(BIO_get_data(bio));
  switch (cmd) {
    case BIO_CTRL_FLUSH: return 1;
    case BIO_CTRL_EOF: return st != nullptr && st->eof ? 1 : 0;
    default: return 0;
  }
}

int bio_create(BIO* bio) {
  BIO_set_init(bio, 1);
  return 1;
}

int bio_destroy(BIO* bio) {
  delete static_cast<BioState*>(BIO_get_data(bio));
  BIO_set_data(bio, nullptr);
  return 1;
}

const BIO_METHOD* socket_method() {
  static BIO_METHOD* method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "survane socket");
    if (m == nullptr) return m;
    BIO_meth_set_write(m, bio_write);
    BIO_meth_set_read(m, bio_read);
    BIO_meth_set_ctrl(m, bio_ctrl);
    BIO_meth_set_create(m, bio_create);
    BIO_meth_set_destroy(m, bio_destroy);
    return m;
  }();
  return method;
}

struct CtxFree {
  void operator()(SSL_CTX* c) const { SSL_CTX_free(c); }
};
struct SslFree {
  void operator()(SSL* s) const { SSL_free(s); }
};

class TlsStream final : public Stream {
 public:
  TlsStream(Fd fd, std::unique_ptr<SSL_CTX, CtxFree> ctx, std::unique_ptr<SSL, SslFree> ssl)
      : fd_(std::move(fd)), ctx_(std::move(ctx)), ssl_(std::move(ssl)) {}
  ~TlsStream() override {
    ssl_.reset();  // frees the BIO before the socket closes
    ctx_.reset();
  }

  bool write_all(std::span<const std::uint8_t> data) override {
    while (!data.empty()) {
      size_t written = 0;
      if (SSL_write_ex(ssl_.get(), data.data(), data.size(), &written) != 1) return false;
      data = data.subspan(written);
    }
    return true;
  }

  void set_read_timeout(std::chrono::milliseconds timeout) override { set_receive_timeout(fd_.get(), timeout); }
  ReadResult read_once(std::span<std::uint8_t> buffer) override {
    size_t got = 0;
    if (SSL_read_ex(ssl_.get(), buffer.data(), buffer.size(), &got) == 1) return {ReadStatus::data, got};
    const int err = SSL_get_error(ssl_.get(), 0);
    ERR_clear_error();
    switch (err) {
      case SSL_ERROR_ZERO_RETURN: return {ReadStatus::closed, 0};
      case SSL_ERROR_WANT_READ:
      case SSL_ERROR_WANT_WRITE: return {ReadStatus::timed_out, 0};
      default: return {ReadStatus::failed, 0};
    }
  }

 private:
  Fd fd_;
  std::unique_ptr<SSL_CTX, CtxFree> ctx_;
  std::unique_ptr<SSL, SslFree> ssl_;
};

std::unique_ptr<Stream> handshake(Fd fd, const std::string& host, std::chrono::milliseconds read_timeout,
                                  std::optional<model::Instant> until) {
  std::unique_ptr<SSL_CTX, CtxFree> ctx(SSL_CTX_new(TLS_client_method()));
  if (!ctx) return nullptr;
  // The system's trust store; SSL_CERT_FILE / SSL_CERT_DIR override it.
  if (SSL_CTX_set_default_verify_paths(ctx.get()) != 1) return nullptr;
  SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
  // Many embedded web servers (and Python's ssl) close the TCP connection
  // without close_notify; with HTTP/1.0 "Connection: close" the close ends
  // the answer, so it is read as a normal end (OpenSSL 3 would otherwise
  // report "unexpected eof while reading").
  SSL_CTX_set_options(ctx.get(), SSL_OP_IGNORE_UNEXPECTED_EOF);

  std::unique_ptr<SSL, SslFree> ssl(SSL_new(ctx.get()));
  if (!ssl) return nullptr;

  in_addr v4{};
  if (::inet_pton(AF_INET, host.c_str(), &v4) == 1) {
    // Devices addressed by IP: check the certificate's iPAddress names;
    // SNI carries DNS names only (RFC 6066 section 3).
    if (X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl.get()), host.c_str()) != 1) return nullptr;
  } else {
    SSL_set_hostflags(ssl.get(), X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    if (SSL_set1_host(ssl.get(), host.c_str()) != 1) return nullptr;
    if (SSL_ctrl(ssl.get(), SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name, const_cast<char*>(host.c_str())) !=
        1)
      return nullptr;
  }

  const BIO_METHOD* method = socket_method();
  if (method == nullptr) return nullptr;
  BIO* bio = BIO_new(method);
  if (bio == nullptr) return nullptr;
  auto* state = new BioState{fd.get(), false, until, read_timeout};
  BIO_set_data(bio, state);
  SSL_set_bio(ssl.get(), bio, bio);  // the SSL owns the BIO from here

  const int ok = SSL_connect(ssl.get());
  // The reads of the answer keep their own limits.
  state->until.reset();
  set_receive_timeout(fd.get(), read_timeout);
  const bool verified = ok == 1 && SSL_get_verify_result(ssl.get()) == X509_V_OK &&
                        SSL_get0_peer_certificate(ssl.get()) != nullptr;
  ERR_clear_error();
  if (!verified) return nullptr;

  return std::make_unique<TlsStream>(std::move(fd), std::move(ctx), std::move(ssl));
}

}  // namespace

std::unique_ptr<Stream> Stream::connect(const std::string& host, std::uint16_t port, bool tls,
                                        std::chrono::milliseconds read_timeout, std::optional<model::Instant> until) {
  Fd fd = connect_tcp(host, port);
  if (!fd.valid()) return nullptr;
  set_receive_timeout(fd.get(), read_timeout);
  const timeval wtv = to_timeval(WRITE_TIMEOUT);
  (void)::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &wtv, sizeof wtv);
  if (!tls) return std::make_unique<TcpStream>(std::move(fd));
  return handshake(std::move(fd), host, read_timeout, until);
}

}  // namespace http
