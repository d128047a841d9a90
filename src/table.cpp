/*
 * Turns one invariant's result into a list that `ok` appends without testing it.
 */
#include "table.hpp"

namespace Table {

std::vector<std::string> check(const std::string& name, const std::string& msg, bool cond) {
  if (cond) return {};
  return {name + " " + msg};
}

}  // namespace Table
