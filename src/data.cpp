#include "data.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <bit>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <ostream>
#include <type_traits>
#include <utility>
#include <vector>

#include "file.hpp"
#include "m3u.hpp"
#include "storage.hpp"

#if defined(__SANITIZE_ADDRESS__)
#define VESK_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VESK_ASAN 1
#endif
#endif
#ifdef VESK_ASAN
#include <sanitizer/asan_interface.h>
// Carved blocks are marked freed while no record lives in them, so that ASan reports a use of a
// freed record as it does for a block of the allocator's.
#define VESK_POISON(at, size) ASAN_POISON_MEMORY_REGION(at, size)
#define VESK_UNPOISON(at, size) ASAN_UNPOISON_MEMORY_REGION(at, size)
#else
#define VESK_POISON(at, size) ((void)(at), (void)(size))
#define VESK_UNPOISON(at, size) ((void)(at), (void)(size))
#endif

namespace File = Audio_file::File;

namespace Data {

// =============================================================================================
// [Attributes]

namespace {

template <std::size_t... N>
constexpr auto join(const std::array<attr, N>&... parts) {
  std::array<attr, (N + ...)> all{};
  std::size_t i = 0;
  ((std::copy(parts.begin(), parts.end(), all.begin() + i), i += N), ...);
  return all;
}

// Least to greatest.
constexpr std::array<attr, attr_count> attr_order{
    attr::Channels,  attr::FileDir,    attr::FileExt,     attr::Length,    attr::Codec,
    attr::Cover,     attr::SampleRate, attr::AlbumArtist, attr::Depth,     attr::DiscTrack,
    attr::Country,   attr::Random,     attr::Discs,       attr::Albums,    attr::Artist,
    attr::AlbumTitle, attr::Rating,    attr::Tracks,      attr::Now,       attr::Pos,
    attr::Label,     attr::False,      attr::FileExists,  attr::Title,     attr::Track,
    attr::Date,      attr::Disc,       attr::BitRate,     attr::Rate,      attr::True,
    attr::Year,      attr::FileName,   attr::FilePath,    attr::FileSize,  attr::FileTime};

constexpr std::array<int, attr_count> attr_ranks = [] {
  std::array<int, attr_count> ranks{};
  for (std::size_t i = 0; i < attr_count; ++i)
    ranks[static_cast<std::size_t>(attr_order[i])] = static_cast<int>(i);
  return ranks;
}();

}  // namespace

const std::array<attr, 29> album_attrs = join(file_attrs, format_attrs, meta_attrs);
const std::array<attr, 30> track_attrs = join(album_attrs, std::array<attr, 1>{attr::Pos});

int compare(attr x, attr y) noexcept {
  return attr_ranks[static_cast<std::size_t>(x)] - attr_ranks[static_cast<std::size_t>(y)];
}

std::vector<attr> diff_attrs(const std::vector<attr>& a, const std::vector<attr>& b) {
  AttrMap<attr> in_a, in_b;
  for (attr x : a) in_a.emplace(x, x);
  for (attr x : b) in_b.emplace(x, x);
  std::vector<attr> result;
  for (const auto& [key, value] : in_a) {
    const auto other = in_b.find(key);
    const std::optional<attr> mine = value;
    const std::optional<attr> theirs =
        other == in_b.end() ? std::nullopt : std::optional<attr>(other->second);
    if (auto kept = diff(key, mine, theirs)) result.push_back(*kept);
  }
  return result;
}

// =============================================================================================
// [Records]

void detail::small_lock::wait_for(int seen) noexcept {
  // Marked awaited before sleeping, so that the holder's unlock wakes a sleeper.
  if (seen != 2) seen = state_.exchange(2, std::memory_order_acquire);
  while (seen != 0) {
    state_.wait(2, std::memory_order_relaxed);
    seen = state_.exchange(2, std::memory_order_acquire);
  }
}

file::file(const file& other) noexcept
    : size(other.size.load()), time(other.time.load()), age(other.age.load()) {}

file& file::operator=(const file& other) noexcept {
  size = other.size.load();
  time = other.time.load();
  age = other.age.load();
  return *this;
}

bool file::operator==(const file& other) const noexcept {
  return size.load() == other.size.load() && time.load() == other.time.load() &&
         age.load() == other.age.load();
}

namespace {

// The display cache held compact: a track shows a few of its 20 texts, most of them short, so
// the slots lie one after another in one block, each as its length (7 bits a byte, low bits
// first) and its bytes, behind the block's size in 4 bytes. A slot is set once or twice in a
// row's life; setting one makes a new block.
using detail::memo_block;

// The blocks that a pass over many tracks makes (a sort's texts, a hundred thousand of them
// after a rescan) are carved one after another from a batch of the thread's: no allocation a
// track, and neighbouring tracks' texts side by side. A batch is let go once each of its blocks
// is freed and its thread carves no more from it. Its blocks have the top bit of their size set.
constexpr std::size_t memo_batch_bytes = std::size_t{1} << 14;
constexpr std::uint32_t carved_bit = std::uint32_t{1} << 31;
// Larger blocks are the allocator's: a batch holds hundreds of typical ones.
constexpr std::size_t most_carved = memo_batch_bytes / 16;

// The room a carved block takes: blocks begin 8 bytes apart, so that ASan, which marks memory
// 8 bytes at a time, sees each freed block as freed.
constexpr std::size_t carved_size(std::size_t bytes) noexcept {
  return (bytes + 7) & ~std::size_t{7};
}

struct alignas(16) memo_batch {
  // Its blocks not yet freed, and one more while its thread carves from it.
  std::atomic<std::uint32_t> holds{1};
};

void drop_hold(memo_batch* batch) noexcept {
  if (batch->holds.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  batch->~memo_batch();
  ::operator delete(static_cast<void*>(batch), std::align_val_t{memo_batch_bytes});
}

// The thread's batch and how much of it is carved.
class memo_carver {
 public:
  memo_carver() = default;
  memo_carver(const memo_carver&) = delete;
  memo_carver& operator=(const memo_carver&) = delete;
  ~memo_carver() {
    if (batch_) drop_hold(batch_);
  }
  // Room for a block of `bytes` (at most most_carved).
  char* carve(std::size_t bytes) {
    bytes = carved_size(bytes);
    if (!batch_ || used_ + bytes > memo_batch_bytes) {
      void* room = ::operator new(memo_batch_bytes, std::align_val_t{memo_batch_bytes});
      if (batch_) drop_hold(batch_);
      batch_ = new (room) memo_batch;
      used_ = sizeof(memo_batch);
      VESK_POISON(static_cast<char*>(room) + used_, memo_batch_bytes - used_);
    }
    char* const at = reinterpret_cast<char*>(batch_) + used_;
    used_ += bytes;
    batch_->holds.fetch_add(1, std::memory_order_relaxed);
    VESK_UNPOISON(at, bytes);
    return at;
  }

 private:
  memo_batch* batch_ = nullptr;
  std::size_t used_ = 0;
};

char* carve_memo_block(std::size_t bytes) {
  thread_local memo_carver carver;
  return carver.carve(bytes);
}

// The size of a block, without its mark.
std::uint32_t block_size(const char* block) noexcept {
  std::uint32_t size;
  std::memcpy(&size, block, 4);
  return size & ~carved_bit;
}

std::atomic<std::uint64_t> display_epoch{1};

// The track of each of the last moves of the epoch, move e in entry e % size (null: an album's),
// made with the move under the mutex.
constexpr std::size_t recorded_moves = 1024;
std::mutex moves_mutex;
std::array<const track*, recorded_moves> moved_tracks{};

// A text that `owner`'s display cache held (null: an album's) is gone or replaced: copies of it
// no longer stand. The epoch it moved to.
std::uint64_t display_texts_moved(const track* owner) noexcept {
  std::lock_guard guard(moves_mutex);
  const std::uint64_t epoch = display_epoch.fetch_add(1, std::memory_order_acq_rel) + 1;
  moved_tracks[epoch % recorded_moves] = owner;
  return epoch;
}

// A track's stamp: the epoch's low bits (memo_kept_since).
std::uint32_t stamp_of(std::uint64_t epoch) noexcept { return static_cast<std::uint32_t>(epoch); }

std::size_t read_length(const char*& at) noexcept {
  std::size_t length = 0;
  for (int shift = 0;; shift += 7) {
    const auto byte = static_cast<unsigned char>(*at++);
    length |= static_cast<std::size_t>(byte & 0x7F) << shift;
    if (byte < 0x80) return length;
  }
}

// Writes the length at `at`; where its bytes end.
char* write_length(char* at, std::size_t length) noexcept {
  for (; length >= 0x80; length >>= 7) *at++ = static_cast<char>(0x80 | (length & 0x7F));
  *at++ = static_cast<char>(length);
  return at;
}

// Calls f(slot, text) for every slot of the block.
template <class F>
void for_each_slot(const char* block, F&& f) {
  const char* at = block + 4;
  for (std::size_t slot = 0; slot < memo_slots; ++slot) {
    const std::size_t length = read_length(at);
    f(slot, std::string_view(at, length));
    at += length;
  }
}

std::size_t length_size(std::size_t length) noexcept {
  std::size_t n = 1;
  for (; length >= 0x80; length >>= 7) ++n;
  return n;
}

// The block of the texts that texts(f) gives, calling f(text) for each slot in turn, written in
// place once its size is known; carved from the thread's batch for a pass over many tracks.
template <class Texts>
memo_block block_of_texts(Texts&& texts, bool carved) {
  std::size_t bytes = 4;
  texts([&bytes](std::string_view text) { bytes += length_size(text.size()) + text.size(); });
  if (bytes >= carved_bit) throw std::length_error("Data: memo texts too long");
  carved = carved && bytes <= most_carved;
  memo_block block(carved ? carve_memo_block(bytes) : new char[bytes]);
  const auto size = static_cast<std::uint32_t>(bytes) | (carved ? carved_bit : 0);
  std::memcpy(block.get(), &size, 4);
  char* at = block.get() + 4;
  texts([&at](std::string_view text) {
    at = write_length(at, text.size());
    if (!text.empty()) std::memcpy(at, text.data(), text.size());
    at += text.size();
  });
  return block;
}

memo_block block_of(const memo& m) {
  return block_of_texts(
      [&m](auto&& f) {
        for (const std::string& text : m.slots) f(std::string_view(text));
      },
      false);
}

// The display cache of a track or album, under the owner's lock.
std::optional<memo> copy_memo(detail::small_lock& lock, const memo_block& m) {
  std::lock_guard guard(lock);
  if (!m) return std::nullopt;
  memo out;
  for_each_slot(m.get(), [&out](std::size_t slot, std::string_view text) {
    out.slots[slot] = std::string(text);
  });
  return out;
}

// The track whose cache it is and its stamp, which takes the epoch that a change moves to; both
// null for an album.
struct memo_owner {
  const track* owner;
  std::uint32_t* stamp;
};

void replace_memo(detail::small_lock& lock, memo_block& m, std::optional<memo> value,
                  memo_owner o) {
  memo_block fresh = value ? block_of(*value) : nullptr;
  std::lock_guard guard(lock);
  m.swap(fresh);
  if (!fresh) return;
  const std::uint64_t epoch = display_texts_moved(o.owner);
  if (o.stamp) *o.stamp = stamp_of(epoch);
}

std::string memo_slot_of(detail::small_lock& lock, const memo_block& m, std::size_t slot) {
  std::lock_guard guard(lock);
  if (!m) return std::string();
  if (slot >= memo_slots) throw std::out_of_range("Data: memo slot");
  const char* at = m.get() + 4;
  for (std::size_t i = 0; i < slot; ++i) {
    const std::size_t length = read_length(at);
    at += length;
  }
  const std::size_t length = read_length(at);
  return std::string(at, length);
}

// The block with the slots replaced, under the owner's lock; the old one. Carved for a pass
// over many tracks.
memo_block memo_block_with(memo_block& m,
                           std::span<const std::pair<std::size_t, std::string_view>> slots,
                           memo_owner o, bool carved = false) {
  // Where each slot's new text is in `slots` (the last one of a slot), none_made for the slots
  // kept: the old block's texts are then read in turn, as the new block is written.
  constexpr std::size_t none_made = SIZE_MAX;
  std::array<std::size_t, memo_slots> made_at;
  made_at.fill(none_made);
  for (std::size_t k = 0; k < slots.size(); ++k) {
    if (slots[k].first >= memo_slots) throw std::out_of_range("Data: memo slot");
    made_at[slots[k].first] = k;
  }
  // Filling a slot not yet computed changes no text that a reader saw; anything else does.
  bool moved = false;
  if (m)
    for (const auto& [slot, text] : slots) {
      const std::string_view old = view_of_memo(m.get(), slot);
      moved = moved || (!old.empty() && old != text);
    }
  memo_block fresh = block_of_texts(
      [&](auto&& f) {
        const char* at = m ? m.get() + 4 : nullptr;
        for (std::size_t slot = 0; slot < memo_slots; ++slot) {
          std::string_view old;
          if (at) {
            const std::size_t length = read_length(at);
            old = std::string_view(at, length);
            at += length;
          }
          f(made_at[slot] == none_made ? old : slots[made_at[slot]].second);
        }
      },
      carved);
  m.swap(fresh);
  if (moved) {
    const std::uint64_t epoch = display_texts_moved(o.owner);
    if (o.stamp) *o.stamp = stamp_of(epoch);
  }
  return fresh;
}

void set_memo_slots_of(detail::small_lock& lock, memo_block& m,
                       std::span<const std::pair<std::size_t, std::string_view>> slots,
                       memo_owner o) {
  memo_block old;  // released outside the lock
  std::lock_guard guard(lock);
  old = memo_block_with(m, slots, o);
}

void set_memo_slot_of(detail::small_lock& lock, memo_block& m, std::size_t slot, std::string text,
                      memo_owner o) {
  const std::pair<std::size_t, std::string_view> one{slot, text};
  set_memo_slots_of(lock, m, std::span(&one, 1), o);
}

}  // namespace

std::array<std::string_view, memo_slots> views_of_memo(const char* block, std::size_t slots) {
  std::array<std::string_view, memo_slots> texts{};
  if (!block) return texts;
  const char* at = block + 4;
  for (std::size_t slot = 0; slot < std::min(slots, memo_slots); ++slot) {
    // Display texts are mostly shorter than 128 bytes: their length is one byte.
    std::size_t length = static_cast<unsigned char>(*at);
    if (length < 0x80)
      ++at;
    else
      length = read_length(at);
    texts[slot] = std::string_view(at, length);
    at += length;
  }
  return texts;
}

void detail::memo_free::operator()(char* block) const noexcept {
  std::uint32_t size;
  std::memcpy(&size, block, 4);
  if (!(size & carved_bit)) {
    delete[] block;
    return;
  }
  VESK_POISON(block, carved_size(size & ~carved_bit));
  const auto batch = reinterpret_cast<std::uintptr_t>(block) & ~(memo_batch_bytes - 1);
  drop_hold(reinterpret_cast<memo_batch*>(batch));
}

std::string_view view_of_memo(const char* block, std::size_t slot) noexcept {
  if (!block || slot >= memo_slots) return {};
  const char* at = block + 4;
  for (std::size_t i = 0;; ++i) {
    std::size_t length = static_cast<unsigned char>(*at);
    if (length < 0x80)
      ++at;
    else
      length = read_length(at);
    if (i == slot) return std::string_view(at, length);
    at += length;
  }
}

namespace {

memo_block copy_block(const memo_block& m) {
  if (!m) return nullptr;
  const std::uint32_t size = block_size(m.get());
  memo_block copy(new char[size]);
  std::memcpy(copy.get(), m.get(), size);
  std::memcpy(copy.get(), &size, 4);  // its own block
  return copy;
}

const track_array empty_tracks = std::make_shared<const std::vector<std::shared_ptr<track>>>();
const dir_array empty_dirs = std::make_shared<const std::vector<std::shared_ptr<dir>>>();

bool is_measure(double x) noexcept { return std::isfinite(x) && x >= 0.0; }
double measure(double x) noexcept { return is_measure(x) ? x : 0.0; }

}  // namespace

bool is_storable(const Audio_file::Format::format& f) noexcept {
  return f.channels >= 0 && f.depth >= 0 && f.rate >= 0 && f.size >= 0 && is_measure(f.bitrate) &&
         is_measure(f.time);
}

Audio_file::Format::format storable(Audio_file::Format::format f) noexcept {
  f.channels = std::max(f.channels, 0);
  f.depth = std::max(f.depth, 0);
  f.rate = std::max(f.rate, 0);
  f.size = std::max<std::int64_t>(f.size, 0);
  f.bitrate = measure(f.bitrate);
  f.time = measure(f.time);
  return f;
}

bool is_storable(const Audio_file::Meta::meta& m) noexcept {
  return m.year >= 0 && m.rating >= 0 && m.rating <= 5 && is_measure(m.length) &&
         (!m.date.empty() || m.date_secs == Audio_file::Meta::invalid_date);
}

Audio_file::Meta::meta storable(Audio_file::Meta::meta m) noexcept {
  m.year = std::max(m.year, 0);
  m.rating = std::clamp(m.rating, 0, 5);
  m.length = measure(m.length);
  if (m.date.empty()) m.date_secs = Audio_file::Meta::invalid_date;
  return m;
}

// =============================================================================================
// path_text

namespace {

// A buffer of its own holding the text and a NUL.
char* owned_copy(std::string_view text) {
  char* bytes = new char[text.size() + 1];
  if (!text.empty()) std::memcpy(bytes, text.data(), text.size());
  bytes[text.size()] = '\0';
  return bytes;
}

std::string text_concat(std::string_view a, std::string_view b) {
  std::string s;
  s.reserve(a.size() + b.size());
  s.append(a);
  s.append(b);
  return s;
}

}  // namespace

path_text::path_text(std::string_view text) {
  if (text.empty()) return;
  if (text.size() & owned_bit) throw std::length_error("Data::path_text: too long");
  data_ = owned_copy(text);
  size_ = text.size() | owned_bit;
}

path_text::path_text(path_text&& other) {
  if (other.owned()) {
    data_ = std::exchange(other.data_, "");
    size_ = std::exchange(other.size_, 0);
  } else if (!other.empty()) {
    data_ = owned_copy(other);
    size_ = other.size() | owned_bit;
  }
}

path_text path_text::placed(std::string_view text, char* bytes) noexcept {
  return path_text(place(text, bytes));
}

path_text::bytes_placed path_text::place(std::string_view text, char* bytes) noexcept {
  if (!text.empty()) std::memcpy(bytes, text.data(), text.size());
  bytes[text.size()] = '\0';
  return bytes_placed(bytes, text.size());
}

path_text& path_text::operator=(path_text other) noexcept {
  std::swap(data_, other.data_);
  std::swap(size_, other.size_);
  return *this;
}

std::string operator+(const path_text& a, std::string_view b) { return text_concat(a, b); }
std::string operator+(std::string_view a, const path_text& b) { return text_concat(a, b); }
std::string operator+(const path_text& a, const char* b) { return text_concat(a, b); }
std::string operator+(const char* a, const path_text& b) { return text_concat(a, b); }
std::string operator+(const path_text& a, const std::string& b) { return text_concat(a, b); }
std::string operator+(const std::string& a, const path_text& b) { return text_concat(a, b); }

std::ostream& operator<<(std::ostream& out, const path_text& p) {
  return out << std::string_view(p);
}

// =============================================================================================
// track

// A track of make_track, its file facts and its path's bytes in one heap block: a library holds
// a hundred thousand tracks, and two allocations less each make loading "library.bin" faster
// and the library smaller. The track's own `file` does not own the block (it would never be
// freed); a copy's does, through `owner`, so that the facts outlive the original while a copy
// shares them. The path's bytes follow the shared pointer's record (tail_allocator).
struct detail::track_block {
  struct held_file {
    Data::file facts;  // first: a pointer to it is one to its held_file
    std::weak_ptr<const void> owner;
  } held;
  track t;
  // make_track's: the bytes after the shared pointer's record that the thread making the track
  // asks for, and where they came to lie (known once the block is allocated, before it is built).
  struct tail_request {
    std::size_t bytes = 0;
    char* at = nullptr;
  };
  track_block(std::string_view path, const tail_request& tail) noexcept
      : t(path, tail.at, held.facts) {}
};

// make_dir's: the folder, then (after the shared pointer's record) its path's and parent's bytes.
struct detail::dir_block {
  dir d;
  dir_block(std::string_view path, std::optional<std::string_view> parent, int nest,
            std::shared_ptr<Library::views> views, std::string name,
            const track_block::tail_request& tail)
      : d(path, parent, nest, std::move(views), std::move(name), tail.at) {}
};

namespace {

static_assert(std::is_standard_layout_v<detail::track_block::held_file>);

thread_local detail::track_block::tail_request block_tail;

// The shared pointer's record (its counts and the track_block) with block_tail.bytes more after
// it, in one allocation. Empty, so that the copy the record keeps of it costs nothing.
template <class T>
struct tail_allocator {
  using value_type = T;
  tail_allocator() noexcept = default;
  template <class U>
  tail_allocator(const tail_allocator<U>&) noexcept {}
  T* allocate(std::size_t n) {
    static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);
    auto* bytes = static_cast<char*>(::operator new(n * sizeof(T) + block_tail.bytes));
    block_tail.at = bytes + n * sizeof(T);
    return reinterpret_cast<T*>(bytes);
  }
  void deallocate(T* p, std::size_t) noexcept { ::operator delete(p); }
  template <class U>
  bool operator==(const tail_allocator<U>&) const noexcept {
    return true;
  }
};

// The bytes of the large slabs now mapped: the allocator does not count them.
std::atomic<std::size_t> large_slabs_mapped{0};

// A slab of track and folder blocks (slab_scope): its count of live blocks, then the blocks,
// each just after its slab's address.
struct block_slab {
  // Below glibc's mmap threshold: a slab comes from the heap as the blocks it replaces did, and
  // leaves the allocator's thresholds as they are.
  static constexpr std::size_t bytes = 64 * 1024 - 64;
  // For a large library, one 2 MiB page mapped on its own: a fresh process faulted in the tree
  // of 100,000 tracks 4 KiB at a time, which took longer than decoding it.
  static constexpr std::size_t large_bytes = std::size_t{2} << 20;
  // A block larger than this gets an allocation of its own (a very long path).
  static constexpr std::size_t largest_carved = bytes / 8;
  // While the decoder carves from it, the count holds this much more, so that blocks freed
  // meanwhile never bring it to zero; the decoder gives that back, less the blocks it carved,
  // when it moves on.
  static constexpr std::int64_t carving = std::int64_t{1} << 62;
  std::atomic<std::int64_t> blocks{carving};
  const std::size_t size;  // bytes or large_bytes

