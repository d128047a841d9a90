// The ".conf" text parser. What parses must print; numbers are rounded by the first print, so
// from there a print and parse must give the same text again.
#include <cstdlib>

#include "fuzz_support.hpp"
#include "text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Text::value v;
  try {
    v = Text::parse(std::string_view(reinterpret_cast<const char*>(data), size));
  } catch (const Text::Syntax_error&) {
    return 0;
  }
  const std::string printed = Text::print(v);
  if (Text::print(Text::parse(printed)) != printed) std::abort();
  return 0;
}
