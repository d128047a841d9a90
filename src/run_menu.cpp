/*
 * Keeps the open menu or popup as data in the state between frames: the opening functions store
 * contents and position and make the interface modal, and the run functions work from that data
 * each frame until it is dismissed. A column menu passes through three layers, from a list of
 * commands, to items and actions matched by index, to the stored menu with one callback. The
 * chosen index travels back through that callback to the action. The popup stores a subject
 * instead of items, and its caption is built anew from the subject's attributes in each frame.
 */
#include "run_menu.hpp"

#include <algorithm>
#include <utility>

#include "data_attr.hpp"
#include "layout.hpp"

namespace Run_menu {

namespace {

// Takes down together what menu_ set up. If menu_open stayed true, the log pane would stop
// clearing its selection.
void close(State::state& st) {
  Ui::nonmodal(st.geometry.ui);
  st.geometry.menu_open = false;
  Menu::clear(st.menu);
}

Api::point pointer(const State::state& st) { return Api::Mouse::pos(Ui::window(st.geometry.ui)); }

// Strips spaces and tabs only. For "  7 " both searches find index 2, so one character is kept; a
// blank string gives "", which join takes as no number.
std::string trim(const std::string& s) {
  const auto first = s.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

// An empty year or number drops its whole part, brackets or "track" included: "A - B (1999), track
// 3" becomes "A - B" without both. The dash stays even when the artist is empty.
std::string join(const std::string& artist, const std::string& title, const std::string& year,
                 const std::string& number) {
  std::string text = artist + " - " + title;
  if (!year.empty()) text += " (" + year + ")";
  if (!number.empty()) text += ", track " + number;
  return text;
}

}  // namespace

void menu_(State::state& st, std::vector<Menu::menu_item> items, std::function<void(int)> op) {
  st.geometry.menu_open = true;
  Menu::set(st.menu, pointer(st), std::move(op), std::move(items));
  Ui::modal(st.geometry.ui);
}

void command_menu(State::state& st, std::vector<Menu::menu_command> commands) {
  std::vector<Menu::menu_item> items;
  std::vector<std::function<void()>> actions;
  // The two vectors grow in step, so the index of an item is also the index of its action. Every
  // command needs an entry in both, separators included.
  for (auto& c : commands) {
    items.push_back(std::move(c.item));
    actions.push_back(std::move(c.action));
  }
  menu_(st, std::move(items), [actions = std::move(actions)](int i) {
    // An index out of range or an empty action does nothing, where calling an empty std::function
    // would throw.
    if (i >= 0 && static_cast<std::size_t>(i) < actions.size() && actions[static_cast<std::size_t>(i)])
      actions[static_cast<std::size_t>(i)]();
  });
}

void header_menu(State::state& st, std::shared_ptr<Library::views> views, Library::view Library::views::*pane,
                 int column, std::vector<Data::attr> removable, std::vector<Data::attr> addable) {
  const Api::color colour = Ui::text_color(st.geometry.ui);
  auto entry = [&colour](std::string label, bool enabled, std::function<void()> action) {
    return Menu::menu_command{Ui::menu_entry{colour, std::move(label), Ui::no_key, enabled}, std::move(action)};
  };
  // With nothing to offer, a single disabled entry still gives the click a visible answer.
  if (removable.empty() && addable.empty()) {
    command_menu(st, {entry("(Nothing to add)", false, [] {})});
    return;
  }
  // Each change of the pane's columns is saved with the current folder's settings.
  State::state* s = &st;
  // Each action owns a share of the settings, so they stay alive while the menu is open. The state
  // is held by plain pointer and must outlive the menu. The current folder is looked up when the
  // entry runs, and without one nothing is saved.
  auto change = [s, views, pane](std::function<void(Library::view&)> f) {
    return [s, views, pane, f = std::move(f)] {
      f((*views).*pane);
      views->custom = true;
      if (s->library.current) Library::save_dir(s->library, *s->library.current);
    };
  };
  auto add_column = [column](Data::attr a) {
    return [a, column](Library::view& v) {
      // The position is worked out when the entry runs. With 4 columns, a click on column 1
      // inserts at 2; a click beside them gives 4 + 1, clamped to 4, which is the end.
      const int at = std::clamp(column + 1, 0, static_cast<int>(v.columns.size()));
      v.columns.insert(v.columns.begin() + at, Library::column{a, 40});
    };
  };
  auto remove_column = [](Data::attr a) {
    return [a](Library::view& v) {
      // The sort keys go with the column, so the pane is not left sorted by an attribute it no
      // longer shows.
      std::erase_if(v.sort, [a](const auto& key) { return key.first == a; });
      std::erase_if(v.columns, [a](const Library::column& c) { return c.first == a; });
    };
  };
  // Entries sorted by label.
  auto sorted = [&](const std::string& prefix, const std::vector<Data::attr>& attrs, bool add) {
    std::vector<std::pair<std::string, Data::attr>> labelled;
    for (Data::attr a : attrs) labelled.emplace_back(prefix + Library::attr_name(a), a);
    std::stable_sort(labelled.begin(), labelled.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
    std::vector<Menu::menu_command> out;
    for (auto& [label, a] : labelled)
      out.push_back(entry(std::move(label), true, add ? change(add_column(a)) : change(remove_column(a))));
    return out;
  };
  std::vector<Menu::menu_command> commands = sorted("Remove ", removable, false);
  std::vector<Menu::menu_command> add = sorted("Add ", addable, true);
  // The separator appears only between two filled groups. Its empty action keeps the indices
  // aligned: after two removals it is item 2 and the first addition is item 3.
  if (!commands.empty() && !add.empty()) commands.push_back({Ui::Menu_item::Separator{}, [] {}});
  for (auto& c : add) commands.push_back(std::move(c));
  command_menu(st, std::move(commands));
}

void run(State::state& st) {
  Menu::menu& m = st.menu;
  const Ui::menu_result r = Layout::menu(st.geometry, m.pos.x, m.pos.y, m.items);
  if (const auto* click = std::get_if<Ui::Menu_result::Click>(&r)) {
    // The action may open another menu: the closing must not clear that one.
    std::function<void(int)> op = m.op ? *m.op : nullptr;
    close(st);
    if (op) op(click->item);
  } else if (std::holds_alternative<Ui::Menu_result::Close>(r)) {
    close(st);
  }
}

std::string popup_text(Data::album& a) {
  return join(Data::album_attr_string(a, Data::attr::AlbumArtist), Data::album_attr_string(a, Data::attr::AlbumTitle),
              Data::album_attr_string(a, Data::attr::Year), "");
}

std::string popup_text(Data::track& t) {
  const std::string artist = Data::track_attr_string(t, Data::attr::AlbumArtist);
  const std::string title = Data::track_attr_string(t, Data::attr::AlbumTitle);
  std::string number = trim(Data::track_attr_string(t, Data::attr::DiscTrack));
  // When the track's artist and title equal those of the album, the number is left out and the
  // caption reads like the album's.
  if (artist == Data::track_attr_string(t, Data::attr::Artist) && title == Data::track_attr_string(t, Data::attr::Title))
    number.clear();
  return join(artist, title, Data::track_attr_string(t, Data::attr::Year), number);
}

void popup(State::state& st, State::popup_subject subject) {
  st.popup = std::move(subject);
  st.geometry.popup_pos = pointer(st);
  Ui::modal(st.geometry.ui);
}

void run_popup(State::state& st) {
  Geometry::t& g = st.geometry;
  // This subject is looked up again in each frame, so the popup follows along when the playing
  // track changes.
  const bool current = std::holds_alternative<State::current_track>(st.popup);
  std::string text;
  std::string path;
  bool shown = false;
  if (current) {
    if (std::shared_ptr<Data::track> t = st.control.current) {
      text = popup_text(*t);
      path = t->path;
      shown = true;
    }
  } else if (const auto* a = std::get_if<std::shared_ptr<Data::album>>(&st.popup); a && *a) {
    text = popup_text(**a);
    path = (*a)->path;
    shown = true;
  } else if (const auto* t = std::get_if<std::shared_ptr<Data::track>>(&st.popup); t && *t) {
    text = popup_text(**t);
    path = (*t)->path;
    shown = true;
  }
  if (shown && g.popup_pos) {
    const int side = Layout::cover_popup_w(g);
    Api::texture image = Library::load_cover(st.library, Ui::window(g.ui), path, {side, side});
    if (!image) image = Ui::nocover(g.ui);
    // Measured from the picture really used, the fallback included, so the box fits it and the
    // caption starts at its height.
    const Api::point size = Layout::cover_popup_image_size(g, image);
    const Ui::area area = Layout::cover_popup(g, g.popup_pos->x, g.popup_pos->y, size.x, size.y);
    Layout::cover_popup_image(g, area, image);
    Layout::cover_popup_text(g, area, size.y, text);
  }
  const Control::control_status status = Control::status(st.control);
  // Silence alone does not close the popup; the control must also be stopped or ejected. Popups of
  // a fixed album or track ignore playback.
  const bool ended = current && Control::silent(st.control) &&
                     (status == Control::control_status::stopped || status == Control::control_status::ejected);
  // A subject that yields nothing, such as a null pointer or no current track, closes the popup in
  // the same frame without drawing.
  if (!shown || ended || Api::Mouse::is_released(Api::button::Left) || Api::Mouse::is_pressed(Api::button::Right)) {
    Ui::nonmodal(g.ui);
    g.popup_pos.reset();
  }
}

}  // namespace Run_menu
