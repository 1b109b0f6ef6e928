/*
 * Turns the raw bytes of a payload into meter values and into float pairs for the output ring.
 * process cuts a payload into runs that stop at the next sub-block or momentary boundary;
 * run_frames decodes, filters and sums a run, and close_subblock and close_momentary then consume
 * the sums. Filter states, partial sums and the scope phase carry over between payloads, so one
 * processor must be fed a single stream in order.
 */
#include "audio/pcm.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace audio::pcm {
namespace {

constexpr double LUFS_OFFSET = -0.691;
constexpr double GATE_ABSOLUTE = -70.0;
constexpr double GATE_RELATIVE = -10.0;
constexpr double MOMENTARY_FLOOR_MS = 1e-12;
constexpr double CORRELATION_FLOOR = 1e-9;

// BS.1770 prototypes as ω·T numerators (π × f0): shelf at 1681.97 Hz,
// high-pass at 38.14 Hz.
constexpr double SHELF_WT = 5284.078578647628;
constexpr double SHELF_Q = 0.7071752369554196;
constexpr double SHELF_VH = 1.5848647011308556;
constexpr double SHELF_VB = 1.2587209302325617;
constexpr double HP_WT = 119.8061151453059;
constexpr double HP_Q = 0.5003270373238773;

// Inverse of histogram_index, giving the centre of a bin: bin 470 is −23.0 LUFS.
double bin_lufs(std::size_t i) { return static_cast<double>(i) * 0.1 - 70.0; }

// Mean square that each histogram counter stands for.
struct BinEnergy {
  std::array<double, HISTOGRAM_BINS> e{};
  BinEnergy() {
    for (std::size_t i = 0; i < HISTOGRAM_BINS; ++i) e[i] = std::pow(10.0, (bin_lufs(i) - LUFS_OFFSET) / 10.0);
  }
};
// The table is built on the first call and shared by all processors, so the pow calls are paid for
// once.
const BinEnergy& bin_energy() {
  static const BinEnergy table;
  return table;
}

// Big-endian signed samples scaled to −1.0..1.0.
template <unsigned Width>
inline float decode(const std::uint8_t* p) {
  if constexpr (Width == 2) {
    const auto v = static_cast<std::int16_t>(static_cast<std::uint16_t>((p[0] << 8) | p[1]));
    return static_cast<float>(v) * (1.0f / 32768.0f);
  } else if constexpr (Width == 3) {
    const std::int32_t u = (p[0] << 16) | (p[1] << 8) | p[2];
    // Sign extension from 24 bits: 0xFFFFFF becomes 0x7FFFFF after the XOR and −1 after the
    // subtraction, while 0x000001 stays 1.
    const std::int32_t v = (u ^ 0x800000) - 0x800000;
    return static_cast<float>(v) * (1.0f / 8388608.0f);
  } else if constexpr (Width == 4) {
    const std::uint32_t u = (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
                            std::uint32_t{p[3]};
    return static_cast<float>(static_cast<std::int32_t>(u)) * (1.0f / 2147483648.0f);
  } else {
    return 0.0f;
  }
}

// Other widths: the first min(width, 4) bytes as a signed value of that size.
inline float decode_any(const std::uint8_t* p, unsigned width) {
  // At least 1 here, because a width of 0 makes frame_size_ 0 and process returns before decoding.
  // With 0, `bits - 1` would wrap.
  const unsigned n = std::min(width, 4u);
  std::uint32_t u = 0;
  for (unsigned i = 0; i < n; ++i) u = (u << 8) | p[i];
  const unsigned bits = 8 * n;
  const std::int64_t half = std::int64_t{1} << (bits - 1);
  // The same sign extension for a run-time width: the single byte 0x80 gives half = 128 and v =
  // −128, hence −1.0.
  const std::int64_t v = (static_cast<std::int64_t>(u) ^ half) - half;
  return static_cast<float>(static_cast<double>(v) / static_cast<double>(half));
}

}  // namespace

Biquad k_shelf(double fs) {
  if (fs == 0.0) fs = 1.0;
  // The tangent is the frequency prewarping of the bilinear transform, which fits the analogue
  // prototype to any rate. At 48 kHz k is about 0.1105.
  const double k = std::tan(SHELF_WT / fs);
  const double a0 = 1.0 + k / SHELF_Q + k * k;
  Biquad f;
  f.b0 = (SHELF_VH + SHELF_VB * k / SHELF_Q + k * k) / a0;
  f.b1 = 2.0 * (k * k - SHELF_VH) / a0;
  f.b2 = (SHELF_VH - SHELF_VB * k / SHELF_Q + k * k) / a0;
  f.a1 = 2.0 * (k * k - 1.0) / a0;
  f.a2 = (1.0 - k / SHELF_Q + k * k) / a0;
  return f;
}

Biquad k_highpass(double fs) {
  if (fs == 0.0) fs = 1.0;
  const double k = std::tan(HP_WT / fs);
  const double a0 = 1.0 + k / HP_Q + k * k;
  Biquad f;
  // run_frames has 1, −2, 1 written into its arithmetic and does not read these three fields, so a
  // change here has to be made there too.
  f.b0 = 1.0;
  f.b1 = -2.0;
  f.b2 = 1.0;
  f.a1 = 2.0 * (k * k - 1.0) / a0;
  f.a2 = (1.0 - k / HP_Q + k * k) / a0;
  return f;
}

int histogram_index(double lufs) {
  // Written as a negated comparison so that NaN is refused as well.
  if (!(lufs >= GATE_ABSOLUTE)) return -1;
  // In floating point first: an unstable filter at a degenerate rate gives
  // infinities that no integer conversion may see.
  const double idx = std::floor((lufs + 70.0) / 0.1 + 0.5);
  // Rounding is to the nearest bin: +5.04 LUFS gives 750, the last bin, while +5.06 gives 751 and
  // is refused.
  if (!(idx >= 0.0 && idx < static_cast<double>(HISTOGRAM_BINS))) return -1;
  return static_cast<int>(idx);
}

PcmProcessor PcmProcessor::create(unsigned channels, unsigned bytes_per_sample, unsigned left, unsigned right,
                                  std::uint32_t rate) {
  PcmProcessor p;
  // Keeps `channels - 1` from wrapping when there are no channels.
  const unsigned last = channels == 0 ? 0 : channels - 1;
  p.bytes_per_sample_ = bytes_per_sample;
  // Offsets are in bytes within a frame: for 8 channels of 3 bytes, left = 2 gives offset 6 in a
  // 24-byte frame.
  p.left_offset_ = std::min(left, last) * bytes_per_sample;
  p.right_offset_ = std::min(right, last) * bytes_per_sample;
  p.frame_size_ = channels * bytes_per_sample;
  p.pending_l_.reserve(64);
  p.pending_r_.reserve(64);
  const double fs = rate == 0 ? 1.0 : static_cast<double>(rate);
  // Both block lengths are 100 ms in frames (4800 at 48 kHz) and at least 1. A length of 0 would
  // leave process no room for a run, and its loop would not advance.
  p.momentary_len_ = static_cast<std::uint64_t>(std::floor(std::max(static_cast<double>(rate) * 0.1, 1.0)));
  p.gating_len_ = std::max<std::uint64_t>(rate / 10, 1);
  p.shelf_l_ = p.shelf_r_ = k_shelf(fs);
  p.hp_l_ = p.hp_r_ = k_highpass(fs);
  // NaN stands for "no integrated value yet".
  p.integrated_cache_ = std::numeric_limits<float>::quiet_NaN();
  return p;
}

void PcmProcessor::clear_gating() {
  sub_sums_ = {};
  sub_stored_ = 0;
  sub_next_ = 0;
  cur_sum_ = 0.0;
  cur_frames_ = 0;
  histogram_.fill(0);
  // An empty range, low end above high end, lets the min and max in close_subblock take their
  // bounds from the first counted block.
  hist_lo_ = HISTOGRAM_BINS;
  hist_hi_ = 0;
  // Without this the next integrated_value would still return the figure from before the reset.
  hist_dirty_ = true;
}

// Stores the finished 100 ms sum in a circle of four and, once four are held, counts their mean as
// one gating block. The order within the circle does not matter because all four are added.
void PcmProcessor::close_subblock() {
  sub_sums_[sub_next_] = cur_sum_;
  sub_next_ = (sub_next_ + 1) % 4;
  if (sub_stored_ < 4) ++sub_stored_;
  cur_sum_ = 0.0;
  cur_frames_ = 0;
  if (sub_stored_ < 4) return;
  // A 400 ms gating block every 100 ms (75 % overlap).
  const double ms = (sub_sums_[0] + sub_sums_[1] + sub_sums_[2] + sub_sums_[3]) /
                    (4.0 * static_cast<double>(gating_len_));
  // Digital silence has a mean square of 0, which has no finite logarithm; it is not counted.
  if (!(ms > 0.0)) return;
  const int idx = histogram_index(10.0 * std::log10(ms) + LUFS_OFFSET);
  if (idx < 0) return;
  const auto i = static_cast<std::size_t>(idx);
  // A full counter stays at its maximum, since wrapping to 0 would erase that loudness from the
  // result.
  if (histogram_[i] != std::numeric_limits<std::uint32_t>::max()) {
    ++histogram_[i];
    hist_dirty_ = true;
  }
  hist_lo_ = std::min(hist_lo_, i);
  // The upper bound is exclusive: a first block in bin 470 gives the range 470 to 471.
  hist_hi_ = std::max(hist_hi_, i + 1);
}

// Appends the finished 100 ms block to a queue of at most four, dropping the oldest, and returns
// the loudness over what is held. Dividing by the frames actually held gives a reading after the
// first block, before the 400 ms window is full.
float PcmProcessor::close_momentary() {
  if (momentary_count_ == 4) {
    momentary_first_ = (momentary_first_ + 1) % 4;
    --momentary_count_;
  }
  momentary_blocks[(momentary_first_ + momentary_count_) % 4] = {mom_l_, mom_r_, mom_frames_};
  ++momentary_count_;
  double sum_l = 0.0, sum_r = 0.0;
  std::uint64_t n = 0;
  for (std::size_t k = 0; k < momentary_count_; ++k) {
    const MomentaryBlock& b = momentary_blocks[(momentary_first_ + k) % 4];
    sum_l += b.left;
    sum_r += b.right;
    n += b.frames;
  }
  const double ms = (sum_l + sum_r) / static_cast<double>(n);
  // A mean square just above 1e-12 comes to about −120.69 LUFS, so the max is still needed to hold
  // the floor at −120.
  const double lufs = ms > MOMENTARY_FLOOR_MS ? std::max(10.0 * std::log10(ms) + LUFS_OFFSET, double{SILENCE_LUFS})
                                              : double{SILENCE_LUFS};
  mom_l_ = 0.0;
  mom_r_ = 0.0;
  mom_frames_ = 0;
  return static_cast<float>(lufs);
}

float PcmProcessor::integrated_value() {
  if (!hist_dirty_) return integrated_cache_;
  hist_dirty_ = false;
  const auto& energy = bin_energy().e;
  std::uint64_t n1 = 0;
  double e1 = 0.0;
  for (std::size_t i = hist_lo_; i < hist_hi_; ++i) {
    const std::uint32_t c = histogram_[i];
    if (c == 0) continue;
    n1 += c;
    e1 += static_cast<double>(c) * energy[i];
  }
  integrated_cache_ = std::numeric_limits<float>::quiet_NaN();
  if (n1 == 0) return integrated_cache_;
  // The first pass averages every counted block, and the gate lies 10 LU below that mean. With ten
  // blocks at −20 and ten at −50 LUFS the mean is about −23 and the gate about −33, so the second
  // pass keeps only the loud ones and the result is −20.
  const double gate = 10.0 * std::log10(e1 / static_cast<double>(n1)) + LUFS_OFFSET + GATE_RELATIVE;
  std::uint64_t n2 = 0;
  double e2 = 0.0;
  for (std::size_t i = hist_lo_; i < hist_hi_; ++i) {
    const std::uint32_t c = histogram_[i];
    if (c == 0 || !(bin_lufs(i) >= gate)) continue;
    n2 += c;
    e2 += static_cast<double>(c) * energy[i];
  }
  if (n2 != 0) integrated_cache_ = static_cast<float>(10.0 * std::log10(e2 / static_cast<double>(n2)) + LUFS_OFFSET);
  return integrated_cache_;
}

// Left and right run through identical arithmetic, so they share one
// two-lane vector: each lane computes exactly what the scalar form would.
typedef double Lanes __attribute__((vector_size(16)));

// Processes one run, which must not cross a sub-block or momentary boundary because the sums are
// closed only between runs. `pl` and `pr` are running maxima over the whole payload. A Width of 0
// selects decode_any with the width known at run time.
template <unsigned Width>
void PcmProcessor::run_frames(const std::uint8_t* data, std::size_t frames, float& pl, float& pr, RingProducer& ring) {
  // Locals so that the states stay in registers; written back at the end.
  const Lanes sb0 = {shelf_l_.b0, shelf_r_.b0}, sb1 = {shelf_l_.b1, shelf_r_.b1};
  const Lanes sb2 = {shelf_l_.b2, shelf_r_.b2}, sa1 = {shelf_l_.a1, shelf_r_.a1};
  const Lanes sa2 = {shelf_l_.a2, shelf_r_.a2};
  const Lanes ha1 = {hp_l_.a1, hp_r_.a1}, ha2 = {hp_l_.a2, hp_r_.a2};
  const Lanes minus_two = {-2.0, -2.0};
  Lanes sz1 = {shelf_l_.z1, shelf_r_.z1}, sz2 = {shelf_l_.z2, shelf_r_.z2};
  Lanes hz1 = {hp_l_.z1, hp_r_.z1}, hz2 = {hp_l_.z2, hp_r_.z2};
  Lanes mom = {mom_l_, mom_r_};
  Lanes squares = {s_ll_, s_rr_};
  double cur = cur_sum_, slr = s_lr_;
  float peak_l = pl, peak_r = pr;
  std::uint64_t scope = scope_counter_;
  const unsigned width = bytes_per_sample_, step = frame_size_;
  const unsigned lo = left_offset_, ro = right_offset_;

  for (std::size_t i = 0; i < frames; ++i, data += step) {
    float l, r;
    if constexpr (Width == 0) {
      l = decode_any(data + lo, width);
      r = decode_any(data + ro, width);
    } else {
      l = decode<Width>(data + lo);
      r = decode<Width>(data + ro);
    }
    peak_l = std::max(peak_l, std::fabs(l));
    peak_r = std::max(peak_r, std::fabs(r));
    const Lanes x = {static_cast<double>(l), static_cast<double>(r)};
    slr += x[0] * x[1];
    squares += x * x;

    // Shelf, then high-pass, transposed direct form II. The high-pass
    // numerator 1, −2, 1 is exact, so it is spelt out.
    const Lanes sy = sb0 * x + sz1;
    // The update order matters: sy uses the old sz1, and sz1 takes the old sz2 before the next
    // line overwrites it. The high-pass states below follow the same order.
    sz1 = sb1 * x - sa1 * sy + sz2;
    sz2 = sb2 * x - sa2 * sy;
    const Lanes y = sy + hz1;
    hz1 = minus_two * sy - ha1 * y + hz2;
    hz2 = sy - ha2 * y;

    const Lanes e = y * y;
    // Gating needs only the sum of both channels, each with weight 1, so a signal present in both
    // reads 3 LU louder than in one. The momentary sums stay apart by channel.
    cur += e[0] + e[1];
    mom += e;

    // The counter runs on across payloads, which keeps the scope points evenly spaced whatever the
    // payload size; 48 frames give 6 points.
    if (scope % SCOPE_DECIMATION == 0) {
      pending_l_.push_back(l);
      pending_r_.push_back(r);
    }
    ++scope;
    ring.push_pair(l, r);
  }

  shelf_l_.z1 = sz1[0];
  shelf_r_.z1 = sz1[1];
  shelf_l_.z2 = sz2[0];
  shelf_r_.z2 = sz2[1];
  hp_l_.z1 = hz1[0];
  hp_r_.z1 = hz1[1];
  hp_l_.z2 = hz2[0];
  hp_r_.z2 = hz2[1];
  cur_sum_ = cur;
  mom_l_ = mom[0];
  mom_r_ = mom[1];
  cur_frames_ += frames;
  mom_frames_ += frames;
  s_lr_ = slr;
  s_ll_ = squares[0];
  s_rr_ = squares[1];
  pl = peak_l;
  pr = peak_r;
  scope_counter_ = scope;
}

std::optional<BlockResult> PcmProcessor::process(std::span<const std::uint8_t> payload, RingProducer& ring) {
  // Also guards the division below.
  if (frame_size_ == 0) return std::nullopt;

  const std::size_t frames = payload.size() / frame_size_;
  pending_l_.clear();
  pending_r_.clear();
  BlockResult out;

  // Runs of frames up to the next sub-block or momentary boundary; the
  // filter states and sums live in registers within a run.
  const std::uint8_t* base = payload.data();
  std::size_t f = 0;
  while (f < frames) {
    // The two boundaries can drift apart, since reset_loudness restarts the sub-block but not the
    // momentary block, so the nearer one limits the run. Example: with both lengths 4410 and both
    // counters at 4400, a 48-frame payload is split into runs of 10 and 38.
    const std::uint64_t room = std::min(gating_len_ - cur_frames_, momentary_len_ - mom_frames_);
    const std::size_t run = static_cast<std::size_t>(std::min<std::uint64_t>(frames - f, room));
    switch (bytes_per_sample_) {
      case 2: run_frames<2>(base + f * frame_size_, run, out.peak_l, out.peak_r, ring); break;
      case 3: run_frames<3>(base + f * frame_size_, run, out.peak_l, out.peak_r, ring); break;
      case 4: run_frames<4>(base + f * frame_size_, run, out.peak_l, out.peak_r, ring); break;
      default: run_frames<0>(base + f * frame_size_, run, out.peak_l, out.peak_r, ring); break;
    }
    f += run;
    if (cur_frames_ == gating_len_) close_subblock();
    // If a payload completes several momentary blocks, the last value is the one reported.
    if (mom_frames_ == momentary_len_) out.momentary = close_momentary();
  }

  out.scope_l = pending_l_;
  out.scope_r = pending_r_;
  out.integrated = integrated_value();

  // Adds with saturation, so the count cannot wrap.
  corr_frames_ = frames > std::numeric_limits<std::uint64_t>::max() - corr_frames_
                     ? std::numeric_limits<std::uint64_t>::max()
                     : corr_frames_ + frames;
  // Below 2400 frames the sums are kept and `corr` is left unset by this call; with 48-frame
  // payloads a new value comes with every 50th.
  if (corr_frames_ < CORRELATION_MIN_FRAMES) return out;
  const double d = std::sqrt(s_ll_ * s_rr_);
  // The clamp absorbs rounding just outside −1 to 1. If either channel is silent the product is 0
  // and the correlation is reported as 0.
  out.corr = static_cast<float>(d > CORRELATION_FLOOR ? std::clamp(s_lr_ / d, -1.0, 1.0) : 0.0);
  s_lr_ = s_ll_ = s_rr_ = 0.0;
  corr_frames_ = 0;
  return out;
}

}  // namespace audio::pcm
