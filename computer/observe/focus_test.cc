#include "computer/observe/focus.h"

#include "computer/observe/apps.h"
#include "computer/observe/observe_test_support.h"

#include <gmock/gmock.h>

namespace norvale::computer {
namespace {

using ::testing::ElementsAre;
using ::testing::Pair;

class FocusTest : public ObserveTest {
 protected:
  FocusTest() : scene(desktop) {
    desktop.addApp(502, "Other", "com.example.other");
    otherWindow = desktop.addElement(502, 0, "AXWindow", Rect{0, 0, 300, 300}, "Other").id;
    desktop.focus(otherWindow);
  }

  RunningApp editor() { return app(desktop, "com.example.editor"); }

  auto focusOn(int surface, int owner, Rect rect, std::optional<double> launchDate, RunningApp target = nullptr) {
    if (!target) target = editor();
    return start([=, this](ToolCall& call) -> Task<void> {
      co_await focusWindow(call, *target, launchDate, desktop.handle(surface), desktop.handle(owner), rect);
    });
  }
  auto focusOnWindow() { return focusOn(scene.window, scene.window, EditorScene::kFrame, launchDate()); }
  std::optional<double> launchDate() { return desktop.app(EditorScene::kPid).launchDate; }

  std::string focusedFailure(int surface, int owner, std::uint32_t windowID, Rect rect) {
    return failureOf([&] {
      focused(desktop, *editor(), launchDate(), desktop.handle(surface), desktop.handle(owner), windowID, rect);
    });
  }
  bool hasFocus(int surface, int owner, Rect rect) {
    return windowHasFocus(desktop, *editor(), desktop.handle(surface), desktop.handle(owner), rect);
  }
  // A sheet of 500 x 300 points on the editor window.
  int addSheet() {
    int sheet = desktop.addElement(EditorScene::kPid, scene.window, "AXSheet", Rect{350, 72, 500, 300}).id;
    sheetButton = desktop.addElement(EditorScene::kPid, sheet, "AXButton", Rect{360, 80, 40, 20}).id;
    return sheet;
  }

