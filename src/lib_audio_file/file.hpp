// Path arithmetic and the file system: the one gateway of the whole program to both.
// Path operations are pure string scans; everything else asks the system on every call.
// All functions may run on any thread; none holds a lock. Channels belong to one thread at a time.
#pragma once

#include <cstdint>
#include <ctime>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace Audio_file::File {

// On this platform both modes read and write the bytes unchanged.
enum class Mode { Bin, Text };

inline constexpr std::string_view dir_sep = "/";
inline constexpr std::string_view current_dir_name = ".";
inline constexpr std::string_view parent_dir_name = "..";

// A failing system call or check: the POSIX error name ("ENOENT"), the call or check ("stat",
// "check_dir") and its argument.
struct System_error : std::runtime_error {
  int code;
  std::string name;
  std::string call;
  std::string arg;
  System_error(int code, std::string call, std::string arg);
};

// A failing channel or whole-file operation: the path and the system's description.
struct File_error : std::runtime_error {
  using std::runtime_error::runtime_error;
  // A failing system call on the path; the text is "<path>: <description>".
  File_error(const std::string& path, int code);
  int code = 0;  // the system's error number, 0 when no system call failed
  // The system's description alone when a system call failed, else the whole text.
  std::string description() const;
};

// Reading past the end of an input channel.
struct End_of_file : std::runtime_error {
  End_of_file() : std::runtime_error("End_of_file") {}
};

// The parts of the platform's status record that the system uses.
struct Status {
  std::int64_t size = 0;
  unsigned mode = 0;  // kind and permission bits, as st_mode
  double mtime = 0.0;  // seconds since the epoch
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool is_dir() const noexcept;
  bool is_regular() const noexcept;
};

using Tm = std::tm;  // broken-down local time
Tm zero_time() noexcept;  // 1900-01-01 00:00:00, no daylight saving
inline constexpr double year_seconds = 31'536'000.0;  // 365 days, the unit of the time shifts

// ---------------------------------------------------------------------------------------------
// Path operations

std::string concat(std::string_view dir, std::string_view name);
std::string dirname(std::string_view path);
std::string basename(std::string_view path);
std::string extension(std::string_view path);
std::string remove_extension(std::string_view path);
// The extension with its ASCII letters in lower case, as the known-extension tests compare it.
std::string lower_extension(std::string_view path);
bool is_relative(std::string_view path) noexcept;
bool has_drive(std::string_view path) noexcept;
std::string drive(std::string_view path);
std::string remove_drive(std::string_view path);
bool is_proper(std::string_view name) noexcept;
bool is_url(std::string_view path) noexcept;
std::vector<std::string> explode(std::string_view path);
std::string implode(const std::vector<std::string>& components);
std::string normalize(std::string_view path);
std::string relative(std::string_view dir, std::string_view path);
std::string resolve(std::string_view dir, std::string_view path);
std::string escape(std::string_view path);
std::string normalize_dir(std::string_view path);

// ---------------------------------------------------------------------------------------------
// File facts and time

std::string real(const std::string& path);
Status stat(const std::string& path);
bool exists(const std::string& path);
bool is_dir(const std::string& path);
// The process may read the path and, with need_exec, also search it (a folder) or run it; false
// when the check fails for any reason.
bool accessible(const std::string& path, bool need_exec) noexcept;
std::int64_t size(const std::string& path);
double time(const std::string& path);
void set_time(const std::string& path, double t);
Tm local_time(double t);
double make_time(const Tm& r);
void init_tz();
// Runs a fixed command line through /bin/sh and returns its standard output. Never pass it
// outside text.
std::string run(const std::string& command);

// ---------------------------------------------------------------------------------------------
// Channels and whole files

// A buffered input channel over a file or over bytes in memory. Reading past the end raises
// End_of_file; other read failures raise File_error.
class In_channel {
 public:
  In_channel(In_channel&&) noexcept;
  In_channel& operator=(In_channel&&) noexcept;
  ~In_channel();

  static In_channel of_string(std::string bytes);  // an in-memory channel

  std::uint8_t input_byte();                   // one byte
  std::string really_input_string(std::size_t n);  // exactly n bytes
  void really_input(char* into, std::size_t n);    // exactly n bytes
  std::size_t input(char* into, std::size_t n);   // up to n bytes; 0 only at the end
  std::int64_t pos() const noexcept;
  std::int64_t length() const;
  // The file's status as its opening found it, which spares a stat of the path (a memory
  // channel: its length, as a regular file's).
  Status status() const;
  void seek(std::int64_t position);  // absolute; beyond the end is allowed, reading there fails
  void close() noexcept;

