#include "computer/act/pointer_tools.h"

#include "computer/act/act_test_support.h"
#include "computer/act/pointer_events.h"

#include <gmock/gmock.h>

namespace norvale::computer {
namespace {

constexpr Point kButtonCentre{130, 70};
constexpr double kMillisecond = 1e6;  // nanoseconds

// One recorded event in a line: type, button, click state, flags, location,
// wheels, key code and characters where they apply.
std::string describe(const InputEvent& e) {
  std::string text = std::to_string(static_cast<int>(e.type));
  switch (e.type) {
    case EventType::ScrollWheel:
      text += " wheels " + std::to_string(e.wheel1) + "," + std::to_string(e.wheel2);
      break;
    case EventType::KeyDown:
    case EventType::KeyUp:
      text += " key " + std::to_string(e.keyCode);
      break;
    default:
      text += " button " + std::to_string(static_cast<int>(e.button)) + " click " + std::to_string(e.clickState);
      break;
  }
  char flags[32];
  std::snprintf(flags, sizeof flags, " flags %#llx", static_cast<unsigned long long>(e.flags));
  text += flags;
  char location[64];
  std::snprintf(location, sizeof location, " at %.2f,%.2f", e.location.x, e.location.y);
  if (e.type != EventType::KeyDown && e.type != EventType::KeyUp) text += location;
  return text;
}

class PointerTest : public ToolTest {
 protected:
  std::vector<std::string> events() const {
    std::vector<std::string> out;
    for (const InputEvent& e : desktop.postedEvents) out.push_back(describe(e));
    return out;
  }
  // Milliseconds of each event after the first.
  std::vector<double> times() const {
    std::vector<double> out;
    for (const InputEvent& e : desktop.postedEvents)
      out.push_back(static_cast<double>(e.timestampNanoseconds - desktop.postedEvents.front().timestampNanoseconds) /
                    kMillisecond);
    return out;
  }
};

TEST(MouseFlags, TheFourModifiersAndNothingElse) {
  EXPECT_EQ(mouseFlags({}), 0u);
  EXPECT_EQ(mouseFlags({"command"}), 0x100000u);
  EXPECT_EQ(mouseFlags({"shift", "option", "control"}), 0x20000u | 0x80000u | 0x40000u);
  EXPECT_EQ(mouseFlags({"cmd", "shift"}), 0x20000u);
}

TEST_F(PointerTest, ASingleLeftClickIsDownAndUp20MillisecondsApart) {
  std::string line = call("click", on(kButtonCentre, {{"modifiers", json::Array{"shift", "command"}}}));
  EXPECT_EQ(json::write(resultOf(line)),
            R"({"app_bundle_id":"com.example.editor","event_sent":true,"next":"nextEvent","window_id":11})");
  EXPECT_THAT(events(), ::testing::ElementsAre("1 button 0 click 1 flags 0x120000 at 130.00,70.00",
                                               "2 button 0 click 1 flags 0x120000 at 130.00,70.00"));
  EXPECT_THAT(times(), ::testing::ElementsAre(0, ::testing::DoubleNear(20, 1e-3)));
  EXPECT_NEAR(static_cast<double>(desktop.postedEvents[0].timestampNanoseconds),
              desktop.clock.now() * 1e9 - 20 * kMillisecond, 1e3);
  EXPECT_EQ(desktop.hitTests, 1);
}

TEST_F(PointerTest, ARightDoubleClickChecksBeforeEachClick) {
  std::string line = call("click", on(kButtonCentre, {{"button", "right"}, {"click_count", 2}}));
  EXPECT_EQ(failureOf(line), "ok");
  EXPECT_THAT(events(), ::testing::ElementsAre("3 button 1 click 1 flags 0 at 130.00,70.00",
                                               "4 button 1 click 1 flags 0 at 130.00,70.00",
                                               "3 button 1 click 2 flags 0 at 130.00,70.00",
                                               "4 button 1 click 2 flags 0 at 130.00,70.00"));
  // No pause between the up of the first click and the down of the second.
  EXPECT_THAT(times(), ::testing::ElementsAre(0, ::testing::DoubleNear(20, 1e-3), ::testing::DoubleNear(20, 1e-3),
                                              ::testing::DoubleNear(40, 1e-3)));
  EXPECT_EQ(desktop.hitTests, 2);
}

TEST_F(PointerTest, TheClickHasItsEffect) {
  EXPECT_EQ(failureOf(call("click", on(Point{200, 110}))), "ok");
  EXPECT_EQ(desktop.app(EditorScene::kPid).focusedElement, scene.field);
  EXPECT_EQ(failureOf(call("click", on(kButtonCentre))), "ok");
  EXPECT_EQ(desktop.app(EditorScene::kPid).focusedElement, scene.button);
}

TEST_F(PointerTest, ACancellationBetweenTheTwoClicksStopsAfterTheFirst) {
  json::Object arguments = on(kButtonCentre, {{"click_count", 2}});
  desktop.duringPause = [&](int number, double) {
    if (number == 1) cancel();
  };
  EXPECT_EQ(failureOf(call("click", arguments)), "CANCELLED approvalEnded");
  EXPECT_THAT(events(), ::testing::ElementsAre("1 button 0 click 1 flags 0 at 130.00,70.00",
                                               "2 button 0 click 1 flags 0 at 130.00,70.00"));
}

TEST_F(PointerTest, APauseThatFailsStillReleasesTheButton) {
  json::Object arguments = on(kButtonCentre, {{"click_count", 2}});
  desktop.duringPause = [](int, double) { throw PlatformError("interrupted"); };
  EXPECT_EQ(failureOf(call("click", arguments)), "NATIVE_ERROR actionUnconfirmed");
  EXPECT_THAT(events(), ::testing::ElementsAre("1 button 0 click 1 flags 0 at 130.00,70.00",
                                               "2 button 0 click 1 flags 0 at 130.00,70.00"));
}

TEST_F(PointerTest, APointOnAnotherWindowPostsNothing) {
  for (const char* tool : {"click", "hover", "scroll"}) {
    SCOPED_TRACE(tool);
    json::Object arguments = on(kButtonCentre);
    if (std::string(tool) == "scroll") arguments["vertical"] = 1;
    int cover = coverWith(Rect{100, 50, 100, 100}, 601, 61);
    std::string line = call(tool, arguments);
    EXPECT_EQ(failureOf(line), "TARGET_OBSCURED hitOtherWindow");
    EXPECT_EQ(toolError(line),
              R"({"diagnostics":{"ancestors_checked":0,"ax_hit_result":0,"window_resolution":"different_process"},)"
              R"("error":"TARGET_OBSCURED","message":"hitOtherWindow"})");
    EXPECT_TRUE(desktop.postedEvents.empty());
    desktop.closeWindow(61, cover);
  }
}

TEST_F(PointerTest, WindowsAndGrabsTheWindowListLeavesOutPostNothing) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    const char* resolution;
  };
  int coverElement = 0;
  const Case cases[] = {
      {"a notification bubble without accessibility",
       [&] {
         desktop.addWindow(81, 0, "", Rect{100, 50, 100, 100}).managed = false;
         desktop.orderFront(81);
       },
       "hit_unavailable"},
      {"another application's popup menu",
       [&] {
         coverElement = coverWith(Rect{100, 50, 100, 100}, 601, 81);
         desktop.window(81).managed = false;
       },
       "different_process"},
      {"another client holding the pointer", [&] { desktop.pointerGrab = 700; }, "different_surface"},
  };
  for (const Case& c : cases) {
    for (const char* tool : {"click", "hover", "scroll"}) {
      SCOPED_TRACE(std::string(c.name) + ", " + tool);
      json::Object arguments = on(kButtonCentre);
      if (std::string(tool) == "scroll") arguments["vertical"] = 1;
      desktop.deliveries.clear();
      c.arrange();
      std::string line = call(tool, arguments);
      EXPECT_EQ(codeOf(line), "TARGET_OBSCURED");
      EXPECT_NE(toolError(line).find(c.resolution), std::string::npos) << toolError(line);
      EXPECT_TRUE(desktop.postedEvents.empty());
      EXPECT_TRUE(desktop.deliveries.empty());
      desktop.pointerGrab.reset();
      desktop.closeWindow(81, coverElement);
      coverElement = 0;
    }
  }
}

