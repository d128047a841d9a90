// The command line and the single-instance hand-off through "queue.m3u", both sides.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "file.hpp"
#include "m3u.hpp"
#include "main.hpp"
#include "storage.hpp"

namespace Main {

namespace File = Audio_file::File;

// =============================================================================================
// [Command line]

command_line parse_command_line(const std::vector<std::string>& args) {
  command_line c;
  // Help and a bad option both return at once, so the first of them decides: "-help -x" prints the
  // help, "-x -help" reports the error. The two are never set together.
  for (const std::string& a : args) {
    if (a == "--dperf") {
      c.dperf = true;
    } else if (a == "-help" || a == "--help") {
      c.help = true;
      return c;
    } else if (!a.empty() && a[0] == '-') {
      c.error = "unknown option '" + a + "'";
      return c;
    } else {
      // An empty argument also lands here and is dropped later by handoff_text. A file whose name
      // starts with '-' has to be given as a path such as "./-a".
      c.paths.push_back(a);
    }
  }
  return c;
}

std::string usage() {
  return "Usage: vesk [options] [file | folder | playlist]...\n"
         "  --dperf  Log times\n"
         "  -help    Display this list of options\n"
         "  --help   Display this list of options\n";
}

// =============================================================================================
// [Hand-off]

namespace {

// Reads errno itself, so no other call that may change it can come between the failure and this
// one.
[[noreturn]] void fail(const char* call, const std::string& path) {
  throw File::System_error(errno, call, path);
}

// Closing the descriptor also releases the flock taken through it, so the guard's scope is exactly
// the span in which the queue file stays locked.
class fd_guard {
 public:
  explicit fd_guard(int fd) : fd_(fd) {}
  ~fd_guard() {
    if (fd_ >= 0) ::close(fd_);
  }
  // A copy would close the same descriptor number a second time, when it may already belong to
  // another file.
  fd_guard(const fd_guard&) = delete;
  fd_guard& operator=(const fd_guard&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

int lock_wait(int fd) {
  // A signal can interrupt the wait; only then is it tried again. Other errors return -1 with
  // errno intact for the caller.
  while (::flock(fd, LOCK_EX) != 0)
    if (errno != EINTR) return -1;
  return 0;
}

// Opens the file and takes its lock. The exit deletes an empty file under the lock, so a file
// found unlinked once the lock is ours is opened again (or reported missing without O_CREAT).
int open_locked(const std::string& path, int flags) {
  while (true) {
    int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0644);
    if (fd < 0) return -1;
    struct stat st {};
    if (lock_wait(fd) != 0 || ::fstat(fd, &st) != 0) {
      // close may overwrite errno, and the callers read it after the -1.
      int e = errno;
      ::close(fd);
      errno = e;
      return -1;
    }
    // A link count of 0 means release_queue deleted the file between our open and our lock. Text
    // written to it would belong to no name and be lost with the last descriptor.
    if (st.st_nlink > 0) return fd;
    ::close(fd);
    if (!(flags & O_CREAT)) {
      errno = ENOENT;
      return -1;
    }
  }
}

void write_all(int fd, std::string_view text, const std::string& path) {
  while (!text.empty()) {
    // write may accept less than it was given: of 10 bytes with 4 accepted, the loop goes on with
    // the remaining 6. Empty text makes no call at all.
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      fail("write", path);
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::string read_all(int fd, const std::string& path) {
  std::string text;
  char buffer[65536];
  while (true) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail("read", path);
    }
    if (n == 0) return text;
    text.append(buffer, static_cast<std::size_t>(n));
  }
}

// What tells a taken file from an untouched one: its modification time and size.
struct stamp {
  long long seconds = 0;
  long long nanoseconds = 0;
  long long size = 0;
  friend bool operator==(const stamp&, const stamp&) = default;
};

// Empty on every failure of stat, not only for a missing file.
std::optional<stamp> stamp_of(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return stamp{st.st_mtim.tv_sec, st.st_mtim.tv_nsec, st.st_size};
}

// The descriptor whose open state keeps the instance lock, or -1 for none. Closing it lets another
// launch start as the first instance.
int instance_lock = -1;

}  // namespace

std::string handoff_text(const std::vector<std::string>& paths, const std::string& cwd,
                         std::vector<std::string>* left_out) {
  std::vector<std::string> absolute;
  for (const std::string& p : paths) {
    if (p.empty()) continue;
    absolute.push_back(File::normalize(File::is_relative(p) ? File::concat(cwd, p) : p));
  }
  return Audio_file::M3u::make(absolute, left_out);
}

void append_queue(const std::string& path, std::string_view text) {
  int fd = open_locked(path, O_WRONLY | O_APPEND | O_CREAT);
  if (fd < 0) fail("open", path);
  fd_guard guard(fd);
  write_all(fd, text, path);
}

std::string take_queue(const std::string& path) {
  int fd = open_locked(path, O_RDWR);
  if (fd < 0) {
    if (errno == ENOENT) return "";
    fail("open", path);
  }
  fd_guard guard(fd);
  std::string text = read_all(fd, path);
  // Still under the lock of the read, so an append cannot land between the two and be cut off. If
  // this fails the text is not returned either, and since it remains in the file a later poll can
  // take it once.
  if (!text.empty() && ::ftruncate(fd, 0) != 0) fail("ftruncate", path);
  return text;
}

void release_queue(const std::string& path) {
  try {
    int fd = open_locked(path, O_RDWR);
    if (fd < 0) {
      if (errno == ENOENT) return;
      fail("open", path);
    }
    fd_guard guard(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0) fail("fstat", path);
    // Size and deletion are checked under one lock. A launcher waiting for that lock then finds
    // the link count at 0 in open_locked and creates a new file.
    if (st.st_size == 0 && ::unlink(path.c_str()) != 0) fail("unlink", path);
  } catch (const std::exception& e) {
    Storage::log_exn("file", e, "while deleting " + std::string(queue_file));
  }
}

liveness lock_instance(const std::string& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) fail("open", folder);
  while (true) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      // Gives up a lock kept from an earlier call on another folder. A second call on the same
      // folder does not get here: flock treats two separate opens as rivals even within one
      // process, so it reports Held.
      unlock_instance();
      instance_lock = fd;
      return liveness::Free;
    }
    if (errno != EINTR) break;
  }
  int e = errno;
  ::close(fd);
  if (e == EWOULDBLOCK) return liveness::Held;
  if (e == ENOLCK || e == EINVAL || e == EOPNOTSUPP) return liveness::Unsupported;
  // Restored because close may have changed it and fail reads it.
  errno = e;
  fail("flock", folder);
}

