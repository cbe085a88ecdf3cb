#include "computer/observe/observations.h"

#include "computer/core/arguments.h"
#include "computer/observe/observe_test_support.h"
#include "shared/digest.h"

#include <gmock/gmock.h>

namespace norvale::computer {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* kMeta = R"("_meta":{"x-codex-turn-metadata":{"thread_id":"th","turn_id":"tu"}})";

class SnapshotTest : public ObserveTest {
 protected:
  SnapshotTest() : scene(desktop) { observations = registerObservationTools(*host); }

  // Runs one tool call through the whole pipeline; returns its reply line.
  std::string call(const std::string& tool, const std::string& arguments) {
    lines.clear();
    host->receive(*json::parseObject(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":")" + tool +
                                     R"(","arguments":)" + arguments + "," + kMeta + "}}"));
    poll();
    for (int i = 0; i < 500 && lines.empty(); ++i) advance(1.0 / 128);
    return lines.empty() ? std::string() : lines.front();
  }
  std::string snapshotCall(std::uint32_t window = EditorScene::kWindow) {
    return call("snapshot", R"({"app_bundle_id":"com.example.editor","window_id":)" + std::to_string(window) + "}");
  }
  static json::Object textOf(const std::string& line) {
    auto reply = *json::parseObject(line);
    return *json::parseObject(reply.at("result").at("content").at(0).at("text").as_string());
  }
  static std::string failureOf(const std::string& line) {
    auto reply = *json::parseObject(line);
    if (reply.at("result").at("isError") != true) return "ok";
    json::Object error = textOf(line);
    return std::string(error.at("error").as_string()) + " " + std::string(error.at("message").as_string());
  }
  // Takes a snapshot and returns its id.
  std::string snapshot(std::uint32_t window = EditorScene::kWindow) {
    std::string line = snapshotCall(window);
    EXPECT_EQ(failureOf(line), "ok") << line;
    return std::string(textOf(line).at("snapshot_id").as_string());
  }
  // checkedSnapshot as an action tool would run it.
  std::string check(const std::string& id) {
    auto outcome = start([this](ToolCall& c) { return checkedSnapshot(c, *observations); }, {{"snapshot_id", id}});
    for (int i = 0; i < 300 && !outcome->done; ++i) advance(1.0 / 128);
    return outcome->failure();
  }

  EditorScene scene;
  std::shared_ptr<Observations> observations;
};

TEST_F(SnapshotTest, SnapshotOfAWindowOnA2xDisplay) {
  std::string line = snapshotCall();
  auto reply = *json::parseObject(line);
  ASSERT_EQ(reply.at("result").at("isError"), false) << line;
  const json::Array& content = reply.at("result").at("content").as_array();
  ASSERT_EQ(content.size(), 2u);
  EXPECT_THAT(std::string(content[0].at("text").as_string()), Not(HasSubstr("png_base64")));
  EXPECT_EQ(content[1].at("mimeType"), "image/png");

  json::Object result = textOf(line);
  EXPECT_TRUE(isUuid(result.at("snapshot_id").as_string()));
  EXPECT_EQ(result.at("snapshot_id").as_string(), [&] {
    std::string id(result.at("snapshot_id").as_string());
    for (char& c : id) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return id;
  }());
  EXPECT_EQ(result.at("captured_at"), "2025-12-06T06:03:20Z");
  EXPECT_EQ(result.at("expires_in_seconds"), 30);
  EXPECT_EQ(result.at("app_bundle_id"), "com.example.editor");
  EXPECT_EQ(result.at("pid"), EditorScene::kPid);
  EXPECT_EQ(result.at("window_id"), 11);
  EXPECT_EQ(result.at("title"), "Notes");
  EXPECT_EQ(result.at("surface_role"), "AXWindow");
  EXPECT_EQ(result.at("width"), 1598);
  EXPECT_EQ(result.at("height"), 1278);
  EXPECT_EQ(result.at("coordinate_origin"), "coordinateOrigin");
  EXPECT_EQ(json::write(result.at("capture_geometry")),
            R"({"capture_pixels_wh":[1598,1278],"capture_window_id":11,"crop_pixels_xywh":[0,0,1598,1278],)"
            R"("image_frame_xywh":[100,50,1000,800]})");
  EXPECT_EQ(result.at("elements").as_array().size(), 4u);
  EXPECT_EQ(result.at("elements").at(3).at("protected"), true);
  EXPECT_EQ(result.at("elements_truncated"), false);
  EXPECT_EQ(observations->snapshots.size(), 1u);
  EXPECT_EQ(desktop.activations, 0);
}

