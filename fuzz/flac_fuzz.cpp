// Flac stream reader: the format summary and the tag as a ".flac" file's are read (the marker,
// then the blocks), and the whole diagnosis (the tag included).
#include "file.hpp"
#include "flac.hpp"
#include "fuzz_support.hpp"
#include "meta.hpp"

using namespace Audio_file;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input = Fuzz::bytes(data, size);
  auto channel = File::In_channel::of_string(input);
  try {
    Flac::read_format(channel);
  } catch (const File::End_of_file&) {
  } catch (const Failure&) {
  }
  try {
    Meta::load_tag_from(channel, "fuzz.flac");
  } catch (const std::invalid_argument&) {  // a malformed ID3v2 body of the fallback
  }
  try {
    channel.seek(0);
    Flac::analyze_from(channel);
  } catch (const File::End_of_file&) {
  } catch (const Failure&) {
  }
  return 0;
}
