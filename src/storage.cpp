#include "storage.hpp"

#include <cxxabi.h>
#include <execinfo.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <ios>
#include <memory>
#include <mutex>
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
  try {
    File::with_open_in(File::Mode::Bin, path(name), [&](File::In_channel& in) { reader(in); });
    return true;
  } catch (const std::exception& e) {
    if (!is_load_error(e)) throw;
    log_io_error("loading", name, e);
    return false;
  }
}

bool load_opt(std::string_view name, const Reader& reader) {
  if (!exists(name)) return false;
  return load(name, reader);
}

bool save(std::string_view name, const Writer& writer) {
  try {
    auto d = dirs();
    make_dir(d->data);
    std::string target = File::concat(d->data, name);
    if (File::exists(target + ".new")) File::delete_file(target + ".new");
    if (std::exception_ptr late = File::save_safe_with(target, writer))
      log_exn("file", late, "after saving " + std::string(name));  // the new file is in place
    return true;
  } catch (const std::exception& e) {
    if (!is_io_error(e)) throw;
    log_io_error("saving", name, e);
    return false;
  }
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

bool load_string(std::string_view name, const std::function<void(std::string)>& consumer) {
  return load(name, [&](File::In_channel& in) {
    std::string text;
    // One block of the file's length: growing it by doubling copied "library.bin" over and
    // over. A file that changes meanwhile is still read to its end.
    if (const std::int64_t length = in.length(); length > 0)
      text.reserve(static_cast<std::size_t>(length));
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
  return save(name, [&](File::Out_channel& out) { out.output(producer()); });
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

bool exists(std::string_view name) {
  try {
    return File::exists(path(name));
  } catch (const std::exception& e) {
    if (!is_load_error(e)) throw;
    log_io_error("probing", name, e);
    return false;
  }
}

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