  explicit block_slab(std::size_t size) noexcept : size(size) {}

  // Room for a slab of about `wanted` bytes: its size, and where it starts.
  static std::pair<std::size_t, char*> allocate(std::size_t wanted) {
#if defined(MADV_HUGEPAGE) && defined(MAP_ANONYMOUS)
    if (wanted == large_bytes) {
      // Twice the size, to cut one aligned page out of it.
      void* const mapped = ::mmap(nullptr, 2 * large_bytes, PROT_READ | PROT_WRITE,
                                  MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (mapped != MAP_FAILED) {
        const auto start = reinterpret_cast<std::uintptr_t>(mapped);
        const std::uintptr_t aligned = (start + large_bytes - 1) & ~(large_bytes - 1);
        if (aligned > start) ::munmap(mapped, aligned - start);
        if (const std::uintptr_t tail = start + large_bytes - aligned; tail > 0)
          ::munmap(reinterpret_cast<void*>(aligned + large_bytes), tail);
        // Advice only: without such pages the slab is made of small ones.
        (void)::madvise(reinterpret_cast<void*>(aligned), large_bytes, MADV_HUGEPAGE);
        large_slabs_mapped.fetch_add(large_bytes, std::memory_order_relaxed);
        return {large_bytes, reinterpret_cast<char*>(aligned)};
      }
    }
#endif
    (void)wanted;
    return {bytes, static_cast<char*>(::operator new(bytes))};
  }

  // Drops n from the count: at zero, the slab is freed.
  void release(std::int64_t n) noexcept {
    if (blocks.fetch_sub(n, std::memory_order_acq_rel) == n) {
      const std::size_t own = size;
      VESK_UNPOISON(this, own);
      this->~block_slab();
      if (own == bytes)
        ::operator delete(static_cast<void*>(this));
      else if (::munmap(static_cast<void*>(this), own) == 0)
        large_slabs_mapped.fetch_sub(own, std::memory_order_relaxed);
    }
  }
};

// Where a carved block's slab address lies; null for a block of its own, which then starts
// this many bytes after its allocation.
constexpr std::size_t carved_header = sizeof(block_slab*);
constexpr std::size_t own_block_offset = 16;

// The thread's slab being carved, while a slab_scope lives on the thread.
struct slab_carver {
  block_slab* slab = nullptr;
  char* next = nullptr;
  char* end = nullptr;
  std::int64_t carved = 0;
  int scopes = 0;
  std::size_t slab_bytes = block_slab::bytes;  // the size of the next slab, as the scope chose