// Where a compositor draws the picture in its own process, the elements are
// listed meanwhile: a change made while it draws is not in the list. The
// picture is the same, and every check on it still holds.
TEST_F(SnapshotTest, ElementsAreListedWhileACompositorDrawsThePicture) {
  auto picture = [](const std::string& line) {
    return std::string(json::parseObject(line)->at("result").at("content").at(1).at("data").as_string());
  };
  auto elements = [&](const std::string& line) { return *json::write(textOf(line).at("elements")); };
  const std::string here = snapshotCall();
  desktop.capturesDrawnElsewhere = true;
  const std::string elsewhere = snapshotCall();
  EXPECT_EQ(picture(elsewhere), picture(here));
  EXPECT_EQ(elements(elsewhere), elements(here));

  desktop.window(11).duringCapture = [&] { desktop.element(scene.field).attributes["AXValue"] = std::string("typed"); };
  EXPECT_THAT(elements(snapshotCall()), Not(HasSubstr("typed")));
  desktop.capturesDrawnElsewhere = false;
  EXPECT_THAT(elements(snapshotCall()), HasSubstr("typed")) << "listed after the capture";

  desktop.capturesDrawnElsewhere = true;
  desktop.window(11).duringCapture = [&] { desktop.moveWindow(11, 5, 0, scene.window); };
  EXPECT_EQ(failureOf(snapshotCall()), "WINDOW_CHANGED windowMovedDuringCapture");
  desktop.window(11).duringCapture = nullptr;
  desktop.window(11).captureFails = true;
  EXPECT_EQ(failureOf(snapshotCall()), "CAPTURE_FAILED captureFailed");
}

TEST_F(SnapshotTest, FailuresBeforeTheCapture) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::uint32_t window;
    const char* expected;
  };
  const Case cases[] = {
      {"unknown window", [] {}, 12, "WINDOW_NOT_FOUND windowNotInApp"},
      {"no screen recording", [&] { desktop.screenCapture = false; }, 11,
       "SCREEN_RECORDING_REQUIRED screenRecordingRequired"},
      {"no accessibility", [&] { desktop.accessibility = false; }, 11, "ACCESSIBILITY_REQUIRED accessibilityRequired"},
      {"capture fails", [&] { desktop.window(11).captureFails = true; }, 11, "CAPTURE_FAILED captureFailed"},
      {"image one pixel narrow", [&] { desktop.window(11).captureWidthDelta = -1; }, 11,
       "CAPTURE_GEOMETRY captureUnexpectedGeometry"},
      {"window moves during capture",
       [&] { desktop.window(11).duringCapture = [&] { desktop.moveWindow(11, 5, 0, scene.window); }; }, 11,
       "WINDOW_CHANGED windowMovedDuringCapture"},
      {"focus leaves before the end",
       [&] {
         desktop.window(11).duringCapture = [&] {
           desktop.focus(desktop.addElement(EditorScene::kPid, 0, "AXWindow", Rect{0, 0, 5, 5}).id);
         };
       },
       11, "WINDOW_CHANGED activeSurfaceChanged"},
  };
  std::string first = snapshot();
  for (const Case& c : cases) {
    c.arrange();
    EXPECT_EQ(failureOf(snapshotCall(c.window)), c.expected) << c.name;
    desktop.screenCapture = desktop.accessibility = true;
    desktop.window(11).captureFails = false;
    desktop.window(11).captureWidthDelta = 0;
    desktop.window(11).duringCapture = nullptr;
    desktop.moveWindow(11, -desktop.window(11).frame.x + 100, 0, 0);
    desktop.element(scene.window).frame = EditorScene::kFrame;
    desktop.focus(scene.field);
  }
  // Failed snapshots leave the stored one in place.
  EXPECT_EQ(observations->snapshots.size(), 1u);
  EXPECT_EQ(check(first), "ok");
}

