#include "computer/observe/window_resolution.h"

#include "computer/core/diagnostics_json.h"
#include "computer/core/host_error.h"
#include "computer/observe/apps.h"
#include "computer/observe/ax_readers.h"

#include <deque>

namespace norvale::computer {

namespace {

constexpr std::size_t kFrameDeltasPerAttempt = 3;

bool isExpandableRole(std::string_view role) {
  for (std::string_view r : {"AXWindow", "AXSheet", "AXPopover", "AXMenu", "AXGroup", "AXSplitGroup", "AXToolbar",
                             "AXPopUpButton", "AXMenuButton", "AXMenuItem", "AXButton"})
    if (role == r) return true;
  return false;
}

bool isPlainCandidate(Platform& platform, const AXElement& element, std::int32_t pid) {
  return pidOf(platform, element) == pid && roleOf(platform, element) == "AXWindow";
}

std::vector<double> xywh(const Rect& r) { return {r.x, r.y, r.width, r.height}; }

json::Object attemptJson(const WindowMatchAttempt& a) {
  json::Array deltas;
  for (const auto& d : a.titleMatchedFrameDeltas) deltas.push_back(finiteNumbers(d));
  return {{"attempt", a.attempt},
          {"screen_frame_xywh", finiteNumbers(a.screenFrame)},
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

}  // namespace

json::Object WindowMatchDiagnostics::json() const {
  json::Array list;
  for (const auto& a : attempts) list.push_back(attemptJson(a));
  return {{"window_id", windowID}, {"attempts", std::move(list)}};
}

SurfaceSearch searchSurfaces(Platform& platform, const AXElementList& axWindows, std::int32_t pid,
                             const Rect& windowFrame, SurfaceScope scope) {
  struct Entry {
    AXElement element;
    AXElement owner;
    int level;
  };
  AXElementList owners;
  for (const AXElement& candidate : axWindows)
    if (isPlainCandidate(platform, candidate, pid)) owners.push_back(candidate);
  std::deque<Entry> queue;
  if (scope == SurfaceScope::Everything)
    for (const AXElement& owner : owners) queue.push_back({owner, owner, 0});
  for (const AXElement& element : axWindows) {
    if (pidOf(platform, element) != pid || !isSurfaceRole(roleOf(platform, element))) continue;
    for (const AXElement& owner : owners) {
      if (walksUpTo(platform, element, owner, pid)) {
        queue.push_back({element, owner, 0});
        break;
      }
    }
  }

  SurfaceSearch result;
  AXElementList visited;
  while (!queue.empty()) {
    if (visited.size() >= static_cast<std::size_t>(kSurfaceSearchVisits)) {
      result.truncated = true;
      break;
    }
    Entry entry = std::move(queue.front());
    queue.pop_front();
    bool seen = false;
    for (const AXElement& v : visited)
      if (platform.axEqual(entry.element, v)) seen = true;
    if (seen) continue;
    visited.push_back(entry.element);

    if (pidOf(platform, entry.element) != pid) continue;
    auto role = text(platform, entry.element, "AXRole");
    if (!role) continue;
    if (isSurfaceRole(*role)) {
      AXElement attached = axElement(platform, entry.element, "AXWindow");
      auto rect = frame(platform, entry.element);
      if (roleOf(platform, entry.owner) == "AXWindow" && pidOf(platform, entry.owner) == pid &&
          (!attached || platform.axEqual(attached, entry.owner)) &&
          walksUpTo(platform, entry.element, entry.owner, pid) && rect && sameRect(*rect, windowFrame))
        result.surfaces.push_back(AXSurface{entry.element, entry.owner, *role == "AXSheet"});
    }
    if (scope == SurfaceScope::Everything && isExpandableRole(*role)) {
      auto children = discoveryChildren(platform, entry.element);
      if (!children) {
        result.truncated = true;
      } else if (children->empty()) {
      } else if (entry.level > kSurfaceSearchDeepestLevel) {
        result.truncated = true;
      } else {
        for (std::size_t i = 0; i < children->size() && i < kSurfaceSearchChildren; ++i)
          queue.push_back({(*children)[i], entry.owner, entry.level + 1});
        if (children->size() > kSurfaceSearchChildren) result.truncated = true;
      }
    }
  }
  return result;
}

Task<ResolvedWindow> axWindow(ToolCall& call, const RunningApplication& app, std::uint32_t windowID) {
  Platform& platform = call.host.platform();
  if (!platform.accessibilityTrusted()) throw fail(TextKey::accessibilityRequired);
  const std::int32_t pid = app.processIdentifier();
  AXElement application = platform.axApplication(pid);
  if (application) platform.axSetMessagingTimeout(application, kApplicationTimeout);
  WindowMatchDiagnostics diagnostics;
  diagnostics.windowID = windowID;

  for (int counter = 0;; ++counter) {
    std::vector<CaptureWindow> list = co_await windows(platform, app);
    const CaptureWindow* window = nullptr;
    for (const CaptureWindow& w : list)
      if (w.windowID == windowID) {
        window = &w;
        break;
      }
    if (!window) throw fail(TextKey::windowGoneOnActivation);
    call.host.checkLease(call.lease);

    WindowMatchAttempt attempt;
    attempt.attempt = counter + 1;
    attempt.screenFrame = xywh(window->frame);
    attempt.onScreen = window->onScreen;
    AXRead read = application ? platform.axAttribute(application, "AXWindows") : AXRead{kAXErrorInvalidElement, {}};
    attempt.axWindowsResult = read.error;
    const AXElementList* axWindows = read.as<AXElementList>();
    attempt.axWindowsListValid = axWindows != nullptr;
    attempt.accessibleWindows = axWindows ? static_cast<std::int64_t>(axWindows->size()) : 0;
    const std::string title = window->title.value_or("");

    AXElement exact;
    if (axWindows) {
      for (const AXElement& candidate : *axWindows) {
        if (!isPlainCandidate(platform, candidate, pid)) continue;
        bool titleMatch = titleOf(platform, candidate) == title;
        if (titleMatch) ++attempt.titleMatches;
        auto rect = frame(platform, candidate);
        bool frameMatch = false;
        if (rect) {
          ++attempt.readableFrames;
          frameMatch = sameRect(*rect, window->frame);
          if (frameMatch) ++attempt.frameMatches;
          if (titleMatch && attempt.titleMatchedFrameDeltas.size() < kFrameDeltasPerAttempt)
            attempt.titleMatchedFrameDeltas.push_back({rect->x - window->frame.x, rect->y - window->frame.y,
                                                       rect->width - window->frame.width,
                                                       rect->height - window->frame.height});
        }
        if (titleMatch && frameMatch) {
          ++attempt.exactMatches;
          exact = candidate;
        }
      }
    }
    if (attempt.exactMatches == 1) co_return ResolvedWindow{*window, exact, exact};

    if (attempt.exactMatches == 0 && axWindows) {
      int twins = 0;
      for (const CaptureWindow& w : list)
        if (sameRect(w.frame, window->frame)) ++twins;
      // The application's own dialogs first: one of them that is the
      // window is found without spending the search's visits in its
      // owner's tree (a large document window uses them all up).
      for (SurfaceScope scope : {SurfaceScope::Seeds, SurfaceScope::Everything}) {
        SurfaceSearch search = searchSurfaces(platform, *axWindows, pid, window->frame, scope);
        attempt.accessibleSheets = static_cast<std::int64_t>(search.surfaces.size());
        attempt.sheetSearchTruncated = search.truncated;
        std::vector<AXSurface> kept;
        for (AXSurface& surface : search.surfaces) {
          std::string surfaceTitle = titleOf(platform, surface.element);
          if (surfaceTitle == title || surfaceTitle.empty() || title.empty()) kept.push_back(std::move(surface));
        }
        if (!search.truncated && kept.size() == 1 && window->onScreen && twins == 1)
          co_return ResolvedWindow{*window, kept.front().element, kept.front().owner};
      }
    }

    bool ambiguous = attempt.exactMatches >= 2;
    diagnostics.attempts.push_back(std::move(attempt));
    if (ambiguous || counter == kResolutionAttempts - 1) throw fail(TextKey::windowNotAccessible, {}, diagnostics);
    co_await platform.pause(kResolutionPause);
    call.host.checkLease(call.lease);
  }
}

}  // namespace norvale::computer
