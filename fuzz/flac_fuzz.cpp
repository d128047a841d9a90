// Flac stream reader: the format summary and the whole diagnosis (the tag included).
#include "file.hpp"
#include "fuzz_support.hpp"
#include "flac.hpp"

using namespace Audio_file;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input = Fuzz::bytes(data, size);
  try {
    auto channel = File::In_channel::of_string(input);
    Flac::read_format_from(channel);
  } catch (const File::End_of_file&) {
  } catch (const Failure&) {
  }
  try {
    auto channel = File::In_channel::of_string(input);
    Flac::analyze_from(channel);
  } catch (const File::End_of_file&) {
  } catch (const Failure&) {
  }
  return 0;
}
