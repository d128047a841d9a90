#include "layout.hpp"

namespace Layout {

Ui::area playlist_area(const G& g) {
  return {Pane::playlist, Geometry::margin(g), Geometry::margin(g), -Geometry::margin(g), -1};
}

}  // namespace Layout
