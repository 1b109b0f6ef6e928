/*
 * Wraps PortAudio in two movable owners: a Session stands for one successful initialisation of the
 * library, and an OutputStream for one 2-channel float stream. Enumerating, opening, starting and
 * closing are serialised by one process-wide mutex. The audio callbacks do not take it; they reach
 * the stream's data only through its heap-allocated Shared record. PortAudio's error codes leave
 * here as text.
 */
#include "audio/portaudio.h"

#include <alsa/asoundlib.h>
#include <dlfcn.h>
#include <portaudio.h>

#include <atomic>
#include <cstdarg>
#include <mutex>

// PortAudio's debug-print hook (pa_debugprint.h, not installed with the
// library's public header).
extern "C" {
typedef void (*PaUtilLogCallback)(const char* log);
void PaUtil_SetDebugPrintFunction(PaUtilLogCallback cb);
}

namespace audio::pa {
namespace {

// A function-local static exists from its first use, whatever the order in which other static
// objects are initialised.
std::mutex& library_mutex() {
  static std::mutex m;
  return m;
}

void alsa_quiet(const char*, int, const char*, int, const char*, ...) {}
void jack_quiet(const char*) {}
void portaudio_quiet(const char*) {}

// ALSA and JACK print every failed probe of a device to stderr; PortAudio
// probes them all at initialisation. JACK is reached through PortAudio's
// own link, so its setters are looked up rather than linked. PortAudio
// itself prints each failed ALSA call (a device that went away, say)
// unless a debug-print function is set.
void silence_backends() {
  static std::once_flag once;
  std::call_once(once, [] {
    PaUtil_SetDebugPrintFunction(&portaudio_quiet);
    // This handler belongs to the whole process, so it also mutes ALSA messages caused by other
    // code.
    snd_lib_error_set_handler(&alsa_quiet);
    using Setter = void (*)(void (*)(const char*));
    for (const char* name : {"jack_set_error_function", "jack_set_info_function"}) {
      // The lookup gives null when no JACK library is loaded, and the setter is then skipped.
      if (void* sym = dlsym(RTLD_DEFAULT, name)) reinterpret_cast<Setter>(sym)(&jack_quiet);
    }
  });
}

std::string error_text(PaError err) {
  // This code says only that the backend failed, so the backend's own text is preferred; an empty
  // one falls through to the general message.
  if (err == paUnanticipatedHostError) {
    const PaHostErrorInfo* info = Pa_GetLastHostErrorInfo();
    if (info != nullptr && info->errorText != nullptr && info->errorText[0] != '\0') return info->errorText;
  }
  const char* text = Pa_GetErrorText(err);
  return text != nullptr ? text : "unknown PortAudio error";
}

}  // namespace

std::expected<Session, std::string> Session::open() {
  // Has to precede Pa_Initialize, whose probing does the printing.
  silence_backends();
  std::lock_guard lock(library_mutex());
  const PaError err = Pa_Initialize();
  if (err != paNoError) return std::unexpected(error_text(err));
  Session s;
  // Set only after success: PortAudio counts initialisations, and each successful one needs
  // exactly one Pa_Terminate.
  s.live_ = true;
  return s;
}

Session::~Session() {
  if (!live_) return;
  std::lock_guard lock(library_mutex());
  Pa_Terminate();
}

// Clearing the source leaves one owner, so the destructor of a moved-from session does not
// terminate the library a second time.
Session::Session(Session&& other) noexcept : live_(other.live_) { other.live_ = false; }

std::expected<std::vector<DeviceEntry>, std::string> Session::devices() const {
  std::lock_guard lock(library_mutex());
  const PaDeviceIndex count = Pa_GetDeviceCount();
  // A negative count is itself a PaError.
  if (count < 0) return std::unexpected(error_text(count));
  std::vector<DeviceEntry> out;
  out.reserve(static_cast<std::size_t>(count));
  for (PaDeviceIndex i = 0; i < count; ++i) {
    const PaDeviceInfo* info = Pa_GetDeviceInfo(i);
    DeviceEntry e;
    e.index = i;
    if (info != nullptr) {
      if (info->name != nullptr) e.name = std::string(info->name);
      e.max_output_channels = info->maxOutputChannels;
    }
    // A device without information is still listed, unnamed and with the entry's default channel
    // count, so positions match PortAudio's indices.
    out.push_back(std::move(e));
  }
  return out;
}

std::optional<int> Session::default_output() const {
  std::lock_guard lock(library_mutex());
  const PaDeviceIndex i = Pa_GetDefaultOutputDevice();
  if (i == paNoDevice || i < 0) return std::nullopt;
  return i;
}

std::optional<std::string> Session::device_name(int index) const {
  std::lock_guard lock(library_mutex());
  const PaDeviceInfo* info = Pa_GetDeviceInfo(index);
  if (info == nullptr || info->name == nullptr) return std::nullopt;
  // Copied, because PortAudio's device records do not survive Pa_Terminate.
  return std::string(info->name);
}

// Lives on the heap so that its address stays the same when the OutputStream is moved; PortAudio
// keeps that address as the callbacks' user data.
struct OutputStream::Shared {
  FillFn fill = nullptr;
  void* context = nullptr;
  std::atomic<bool> finished{false};
};

namespace {

// Called by PortAudio for each buffer in its audio context, so `fill` must neither block nor
// allocate. The output is interleaved left and right, hence twice as many floats as frames.
int render(const void*, void* output, unsigned long frames, const PaStreamCallbackTimeInfo*, PaStreamCallbackFlags,
           void* user) {
  auto* shared = static_cast<OutputStream::Shared*>(user);
  shared->fill(shared->context, static_cast<float*>(output), static_cast<std::size_t>(frames) * 2);
  return paContinue;
}

// The release store pairs with the acquire load in take_error.
void finished(void* user) { static_cast<OutputStream::Shared*>(user)->finished.store(true, std::memory_order_release); }

}  // namespace

std::expected<OutputStream, std::string> OutputStream::open(const Session&, int device, std::uint32_t rate, FillFn fill,
                                                            void* context) {
  std::lock_guard lock(library_mutex());
  const PaDeviceInfo* info = Pa_GetDeviceInfo(device);
  if (info == nullptr) return std::unexpected(error_text(paInvalidDevice));
  PaStreamParameters params{};
  params.device = device;
  params.channelCount = 2;
  params.sampleFormat = paFloat32;
  // The device's own default (high) latency: a monitor values no dropouts
  // over a few milliseconds less delay.
  params.suggestedLatency = info->defaultHighOutputLatency;
  params.hostApiSpecificStreamInfo = nullptr;

  // Destroyed while `lock` is still held, and the mutex is not recursive, so its destructor must
  // not lock again. It does not: stream_ is null both on the failure return and after the move
  // into the result.
  OutputStream s;
  s.shared_ = new Shared;
  s.shared_->fill = fill;
  s.shared_->context = context;
  PaStream* stream = nullptr;
  const PaError err = Pa_OpenStream(&stream, nullptr, &params, static_cast<double>(rate), paFramesPerBufferUnspecified,
                                    paNoFlag, &render, s.shared_);
  if (err != paNoError) return std::unexpected(error_text(err));
  s.stream_ = stream;
  // PortAudio accepts this callback only while the stream is stopped, so it is set before start
  // can run.
  Pa_SetStreamFinishedCallback(stream, &finished);
  return s;
}

OutputStream::~OutputStream() {
  if (stream_ != nullptr) {
    std::lock_guard lock(library_mutex());
    // Closing ends the callbacks, so the shared record may be deleted only afterwards.
    Pa_CloseStream(static_cast<PaStream*>(stream_));
  }
  delete shared_;
}

OutputStream::OutputStream(OutputStream&& other) noexcept
    : stream_(other.stream_), shared_(other.shared_), started_(other.started_), error_reported_(other.error_reported_) {
  other.stream_ = nullptr;
  other.shared_ = nullptr;
}

std::expected<void, std::string> OutputStream::start() {
  std::lock_guard lock(library_mutex());
  const PaError err = Pa_StartStream(static_cast<PaStream*>(stream_));
  if (err != paNoError) return std::unexpected(error_text(err));
  started_ = true;
  return {};
}

std::optional<std::string> OutputStream::take_error() {
  // Reports nothing before a successful start, since a stream that has not started is inactive
  // without having failed.
  if (!started_ || error_reported_ || stream_ == nullptr) return std::nullopt;
  const PaError active = Pa_IsStreamActive(static_cast<PaStream*>(stream_));
  std::string text;
  if (active < 0) {
    text = error_text(active);
  } else if (active == 0 || shared_->finished.load(std::memory_order_acquire)) {
    text = "the output stream stopped";
  } else {
    return std::nullopt;
  }
  error_reported_ = true;
  return text;
}

}  // namespace audio::pa
