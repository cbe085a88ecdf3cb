#include "computer/act/drag_tools.h"

#include "computer/act/menu_tools.h"
#include "computer/act/pipeline_test_support.h"
#include "computer/core/arguments.h"
#include "computer/platform/sim/sim_drags.h"

#include <gmock/gmock.h>

#include <map>

namespace norvale::computer {
namespace {

using ::testing::ElementsAre;

constexpr std::int32_t kFilesPid = 502;
constexpr std::uint32_t kFilesWindow = 21;

// The editor of the observation tests with a draggable note at (300, 300),
// and beside its window (x 100 to 1100) the window of a second application,
// Files, from x 1100 to 1500, holding a drop target.
class DragTest : public PipelineTest {
 protected:
  DragTest() : scene(desktop) {
    note = desktop.addElement(EditorScene::kPid, scene.window, "AXImage", Rect{300, 300, 40, 40}, "Note").id;
    desktop.addApp(kFilesPid, "Files", "com.example.files");
    filesWindow = desktop.addElement(kFilesPid, 0, "AXWindow", kFilesFrame, "Inbox").id;
    inbox = desktop.addElement(kFilesPid, filesWindow, "AXList", Rect{1150, 100, 300, 600}, "Inbox list").id;
    desktop.addWindow(kFilesWindow, kFilesPid, "Inbox", kFilesFrame);
    desktop.focus(filesWindow);
    desktop.focus(scene.field);
    dragging = SimDragging::attach(desktop);
    dragging->makeDraggable(note);
    dragging->makeDropTarget(inbox);
    observations = registerObservationTools(*host);
    registerMenuTools(*host, *observations);
    plans = registerDragTools(*host, observations);
  }

  static constexpr Rect kFilesFrame{1100, 50, 400, 800};

  // A snapshot of the window; remembers its image mapping.
  std::string snapshot(std::uint32_t window, const char* bundle) {
    std::string line = call(
        "snapshot", std::string(R"({"app_bundle_id":")") + bundle + R"(","window_id":)" + std::to_string(window) + "}");
    EXPECT_EQ(failureOf(line), "ok") << line;
    json::Object result = textOf(line);
    const auto& frame = result.at("capture_geometry").at("image_frame_xywh").as_array();
    mappings[window] = ImageMapping{result.at("width").to_number<double>(),
                                    result.at("height").to_number<double>(),
                                    Rect{frame[0].to_number<double>(), frame[1].to_number<double>(),
                                         frame[2].to_number<double>(), frame[3].to_number<double>()},
                                    {}};
    return std::string(result.at("snapshot_id").as_string());
  }
  std::string editorSnapshot() { return snapshot(EditorScene::kWindow, "com.example.editor"); }
  std::string filesSnapshot() { return snapshot(kFilesWindow, "com.example.files"); }
  // The image point of a screen point in the latest snapshot of `window`.
  std::string imagePoint(std::uint32_t window, Point screen) {
    const ImageMapping& m = mappings.at(window);
    const double x = (screen.x - m.imageFrame.x) * m.imageWidth / m.imageFrame.width;
    const double y = (screen.y - m.imageFrame.y) * m.imageHeight / m.imageFrame.height;
    return "{\"x\":" + std::to_string(x) + ",\"y\":" + std::to_string(y) + "}";
  }
  std::string prepare(const std::string& source, const std::string& target, Point from, Point to,
                      const std::string& extra = "") {
    return call("prepare_drag", R"({"source_snapshot_id":")" + source + R"(","target_snapshot_id":")" + target +
                                    R"(","source_point":)" + imagePoint(EditorScene::kWindow, from) +
                                    R"(,"target_point":)" + imagePoint(kFilesWindow, to) + extra + "}");
  }
  std::string execute(const std::string& plan) { return call("execute_drag", R"({"plan_id":")" + plan + R"("})"); }
  std::string planOf(const std::string& line) {
    EXPECT_EQ(failureOf(line), "ok") << line;
    return failureOf(line) == "ok" ? std::string(textOf(line).at("plan_id").as_string()) : "";
  }
  // The posted pointer events as "down@x,y", "drag@x,y", "up@x,y".
  std::vector<std::string> pointerEvents() const {
    std::vector<std::string> events;
    for (const InputEvent& e : desktop.postedEvents) {
      const char* kind = e.type == EventType::LeftMouseDown      ? "down"
                         : e.type == EventType::LeftMouseDragged ? "drag"
                         : e.type == EventType::LeftMouseUp      ? "up"
                                                                 : "other";
      char text[64];
      std::snprintf(text, sizeof text, "%s@%g,%g", kind, e.location.x, e.location.y);
      events.emplace_back(text);
    }
    return events;
  }

