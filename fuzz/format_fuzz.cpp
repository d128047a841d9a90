// Format::read on a file: the first input byte picks the extension, the rest is the file.
#include "file.hpp"
#include "format.hpp"
#include "fuzz_support.hpp"

using namespace Audio_file;

namespace {
constexpr std::string_view extensions[] = {".mp3", ".flac", ".wav", ".ogg", ".opus", ".mod"};
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string input = Fuzz::bytes(data, size);
  const std::string_view ext = Fuzz::pick(input, extensions);
  const std::string path = Fuzz::scratch_file(input, ext);
  try {
    Format::read(path);
  } catch (const File::End_of_file&) {
  } catch (const Failure&) {
  }
  Fuzz::remove_file(path);
  return 0;
}
