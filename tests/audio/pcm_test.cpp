/*
 * Feeds synthesised big-endian PCM to PcmProcessor and checks the loudness, correlation, peaks,
 * scope points and ring samples that come out. The reference signals are rounded to the 24-bit
 * grid before they are encoded, so libebur128 and the processor measure the same samples. State
 * runs on from one process() call to the next, and many values fall due at fixed frame counts,
 * such as every 4800 frames at 48 kHz. Datagram sizes and loop bounds are therefore chosen to land
 * exactly on those counts. Levels::publish then merges the block results for a reader.
 */
#include "audio/pcm.h"

#include <ebur128.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

using audio::Levels;
using audio::pcm::PcmProcessor;

// Big-endian signed PCM of `width` bytes for one value on the −1..1 scale.
void put_sample(std::vector<std::uint8_t>& out, double v, unsigned width) {
  const double full = std::ldexp(1.0, static_cast<int>(8 * width - 1));
  double q = std::round(v * full);
  // Two's complement has no +full: at 3 bytes, 1.0 becomes 8388607 (7F FF FF), while −1.0 reaches
  // −8388608 (80 00 00).
  q = std::clamp(q, -full, full - 1.0);
  // Going through int64_t keeps the two's complement bits of a negative value; converting a
  // negative double straight to an unsigned type is undefined.
  const auto u = static_cast<std::uint64_t>(static_cast<std::int64_t>(q));
  for (unsigned b = 0; b < width; ++b) out.push_back(static_cast<std::uint8_t>(u >> (8 * (width - 1 - b))));
}

// What the processor reads back from put_sample, as the reference sees it.
float quantised(double v, unsigned width) {
  // Must round and clamp just as put_sample does, or the expected values drift from the encoded
  // ones.
  const double full = std::ldexp(1.0, static_cast<int>(8 * width - 1));
  const double q = std::clamp(std::round(v * full), -full, full - 1.0);
  return static_cast<float>(q / full);
}

struct Stereo {
  std::vector<float> l, r;
};

using Gen = std::function<Stereo(std::uint32_t rate, std::size_t frames)>;

// Levels are peak dBFS per channel: −20 gives an amplitude of 0.1. Anything at or below −200
// becomes exactly 0, so −999 means true digital silence and not a very small signal.
Stereo sine(std::uint32_t rate, std::size_t frames, double db_l, double db_r, double freq = 1000.0) {
  Stereo s;
  const double al = db_l <= -200 ? 0.0 : std::pow(10.0, db_l / 20.0);
  const double ar = db_r <= -200 ? 0.0 : std::pow(10.0, db_r / 20.0);
  for (std::size_t i = 0; i < frames; ++i) {
    const double x = std::sin(2.0 * M_PI * freq * static_cast<double>(i) / rate);
    s.l.push_back(quantised(al * x, 3));
    s.r.push_back(quantised(ar * x, 3));
  }
  return s;
}

// Voss-McCartney-style pink-ish noise, deterministic, about −20 dBFS RMS.
Stereo pinkish(std::uint32_t, std::size_t frames) {
  // The fixed seed gives the same noise on every run, so a failure can be repeated.
  std::mt19937 rng(1234);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  Stereo s;
  double rows_l[8] = {}, rows_r[8] = {};
  for (std::size_t i = 0; i < frames; ++i) {
    for (int k = 0; k < 8; ++k) {
      // Row k gets a new value every 2^k frames: row 0 at each frame, row 7 at every 128th. The
      // slow rows add the low-frequency weight. At frame 0 all eight rows are filled.
      if ((i & ((std::size_t{1} << k) - 1)) == 0) {
        rows_l[k] = u(rng);
        rows_r[k] = u(rng);
      }
    }
    double sl = 0, sr = 0;
    for (int k = 0; k < 8; ++k) {
      sl += rows_l[k];
      sr += rows_r[k];
    }
    // Eight rows of at most 1 each, times 0.04, stay within 0.32, so the noise cannot clip.
    s.l.push_back(quantised(sl * 0.04, 3));
    s.r.push_back(quantised(sr * 0.04, 3));
  }
  return s;
}

