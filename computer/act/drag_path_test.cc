#include "computer/act/drag_path.h"

#include "computer/core/host_error.h"
#include "computer/core/test_texts.h"

#include <gmock/gmock.h>

#include <cmath>
#include <limits>

namespace norvale::computer {
namespace {

std::string failureOf(const std::function<void()>& work) {
  try {
    work();
    return "ok";
  } catch (const HostError& error) {
    return error.code + " " + error.message;
  }
}

class DragPathTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { loadTestTexts(); }
};

TEST_F(DragPathTest, ATwoPointDragOf200MillisecondsHasTenSteps) {
  std::vector<Point> points = dragPoints({{0, 0}, {100, 50}}, 200);
  ASSERT_EQ(points.size(), 11u);
  EXPECT_EQ(points.front(), (Point{0, 0}));
  EXPECT_EQ(points.back(), (Point{100, 50}));
  for (std::size_t i = 1; i < points.size(); ++i) EXPECT_DOUBLE_EQ(points[i].x - points[i - 1].x, 10);
  EXPECT_EQ(dragPoints({{0, 0}, {100, 50}}, 600).size(), 31u);
}

TEST_F(DragPathTest, SegmentsShareTheStepsByLength) {
  // 100 and 300 points long over 600 ms: ceil(7.5) = 8 and ceil(22.5) = 23.
  std::vector<Point> points = dragPoints({{0, 0}, {100, 0}, {100, 300}}, 600);
  ASSERT_EQ(points.size(), 32u);
  EXPECT_EQ(points[8], (Point{100, 0}));
  EXPECT_DOUBLE_EQ(points[1].x, 12.5);
  EXPECT_EQ(points[31], (Point{100, 300}));
}

TEST_F(DragPathTest, AZeroLengthSegmentAddsNothing) {
  std::vector<Point> points = dragPoints({{0, 0}, {100, 0}, {100, 0}}, 200);
  EXPECT_EQ(points, dragPoints({{0, 0}, {100, 0}}, 200));
  EXPECT_EQ(failureOf([] { dragPoints({{5, 5}, {5, 5}, {5, 5}}, 600); }), "INVALID_ARGUMENTS dragPathDegenerate");
}

TEST_F(DragPathTest, RefusesWhatIsNoDrag) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  std::vector<Point> tooMany(33, Point{1, 1});
  struct Case {
    std::vector<Point> vertices;
    std::int64_t duration;
  };
  const Case cases[] = {{{{0, 0}}, 600},           {tooMany, 600},
                        {{{0, 0}, {1, 1}}, 199},   {{{0, 0}, {1, 1}}, 3001},
                        {{{0, 0}, {nan, 1}}, 600}, {{{inf, 0}, {1, 1}}, 600}};
  for (const Case& c : cases)
    EXPECT_EQ(failureOf([&] { dragPoints(c.vertices, c.duration); }), "INVALID_ARGUMENTS dragPointsInvalid")
        << c.vertices.size() << " " << c.duration;
  // The extremes are fine: 3000 ms in 150 steps, 32 corners.
  EXPECT_EQ(dragPoints({{0, 0}, {1, 1}}, 3000).size(), 151u);
  std::vector<Point> corners;
  for (int i = 0; i < 32; ++i) corners.push_back(Point{static_cast<double>(i), 0});
  EXPECT_EQ(dragPoints(corners, 200).size(), 32u);  // at least one step for each segment
}