  EditorScene scene;
  int note = 0, filesWindow = 0, inbox = 0;
  std::shared_ptr<SimDragging> dragging;
  std::shared_ptr<Observations> observations;
  std::shared_ptr<DragPlans> plans;
  std::map<std::uint32_t, ImageMapping> mappings;
};

TEST_F(DragTest, ADragMovesTheNoteAlongThePath) {
  std::string id = editorSnapshot();
  desktop.postedEvents.clear();
  desktop.pauses.clear();
  std::string line = call("drag", R"({"snapshot_id":")" + id + R"(","duration_ms":200,"path":[)" +
                                      imagePoint(11, {310, 310}) + "," + imagePoint(11, {610, 510}) + "]}");
  ASSERT_EQ(failureOf(line), "ok") << line;
  EXPECT_EQ(json::write(textOf(line)),
            R"({"app_bundle_id":"com.example.editor","event_sent":true,"next":"nextEvent","window_id":11})");
  // One down, ten dragged events 20 ms apart, one up at the end point.
  std::vector<std::string> events = pointerEvents();
  ASSERT_EQ(events.size(), 12u);
  EXPECT_EQ(events.front(), "down@310,310");
  EXPECT_EQ(events[1], "drag@340,330");
  EXPECT_EQ(events[10], "drag@610,510");
  EXPECT_EQ(events.back(), "up@610,510");
  EXPECT_EQ(desktop.pauses.size(), 10u);
  EXPECT_EQ(desktop.pauses.front(), 0.020);
  EXPECT_THAT(desktop.pauses, ::testing::Each(::testing::AllOf(::testing::Ge(0.0), ::testing::Le(0.020))));
  // Stamped as they go, about 20 ms apart: the test's clock moves in steps
  // of 1/128 s, so a pause ends up to a step late and the next one is that
  // much shorter; the moves span the 200 ms, and the button-up comes right
  // after the last move.
  const std::uint64_t step = 7'812'500u;
  for (std::size_t i = 1; i + 1 < desktop.postedEvents.size(); ++i) {
    const std::uint64_t gap =
        desktop.postedEvents[i].timestampNanoseconds - desktop.postedEvents[i - 1].timestampNanoseconds;
    EXPECT_GT(gap, 20'000'000u - step);
    EXPECT_LT(gap, 20'000'000u + step);
  }
  const std::uint64_t span =
      desktop.postedEvents[10].timestampNanoseconds - desktop.postedEvents[0].timestampNanoseconds;
  EXPECT_GE(span, 200'000'000u);
  EXPECT_LT(span, 200'000'000u + step);
  EXPECT_EQ(desktop.postedEvents[11].timestampNanoseconds, desktop.postedEvents[10].timestampNanoseconds);
  for (const InputEvent& e : desktop.postedEvents) EXPECT_EQ(e.clickState, 1);
  EXPECT_EQ(desktop.element(note).frame, (Rect{600, 500, 40, 40}));
  ASSERT_EQ(dragging->drops().size(), 1u);
  EXPECT_EQ(dragging->drops()[0].target, 0);
}

TEST_F(DragTest, ModifiersAreHeldOnEveryEvent) {
  std::string id = editorSnapshot();
  desktop.postedEvents.clear();
  ASSERT_EQ(failureOf(call("drag", R"({"snapshot_id":")" + id + R"(","modifiers":["shift","option"],"path":[)" +
                                       imagePoint(11, {310, 310}) + "," + imagePoint(11, {410, 310}) + "]}")),
            "ok");
  ASSERT_EQ(desktop.postedEvents.size(), 32u);  // 600 ms: 30 steps
  for (const InputEvent& e : desktop.postedEvents) EXPECT_EQ(e.flags, kEventFlagShift | kEventFlagAlternate);
}

TEST_F(DragTest, DragRefusalsBeforeTheButtonGoesDown) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::function<std::string(const std::string&)> arguments;
    const char* expected;
  };
  auto path = [&](Point from, Point to) {
    return [&, from, to](const std::string& id) {
      return R"({"snapshot_id":")" + id + R"(","path":[)" + imagePoint(11, from) + "," + imagePoint(11, to) + "]}";
    };
  };
  const Case cases[] = {
      {"the end under another window",
       [&] {
         desktop.addApp(503, "Palette", "com.example.palette");
         desktop.addElement(503, 0, "AXWindow", Rect{500, 400, 100, 100}, "Palette");
         desktop.addWindow(31, 503, "Palette", {500, 400, 100, 100});
         desktop.orderFront(31);
       },
       path({310, 310}, {550, 450}), "TARGET_OBSCURED hitOtherWindow"},
      {"the same path once the palette has gone", [&] { desktop.closeWindow(31); }, path({310, 310}, {550, 450}), "ok"},
      {"a path of one point", [] {}, path({310, 310}, {310, 310}), "INVALID_ARGUMENTS dragPathDegenerate"},
      {"events cannot be created", [&] { desktop.eventsCreatable = 2; }, path({310, 310}, {410, 310}),
       "EVENT_FAILED dragEventsFailed"},
      {"a stale snapshot", [] {},
       [](const std::string&) {
         return std::string(
             R"({"snapshot_id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","path":[{"x":1,"y":1},{"x":2,"y":2}]})");
       },
       "STALE_SNAPSHOT snapshotStale"},
  };
  for (const Case& c : cases) {
    std::string id = editorSnapshot();
    c.arrange();
    desktop.postedEvents.clear();
    std::string line = call("drag", c.arguments(id));
    EXPECT_EQ(failureOf(line), c.expected) << c.name;
    if (std::string(c.expected) != "ok") {
      EXPECT_TRUE(desktop.postedEvents.empty()) << c.name;
    }
    desktop.eventsCreatable.reset();
  }
}