TEST_F(PointerTest, EventsThatCannotBeCreated) {
  struct Case {
    const char* tool;
    json::Object more;
    int creatable;
    const char* failure;
    std::size_t posted;
  };
  const Case cases[] = {
      {"click", {}, 1, "EVENT_FAILED mouseEventFailed", 0},
      {"click", {{"click_count", 2}}, 3, "EVENT_FAILED mouseEventFailed", 2},
      {"hover", {}, 0, "EVENT_FAILED hoverEventFailed", 0},
      {"scroll", {{"vertical", -2}}, 0, "EVENT_FAILED scrollEventFailed", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tool);
    json::Object arguments = on(kButtonCentre, c.more);
    desktop.eventsCreatable = c.creatable;
    EXPECT_EQ(failureOf(call(c.tool, arguments)), c.failure);
    EXPECT_EQ(desktop.postedEvents.size(), c.posted);
    desktop.eventsCreatable.reset();
  }
}

TEST_F(PointerTest, PointsOutsideTheImageOrTheWindow) {
  json::Object arguments = on(kButtonCentre);
  arguments["x"] = imageWidth;
  EXPECT_EQ(failureOf(call("click", arguments)), "INVALID_COORDINATES pointOutsideImage");
  EXPECT_TRUE(desktop.postedEvents.empty());
}

