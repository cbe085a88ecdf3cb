#include "computer/observe/capture.h"
#include "computer/observe/spng_encoding.h"

#include "computer/observe/observe_test_support.h"

#include <gmock/gmock.h>

#include <limits>

namespace norvale::computer {
namespace {

using ::testing::ElementsAre;

TEST(SurfaceCapturePlanTest, Geometry) {
  loadTestTexts();
  struct Case {
    const char* name;
    Rect capture, content, target;
    double scale;
    std::int64_t pixelWidth, pixelHeight;
    Rect crop, imageFrame;
  };
  const Case cases[] = {
      {"window on a 2x display",
       {100, 50, 1000, 800},
       {0, 0, 1000, 800},
       {100, 50, 1000, 800},
       2,
       1598,
       1278,
       {0, 0, 1598, 1278},
       {100, 50, 1000, 800}},
      {"large window on a 1x display",
       {0, 0, 3000, 2000},
       {0, 0, 3000, 2000},
       {0, 0, 3000, 2000},
       1,
       1598,
       1065,
       {0, 0, 1598, 1065},
       {0, 0, 3000, 2000}},
      {"sheet over its owner",
       {0, 0, 1000, 800},
       {0, 0, 1000, 800},
       {250, 22, 500, 300},
       2,
       2000,
       1600,
       {500, 44, 1000, 600},
       {250, 22, 500, 300}},
      {"screen content rectangle",
       {5, 5, 400, 300},
       {5.5, 5.5, 400.5, 300},
       {5, 5, 400, 300},
       1,
       400,
       300,
       {0, 0, 400, 300},
       {5, 5, 400, 300}},
      {"capture capped at 4096",
       {0, 0, 5000, 100},
       {0, 0, 5000, 100},
       {10, 10, 100, 50},
       2,
       4096,
       82,
       {8, 8, 83, 42},
       {8 / 0.8192, 8 / 0.82, 83 / 0.8192, 42 / 0.82}},
      {"half a pixel rounds away from zero",
       {0, 0, 799.5, 10},
       {0, 0, 799.5, 10},
       {0, 0, 799.5, 10},
       1,
       800,
       10,
       {0, 0, 800, 10},
       {0, 0, 799.5, 10}},
      {"at least one pixel",
       {0, 0, 1.4, 1.2},
       {0, 0, 1.4, 1.2},
       {0, 0, 1.4, 1.2},
       1,
       1,
       1,
       {0, 0, 1, 1},
       {0, 0, 1.4, 1.2}},
      {"fractional target edges widen the crop",
       {0, 0, 100, 100},
       {0, 0, 100, 100},
       {10.25, 10.25, 20.5, 20.5},
       1,
       100,
       100,
       {10, 10, 21, 21},
       {10, 10, 21, 21}},
  };
  for (const Case& c : cases) {
    SurfaceCapturePlan plan(c.capture, c.content, c.target, c.scale);
    EXPECT_EQ(plan.pixelWidth, c.pixelWidth) << c.name;
    EXPECT_EQ(plan.pixelHeight, c.pixelHeight) << c.name;
    EXPECT_EQ(plan.cropRect, c.crop) << c.name;
    EXPECT_NEAR(plan.imageFrame.x, c.imageFrame.x, 1e-9) << c.name;
    EXPECT_NEAR(plan.imageFrame.y, c.imageFrame.y, 1e-9) << c.name;
    EXPECT_NEAR(plan.imageFrame.width, c.imageFrame.width, 1e-9) << c.name;
    EXPECT_NEAR(plan.imageFrame.height, c.imageFrame.height, 1e-9) << c.name;
    EXPECT_LE(plan.cropRect.width, 1600) << c.name;
  }
}

TEST(SurfaceCapturePlanTest, Mismatches) {
  loadTestTexts();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* name;
    Rect capture, content, target;
    double scale;
  };
  const Case cases[] = {
      {"target half a point outside", {0, 0, 1000, 800}, {0, 0, 1000, 800}, {-0.5, 0, 500, 300}, 2},
      {"content at (5, 5) of a window at the origin", {0, 0, 1000, 800}, {5, 5, 1000, 800}, {0, 0, 10, 10}, 2},
      {"content one point narrower", {0, 0, 1000, 800}, {0, 0, 999, 800}, {0, 0, 10, 10}, 2},
      {"empty target", {0, 0, 1000, 800}, {0, 0, 1000, 800}, {0, 0, 0, 10}, 2},
      {"infinite capture", {inf, 0, 1000, 800}, {0, 0, 1000, 800}, {0, 0, 10, 10}, 2},
      {"zero scale", {0, 0, 1000, 800}, {0, 0, 1000, 800}, {0, 0, 10, 10}, 0},
      {"NaN scale", {0, 0, 1000, 800}, {0, 0, 1000, 800}, {0, 0, 10, 10}, std::nan("")},
  };
  for (const Case& c : cases) {
    try {
      SurfaceCapturePlan(c.capture, c.content, c.target, c.scale);
      ADD_FAILURE() << c.name;
    } catch (const HostError& e) {
      EXPECT_EQ(e.code + " " + e.message, "CAPTURE_GEOMETRY captureDialogMismatch") << c.name;
      auto d = (*e.diagnostics->as<CaptureGeometryDiagnostics>());
      EXPECT_EQ(d.target, c.target) << c.name;
      EXPECT_TRUE(d.pixels.empty()) << c.name;
    }
  }
}

Image solid(std::int64_t width, std::int64_t height) {
  Image image{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width * height) * 4, 0xFF)};
  for (std::int64_t i = 0; i < width * height; ++i) image.rgba[i * 4] = static_cast<std::uint8_t>(i % 251);
  return image;
}