  EditorScene scene;
  int otherWindow = 0;
  int sheetButton = 0;
};

TEST_F(FocusTest, AFocusedWindowNeedsNoActivation) {
  auto outcome = focusOnWindow();
  EXPECT_EQ(outcome->failure(), "ok");
  EXPECT_EQ(desktop.activations, 0);
  EXPECT_TRUE(desktop.performedActions.empty());
}

TEST_F(FocusTest, ABackgroundApplicationIsActivatedOnceWithoutRaise) {
  desktop.setFrontmost(502);
  auto outcome = focusOnWindow();
  EXPECT_EQ(outcome->failure(), "ok");
  EXPECT_EQ(desktop.activations, 1);
  EXPECT_TRUE(desktop.performedActions.empty());
  EXPECT_EQ(desktop.frontmostPID(), EditorScene::kPid);
}

TEST_F(FocusTest, AnotherFocusedWindowIsRaised) {
  int second = desktop.addElement(EditorScene::kPid, 0, "AXWindow", Rect{0, 0, 200, 200}, "Second").id;
  desktop.focus(second);
  auto outcome = focusOnWindow();
  EXPECT_EQ(outcome->failure(), "ok");
  EXPECT_THAT(desktop.performedActions, ElementsAre(Pair(scene.window, "AXRaise")));
}

TEST_F(FocusTest, ASurfaceThatNeverTakesFocusFailsWithDiagnostics) {
  int sheet = addSheet();
  desktop.setFrontmost(502);
  desktop.app(EditorScene::kPid).neverFocuses = true;
  double begin = desktop.clock.now();
  auto outcome = focusOn(sheet, scene.window, {350, 72, 500, 300}, launchDate());
  advance(3);
  ASSERT_EQ(outcome->failure(), "ACTIVATION_FAILED surfaceActivationFailed");
  EXPECT_EQ(desktop.activations, 1);
  EXPECT_THAT(desktop.performedActions, ElementsAre(Pair(scene.window, "AXRaise"), Pair(sheet, "AXRaise")));
  EXPECT_LE(desktop.clock.now() - begin, 3.0);
  try {
    outcome->failure();
    std::rethrow_exception(outcome->error);
  } catch (const HostError& e) {
    auto d = (*e.diagnostics->as<SurfaceFocusDiagnostics>());
    EXPECT_TRUE(d.requested);
    EXPECT_EQ(d.raiseResult, 0);
    EXPECT_EQ(d.targetRole, "AXSheet");
    EXPECT_EQ(d.focusedRole, "AXWindow");  // the editor's own focused window
    EXPECT_TRUE(d.ownerVerified);
  }
}

TEST_F(FocusTest, EightChecksAtMostWhenTheClockBarelyMoves) {
  desktop.setFrontmost(502);
  desktop.app(EditorScene::kPid).neverFocuses = true;
  desktop.element(scene.window).readErrors["AXRaise"] = kAXErrorCannotComplete;
  auto outcome = focusOnWindow();
  int pauses = 0;
  while (!outcome->done && pauses < 20) {
    desktop.clock.advance(0.1);
    poll();
    ++pauses;
  }
  EXPECT_EQ(pauses, 7);  // checks 0 to 7 with a pause between each
  try {
    std::rethrow_exception(outcome->error);
  } catch (const HostError& e) {
    EXPECT_EQ((*e.diagnostics->as<SurfaceFocusDiagnostics>()).raiseResult, kAXErrorCannotComplete);
    EXPECT_TRUE((*e.diagnostics->as<SurfaceFocusDiagnostics>()).requested);
  }
}

TEST_F(FocusTest, TheTwoSecondDeadlineEndsSlowChecks) {
  desktop.setFrontmost(502);
  desktop.app(EditorScene::kPid).neverFocuses = true;
  auto outcome = focusOnWindow();
  desktop.clock.advance(2.5);  // one long stall: the next check fails at once
  poll();
  EXPECT_EQ(outcome->failure(), "ACTIVATION_FAILED surfaceActivationFailed");
}

TEST_F(FocusTest, ChangedSurfacesFailBeforeFocusIsLookedAt) {
  struct Case {
    const char* name;
    void (*arrange)(SimDesktop&, int sheet, int window);
    const char* expected;
  };
  const Case cases[] = {
      {"sheet detached, still in place",
       [](SimDesktop& d, int sheet, int) {
         int other = d.addElement(EditorScene::kPid, 0, "AXWindow", Rect{0, 0, 10, 10}).id;
         d.element(sheet).attributes["AXWindow"] = SimRef{other};
       },
       "WINDOW_CHANGED dialogDetached"},
      {"sheet closed", [](SimDesktop& d, int sheet, int) { d.element(sheet).gone = true; },
       "WINDOW_CHANGED selectedWindowChanged"},
      {"sheet moved", [](SimDesktop& d, int sheet, int) { d.element(sheet).frame->y += 1; },
       "WINDOW_CHANGED selectedWindowChanged"},
      {"application quit", [](SimDesktop& d, int, int) { d.app(EditorScene::kPid).terminated = true; },
       "WINDOW_CHANGED selectedWindowChanged"},
      {"owner no longer a window",
       [](SimDesktop& d, int, int window) { d.element(window).attributes["AXRole"] = std::string("AXGroup"); },
       "WINDOW_CHANGED dialogDetached"},
  };
  for (const Case& c : cases) {
    int sheet = addSheet();
    desktop.setFrontmost(EditorScene::kPid);
    RunningApp target = editor();
    c.arrange(desktop, sheet, scene.window);
    auto outcome = focusOn(sheet, scene.window, {350, 72, 500, 300}, launchDate(), target);
    EXPECT_EQ(outcome->failure(), c.expected) << c.name;
    std::erase(desktop.element(scene.window).children, sheet);
    desktop.element(scene.window).attributes["AXRole"] = std::string("AXWindow");
    desktop.app(EditorScene::kPid).terminated = false;
  }
}

TEST_F(FocusTest, AnApplicationQuittingDuringActivationChangesTheWindow) {
  desktop.setFrontmost(502);
  desktop.app(EditorScene::kPid).neverFocuses = true;
  auto outcome = focusOnWindow();
  EXPECT_EQ(outcome->failure(), "waiting");
  desktop.app(EditorScene::kPid).terminated = true;
  advance(0.2);
  EXPECT_EQ(outcome->failure(), "WINDOW_CHANGED selectedWindowChanged");
}

TEST_F(FocusTest, CancellationDuringACheckPauseEndsActivation) {
  desktop.setFrontmost(502);
  desktop.app(EditorScene::kPid).neverFocuses = true;
  auto outcome = focusOnWindow();
  changeLease();
  advance(0.15);
  EXPECT_EQ(outcome->failure(), "CANCELLED approvalEnded");
}

TEST_F(FocusTest, ElementsOfAnotherWindowAreNotOnTheSurface) {
  int second = desktop.addElement(EditorScene::kPid, 0, "AXWindow", Rect{0, 0, 200, 200}).id;
  AXElement surface = desktop.handle(scene.window);
  // The chain reaches the surface, but the element says it belongs elsewhere.
  desktop.element(scene.field).attributes["AXWindow"] = SimRef{second};
  EXPECT_FALSE(belongsToSurface(desktop, desktop.handle(scene.field), surface, surface, EditorScene::kPid));
  desktop.element(scene.field).attributes.erase("AXWindow");
  EXPECT_TRUE(belongsToSurface(desktop, desktop.handle(scene.field), surface, surface, EditorScene::kPid));
  desktop.element(scene.field).attributes["AXTopLevelUIElement"] = SimRef{second};
  EXPECT_FALSE(belongsToSurface(desktop, desktop.handle(scene.field), surface, surface, EditorScene::kPid));
  desktop.element(scene.field).attributes.erase("AXTopLevelUIElement");
  // A nested window or surface on the way stops the walk.
  int sheet = addSheet();
  EXPECT_FALSE(belongsToSurface(desktop, desktop.handle(sheetButton), surface, surface, EditorScene::kPid));
  EXPECT_TRUE(
      belongsToSurface(desktop, desktop.handle(sheetButton), desktop.handle(sheet), surface, EditorScene::kPid));
  EXPECT_FALSE(belongsToSurface(desktop, desktop.handle(scene.field), surface, surface, 999));
}

TEST_F(FocusTest, AParentCycleEndsTheWalk) {
  int a = desktop.addElement(EditorScene::kPid, scene.window, "AXGroup").id;
  int b = desktop.addElement(EditorScene::kPid, a, "AXGroup").id;
  desktop.element(a).parent = b;
  AXElement surface = desktop.handle(scene.window);
  EXPECT_FALSE(belongsToSurface(desktop, desktop.handle(b), surface, surface, EditorScene::kPid));
  // Seventeen levels deep: past the sixteen steps.
  int parent = scene.window;
  for (int i = 0; i < 17; ++i) parent = desktop.addElement(EditorScene::kPid, parent, "AXGroup").id;
  EXPECT_FALSE(belongsToSurface(desktop, desktop.handle(parent), surface, surface, EditorScene::kPid));
}

TEST_F(FocusTest, APopoverHasFocusThroughItsOwnerWindow) {
  int popover = desktop.addElement(EditorScene::kPid, scene.window, "AXPopover", Rect{200, 200, 100, 80}).id;
  desktop.addWindow(30, EditorScene::kPid, "", {200, 200, 100, 80});
  // Focus stays in the owner window's field.
  EXPECT_TRUE(hasFocus(popover, scene.window, {200, 200, 100, 80}));
  EXPECT_EQ(focusedFailure(popover, scene.window, 30, {200, 200, 100, 80}), "ok");
  desktop.moveWindow(30, 1, 0);
  EXPECT_EQ(focusedFailure(popover, scene.window, 30, {200, 200, 100, 80}), "WINDOW_CHANGED popupChanged");
  desktop.moveWindow(30, -1, 0);
  desktop.window(30).onScreen = false;
  EXPECT_EQ(focusedFailure(popover, scene.window, 30, {200, 200, 100, 80}), "WINDOW_CHANGED popupChanged");
  EXPECT_EQ(focusedFailure(popover, scene.window, 31, {200, 200, 100, 80}), "WINDOW_CHANGED popupChanged");
}

TEST_F(FocusTest, FocusedRefusesOtherProcessesAndSurfaces) {
  EXPECT_EQ(focusedFailure(scene.window, scene.window, 11, EditorScene::kFrame), "ok");
  desktop.setFrontmost(502);
  EXPECT_EQ(focusedFailure(scene.window, scene.window, 11, EditorScene::kFrame), "FOCUS_CHANGED targetNotFront");
  desktop.setFrontmost(EditorScene::kPid);
  desktop.focus(desktop.addElement(EditorScene::kPid, 0, "AXWindow", Rect{0, 0, 9, 9}).id);
  EXPECT_EQ(focusedFailure(scene.window, scene.window, 11, EditorScene::kFrame), "WINDOW_CHANGED activeSurfaceChanged");
}

TEST_F(FocusTest, ARelaunchIsAnotherProcessEvenWhenFrontmost) {
  std::optional<double> before = launchDate();
  RunningApp old = editor();
  desktop.relaunch(EditorScene::kPid, 777);
  EXPECT_FALSE(sameProcess(desktop, *old, before));
  RunningApp fresh = app(desktop, "com.example.editor");
  EXPECT_FALSE(sameProcess(desktop, *fresh, before));
  EXPECT_TRUE(sameProcess(desktop, *fresh, fresh->launchDate()));
}

TEST_F(FocusTest, TwoAbsentLaunchDatesAreTheSame) {
  desktop.app(EditorScene::kPid).launchDate.reset();
  EXPECT_TRUE(sameProcess(desktop, *editor(), std::nullopt));
  EXPECT_FALSE(sameProcess(desktop, *editor(), 5.0));
}

TEST(SurfaceFocusDiagnosticsTest, AreSortedAndComplete) {
  loadTestTexts();
  auto error =
      fail(TextKey::surfaceActivationFailed, {}, SurfaceFocusDiagnostics{true, 0, "AXWindow", "AXWindow", true});
  EXPECT_EQ(*json::write(errorObject(error)),
            R"({"diagnostics":{"activation_requested":true,"ax_raise_result":0,"focus_verified":false,)"
            R"("focused_surface_role":"AXWindow","owner_verified":true,"target_role":"AXWindow"},)"
            R"("error":"ACTIVATION_FAILED","message":"surfaceActivationFailed"})");
}

}  // namespace
}  // namespace norvale::computer