std::vector<std::uint8_t> encode(const Stereo& s, std::size_t from, std::size_t n, unsigned width) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = from; i < from + n; ++i) {
    put_sample(out, s.l[i], width);
    put_sample(out, s.r[i], width);
  }
  return out;
}

// One signal for the comparison with libebur128. datagram_frames must divide a tenth of the rate,
// which is why 44100 Hz uses 45 frames: 4410 / 45 = 98. silent marks signals for which the
// reference gives minus infinity, so that no difference can be taken.
struct RefCase {
  std::string name;
  std::uint32_t rate;
  std::size_t datagram_frames;
  double seconds;
  Gen gen;
  bool silent;
};

std::vector<RefCase> ref_cases() {
  return {
      {"sine_0dBFS_both", 48000, 48, 4.0, [](auto r, auto n) { return sine(r, n, 0.0, 0.0); }, false},
      {"sine_-23dBFS_both", 48000, 48, 4.0, [](auto r, auto n) { return sine(r, n, -23.0, -23.0); }, false},
      {"sine_0dBFS_left_only", 48000, 48, 4.0, [](auto r, auto n) { return sine(r, n, 0.0, -999); }, false},
      {"sine_-23dBFS_44k1", 44100, 45, 4.0, [](auto r, auto n) { return sine(r, n, -23.0, -23.0); }, false},
      {"sine_-23dBFS_96k", 96000, 96, 3.0, [](auto r, auto n) { return sine(r, n, -23.0, -23.0); }, false},
      {"pinkish_noise", 48000, 48, 6.0, pinkish, false},
      {"silence", 48000, 48, 3.0, [](auto r, auto n) { return sine(r, n, -999, -999); }, true},
      // 4 s at −20 dBFS, then 4 s at −40 dBFS: the quiet part falls below
      // the relative gate and does not count.
      {"drop_below_relative_gate", 48000, 48, 8.0,
       [](auto r, auto n) {
         Stereo loud = sine(r, n / 2, -20.0, -20.0), quiet = sine(r, n - n / 2, -40.0, -40.0);
         loud.l.insert(loud.l.end(), quiet.l.begin(), quiet.l.end());
         loud.r.insert(loud.r.end(), quiet.r.begin(), quiet.r.end());
         return loud;
       },
       false},
  };
}

class LoudnessReference : public ::testing::TestWithParam<RefCase> {};

