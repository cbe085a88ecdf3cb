// The fixture of the action tests: the observation fixture (host in MCP mode
// on the simulated desktop, the editor scene) plus snapshots made by hand
// for the checks, and whole tool calls through the pipeline for the tools.
#pragma once

#include "computer/act/field_tools.h"
#include "computer/act/keyboard_tools.h"
#include "computer/act/pointer_tools.h"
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
    auto outcome = start([body](ToolCall& call) -> Task<bool> {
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

// Whole tool calls through the pipeline, with the observation and action
// tools registered. Pauses move the clock by exactly their length (and let
// the loop turn once), so event timestamps are exact.
class ToolTest : public ActTest {
 protected:
  ToolTest() {
    desktop.autoAdvance = true;
    observations = registerObservationTools(*host);
    registerPointerTools(*host, observations);
    registerKeyboardTools(*host, observations);
    registerFieldTools(*host, observations);
  }

  // One "tools/call" through the pipeline; the reply line.
  std::string call(const std::string& tool, const json::Object& arguments) {
    lines.clear();
    send(HostFixture::call(std::to_string(++nextID_), tool, *json::write(arguments)));
    for (int i = 0; i < 10000 && lines.empty(); ++i) poll();
    return lines.empty() ? std::string() : lines.front();
  }
  // "ok" or "CODE message" of a reply.
  static std::string failureOf(const std::string& line) {
    auto reply = json::parseObject(line);
    if (!reply) return "no reply";
    if (reply->at("result").at("isError") != true) return "ok";
    return codeOf(line) + " " + messageOf(line);
  }
  // The text content of a successful reply.
  static json::Object resultOf(const std::string& line) {
    auto reply = *json::parseObject(line);
    return *json::parseObject(reply.at("result").at("content").at(0).at("text").as_string());
  }
  // Takes a snapshot of the editor window; its id. The events, pauses and
  // hit tests recorded so far are cleared, so a test sees only the action's.
  std::string snapshot(std::uint32_t window = EditorScene::kWindow) {
    std::string line = call("snapshot", {{"app_bundle_id", "com.example.editor"}, {"window_id", window}});
    EXPECT_EQ(failureOf(line), "ok") << line;
    json::Object result = resultOf(line);
    imageWidth = static_cast<double>(result.at("width").as_int64());
    imageHeight = static_cast<double>(result.at("height").as_int64());
    desktop.postedEvents.clear();
    desktop.pauses.clear();
    desktop.hitTests = 0;
    return std::string(result.at("snapshot_id").as_string());
  }
  // The image point of the last snapshot that shows screen point `p` of the
  // editor window.
  json::Object at(Point p) const {
    return {{"x", (p.x - EditorScene::kFrame.x) * imageWidth / EditorScene::kFrame.width},
            {"y", (p.y - EditorScene::kFrame.y) * imageHeight / EditorScene::kFrame.height}};
  }
  // The arguments of an action on a fresh snapshot at screen point `p`,
  // with `more` added.
  json::Object on(Point p, json::Object more = {}) {
    std::string id = snapshot();
    json::Object arguments = at(p);
    arguments["snapshot_id"] = id;
    for (const auto& member : more) arguments[member.key()] = member.value();
    return arguments;
  }
  // A cancellation notification as the parent sends it, received while the
  // loop runs (from a pause, say); it only counts, nothing runs meanwhile.
  void cancel() {
    host->receive(
        *json::parseObject(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":1}})"));
  }

  std::shared_ptr<Observations> observations;
  double imageWidth = 0, imageHeight = 0;

 private:
  int nextID_ = 0;
};

}  // namespace norvale::computer
