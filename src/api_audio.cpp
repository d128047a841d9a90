#include "api_audio.hpp"

#include <SDL.h>
#include <SDL_mixer.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "api_internal.hpp"
#include "file.hpp"
#include "storage.hpp"
#include "unicode.hpp"
#include "wav.hpp"

std::atomic<void (*)()> Api::Internal::wav_read_hook{nullptr};

namespace Api::Audio {

namespace File = Audio_file::File;
namespace Format = Audio_file::Format;

namespace {

// The spectrum analyser assumes this rate; the device is always opened at it, stereo float.
constexpr int device_rate = 44100;
constexpr int device_frame_bytes = 2 * sizeof(float);
constexpr int device_chunk = 1024;  // frames per mixing pass: about 23 ms
constexpr auto refill_period = std::chrono::milliseconds(10);
constexpr std::size_t ahead_frames = device_rate / 5;  // decoded in advance: 0.2 s

// Converted stereo frames handed from the decoding side to the device thread without a lock:
// one side pushes (whoever holds the source's decoder and hand-over locks), the device thread pops.
class Frame_ring {
 public:
  static constexpr std::size_t capacity = 16384;  // frames: more than `ahead_frames` and a pass

  std::size_t size() const { return head_.load() - tail_.load(); }

  // Producer: stores `n` frames, never more than there is room for.
  void push(const float* frames, std::size_t n) {
    const std::size_t head = head_.load();
    n = std::min(n, capacity - (head - tail_.load()));
    for (std::size_t done = 0; done < n;) {
      const std::size_t at = (head + done) % capacity, run = std::min(n - done, capacity - at);
      std::memcpy(&samples_[2 * at], frames + 2 * done, run * 2 * sizeof(float));
      done += run;
    }
    head_.store(head + n);
  }

  // Consumer: takes up to `n` frames; returns how many.
  std::size_t pop(float* frames, std::size_t n) {
    const std::size_t tail = tail_.load();
    n = std::min(n, head_.load() - tail);
    for (std::size_t done = 0; done < n;) {
      const std::size_t at = (tail + done) % capacity, run = std::min(n - done, capacity - at);
      std::memcpy(frames + 2 * done, &samples_[2 * at], run * 2 * sizeof(float));
      done += run;
    }
    tail_.store(tail + n);
    return n;
  }

  // Only while neither side runs: the source is unhooked and its hand-over lock held.
  void clear() {
    head_.store(0);
    tail_.store(0);
  }

 private:
  std::vector<float> samples_ = std::vector<float>(2 * capacity);
  std::atomic<std::size_t> head_{0};  // frames pushed
  std::atomic<std::size_t> tail_{0};  // frames popped
};

// WAV files are decoded here rather than by the mixer, whose WAV seek lands on whole seconds.
// The refill thread decodes ahead (resampled to the device rate) into a ring that the device
// thread drains without a lock, so no pass waits or goes silent while a refill reads the file.
// Only when the ring runs short does the device thread decode itself, after the refill under
// way if there is one: waiting for that is shorter than the gap it would leave. The decoder lock
// is never held while waiting for the device, so that wait always ends.
// A decode runs under the decoder lock alone and hands its frames over under the short hand-over
// lock, so a seek never waits for a decode: it only records the new place and a new generation,
// and the frames of a decode that began before it are dropped.
class Wav_source {
 public:
  // Null when the file is no plain PCM or float WAV; the mixer then plays it as it can.
  static std::unique_ptr<Wav_source> open(const std::string& path) {
    auto source = std::unique_ptr<Wav_source>(new Wav_source);
    try {
      File::In_channel channel = File::open_in(File::Mode::Bin, path);
      auto [fmt, warnings] = Audio_file::Wav::read_format_from(channel);
      source->data_start_ = channel.pos();
      source->data_size_ = std::clamp<std::int64_t>(fmt.size, 0, channel.length() - channel.pos());
      source->channels_ = fmt.channels;
      source->rate_ = fmt.rate;
      source->depth_ = fmt.depth;
      source->float_ = fmt.float_;
    } catch (const std::exception&) {
      return nullptr;
    }
    bool depth_ok = source->float_ ? (source->depth_ == 32 || source->depth_ == 64)
                                   : (source->depth_ == 8 || source->depth_ == 16 ||
                                      source->depth_ == 24 || source->depth_ == 32);
    if (!depth_ok || source->channels_ < 1 || source->channels_ > 64 || source->rate_ < 1000 ||
        source->rate_ > 768000)
      return nullptr;
    source->frame_bytes_ = source->channels_ * source->depth_ / 8;
    source->data_size_ -= source->data_size_ % source->frame_bytes_;
    source->fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (source->fd_ < 0) return nullptr;
    source->converted_ =
        SDL_NewAudioStream(AUDIO_F32SYS, 2, source->rate_, AUDIO_F32SYS, 2, device_rate);
    if (!source->converted_) return nullptr;
    return source;
  }

