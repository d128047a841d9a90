#include "storage.hpp"

#include <cxxabi.h>
#include <execinfo.h>
#include <pwd.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <condition_variable>
#include <ctime>
#include <ios>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <typeinfo>

namespace Storage {

namespace File = Audio_file::File;

namespace {

struct Dirs {
  std::string home;
  std::string data;
  std::string temp;
};

// Lock order: log_mutex, then dirs_mutex.
std::mutex dirs_mutex;
std::shared_ptr<const Dirs> current_dirs;
// Why the data directory could not be made, for the next entry of the error log.
std::string dir_failure;
std::mutex log_mutex;

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

std::shared_ptr<const Dirs> compute_dirs() {
  auto dirs = std::make_shared<Dirs>();
  std::string home = env("HOME");
  if (home.empty()) {
    if (const passwd* user = ::getpwuid(::getuid()); user && user->pw_dir) home = user->pw_dir;
  }
  dirs->home = home.empty() ? File::current_dir() : home;
  std::string data_home = env("XDG_DATA_HOME");
  if (data_home.empty() && !home.empty()) data_home = File::concat(home, ".local/share");
  dirs->data = data_home.empty() ? File::concat(dirs->home, "." + std::string(App::name))
                                 : File::concat(data_home, App::name);
  dirs->temp = File::concat(dirs->data, "temp");
  return dirs;
}

void create_data_dir(const std::string& data);

std::shared_ptr<const Dirs> dirs() {
  std::shared_ptr<const Dirs> made;
  {
    std::lock_guard lock(dirs_mutex);
    if (current_dirs) return current_dirs;
    made = current_dirs = compute_dirs();
  }
  create_data_dir(made->data);
  return made;
}

// The errors of reading: the file's own, an end of input, a scan failure, a plain failure.
bool is_load_error(const std::exception& e) {
  return dynamic_cast<const File::File_error*>(&e) || dynamic_cast<const File::End_of_file*>(&e) ||
         dynamic_cast<const std::ios_base::failure*>(&e) || typeid(e) == typeid(std::runtime_error);
}

bool is_io_error(const std::exception& e) {
  return dynamic_cast<const File::File_error*>(&e) || dynamic_cast<const File::System_error*>(&e);
}

void log_io_error(std::string_view operation, std::string_view name, const std::exception& e) {
  log_exn("file", e, "while " + std::string(operation) + " " + std::string(name));
}

// What is known of the data files, by full path; under files_state::mutex.
struct identity {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  std::int64_t mtime_ns = 0;
  bool operator==(const identity&) const = default;
};

struct written_file {
  std::size_t hash = 0;
  identity file;
};

struct files_state {
  std::mutex mutex;
  std::vector<std::string> notices;
  std::set<std::string> failing;  // saves that failed since the last success: told once
  std::map<std::string, std::string> refused;  // unreadable and still in place, with why
  std::map<std::string, written_file> written;
  std::map<std::string, std::chrono::steady_clock::time_point> logged;  // by cause
};

files_state& files() {
  static files_state* const state = new files_state;  // the saver thread may outlive exit
  return *state;
}

void notify(std::string text) {
  files_state& f = files();
  std::lock_guard lock(f.mutex);
  f.notices.push_back(std::move(text));
}

std::optional<identity> identify(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return identity{st.st_dev, st.st_ino, st.st_size,
                  std::int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec};
}

bool lexists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// A failure that persists (a folder where "state.conf" should be) is written once a minute, not
// at every retry.
constexpr auto repeat_interval = std::chrono::minutes(1);

bool first_in_interval(const std::string& cause) {
  files_state& f = files();
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard lock(f.mutex);
  auto [it, fresh] = f.logged.try_emplace(cause, now);
  if (fresh) return true;
  if (now - it->second < repeat_interval) return false;
  it->second = now;
  return true;
}

// The saver of `save_later`: pending texts by full path, each with the sequence number of its
// request; every save of a path takes the path's lock and writes only what is newer than the
// last text written there. Lock order: later_state::batch_mutex, later_state::mutex (held alone
// otherwise), a path's write_lock, files_state::mutex, log_mutex.
struct path_lock {
  std::mutex write_lock;
  std::uint64_t written_sequence = 0;
};

struct pending_text {
  std::string name;
  std::uint64_t sequence;
  std::string text;
};

struct later_state {
  // Held while a batch is taken and written, so that `flush` returns only after the saver's
  // writes too. Lock order: batch_mutex, then mutex.
  std::mutex batch_mutex;
  std::mutex mutex;
  std::condition_variable wake;
  std::map<std::string, pending_text> pending;
  std::map<std::string, std::shared_ptr<path_lock>> locks;
  std::uint64_t sequence = 0;
  bool started = false;
};

later_state& later() {
  static later_state* const state = new later_state;
  return *state;
}

// The C++ name behind a mangled symbol; the symbol itself when it is none.
std::string demangle(const std::string& symbol) {
  int status = 0;
  char* name = abi::__cxa_demangle(symbol.c_str(), nullptr, nullptr, &status);
  std::string result = status == 0 && name ? name : symbol;
  std::free(name);
  return result;
}

// A frame as the system prints it, "module(symbol+0x1f) [0x4a5b]", with the symbol demangled.
// Executables export their symbols (linked with -rdynamic), so most frames have one.
std::string readable_frame(std::string_view frame) {
  const std::size_t open = frame.find('(');
  const std::size_t plus = open == std::string_view::npos ? open : frame.find('+', open);
  if (plus == std::string_view::npos || plus == open + 1) return std::string(frame);
  return std::string(frame.substr(0, open + 1)) +
         demangle(std::string(frame.substr(open + 1, plus - open - 1))) +
         std::string(frame.substr(plus));
}

// Never inlined: its own frame is the one left out.
[[gnu::noinline]] std::string backtrace_text() {
  void* frames[64];
  int count = ::backtrace(frames, 64);
  char** symbols = ::backtrace_symbols(frames, count);
  if (!symbols) return "";
  std::string text;
  for (int i = 1; i < count; ++i) {  // frame 0 is this function
    text += readable_frame(symbols[i]);
    text += '\n';
  }
  std::free(symbols);
  return text;
}

std::string type_name(const std::type_info& type) { return demangle(type.name()); }

std::string quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

// Saves try again and log what fails; the reason goes to the standard error stream now and into
// the error log with its first entry, which may well find a folder by then.
void create_data_dir(const std::string& data) {
  try {
    make_dir(data);
  } catch (const std::exception& e) {
    std::string reason = "file error " + describe(e) + " while creating the data directory";
    std::fprintf(stderr, "%s\n", reason.c_str());
    std::lock_guard lock(dirs_mutex);
    dir_failure = std::move(reason);
  }
}

std::string pending_dir_failure() {
  std::lock_guard lock(dirs_mutex);
  return dir_failure;
}

}  // namespace

void init() {
  auto fresh = compute_dirs();
  {
    std::lock_guard lock(dirs_mutex);
    current_dirs = fresh;
  }
  create_data_dir(fresh->data);
}

std::string home_dir() { return dirs()->home; }
std::string data_dir() { return dirs()->data; }
std::string temp_dir() { return dirs()->temp; }
std::string path(std::string_view name) { return File::concat(data_dir(), name); }

void make_dir(const std::string& folder) {
  if (!File::exists_dir(folder)) File::create_dir(folder);
}

std::string create_temp() {
  std::string temp = temp_dir();
  make_dir(temp);
  return File::temp(temp, "temp", "");
}

std::string copy_to_temp(const std::string& source) {
  std::string temp = temp_dir();
  make_dir(temp);
  std::string copy = File::temp(temp, "temp", File::extension(source));
  File::copy(source, copy);
  return copy;
}

void delete_temp(const std::string& path) {
  try {
    File::delete_file(path);
  } catch (const File::File_error&) {
  }
}

void clear_temp() {
  std::string temp = temp_dir();
  if (!File::exists_dir(temp)) return;
  for (const std::string& name : File::read_dir(temp)) delete_temp(File::concat(temp, name));
}

std::string describe(const std::exception& error) {
  if (auto* e = dynamic_cast<const File::System_error*>(&error))
    return "System_error(" + e->name + ", " + quoted(e->call) + ", " + quoted(e->arg) + ")";
  if (auto* e = dynamic_cast<const File::File_error*>(&error))
    return "File_error(" + quoted(e->what()) + ")";
  std::string name = type_name(typeid(error));
  std::string what = error.what();
  return what.empty() || what == name ? name : name + "(" + quoted(what) + ")";
}

void log(std::string_view message) {
  std::lock_guard lock(log_mutex);
  File::Tm r = File::local_time(static_cast<double>(std::time(nullptr)));
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d ", r.tm_year + 1900,
                r.tm_mon + 1, r.tm_mday, r.tm_hour, r.tm_min, r.tm_sec);
  std::string line = stamp + std::string(message) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  // Appended directly: a failure here must not come back through `log` under the held lock.
  try {
    auto d = dirs();
    make_dir(d->data);
    std::string failure = pending_dir_failure();
    std::string text = failure.empty() ? line : stamp + failure + "\n" + line;
    File::with_open_append(File::Mode::Bin, File::concat(d->data, "error.log"),
                           [&](File::Out_channel& out) { out.output(text); });
    if (!failure.empty()) {
      std::lock_guard dirs_lock(dirs_mutex);
      dir_failure.clear();
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "cannot append to error.log: %s\n", e.what());
  }
  std::fflush(nullptr);
}

