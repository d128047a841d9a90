#include "table.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Tab = Table::table<std::string>;

TEST(TableModel, NewTableIsEmptyDirtyAndOk) {
  auto t = Table::make<std::string>(nullptr, 0);
  EXPECT_EQ(Table::length(t), 0);
  EXPECT_FALSE(t.pos);
  EXPECT_TRUE(t.dirty);
  EXPECT_TRUE(Table::ok("t", t).empty());
}

TEST(TableModel, EveryOperationBuilds) {
  Tab t(nullptr, 5);
  Table::set(t, {"a", "b", "c", "d"});
  Table::insert(t, 1, {"x"});
  Table::select(t, 0, 1);
  Table::move_selected(t, 1);
  Table::reverse_selected(t);
  Table::reverse_all(t);
  Table::remove_if([](int i) { return i == 0; }, t, 1);
  Table::pop_undo(t);
  Table::pop_redo(t);
  Table::clean_undo(t);
  Table::set_vscroll(t, 1, 1, 2);
  Table::adjust_vscroll(t, 3, 1, 2);
  Table::set_hscroll(t, 4);
  auto saved = Table::save_selection(t);
  Table::restore_selection(t, saved, [](const std::string& s) { return s; });
  Table::select_all(t);
  Table::select_invert(t);
  Table::deselect_all(t);
  Table::reset_selected(t, {});
  (void)Table::current_opt(t);
  (void)Table::current(t);
  (void)Table::first_selected(t);
  (void)Table::last_selected(t);
  (void)Table::opt_forall([](int) { return true; }, std::optional<int>(1));
  Table::remove_all(t);
  Table::drop_undo(t);
  Table::clear_undo(t);
  EXPECT_TRUE(Table::ok("t", t).empty());
}

}  // namespace