TEST_F(DragTest, ACancellationDuringTheDragReleasesTheButtonWhereItWas) {
  std::string id = editorSnapshot();
  desktop.postedEvents.clear();
  desktop.pauses.clear();
  desktop.duringPause = [&](int number, double) {
    if (number == 5)
      host->receive(*json::parseObject(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{}})"));
  };
  std::string line = call("drag", R"({"snapshot_id":")" + id + R"(","duration_ms":200,"path":[)" +
                                      imagePoint(11, {310, 310}) + "," + imagePoint(11, {610, 510}) + "]}");
  // The lease check's code, the drag's message.
  EXPECT_EQ(failureOf(line), "CANCELLED dragInterrupted");
  EXPECT_THAT(pointerEvents(), ElementsAre("down@310,310", "drag@340,330", "drag@370,350", "drag@400,370",
                                           "drag@430,390", "up@430,390"));
  EXPECT_EQ(dragging->carried(), 0);
}

TEST_F(DragTest, PrepareAndExecuteCarryTheNoteIntoTheOtherWindow) {
  std::string source = editorSnapshot();
  std::string target = filesSnapshot();
  std::string line = prepare(source, target, {320, 320}, {1300, 400});
  ASSERT_EQ(failureOf(line), "ok") << line;
  json::Object result = textOf(line);
  std::string plan(result.at("plan_id").as_string());
  EXPECT_TRUE(isUuid(plan));
  result.erase("plan_id");
  EXPECT_EQ(json::write(result),
            R"({"duration_ms":800,"expires_in_seconds":15,"next":"nextPrepareDrag","source_app":"com.example.editor",)"
            R"("source_window":"Notes","target_app":"com.example.files","target_window":"Inbox"})");
  EXPECT_EQ(observations->snapshots.size(), 0u);  // both consumed
  desktop.postedEvents.clear();
  line = execute(plan);
  ASSERT_EQ(failureOf(line), "ok") << line;
  EXPECT_EQ(json::write(textOf(line)), R"({"event_sent":true,"next":"nextExecuteDrag"})");
  std::vector<std::string> events = pointerEvents();
  ASSERT_EQ(events.size(), 42u);  // 800 ms: 40 steps
  EXPECT_EQ(events.front(), "down@320,320");
  EXPECT_EQ(events.back(), "up@1300,400");
  ASSERT_EQ(dragging->drops().size(), 1u);
  EXPECT_EQ(dragging->drops()[0], (SimDragging::Drop{note, inbox, {1300, 400}}));
  EXPECT_THAT(desktop.element(inbox).children, ElementsAre(note));
  // Used once.
  EXPECT_EQ(failureOf(execute(plan)), "STALE_SNAPSHOT dragPlanStale");
}