TEST_F(SnapshotTest, ABackgroundApplicationIsActivatedAndGivenTime) {
  desktop.addApp(502, "Other", "com.example.other");
  desktop.setFrontmost(502);
  desktop.app(EditorScene::kPid).activationDelay = 0.1;
  lines.clear();
  host->receive(*json::parseObject(
      std::string(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"snapshot","arguments":)") +
      R"({"app_bundle_id":"com.example.editor","window_id":11},)" + kMeta + "}}"));
  poll();
  EXPECT_TRUE(lines.empty());
  EXPECT_EQ(desktop.activations, 1);
  advance(0.12);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(failureOf(lines[0]), "ok");
  EXPECT_EQ(desktop.activations, 1);  // the pause was enough: no second activation
}

TEST_F(SnapshotTest, CancellationDuringTheActivationPause) {
  desktop.addApp(502, "Other", "com.example.other");
  desktop.setFrontmost(502);
  lines.clear();
  host->receive(*json::parseObject(
      std::string(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"snapshot","arguments":)") +
      R"({"app_bundle_id":"com.example.editor","window_id":11},)" + kMeta + "}}"));
  poll();
  host->receive(*json::parseObject(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":1}})"));
  advance(0.13);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(failureOf(lines[0]), "CANCELLED approvalEnded");
  EXPECT_TRUE(desktop.performedActions.empty());
}

TEST_F(SnapshotTest, ASheetIsCapturedThroughItsOwner) {
  int sheet = desktop.addElement(EditorScene::kPid, scene.window, "AXSheet", Rect{350, 72, 500, 300}).id;
  desktop.addElement(EditorScene::kPid, sheet, "AXButton", Rect{700, 330, 80, 24}, "OK");
  desktop.addWindow(21, EditorScene::kPid, "", {350, 72, 500, 300}).parentWindow = 11;
  desktop.focus(sheet);
  std::string line = snapshotCall(21);
  ASSERT_EQ(failureOf(line), "ok") << line;
  json::Object result = textOf(line);
  EXPECT_EQ(result.at("surface_role"), "AXSheet");
  EXPECT_EQ(json::write(result.at("capture_geometry")),
            R"({"capture_pixels_wh":[2000,1600],"capture_window_id":11,"crop_pixels_xywh":[500,44,1000,600],)"
            R"("image_frame_xywh":[350,72,500,300]})");
  EXPECT_EQ(result.at("elements").as_array().size(), 2u);
  EXPECT_EQ(result.at("elements").at(1).at("title"), "OK");
}

TEST_F(SnapshotTest, PopoversAndMenusAreCapturedAlone) {
  for (const char* role : {"AXPopover", "AXMenu"}) {
    std::uint32_t id = role[2] == 'P' ? 30 : 31;
    int popup = desktop.addElement(EditorScene::kPid, scene.window, role, Rect{300, 200, 200, 150}).id;
    desktop.addElement(EditorScene::kPid, popup, "AXButton", Rect{310, 210, 80, 24}, "Bold");
    desktop.addWindow(id, EditorScene::kPid, "", {300, 200, 200, 150});
    std::string line = snapshotCall(id);
    ASSERT_EQ(failureOf(line), "ok") << role << line;
    json::Object result = textOf(line);
    EXPECT_EQ(result.at("surface_role"), role);
    EXPECT_EQ(result.at("capture_geometry").at("capture_window_id"), id);
    EXPECT_EQ(result.at("width"), 400);
    EXPECT_EQ(result.at("elements").as_array().size(), 2u);
    desktop.closeWindow(id, popup);
  }
  // A popover whose window-list entry is gone by the final check is not stored.
  int popup = desktop.addElement(EditorScene::kPid, scene.window, "AXPopover", Rect{300, 200, 200, 150}).id;
  desktop.addWindow(32, EditorScene::kPid, "", {300, 200, 200, 150}).duringCapture = [&] {
    desktop.window(32).onScreen = false;
  };
  EXPECT_EQ(failureOf(snapshotCall(32)), "WINDOW_CHANGED popupChanged");
  (void)popup;
}

