// What the diagnostics records share when they write their JSON: numbers
// that may not be finite, and rectangles as [x, y, width, height].
#pragma once

#include "computer/vocabulary/geometry.h"
#include "shared/json.h"

#include <vector>

namespace norvale::computer {

// The number when finite, null otherwise.
json::Value finiteOrNull(double number);
// Each number as finiteOrNull writes it.
json::Array finiteNumbers(const std::vector<double>& numbers);
// [minimum x, minimum y, width, height] of the normalised rectangle.
json::Array rectXywh(const Rect& rect);

}  // namespace norvale::computer