TEST_P(LoudnessReference, AgreesWithLibebur128) {
  const RefCase& c = GetParam();
  const std::size_t frames = static_cast<std::size_t>(c.seconds * c.rate);
  const Stereo sig = c.gen(c.rate, frames);

  // ebur128_destroy takes the address of the pointer, so it cannot serve as the deleter by itself
  // and the lambda wraps it.
  std::unique_ptr<ebur128_state, void (*)(ebur128_state*)> ref(ebur128_init(2, c.rate, EBUR128_MODE_M | EBUR128_MODE_I),
                                                               [](ebur128_state* s) { ebur128_destroy(&s); });
  ASSERT_TRUE(ref);
  auto proc = PcmProcessor::create(2, 3, 0, 1, c.rate);
  // The ring is not read in this test; only the returned block results matter.
  auto [tx, rx] = audio::make_ring(16);
  float got = 0, got_i = 0;

  const std::size_t block = c.rate / 10;
  // If a datagram straddled a 100 ms step, the two meters would be read at different frame counts
  // and the comparison would mean nothing.
  ASSERT_EQ(block % c.datagram_frames, 0u);
  std::vector<float> inter(2 * c.datagram_frames);
  int compared = 0;
  for (std::size_t at = 0; at + c.datagram_frames <= frames; at += c.datagram_frames) {
    const auto r = proc.process(encode(sig, at, c.datagram_frames, 3), tx);
    ASSERT_TRUE(r.has_value());
    got_i = r->integrated;
    const std::size_t done = at + c.datagram_frames;
    // Before the 400 ms window has filled, a momentary value is still due at each step; it is just
    // not compared with the reference yet.
    EXPECT_EQ(r->momentary.has_value(), done % block == 0) << "a value at every 100 ms step, at " << done;
    if (r->momentary.has_value()) got = *r->momentary;
    for (std::size_t i = 0; i < c.datagram_frames; ++i) {
      inter[2 * i] = sig.l[at + i];
      inter[2 * i + 1] = sig.r[at + i];
    }
    ASSERT_EQ(ebur128_add_frames_float(ref.get(), inter.data(), c.datagram_frames), EBUR128_SUCCESS);
    // Compare only at 100 ms steps, and only once the reference has a full 400 ms behind it. A 4 s
    // signal has 40 steps, of which 37 are compared.
    if (done % block != 0 || done < 4 * block) continue;
    double want = 0;
    ASSERT_EQ(ebur128_loudness_momentary(ref.get(), &want), EBUR128_SUCCESS);
    if (c.silent) {
      EXPECT_TRUE(std::isinf(want) && want < 0) << want;
      EXPECT_EQ(got, -120.0f);
    } else {
      EXPECT_NEAR(got, want, 0.001) << c.name << " at frame " << done;
    }
    ++compared;
  }
  // Guards against a loop that compared nothing and passed for that reason.
  EXPECT_GT(compared, 5);

  double want_i = 0;
  ASSERT_EQ(ebur128_loudness_global(ref.get(), &want_i), EBUR128_SUCCESS);
  if (c.silent) {
    EXPECT_TRUE(std::isinf(want_i) && want_i < 0) << want_i;
    EXPECT_TRUE(std::isnan(got_i)) << got_i;
  } else {
    // Wider than the momentary tolerance: histogram_index sorts blocks into steps of 0.1, so a
    // loudness can be off by up to 0.05 from rounding alone.
    EXPECT_NEAR(got_i, want_i, 0.06) << c.name;
  }
}

// Test names in GoogleTest may hold only letters, digits and underscores, so "sine_-23dBFS_both"
// becomes "sine__23dBFS_both". Names must still differ after this replacement.
INSTANTIATE_TEST_SUITE_P(Signals, LoudnessReference, ::testing::ValuesIn(ref_cases()), [](const auto& param_info) {
  std::string n = param_info.param.name;
  for (char& ch : n)
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return n;
});

TEST(KWeighting, PublishedCoefficientsAt48k) {
  const auto shelf = audio::pcm::k_shelf(48000.0);
  const auto hp = audio::pcm::k_highpass(48000.0);
  EXPECT_NEAR(shelf.b0, 1.53512485958697, 1e-12);
  EXPECT_NEAR(shelf.b1, -2.69169618940638, 1e-12);
  EXPECT_NEAR(shelf.b2, 1.19839281085285, 1e-12);
  EXPECT_NEAR(shelf.a1, -1.69065929318241, 1e-12);
  EXPECT_NEAR(shelf.a2, 0.73248077421585, 1e-12);
  // Compared exactly, unlike the rest: 1 − 2 + 1 = 0, so a constant offset in the signal is
  // blocked completely.
  EXPECT_EQ(hp.b0, 1.0);
  EXPECT_EQ(hp.b1, -2.0);
  EXPECT_EQ(hp.b2, 1.0);
  EXPECT_NEAR(hp.a1, -1.99004745483398, 1e-12);
  EXPECT_NEAR(hp.a2, 0.99007225036621, 1e-12);
}

TEST(Histogram, IndexRangeAndRounding) {
  struct Case {
    double lufs;
    int index;
  };
  const double inf = std::numeric_limits<double>::infinity();
  // The index is (lufs + 70) × 10, rounded: −23 gives 470. The two ends differ. At the bottom the
  // value itself is tested, so −70.04 is refused although it would round to 0. At the top the
  // rounded index counts, so 5.04 still gives 750 and 5.06, which would be 751, is refused.
  const Case cases[] = {
      {-70.0, 0},  {-70.04, -1}, {-69.96, 0}, {-69.94, 1}, {-23.0, 470}, {0.0, 700},
      {5.0, 750},  {5.04, 750},  {5.06, -1},  {inf, -1},   {-inf, -1},   {std::numeric_limits<double>::quiet_NaN(), -1},
      {1e300, -1},
  };
  for (const auto& c : cases) EXPECT_EQ(audio::pcm::histogram_index(c.lufs), c.index) << c.lufs;
}