void log_exn(std::string_view context, const std::exception& error, std::string_view message) {
  std::string text = std::string(context) + " error " + describe(error);
  if (!message.empty()) text += " " + std::string(message);
  text += "\n" + backtrace_text();
  if (!text.empty() && text.back() == '\n') text.pop_back();
  log(text);
}

void log_exn(std::string_view context, std::exception_ptr error, std::string_view message) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    log_exn(context, e, message);
  } catch (...) {
    log_exn(context, std::runtime_error("unknown exception"), message);
  }
}

void log_clear() {
  std::lock_guard lock(log_mutex);
  File::save(File::Mode::Bin, path("error.log"), "");
}

void log_rotate() {
  std::lock_guard lock(log_mutex);
  std::string log = path("error.log");
  if (!File::exists(log)) return;
  if (std::rename(log.c_str(), (log + ".old").c_str()) != 0) throw File::System_error(errno, "rename", log);
}

std::string backtrace() { return backtrace_text(); }

bool load(std::string_view name, const Reader& reader) {
  const std::string from = path(name);
  try {
    File::with_open_in(File::Mode::Bin, from, [&](File::In_channel& in) { reader(in); });
    return true;
  } catch (const std::exception& e) {
    if (!is_load_error(e)) throw;
    log_io_error("loading", name, e);
    // Unreadable, unlike a missing file, is no reason to start afresh over it.
    if (lexists(from)) set_aside(name, describe(e));
    return false;
  }
}

