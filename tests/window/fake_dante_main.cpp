// The fake Dante device as a process of its own, for the window suite:
//   survane_window_fake_dante [--sample-rate N] ADDRESS [SILENT_ADDRESS]
// answers on ADDRESS:4440 from a table of four receive channels (channel 1
// subscribed to "Stagebox"/"Out 1") and, when given, binds SILENT_ADDRESS:4440
// and never answers. Prints "ready", then one line per request it receives
// ("req <protocol> <opcode> <receive channel>", hex; "silent req ..." for
// the silent one), and ends on SIGTERM or when its standard input closes.
// --sample-rate sets the rate the device reports (a broken device may
// report any 32-bit value).
#include <poll.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <memory>
#include <string>

#include "support/ruvo_fake_device.h"

namespace {

volatile std::sig_atomic_t g_stop = 0;

void on_term(int) { g_stop = 1; }

unsigned rd16(const std::vector<std::uint8_t>& b, std::size_t at) {
  return b.size() >= at + 2 ? (static_cast<unsigned>(b[at]) << 8) | b[at + 1] : 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::uint32_t sample_rate = 48000;
  if (argc > 2 && std::string(argv[1]) == "--sample-rate") {
    sample_rate = static_cast<std::uint32_t>(std::stoul(argv[2]));
    argc -= 2;
    argv += 2;
  }
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s ADDRESS [SILENT_ADDRESS]\n", argv[0]);
    return 2;
  }
  std::signal(SIGTERM, on_term);
  std::signal(SIGPIPE, SIG_IGN);
  testbed::FakeDante dev;
  for (std::uint16_t n = 1; n <= 4; ++n) dev.rx.push_back({n, "Window In " + std::to_string(n)});
  dev.rx[0].tx_device = "Stagebox";
  dev.rx[0].tx_channel = "Out 1";
  dev.rx[0].status = 0x0009;
  dev.tx.push_back({1, "Window Out 1"});
  dev.sample_rate = sample_rate;
  if (!dev.start(argv[1])) {
    std::fprintf(stderr, "cannot bind %s:4440\n", argv[1]);
    return 1;
  }
  std::unique_ptr<testbed::FakeDante> silent;
  if (argc > 2) {
    silent = std::make_unique<testbed::FakeDante>();
    silent->silent = true;
    if (!silent->start(argv[2])) {
      std::fprintf(stderr, "cannot bind %s:4440\n", argv[2]);
      return 1;
    }
  }
  std::printf("ready\n");
  std::fflush(stdout);
  std::size_t seen = 0, silent_seen = 0;
  while (!g_stop) {
    pollfd in{0, POLLIN, 0};
    if (::poll(&in, 1, 50) > 0) {
      char buf[256];
      if (::read(0, buf, sizeof buf) <= 0) break;  // the suite has gone
    }
    const auto reqs = dev.requests();
    for (; seen < reqs.size(); ++seen) {
      const auto& r = reqs[seen];
      const unsigned protocol = rd16(r, 0), opcode = rd16(r, 6);
      // The receive channel of a subscribe (0x3010, at 12), an unsubscribe
      // (0x3014, at 16), a foreign flow bind (0x2809 0x3201, at 28) or a
      // flow status request (0x2809 0x3600, at 18).
      const unsigned ch = protocol == 0x27FF   ? (opcode == 0x3010   ? rd16(r, 12)
                                                  : opcode == 0x3014 ? rd16(r, 16)
                                                                     : 0)
                          : protocol == 0x2809 ? (opcode == 0x3201 ? rd16(r, 28) : rd16(r, 18))
                                               : 0;
      std::printf("req %04x %04x %u\n", protocol, opcode, ch);
    }
    if (silent) {
      const auto quiet = silent->requests();
      for (; silent_seen < quiet.size(); ++silent_seen)
        std::printf("silent req %04x %04x\n", rd16(quiet[silent_seen], 0), rd16(quiet[silent_seen], 6));
    }
    std::fflush(stdout);
  }
  dev.stop();
  if (silent) silent->stop();
  return 0;
}
