// Vorbis comment readers: the FLAC blocks, the Ogg Vorbis comment packet and "OpusTags", each
// over the same input.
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
  return 0;
}