TEST_F(SnapshotTest, TheStoreKeepsTwoAndEveryActionEmptiesIt) {
  std::string a = snapshot(), b = snapshot(), c = snapshot();
  EXPECT_EQ(check(a), "STALE_SNAPSHOT snapshotStale");  // dropped by the third
  EXPECT_EQ(check(b), "STALE_SNAPSHOT snapshotStale");  // dropped by the failed action
  std::string d = snapshot(), e = snapshot();
  std::string lower = e;
  for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  EXPECT_EQ(check(lower), "ok");
  EXPECT_EQ(check(e), "STALE_SNAPSHOT snapshotStale");  // used up
  EXPECT_EQ(check(d), "STALE_SNAPSHOT snapshotStale");  // emptied with it
  (void)c;
}

TEST_F(SnapshotTest, ConsumeRules) {
  WindowObservations store;
  auto fill = [&] {
    store.insert("AAAAAAAA-0000-0000-0000-000000000001", Snapshot{.windowID = 1});
    store.insert("AAAAAAAA-0000-0000-0000-000000000002", Snapshot{.windowID = 2});
  };
  fill();
  store.insert("aaaaaaaa-0000-0000-0000-000000000002", Snapshot{.windowID = 3});  // replaces, ignoring case
  EXPECT_EQ(store.size(), 2u);
  auto both = store.consume({"aaaaaaaa-0000-0000-0000-000000000002", "AAAAAAAA-0000-0000-0000-000000000001"});
  ASSERT_TRUE(both);
  EXPECT_EQ((*both)[0].windowID, 3u);
  EXPECT_EQ((*both)[1].windowID, 1u);
  EXPECT_EQ(store.size(), 0u);
  for (std::vector<std::string> ids : std::vector<std::vector<std::string>>{
           {},
           {"AAAAAAAA-0000-0000-0000-000000000001", "aaaaaaaa-0000-0000-0000-000000000001"},
           {"AAAAAAAA-0000-0000-0000-000000000001", "AAAAAAAA-0000-0000-0000-000000000002", "x"},
           {"AAAAAAAA-0000-0000-0000-000000000009"}}) {
    fill();
    EXPECT_FALSE(store.consume(ids));
    EXPECT_EQ(store.size(), 0u);
  }
}

TEST_F(SnapshotTest, ASnapshotLivesThirtySeconds) {
  std::string id = snapshot();
  desktop.clock.advance(30);
  EXPECT_EQ(check(id), "ok");
  id = snapshot();
  desktop.clock.advance(30.5);
  EXPECT_EQ(check(id), "STALE_SNAPSHOT snapshotStale");
}

TEST_F(SnapshotTest, ASnapshotBelongsToItsLease) {
  std::string id = snapshot();
  // The lease file names another generation: the lease check of the call
  // fails; a call under the new lease does not find the snapshot either.
  changeLease();
  lease = host->activeLease();
  EXPECT_EQ(check(id), "STALE_SNAPSHOT snapshotStale");
}

// Ended and then the same again (same generation, origin and counter): the
// snapshots of before belong to a lease that ended.
TEST_F(SnapshotTest, ALeaseThatEndsKeepsNoSnapshotWhenItComesBack) {
  struct Case {
    const char* file;
    std::string ended;
    const char* failure;
  };
  const Case cases[] = {
      {"lease.json", R"({"version":1,"active":false})", "CANCELLED taskInactive"},
      {"prefs.json", R"({"version":1,"enabled":false})", "DISABLED enableInSettings"},
      {"lease.json", R"({"version":1,"active":true,"generation":")" + std::string(kGeneration) + R"("})",
       "ORIGIN_UNAVAILABLE taskCheckUnavailable"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failure);
    std::string id = snapshot();
    const std::string before = std::string(c.file) == "lease.json" ? leaseJson() : kPreferences;
    folder.write(c.file, c.ended);
    EXPECT_EQ(failureOf(call("list_apps", "{}")), c.failure);
    folder.write(c.file, before);
    EXPECT_EQ(host->activeLease(), lease) << "the same lease again";
    EXPECT_EQ(check(id), "STALE_SNAPSHOT snapshotStale");
  }
}

