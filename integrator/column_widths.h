#pragma once

#include <vector>

namespace integrator {

// The widths of table columns whose contents need `wanted` pixels, within `room` pixels: all of them
// when they fit, else the last columns give way first, the widest of them cut to one width, none
// narrower than `minimum`.
std::vector<int> FitColumnWidths(const std::vector<int>& wanted, int room, int minimum);

}  // namespace integrator