bool load_opt(std::string_view name, const Reader& reader) {
  if (!exists(name)) return false;
  return load(name, reader);
}

namespace {

// Writes the file unless the same text is there already (hash given); a failure is logged once a
// minute and told once until a save succeeds.
bool save_at(const std::string& target, std::string_view name, const Writer& writer,
             std::optional<std::size_t> hash) {
  files_state& f = files();
  if (hash) {
    std::lock_guard lock(f.mutex);
    auto it = f.written.find(target);
    if (it != f.written.end() && it->second.hash == *hash && identify(target) == it->second.file)
      return true;
  }
  try {
    std::optional<std::string> refused_for;
    {
      std::lock_guard lock(f.mutex);
      if (auto it = f.refused.find(target); it != f.refused.end()) refused_for = it->second;
    }
    // Refused only while the file stands there: the user may have removed it, or the folder
    // may take the move aside now.
    if (refused_for && !lexists(target)) {
      std::lock_guard lock(f.mutex);
      f.refused.erase(target);
    } else if (refused_for && !set_aside(name, *refused_for)) {
      throw File::File_error(target + ": kept, it could not be read nor set aside");
    }
    make_dir(File::dirname(target));
    if (File::exists(target + ".new")) File::delete_file(target + ".new");
    if (std::exception_ptr late = File::save_safe_with(target, writer))
      log_exn("file", late, "after saving " + std::string(name));  // the new file is in place
  } catch (const std::exception& e) {
    if (!is_io_error(e)) throw;
    if (first_in_interval(target + "\n" + describe(e))) log_io_error("saving", name, e);
    bool tell = false;
    {
      std::lock_guard lock(f.mutex);
      tell = f.failing.insert(target).second;
      f.written.erase(target);
    }
    if (tell) notify("Cannot write " + std::string(name));
    return false;
  }
  std::optional<identity> now = hash ? identify(target) : std::nullopt;
  std::lock_guard lock(f.mutex);
  f.failing.erase(target);
  if (now)
    f.written[target] = written_file{*hash, *now};
  else
    f.written.erase(target);
  return true;
}

// A save of the path made at `sequence`: written unless a newer text is there already.
bool save_in_order(const std::string& target, std::string_view name, std::uint64_t sequence,
                   const Writer& writer, std::optional<std::size_t> hash) {
  std::shared_ptr<path_lock> lock_of_path;
  {
    later_state& l = later();
    std::lock_guard lock(l.mutex);
    auto& slot = l.locks[target];
    if (!slot) slot = std::make_shared<path_lock>();
    lock_of_path = slot;
  }
  std::lock_guard writing(lock_of_path->write_lock);
  if (sequence <= lock_of_path->written_sequence) return true;
  lock_of_path->written_sequence = sequence;
  return save_at(target, name, writer, hash);
}

// A synchronous save: newer than anything pending for the path, which it replaces.
std::uint64_t take_turn(const std::string& target) {
  later_state& l = later();
  std::lock_guard lock(l.mutex);
  l.pending.erase(target);
  return ++l.sequence;
}

void write_pending(std::map<std::string, pending_text> batch) {
  for (auto& [target, p] : batch) {
    try {
      const std::string& text = p.text;
      const std::size_t hash = std::hash<std::string>{}(text);
      save_in_order(target, p.name, p.sequence,
                    [&text](File::Out_channel& out) { out.output(text); }, hash);
    } catch (const std::exception& e) {
      log_exn("internal", e, "while saving " + p.name);
    }
  }
}

// Gathers a burst of requests (a second at most after the first), then writes the latest text of
// each file.
[[noreturn]] void saver() {
  later_state& l = later();
  for (;;) {
    {
      std::unique_lock lock(l.mutex);
      l.wake.wait(lock, [&l] { return !l.pending.empty(); });
      // Requests of the next moment only replace the text: they do not end the gathering.
      const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
      l.wake.wait_until(lock, until, [] { return false; });
    }
    std::lock_guard batch_lock(l.batch_mutex);
    std::map<std::string, pending_text> batch;
    {
      std::lock_guard lock(l.mutex);
      batch.swap(l.pending);
    }
    write_pending(std::move(batch));
  }
}

}  // namespace