  ~Wav_source() {
    if (converted_) SDL_FreeAudioStream(converted_);
    if (fd_ >= 0) ::close(fd_);
  }

  double duration() const {
    return static_cast<double>(data_size_ / frame_bytes_) / static_cast<double>(rate_);
  }

  // Only while the source is not hooked to the mixer. The next decode starts from here.
  void seek(double seconds) {
    std::lock_guard lock(handover_);
    double frame = std::clamp(seconds * rate_, 0.0, static_cast<double>(data_size_ / frame_bytes_));
    sought_ = static_cast<std::int64_t>(frame) * frame_bytes_;
    ++generation_;
    ring_.clear();
    delivered_ = 0;
    dried_ = false;
  }

  // Device frames handed to the mixer since the last seek.
  std::uint64_t delivered() const { return delivered_.load(); }

  // A whole pass found nothing to play since the last seek: the file can no longer be read
  // (it was cut short or its disk failed while it played).
  bool dried() const { return dried_.load(); }

  void fill_ahead() {
    std::lock_guard lock(decoder_);
    produce(ahead_frames);
  }

  // The mixer's music hook, on the device thread.
  static void SDLCALL mix(void* data, Uint8* out, int len) {
    auto* source = static_cast<Wav_source*>(data);
    auto* frames = reinterpret_cast<float*>(out);
    const auto want = static_cast<std::size_t>(len / device_frame_bytes);
    std::size_t got = source->ring_.pop(frames, want);
    if (got < want) {  // the refill thread fell behind
      std::lock_guard lock(source->decoder_);
      source->produce(want - got);
      got += source->ring_.pop(frames + 2 * got, want - got);
    }
    std::fill(frames + 2 * got, frames + 2 * want, 0.0f);
    source->delivered_ += got;
    if (got == 0 && want > 0) source->dried_ = true;
  }

 private:
  Wav_source() = default;

  // Decodes until `want` frames are ready in the ring. Caller holds decoder_. Only the holder
  // of decoder_ pushes, so the ring cannot fill up meanwhile: the frames decoded always fit.
  void produce(std::size_t want) {
    std::uint64_t generation;
    std::size_t ready;
    {
      std::lock_guard lock(handover_);
      if (decoded_generation_ != generation_) {  // sought since the last decode
        position_ = sought_;
        SDL_AudioStreamClear(converted_);
        decoded_generation_ = generation_;
      }
      generation = generation_;
      ready = ring_.size();
    }
    want = std::min(want, Frame_ring::capacity);
    if (ready >= want) return;
    const std::size_t n = decode(want - ready);
    std::lock_guard lock(handover_);
    if (generation == generation_) ring_.push(moved_.data(), n);
  }

  // Converts up to `n` frames into moved_; returns how many. Caller holds decoder_.
  std::size_t decode(std::size_t n) {
    moved_.resize(2 * n);
    std::size_t done = 0;
    for (int reads = 0; done < n;) {
      const int available = SDL_AudioStreamAvailable(converted_) / device_frame_bytes;
      if (available == 0) {
        if (reads++ == 64 || !read_chunk()) break;
        continue;
      }
      const auto take = std::min(static_cast<std::size_t>(available), n - done);
      const int got = SDL_AudioStreamGet(converted_, moved_.data() + 2 * done,
                                         static_cast<int>(take) * device_frame_bytes);
      if (got <= 0) break;
      done += static_cast<std::size_t>(got / device_frame_bytes);
    }
    return done;
  }

