// Vorbis comment readers: the FLAC blocks, the Ogg Vorbis comment packet and "OpusTags", each
// over the same input; then the Ogg readers over the input laid out as a comment packet that goes
// on over several pages.
#include "file.hpp"
#include "fuzz_support.hpp"
#include "vorbis.hpp"

using namespace Audio_file;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input = Fuzz::bytes(data, size);
  for (auto reader : {&Vorbis::input_flac_tag, &Vorbis::input_ogg_tag, &Vorbis::input_opus_tag,
                      &Vorbis::input_comment, &Vorbis::input_ogg_comment}) {
    try {
      auto channel = File::In_channel::of_string(input);
      reader(channel);
    } catch (const File::End_of_file&) {
    }
  }
  // The input as a comment packet over several Ogg pages.
  const std::string stream = Fuzz::ogg_stream_of(input);
  for (auto reader : {&Vorbis::input_ogg_tag, &Vorbis::input_opus_tag}) {
    try {
      auto channel = File::In_channel::of_string(stream);
      reader(channel);
    } catch (const File::End_of_file&) {
    }
  }
  return 0;
}