  void leave() noexcept {
    if (!slab) return;
    block_slab* const s = std::exchange(slab, nullptr);
    next = end = nullptr;
    s->release(block_slab::carving - std::exchange(carved, 0));
  }

  // `size` bytes aligned to `align` (at most 16).
  void* carve(std::size_t size, std::size_t align) {
    block_slab* from = nullptr;
    char* at = nullptr;
    if (size > block_slab::largest_carved) {
      at = static_cast<char*>(::operator new(own_block_offset + size)) + own_block_offset;
    } else {
      for (;;) {
        if (slab) {
          const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(next) + carved_header;
          const std::uintptr_t aligned = (start + align - 1) & ~std::uintptr_t{align - 1};
          const std::size_t skip = aligned - reinterpret_cast<std::uintptr_t>(next);
          if (skip + size <= static_cast<std::size_t>(end - next)) {
            at = next + skip;
            next = at + size;
            ++carved;
            from = slab;
            break;
          }
          leave();
        }
        const auto [slab_size, slab_at] = block_slab::allocate(slab_bytes);
        slab = ::new (slab_at) block_slab(slab_size);
        next = slab_at + sizeof(block_slab);
        end = slab_at + slab_size;
        VESK_POISON(next, static_cast<std::size_t>(end - next));
      }
      VESK_UNPOISON(at - carved_header, carved_header + size);
    }
    std::memcpy(at - carved_header, &from, sizeof from);
    return at;
  }
};

thread_local slab_carver thread_slab;

// Frees a block of slab_carver::carve of `size` bytes, on any thread.
void free_carved(void* block, [[maybe_unused]] std::size_t size) noexcept {
  char* const at = static_cast<char*>(block);
  block_slab* from;
  std::memcpy(&from, at - carved_header, sizeof from);
  if (!from) {
    ::operator delete(at - own_block_offset);
    return;
  }
  VESK_POISON(at - carved_header, carved_header + size);
  from->release(1);
}

// The allocator of a block carved from the thread's slab, with block_tail.bytes more after it
// (as tail_allocator). Empty: a carved block finds its slab before it.
template <class T>
struct slab_allocator {
  using value_type = T;
  slab_allocator() noexcept = default;
  template <class U>
  slab_allocator(const slab_allocator<U>&) noexcept {}
  T* allocate(std::size_t n) {
    static_assert(alignof(T) <= 16);
    auto* bytes =
        static_cast<char*>(thread_slab.carve(n * sizeof(T) + block_tail.bytes, alignof(T)));
    block_tail.at = bytes + n * sizeof(T);
    return reinterpret_cast<T*>(bytes);
  }
  // The tail is left unpoisoned under ASan: only the record's bytes are marked freed.
  void deallocate(T* p, std::size_t n) noexcept { free_carved(p, n * sizeof(T)); }
  template <class U>
  bool operator==(const slab_allocator<U>&) const noexcept {
    return true;
  }
};

// The file facts for a copy of t: the same record, owned.
std::shared_ptr<Data::file> shared_file(const track& t) {
  if (!t.file || t.file.use_count() != 0) return t.file;
  const auto* held = reinterpret_cast<const detail::track_block::held_file*>(t.file.get());
  return std::shared_ptr<Data::file>(held->owner.lock(), t.file.get());
}

}  // namespace

// A library's tracks are most of its memory: the lock, the stamp and the flags fill what would
// be padding.
static_assert(sizeof(void*) != 8 || sizeof(track) == 160);

track::track(std::string_view path)
    : path(path),
      file(std::make_shared<Data::file>()),
      memo_stamp_(stamp_of(display_text_epoch())) {}

track::track(std::string_view path, char* path_bytes, Data::file& facts) noexcept
    : path(path_text::placed(path, path_bytes)),
      file(std::shared_ptr<Data::file>(), &facts),
      memo_stamp_(stamp_of(display_text_epoch())) {}

track::track(const track& other)
    : path(other.path),
      file(shared_file(other)),
      spare(other.spare),
      pos(other.pos.load()),
      status(other.status.load()),
      memo_stamp_(stamp_of(display_text_epoch())) {
  std::lock_guard guard(other.lock_);
  other.settle();  // both then share one record
  parts_ = other.parts_;
  for (std::size_t i = 0; i < filter_.size(); ++i) filter_[i] = other.filter_[i].load();
  memo_ = copy_block(other.memo_);
}

// Another track may come to lie at this address.
track::~track() {
  if (memo_) display_texts_moved(this);
}

namespace {

format_ptr storable_ptr(format_ptr f) {
  if (f && !is_storable(*f)) f = std::make_shared<const Audio_file::Format::format>(storable(*f));
  return f;
}

meta_ptr storable_ptr(meta_ptr m) {
  if (m && !is_storable(*m)) m = std::make_shared<const Audio_file::Meta::meta>(storable(*m));
  return m;
}

}  // namespace

// On a track that no other thread sees yet: no lock.
void detail::hold_stored_parts(track& t, std::shared_ptr<const char[]> at, std::size_t length) {
  t.parts_ = track::parts{nullptr, nullptr, std::move(at)};
  t.filter_[0].store(0, std::memory_order_relaxed);
  t.filter_[1].store(length, std::memory_order_relaxed);
  t.stored_.store(track::stored_unread, std::memory_order_relaxed);
}

std::string_view track::stored_bytes() const noexcept {
  if (stored_.load(std::memory_order_relaxed) == stored_keyed) {
    const auto* held = std::get_deleter<detail::stored_keys>(parts_.keys);
    return {held->stored.get(), held->length};
  }
  return {parts_.keys.get(), filter_[1].load(std::memory_order_relaxed)};
}

void track::read_pending() const {
  format_ptr f;
  meta_ptr m;
  detail::read_stored_parts(stored_bytes(), f, m);
  parts_.format = storable_ptr(std::move(f));
  parts_.meta = storable_ptr(std::move(m));
  if (stored_.load(std::memory_order_relaxed) == stored_keyed) {
    // The keys stay; the last track read frees the input.
    text_keys_ptr keys = std::get_deleter<detail::stored_keys>(parts_.keys)->keys;
    parts_.keys = std::move(keys);
  } else {
    parts_.keys = nullptr;  // the last track read frees the input
    filter_[1].store(0, std::memory_order_relaxed);
  }
  stored_.store(0, std::memory_order_relaxed);
}

track::parts& track::stored_parts_read() const {
  // The thread's records, their texts' room reused from one track to the next; absent ones
  // are shown as none.
  thread_local const auto format = std::make_shared<Audio_file::Format::format>();
  thread_local const auto meta = std::make_shared<Audio_file::Meta::meta>();
  thread_local parts read;
  bool has_format = false, has_meta = false;
  detail::read_stored_parts_into(stored_bytes(), *format, *meta, has_format, has_meta);
  // As set_format and set_meta would store them.
  if (has_format && !is_storable(*format)) *format = storable(std::move(*format));
  if (has_meta && !is_storable(*meta)) *meta = storable(std::move(*meta));
  if (has_format != (read.format != nullptr)) read.format = has_format ? format : nullptr;
  if (has_meta != (read.meta != nullptr)) read.meta = has_meta ? meta : nullptr;
  return read;
}

detail::memo_block track::memo_with(made_texts slots) {
  return memo_block_with(memo_, slots, {this, &memo_stamp_}, true);
}

std::optional<int> track::stored_year(bool kept) const {
  // Without the lock, most tracks are seen not to be pending.
  if (stored_.load(std::memory_order_relaxed) == 0) return std::nullopt;
  std::lock_guard guard(lock_);
  if (!pending()) return std::nullopt;
  const std::optional<int> year = detail::stored_year(stored_bytes());
  if (!year || *year == 0) return std::nullopt;
  if (kept) mark_read();  // a kept filter moves the epoch when dropped already
  return year;
}

format_ptr track::format() const {
  std::lock_guard guard(lock_);
  settle();
  return parts_.format;
}

void track::set_format(format_ptr f) {
  f = storable_ptr(std::move(f));
  std::lock_guard guard(lock_);
  settle();  // the stored meta stays
  parts_.format.swap(f);  // the old value is released outside the lock
}

meta_ptr track::meta() const {
  std::lock_guard guard(lock_);
  settle();
  return parts_.meta;
}

namespace {
std::atomic<std::uint64_t> filter_epoch{0};
std::atomic<std::uint64_t> generation{1};
}  // namespace

std::uint64_t key_filter_epoch() noexcept { return filter_epoch.load(std::memory_order_acquire); }
std::uint64_t tree_generation() noexcept { return generation.load(std::memory_order_acquire); }

std::uint64_t display_text_epoch() noexcept { return display_epoch.load(std::memory_order_acquire); }

bool display_text_changes(std::uint64_t from, std::uint64_t to, std::vector<const track*>& out) {
  std::lock_guard guard(moves_mutex);
  // Move e's entry was taken again by move e + recorded_moves.
  const std::uint64_t now = display_epoch.load(std::memory_order_relaxed);
  if (from > to || to > now || now - from > recorded_moves) return false;
  for (std::uint64_t e = from + 1; e <= to; ++e)
    if (const track* t = moved_tracks[e % recorded_moves]) out.push_back(t);
  return true;
}

void track::set_meta(meta_ptr m) {
  m = storable_ptr(std::move(m));
  text_keys_ptr old_keys;
  std::lock_guard guard(lock_);
  settle();  // the stored format stays
  parts_.meta.swap(m);
  parts_.keys.swap(old_keys);
  // Bit 0: a filter kept; bit 1 (without one): a folder's filters keep the track's year.
  const bool had_filter = filter_[0].load(std::memory_order_relaxed) & 3u;
  filter_[0].store(0, std::memory_order_relaxed);
  // Copies of the dropped filter, or of the year, no longer stand for the track.
  if (had_filter) filter_epoch.fetch_add(1, std::memory_order_release);
}

track::parts track::get_parts() const {
  std::lock_guard guard(lock_);
  settle();
  return parts_;
}

void track::set_text_keys(const meta_ptr& from, text_keys_ptr keys,
                          const key_filter& filter) const {
  std::lock_guard guard(lock_);
  settle();
  if (parts_.meta != from) return;
  parts_.keys.swap(keys);
  keep_filter(filter);
}

void track::set_stored_text_keys(std::string_view stored, text_keys_ptr keys,
                                  const key_filter& filter) const {
  std::lock_guard guard(lock_);
  // Still stored without keys, as a filter alone leaves it; keys over a kept filter only.
  const std::uint8_t state = stored_.load(std::memory_order_relaxed);
  if (state == 0 || (state == stored_keyed && (parts_.keys || !keys))) return;
  const std::string_view now = stored_bytes();
  if (now.data() != stored.data() || now.size() != stored.size()) return;
  keep_stored_keys(std::move(keys), filter);
}

void track::keep_stored_keys(text_keys_ptr keys, const key_filter& filter) const {
  std::shared_ptr<const char[]> bytes;
  std::size_t length;
  if (stored_.load(std::memory_order_relaxed) == stored_keyed) {
    const auto* held = std::get_deleter<detail::stored_keys>(parts_.keys);
    bytes = held->stored;
    length = held->length;
  } else {
    bytes = parts_.keys;
    length = filter_[1].load(std::memory_order_relaxed);
  }
  const char* const at = keys.get();
  // The keys' owner takes over the bytes; made before anything changes, as it allocates.
  text_keys_ptr held(at, detail::stored_keys{std::move(bytes), length, std::move(keys)});
  parts_.keys = std::move(held);
  stored_.store(stored_keyed, std::memory_order_relaxed);
  keep_filter(filter);
}

void track::set_text_filter(const meta_ptr& from, const key_filter& filter) const {
  std::lock_guard guard(lock_);
  settle();
  if (parts_.meta != from || parts_.keys) return;
  keep_filter(filter);
}

void track::keep_filter(const key_filter& filter) const noexcept {
  for (std::size_t i = 1; i < filter_.size(); ++i)
    filter_[i].store(filter[i], std::memory_order_relaxed);
  // Bit 0 set last: a reader that sees it sees the rest of this filter.
  filter_[0].store(filter[0] | 1u, std::memory_order_release);
}

bool track::filter_has(const key_filter& wanted) const noexcept {
  const std::uint64_t first = filter_[0].load(std::memory_order_acquire);
  if (!(first & 1u)) return true;
  if ((first & wanted[0]) != wanted[0]) return false;
  for (std::size_t i = 1; i < filter_.size(); ++i)
    if ((filter_[i].load(std::memory_order_relaxed) & wanted[i]) != wanted[i]) return false;
  return true;
}

std::optional<key_filter> track::filter() const noexcept {
  const std::uint64_t first = filter_[0].load(std::memory_order_acquire);
  if (!(first & 1u)) return std::nullopt;
  key_filter f{first & ~std::uint64_t{1}};
  for (std::size_t i = 1; i < filter_.size(); ++i) f[i] = filter_[i].load(std::memory_order_relaxed);
  return f;
}

bool track::has_memo() const {
  std::lock_guard guard(lock_);
  return memo_ != nullptr;
}
std::optional<memo> track::get_memo() const { return copy_memo(lock_, memo_); }
void track::set_memo(std::optional<Data::memo> m) {
  replace_memo(lock_, memo_, std::move(m), {this, &memo_stamp_});
}
std::string track::memo_slot(std::size_t slot) const { return memo_slot_of(lock_, memo_, slot); }
void track::set_memo_slot(std::size_t slot, std::string text) {
  set_memo_slot_of(lock_, memo_, slot, std::move(text), {this, &memo_stamp_});
}
void track::set_memo_slots(std::span<const std::pair<std::size_t, std::string_view>> slots) {
  set_memo_slots_of(lock_, memo_, slots, {this, &memo_stamp_});
}
bool track::memo_kept_since(std::uint64_t at) const {
  std::lock_guard guard(lock_);
  // The stamp's epoch is at most a little ahead of `at`, or behind it: the difference of the
  // low bits, taken as signed, tells which.
  return static_cast<std::uint32_t>(stamp_of(at) - memo_stamp_) < (1u << 31);
}

// The path is copied: the name is made from it while the other arguments are taken.
dir::dir(std::string path, std::optional<std::string> parent, int nest,
         std::shared_ptr<Library::views> views)
    : dir(path, std::move(parent), nest, std::move(views),
          path.empty() ? std::string() : File::basename(path)) {}

dir::dir(std::string path, std::optional<std::string> parent, int nest,
         std::shared_ptr<Library::views> views, std::string name)
    : path(std::move(path)),
      parent(std::move(parent)),
      nest(nest),
      children_(empty_dirs),
      tracks_(empty_tracks),
      name_(std::move(name)),
      views_(std::move(views)) {}

dir::dir(std::string_view path, std::optional<std::string_view> parent, int nest,
         std::shared_ptr<Library::views> views, std::string name, char* bytes)
    : path(path_text::placed(path, bytes)),
      parent(parent ? std::optional<path_text>(
                          std::in_place, path_text::place(*parent, bytes + path.size() + 1))
                    : std::nullopt),
      nest(nest),
      children_(empty_dirs),
      tracks_(empty_tracks),
      name_(std::move(name)),
      views_(std::move(views)) {}

std::string dir::name() const {
  std::lock_guard guard(lock_);
  return name_;
}
void dir::set_name(std::string name) {
  std::lock_guard guard(lock_);
  name_.swap(name);
}
dir_array dir::children() const {
  std::lock_guard guard(lock_);
  return children_;
}
void dir::set_children(dir_array children) {
  if (!children) children = empty_dirs;
  children_filters_ptr old_filters;  // released outside the lock
  std::lock_guard guard(lock_);
  children_.swap(children);
  children_filters_.swap(old_filters);
  // After the swap: a walk that reads the new generation reads the new array.
  generation.fetch_add(1, std::memory_order_acq_rel);
}
track_array dir::tracks() const {
  std::lock_guard guard(lock_);
  return tracks_;
}
void dir::set_tracks(track_array tracks) {
  if (!tracks) tracks = empty_tracks;
  track_filters old_filters;
  std::lock_guard guard(lock_);
  tracks_.swap(tracks);
  tracks_at_.store(tracks_->data(), std::memory_order_relaxed);
  tracks_count_.store(
      static_cast<std::uint32_t>(std::min<std::size_t>(tracks_->size(), UINT32_MAX)),
      std::memory_order_relaxed);
  std::swap(filters_, old_filters);
  filters_at_.store(nullptr, std::memory_order_relaxed);
  years_at_.store(nullptr, std::memory_order_relaxed);
  generation.fetch_add(1, std::memory_order_acq_rel);  // as set_children's
}
void dir::keep_filters(const track_array& made_of, track_filters f) const {
  std::lock_guard guard(lock_);
  // The caller holds made_of: no other array can have its address meanwhile.
  if (tracks_ != made_of) return;
  std::swap(filters_, f);
  filters_at_.store(filters_.filters.data(), std::memory_order_relaxed);
  years_at_.store(filters_.years.data(), std::memory_order_relaxed);
}
namespace {

// a[j] gets bit j of every a[i], as its bit i.
void transpose_bits(std::array<std::uint64_t, 64>& a) noexcept {
  std::uint64_t mask = 0x00000000FFFFFFFFull;
  for (unsigned j = 32; j != 0; j >>= 1, mask ^= mask << j) {
    for (unsigned k = 0; k < 64; k = (k + j + 1) & ~j) {
      const std::uint64_t t = ((a[k] >> j) ^ a[k + j]) & mask;
      a[k + j] ^= t;
      a[k] ^= t << j;
    }
  }
}

}  // namespace

void children_filters::set_rows() {
  count_ = entries.size();
  words_ = count_ / 64;
  rows_.assign(bits * words_, 0);
  // Most folders have fewer children than a word of a row: their entries stay whole alone.
  set_.assign(words_ ? bits : 0, 0);
  constexpr std::size_t filter_words = std::tuple_size_v<key_filter>;
  std::array<std::uint64_t, 64> block;
  // Sixty-four entries at a time, a word of each filter at a time: one transposition gives
  // that word's 64 rows their next word.
  for (std::size_t w = 0; w < words_; ++w) {
    for (std::size_t f = 0; f < filter_words; ++f) {
      for (std::size_t i = 0; i < 64; ++i) block[i] = entries[64 * w + i][f];
      transpose_bits(block);
      for (std::size_t j = 0; j < 64; ++j) {
        rows_[(64 * f + j) * words_ + w] = block[j];
        set_[64 * f + j] += static_cast<std::uint32_t>(std::popcount(block[j]));
      }
    }
  }
  tail_.assign(entries.begin() + static_cast<std::ptrdiff_t>(64 * words_), entries.end());
  std::vector<key_filter>().swap(entries);
}

void children_filters::entries_having(const key_filter& wanted,
                                      std::vector<std::uint32_t>& out) const {
  // The rows of the wanted bits, those with the fewest entries first: a line of entries that
  // the first rows rule out is not read in the others.
  std::array<std::size_t, bits> needed;
  std::size_t n = 0;
  for (std::size_t f = 0; f < wanted.size(); ++f)
    for (std::uint64_t b = wanted[f]; b != 0; b &= b - 1)
      needed[n++] = 64 * f + static_cast<std::size_t>(std::countr_zero(b));
  if (words_)
    std::sort(needed.begin(), needed.begin() + static_cast<std::ptrdiff_t>(n),
              [this](std::size_t a, std::size_t b) { return set_[a] < set_[b]; });
  constexpr std::size_t line = 8;  // words
  for (std::size_t at = 0; at < words_; at += line) {
    const std::size_t m = std::min(line, words_ - at);
    std::array<std::uint64_t, line> having;
    having.fill(~std::uint64_t{0});
    for (std::size_t k = 0; k < n; ++k) {
      const std::uint64_t* const row = rows_.data() + needed[k] * words_ + at;
      std::uint64_t any = 0;
      for (std::size_t i = 0; i < m; ++i) any |= having[i] &= row[i];
      if (any == 0) break;
    }
    for (std::size_t i = 0; i < m; ++i)
      for (std::uint64_t b = having[i]; b != 0; b &= b - 1)
        out.push_back(static_cast<std::uint32_t>(64 * (at + i)) +
                      static_cast<std::uint32_t>(std::countr_zero(b)));
  }
  for (std::size_t i = 0; i < tail_.size(); ++i)
    if (track_filters::may_have(tail_[i], wanted))
      out.push_back(static_cast<std::uint32_t>(64 * words_ + i));
}

void dir::keep_children_filters(const dir_array& made_of, children_filters_ptr f) const {
  // As keep_subtree_filter's: only filters that still serve replace the kept ones.
  if (!f || !f->serves(key_filter_epoch(), tree_generation())) return;
  std::lock_guard guard(lock_);
  // The caller holds made_of: no other array can have its address meanwhile.
  if (children_ != made_of) return;
  children_filters_.swap(f);
}
void dir::keep_subtree_filter(const subtree_filter& f) const {
  // One made by a walk that something changed under never serves: a slower search must not
  // replace a newer one with it.
  if (!f.serves(key_filter_epoch(), tree_generation())) return;
  std::lock_guard guard(lock_);
  subtree_ = f;
}
std::string dir::error() const {
  std::lock_guard guard(lock_);
  return error_;
}
void dir::set_error(std::string error) {
  std::lock_guard guard(lock_);
  error_.swap(error);
}
std::shared_ptr<Library::views> dir::views() const {
  std::lock_guard guard(lock_);
  return views_;
}
void dir::set_views(std::shared_ptr<Library::views> views) {
  std::lock_guard guard(lock_);
  views_.swap(views);
}

album::album(std::string path) : path(std::move(path)) {}

album::~album() {
  if (memo_) display_texts_moved(nullptr);
}

bool album::has_memo() const {
  std::lock_guard guard(lock_);
  return memo_ != nullptr;
}
std::optional<memo> album::get_memo() const { return copy_memo(lock_, memo_); }
void album::set_memo(std::optional<Data::memo> m) {
  replace_memo(lock_, memo_, std::move(m), {nullptr, nullptr});
}
std::string album::memo_slot(std::size_t slot) const { return memo_slot_of(lock_, memo_, slot); }
void album::set_memo_slot(std::size_t slot, std::string text) {
  set_memo_slot_of(lock_, memo_, slot, std::move(text), {nullptr, nullptr});
}

// =============================================================================================
// [Constructors]

std::shared_ptr<dir> make_dir(std::string_view path, std::optional<std::string_view> parent,
                              int nest, std::shared_ptr<Library::views> views) {
  return make_dir(path, parent, nest, std::move(views),
                  path.empty() ? std::string() : File::basename(std::string(path)));
}

namespace {

template <class Allocator>
std::shared_ptr<dir> make_dir_in(Allocator allocator, std::string_view path,
                                 std::optional<std::string_view> parent, int nest,
                                 std::shared_ptr<Library::views> views, std::string name) {
  block_tail = {path.size() + 1 + (parent ? parent->size() + 1 : 0), nullptr};
  auto block = std::allocate_shared<detail::dir_block>(allocator, path, parent, nest,
                                                       std::move(views), std::move(name),
                                                       std::as_const(block_tail));
  dir* const d = &block->d;
  return std::shared_ptr<dir>(std::move(block), d);  // no count taken and given back
}

}  // namespace

std::shared_ptr<dir> make_dir(std::string_view path, std::optional<std::string_view> parent,
                              int nest, std::shared_ptr<Library::views> views, std::string name) {
  return make_dir_in(tail_allocator<detail::dir_block>(), path, parent, nest, std::move(views),
                     std::move(name));
}

file make_file() noexcept { return file(); }

namespace {

template <class Allocator>
std::shared_ptr<track> make_track_in(Allocator allocator, std::string_view path) {
  block_tail = {path.size() + 1, nullptr};
  auto block =
      std::allocate_shared<detail::track_block>(allocator, path, std::as_const(block_tail));
  block->held.owner = block;
  track* const t = &block->t;
  return std::shared_ptr<track>(std::move(block), t);  // no count taken and given back
}

}  // namespace

std::shared_ptr<track> make_track(std::string_view path) {
  return make_track_in(tail_allocator<detail::track_block>(), path);
}

std::shared_ptr<track> make_separator() {
  auto t = make_track(std::string(Audio_file::M3u::separator));
  t->status = status::Det;
  return t;
}

std::shared_ptr<album> make_album(std::string path) {
  return std::make_shared<album>(std::move(path));
}

artist make_artist(std::string name) { return artist{std::move(name), 0, 0}; }

memo make_memo() { return memo(); }

// =============================================================================================
// [Predicates, paths and dates]

bool is_dir_path(std::string_view path) noexcept { return path.ends_with(File::dir_sep); }

// A folder's path ends with the separator, after which no extension can start: asked of each
// of a loaded library's folders, the answer comes without making its extension's text.
bool is_playlist_path(std::string_view path) {
  return !is_dir_path(path) && Audio_file::M3u::is_known_ext(path);
}

bool is_known_view_ext(std::string_view path) { return File::lower_extension(path) == ".m3v"; }

bool is_viewlist_path(std::string_view path) { return !is_dir_path(path) && is_known_view_ext(path); }

bool is_album_path(std::string_view path) {
  return !is_dir_path(path) && Audio_file::Format::is_known_ext(path);
}

bool is_track_path(std::string_view path) {
  return is_album_path(path) || Audio_file::M3u::is_separator(path);
}

std::string parent_path(std::string_view path) {
  return File::concat(File::dirname(path), "");
}

bool is_all(const dir& d) noexcept { return d.path.empty(); }
bool is_root(const dir& d) noexcept { return d.parent && d.parent->empty(); }
bool is_dir(const dir& d) noexcept { return d.path.empty() || is_dir_path(d.path); }
bool is_album(const dir& d) { return is_album_path(d.path); }
bool is_playlist(const dir& d) { return is_playlist_path(d.path); }
bool is_viewlist(const dir& d) { return is_viewlist_path(d.path); }
bool is_separator(const track& t) noexcept { return Audio_file::M3u::is_separator(t.path); }
bool is_invalid(const track& t) noexcept {
  const status s = t.status.load();
  return s == status::Invalid || s == status::Absent;
}

int year_of_date(double t) { return File::local_time(t).tm_year + 1900; }

double date_of_year(int year) {
  File::Tm tm = File::zero_time();
  tm.tm_sec = tm.tm_min = tm.tm_hour = 0;
  tm.tm_mday = 1;
  tm.tm_mon = 0;
  tm.tm_year = year - 1900;
  tm.tm_wday = tm.tm_yday = 0;
  tm.tm_isdst = 0;
  return File::make_time(tm);
}

// =============================================================================================
// Shared by the binary and the text forms

namespace detail {

track_fields stored_fields(const Data::track& t, const char* who) {
  const int pos = t.pos.load();
  if (pos != -1)
    throw std::logic_error(std::string(who) + ": pos " + std::to_string(pos) +
                           " of a stored track is not -1");
  return track_fields{*t.file, t.format(), t.meta(), t.status.load()};
}

track_fields tree_fields(Data::track& t, const char* who) {
  track_fields fields = stored_fields(t, who);
  if (fields.file.size.load() >= 0 && (!fields.format || is_storable(*fields.format)) &&
      (!fields.meta || is_storable(*fields.meta)))
    return fields;
  fields.file.size = std::max<std::int64_t>(fields.file.size.load(), 0);
  fields.format.reset();
  fields.meta.reset();
  fields.status = status::Invalid;
  if (t.status.exchange(status::Invalid) != status::Invalid)
    Storage::log("data error " + std::string(who) + ": the track \"" + t.path +
                 "\" holds values that cannot be stored; it is stored as invalid");
  return fields;
}

track_array stored_tracks(const Data::dir& d) {
  // Only real folders keep their tracks: playlist entries are read again from their files.
  static const track_array none = std::make_shared<const std::vector<std::shared_ptr<track>>>();
  return is_dir(d) ? d.tracks() : none;
}

namespace {

// Meta::date_of_string through the local calendar is slow, and the tracks of an album share
// their date: each thread keeps the last few texts it converted, for the time zone they were
// converted in (tests change it).
struct date_entry {
  std::string text;
  double secs = 0.0;
};
struct date_cache {
  std::string zone;
  std::array<date_entry, 8> entries;
  std::size_t next = 0;
  int year = 0;  // that of year_text; 0: none
  std::string year_text;
};
thread_local date_cache dates;
thread_local int zone_pins = 0;  // live zone_pin records of the thread

// Empties the cache when the time zone is no longer the one its dates were converted in.
void check_zone() {
  const char* zone = std::getenv("TZ");
  if (dates.zone != (zone ? zone : "")) {
    dates = date_cache{};
    dates.zone = zone ? zone : "";
  }
}

double date_of_text(const std::string& text) {
  date_cache& c = dates;
  if (zone_pins == 0) check_zone();
  // The latest first: that of the previous track, mostly.
  for (std::size_t back = 1; back <= c.entries.size(); ++back) {
    const date_entry& e = c.entries[(c.next - back) % c.entries.size()];
    if (!e.text.empty() && e.text == text) return e.secs;
  }
  date_entry& e = c.entries[c.next++ % c.entries.size()];
  e.text = text;
  e.secs = Audio_file::Meta::date_of_string(text);
  return e.secs;
}

}  // namespace

double stored_date_secs(std::string_view date) {
  if (date.empty()) return Audio_file::Meta::invalid_date;
  thread_local std::string text;
  text.assign(date);
  return date_of_text(text);
}

const std::string& date_text_of_year(int year) {
  date_cache& c = dates;
  if (zone_pins == 0) check_zone();
  if (c.year != year || year == 0) {
    c.year = year;
    // As string_of_date_time gives it (Data's attributes, which the loader does without).
    const File::Tm r = File::local_time(date_of_year(year));
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", r.tm_year + 1900,
                  r.tm_mon + 1, r.tm_mday, r.tm_hour, r.tm_min, r.tm_sec);
    c.year_text = text;
  }
  return c.year_text;
}

namespace {

// The numbers of a "3/12" text; a thread keeps those of its last text (an album's tracks share
// their disc text, and often the total of their track texts).
struct total_numbers {
  int no = 0;
  int total = 0;
};
total_numbers numbers_of_total(const std::string& text, std::string& last_text,
                               total_numbers& last) {
  if (text != last_text) {
    last = {Audio_file::Meta::int_of_total_string(text),
            Audio_file::Meta::total_of_total_string(text)};
    last_text = text;
  }
  return last;
}

}  // namespace

std::size_t large_slab_bytes() noexcept {
  return large_slabs_mapped.load(std::memory_order_relaxed);
}

slab_scope::slab_scope(std::size_t input_bytes) noexcept {
  // The outermost decides: a tree from this much input fills many large slabs.
  constexpr std::size_t large_input = std::size_t{8} << 20;
  if (thread_slab.scopes++ == 0)
    thread_slab.slab_bytes = input_bytes >= large_input ? block_slab::large_bytes : block_slab::bytes;
}
slab_scope::~slab_scope() {
  if (--thread_slab.scopes == 0) thread_slab.leave();
}

std::shared_ptr<track> make_stored_track(std::string_view path) {
  if (thread_slab.scopes == 0) return make_track(path);
  return make_track_in(slab_allocator<detail::track_block>(), path);
}

std::shared_ptr<dir> make_stored_dir(std::string_view path, std::optional<std::string_view> parent,
                                     int nest, std::shared_ptr<Library::views> views,
                                     std::string name) {
  if (thread_slab.scopes == 0)
    return make_dir(path, parent, nest, std::move(views), std::move(name));
  return make_dir_in(slab_allocator<detail::dir_block>(), path, parent, nest, std::move(views),
                     std::move(name));
}

void derive_meta(Audio_file::Meta::meta& m) {
  namespace Meta = Audio_file::Meta;
  // The derived numbers come from the texts exactly as when the tags were loaded; no date text
  // is no date, as `storable` has it.
  m.date_secs = m.date.empty() ? Meta::invalid_date : date_of_text(m.date);
  thread_local std::string disc_text, track_text;
  thread_local total_numbers disc, track;
  const total_numbers d = numbers_of_total(m.disc, disc_text, disc);
  m.disc_no = d.no;
  m.disc_total = d.total;
  const total_numbers t = numbers_of_total(m.track, track_text, track);
  m.track_no = t.no;
  m.track_total = t.total;
  m.cover.reset();
}

}  // namespace detail

zone_pin::zone_pin() {
  if (detail::zone_pins++ == 0) detail::check_zone();
}
zone_pin::~zone_pin() { --detail::zone_pins; }

}  // namespace Data
