/*
 * Turns a false condition into a one-message list, a true one into an empty list.
 */
#include "log.hpp"

namespace Log {

std::vector<std::string> check(const std::string& msg, bool cond) {
  if (cond) return {};
  return {msg};
}

}  // namespace Log
