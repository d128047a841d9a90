// What the list widgets answer, in words for failure messages, and a few helpers the list tests
// share.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "ui.hpp"

namespace Ui_results {

// An absent row or column stays visible in the message, as in "Click None 2".
inline std::string opt(std::optional<int> v) { return v ? std::to_string(*v) : "None"; }

// Tries the alternatives one by one. The last five named kinds give their bare name, and whatever
// matches none of the tests reads "None".
inline std::string describe(const Ui::table_result& r) {
  namespace R = Ui::Table_result;
  if (auto* c = std::get_if<R::Click>(&r)) return "Click " + opt(c->row) + " " + opt(c->column);
  if (auto* m = std::get_if<R::Menu>(&r)) return "Menu " + opt(m->row) + " " + opt(m->column);
  if (auto* m = std::get_if<R::Move>(&r)) return "Move " + std::to_string(m->delta);
  if (auto* s = std::get_if<R::Sort>(&r)) return "Sort " + std::to_string(s->column);
  if (auto* h = std::get_if<R::HeadMenu>(&r)) return "HeadMenu " + opt(h->column);
  if (auto* f = std::get_if<R::Fold>(&r)) return "Fold " + std::to_string(f->row);
  // Motion and place are printed as the numbers of their enum values.
  if (auto* d = std::get_if<R::Drag>(&r))
    return "Drag " + std::to_string(d->delta) + " motion " + std::to_string(static_cast<int>(d->motion)) + " place " +
           std::to_string(static_cast<int>(d->place));
  if (std::holds_alternative<R::Reorder>(r)) return "Reorder";
  if (std::holds_alternative<R::Resize>(r)) return "Resize";
  if (std::holds_alternative<R::Select>(r)) return "Select";
  if (std::holds_alternative<R::Scroll>(r)) return "Scroll";
  if (std::holds_alternative<R::Drop>(r)) return "Drop";
  return "None";
}

// Compares the results themselves, not their descriptions, so two results that read alike can
// still differ. The text is built only on failure; used inside EXPECT_TRUE, it shows both sides.
inline testing::AssertionResult same(const Ui::table_result& got, const Ui::table_result& want) {
  if (got == want) return testing::AssertionSuccess();
  return testing::AssertionFailure() << describe(got) << ", want " << describe(want);
}

// 0 … n − 1, the entries of a test table.
inline std::vector<int> iota(int n) {
  // An n of zero or less gives an empty vector.
  std::vector<int> v;
  for (int i = 0; i < n; ++i) v.push_back(i);
  return v;
}

}  // namespace Ui_results
