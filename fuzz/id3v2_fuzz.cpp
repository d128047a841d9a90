// ID3v2 tag reader, from the start of the input.
#include "file.hpp"
#include "fuzz_support.hpp"
#include "id3v2.hpp"

using namespace Audio_file;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    auto channel = File::In_channel::of_string(Fuzz::bytes(data, size));
    Id3v2::input_tag(channel);
  } catch (const File::End_of_file&) {
  } catch (const std::invalid_argument&) {  // a malformed "APIC" frame
  }
  return 0;
}
