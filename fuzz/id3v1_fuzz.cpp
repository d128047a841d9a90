// ID3v1 tag reader, from the start of the input.
#include "file.hpp"
#include "fuzz_support.hpp"
#include "id3v1.hpp"

using namespace Audio_file;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    auto channel = File::In_channel::of_string(Fuzz::bytes(data, size));
    Id3v1::input_tag(channel);
  } catch (const File::End_of_file&) {
  }
  return 0;
}