TEST(PcmProcessor, LayoutFromChannelsAndWidth) {
  struct Case {
    unsigned channels, width, left, right;
    std::uint32_t rate;
    unsigned frame, lo, ro;
    std::uint64_t gating, momentary;
  };
  // Frame size is channels × width and an offset is channel × width: 8 channels of 2 bytes give
  // 16, with channel 6 at byte 12. Both lengths are a tenth of the rate in frames and never less
  // than 1, so rates 8 and 0 give 1 where the division gives 0.
  const Case cases[] = {
      {2, 3, 0, 1, 48000, 6, 0, 3, 4800, 4800}, {8, 2, 6, 7, 48000, 16, 12, 14, 4800, 4800},
      {2, 2, 5, 9, 48000, 4, 2, 2, 4800, 4800},                                  // beyond the count: the last channel
      {0, 3, 1, 1, 48000, 0, 0, 0, 4800, 4800},                                  // no channels: index 0
      {2, 3, 0, 1, 44100, 6, 0, 3, 4410, 4410}, {2, 3, 0, 1, 8, 6, 0, 3, 1, 1},  // degenerate rate
      {2, 3, 0, 1, 0, 6, 0, 3, 1, 1},           {2, 4, 1, 0, 96000, 8, 4, 0, 9600, 9600},
  };
  for (const auto& c : cases) {
    const auto p = PcmProcessor::create(c.channels, c.width, c.left, c.right, c.rate);
    EXPECT_EQ(p.frame_size(), c.frame);
    EXPECT_EQ(p.left_offset(), c.lo);
    EXPECT_EQ(p.right_offset(), c.ro);
    EXPECT_EQ(p.gating_len(), c.gating);
    EXPECT_EQ(p.momentary_len(), c.momentary);
  }
}

// One frame of the given bytes in, the decoded left (first) and right
// (second) sample out, as the block's peaks and scope points and as ring
// values.
TEST(PcmProcessor, DecodesBigEndianSamples) {
  struct Case {
    unsigned width;
    std::vector<std::uint8_t> frame;
    float left, right;
  };
  // The value is the signed integer over 2^(bits − 1): C0 00 00 is −4194304 / 8388608 = −0.5. The
  // largest 4-byte value is expected as exactly 1.0, since a float cannot hold 2147483647 /
  // 2147483648. In the 5-byte row the bytes 0x11 and 0x22 are skipped, but the right sample still
  // starts at byte 5.
  const Case cases[] = {
      {2, {0x80, 0x00, 0x7F, 0xFF}, -1.0f, 32767.0f / 32768.0f},
      {2, {0xFF, 0xFF, 0x40, 0x00}, -1.0f / 32768.0f, 0.5f},
      {3, {0x80, 0x00, 0x00, 0x7F, 0xFF, 0xFF}, -1.0f, 8388607.0f / 8388608.0f},
      {3, {0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x01}, -1.0f / 8388608.0f, 1.0f / 8388608.0f},
      {3, {0xC0, 0x00, 0x00, 0x20, 0x00, 0x00}, -0.5f, 0.25f},
      {4, {0x80, 0x00, 0x00, 0x00, 0x40, 0x00, 0x00, 0x00}, -1.0f, 0.5f},
      {4, {0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0xFF, 0xFF, 0xFF}, -1.0f / 2147483648.0f, 1.0f},
      // Widths no codec gives: read safely, the first (at most 4) bytes.
      {1, {0x80, 0x40}, -1.0f, 0.5f},
      {5, {0x80, 0x00, 0x00, 0x00, 0x11, 0x40, 0x00, 0x00, 0x00, 0x22}, -1.0f, 0.5f},
  };
  for (const auto& c : cases) {
    auto p = PcmProcessor::create(2, c.width, 0, 1, 48000);
    auto [tx, rx] = audio::make_ring(8);
    const auto block = p.process(c.frame, tx);
    ASSERT_TRUE(block.has_value());
    // 9 lies outside the sample range, so a pop that left its argument alone would show up.
    float l = 9, r = 9;
    ASSERT_TRUE(rx.pop(l));
    ASSERT_TRUE(rx.pop(r));
    EXPECT_EQ(l, c.left) << c.width;
    EXPECT_EQ(r, c.right) << c.width;
    EXPECT_EQ(block->peak_l, std::fabs(c.left));
    EXPECT_EQ(block->peak_r, std::fabs(c.right));
    ASSERT_EQ(block->scope_l.size(), 1u);
    ASSERT_EQ(block->scope_r.size(), 1u);
    EXPECT_EQ(block->scope_l[0], c.left);
    EXPECT_EQ(block->scope_r[0], c.right);
  }
}

