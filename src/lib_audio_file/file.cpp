#include "file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>

namespace Audio_file::File {

namespace {

const char* errno_name(int code) noexcept {
  switch (code) {
    case EPERM: return "EPERM";
    case ENOENT: return "ENOENT";
    case EIO: return "EIO";
    case EBADF: return "EBADF";
    case EAGAIN: return "EAGAIN";
    case ENOMEM: return "ENOMEM";
    case EACCES: return "EACCES";
    case EBUSY: return "EBUSY";
    case EEXIST: return "EEXIST";
    case EXDEV: return "EXDEV";
    case ENOTDIR: return "ENOTDIR";
    case EISDIR: return "EISDIR";
    case EINVAL: return "EINVAL";
    case ENFILE: return "ENFILE";
    case EMFILE: return "EMFILE";
    case EFBIG: return "EFBIG";
    case ENOSPC: return "ENOSPC";
    case EROFS: return "EROFS";
    case EMLINK: return "EMLINK";
    case ENAMETOOLONG: return "ENAMETOOLONG";
    case ENOTEMPTY: return "ENOTEMPTY";
    case ELOOP: return "ELOOP";
    case EOVERFLOW: return "EOVERFLOW";
    case ETXTBSY: return "ETXTBSY";
    case EINTR: return "EINTR";
    case ENXIO: return "ENXIO";
    case ESPIPE: return "ESPIPE";
    case EPIPE: return "EPIPE";
    case ERANGE: return "ERANGE";
    case EDQUOT: return "EDQUOT";
    default: return nullptr;
  }
}

std::string error_name(int code) {
  if (const char* name = errno_name(code)) return name;
  return "EUNKNOWNERR " + std::to_string(code);
}

}  // namespace

File_error::File_error(const std::string& path, int code)
    : std::runtime_error(path + ": " + std::strerror(code)), code(code) {}

std::string File_error::description() const { return code != 0 ? std::strerror(code) : what(); }

System_error::System_error(int code, std::string call, std::string arg)
    : std::runtime_error(error_name(code) + " in " + call + "(\"" + arg + "\")"),
      code(code),
      name(error_name(code)),
      call(std::move(call)),
      arg(std::move(arg)) {}

// ---------------------------------------------------------------------------------------------
// Path operations

std::string concat(std::string_view dir, std::string_view name) {
  std::string result(dir);
  if (!dir.empty() && dir.back() != '/') result += '/';
  result += name;
  return result;
}

std::string dirname(std::string_view path) {
  std::size_t end = path.size();
  while (end > 0 && path[end - 1] == '/') --end;
  if (end == 0) return path.empty() ? "." : "/";
  std::size_t slash = path.rfind('/', end - 1);
  if (slash == std::string_view::npos) return ".";
  while (slash > 0 && path[slash - 1] == '/') --slash;
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

std::string basename(std::string_view path) {
  std::size_t end = path.size();
  while (end > 0 && path[end - 1] == '/') --end;
  if (end == 0) return path.empty() ? "." : "/";
  std::size_t slash = path.rfind('/', end - 1);
  std::size_t start = slash == std::string_view::npos ? 0 : slash + 1;
  return std::string(path.substr(start, end - start));
}

namespace {

// Start of the extension inside path, or npos.
std::size_t extension_start(std::string_view path) noexcept {
  std::size_t slash = path.rfind('/');
  std::size_t name_start = slash == std::string_view::npos ? 0 : slash + 1;
  std::size_t dot = path.rfind('.');
  if (dot == std::string_view::npos || dot < name_start) return std::string_view::npos;
  for (std::size_t i = name_start; i < dot; ++i)
    if (path[i] != '.') return dot;
  return std::string_view::npos;
}

}  // namespace

std::string extension(std::string_view path) {
  std::size_t start = extension_start(path);
  return start == std::string_view::npos ? std::string() : std::string(path.substr(start));
}

std::string remove_extension(std::string_view path) {
  std::size_t start = extension_start(path);
  return std::string(start == std::string_view::npos ? path : path.substr(0, start));
}

std::string lower_extension(std::string_view path) {
  std::string ext = extension(path);
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return ext;
}

bool is_relative(std::string_view path) noexcept { return path.empty() || path[0] != '/'; }

bool has_drive(std::string_view path) noexcept { return path.size() >= 2 && path[1] == ':'; }

std::string drive(std::string_view path) {
  return has_drive(path) ? std::string(path.substr(0, 2)) : std::string();
}

std::string remove_drive(std::string_view path) {
  return std::string(has_drive(path) ? path.substr(2) : path);
}

bool is_proper(std::string_view name) noexcept {
  return !name.empty() && name[0] != '.' && name[0] != '$';
}

bool is_url(std::string_view path) noexcept {
  std::size_t colon = path.find(':');
  return colon != std::string_view::npos && path.size() >= colon + 3 && path[colon + 1] == '/' &&
         path[colon + 2] == '/';
}

std::vector<std::string> explode(std::string_view path) {
  static_assert(dir_sep.size() == 1, "the separator must be one character");
  std::vector<std::string> components;
  std::size_t start = 0;
  for (;;) {
    std::size_t slash = path.find(dir_sep[0], start);
    if (slash == std::string_view::npos) {
      components.emplace_back(path.substr(start));
      return components;
    }
    components.emplace_back(path.substr(start, slash - start));
    start = slash + 1;
  }
}

std::string implode(const std::vector<std::string>& components) {
  if (components.empty()) return ".";
  std::string result = components[0];
  for (std::size_t i = 1; i < components.size(); ++i) {
    result += dir_sep;
    result += components[i];
  }
  return result;
}

std::string normalize(std::string_view path) {
  std::vector<std::string> input = explode(path);
  std::vector<std::string> output;
  for (std::size_t i = 0; i < input.size(); ++i) {
    const std::string& x = input[i];
    if (x == current_dir_name) continue;
    bool keep = output.empty() ||
                (!x.empty() && (output.size() == 1 || i + 1 == input.size() ||
                                x != parent_dir_name || output.back() == parent_dir_name));
    if (keep)
      output.push_back(x);
    else if (!x.empty())
      output.pop_back();  // x is ".." and cancels the component before it
  }
  // Only an absolute path made of separators comes down to the root ("./" must not).
  if (output.size() == 1 && output[0].empty() && input[0].empty() && !path.empty()) return "/";
  return implode(output);
}

std::string relative(std::string_view dir, std::string_view path) {
  if (has_drive(path) && drive(path) != drive(dir)) return std::string(path);
  std::vector<std::string> d = explode(remove_drive(dir));
  std::vector<std::string> p = explode(remove_drive(path));
  std::size_t common = 0;
  while (common < d.size() && common < p.size() && d[common] == p[common]) ++common;
  std::vector<std::string> result(d.size() - common, std::string(parent_dir_name));
  result.insert(result.end(), p.begin() + static_cast<std::ptrdiff_t>(common), p.end());
  return implode(result);
}

std::string resolve(std::string_view dir, std::string_view path) {
  std::string result_drive = has_drive(path) ? drive(path) : drive(dir);
  std::string rest = remove_drive(path);
  if (is_relative(rest)) rest = concat(remove_drive(dir), rest);
  return result_drive + rest;
}

std::string escape(std::string_view path) {
  // A NUL byte (say from a playlist line) would cut the path short in every system call, so
  // that the call acted on another file.
  if (path.find('\0') != std::string_view::npos) throw System_error(EINVAL, "escape", std::string(path));
  return std::string(path);
}

std::string normalize_dir(std::string_view path) { return std::string(path); }

// ---------------------------------------------------------------------------------------------
// File facts and time

namespace {

[[noreturn]] void file_error(const std::string& path, int code) { throw File_error(path, code); }

Status status_of(const struct stat& st) noexcept {
  Status status;
  status.size = st.st_size;
  status.mode = st.st_mode;
  status.mtime = static_cast<double>(st.st_mtim.tv_sec) + st.st_mtim.tv_nsec / 1e9;
  status.device = static_cast<std::uint64_t>(st.st_dev);
  status.inode = static_cast<std::uint64_t>(st.st_ino);
  return status;
}

}  // namespace

bool Status::is_dir() const noexcept { return S_ISDIR(mode); }
bool Status::is_regular() const noexcept { return S_ISREG(mode); }

Tm zero_time() noexcept {
  Tm r{};
  r.tm_mday = 1;
  return r;
}

std::string real(const std::string& path) {
  char* resolved = ::realpath(escape(path).c_str(), nullptr);
  if (!resolved) throw System_error(errno, "realpath", path);
  std::string result(resolved);
  std::free(resolved);
  return result;
}

Status stat(const std::string& path) {
  struct stat st;
  if (::stat(escape(path).c_str(), &st) != 0) throw System_error(errno, "stat", path);
  return status_of(st);
}

bool exists(const std::string& path) {
  try {
    stat(path);
    return true;
  } catch (const System_error&) {
    return false;
  }
}

bool is_dir(const std::string& path) {
  if (!path.empty() && path.back() == '/') return true;
  struct stat st;
  if (::stat(escape(path).c_str(), &st) != 0) file_error(path, errno);
  return S_ISDIR(st.st_mode);
}

bool accessible(const std::string& path, bool need_exec) noexcept {
  if (path.find('\0') != std::string::npos) return false;
  return ::access(path.c_str(), need_exec ? R_OK | X_OK : R_OK) == 0;
}

std::int64_t size(const std::string& path) { return stat(path).size; }

double time(const std::string& path) { return stat(path).mtime; }

void set_time(const std::string& path, double t) {
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_NOW;
  double whole = std::floor(t);
  times[1].tv_sec = static_cast<time_t>(whole);
  times[1].tv_nsec = static_cast<long>((t - whole) * 1e9);
  if (::utimensat(AT_FDCWD, escape(path).c_str(), times, 0) != 0)
    throw System_error(errno, "utimes", path);
}

void init_tz() {
  // A zone abbreviation such as "CEST" is no zone name to glibc and would silently mean UTC, so
  // TZ is never derived from one. A TZ set by the user stays; unset, it names the system's zone
  // file explicitly, which is what glibc reads anyway, but without reloading it on every mktime.
  // This happens once, before any thread converts.
  static std::once_flag once;
  std::call_once(once, [] {
    if (!std::getenv("TZ")) ::setenv("TZ", ":/etc/localtime", 0);
    ::tzset();
  });
}

namespace {

// Set while the program is still single-threaded: writing the environment while another thread
// reads it (getenv, localtime_r) is undefined.
const bool tz_ready = (init_tz(), true);

// Beyond this, years no longer fit the broken-down record; such dates are clamped.
constexpr double time_limit = 1e15;

}  // namespace

Tm local_time(double t) {
  init_tz();
  if (std::isnan(t)) t = 0.0;
  t = std::clamp(t, -time_limit, time_limit);
  double n = t >= 0 ? 0.0 : std::ceil(-t / year_seconds);
  time_t shifted = static_cast<time_t>(std::floor(t + n * year_seconds));
  Tm r{};
  if (!::localtime_r(&shifted, &r)) return zero_time();
  r.tm_year -= static_cast<int>(n);
  return r;
}

namespace {

// Local broken-down time to seconds; the system decides daylight saving, except that a record
// whose flag names one of the two instants of a repeated hour keeps that instant.
double system_make_time(const Tm& r) {
  Tm guess = r;
  guess.tm_isdst = -1;
  time_t t = ::mktime(&guess);
  if (r.tm_isdst >= 0 && guess.tm_isdst != r.tm_isdst) {
    Tm flagged = r;
    time_t alternative = ::mktime(&flagged);
    Tm back{};
    if (alternative != static_cast<time_t>(-1) && ::localtime_r(&alternative, &back) &&
        back.tm_isdst == r.tm_isdst && back.tm_hour == r.tm_hour && back.tm_min == r.tm_min &&
        back.tm_mday == r.tm_mday && back.tm_mon == r.tm_mon && back.tm_year == r.tm_year)
      t = alternative;
  }
  return static_cast<double>(t);
}

}  // namespace

double make_time(const Tm& r) {
  init_tz();
  if (r.tm_year >= 71) {
    if (r.tm_year > 1'000'000) return time_limit;  // no calendar overflow for absurd tag years
    return system_make_time(r);
  }
  Tm shifted = r;
  shifted.tm_year = 71;
  double back = (71.0 - static_cast<double>(r.tm_year)) * year_seconds;
  return std::max(system_make_time(shifted) - back, -time_limit);
}

std::string run(const std::string& command) {
  FILE* pipe = ::popen(command.c_str(), "re");
  if (!pipe) throw System_error(errno, "popen", command);
  std::string output;
  char chunk[4096];
  std::size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) output.append(chunk, n);
  ::pclose(pipe);
  return output;
}

// ---------------------------------------------------------------------------------------------
// Channels

namespace {

constexpr std::size_t buffer_size = 65536;
// The first read after opening or seeking away: headers are short, and readers mostly look at a
// few bytes before they seek elsewhere. Reading on from there doubles the read at each refill up
// to the whole buffer, so that a reader that looks a little further copies little more.
constexpr std::size_t first_read_size = 4096;
// Reads at least this long (pictures, skipped padding) go straight to the caller's memory.
constexpr std::size_t direct_read_size = 16384;

// A file channel's window, kept by the thread that last dropped one for the next channel it
// opens: a scan opens one file after another, and a fresh 64 KB block costs more than the reads
// of a small file. The block is handed over whole and taken back only when its channel is
// destroyed; a channel never reads beyond what it filled itself, so what a block held before
// is never seen.
struct Window_deleter {
  void operator()(char* bytes) const noexcept { delete[] bytes; }
};
using Window = std::unique_ptr<char[], Window_deleter>;
thread_local std::array<Window, 3> spare_windows;  // a channel uses three at most

Window take_window() {
  for (Window& w : spare_windows)
    if (w) return std::move(w);
  return Window(new char[buffer_size]);  // not zero-filled: only filled bytes are read
}

void give_back_window(Window window) noexcept {
  for (Window& w : spare_windows)
    if (window && !w) w = std::move(window);
}

}  // namespace

// A file channel reads through a window `data` that starts at file offset `start`; a memory
// channel is a window over the whole text that never refills.
struct In_channel::Impl {
  int fd = -1;
  bool memory = false;
  std::string path;
  std::string text;  // a memory channel's bytes
  Window window;     // a file channel's buffer, taken at its first read
  const char* data = nullptr;  // text or window
  // The file's first bytes, [0, head_filled), kept in a second buffer when the window leaves
  // them: the tag readers start at the beginning again after the format readers looked further
  // on (past a cover, at the end of an Ogg file), and a read of them again would cost a call.
  Window head;
  std::size_t head_filled = 0;
  // The last window left elsewhere in the file, [kept_start, kept_start + kept_filled): the tag
  // readers come back to bytes the format readers read (the block after a FLAC picture, the end
  // of an ID3v2 tag after its first audio frame).
  Window kept;
  std::int64_t kept_start = 0;
  std::size_t kept_filled = 0;
  std::int64_t start = 0;
  std::size_t at = 0;  // read position inside data
  std::size_t filled = 0;
  std::size_t read_size = first_read_size;
  // How far the next refill reaches back before the position: set by a short seek back before
  // the window, since a reader that walks back (to an Ogg file's last page) goes on walking back.
  std::size_t reach_back = 0;
  // The file's length, taken from the stat made at the opening: readers check every length
  // field against it.
  std::int64_t known_length = -1;
  Status opened;  // that stat