TEST_F(DragTest, PrepareRefusals) {
  enum class When { BeforeTheSnapshots, AfterThem };
  struct Case {
    const char* name;
    When when;
    std::function<void()> arrange;
    const char* expected;
  };
  const Case cases[] = {
      {"a gap between the windows", When::BeforeTheSnapshots,
       [&] { desktop.moveWindow(kFilesWindow, 50, 0, filesWindow); }, "PATH_NOT_AUTHORIZED dragPathNotAuthorized"},
      {"a third window across the path", When::AfterThem,
       [&] {
         desktop.addApp(503, "Palette", "com.example.palette");
         desktop.addElement(503, 0, "AXWindow", Rect{1000, 300, 200, 200}, "Palette");
         desktop.addWindow(31, 503, "Palette", {1000, 300, 200, 200});
         desktop.orderFront(31);
       },
       "TARGET_OBSCURED dragPathObscured"},
      {"no accessibility", When::AfterThem, [&] { desktop.accessibility = false; },
       "ACCESSIBILITY_REQUIRED accessibilityRequired"},
      {"no screen recording", When::AfterThem, [&] { desktop.screenCapture = false; },
       "SCREEN_RECORDING_REQUIRED screenRecordingRequired"},
      {"a window with a negative size", When::AfterThem,
       [&] {
         desktop.addWindow(32, 0, "", {0, 0, -5, 10});
       },
       "PATH_UNVERIFIABLE dragSurfaceGeometry"},
      {"513 windows on screen", When::AfterThem,
       [&] {
         for (std::uint32_t id = 1000; id < 1511; ++id) desktop.addWindow(id, 0, "", {0, 900, 1, 1});
       },
       "PATH_UNVERIFIABLE dragTooManyWindows"},
      {"the target window moved", When::AfterThem, [&] { desktop.moveWindow(kFilesWindow, 0, 5, filesWindow); },
       "WINDOW_CHANGED dragWindowChanged"},
  };
  for (const Case& c : cases) {
    if (c.when == When::BeforeTheSnapshots) c.arrange();
    std::string source = editorSnapshot();
    std::string target = filesSnapshot();
    if (c.when == When::AfterThem) c.arrange();
    desktop.postedEvents.clear();
    EXPECT_EQ(failureOf(prepare(source, target, {320, 320}, {1300, 400})), c.expected) << c.name;
    EXPECT_TRUE(desktop.postedEvents.empty()) << c.name;
    EXPECT_FALSE(plans->current) << c.name;
    // Back to the two windows side by side.
    desktop.accessibility = desktop.screenCapture = true;
    const Rect now = desktop.window(kFilesWindow).frame;
    desktop.moveWindow(kFilesWindow, kFilesFrame.x - now.x, kFilesFrame.y - now.y, filesWindow);
    for (std::uint32_t id : {31u, 32u}) desktop.closeWindow(id);
    for (std::uint32_t id = 1000; id < 1511; ++id) desktop.closeWindow(id);
  }
}

TEST_F(DragTest, PrepareNeedsTwoSnapshotsOfTwoWindows) {
  filesSnapshot();  // for the image mapping of the target point
  std::string first = editorSnapshot();
  std::string second = editorSnapshot();
  EXPECT_EQ(failureOf(prepare(first, second, {320, 320}, {1300, 400})), "STALE_SNAPSHOT dragSnapshotsRequired");
  EXPECT_EQ(observations->snapshots.size(), 0u);  // both consumed all the same
  std::string source = editorSnapshot();
  EXPECT_EQ(failureOf(prepare(source, source, {320, 320}, {1300, 400})), "STALE_SNAPSHOT dragSnapshotsRequired");
  source = editorSnapshot();
  EXPECT_EQ(failureOf(prepare(source, "6F9619FF-8B86-D011-B42D-00C04FC964FF", {320, 320}, {1300, 400})),
            "STALE_SNAPSHOT dragSnapshotsRequired");
}