TEST(PcmProcessor, PartialFrameIgnoredAndChannelsPicked) {
  // 2 channels of 16 bits: 5 bytes hold one frame, the fifth byte ignored.
  auto p = PcmProcessor::create(2, 2, 0, 1, 48000);
  auto [tx, rx] = audio::make_ring(8);
  const std::vector<std::uint8_t> five = {0x40, 0x00, 0x20, 0x00, 0x7F};
  p.process(five, tx);
  // One place more than a stereo frame needs: a returned count of 2 then proves that no third
  // sample was written to the ring.
  float v[3];
  EXPECT_EQ(rx.pop_or_silence(v), 2u);
  EXPECT_EQ(v[0], 0.5f);
  EXPECT_EQ(v[1], 0.25f);

  // 4 channels, left = 3, right = 1.
  auto q = PcmProcessor::create(4, 2, 3, 1, 48000);
  // Channel 3 starts at byte 6 (C0 00, −0.5) and channel 1 at byte 2 (20 00, 0.25); channels 0 and
  // 2 hold other values, so a wrong offset is noticed.
  const std::vector<std::uint8_t> frame = {0x01, 0x00, 0x20, 0x00, 0x03, 0x00, 0xC0, 0x00};
  q.process(frame, tx);
  EXPECT_EQ(rx.pop_or_silence(v), 2u);
  EXPECT_EQ(v[0], -0.5f);
  EXPECT_EQ(v[1], 0.25f);

  // Frame size 0 ignores everything.
  auto z = PcmProcessor::create(0, 3, 0, 1, 48000);
  EXPECT_FALSE(z.process(frame, tx).has_value());
  EXPECT_EQ(rx.pop_or_silence(v), 0u);
}

// 1 kHz at 48 kHz repeats every 48 frames, so payloads of 48 or 480 frames hold whole cycles, and
// passing the running frame number as `from` joins them without a jump. right_sign scales the
// right channel: 1 in phase, −1 inverted, 0 silent.
std::vector<std::uint8_t> sine_payload(std::size_t from, std::size_t n, double amp, double right_sign) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = from; i < from + n; ++i) {
    const double x = amp * std::sin(2.0 * M_PI * 1000.0 * static_cast<double>(i) / 48000.0);
    put_sample(out, x, 3);
    put_sample(out, right_sign * x, 3);
  }
  return out;
}

TEST(PcmProcessor, CorrelationFollowsPhaseAfter2400Frames) {
  // With sign 0 the right channel has no energy, and the correlation must then be 0 instead of the
  // NaN of a division by zero.
  for (double sign : {1.0, -1.0, 0.0}) {
    auto p = PcmProcessor::create(2, 3, 0, 1, 48000);
    auto [tx, rx] = audio::make_ring(16);
    std::size_t at = 0;
    // 49 datagrams make 2352 frames without a value; the 50th reaches 2400 and must bring one.
    for (; at < 2352; at += 48)
      ASSERT_FALSE(p.process(sine_payload(at, 48, 0.9, sign), tx)->corr.has_value()) << "given before 2400 frames";
    const auto r = p.process(sine_payload(at, 48, 0.9, sign), tx);
    ASSERT_TRUE(r->corr.has_value()) << sign;
    EXPECT_NEAR(*r->corr, sign, 1e-6) << sign;
  }
}

