#include "file.hpp"

#include <cerrno>
#include <cstring>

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
  if (output.size() == 1 && output[0].empty() && !path.empty()) return "/";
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

std::string escape(std::string_view path) { return std::string(path); }

std::string normalize_dir(std::string_view path) { return std::string(path); }

}  // namespace Audio_file::File
