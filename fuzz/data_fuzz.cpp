// "library.bin": the whole folder tree as Data::Decode reads it, and a single track. A tree is
// read both ways, from a view of the input and from the input handed over (each track's format
// and meta read when the tree is saved again): the two must fail at the same byte or save the
// same bytes.
#include <cstdlib>

#include "bin.hpp"
#include "data.hpp"
#include "fuzz_support.hpp"

namespace {

std::shared_ptr<Library::views> no_views(const std::string&) { return nullptr; }

// The saved bytes of the tree, or the offset where reading failed.
template <class Input>
std::string read_and_save(Input&& input) {
  try {
    const auto tree = Bin::decode(Data::Decode::dir(no_views), std::forward<Input>(input));
    return "tree " + Bin::encode(Data::Encode::dir(), *tree);
  } catch (const Bin::Decode::Decode_error& e) {
    return "fails at " + std::to_string(e.offset);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  if (read_and_save(input) != read_and_save(std::string(input))) std::abort();
  try {
    Bin::decode(Data::Decode::track, input);
  } catch (const Bin::Decode::Decode_error&) {
  }
  return 0;
}