void unlock_instance() {
  if (instance_lock >= 0) ::close(instance_lock);
  instance_lock = -1;
}

namespace {

// A launch that cannot write the file (a full disk, a read-only data folder, a folder in its
// place) reports it and goes on: its paths do not arrive, but the program still starts.
void append_or_log(const std::string& path, std::string_view text) {
  try {
    append_queue(path, text);
  } catch (const std::exception& e) {
    Storage::log_exn("file", e, "while appending to " + std::string(queue_file));
  }
}

}  // namespace

launch hand_off_fallback(const std::string& path, std::string_view text, bool existed,
                         const std::function<void()>& wait) {
  // A running instance makes a missing file again in poll_queue, so a file that was absent before
  // the append is taken to mean that nobody is polling.
  if (!existed) return launch::Start;
  std::optional<stamp> before = stamp_of(path);
  wait();
  std::optional<stamp> after = stamp_of(path);
  if (!after) {
    append_or_log(path, text);
    return launch::Start;
  }
  // If the append left 40 bytes and another instance took them during the wait, the size is now 0
  // and the stamps differ: handed over. Equal stamps mean nobody touched the file, and this
  // process starts and takes the text itself.
  return before == after ? launch::Start : launch::Handed_over;
}

launch hand_off(std::string_view text, const std::function<void()>& wait) {
  std::string path = Storage::path(queue_file);
  // Has to be asked before the append, which creates the file.
  bool existed = stamp_of(path).has_value();
  // Appended before the lock is tried, so the text is in place whatever the answer: for the other
  // instance's next poll when Held, for this process's own first poll when Free.
  append_or_log(path, text);
  switch (lock_instance(Storage::data_dir())) {
    case liveness::Held: return launch::Handed_over;
    case liveness::Free: return launch::Start;
    case liveness::Unsupported: break;
  }
  auto one_second = [] { std::this_thread::sleep_for(std::chrono::seconds(1)); };
  return hand_off_fallback(path, text, existed, wait ? wait : std::function<void()>(one_second));
}

std::optional<std::string> poll_queue() {
  // Each failure is logged when it first happens, not sixty times a second.
  static bool missing_logged = false;
  static bool failure_logged = false;
  std::string path = Storage::path(queue_file);
  try {
    // A plain stat comes first, so the usual frame with an empty file neither opens nor locks it.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
      if (errno != ENOENT) fail("stat", path);
      // Created without truncation, so text that a launcher writes between the stat and this open
      // is kept for the next poll.
      int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
      if (fd < 0) fail("open", path);
      ::close(fd);
      if (!missing_logged)
        Storage::log("file " + std::string(queue_file) + " was missing and is made again");
      missing_logged = true;
      failure_logged = false;
      return std::nullopt;
    }
    missing_logged = false;
    std::optional<std::string> text;
    if (st.st_size != 0) {
      std::string taken = take_queue(path);
      // The size was read before the lock, so the file may have been emptied since; the result
      // then stays without a value instead of holding an empty text.
      if (!taken.empty()) text = std::move(taken);
    }
    // Reached only when nothing threw, which lets the next failure be logged again.
    failure_logged = false;
    return text;
  } catch (const std::exception& e) {
    if (!failure_logged) Storage::log_exn("file", e, "while taking " + std::string(queue_file));
    failure_logged = true;
    return std::nullopt;
  }
}

}  // namespace Main
