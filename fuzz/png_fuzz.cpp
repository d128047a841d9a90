// PNG header reader.
#include "fuzz_support.hpp"
#include "png.hpp"

using namespace Audio_file;

// Parses the input in place, without a copy; an exception other than Png::Format ends the run.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    Png::read_format(std::string_view(reinterpret_cast<const char*>(data), size));
  } catch (const Png::Format&) {
  }
  return 0;
}
