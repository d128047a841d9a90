#include "layout.hpp"

namespace Layout {

bool enlarge_text_key(const Geometry::t&) { return false; }
bool reduce_text_key(const Geometry::t&) { return false; }
bool enlarge_grid_key(const Geometry::t&) { return false; }
bool reduce_grid_key(const Geometry::t&) { return false; }
bool enlarge_popup_key(const Geometry::t&) { return false; }
bool reduce_popup_key(const Geometry::t&) { return false; }
bool enlarge_scale_key(const Geometry::t&) { return false; }
bool reduce_scale_key(const Geometry::t&) { return false; }
bool lib_cover_key(const Geometry::t&) { return false; }

}  // namespace Layout
