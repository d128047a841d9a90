// Ogg stream reader: the format summary and the whole diagnosis (the tag included).
#include "file.hpp"
#include "fuzz_support.hpp"
#include "ogg.hpp"

using namespace Audio_file;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input = Fuzz::bytes(data, size);
  // The input as it comes, and laid out as a stream whose header packets go on over pages.
  for (const std::string& bytes : {input, Fuzz::ogg_stream_of(input)}) {
    try {
      auto channel = File::In_channel::of_string(bytes);
      Ogg::read_format_from(channel);
    } catch (const File::End_of_file&) {
    } catch (const Failure&) {
    }
  }
  try {
    auto channel = File::In_channel::of_string(input);
    Ogg::analyze_from(channel);
  } catch (const File::End_of_file&) {
  } catch (const Failure&) {
  }
  return 0;
}
