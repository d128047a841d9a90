// Meta::load on a file: the first input byte picks the extension, the rest is the file.
#include "file.hpp"
#include "fuzz_support.hpp"
#include "meta.hpp"

using namespace Audio_file;

namespace {
constexpr std::string_view extensions[] = {".mp3", ".flac", ".ogg", ".opus"};
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string input = Fuzz::bytes(data, size);
  const std::string_view ext = Fuzz::pick(input, extensions);
  const std::string path = Fuzz::scratch_file(input, ext);
  try {
    Meta::load(path);
  } catch (const std::invalid_argument&) {  // a malformed "APIC" frame in the ID3v2 tag
  }
  Fuzz::remove_file(path);
  return 0;
}
