#include "computer/act/drag_path.h"

#include "computer/core/host_error.h"
#include "computer/core/tool_catalogue.h"

#include <algorithm>
#include <cmath>

namespace norvale::computer {

namespace {

bool finite(Point p) { return std::isfinite(p.x) && std::isfinite(p.y); }

Point along(Point a, Point b, double t) { return Point{a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t}; }

}  // namespace

std::vector<Point> dragPoints(const std::vector<Point>& vertices, std::int64_t duration) {
  if (vertices.size() < kMinPathPoints || vertices.size() > kMaxPathPoints || duration < kDragDurationRange.minimum ||
      duration > kDragDurationRange.maximum || !std::ranges::all_of(vertices, finite))
    throw fail(TextKey::dragPointsInvalid);
  std::vector<double> lengths;
  double total = 0;
  for (std::size_t i = 1; i < vertices.size(); ++i) {
    lengths.push_back(std::hypot(vertices[i].x - vertices[i - 1].x, vertices[i].y - vertices[i - 1].y));
    total += lengths.back();
  }
  if (!(std::isfinite(total) && total > 0)) throw fail(TextKey::dragPathDegenerate);

  std::vector<Point> points{vertices.front()};
  const double steps = static_cast<double>(duration) / kDragStepMilliseconds;
  for (std::size_t i = 1; i < vertices.size(); ++i) {
    if (!(lengths[i - 1] > 0)) continue;
    const Point a = vertices[i - 1], b = vertices[i];
    const auto count = std::max<std::int64_t>(1, static_cast<std::int64_t>(std::ceil(steps * lengths[i - 1] / total)));
    for (std::int64_t m = 1; m < count; ++m)
      points.push_back(Point{a.x + (b.x - a.x) * static_cast<double>(m) / static_cast<double>(count),
                             a.y + (b.y - a.y) * static_cast<double>(m) / static_cast<double>(count)});
    points.push_back(b);
  }
  return points;
}

// Clips the segment against each pair of edges in turn (Liang and Barsky).
std::optional<SegmentInterval> segmentInterval(Point a, Point b, const Rect& rect) {
  const double minX = rect.minX(), minY = rect.minY(), width = rect.absWidth(), height = rect.absHeight();
  if (!(std::isfinite(minX) && std::isfinite(minY) && std::isfinite(width) && std::isfinite(height) && width > 0 &&
        height > 0))
    return std::nullopt;
  const double dx = b.x - a.x, dy = b.y - a.y;
  const double edges[4][2] = {
      {-dx, a.x - minX}, {dx, minX + width - a.x}, {-dy, a.y - minY}, {dy, minY + height - a.y}};
  double lower = 0, upper = 1;
  for (const auto& [p, q] : edges) {
    if (p == 0) {
      // Parallel to these edges: inside exactly when between them.
      if (q < 0) return std::nullopt;
      continue;
    }
    const double r = q / p;
    if (p < 0)
      lower = std::max(lower, r);
    else
      upper = std::min(upper, r);
  }
  if (!(lower <= upper)) return std::nullopt;
  return SegmentInterval{lower, upper};
}

bool authorizedDragPath(const std::vector<Point>& path, const std::vector<Rect>& surfaces) {
  for (std::size_t i = 1; i < path.size(); ++i) {
    std::vector<SegmentInterval> intervals;
    for (const Rect& surface : surfaces)
      if (auto interval = segmentInterval(path[i - 1], path[i], surface)) intervals.push_back(*interval);
    std::ranges::sort(intervals, {}, &SegmentInterval::lower);
    double covered = 0;
    for (const SegmentInterval& interval : intervals) {
      if (interval.lower > covered) break;
      covered = std::max(covered, interval.upper);
    }
    if (!(covered >= 1)) return false;
  }
  return true;
}

std::vector<Point> dragPreflightPoints(const std::vector<Point>& vertices, const std::vector<Rect>& visibleFrames) {
  if (visibleFrames.size() > kMaxPreflightWindows) throw fail(TextKey::dragTooManyWindows);
  std::vector<Point> points;
  for (std::size_t i = 1; i < vertices.size(); ++i) {
    const Point a = vertices[i - 1], b = vertices[i];
    std::vector<double> parameters{0, 1};
    for (const Rect& frame : visibleFrames) {
      if (auto interval = segmentInterval(a, b, frame)) {
        parameters.push_back(interval->lower);
        parameters.push_back(interval->upper);
      }
    }
    std::ranges::sort(parameters);
    parameters.erase(std::unique(parameters.begin(), parameters.end()), parameters.end());
    const std::size_t ends = parameters.size();
    for (std::size_t k = 1; k < ends; ++k) parameters.push_back((parameters[k - 1] + parameters[k]) / 2);
    std::ranges::sort(parameters);
    for (double t : parameters) points.push_back(along(a, b, t));
  }
  return points;
}

}  // namespace norvale::computer