TEST_F(DragTest, APlanLivesFifteenSecondsAndOnlyUntilTheNextObservation) {
  struct Case {
    const char* name;
    std::function<void()> meanwhile;
    const char* expected;
  };
  const Case cases[] = {
      {"14 seconds later", [&] { desktop.clock.advance(14); }, "ok"},
      {"16 seconds later", [&] { desktop.clock.advance(16); }, "STALE_SNAPSHOT dragPlanStale"},
      {"after a snapshot", [&] { editorSnapshot(); }, "STALE_SNAPSHOT dragPlanStale"},
      {"after a menu snapshot", [&] { call("menu_snapshot", R"({"app_bundle_id":"com.example.editor"})"); },
       "STALE_SNAPSHOT dragPlanStale"},
      {"after a cancellation",
       [&] {
         host->receive(*json::parseObject(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{}})"));
       },
       "STALE_SNAPSHOT dragPlanStale"},
      {"under another lease", [&] { changeLease(); }, "STALE_SNAPSHOT dragPlanStale"},
  };
  for (const Case& c : cases) {
    std::string source = editorSnapshot();
    std::string target = filesSnapshot();
    std::string plan = planOf(prepare(source, target, {320, 320}, {1300, 400}));
    c.meanwhile();
    EXPECT_EQ(failureOf(execute(plan)), c.expected) << c.name;
    // The note back where it started.
    if (desktop.element(note).parent != scene.window) {
      std::erase(desktop.element(inbox).children, note);
      desktop.element(note).parent = scene.window;
      desktop.element(scene.window).children.push_back(note);
    }
    desktop.element(note).frame = Rect{300, 300, 40, 40};
  }
}

TEST_F(DragTest, ExecuteChecksEveryPointAgain) {
  std::string source = editorSnapshot();
  std::string target = filesSnapshot();
  std::string plan = planOf(prepare(source, target, {320, 320}, {1300, 400}));
  // A window comes across the path after the plan was made: the preflight
  // of the execution refuses, and nothing is posted.
  desktop.addApp(503, "Palette", "com.example.palette");
  desktop.addElement(503, 0, "AXWindow", Rect{1000, 300, 200, 200}, "Palette");
  desktop.addWindow(31, 503, "Palette", {1000, 300, 200, 200});
  desktop.orderFront(31);
  desktop.postedEvents.clear();
  EXPECT_EQ(failureOf(execute(plan)), "TARGET_OBSCURED dragPathObscured");
  EXPECT_TRUE(desktop.postedEvents.empty());
}

TEST_F(DragTest, AWindowComingInDuringTheDragStopsItAndReleasesTheButton) {
  std::string source = editorSnapshot();
  std::string target = filesSnapshot();
  std::string plan = planOf(prepare(source, target, {320, 320}, {1300, 400}));
  desktop.postedEvents.clear();
  desktop.pauses.clear();
  desktop.duringPause = [&](int number, double) {
    if (number != 20) return;
    desktop.addApp(503, "Palette", "com.example.palette");
    desktop.addElement(503, 0, "AXWindow", Rect{700, 300, 600, 200}, "Palette");
    desktop.addWindow(31, 503, "Palette", {700, 300, 600, 200});
    desktop.orderFront(31);
  };
  EXPECT_EQ(failureOf(execute(plan)), "TARGET_OBSCURED dragInterrupted");
  std::vector<std::string> events = pointerEvents();
  ASSERT_EQ(events.size(), 21u);  // down, 19 dragged, up
  EXPECT_EQ(events.back().substr(0, 3), "up@");
  EXPECT_EQ(events.back().substr(3), events[19].substr(5));
  EXPECT_TRUE(desktop.element(inbox).children.empty());
}