TEST_F(DragPathTest, SegmentIntervals) {
  const double inf = std::numeric_limits<double>::infinity();
  using I = std::optional<SegmentInterval>;
  struct Case {
    const char* name;
    Point a, b;
    Rect rect;
    I expected;
  };
  const Rect box{100, 100, 100, 100};
  const Case cases[] = {
      {"crossing", {0, 150}, {400, 150}, box, SegmentInterval{0.25, 0.5}},
      {"inside", {120, 120}, {180, 180}, box, SegmentInterval{0, 1}},
      {"starting inside", {150, 150}, {350, 150}, box, SegmentInterval{0, 0.25}},
      {"missing", {0, 0}, {400, 50}, box, std::nullopt},
      {"along the top edge", {0, 100}, {400, 100}, box, SegmentInterval{0.25, 0.5}},
      {"parallel below", {0, 201}, {400, 201}, box, std::nullopt},
      {"touching a corner", {0, 200}, {200, 0}, box, SegmentInterval{0.5, 0.5}},
      {"across the diagonal", {0, 300}, {300, 0}, box, SegmentInterval{1.0 / 3, 2.0 / 3}},
      {"a point inside", {150, 150}, {150, 150}, box, SegmentInterval{0, 1}},
      {"a point outside", {50, 150}, {50, 150}, box, std::nullopt},
      {"no width", {0, 150}, {400, 150}, Rect{100, 100, 0, 100}, std::nullopt},
      {"not finite", {0, 150}, {400, 150}, Rect{-inf, 100, inf, 100}, std::nullopt},
      {"negative size", {0, 150}, {400, 150}, Rect{200, 200, -100, -100}, SegmentInterval{0.25, 0.5}},
  };
  for (const Case& c : cases) {
    I got = segmentInterval(c.a, c.b, c.rect);
    ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.name;
    if (got) {
      EXPECT_NEAR(got->lower, c.expected->lower, 1e-12) << c.name;
      EXPECT_NEAR(got->upper, c.expected->upper, 1e-12) << c.name;
    }
  }
}

TEST_F(DragPathTest, APathIsAuthorisedWhenTheWindowsCoverEverySegment) {
  const Rect left{0, 0, 100, 100}, right{100, 0, 100, 100}, apart{150, 0, 100, 100};
  EXPECT_TRUE(authorizedDragPath({{10, 50}, {190, 50}}, {left, right}));
  EXPECT_TRUE(authorizedDragPath({{10, 50}, {190, 50}}, {right, left}));    // any order
  EXPECT_FALSE(authorizedDragPath({{10, 50}, {190, 50}}, {left, apart}));   // a gap between them
  EXPECT_FALSE(authorizedDragPath({{10, 50}, {190, 150}}, {left, right}));  // leaves below
  EXPECT_TRUE(authorizedDragPath({{10, 50}, {10, 50}, {90, 50}}, {left}));  // a zero-length segment inside
  EXPECT_FALSE(authorizedDragPath({{10, 50}, {300, 50}}, {}));
}

TEST_F(DragPathTest, PreflightPointsSampleEveryStretchAtItsEndsAndMiddle) {
  std::vector<Point> points = dragPreflightPoints({{0, 50}, {400, 50}}, {Rect{100, 0, 100, 100}});
  std::vector<double> xs;
  for (Point p : points) xs.push_back(p.x);
  EXPECT_THAT(xs, ::testing::ElementsAre(0, 50, 100, 150, 200, 300, 400));
  // A window edge at the start point is no second parameter.
  points = dragPreflightPoints({{100, 50}, {300, 50}}, {Rect{100, 0, 100, 100}, Rect{0, 0, 50, 50}});
  xs.clear();
  for (Point p : points) xs.push_back(p.x);
  EXPECT_THAT(xs, ::testing::ElementsAre(100, 150, 200, 250, 300));
  EXPECT_EQ(failureOf([] {
              dragPreflightPoints({{0, 0}, {1, 1}}, std::vector<Rect>(513, Rect{0, 0, 1, 1}));
            }),
            "PATH_UNVERIFIABLE dragTooManyWindows");
  EXPECT_EQ(dragPreflightPoints({{0, 0}, {1, 1}}, std::vector<Rect>(512, Rect{5, 5, 1, 1})).size(), 3u);
}

}  // namespace
}  // namespace norvale::computer