  ~Impl() {
    close();
    give_back_window(std::move(window));
    give_back_window(std::move(head));
    give_back_window(std::move(kept));
  }

  // The window is about to leave its bytes: at the start of the file they become the head,
  // unless the head holds more already, and elsewhere the kept window.
  void keep_window() noexcept {
    if (memory || filled == 0 || !window) return;
    if (start == 0) {
      if (filled <= head_filled) return;
      std::swap(window, head);
      head_filled = filled;
    } else {
      std::swap(window, kept);
      kept_start = start;
      kept_filled = filled;
    }
    data = window.get();  // null until the next refill takes a buffer
    start += static_cast<std::int64_t>(at);  // the position stays
    at = 0;
    filled = 0;
  }
  void close() noexcept {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }

  // Up to n bytes at the file offset; fewer only at the end of the file.
  std::size_t read_at(char* into, std::size_t n, std::int64_t position) {
    std::size_t got = 0;
    while (got < n) {
      ssize_t r = ::pread(fd, into + got, n - got, position + static_cast<std::int64_t>(got));
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) file_error(path, errno);
      if (r == 0) break;
      got += static_cast<std::size_t>(r);
    }
    return got;
  }

  // Moves the window to the current position; false at the end of the file.
  bool refill() {
    if (fd < 0) return false;
    const std::int64_t position = start + static_cast<std::int64_t>(at);
    if (kept && position >= kept_start &&
        position < kept_start + static_cast<std::int64_t>(kept_filled)) {
      // The kept window holds it: the two change places.
      Window found = std::move(kept);
      const std::int64_t found_start = kept_start;
      const std::size_t found_filled = kept_filled;
      kept_filled = 0;
      keep_window();
      give_back_window(std::move(window));
      window = std::move(found);
      start = found_start;
      at = static_cast<std::size_t>(position - found_start);
      filled = found_filled;
      data = window.get();
      reach_back = 0;
      return true;
    }
    if (static_cast<std::uint64_t>(position) < head_filled) {
      // The head holds it: the head becomes the window again, and the window is kept.
      if (start != 0) keep_window();
      std::swap(window, head);
      start = 0;
      at = static_cast<std::size_t>(position);
      filled = head_filled;
      head_filled = 0;
      data = window.get();
      reach_back = 0;
      return true;
    }
    if (start == 0 && window && at == filled && filled >= head_filled && filled < buffer_size) {
      // Reading straight on from the start of the file (an Ogg file's header pages, a long tag):
      // the window grows instead of moving on, so that a reader that comes back to these bytes
      // after a look at the end finds them all in the head.
      const std::size_t more = std::min(read_size, buffer_size - filled);
      ssize_t got;
      while ((got = ::pread(fd, window.get() + filled, more,
                            static_cast<std::int64_t>(filled))) < 0 &&
             errno == EINTR) {
      }
      if (got < 0) file_error(path, errno);
      filled += static_cast<std::size_t>(got);
      data = window.get();
      read_size = std::min(2 * read_size, buffer_size);
      reach_back = 0;
      return filled > at;
    }
    keep_window();
    const std::int64_t first =
        std::max<std::int64_t>(0, position - static_cast<std::int64_t>(reach_back));
    if (!window) window = take_window();
    data = window.get();
    for (;;) {
      ssize_t got = ::pread(fd, window.get(), read_size, first);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) file_error(path, errno);
      start = first;
      at = static_cast<std::size_t>(position - first);
      filled = static_cast<std::size_t>(got);
      read_size = std::min(2 * read_size, buffer_size);
      reach_back = 0;
      return filled > at;
    }
  }
};