TEST_F(DragTest, WhatTheWindowListLeavesOutStopsTheDrag) {
  // A notification bubble over the path, which no window list shows, or
  // another client grabbing the pointer before the button goes down.
  struct Case {
    const char* name;
    int atPause;  // 0: before the execution
    std::function<void()> arrange;
    const char* failure;
    std::size_t posted;  // 0: nothing posted
  };
  const Case cases[] = {
      {"a bubble before", 0,
       [&] {
         desktop.addWindow(41, 0, "", {700, 300, 600, 200}).managed = false;
         desktop.orderFront(41);
       },
       "TARGET_OBSCURED dragPathObscured", 0},
      {"a bubble during", 20,
       [&] {
         desktop.addWindow(41, 0, "", {700, 300, 600, 200}).managed = false;
         desktop.orderFront(41);
       },
       "TARGET_OBSCURED dragInterrupted", 1},
      {"a grab before", 0, [&] { desktop.pointerGrab = 0; }, "TARGET_OBSCURED dragPathObscured", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string plan = planOf(prepare(editorSnapshot(), filesSnapshot(), {320, 320}, {1300, 400}));
    desktop.postedEvents.clear();
    desktop.deliveries.clear();
    desktop.duringPause = [&](int number, double) {
      if (c.atPause && number == c.atPause) c.arrange();
    };
    if (!c.atPause) c.arrange();
    EXPECT_EQ(failureOf(execute(plan)), c.failure);
    if (c.posted) {
      // Stopped on the way, the button released where the drag had got to.
      ASSERT_GT(desktop.postedEvents.size(), 2u);
      EXPECT_EQ(desktop.postedEvents.back().type, EventType::LeftMouseUp);
    } else {
      EXPECT_TRUE(desktop.postedEvents.empty());
    }
    for (const SimDesktop::Delivery& d : desktop.deliveries)
      EXPECT_TRUE(d.pid == EditorScene::kPid || d.pid == kFilesPid) << "an event reached process " << d.pid;
    EXPECT_TRUE(desktop.element(inbox).children.empty());
    desktop.duringPause = nullptr;
    desktop.pointerGrab.reset();
    desktop.closeWindow(41);
  }
}

TEST(SendDrag, PostsWithTheCallersPostAndPause) {
  SimDesktop desktop;
  std::vector<std::string> steps;
  auto outcome = std::make_shared<bool>(false);
  const std::vector<Point> points{{0, 0}, {10, 0}, {20, 0}};
  auto run = [&]() -> Task<void> {
    co_await sendDrag(
        desktop, points, 100, 0, [&](Point p) { steps.push_back("check " + std::to_string(int(p.x))); },
        [&](InputEvent& e) {
          steps.push_back("post " + std::to_string(int(e.type)) + " " + std::to_string(int(e.location.x)));
        },
        [&](std::int64_t ms) -> Task<void> {
          steps.push_back("pause " + std::to_string(ms));
          co_return;
        },
        [&] { steps.push_back("finish"); });
    *outcome = true;
  };
  AsioLoop loop;
  loop.spawn(run());
  loop.poll();
  ASSERT_TRUE(*outcome);
  EXPECT_THAT(steps, ElementsAre("check 0", "post 1 0", "pause 50", "check 10", "post 6 10", "pause 50", "check 20",
                                 "post 6 20", "finish", "post 2 20"));
  EXPECT_TRUE(desktop.postedEvents.empty());
}

// The checks of a step take time on a real desktop (about 7 ms each at 20 ms
// steps on X11), which the pauses give back, so the drag keeps to its
// duration; a step slower than the interval is not caught up with a burst.
TEST(SendDrag, PausesGiveBackWhatEachStepSpent) {
  SimDesktop desktop;
  desktop.autoAdvance = true;
  const std::map<double, double> spent{{10, 0.005}, {20, 0.030}};
  const std::vector<Point> points{{0, 0}, {10, 0}, {20, 0}, {30, 0}, {40, 0}};
  auto outcome = std::make_shared<bool>(false);
  auto run = [&]() -> Task<void> {
    co_await sendDrag(desktop, points, 80, 0, [&](Point p) {
      if (auto s = spent.find(p.x); s != spent.end()) desktop.clock.advance(s->second);
    });
    *outcome = true;
  };
  const double start = desktop.uptimeSeconds();
  AsioLoop loop;
  loop.spawn(run());
  loop.poll();
  ASSERT_TRUE(*outcome);
  using ::testing::DoubleNear;
  EXPECT_THAT(desktop.pauses,
              ElementsAre(DoubleNear(0.020, 1e-9), DoubleNear(0.015, 1e-9), 0.0, DoubleNear(0.020, 1e-9)));
  // 80 ms, and the 10 ms the slow step took beyond its interval.
  EXPECT_NEAR(desktop.uptimeSeconds() - start, 0.090, 1e-9);
  ASSERT_EQ(desktop.postedEvents.size(), 6u);
  EXPECT_EQ(desktop.postedEvents.back().type, EventType::LeftMouseUp);
}

TEST(SendDrag, AFinishThatFailsStillReleasesTheButton) {
  loadTestTexts();
  SimDesktop desktop;
  std::string failure;
  const std::vector<Point> points{{0, 0}, {10, 0}};
  auto run = [&]() -> Task<void> {
    try {
      co_await sendDrag(
          desktop, points, 200, 0, [](Point) {}, {}, [](std::int64_t) -> Task<void> { co_return; },
          [] { throw std::runtime_error("not a host error"); });
    } catch (const HostError& error) {
      failure = error.code + " " + error.message;
    }
  };
  AsioLoop loop;
  loop.spawn(run());
  loop.poll();
  EXPECT_EQ(failure, "INPUT_INTERRUPTED dragInterrupted");
  ASSERT_EQ(desktop.postedEvents.size(), 3u);
  EXPECT_EQ(desktop.postedEvents.back().type, EventType::LeftMouseUp);
  EXPECT_EQ(desktop.postedEvents.back().location, (Point{10, 0}));
}

}  // namespace
}  // namespace norvale::computer
