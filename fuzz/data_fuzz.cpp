// "library.bin": the whole folder tree as Data::Decode reads it, and a single track.
#include "bin.hpp"
#include "data.hpp"
#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  try {
    Bin::decode(Data::Decode::dir([](const std::string&) {
                  return std::shared_ptr<Library::views>();
                }),
                input);
  } catch (const Bin::Decode::Decode_error&) {
  }
  try {
    Bin::decode(Data::Decode::track, input);
  } catch (const Bin::Decode::Decode_error&) {
  }
  return 0;
}