TEST(PcmProcessor, SilenceStaysAtFloor) {
  auto p = PcmProcessor::create(2, 3, 0, 1, 48000);
  auto [tx, rx] = audio::make_ring(16);
  const std::vector<std::uint8_t> zeros(6 * 480, 0);
  // Counted so that the checks inside the ifs cannot pass merely by never running.
  int momentary = 0, corr = 0;
  for (int i = 0; i < 100; ++i) {  // 1 s
    const auto r = p.process(zeros, tx);
    ASSERT_TRUE(r.has_value());
    if (r->momentary.has_value()) {
      ++momentary;
      EXPECT_EQ(*r->momentary, -120.0f);
    }
    if (r->corr.has_value()) {
      ++corr;
      EXPECT_EQ(*r->corr, 0.0f);
    }
    EXPECT_TRUE(std::isnan(r->integrated));
  }
  EXPECT_GT(momentary, 0);
  EXPECT_GT(corr, 0);
  // Silence lies below the lowest histogram step, so no block of it may be counted.
  for (auto c : p.histogram()) ASSERT_EQ(c, 0u);
}

TEST(PcmProcessor, ResetStartsIntegratedAgain) {
  auto p = PcmProcessor::create(2, 3, 0, 1, 48000);
  auto [tx, rx] = audio::make_ring(16);
  std::size_t at = 0;
  float momentary = 0;
  std::optional<audio::pcm::BlockResult> r;
  // One second of tone, ending on a 100 ms step, so that the reset below falls between two blocks.
  for (; at < 48000; at += 480) {
    r = p.process(sine_payload(at, 480, 0.5, 1.0), tx);
    if (r->momentary.has_value()) momentary = *r->momentary;
  }
  EXPECT_FALSE(std::isnan(r->integrated));

  p.reset_loudness();
  r = p.process(sine_payload(at, 480, 0.5, 1.0), tx);
  at += 480;
  EXPECT_TRUE(std::isnan(r->integrated)) << "no block yet after the reset";
  if (r->momentary.has_value()) {
    EXPECT_NEAR(*r->momentary, momentary, 0.01) << "momentary untouched";
  }
  // The first new block is formed 400 ms after the reset.
  for (; at < 48000 + 4 * 4800 - 480; at += 480) {
    r = p.process(sine_payload(at, 480, 0.5, 1.0), tx);
    ASSERT_TRUE(std::isnan(r->integrated)) << at;
    if (r->momentary.has_value()) {
      EXPECT_NEAR(*r->momentary, momentary, 0.01) << "momentary runs on, at " << at;
    }
  }
  r = p.process(sine_payload(at, 480, 0.5, 1.0), tx);
  EXPECT_NEAR(r->integrated, momentary, 0.06);
}

TEST(PcmProcessor, ScopeDecimatesBy8AndStopsAt512Points) {
  auto p = PcmProcessor::create(2, 2, 0, 1, 48000);
  auto [tx, rx] = audio::make_ring(16);
  std::vector<std::uint8_t> payload;
  for (int i = 0; i < 100; ++i) {
    // Each frame number can be read back from its value (frame 8 is 0.008), so the checks below
    // show which frames became scope points.
    put_sample(payload, i / 1000.0, 2);
    put_sample(payload, -i / 1000.0, 2);
  }
  // 100 frames: points at frames 0, 8, ..., 96 (13 points); the scope
  // counter runs on across datagrams, so the next datagram starts at 4.
  const auto first = p.process(payload, tx);
  ASSERT_EQ(first->scope_l.size(), 13u);
  ASSERT_EQ(first->scope_r.size(), 13u);
  EXPECT_EQ(first->scope_l[1], quantised(0.008, 2));
  EXPECT_EQ(first->scope_r[1], quantised(-0.008, 2));
  const auto second = p.process(payload, tx);
  ASSERT_EQ(second->scope_l.size(), 12u);
  EXPECT_EQ(second->scope_l[0], quantised(0.004, 2));

  // Published without reads: whole datagrams are kept while they fit in
  // 512 points.
  Levels levels;
  // Datagrams bring 13 and 12 points in turn, 25 a pair. After 40 of them 500 points are held, and
  // the next 13 would make 513, so that datagram is discarded whole.
  std::size_t before = 0;
  for (int i = 0; i < 60; ++i) {
    levels.publish(*p.process(payload, tx));
    // Taken after publish has returned and released at the end of each pass, so the lock is not
    // held across a call to publish.
    std::lock_guard lock(levels.scope_mutex);
    ASSERT_LE(levels.scope_l.size(), 512u);
    ASSERT_EQ(levels.scope_l.size(), levels.scope_r.size());
    if (i > 0 && levels.scope_l.size() == before) {
      EXPECT_GT(before + 12, 500u) << "discarded while there was room";
    }
    before = levels.scope_l.size();
  }
  EXPECT_GE(before, 500u);
}