bool save(std::string_view name, const Writer& writer) {
  const std::string target = File::concat(dirs()->data, name);
  return save_in_order(target, name, take_turn(target), writer, std::nullopt);
}

void save_later(std::string_view name, std::string text) {
  later_state& l = later();
  const std::string target = File::concat(dirs()->data, name);
  {
    std::lock_guard lock(l.mutex);
    l.pending.insert_or_assign(target, pending_text{std::string(name), ++l.sequence, std::move(text)});
    if (!l.started) {
      l.started = true;
      std::thread(saver).detach();
    }
  }
  l.wake.notify_all();
}

void flush() {
  later_state& l = later();
  std::lock_guard batch_lock(l.batch_mutex);
  std::map<std::string, pending_text> batch;
  {
    std::lock_guard lock(l.mutex);
    batch.swap(l.pending);
  }
  write_pending(std::move(batch));
}

std::optional<std::string> set_aside(std::string_view name, std::string_view reason) {
  const std::string from = path(name);
  std::string to = from + ".bad";
  for (int n = 1; lexists(to); ++n) to = from + ".bad." + std::to_string(n);
  files_state& f = files();
  if (std::rename(from.c_str(), to.c_str()) == 0) {
    {
      std::lock_guard lock(f.mutex);
      f.refused.erase(from);
      f.written.erase(from);
    }
    log("file error " + std::string(name) + " cannot be read (" + std::string(reason) +
        "): moved aside as " + File::basename(to));
    notify("Cannot read " + std::string(name) + ", kept as " + File::basename(to));
    return to;
  }
  const int code = errno;
  bool tell = false;
  {
    std::lock_guard lock(f.mutex);
    tell = f.refused.try_emplace(from, reason).second;
  }
  const std::string why = describe(File::System_error(code, "rename", from));
  // Each save of the name tries again: said once a minute.
  if (first_in_interval(from + "\n" + why))
    log("file error " + std::string(name) + " cannot be read (" + std::string(reason) +
        ") nor moved aside (" + why + "): it is not saved over");
  if (tell) notify("Cannot read " + std::string(name) + ", and it is not saved over");
  return std::nullopt;
}