TEST_F(PointerTest, ASnapshotServesOneAction) {
  json::Object arguments = on(kButtonCentre);
  EXPECT_EQ(failureOf(call("click", arguments)), "ok");
  EXPECT_EQ(failureOf(call("click", arguments)), "STALE_SNAPSHOT snapshotStale");
  EXPECT_EQ(desktop.postedEvents.size(), 2u);
}

TEST_F(PointerTest, HoverMovesThenStays) {
  struct Case {
    json::Object more;
    std::vector<double> pauses;
  };
  const Case cases[] = {
      {{}, {0.25}},
      {{{"duration_ms", 0}}, {}},
      {{{"duration_ms", 1000}}, {1.0}},
  };
  for (const Case& c : cases) {
    json::Object arguments = on(kButtonCentre, c.more);
    const double start = desktop.clock.now();
    EXPECT_EQ(failureOf(call("hover", arguments)), "ok");
    EXPECT_THAT(events(), ::testing::ElementsAre("5 button 0 click 0 flags 0 at 130.00,70.00"));
    EXPECT_EQ(desktop.pauses, c.pauses);
    double waited = c.pauses.empty() ? 0 : c.pauses.front();
    EXPECT_NEAR(desktop.clock.now() - start, waited, 1e-9);
  }
}

TEST_F(PointerTest, HoverEndsWithALeaseCheck) {
  json::Object arguments = on(kButtonCentre, {{"duration_ms", 500}});
  desktop.duringPause = [&](int, double) { changeLease(); };
  EXPECT_EQ(failureOf(call("hover", arguments)), "CANCELLED approvalEnded");
  EXPECT_EQ(desktop.postedEvents.size(), 1u);
}

TEST_F(PointerTest, ScrollPostsOneLineEventAtThePoint) {
  std::string line = call("scroll", on(kButtonCentre, {{"vertical", 0}, {"horizontal", 3}}));
  EXPECT_EQ(failureOf(line), "ok");
  EXPECT_THAT(events(), ::testing::ElementsAre("22 wheels 0,3 flags 0 at 130.00,70.00"));
  EXPECT_EQ(desktop.postedEvents.front().timestampNanoseconds, 0u);
  EXPECT_TRUE(desktop.pauses.empty());
}

TEST_F(PointerTest, TheWindowMustStillHaveFocus) {
  json::Object arguments = on(kButtonCentre);
  // After the snapshot, and after the re-check brings the window forward,
  // the application loses the front before the first event.
  desktop.app(EditorScene::kPid).neverFocuses = true;
  coverWith(Rect{1200, 0, 10, 10});
  desktop.setFrontmost(601);
  EXPECT_EQ(codeOf(call("click", arguments)), "ACTIVATION_FAILED");
  EXPECT_TRUE(desktop.postedEvents.empty());
}

}  // namespace
}  // namespace norvale::computer