In_channel::In_channel(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
In_channel::In_channel(In_channel&&) noexcept = default;
In_channel& In_channel::operator=(In_channel&&) noexcept = default;
In_channel::~In_channel() = default;

In_channel In_channel::of_string(std::string bytes) {
  auto impl = std::make_unique<Impl>();
  impl->memory = true;
  impl->filled = bytes.size();
  impl->text = std::move(bytes);
  impl->data = impl->text.data();
  return In_channel(std::move(impl));
}

std::uint8_t In_channel::input_byte() {
  Impl& c = *impl_;
  if (c.at >= c.filled && !c.refill()) throw End_of_file();
  return static_cast<std::uint8_t>(c.data[c.at++]);
}

std::size_t In_channel::input(char* into, std::size_t n) {
  Impl& c = *impl_;
  if (n == 0) return 0;
  if (c.at >= c.filled && !c.refill()) return 0;
  std::size_t take = std::min(n, c.filled - c.at);
  std::memcpy(into, c.data + c.at, take);
  c.at += take;
  return take;
}

void In_channel::really_input(char* into, std::size_t n) {
  Impl& c = *impl_;
  // What the window holds, then a long rest straight from the file, not through the window.
  const std::size_t buffered = std::min(n, c.filled - std::min(c.at, c.filled));
  if (buffered > 0) std::memcpy(into, c.data + c.at, buffered);
  c.at += buffered;
  into += buffered;
  n -= buffered;
  if (n >= direct_read_size && c.fd >= 0) {
    const std::int64_t position = pos();
    c.keep_window();
    const std::size_t got = c.read_at(into, n, position);
    c.start = position + static_cast<std::int64_t>(got);
    c.at = c.filled = 0;
    c.read_size = first_read_size;  // what follows a long field is mostly a short header
    c.reach_back = 0;
    if (got < n) throw End_of_file();
    return;
  }
  // The rest comes through the window: one refill that reaches as far as the field does, not a
  // short first read and another after it (the last 8 KB of an Ogg file).
  if (n > 0) c.read_size = std::max(c.read_size, std::min(c.reach_back + n, buffer_size));
  while (n > 0) {
    std::size_t got = input(into, n);
    if (got == 0) throw End_of_file();
    into += got;
    n -= got;
  }
}

std::string In_channel::really_input_string(std::size_t n) {
  // Never trust n: allocate no more than the channel can still deliver.
  std::int64_t remaining = length() - pos();
  if (remaining < 0 || static_cast<std::uint64_t>(remaining) < n) throw End_of_file();
  std::string result(n, '\0');
  really_input(result.data(), n);
  return result;
}

std::int64_t In_channel::pos() const noexcept {
  return impl_->start + static_cast<std::int64_t>(impl_->at);
}

std::int64_t In_channel::length() const {
  Impl& c = *impl_;
  if (c.memory) return static_cast<std::int64_t>(c.text.size());
  if (c.known_length < 0) {
    struct stat st;
    if (::fstat(c.fd, &st) != 0) file_error(c.path, errno);
    c.known_length = st.st_size;
  }
  return c.known_length;
}

Status In_channel::status() const {
  const Impl& c = *impl_;
  if (!c.memory) return c.opened;
  Status st;
  st.size = static_cast<std::int64_t>(c.text.size());
  st.mode = S_IFREG;
  return st;
}

void In_channel::seek(std::int64_t position) {
  Impl& c = *impl_;
  if (position < 0) throw File_error(c.path + ": " + std::strerror(EINVAL));
  if (c.memory) {
    // The window is the whole text; past its end nothing is left to read.
    bool inside = position <= static_cast<std::int64_t>(c.text.size());
    c.start = inside ? 0 : position;
    c.at = inside ? static_cast<std::size_t>(position) : 0;
    c.filled = inside ? c.text.size() : 0;
    return;
  }
  if (position >= c.start && position <= c.start + static_cast<std::int64_t>(c.filled)) {
    c.at = static_cast<std::size_t>(position - c.start);
  } else {
    // A short step back, not a jump (to the start, after a look at the end); it reaches no
    // further back than the start of the file.
    const bool back = position < c.start && c.start - position <= std::int64_t{buffer_size};
    c.reach_back = back ? static_cast<std::size_t>(std::min<std::int64_t>(
                              buffer_size - first_read_size, position))
                        : 0;
    c.read_size = c.reach_back + first_read_size;
    c.keep_window();
    c.start = position;
    c.at = 0;
    c.filled = 0;
  }
}

void In_channel::close() noexcept { impl_->close(); }

struct Out_channel::Impl {
  int fd = -1;
  std::string path;
  std::string pending;

  ~Impl() {
    try {
      close();
    } catch (const File_error&) {
    }
  }
  void flush() {
    std::size_t done = 0;
    while (done < pending.size()) {
      ssize_t wrote = ::write(fd, pending.data() + done, pending.size() - done);
      if (wrote < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (wrote < 0) {
        pending.clear();
        file_error(path, errno);
      }
      done += static_cast<std::size_t>(wrote);
    }
    pending.clear();
  }
  void close() {
    if (fd < 0) return;
    int descriptor = fd;
    try {
      flush();
    } catch (...) {
      fd = -1;
      ::close(descriptor);
      throw;
    }
    fd = -1;
    if (::close(descriptor) != 0 && errno != EINTR) file_error(path, errno);
  }
};

Out_channel::Out_channel(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Out_channel::Out_channel(Out_channel&&) noexcept = default;
Out_channel& Out_channel::operator=(Out_channel&&) noexcept = default;
Out_channel::~Out_channel() = default;

void Out_channel::output(std::string_view bytes) {
  if (impl_->fd < 0) throw File_error(impl_->path + ": " + std::strerror(EBADF));
  impl_->pending.append(bytes);
  if (impl_->pending.size() >= buffer_size) impl_->flush();
}

void Out_channel::flush() { impl_->flush(); }

void Out_channel::sync() {
  impl_->flush();
  if (::fsync(impl_->fd) != 0) file_error(impl_->path, errno);
}

void Out_channel::close() { impl_->close(); }

In_channel open_in(Mode, const std::string& path) {
  // Non-blocking, so that a FIFO named like an audio file fails at its first read (positioned
  // reads need a seekable file) instead of hanging the reader until a writer appears.
  int fd = ::open(escape(path).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) file_error(path, errno);
  // Only a regular file is read: a FIFO, a device or a folder would hang or fail a reader later,
  // and a decoder that opens the path again would wait on it forever.
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    const int code = errno;
    ::close(fd);
    file_error(path, code);
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    throw File_error(path + ": not a regular file");
  }
  auto impl = std::make_unique<In_channel::Impl>();
  impl->fd = fd;
  impl->path = path;
  impl->known_length = st.st_size;  // the readers' first length() needs no stat of its own
  impl->opened = status_of(st);
  return In_channel(std::move(impl));
}

namespace {

int open_for_output(const std::string& path, int flags, mode_t permissions) {
  int fd = ::open(escape(path).c_str(), flags | O_CLOEXEC, permissions);
  if (fd < 0) file_error(path, errno);
  return fd;
}

}  // namespace

Out_channel open_out(Mode, const std::string& path) {
  auto impl = std::make_unique<Out_channel::Impl>();
  impl->fd = open_for_output(path, O_WRONLY | O_CREAT | O_TRUNC, 0666);
  impl->path = path;
  return Out_channel(std::move(impl));
}

Out_channel open_append(Mode, const std::string& path) {
  auto impl = std::make_unique<Out_channel::Impl>();
  impl->fd = open_for_output(path, O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK, 0660);
  impl->path = path;
  return Out_channel(std::move(impl));
}

std::string load(Mode mode, const std::string& path) {
  return with_open_in(mode, path, [](In_channel& channel) {
    std::string text;
    char chunk[buffer_size];
    while (std::size_t got = channel.input(chunk, sizeof chunk)) text.append(chunk, got);
    return text;
  });
}

void save(Mode mode, const std::string& path, std::string_view text) {
  with_open_out(mode, path, [&](Out_channel& channel) { channel.output(text); });
}

void (*save_step_hook)(int step) = nullptr;

namespace {

void save_step(int step) {
  if (save_step_hook) save_step_hook(step);
}

}  // namespace

std::string save_target(const std::string& path) {
  struct stat st;
  if (::lstat(escape(path).c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
  // A dangling link or a loop raises: the name must not silently become a plain file.
  return real(path);
}

std::exception_ptr save_safe_with(const std::string& path,
                                  const std::function<void(Out_channel&)>& writer) {
  const std::string target = save_target(path);
  std::string fresh = target + ".new";
  std::string old = target + ".old";
  {
    struct stat before;
    const bool replacing = ::stat(escape(target).c_str(), &before) == 0;
    // A save that stopped midway left its ".new", maybe with a read-only file's mode: a fresh
    // file is made rather than that one opened.
    ::unlink(escape(fresh).c_str());
    Out_channel out = open_out(Mode::Bin, fresh);
    if (replacing) {
      // The new file takes the place of the old one with its group and permissions. A group the
      // user does not belong to cannot be given; the permissions still are.
      if (::chown(escape(fresh).c_str(), static_cast<uid_t>(-1), before.st_gid) != 0) {
      }
      if (::chmod(escape(fresh).c_str(), before.st_mode & 07777) != 0)
        throw File_error(fresh, errno);
    }
    save_step(0);
    writer(out);
    out.flush();
    save_step(1);
    out.sync();
    out.close();
    save_step(2);
  }
  bool kept_old = false;
  try {
    if (exists(target)) {
      if (exists(old)) delete_file(old);
      try {
        link(target, old);
        kept_old = true;
      } catch (const System_error&) {
        // A file system without hard links: the rename below is atomic all the same.
      }
    }
    save_step(3);
    move(fresh, target);
    save_step(4);
  } catch (const System_error& e) {
    throw File_error(e.arg, e.code);
  }
  // The new content has its name: what fails from here on does not undo the save.
  try {
    sync_dir(dirname(target));
    save_step(5);
    if (kept_old) delete_file(old);
    save_step(6);
  } catch (const std::exception&) {
    return std::current_exception();
  }
  return nullptr;
}

std::exception_ptr save_safe(Mode, const std::string& path, std::string_view text) {
  return save_safe_with(path, [&](Out_channel& out) { out.output(text); });
}

// ---------------------------------------------------------------------------------------------
// File operations and folders

void check(const std::string& path) {
  if (!exists(path)) throw System_error(ENOENT, "check", path);
}

void check_regular(const std::string& path) { open_in(Mode::Bin, path).close(); }

namespace {

struct Descriptor {
  int fd;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

struct Mapping {
  void* at = MAP_FAILED;
  std::size_t length = 0;
  ~Mapping() {
    if (at != MAP_FAILED) ::munmap(at, length);
  }
};

// Copies a file too large for the channels through two shared mappings. Only the data regions of
// the source are touched, so a sparse source stays sparse and costs no reads of its holes.
void copy_mapped(const std::string& src, const std::string& dst, const struct stat& st) {
  Descriptor in{::open(escape(src).c_str(), O_RDONLY | O_CLOEXEC)};
  if (in.fd < 0) throw System_error(errno, "open", src);
  Descriptor out{::open(escape(dst).c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC,
                        st.st_mode & 07777)};
  if (out.fd < 0) throw System_error(errno, "open", dst);
  off_t length = st.st_size;
  // The destination must have its full size before its mapping is written to.
  if (::ftruncate(out.fd, length) != 0) throw System_error(errno, "ftruncate", dst);
  Mapping from, to;
  from.length = to.length = static_cast<std::size_t>(length);
  from.at = ::mmap(nullptr, from.length, PROT_READ, MAP_SHARED, in.fd, 0);
  if (from.at == MAP_FAILED) throw System_error(errno, "mmap", src);
  to.at = ::mmap(nullptr, to.length, PROT_READ | PROT_WRITE, MAP_SHARED, out.fd, 0);
  if (to.at == MAP_FAILED) throw System_error(errno, "mmap", dst);
  auto* source = static_cast<const char*>(from.at);
  auto* target = static_cast<char*>(to.at);
  off_t data = 0;
  while (data < length) {
    off_t begin = ::lseek(in.fd, data, SEEK_DATA);
    if (begin < 0 && errno == ENXIO) break;  // only a hole remains
    off_t end = begin < 0 ? length : ::lseek(in.fd, begin, SEEK_HOLE);
    if (begin < 0) begin = data;  // no hole support: copy everything
    if (end < 0 || end > length) end = length;
    std::memcpy(target + begin, source + begin, static_cast<std::size_t>(end - begin));
    data = end;
  }
  if (::msync(to.at, to.length, MS_SYNC) != 0) throw System_error(errno, "msync", dst);
}

}  // namespace

void copy(const std::string& src, const std::string& dst) {
  struct stat st;
  if (::stat(escape(src).c_str(), &st) != 0) throw System_error(errno, "stat", src);
  // Copying a file onto itself would truncate it before reading it: it already holds the copy.
  struct stat target;
  if (::stat(escape(dst).c_str(), &target) == 0 && target.st_dev == st.st_dev &&
      target.st_ino == st.st_ino)
    return;
  if (static_cast<std::uint64_t>(st.st_size) > (std::uint64_t{1} << 32)) {
    copy_mapped(src, dst, st);
  } else {
    with_open_in(Mode::Bin, src, [&](In_channel& in) {
      with_open_out(Mode::Bin, dst, [&](Out_channel& out) {
        std::string buf(buffer_size, '\0');
        while (std::size_t got = in.input(buf.data(), buf.size()))
          out.output(std::string_view(buf.data(), got));
      });
    });
  }
  set_time(dst, status_of(st).mtime);
}

void move(const std::string& src, const std::string& dst) {
  if (::rename(escape(src).c_str(), escape(dst).c_str()) != 0)
    throw System_error(errno, "rename", src);
}

void link(const std::string& src, const std::string& dst) {
  if (::link(escape(src).c_str(), escape(dst).c_str()) != 0) throw System_error(errno, "link", src);
}

void sync_dir(const std::string& path) {
  Descriptor dir{::open(escape(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (dir.fd < 0) throw System_error(errno, "open", path);
  if (::fsync(dir.fd) != 0) throw System_error(errno, "fsync", path);
}

void delete_file(const std::string& path) {
  if (::unlink(escape(path).c_str()) != 0) file_error(path, errno);
}

void make_writable(const std::string& path) {
  if (::chmod(escape(path).c_str(), 0660) != 0) throw System_error(errno, "chmod", path);
}

std::string current_dir() {
  char* dir = ::getcwd(nullptr, 0);
  if (!dir) file_error(".", errno);
  std::string result(dir);
  std::free(dir);
  return result;
}

void change_dir(const std::string& path) {
  if (::chdir(escape(path).c_str()) != 0) file_error(path, errno);
}

void check_dir(const std::string& path) {
  std::string dir = normalize_dir(path);
  struct stat st;
  if (::stat(escape(dir).c_str(), &st) != 0) throw System_error(errno, "check_dir", path);
  if (!S_ISDIR(st.st_mode)) throw System_error(ENOTDIR, "check_dir", path);
}

bool exists_dir(const std::string& path) {
  std::string dir = normalize_dir(path);
  struct stat st;
  return ::stat(escape(dir).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void create_dir(const std::string& path) {
  std::string parent = dirname(path);
  if (parent != path && !exists(parent)) create_dir(parent);
  if (::mkdir(escape(path).c_str(), 0750) != 0) throw System_error(errno, "mkdir", path);
}

void delete_dir(const std::string& path) {
  if (::rmdir(escape(path).c_str()) != 0) throw System_error(errno, "rmdir", path);
}

namespace {

// The folder opened for listing; none when it cannot be read. Opened first and stat'ed only when
// that fails: a path that is no folder fails as check_dir says, one that cannot be read lists as
// empty.
DIR* open_listing(const std::string& path) {
  const int fd =
      ::open(escape(normalize_dir(path)).c_str(), O_RDONLY | O_NONBLOCK | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    check_dir(path);
    return nullptr;
  }
  DIR* dir = ::fdopendir(fd);
  if (!dir) ::close(fd);
  return dir;
}

}  // namespace

std::vector<std::string> read_dir(const std::string& path) {
  std::vector<std::string> names;
  DIR* dir = open_listing(path);
  if (!dir) return names;
  while (struct dirent* entry = ::readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name != current_dir_name && name != parent_dir_name) names.emplace_back(name);
  }
  ::closedir(dir);
  return names;
}

bool listable(const std::string& path) noexcept {
  try {
    DIR* dir = ::opendir(escape(normalize_dir(path)).c_str());
    if (!dir) return false;
    ::closedir(dir);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

std::vector<Dir_entry> read_dir_entries(const std::string& path) {
  std::vector<Dir_entry> entries;
  DIR* dir = open_listing(path);
  if (!dir) return entries;
  while (struct dirent* entry = ::readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name == current_dir_name || name == parent_dir_name) continue;
    Dir_entry::Kind kind = Dir_entry::Kind::Unknown;
    switch (entry->d_type) {
      case DT_DIR: kind = Dir_entry::Kind::Dir; break;
      case DT_REG: kind = Dir_entry::Kind::Regular; break;
      case DT_LNK:
      case DT_UNKNOWN: break;
      default: kind = Dir_entry::Kind::Other; break;
    }
    entries.push_back(Dir_entry{std::string(name), kind});
  }
  ::closedir(dir);
  return entries;
}

std::string temp(const std::optional<std::string>& dir, std::string_view prefix,
                 std::string_view suffix) {
  std::string folder;
  if (dir) {
    folder = *dir;
  } else {
    const char* tmpdir = std::getenv("TMPDIR");
    folder = tmpdir && *tmpdir ? tmpdir : "/tmp";
  }
  static constexpr char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  thread_local std::mt19937_64 random{std::random_device{}()};
  std::uniform_int_distribution<std::size_t> pick(0, sizeof letters - 2);
  int code = EEXIST;
  for (int attempt = 0; attempt < 1000; ++attempt) {
    std::string name(prefix);
    for (int i = 0; i < 8; ++i) name += letters[pick(random)];
    name += suffix;
    std::string path = concat(folder, name);
    int fd = ::open(escape(path).c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      ::close(fd);
      return path;
    }
    code = errno;
    if (code != EEXIST) break;
  }
  throw System_error(code, "temp", concat(folder, std::string(prefix) + "*" + std::string(suffix)));
}

}  // namespace Audio_file::File