  // Reads and converts the next piece of the data; at its end it starts again from the
  // beginning, as streams loop. False when nothing can be read. Caller holds decoder_.
  bool read_chunk() {
    if (data_size_ < frame_bytes_) return false;
    constexpr std::int64_t frames_per_read = 4096;
    raw_.resize(static_cast<std::size_t>(frames_per_read * frame_bytes_));
    if (position_ >= data_size_) position_ = 0;
    std::int64_t bytes = std::min(frames_per_read * frame_bytes_, data_size_ - position_);
    if (auto slow_down = Internal::wav_read_hook.load()) slow_down();
    ssize_t got;
    do got = ::pread(fd_, raw_.data(), static_cast<std::size_t>(bytes), data_start_ + position_);
    while (got < 0 && errno == EINTR);
    if (got < 0) return false;
    std::int64_t frames = got / frame_bytes_;
    if (frames == 0) {  // the file shrank: play on from the start
      position_ = data_size_;
      return true;
    }
    position_ += frames * frame_bytes_;
    stereo_.resize(static_cast<std::size_t>(frames * 2));
    for (std::int64_t i = 0; i < frames; ++i) {
      const unsigned char* frame = raw_.data() + i * frame_bytes_;
      stereo_[2 * i] = sample(frame);
      stereo_[2 * i + 1] = channels_ > 1 ? sample(frame + depth_ / 8) : stereo_[2 * i];
    }
    SDL_AudioStreamPut(converted_, stereo_.data(), static_cast<int>(stereo_.size() * sizeof(float)));
    return true;
  }

  float sample(const unsigned char* p) const {
    switch (depth_) {
      case 8:
        return (static_cast<float>(p[0]) - 128.0f) / 128.0f;
      case 16:
        return static_cast<float>(static_cast<std::int16_t>(p[0] | p[1] << 8)) / 32768.0f;
      case 24: {
        std::int32_t v = static_cast<std::int32_t>(static_cast<std::uint32_t>(p[0]) << 8 |
                                                   static_cast<std::uint32_t>(p[1]) << 16 |
                                                   static_cast<std::uint32_t>(p[2]) << 24);
        return static_cast<float>(v / 2147483648.0);
      }
      case 32: {
        std::uint32_t bits = p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24;
        if (float_) {
          float f;
          std::memcpy(&f, &bits, sizeof f);
          return std::isfinite(f) ? f : 0.0f;
        }
        return static_cast<float>(static_cast<std::int32_t>(bits) / 2147483648.0);
      }
      default: {  // 64-bit float
        std::uint64_t bits = 0;
        for (int i = 7; i >= 0; --i) bits = bits << 8 | p[i];
        double d;
        std::memcpy(&d, &bits, sizeof d);
        return std::isfinite(d) ? static_cast<float>(d) : 0.0f;
      }
    }
  }

  std::mutex decoder_;  // the file position, `converted_` and the buffers below; held to decode
  std::mutex handover_;  // the three below and pushing to or clearing the ring; held briefly
  std::int64_t sought_ = 0;  // bytes into the data where the next decode starts, if sought
  std::uint64_t generation_ = 0;  // seeks so far
  std::uint64_t decoded_generation_ = 0;  // the seek that `position_` follows
  int fd_ = -1;
  std::int64_t data_start_ = 0;
  std::int64_t data_size_ = 0;
  std::int64_t position_ = 0;  // bytes into the data
  int channels_ = 0;
  int rate_ = 0;
  int depth_ = 0;
  bool float_ = false;
  std::int64_t frame_bytes_ = 1;
  SDL_AudioStream* converted_ = nullptr;
  Frame_ring ring_;
  std::atomic<std::uint64_t> delivered_{0};
  std::atomic<bool> dried_{false};
  std::vector<unsigned char> raw_;
  std::vector<float> stereo_;
  std::vector<float> moved_;
};

}  // namespace

// Whether a track was started (and not stopped since) and whether it is paused.
struct transport {
  bool started = false;
  bool paused = false;
};

// The decoder behind a track and its playback position. Changed only under the engine's mutex.
// The silence track's record never plays: its transport lives in the engine state.
struct stream {
  Mix_Music* music = nullptr;
  std::shared_ptr<Wav_source> wav;  // shared with a refill under way
  std::string path;    // the file the decoder reads, opened again for a clean restart
  bool fresh = true;   // the decoder has not been played since it was opened
  double duration = 0.0;
  transport run;
  double base = 0.0;    // the position when it last started, resumed or seeked
  bool at_end = false;  // sought to its end: silent, and the clock stays at the duration
  // While it rests at its end because its decoder gave up: the seconds it sounded before that
  // since it last started.
  std::optional<double> gave_up_after;
  ~stream() {
    if (music) Mix_FreeMusic(music);
  }
};

struct state {
  std::mutex mutex;
  track current;
  transport silence_run;  // the silence track's transport: its record is shared and never changes
  std::vector<processor> processors;  // the most recently added first
  stream* active = nullptr;  // the stream the mixer is playing (or paused on)
  std::thread refiller;
  std::condition_variable wake_refiller;
  bool refill_now = false;  // under the mutex: a stream started and is not decoded ahead yet
  bool closing = false;  // under the mutex: the refill thread ends

