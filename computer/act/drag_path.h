// The geometry of drags: the event points of a path spread over its
// duration, the clipping of a segment by a rectangle, whether a path stays on
// the authorised windows, and the points at which a path is checked before
// anything is posted.
#pragma once

#include "computer/vocabulary/geometry.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace norvale::computer {

inline constexpr std::int64_t kDragStepMilliseconds = 20;  // about one event point per 20 ms
inline constexpr std::size_t kMaxPreflightWindows = 512;

// A closed interval of segment parameters, 0 at the start, 1 at the end.
struct SegmentInterval {
  double lower = 0;
  double upper = 0;
  bool operator==(const SegmentInterval&) const = default;
};

// The start point and, for each segment of positive length, ceil((duration /
// 20) * length / total length) points evenly along it, the last one its end.
// Fails with dragPointsInvalid (2 to 32 corners, 200 to 3000 ms, finite
// coordinates) or dragPathDegenerate (no length).
std::vector<Point> dragPoints(const std::vector<Point>& vertices, std::int64_t duration);

// The parameters t in [0, 1] for which a + t (b - a) lies in the closed
// rectangle; none when it misses, or when the rectangle is not finite or has
// no area.
std::optional<SegmentInterval> segmentInterval(Point a, Point b, const Rect& rect);

// Whether every segment of the path lies inside the union of the rectangles.
bool authorizedDragPath(const std::vector<Point>& path, const std::vector<Rect>& surfaces);

// For each segment, its ends, the points where it enters or leaves a
// rectangle, and the midpoint between each two of these, in order along the
// path. Fails with dragTooManyWindows for more than 512 rectangles.
std::vector<Point> dragPreflightPoints(const std::vector<Point>& vertices, const std::vector<Rect>& visibleFrames);

}  // namespace norvale::computer