TEST_F(SnapshotTest, CheckedSnapshotNoticesChanges) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    const char* expected;
  };
  const Case cases[] = {
      {"unchanged", [] {}, "ok"},
      {"typed character",
       [&] {
         auto event = desktop.createKeyboardEvent(0, true);
         event->characters.assign(1, u'!');
         desktop.postEvent(*event);
       },
       "CONTENT_CHANGED contentChangedOnActivation"},
      {"relaunch", [&] { desktop.relaunch(EditorScene::kPid, 600 + static_cast<int>(lines.size())); },
       "WINDOW_CHANGED capturedWindowChanged"},
      {"window moved", [&] { desktop.moveWindow(11, 0, 1, scene.window); }, "WINDOW_CHANGED capturedWindowChanged"},
      {"no accessibility", [&] { desktop.accessibility = false; }, "ACCESSIBILITY_REQUIRED accessibilityRequired"},
      {"no screen recording", [&] { desktop.screenCapture = false; },
       "SCREEN_RECORDING_REQUIRED screenRecordingRequired"},
      {"another application in front",
       [&] {
         desktop.addApp(900, "Front", "com.example.front").neverFocuses = false;
         desktop.setFrontmost(900);
       },
       "ok"},
  };
  for (const Case& c : cases) {
    SimDesktop& d = desktop;
    std::int32_t pid = d.runningApplications("com.example.editor").front()->processIdentifier();
    d.setFrontmost(pid);
    d.focus(scene.field);
    std::string id = snapshot();
    c.arrange();
    EXPECT_EQ(check(id), c.expected) << c.name;
    d.accessibility = d.screenCapture = true;
    d.moveWindow(11, 0, -(d.window(11).frame.y - 50), scene.window);
  }
}

TEST_F(SnapshotTest, IdentityValidationWithoutActivation) {
  auto validate = [&](ContentCheck content) {
    auto taken = observations->snapshots.consume({snapshot()});
    Snapshot s = taken->front();
    return [this, s, content]() {
      json::Object none;
      ToolArguments valid(none);
      ToolCall call{*host, valid, lease};
      return computer::failureOf([&] { validateWindowIdentity(call, s, content); });
    };
  };
  auto ok = validate(ContentCheck::Compare);
  EXPECT_EQ(ok(), "ok");
  desktop.window(11).onScreen = false;
  EXPECT_EQ(ok(), "WINDOW_CHANGED dragWindowHidden");
  desktop.window(11).onScreen = true;
  desktop.element(scene.field).attributes["AXValue"] = std::string("changed");
  EXPECT_EQ(ok(), "CONTENT_CHANGED dragContentChanged");
  EXPECT_EQ(validate(ContentCheck::Skip)(), "ok");
  auto moved = validate(ContentCheck::Skip);
  desktop.moveWindow(11, 1, 0, scene.window);
  EXPECT_EQ(moved(), "WINDOW_CHANGED dragWindowChanged");
  desktop.element(scene.window).frame = EditorScene::kFrame;
  EXPECT_EQ(moved(), "WINDOW_CHANGED dragWindowHidden");  // the list entry still sits 1 point off
  desktop.clock.advance(31);
  EXPECT_EQ(moved(), "WINDOW_CHANGED dragWindowChanged");
  EXPECT_EQ(desktop.activations, 0);
}

TEST_F(SnapshotTest, InvalidationEmptiesTheStore) {
  snapshot();
  bool dropped = false;
  observations->dropMenuAndDragPlan = [&] { dropped = true; };
  host->invalidateObservations();
  EXPECT_EQ(observations->snapshots.size(), 0u);
  EXPECT_TRUE(dropped);
}

TEST(NoDesktopTest, Iso8601AndIds) {
  EXPECT_EQ(iso8601(0), "1970-01-01T00:00:00Z");
  EXPECT_EQ(iso8601(1765546194.9), "2025-12-12T13:29:54Z");
  std::string a = newSnapshotID(), b = newSnapshotID();
  EXPECT_NE(a, b);
  EXPECT_TRUE(isUuid(a));
  EXPECT_EQ(a[14], '4');
}

}  // namespace
}  // namespace norvale::computer