TEST(SurfaceCapturePlanTest, ExtractCutsThePlannedPixelsAndRefusesOtherSizes) {
  loadTestTexts();
  SurfaceCapturePlan plan({0, 0, 100, 80}, {0, 0, 100, 80}, {25, 20, 50, 30}, 2);
  Image captured = solid(200, 160);
  Image cut = plan.extract(captured);
  ASSERT_EQ(cut.width, 100);
  ASSERT_EQ(cut.height, 60);
  for (auto [x, y] : {std::pair{0, 0}, std::pair{99, 59}, std::pair{37, 12}})
    EXPECT_EQ(cut.rgba[(y * 100 + x) * 4], captured.rgba[((y + 40) * 200 + x + 50) * 4]);

  for (auto [w, h] : {std::pair{199, 160}, std::pair{200, 161}}) {
    try {
      plan.extract(solid(w, h));
      ADD_FAILURE();
    } catch (const HostError& e) {
      EXPECT_EQ(e.code + " " + e.message, "CAPTURE_GEOMETRY captureUnexpectedGeometry");
      EXPECT_THAT((*e.diagnostics->as<CaptureGeometryDiagnostics>()).pixels, ElementsAre(w, h));
    }
  }
}

Image decode(const std::string& png) { return decodePngWithSpng(png).value_or(Image{}); }

TEST(PngTest, EncodesLosslesslyWithinTheLimit) {
  loadTestTexts();
  Image image = solid(300, 200);
  image.rgba[7] = 0x80;  // one translucent pixel keeps the alpha channel
  // Noise: the screen matcher gives up, libdeflate makes the stream.
  Image noise = solid(300, 200);
  std::uint32_t seed = 1;
  for (std::size_t i = 0; i < noise.rgba.size(); ++i)
    noise.rgba[i] = i % 4 == 3 ? 0xFF : static_cast<std::uint8_t>((seed = seed * 1103515245 + 12345) >> 16);
  for (const Image& source : {solid(300, 200), image, noise}) {
    for (auto encode : {+[](const Image& i) { return encodePng(i, kPngFast); },
                        +[](const Image& i) { return encodePngWithSpng(i, kPngDefault); }}) {
      std::string png = encode(source);
      ASSERT_EQ(png.substr(1, 3), "PNG");
      Image back = decode(png);
      EXPECT_EQ(back.width, 300);
      EXPECT_EQ(back.rgba, source.rgba);
    }
  }
  EXPECT_EQ(failureOf([&] { encodePng(image, kPngFast, 100); }), "CAPTURE_FAILED pngFailed");
  EXPECT_EQ(failureOf([&] { encodePng(Image{}); }), "CAPTURE_FAILED pngFailed");
}

class CaptureTest : public ObserveTest {};

