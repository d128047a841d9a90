// RIFF WAVE reader: the "fmt " chunk and the size of "data".
#include "file.hpp"
#include "fuzz_support.hpp"
#include "wav.hpp"

using namespace Audio_file;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    auto channel = File::In_channel::of_string(Fuzz::bytes(data, size));
    Wav::read_format_from(channel);
  } catch (const File::End_of_file&) {
  } catch (const Failure&) {
  }
  return 0;
}
