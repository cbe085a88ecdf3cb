#include "computer/core/host_error.h"

#include <cmath>

namespace norvale::computer {

HostError fail(std::string code, TextKey key, TextValues values, std::optional<HostDiagnostics> diagnostics) {
  return HostError(std::move(code), helperText(key, values), std::move(diagnostics));
}

HostError nativeError() { return fail("NATIVE_ERROR", TextKey::actionUnconfirmed); }

namespace {

json::Value finiteOrNull(double number) {
  return std::isfinite(number) ? json::Value(number) : json::Value(nullptr);
}

json::Array numbers(const std::vector<double>& values) {
  json::Array array;
  for (double v : values) array.push_back(finiteOrNull(v));
  return array;
}

json::Array rect(const Rect& r) {
  return numbers({r.minX(), r.minY(), r.absWidth(), r.absHeight()});
}

json::Object attemptJson(const WindowMatchAttempt& a) {
  json::Array deltas;
  for (const auto& d : a.titleMatchedFrameDeltas) deltas.push_back(numbers(d));
  return {{"attempt", a.attempt},
          {"screen_frame_xywh", numbers(a.screenFrame)},
          {"on_screen", a.onScreen},
          {"ax_windows_result", a.axWindowsResult},
          {"ax_windows_list_valid", a.axWindowsListValid},
          {"accessible_windows", a.accessibleWindows},
          {"readable_frames", a.readableFrames},
          {"title_matches", a.titleMatches},
          {"frame_matches", a.frameMatches},
          {"exact_matches", a.exactMatches},
          {"accessible_sheets", a.accessibleSheets},
          {"sheet_search_truncated", a.sheetSearchTruncated},
          {"title_matched_frame_deltas_xywh", std::move(deltas)}};
}

struct DiagnosticsWriter {
  json::Object operator()(const WindowMatchDiagnostics& d) const {
    json::Array attempts;
    for (const auto& a : d.attempts) attempts.push_back(attemptJson(a));
    return {{"window_id", d.windowID}, {"attempts", std::move(attempts)}};
  }
  json::Object operator()(const ActivationDiagnostics& d) const {
    return {{"activation_requested", d.requested}, {"ax_raise_result", d.raiseResult}};
  }
  json::Object operator()(const SurfaceFocusDiagnostics& d) const {
    return {{"activation_requested", d.requested}, {"ax_raise_result", d.raiseResult},
            {"focus_verified", false},             {"target_role", d.targetRole},
            {"focused_surface_role", d.focusedRole}, {"owner_verified", d.ownerVerified}};
  }
  json::Object operator()(const HitTargetDiagnostics& d) const {
    return {{"ax_hit_result", d.result}, {"window_resolution", d.resolution}, {"ancestors_checked", d.ancestors}};
  }
  json::Object operator()(const CaptureGeometryDiagnostics& d) const {
    json::Array pixels;
    for (auto p : d.pixels) pixels.push_back(p);
    return {{"capture_frame_xywh", rect(d.capture)},
            {"filter_content_rect_xywh", rect(d.content)},
            {"target_frame_xywh", rect(d.target)},
            {"image_pixels_wh", std::move(pixels)}};
  }
};

}  // namespace

json::Object diagnosticsJson(const HostDiagnostics& diagnostics) {
  return std::visit(DiagnosticsWriter{}, diagnostics);
}

json::Object errorObject(const HostError& error) {
  json::Object object{{"error", error.code}, {"message", error.message}};
  if (error.diagnostics) object["diagnostics"] = diagnosticsJson(*error.diagnostics);
  return object;
}

}  // namespace norvale::computer