TEST_F(CaptureTest, SheetCaptureShowsTheSheetOverItsOwner) {
  desktop.addApp(1, "Editor", "com.example.editor");
  desktop.addWindow(21, 1, "", {250, 22, 500, 300}).parentWindow = 20;
  desktop.addWindow(20, 1, "Doc", {0, 0, 1000, 800});
  CaptureWindow owner{20, "Doc", {0, 0, 1000, 800}, true, 1};
  auto outcome = start([&](ToolCall&) { return captureSurface(desktop, owner, {250, 22, 500, 300}, "AXSheet"); });
  SurfaceCapture capture = outcome->get();
  Image cut = capture.plan.extract(capture.image);
  EXPECT_EQ(capture.plan.cropRect, (Rect{500, 44, 1000, 600}));
  auto colourAt = [&](int x, int y) {
    const std::uint8_t* p = &cut.rgba[(static_cast<std::size_t>(y) * cut.width + x) * 4];
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
  };
  // Pixel centres map back to the sheet's own drawing.
  for (auto [x, y] : {std::pair{0, 0}, std::pair{999, 599}, std::pair{400, 301}})
    EXPECT_EQ(colourAt(x, y), desktop.pixelAt(21, {250 + (x + 0.5) / 2, 22 + (y + 0.5) / 2})) << x << "," << y;

  // A popover is captured without child windows: the owner's pixels show.
  auto popup = start([&](ToolCall&) { return captureSurface(desktop, owner, {250, 22, 500, 300}, "AXPopover"); });
  SurfaceCapture plain = popup->get();
  Image plainCut = plain.plan.extract(plain.image);
  EXPECT_EQ(plainCut.rgba[0], static_cast<std::uint8_t>(desktop.pixelAt(20, {250.25, 22.25}) & 0xFF));
}

TEST_F(CaptureTest, CaptureFailuresAndSizes) {
  desktop.addApp(1, "Editor", "com.example.editor");
  desktop.addWindow(20, 1, "Doc", {0, 0, 100, 80}).captureFails = true;
  CaptureWindow window{20, "Doc", {0, 0, 100, 80}, true, 1};
  auto failed = start([&](ToolCall&) { return captureSurface(desktop, window, {0, 0, 100, 80}, "AXWindow"); });
  EXPECT_EQ(failed->failure(), "CAPTURE_FAILED captureFailed");
  // The platform's own words travel with the failure.
  EXPECT_EQ(reasonOf(failed->error), "the window could not be captured");
  desktop.window(20).captureFails = false;
  desktop.window(20).captureWidthDelta = -1;
  SurfaceCapture capture = start([&](ToolCall&) {
                             return captureSurface(desktop, window, {0, 0, 100, 80}, "AXWindow");
                           })->get();
  EXPECT_EQ(failureOf([&] { capture.plan.extract(capture.image); }), "CAPTURE_GEOMETRY captureUnexpectedGeometry");
}

TEST_F(CaptureTest, SheetOwnerWindowMustBeUnique) {
  desktop.addApp(1, "Editor", "com.example.editor");
  int owner = desktop.addElement(1, 0, "AXWindow", Rect{0, 0, 1000, 800}, "Doc").id;
  auto find = [&] {
    return start([&](ToolCall& call) -> Task<CaptureWindow> {
      RunningApp target = call.host.platform().runningApplications().front();
      co_return co_await sheetCaptureWindow(call, *target, desktop.handle(owner));
    });
  };
  EXPECT_EQ(find()->failure(), "CAPTURE_GEOMETRY ownerCaptureAmbiguous");
  desktop.addWindow(20, 1, "Doc", {0.5, 0, 1000, 800});
  EXPECT_EQ(find()->get().windowID, 20u);
  desktop.addWindow(22, 1, "Doc", {0, 0, 1000, 800});
  EXPECT_EQ(find()->failure(), "CAPTURE_GEOMETRY ownerCaptureAmbiguous");
  desktop.element(owner).frame.reset();
  EXPECT_EQ(find()->failure(), "WINDOW_CHANGED ownerWindowGone");
}

TEST(CaptureGeometryDiagnosticsTest, WritesNonFiniteAsNullAndNormalisesRects) {
  loadTestTexts();
  double inf = std::numeric_limits<double>::infinity();
  auto error = fail(TextKey::capturePixelSize, {},
                    CaptureGeometryDiagnostics{Rect{inf, inf, 10, 20}, Rect{10, 10, -5, 5}, Rect{0, 0, 1, 1}, {2, 4}});
  EXPECT_EQ(*json::write(error.diagnostics->json()),
            R"({"capture_frame_xywh":[null,null,10,20],"filter_content_rect_xywh":[5,10,5,5],)"
            R"("image_pixels_wh":[2,4],"target_frame_xywh":[0,0,1,1]})");
}

}  // namespace
}  // namespace norvale::computer
