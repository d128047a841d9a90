// Base64 (RFC 4648, section 4) with mandatory padding and white space allowed anywhere.
// The tag reader decodes the pictures of "METADATA_BLOCK_PICTURE" comments with it.
// Pure functions; any thread.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

namespace Audio_file::Base64 {

// Every text the decoder refuses.
struct Invalid : std::runtime_error {
  Invalid() : std::runtime_error("Audio_file.Base64.Invalid") {}
};

std::string decode(std::string_view text);  // raises Invalid; nothing decoded is kept
std::string encode(std::string_view bytes);  // never refuses

// Helpers of the two above.
bool is_space(unsigned char c) noexcept;  // tab, line feed, carriage return, space
void skip_space(std::string_view text, std::size_t& pos) noexcept;
// The value 0..63 of the next character that is not white space, -1 for '='; raises Invalid at
// the end of the text and at any other character.
int decode_char(std::string_view text, std::size_t& pos);
char encode_char(int value) noexcept;  // value in 0..63

}  // namespace Audio_file::Base64