std::vector<std::string> take_notices() {
  files_state& f = files();
  std::lock_guard lock(f.mutex);
  std::vector<std::string> taken;
  taken.swap(f.notices);
  return taken;
}

bool save_append(std::string_view name, const Writer& writer) {
  try {
    auto d = dirs();
    make_dir(d->data);
    File::with_open_append(File::Mode::Bin, File::concat(d->data, name), writer);
    return true;
  } catch (const std::exception& e) {
    if (!is_io_error(e)) throw;
    log_io_error("appending to", name, e);
    return false;
  }
}

namespace {

// A block about to be filled, when large: in pages of 2 MiB where the system has them, since
// faulting in a large "library.bin" 4 KiB at a time took longer than reading it.
void fewer_page_faults(char* at, std::size_t size) {
#ifdef MADV_HUGEPAGE
  constexpr std::uintptr_t huge = std::uintptr_t{2} << 20;
  if (size < 4 * huge) return;
  const std::uintptr_t first = (reinterpret_cast<std::uintptr_t>(at) + huge - 1) & ~(huge - 1);
  const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(at) + size) & ~(huge - 1);
  // Advice only: a system without such pages reads the file all the same.
  if (end > first) (void)::madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
#else
  (void)at;
  (void)size;
#endif
}

}  // namespace

bool load_string(std::string_view name, const std::function<void(std::string)>& consumer) {
  return load(name, [&](File::In_channel& in) {
    std::string text;
    // One block of the file's length: growing it by doubling copied "library.bin" over and
    // over. A file that changes meanwhile is still read to its end.
    if (const std::int64_t length = in.length(); length > 0) {
      text.reserve(static_cast<std::size_t>(length));
      fewer_page_faults(text.data(), text.capacity());
    }
    char chunk[65536];
    while (std::size_t got = in.input(chunk, sizeof chunk)) text.append(chunk, got);
    consumer(std::move(text));
  });
}

bool load_string_opt(std::string_view name, const std::function<void(std::string)>& consumer) {
  if (!exists(name)) return false;
  return load_string(name, consumer);
}

bool save_string(std::string_view name, const std::function<std::string()>& producer) {
  const std::string target = File::concat(dirs()->data, name);
  const std::uint64_t sequence = take_turn(target);
  const std::string text = producer();
  return save_in_order(target, name, sequence, [&text](File::Out_channel& out) { out.output(text); },
                       std::hash<std::string>{}(text));
}

bool save_string_append(std::string_view name, const std::function<std::string()>& producer) {
  return save_append(name, [&](File::Out_channel& out) { out.output(producer()); });
}

std::optional<double> time(std::string_view name) {
  try {
    return File::time(path(name));
  } catch (const std::exception& e) {
    if (!is_io_error(e)) throw;
    log_io_error("stating", name, e);
    return std::nullopt;
  }
}

bool exists(std::string_view name) { return lexists(path(name)); }

bool delete_(std::string_view name) {
  std::string target = path(name);
  try {
    if (File::exists(target)) File::delete_file(target);
    return true;
  } catch (const std::exception& e) {
    if (!is_io_error(e)) throw;
    log_io_error("deleting", name, e);
    return false;
  }
}

}  // namespace Storage
