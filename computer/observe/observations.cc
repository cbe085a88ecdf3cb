#include "computer/observe/observations.h"

#include "computer/core/host_error.h"
#include "computer/core/text_keys.h"
#include "computer/observe/apps.h"
#include "computer/observe/ax_readers.h"
#include "computer/observe/capture.h"
#include "computer/observe/element_snapshot.h"
#include "computer/observe/focus.h"
#include "computer/observe/window_resolution.h"
#include "shared/digest.h"
#include "shared/text_bounds.h"
#include "shared/uuid.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <future>

namespace norvale::computer {

namespace {

json::Array numbers(const Rect& r) { return json::Array{r.x, r.y, r.width, r.height}; }

}  // namespace

void WindowObservations::insert(std::string id, Snapshot snapshot) {
  std::erase_if(values_, [&](const auto& entry) { return sameObservationID(entry.first, id); });
  values_.emplace_back(std::move(id), std::move(snapshot));
  while (values_.size() > kStoredSnapshots) values_.erase(values_.begin());
}

std::optional<std::vector<Snapshot>> WindowObservations::consume(const std::vector<std::string>& ids) {
  auto taken = std::move(values_);
  values_.clear();
  if (ids.empty() || ids.size() > kStoredSnapshots) return std::nullopt;
  for (std::size_t i = 0; i < ids.size(); ++i)
    for (std::size_t j = i + 1; j < ids.size(); ++j)
      if (sameObservationID(ids[i], ids[j])) return std::nullopt;
  std::vector<Snapshot> result;
  for (const std::string& id : ids) {
    auto it = std::find_if(taken.begin(), taken.end(), [&](const auto& e) { return sameObservationID(e.first, id); });
    if (it == taken.end()) return std::nullopt;
    result.push_back(it->second);
  }
  return result;
}

std::string newSnapshotID() { return newUuid(); }

bool sameObservationID(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
    if (x != y) return false;
  }
  return true;
}

