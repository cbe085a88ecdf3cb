#include "computer/core/host_error.h"

#include "computer/core/test_texts.h"

#include <gtest/gtest.h>

#include <limits>

namespace norvale::computer {
namespace {

TEST(HostError, SurfaceFocusDiagnosticsAreSortedAndComplete) {
  loadTestTexts();
  auto error = fail("ACTIVATION_FAILED", TextKey::surfaceActivationFailed, {},
                    SurfaceFocusDiagnostics{true, 0, "AXWindow", "AXWindow", true});
  EXPECT_EQ(*json::write(errorObject(error)),
            R"({"diagnostics":{"activation_requested":true,"ax_raise_result":0,"focus_verified":false,)"
            R"("focused_surface_role":"AXWindow","owner_verified":true,"target_role":"AXWindow"},)"
            R"("error":"ACTIVATION_FAILED","message":"surfaceActivationFailed"})");
}

TEST(HostError, CaptureGeometryWritesNonFiniteAsNullAndNormalisesRects) {
  loadTestTexts();
  double inf = std::numeric_limits<double>::infinity();
  auto error = fail("CAPTURE_GEOMETRY", TextKey::capturePixelSize, {},
                    CaptureGeometryDiagnostics{Rect{inf, inf, 10, 20}, Rect{10, 10, -5, 5}, Rect{0, 0, 1, 1}, {2, 4}});
  EXPECT_EQ(*json::write(diagnosticsJson(*error.diagnostics)),
            R"({"capture_frame_xywh":[null,null,10,20],"filter_content_rect_xywh":[5,10,5,5],)"
            R"("image_pixels_wh":[2,4],"target_frame_xywh":[0,0,1,1]})");
}

TEST(HostError, WindowMatchAndHitTarget) {
  WindowMatchAttempt attempt;
  attempt.attempt = 1;
  attempt.screenFrame = {1, 2, 3, std::nan("")};
  attempt.titleMatchedFrameDeltas = {{0.5, 0, 0, 0}};
  EXPECT_EQ(*json::write(diagnosticsJson(WindowMatchDiagnostics{7, {attempt}})),
            R"({"attempts":[{"accessible_sheets":0,"accessible_windows":0,"attempt":1,"ax_windows_list_valid":false,)"
            R"("ax_windows_result":0,"exact_matches":0,"frame_matches":0,"on_screen":false,"readable_frames":0,)"
            R"("screen_frame_xywh":[1,2,3,null],"sheet_search_truncated":false,)"
            R"("title_matched_frame_deltas_xywh":[[0.5,0,0,0]],"title_matches":0}],"window_id":7})");
  EXPECT_EQ(*json::write(diagnosticsJson(HitTargetDiagnostics{-25202, "ancestor", 3})),
            R"({"ancestors_checked":3,"ax_hit_result":-25202,"window_resolution":"ancestor"})");
}

}  // namespace
}  // namespace norvale::computer
