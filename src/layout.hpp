// The placement of every on-screen element and the key bindings: functions of the geometry that
// answer a number, an area or a widget's result. Layout keeps no state. Main thread only.
//
// So far only the key tests that the frame loop reads; each is true only in the frame in which
// its binding fires. They answer false until the bindings are written.
#pragma once

#include "geometry.hpp"

namespace Layout {

bool enlarge_text_key(const Geometry::t& g);
bool reduce_text_key(const Geometry::t& g);
bool enlarge_grid_key(const Geometry::t& g);
bool reduce_grid_key(const Geometry::t& g);
bool enlarge_popup_key(const Geometry::t& g);
bool reduce_popup_key(const Geometry::t& g);
bool enlarge_scale_key(const Geometry::t& g);
bool reduce_scale_key(const Geometry::t& g);
bool lib_cover_key(const Geometry::t& g);

}  // namespace Layout
