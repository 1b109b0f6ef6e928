#include "audio/monitor.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "audio/aes67.h"
#include "audio/output.h"
#include "audio/ring.h"

namespace audio {
namespace {

constexpr auto LEVELS_TICK = std::chrono::milliseconds(50);

}  // namespace

std::expected<void, std::string> check_config(const MonitorConfig& config) {
  if (config.sample_rate < MIN_SAMPLE_RATE || config.sample_rate > MAX_SAMPLE_RATE)
    return std::unexpected(fmt::format("unsupported sample rate {} Hz (expected {} to {})", config.sample_rate,
                                       MIN_SAMPLE_RATE, MAX_SAMPLE_RATE));
  // A frame larger than the payload the receiver reads would never decode.
  const std::size_t width = std::max(config.bytes_per_sample, 1u);
  const std::size_t most = aes67::MAX_PAYLOAD / width;
  if (config.channels == 0 || config.channels > most)
    return std::unexpected(fmt::format("unsupported channel count {} (expected 1 to {} of {}-byte samples)",
                                       config.channels, most, width));
  return {};
}

LevelMsg final_level_msg() {
  LevelMsg m;
  m.l = 0.0f;
  m.r = 0.0f;
  m.corr = 0.0f;
  m.lufs = -120.0f;
  m.lufsIntegrated = std::nanf("");
  return m;
}

LevelMsg read_levels(Levels& levels) {
  LevelMsg m;
  m.l = levels.peak_l.exchange(0.0f, std::memory_order_relaxed);
  m.r = levels.peak_r.exchange(0.0f, std::memory_order_relaxed);
  m.corr = levels.corr.load(std::memory_order_relaxed);
  m.lufs = levels.momentary.load(std::memory_order_relaxed);
  m.lufsIntegrated = levels.integrated.load(std::memory_order_relaxed);
  auto [sl, sr] = levels.take_scope();
  m.sl = std::move(sl);
  m.sr = std::move(sr);
  return m;
}

void levels_loop(std::shared_ptr<Levels> levels, model::AppHandle& app, model::RunningFlag running) {
  while (model::is_running(running)) {
    std::this_thread::sleep_for(LEVELS_TICK);
    app.emit("monitor:levels", to_json(read_levels(*levels)));
  }
  app.emit("monitor:levels", to_json(final_level_msg()));
}

MonitorState::~MonitorState() { stop(); }

void MonitorState::stop_locked() {
  if (!active_.has_value()) return;
  active_->threads.stop();
  active_.reset();
}

std::expected<void, std::string> MonitorState::start(const MonitorConfig& config,
                                                     std::shared_ptr<model::AppHandle> app) {
  if (auto ok = check_config(config); !ok.has_value()) return std::unexpected(ok.error());
  std::lock_guard lock(mutex_);
  stop_locked();

  auto& active = active_.emplace();
  const auto running = active.threads.flag();
  const auto levels = active.levels;
  auto [producer, consumer] = make_ring(ring_capacity(config.sample_rate));

  aes67::ReceiveArgs rx{config.group, config.port,  config.channels,   config.bytes_per_sample,
                        config.left,  config.right, config.sample_rate};
  std::vector<model::NamedThread> plan;
  plan.push_back({std::string(RX_THREAD_NAME), [rx, producer = std::move(producer), levels, running, app]() mutable {
                    aes67::receive_loop(rx, std::move(producer), levels, running, *app);
                  }});
  plan.push_back({std::string(OUTPUT_THREAD_NAME),
                  [device = config.device, rate = config.sample_rate, consumer = std::move(consumer),
                   running]() mutable { output_loop(std::move(device), rate, std::move(consumer), running); }});
  plan.push_back({std::string(LEVELS_THREAD_NAME), [levels, running, app]() { levels_loop(levels, *app, running); }});
  if (auto started = active.threads.start(std::move(plan)); !started.has_value()) {
    active_.reset();
    return std::unexpected(std::move(started.error()));
  }
  return {};
}

void MonitorState::stop() {
  std::lock_guard lock(mutex_);
  stop_locked();
}

bool MonitorState::reset_loudness() {
  std::lock_guard lock(mutex_);
  if (!active_.has_value()) return false;
  active_->levels->reset.store(true, std::memory_order_release);
  return true;
}

bool MonitorState::running() const {
  std::lock_guard lock(mutex_);
  return active_.has_value();
}

}  // namespace audio
