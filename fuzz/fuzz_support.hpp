// Helpers shared by the fuzz targets: the input as a string, and a scratch file for the readers
// that only take a path. Each fuzzing process (libFuzzer -jobs runs several) writes its own file.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

namespace Fuzz {

inline std::string bytes(const std::uint8_t* data, std::size_t size) {
  return std::string(reinterpret_cast<const char*>(data), size);
}

// Writes the bytes to a file with the extension given and returns its path; the same path is
// reused for every input with that extension.
inline std::string scratch_file(std::string_view contents, std::string_view ext) {
  const std::string path = (std::filesystem::temp_directory_path() /
                            ("vesk-fuzz-" + std::to_string(::getpid()) + std::string(ext)))
                               .string();
  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (!out) std::abort();
  if (!contents.empty() && std::fwrite(contents.data(), 1, contents.size(), out) != contents.size())
    std::abort();
  if (std::fclose(out) != 0) std::abort();
  return path;
}

inline void remove_file(const std::string& path) { std::remove(path.c_str()); }

// The extension for a file-based reader, chosen by the input's first byte, which is then dropped.
template <std::size_t N>
std::string_view pick(std::string& input, const std::string_view (&choices)[N]) {
  if (input.empty()) return choices[0];
  const std::string_view choice = choices[static_cast<unsigned char>(input[0]) % N];
  input.erase(0, 1);
  return choice;
}

}  // namespace Fuzz
