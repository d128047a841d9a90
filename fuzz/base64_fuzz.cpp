// Base64: whatever decodes must encode and decode back to the same bytes, and any bytes must
// survive encoding and decoding.
#include <cstdlib>

#include "base64.hpp"
#include "fuzz_support.hpp"

using namespace Audio_file;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input = Fuzz::bytes(data, size);
  try {
    const std::string decoded = Base64::decode(input);
    if (Base64::decode(Base64::encode(decoded)) != decoded) std::abort();
  } catch (const Base64::Invalid&) {
  }
  if (Base64::decode(Base64::encode(input)) != input) std::abort();
  return 0;
}
