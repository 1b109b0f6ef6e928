// Per-stream PCM decoder and meter of the audio monitor. For each frame of
// an RTP payload it decodes the two chosen channels (big-endian linear PCM:
// L16, L24, L32), follows their peaks and phase correlation, K-weights them
// (ITU-R BS.1770) for a sliding 400 ms momentary loudness and a gated
// integrated loudness kept as a 0.1 LU histogram, decimates a scope trace
// and pushes the pair into the sample ring towards the output device.
// Caller-owned state: no I/O, no threads, no allocation per frame.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "audio/levels.h"
#include "audio/ring.h"

namespace audio::pcm {

// One biquad in transposed direct form II, double precision.
struct Biquad {
  double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
  double z1 = 0.0, z2 = 0.0;
};

// The two K-weighting stages for sample rate `fs` (Hz, 1 for 0): the
// high-frequency shelf and the RLB high-pass, designed for any rate from
// the BS.1770 analogue prototypes. The high-pass numerator stays 1, −2, 1
// (not normalised by a0), as in the published 48 kHz coefficients.
Biquad k_shelf(double fs);
Biquad k_highpass(double fs);

// Gating histogram: counter i holds the blocks of loudness i × 0.1 − 70.0
// LUFS, from −70.0 to +5.0.
inline constexpr std::size_t HISTOGRAM_BINS = 751;
// Frames of phase correlation gathered before a new value is published.
inline constexpr std::uint64_t CORRELATION_MIN_FRAMES = 2400;
// One scope point per this many frames.
inline constexpr std::uint64_t SCOPE_DECIMATION = 8;
// Floor of the momentary loudness, also its value for silence.
inline constexpr float SILENCE_LUFS = -120.0f;

// The histogram index of a gating block of loudness `lufs`, or −1 when the
// block is not counted (below −70 LUFS, above +5.05 LUFS, or not finite).
int histogram_index(double lufs);

class PcmProcessor {
 public:
  // `left` and `right` beyond the channel count pick the last channel; a
  // channel count of 0 or a sample width of 0 makes a processor that
  // ignores every payload. Widths of 2, 3 and 4 bytes are L16, L24 and
  // L32; any other width reads the first (at most 4) bytes of each sample
  // as a big-endian signed value of that width.
  static PcmProcessor create(unsigned channels, unsigned bytes_per_sample, unsigned left, unsigned right,
                             std::uint32_t rate);

  // Decodes and meters one RTP payload (the bytes after the header); bytes
  // after the last whole frame are ignored. Gives the payload's peaks,
  // loudness, correlation and scope points, and pushes each chosen pair
  // into `ring` (dropped when the ring is full; never waits). None from a
  // processor that ignores every payload.
  std::optional<BlockResult> process(std::span<const std::uint8_t> payload, RingProducer& ring);

  // Starts the integrated loudness again (reset_loudness): the gating
  // histogram and the blocks in progress are cleared; the momentary window
  // runs on.
  void reset_loudness() { clear_gating(); }

  unsigned frame_size() const { return frame_size_; }
  unsigned left_offset() const { return left_offset_; }
  unsigned right_offset() const { return right_offset_; }
  std::uint64_t gating_len() const { return gating_len_; }
  std::uint64_t momentary_len() const { return momentary_len_; }
  const std::array<std::uint32_t, HISTOGRAM_BINS>& histogram() const { return histogram_; }

 private:
  PcmProcessor() = default;

  struct MomentaryBlock {
    double left = 0.0;
    double right = 0.0;
    std::uint64_t frames = 0;
  };

  template <unsigned Width>
  void run_frames(const std::uint8_t* data, std::size_t frames, float& pl, float& pr, RingProducer& ring);
  void close_subblock();
  float close_momentary();
  void clear_gating();
  float integrated_value();

  unsigned bytes_per_sample_ = 0;
  unsigned left_offset_ = 0;
  unsigned right_offset_ = 0;
  unsigned frame_size_ = 0;

  std::vector<float> pending_l_;
  std::vector<float> pending_r_;

  std::array<MomentaryBlock, 4> momentary_blocks{};
  std::size_t momentary_first_ = 0;  // oldest entry of the queue
  std::size_t momentary_count_ = 0;  // entries held, 0..4
  double mom_l_ = 0.0;
  double mom_r_ = 0.0;
  std::uint64_t mom_frames_ = 0;
  std::uint64_t momentary_len_ = 1;

  std::array<std::uint32_t, HISTOGRAM_BINS> histogram_{};
  // Lowest and one past the highest counter in use; the integrated passes
  // look only there.
  std::size_t hist_lo_ = HISTOGRAM_BINS;
  std::size_t hist_hi_ = 0;
  // The integrated value is a function of the histogram alone: recomputed
  // only after the histogram changed.
  bool hist_dirty_ = true;
  float integrated_cache_ = 0.0f;

  std::uint64_t gating_len_ = 1;
  std::array<double, 4> sub_sums_{};
  unsigned sub_stored_ = 0;
  unsigned sub_next_ = 0;
  double cur_sum_ = 0.0;
  std::uint64_t cur_frames_ = 0;

  double s_lr_ = 0.0, s_ll_ = 0.0, s_rr_ = 0.0;
  std::uint64_t corr_frames_ = 0;

  std::uint64_t scope_counter_ = 0;

  Biquad shelf_l_, hp_l_, shelf_r_, hp_r_;
};

}  // namespace audio::pcm
