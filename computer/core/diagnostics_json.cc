#include "computer/core/diagnostics_json.h"

#include <cmath>

namespace norvale::computer {

json::Value finiteOrNull(double number) { return std::isfinite(number) ? json::Value(number) : json::Value(nullptr); }

json::Array finiteNumbers(const std::vector<double>& numbers) {
  json::Array array;
  for (double number : numbers) array.push_back(finiteOrNull(number));
  return array;
}

json::Array rectXywh(const Rect& rect) {
  return finiteNumbers({rect.minX(), rect.minY(), rect.absWidth(), rect.absHeight()});
}

}  // namespace norvale::computer