std::string iso8601(double epochSeconds) {
  std::time_t whole = static_cast<std::time_t>(std::floor(epochSeconds));
  std::tm utc{};
  ::gmtime_r(&whole, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

std::shared_ptr<Observations> registerObservationTools(ComputerHost& host) {
  auto observations = std::make_shared<Observations>();
  host.onInvalidate([weak = std::weak_ptr<Observations>(observations)] {
    if (auto o = weak.lock()) {
      o->snapshots.clear();
      o->dropMenuAndDragPlan();
    }
  });
  host.registerTool(Tool::ListApps, [](ToolCall& call) { return listApps(call); });
  host.registerTool(Tool::LaunchApp, [](ToolCall& call) { return launchApp(call); });
  host.registerTool(Tool::ListWindows, [](ToolCall& call) { return listWindows(call); });
  host.registerTool(Tool::Snapshot, [observations](ToolCall& call) { return snapshotTool(call, *observations); });
  return observations;
}

Task<json::Object> snapshotTool(ToolCall& call, Observations& observations) {
  ComputerHost& host = call.host;
  Platform& platform = host.platform();
  RunningApp target = app(platform, call.arguments.text("app_bundle_id"));
  std::vector<CaptureWindow> list = co_await windows(platform, *target);
  const std::optional<double> launchDate = target->launchDate();
  const auto windowID = static_cast<std::uint32_t>(call.arguments.integer("window_id"));
  if (std::none_of(list.begin(), list.end(), [&](const CaptureWindow& w) { return w.windowID == windowID; }))
    throw fail(TextKey::windowNotInApp);
  host.checkLease(call.lease);

  RunningApp front = platform.frontmostApplication();
  if (!front || front->processIdentifier() != target->processIdentifier()) {
    target->activate(kActivateAllWindows);
    co_await platform.pause(kBackgroundActivationPause);
    host.checkLease(call.lease);
  }

  ResolvedWindow resolved = co_await axWindow(call, *target, windowID);
  const Rect windowFrame = resolved.window.frame;
  co_await focusWindow(call, *target, launchDate, resolved.axWindow, resolved.owner, windowFrame);

  const std::string surfaceRole = text(platform, resolved.axWindow, "AXRole").value_or("AXWindow");
  const bool sheet = surfaceRole == "AXSheet";
  CaptureWindow captured = resolved.window;
  if (sheet) captured = co_await sheetCaptureWindow(call, *target, resolved.owner);
  // Declared first: the drawing thread that may write it ends with `pending`.
  std::optional<std::string> drawnPng;
  PendingSurface pending =
      co_await beginSurfaceCapture(platform, captured, windowFrame, surfaceRole,
                                   [&drawnPng](const Image& cut) { drawnPng = base64Encode(encodePng(cut)); });
  // The elements are listed for the planned cut-out; where a compositor
  // still draws the picture, meanwhile. Every check on the picture still
  // comes before the listing's failure.
  AXSnapshot elements;
  std::exception_ptr listingFailure;
  bool listed = false;
  auto listElements = [&, width = static_cast<std::int64_t>(pending.plan.cropRect.width),
                       height = static_cast<std::int64_t>(pending.plan.cropRect.height),
                       shown = pending.plan.imageFrame] {
    try {
      elements = axSnapshot(platform, resolved.axWindow, width, height, shown);
    } catch (...) {
      listingFailure = std::current_exception();
    }
    listed = true;
  };
  if (!pending.capture->ready()) listElements();
  SurfaceCapture capture = pending.take();
  host.checkLease(call.lease);

  auto capturedNow = frame(platform, sheet ? resolved.owner : resolved.axWindow);
  auto surfaceNow = frame(platform, resolved.axWindow);
  if (!capturedNow || !sameRect(*capturedNow, capture.plan.captureFrame) || !surfaceNow ||
      !sameRect(*surfaceNow, windowFrame))
    throw fail(TextKey::windowMovedDuringCapture);

  // Cut and encoded where it was drawn, the picture is not cut again here:
  // only its size is needed.
  const std::optional<Image> cut = drawnPng ? std::nullopt : std::optional<Image>(capture.plan.extract(capture.image));
  const auto width = static_cast<std::int64_t>(capture.plan.cropRect.width);
  const auto height = static_cast<std::int64_t>(capture.plan.cropRect.height);
  // Unless it was made where the picture was drawn, the picture is encoded
  // on a second thread while the application lists its elements: the one
  // keeps a processor busy, the other mostly waits.
  std::future<std::string> pngBase64;
  if (!drawnPng) pngBase64 = std::async(std::launch::async, [&cut] { return base64Encode(encodePng(*cut)); });
  if (!listed) listElements();
  // A picture that could not be encoded is the failure, as it comes first.
  std::string png = drawnPng ? std::move(*drawnPng) : pngBase64.get();
  if (listingFailure) std::rethrow_exception(listingFailure);

  Snapshot snapshot;
  snapshot.id = newSnapshotID();
  snapshot.uptime = platform.uptimeSeconds();
  snapshot.app = target;
  snapshot.launchDate = launchDate;
  snapshot.windowID = windowID;
  snapshot.frame = windowFrame;
  snapshot.imageFrame = capture.plan.imageFrame;
  snapshot.title = resolved.window.title.value_or("");
  snapshot.axWindow = resolved.axWindow;
  snapshot.axOwnerWindow = resolved.owner;
  snapshot.axDigest = elements.digest;
  snapshot.elements = elements.elements;
  snapshot.holdsSecureField = elements.secureField;
  snapshot.width = width;
  snapshot.height = height;
  snapshot.lease = call.lease;

  focused(platform, *target, launchDate, snapshot.axWindow, snapshot.axOwnerWindow, windowID, windowFrame);
  host.checkLease(call.lease);

  json::Object result{
      {"snapshot_id", snapshot.id},
      {"captured_at", iso8601(platform.wallClockSeconds())},
      {"expires_in_seconds", static_cast<std::int64_t>(kSnapshotLifetime)},
      {"app_bundle_id", target->bundleIdentifier().value_or("")},
      {"pid", target->processIdentifier()},
      {"window_id", windowID},
      {"title", bounded(snapshot.title)},
      {"surface_role", surfaceRole},
      {"width", width},
      {"height", height},
      {"coordinate_origin", helperText(TextKey::coordinateOrigin)},
      {"capture_geometry",
       json::Object{{"capture_window_id", captured.windowID},
                    {"capture_pixels_wh", json::Array{capture.plan.pixelWidth, capture.plan.pixelHeight}},
                    {"crop_pixels_xywh", numbers(capture.plan.cropRect)},
                    {"image_frame_xywh", numbers(capture.plan.imageFrame)}}},
      {"elements", std::move(elements.nodes)},
      {"elements_truncated", elements.truncated},
      {"png_base64", std::move(png)},
  };
  observations.dropMenuAndDragPlan();
  std::string id = snapshot.id;
  observations.snapshots.insert(std::move(id), std::move(snapshot));
  co_return result;
}

Task<Snapshot> checkedSnapshot(ToolCall& call, Observations& observations) {
  ComputerHost& host = call.host;
  Platform& platform = host.platform();
  std::string id(call.arguments.has("snapshot_id") ? call.arguments.text("snapshot_id") : "");
  auto taken = observations.snapshots.consume({id});
  observations.dropMenuAndDragPlan();
  if (!taken) throw fail(TextKey::snapshotStale);
  Snapshot snapshot = std::move(taken->front());
  if (snapshot.lease != std::optional<Lease>(call.lease)) throw fail(TextKey::snapshotStale);
  if (!(platform.uptimeSeconds() - snapshot.uptime <= kSnapshotLifetime)) throw fail(TextKey::snapshotStale);
  if (!platform.accessibilityTrusted()) throw fail(TextKey::accessibilityRequired);
  host.checkLease(call.lease);
  auto current = frame(platform, snapshot.axWindow);
  if (snapshot.app->isTerminated() || snapshot.app->launchDate() != snapshot.launchDate || !current ||
      !sameRect(*current, snapshot.frame))
    throw fail(TextKey::capturedWindowChanged);
  host.checkLease(call.lease);
  co_await focusWindow(call, *snapshot.app, snapshot.launchDate, snapshot.axWindow, snapshot.axOwnerWindow,
                       snapshot.frame);
  host.checkLease(call.lease);
  focused(platform, *snapshot.app, snapshot.launchDate, snapshot.axWindow, snapshot.axOwnerWindow, snapshot.windowID,
          snapshot.frame);
  if (!platform.screenCaptureAllowed()) throw fail(TextKey::screenRecordingRequired);
  if (axSnapshot(platform, snapshot.axWindow, snapshot.width, snapshot.height, snapshot.imageFrame).digest !=
      snapshot.axDigest)
    throw fail(TextKey::contentChangedOnActivation);
  host.checkLease(call.lease);
  focused(platform, *snapshot.app, snapshot.launchDate, snapshot.axWindow, snapshot.axOwnerWindow, snapshot.windowID,
          snapshot.frame);
  co_return snapshot;
}

void validateWindowIdentity(ToolCall& call, const Snapshot& snapshot, ContentCheck content) {
  Platform& platform = call.host.platform();
  call.host.checkLease(call.lease);
  auto changed = [] { return fail(TextKey::dragWindowChanged); };
  if (snapshot.lease != std::optional<Lease>(call.lease)) throw changed();
  if (!(platform.uptimeSeconds() - snapshot.uptime <= kSnapshotLifetime) || snapshot.app->isTerminated())
    throw changed();
  if (snapshot.app->launchDate() != snapshot.launchDate) throw changed();
  auto current = frame(platform, snapshot.axWindow);
  if (!current || !sameRect(*current, snapshot.frame)) throw changed();
  bool listed = false;
  for (const WindowInfo& entry : platform.windowInfo(snapshot.windowID)) {
    if (entry.number != snapshot.windowID) continue;
    listed = entry.ownerPID == snapshot.app->processIdentifier() && entry.onScreen == true && entry.bounds &&
             sameRect(*entry.bounds, snapshot.frame);
    break;
  }
  if (!listed) throw fail(TextKey::dragWindowHidden);
  if (content == ContentCheck::Compare &&
      axSnapshot(platform, snapshot.axWindow, snapshot.width, snapshot.height, snapshot.imageFrame).digest !=
          snapshot.axDigest)
    throw fail(TextKey::dragContentChanged);
}

}  // namespace norvale::computer