  // Shared with the device thread, which never takes the mutex.
  // In attach order. Replaced whole; the old list is deleted only once no pass can use it.
  std::atomic<const std::vector<processor>*> attached{nullptr};
  std::atomic<float> volume{1.0f};
  std::atomic<std::uint64_t> frames{0};  // frames of the mixer's music played since `base`
  std::vector<float> mono;  // the device thread's reused buffer
};

namespace {

state* running = nullptr;  // the engine, for the exit handler

void SDLCALL post_mix(void* data, Uint8* bytes, int len) {
  auto* s = static_cast<state*>(data);
  auto* samples = reinterpret_cast<float*>(bytes);
  int n = len / device_frame_bytes;
  // Only passes that really played the music move the clock (a WAV source counts its own). The
  // device lock is held here, so the music cannot start, pause or halt during this pass.
  if (Mix_PlayingMusic() && !Mix_PausedMusic()) s->frames.fetch_add(static_cast<std::uint64_t>(n));
  const std::vector<processor>* list = s->attached.load();
  if (list && !list->empty()) {
    if (s->mono.size() < static_cast<std::size_t>(n)) s->mono.resize(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i)
      s->mono[i] = static_cast<float>((static_cast<double>(samples[2 * i]) + samples[2 * i + 1]) / 2.0);
    std::span<const float> view(s->mono.data(), static_cast<std::size_t>(n));
    for (const processor& p : *list) (*p)(view);
  }
  // The master volume comes after the processors, so the visuals move while muted.
  float level = s->volume.load();
  if (level != 1.0f)
    for (int i = 0; i < 2 * n; ++i) samples[i] *= level;
}

// Publishes the processor list to the device thread. Re-registering the post-mix callback takes
// the device's lock, so no pass that could still call a removed processor is running afterwards.
void publish(state& s) {
  auto* list = new std::vector<processor>(s.processors.rbegin(), s.processors.rend());
  const std::vector<processor>* old = s.attached.exchange(list);
  Mix_SetPostMix(post_mix, &s);
  delete old;
}

bool is_silence(const track& t) { return t == silence(); }

transport& run_of(state& s, const track& t) {
  return is_silence(t) ? s.silence_run : t->music->run;
}

// The time since the stream last started from its base, with the loops it went through.
double unwrapped_position(const state& s, const stream& st) {
  double t = st.base;
  if (&st == s.active)
    t += static_cast<double>(st.wav ? st.wav->delivered() : s.frames.load()) / device_rate;
  return t;
}

double position(const state& s, const stream& st) {
  if (st.at_end) return st.duration;
  double t = unwrapped_position(s, st);
  if (st.duration > 0.0 && t >= st.duration) t = std::fmod(t, st.duration);  // the stream looped
  return t;
}

// Stops the mixer playing `active`, keeping its position in its base. Caller holds the mutex.
void detach_active(state& s) {
  if (!s.active) return;
  stream& st = *s.active;
  // Silenced first, so that no pass moves the clock after it is read.
  if (st.wav)
    Mix_HookMusic(nullptr, nullptr);
  else
    Mix_HaltMusic();
  st.base = position(s, st);
  s.frames = 0;
  s.active = nullptr;
}

// A decoder that has played keeps converted samples from where it was (its resampler's buffer),
// and a seek does not drop them: they would sound first while the clock counts from the new
// place. So a restart opens the file again. Opening reads little of the file, and the device
// thread never waits for the engine's mutex, so playback does not stall. When the file can no
// longer be opened the old decoder plays on.
void renew_decoder(stream& st) {
  if (st.fresh || !st.music) return;
  try {
    File::check_regular(st.path);  // replaced by a FIFO meanwhile, the open would never return
  } catch (const std::exception&) {
    return;
  }
  Mix_Music* renewed = Mix_LoadMUS(st.path.c_str());
  if (!renewed) return;
  Mix_FreeMusic(st.music);
  st.music = renewed;
  st.fresh = true;
}

// Hooks a WAV source to the mixer and has the refill thread decode ahead at once. Until it
// has, the device thread decodes what it plays; this thread never waits for a decode.
void hook_wav(state& s, stream& st) {
  Mix_HookMusic(Wav_source::mix, st.wav.get());
  s.refill_now = true;
  s.wake_refiller.notify_one();
}

// Makes `st` the stream the mixer plays, from its base. Caller holds the mutex.
void start(state& s, stream& st) {
  detach_active(s);
  if (st.at_end) return;  // nothing to sound until a seek moves it back
  if (st.wav) {
    st.wav->seek(st.base);
    hook_wav(s, st);
  } else if (st.music) {
    renew_decoder(st);
    st.fresh = false;
    s.frames = 0;  // the music is halted: no pass counts until it starts
    // Started and positioned in one step, so no pass plays the beginning first. Streams loop,
    // as the frame loop ends tracks itself.
    if (Mix_FadeInMusicPos(st.music, -1, 0, st.base) != 0 && st.base > 0.0) {
      Mix_PlayMusic(st.music, -1);  // the decoder cannot seek: from the beginning
      st.base = 0.0;
    }
  }
  s.active = &st;
}

// Continues the active stream where `pause` left it.
void unpause(state& s, stream& st) {
  if (st.wav) {
    hook_wav(s, st);
  } else {
    Mix_ResumeMusic();
  }
}

// A stream whose decoder cannot go on (a file damaged in the middle, or cut short while it
// plays) goes silent and its clock stops: the mixer halts it although streams loop, and a WAV
// source finds nothing more to read. It then rests at its end, as after a seek there, so that
// the frame loop's end-of-track rule moves on. Caller holds the mutex.
void notice_stopped_decoder(state& s) {
  stream* st = s.active;
  if (!st || st->run.paused) return;
  if (st->wav ? !st->wav->dried() : Mix_PlayingMusic() != 0) return;
  const double sounded = unwrapped_position(s, *st) - st->base;
  detach_active(s);
  st->gave_up_after = std::max(0.0, sounded);
  st->at_end = true;
  st->base = st->duration;
}

// Decodes without the mutex, so no engine call waits for a file read. The source is held
// jointly: freeing its track meanwhile leaves it alive until this decode ends.
void refill(state& s) {
  std::unique_lock lock(s.mutex);
  while (!s.closing) {
    s.refill_now = false;
    notice_stopped_decoder(s);
    std::shared_ptr<Wav_source> source;
    if (stream* st = s.active; st && st->wav && !st->run.paused) source = st->wav;
    if (source) {
      lock.unlock();
      source->fill_ahead();
      source.reset();
      lock.lock();
    }
    s.wake_refiller.wait_for(lock, refill_period, [&] { return s.closing || s.refill_now; });
  }
}

// At exit: the refill thread ends before the objects it uses are destroyed, and the device is
// closed so that no processor runs while the program is torn down.
void close_at_exit() {
  state& s = *running;
  {
    std::lock_guard lock(s.mutex);
    s.closing = true;
  }
  s.wake_refiller.notify_all();
  if (s.refiller.joinable()) s.refiller.join();
  Mix_CloseAudio();
}

// The first bytes of a file, fewer when it is shorter or cannot be read.
std::string leading_bytes(const std::string& path, std::size_t n) {
  try {
    File::In_channel channel = File::open_in(File::Mode::Bin, path);
    std::string bytes(n, '\0');
    bytes.resize(channel.input(bytes.data(), n));
    return bytes;
  } catch (const std::exception&) {
    return "";
  }
}

bool open_device() {
  return SDL_InitSubSystem(SDL_INIT_AUDIO) == 0 &&
         Mix_OpenAudioDevice(device_rate, AUDIO_F32SYS, 2, device_chunk, nullptr, 0) == 0;
}

}  // namespace

std::string& assets_dir() {
  static std::string dir = [] {
    char exe[4096];
    ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    std::string path = n > 0 ? std::string(exe, static_cast<std::size_t>(n)) : ".";
    return File::concat(File::dirname(path), "assets");
  }();
  return dir;
}

std::shared_ptr<state> init() {
  // The engine lives as long as the process; the exit handler stops its threads.
  static state* const engine = [] {
    SDL_LogSetAllPriority(SDL_LOG_PRIORITY_WARN);
    if (!open_device()) {
      std::fprintf(stderr, "No audio device (%s); playing to the dummy audio driver.\n",
                   SDL_GetError());
      SDL_QuitSubSystem(SDL_INIT_AUDIO);
      SDL_setenv("SDL_AUDIODRIVER", "dummy", 1);
      open_device();
    }
    Mix_Init(MIX_INIT_FLAC | MIX_INIT_MOD | MIX_INIT_MP3 | MIX_INIT_OGG | MIX_INIT_OPUS);
    Mix_VolumeMusic(MIX_MAX_VOLUME);
    auto* s = new state;
    s->current = silence();
    publish(*s);
    s->refiller = std::thread(refill, std::ref(*s));
    running = s;
    std::atexit(close_at_exit);
    return s;
  }();
  return std::shared_ptr<state>(engine, [](state*) {});
}

track silence() {
  // Never destroyed: the refill thread and late callers may still compare with it during exit.
  static const track* const silent = [] {
    auto st = std::make_shared<stream>();
    st->music = Mix_LoadMUS(File::concat(assets_dir(), "silence.mp3").c_str());
    if (st->music) st->duration = std::max(0.0, Mix_MusicDuration(st->music));
    return new track(
        std::make_shared<const track_record>(track_record{st, Format::unknown, std::nullopt}));
  }();
  return *silent;
}

track load(state&, const std::string& path) {
  if (!File::exists(path)) return silence();
  // Only a regular file reaches the decoders: the mixer's own open of a FIFO, or of any file whose
  // open blocks, would stop the frame loop until a writer came.
  try {
    File::check_regular(path);
  } catch (const std::exception& e) {
    Storage::log_exn("file", e, "while loading " + path + " for playback");
    return silence();
  }
  std::string opened = Audio_file::Unicode::is_ascii(path) ? path : Storage::copy_to_temp(path);
  Format::format format = Format::unknown;
  try {
    format = Format::read(opened);
  } catch (...) {
  }
  auto st = std::make_shared<stream>();
  st->path = opened;
  // The mixer picks its WAV and AIFF reader by content whatever the name, and that reader trusts
  // the header (no channels, a sampler chunk claiming more loops than it holds) and crashes:
  // such files play through the decoder here or not at all.
  std::string magic = leading_bytes(opened, 12);
  bool wave = magic.size() == 12 && magic.compare(0, 4, "RIFF") == 0 && magic.compare(8, 4, "WAVE") == 0;
  if (wave || magic.compare(0, 4, "FORM") == 0) {
    if (wave) st->wav = Wav_source::open(opened);
    if (!st->wav) return silence();
    // Exact to the frame; the format's WAV time is whole seconds.
    st->duration = st->wav->duration();
  } else {
    st->music = Mix_LoadMUS(opened.c_str());
    if (!st->music) return silence();
    // The mixer estimates an MP3 without a Xing frame from the file's size, tags and covers
    // included; the format reader counts the audio alone. The mixer's Ogg lengths are exact: they
    // count every link of a chained file (the format reader the last one) and leave out Opus's
    // pre-skip, as the sound does.
    double estimate = Mix_MusicDuration(st->music);
    const bool ogg = Mix_GetMusicType(st->music) == MUS_OGG || Mix_GetMusicType(st->music) == MUS_OPUS;
    if (!ogg && format.time > 0.0 && std::isfinite(format.time))
      st->duration = format.time;
    else if (estimate > 0.0 && std::isfinite(estimate))
      st->duration = estimate;
  }
  std::optional<std::string> copy;
  if (opened != path) copy = opened;
  return std::make_shared<const track_record>(track_record{st, format, copy});
}

void free(state& s, const track& t) {
  if (!t || is_silence(t)) return;  // the silence lives as long as the process
  {
    std::lock_guard lock(s.mutex);
    stream& st = *t->music;
    if (s.active == &st) detach_active(s);
    st.run = {};
    if (st.music) Mix_FreeMusic(st.music);
    st.music = nullptr;
    st.wav.reset();
  }
  if (t->temp_copy) Storage::delete_temp(*t->temp_copy);
}

void play(state& s, const track& t) {
  std::lock_guard lock(s.mutex);
  transport& run = run_of(s, t);
  if (is_silence(t)) {
    detach_active(s);  // one stream sounds at a time; the silence is never fed
  } else {
    stream& st = *t->music;
    if (s.active == &st && run.started && run.paused)
      unpause(s, st);
    else if (s.active != &st || !run.started)
      start(s, st);
  }
  run.started = true;
  run.paused = false;
  s.current = t;
}

void stop(state& s) {
  std::lock_guard lock(s.mutex);
  if (!is_silence(s.current)) {
    stream& st = *s.current->music;
    if (s.active == &st) detach_active(s);
    st.run = {};
    st.base = 0.0;
    st.at_end = false;
    st.gave_up_after.reset();
  }
  s.current = silence();
  s.silence_run = {};
}

void pause(state& s) {
  std::lock_guard lock(s.mutex);
  transport& run = run_of(s, s.current);
  if (!run.started || run.paused) return;
  run.paused = true;
  if (is_silence(s.current)) return;
  stream& st = *s.current->music;
  if (s.active != &st) return;
  // The clock stops with the sound: no pass counts while paused.
  if (st.wav)
    Mix_HookMusic(nullptr, nullptr);
  else
    Mix_PauseMusic();
}

void resume(state& s) {
  std::lock_guard lock(s.mutex);
  transport& run = run_of(s, s.current);
  if (!run.started || !run.paused) return;
  run.paused = false;
  if (is_silence(s.current)) return;
  stream& st = *s.current->music;
  if (s.active != &st)
    start(s, st);
  else
    unpause(s, st);
}

void seek(state& s, double seconds) {
  std::lock_guard lock(s.mutex);
  if (is_silence(s.current)) return;
  stream& st = *s.current->music;
  seconds = std::max(0.0, std::isfinite(seconds) ? seconds : 0.0);
  if (s.active == &st) detach_active(s);
  // At or past the end the track rests at its end, so the frame loop's end-of-track rule moves
  // on; starting it over would hide the end from that rule.
  st.at_end = st.duration > 0.0 && seconds >= st.duration;
  st.base = st.at_end ? st.duration : seconds;
  st.gave_up_after.reset();
  // A paused stream starts from its new place when resumed.
  if (st.run.started && !st.run.paused) start(s, st);
}

void volume(state& s, double level) {
  std::lock_guard lock(s.mutex);
  s.volume = static_cast<float>(level);
}

double master_volume(state& s) { return s.volume.load(); }

double length(state& s) {
  std::lock_guard lock(s.mutex);
  return s.current->music->duration;
}

double played(state& s) {
  std::lock_guard lock(s.mutex);
  if (is_silence(s.current)) return 0.0;
  return position(s, *s.current->music);
}

std::optional<double> gave_up_after(state& s) {
  std::lock_guard lock(s.mutex);
  if (is_silence(s.current)) return std::nullopt;
  return s.current->music->gave_up_after;
}

int wraps(state& s) {
  std::lock_guard lock(s.mutex);
  if (is_silence(s.current)) return 0;
  const stream& st = *s.current->music;
  if (st.at_end || !(st.duration > 0.0)) return 0;
  double n = std::floor(unwrapped_position(s, st) / st.duration);
  return static_cast<int>(std::clamp(n, 0.0, 1e9));
}

bool is_playing(state& s) {
  std::lock_guard lock(s.mutex);
  const transport& run = run_of(s, s.current);
  return run.started && !run.paused;
}

int channels(const state&, const track& t) { return t->format.channels; }
int depth(const state&, const track& t) { return t->format.depth; }
int rate(const state&, const track& t) { return t->format.rate; }
double bitrate(const state&, const track& t) { return t->format.bitrate; }

void add_processor(state& s, const processor& p) {
  std::lock_guard lock(s.mutex);
  s.processors.insert(s.processors.begin(), p);
  publish(s);
}

void remove_processor(state& s, const processor& p) {
  std::lock_guard lock(s.mutex);
  auto it = std::find(s.processors.begin(), s.processors.end(), p);
  if (it == s.processors.end()) return;
  s.processors.erase(it);
  publish(s);
}

void remove_all_processors(state& s) {
  std::lock_guard lock(s.mutex);
  s.processors.clear();
  publish(s);
}

}  // namespace Api::Audio