TEST(PcmProcessor, LoudBlockAboveHistogramIsNotCounted) {
  // A full-scale square wave at Nyquist/2 after K-weighting reads well above
  // +5 LUFS: no counter is raised and the integrated value stays NaN.
  auto p = PcmProcessor::create(2, 2, 0, 1, 48000);
  auto [tx, rx] = audio::make_ring(16);
  std::vector<std::uint8_t> payload;
  for (int i = 0; i < 480; ++i) {
    // The pattern is two frames up, two down: a period of 4 frames, or 12 kHz. 480 is a multiple
    // of 4, so repeating the payload continues the wave without a break.
    const double v = (i / 2) % 2 == 0 ? 1.0 : -1.0;
    put_sample(payload, v, 2);
    put_sample(payload, v, 2);
  }
  std::optional<audio::pcm::BlockResult> r;
  // The hundredth datagram ends at frame 48000, a multiple of 4800, so the last result is one that
  // carries a momentary value.
  for (int i = 0; i < 100; ++i) r = p.process(payload, tx);
  ASSERT_TRUE(r->momentary.has_value());
  EXPECT_GT(*r->momentary, 5.05f);
  for (auto c : p.histogram()) ASSERT_EQ(c, 0u);
  EXPECT_TRUE(std::isnan(r->integrated));
}

TEST(PcmProcessor, DegenerateRatesDoNotBreak) {
  for (std::uint32_t rate : {0u, 1u, 8u, 100u}) {
    auto p = PcmProcessor::create(2, 3, 0, 1, rate);
    auto [tx, rx] = audio::make_ring(16);
    for (int i = 0; i < 200; ++i) {
      const auto r = p.process(sine_payload(static_cast<std::size_t>(i) * 48, 48, 0.9, 1.0), tx);
      if (r->momentary.has_value()) {
        // This also catches NaN, for which the comparison is false.
        ASSERT_GE(*r->momentary, -120.0f) << rate;
      }
    }
    std::uint64_t blocks = 0;
    for (auto c : p.histogram()) blocks += c;
    // With a step length of 1 frame, each frame can end a block, so 200 × 48 = 9600 is the most
    // that could be counted.
    EXPECT_LE(blocks, 200u * 48u) << rate;
  }
}

TEST(PcmProcessor, PeaksRaisedNotLoweredBetweenReads) {
  auto p = PcmProcessor::create(2, 2, 0, 1, 48000);
  Levels levels;
  auto [tx, rx] = audio::make_ring(16);
  std::vector<std::uint8_t> loud, quiet;
  put_sample(loud, -0.75, 2);
  put_sample(loud, 0.5, 2);
  put_sample(quiet, 0.125, 2);
  put_sample(quiet, -0.25, 2);
  // Peaks are magnitudes: −0.75 counts as 0.75, and the quieter datagram after it must not lower
  // that. Once the exchange has taken the peaks and left 0, the same quiet datagram sets 0.125 and
  // 0.25.
  levels.publish(*p.process(loud, tx));
  levels.publish(*p.process(quiet, tx));
  EXPECT_EQ(levels.peak_l.exchange(0.0f), 0.75f);
  EXPECT_EQ(levels.peak_r.exchange(0.0f), 0.5f);
  levels.publish(*p.process(quiet, tx));
  EXPECT_EQ(levels.peak_l.load(), 0.125f);
  EXPECT_EQ(levels.peak_r.load(), 0.25f);
}

}  // namespace
