// The fixture of the action tests: the observation fixture (host in MCP mode
// on the simulated desktop, the editor scene) plus snapshots made by hand
// for the checks, and whole tool calls through the pipeline for the tools.
#pragma once

#include "computer/observe/observations.h"
#include "computer/observe/observe_test_support.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace norvale::computer {

class ActTest : public ObserveTest {
 protected:
  ActTest() : scene(desktop) {}

  // A snapshot of `surface` (a window, or a sheet, menu or popover with its
  // owner) as the snapshot tool would record it now, on a 2x image, listing
  // `elements`.
  Snapshot snapshotOf(int surface, std::vector<int> elements = {}, int owner = 0,
                      std::uint32_t windowID = EditorScene::kWindow) {
    const SimElement& record = desktop.element(surface);
    Snapshot s;
    s.id = newSnapshotID();
    s.uptime = desktop.clock.now();
    for (const RunningApp& running : desktop.runningApplications())
      if (running->processIdentifier() == record.pid) s.app = running;
    s.launchDate = s.app->launchDate();
    s.windowID = windowID;
    s.frame = *record.frame;
    s.imageFrame = *record.frame;
    s.axWindow = desktop.handle(surface);
    s.axOwnerWindow = desktop.handle(owner ? owner : surface);
    for (int id : elements) s.elements.push_back(desktop.handle(id));
    s.width = static_cast<std::int64_t>(record.frame->width * 2);
    s.height = static_cast<std::int64_t>(record.frame->height * 2);
    s.lease = lease;
    return s;
  }

  // Runs a synchronous check inside a tool call over `arguments`; "ok" or
  // "CODE message".
  std::string check(std::function<void(ToolCall&)> body, json::Object arguments = {}) {
    auto outcome = start(
        [body](ToolCall& call) -> Task<bool> {
          body(call);
          co_return true;
        },
        std::move(arguments));
    return outcome->failure();
  }

  // The HitTargetDiagnostics of a failed check, as JSON text.
  std::string hitDiagnostics(std::function<void(ToolCall&)> body) {
    auto outcome = start(
        [body](ToolCall& call) -> Task<bool> {
          body(call);
          co_return true;
        });
    try {
      outcome->get();
    } catch (const HostError& error) {
      if (!error.diagnostics) return "none";
      return *json::write(error.diagnostics->json());
    }
    return "passed";
  }

  // Another application's window in front of the editor, covering `frame`.
  int coverWith(Rect frame, std::int32_t pid = 601, std::uint32_t windowID = 61) {
    if (!desktop.hasApp(pid)) desktop.addApp(pid, "Cover", "com.example.cover");
    int window = desktop.addElement(pid, 0, "AXWindow", frame, "Cover").id;
    desktop.addWindow(windowID, pid, "Cover", frame);
    desktop.orderFront(windowID);
    return window;
  }

  EditorScene scene;
};

}  // namespace norvale::computer