 private:
  struct Impl;
  explicit In_channel(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
  friend In_channel open_in(Mode, const std::string&);
};

class Out_channel {
 public:
  Out_channel(Out_channel&&) noexcept;
  Out_channel& operator=(Out_channel&&) noexcept;
  ~Out_channel();  // flushes and closes; errors there are lost, call close() to see them

  void output(std::string_view bytes);
  void flush();
  void sync();   // flushes and waits until the data is on the disk
  void close();  // flushes; raises File_error when the data cannot be written

 private:
  struct Impl;
  explicit Out_channel(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
  friend Out_channel open_out(Mode, const std::string&);
  friend Out_channel open_append(Mode, const std::string&);
};

In_channel open_in(Mode mode, const std::string& path);
Out_channel open_out(Mode mode, const std::string& path);
Out_channel open_append(Mode mode, const std::string& path);

template <class F>
auto with_open_in(Mode mode, const std::string& path, F&& f) {
  In_channel channel = open_in(mode, path);
  return f(channel);  // the channel closes on return and on failure
}
namespace detail {
// Applies f to the channel and closes it, so that a failing close is reported; on an exception
// the channel's destructor closes it.
template <class F>
auto apply_and_close(Out_channel channel, F&& f) {
  if constexpr (std::is_void_v<decltype(f(channel))>) {
    f(channel);
    channel.close();
  } else {
    auto result = f(channel);
    channel.close();
    return result;
  }
}
}  // namespace detail

template <class F>
auto with_open_out(Mode mode, const std::string& path, F&& f) {
  return detail::apply_and_close(open_out(mode, path), std::forward<F>(f));
}
template <class F>
auto with_open_append(Mode mode, const std::string& path, F&& f) {
  return detail::apply_and_close(open_append(mode, path), std::forward<F>(f));
}

std::string load(Mode mode, const std::string& path);
void save(Mode mode, const std::string& path, std::string_view text);
// Replaces the file so that a crash at any instant leaves either the old or the new complete
// content at the name: the new content goes to path".new" and is synced, the previous file stays
// reachable as path".old" (a hard link) until the new one has taken the name, the folder is synced.
// Failures up to the rename are raised. What fails after it (syncing the folder, removing the
// ".old" link) leaves the save done and is returned instead; null when nothing failed.
// A symbolic link is followed (its target is replaced, the link stays) and the new file gets the
// group and permissions of the one it replaces; a hard link to the old file keeps the old content.
std::exception_ptr save_safe(Mode mode, const std::string& path, std::string_view text);
std::exception_ptr save_safe_with(const std::string& path,
                                  const std::function<void(Out_channel&)>& writer);
// The file that a save of path replaces: path itself, or the end of the symbolic links it names.
// System_error for a dangling link or a loop of links.
std::string save_target(const std::string& path);
// Called by save_safe_with after each of its steps (0 ".new" made, 1 written, 2 synced, 3 old
// kept, 4 renamed, 5 folder synced, 6 ".old" removed); tests end a process there. Null otherwise.
extern void (*save_step_hook)(int step);

// ---------------------------------------------------------------------------------------------
// File operations and folders

void check(const std::string& path);
// File_error unless the path names a regular file that can be opened for reading. The check
// never waits: the open is non-blocking (a FIFO without a writer, a device).
void check_regular(const std::string& path);
void copy(const std::string& src, const std::string& dst);
void move(const std::string& src, const std::string& dst);
void link(const std::string& src, const std::string& dst);  // a hard link
void sync_dir(const std::string& path);
void delete_file(const std::string& path);  // `delete` is a C++ keyword
void make_writable(const std::string& path);
std::string current_dir();
void change_dir(const std::string& path);
void check_dir(const std::string& path);
bool exists_dir(const std::string& path);
void create_dir(const std::string& path);
void delete_dir(const std::string& path);
std::vector<std::string> read_dir(const std::string& path);
// Whether the folder's listing can be opened: read_dir gives an empty list either way.
bool listable(const std::string& path) noexcept;
// A folder's entry with its kind as the listing gives it, which spares a stat per entry. A link
// is Unknown (only a stat tells what it leads to), and so is every entry where the file system
// does not say.
struct Dir_entry {
  enum class Kind : unsigned char { Unknown, Dir, Regular, Other };
  std::string name;
  Kind kind = Kind::Unknown;
};
// read_dir with each entry's kind, in the same order.
std::vector<Dir_entry> read_dir_entries(const std::string& path);
std::string temp(const std::optional<std::string>& dir, std::string_view prefix,
                 std::string_view suffix);

}  // namespace Audio_file::File
