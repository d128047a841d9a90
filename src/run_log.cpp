// The log pane: a job's result rows as a sortable table that keeps no selection.
#include <algorithm>
#include <mutex>
#include <string_view>

#include "layout.hpp"
#include "run_library.hpp"

namespace Run_library {

namespace {

// A column outside the row, or a cell for which log_types::text gives no string, reads as empty
// text, so such rows come first when ascending. The view points into the row's own string and is
// valid only while that row stays unchanged.
std::string_view cell_text(const log_row& r, int k) {
  if (k < 0 || static_cast<std::size_t>(k) >= r.cells.size()) return {};
  const std::string* s = log_types::text(r.cells[static_cast<std::size_t>(k)]);
  return s ? std::string_view(*s) : std::string_view();
}

// Bytes compare as unsigned values (std::string_view's traits compare char, which may be signed).
int compare_bytes(std::string_view a, std::string_view b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const auto x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  // When one text begins the other, the shorter sorts first: "ab" against "abc" gives -1.
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

void deselect(log& l) {
  std::lock_guard lock(l.table.mutex);
  Table::deselect_all(l.table);
}

}  // namespace

std::pair<Api::color, std::vector<Ui::cell>> pp_row(const Ui::t& ui, const log& l, int i) {
  const log_row& r = l.table.entries.at(static_cast<std::size_t>(i));
  return {r.key.value_or(Ui::text_color(ui)), r.cells};
}

void sort_log(log& l, int k, Ui::order order) {
  std::lock_guard lock(l.table.mutex);
  const bool desc = order == Ui::order::Desc;
  // A stable sort keeps rows with equal text in their earlier order. Descending swaps the test
  // instead of reversing the result, so ties keep that order there too.
  std::stable_sort(l.table.entries.begin(), l.table.entries.end(), [&](const log_row& a, const log_row& b) {
    const int c = compare_bytes(cell_text(a, k), cell_text(b, k));
    return desc ? c > 0 : c < 0;
  });
  Table::dirty(l.table);
}

void act_on_log(log& l, const Ui::table_result& r) {
  namespace R = Ui::Table_result;
  if (std::holds_alternative<R::Select>(r) || std::holds_alternative<R::Click>(r)) {
    deselect(l);
  } else if (const auto* m = std::get_if<R::Menu>(&r)) {
    // Deselecting first also means its lock is released again before the callback runs.
    deselect(l);
    if (l.on_menu) l.on_menu(l, *m);
  } else if (const auto* s = std::get_if<R::Sort>(&r)) {
    if (!l.headings) return;
    const auto& sort = l.headings->sort;
    Ui::order order = Ui::order::Asc;
    // With the sort at column 2 ascending, a click on 2 gives descending; the next click finds
    // descending and gives ascending again. Another column starts ascending.
    if (sort.size() == 1 && sort[0] == std::pair{s->column, Ui::order::Asc}) order = Ui::order::Desc;
    l.headings->sort = {{s->column, order}};
    sort_log(l, s->column, order);
  } else if (const auto* z = std::get_if<R::Resize>(&r)) {
    // Widths beyond the known columns are ignored, and columns without a new width keep theirs.
    const std::size_t n = std::min(z->widths.size(), l.columns.size());
    for (std::size_t i = 0; i < n; ++i) l.columns[i].width = z->widths[i];
  }
}

void run_log(State::state& st) {
  const auto l = Library::log_as<log_types>(st.library);
  if (!l) return;
  const Geometry::t& g = st.geometry;
  Layout::log_pane(g);
  if (!g.menu_open) deselect(*l);
  Ui::table_of<log_row> ref(l->table);
  const Ui::table_result r = Layout::log_table(g, l->columns, l->headings, ref, [&](int i) {
    return pp_row(g.ui, *l, i);
  });
  // Applied after the table has been laid out, so a new order or width shows from the next frame
  // on.
  act_on_log(*l, r);
}

}  // namespace Run_library
