// MPEG audio stream reader: the format summary and the whole diagnosis (both tags included).
#include "file.hpp"
#include "fuzz_support.hpp"
#include "mp3.hpp"

using namespace Audio_file;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input = Fuzz::bytes(data, size);
  try {
    auto channel = File::In_channel::of_string(input);
    Mp3::read_format_from(channel);
  } catch (const File::End_of_file&) {
  }
  try {
    auto channel = File::In_channel::of_string(input);
    Mp3::analyze_from(channel);
  } catch (const File::End_of_file&) {
  } catch (const std::invalid_argument&) {  // a malformed "APIC" frame in the ID3v2 tag
  }
  return 0;
}
