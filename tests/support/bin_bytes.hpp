// Hand-made input bytes and the offset of a decoding failure, for the tests of binary forms.
#pragma once

#include <initializer_list>
#include <string>

#include "bin.hpp"

inline std::string bytes(std::initializer_list<int> list) {
  std::string s;
  for (int b : list) s.push_back(static_cast<char>(b));
  return s;
}

// Runs f and returns the offset of the Decode_error it throws (-1 when it throws none).
template <class F>
long long fails_at(F f) {
  try {
    f();
  } catch (const Bin::Decode::Decode_error& e) {
    return static_cast<long long>(e.offset);
  }
  return -1;
}
