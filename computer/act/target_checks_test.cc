#include "computer/act/target_checks.h"

#include "computer/act/act_test_support.h"
#include "computer/observe/hit_target_diagnostics.h"

#include <gmock/gmock.h>

namespace norvale::computer {
namespace {

constexpr Point kOnButton{120, 70};
constexpr Point kOnWindow{900, 700};

class HitTargetTest : public ActTest {
 protected:
  // "passes <element id>" or the diagnostics of the refusal.
  std::string hit(const Snapshot& snapshot, Point point) {
    int found = -1;
    std::string diagnostics = hitDiagnostics(
        [&](ToolCall& call) { found = SimDesktop::idOf(hitTarget(call.host.platform(), snapshot, point)); });
    if (diagnostics == "passed") return "passes " + std::to_string(found);
    return diagnostics;
  }
  // A chain of `depth` groups below the window, each inside the last; the
  // innermost one.
  int chain(int depth) {
    int parent = scene.window;
    for (int i = 0; i < depth; ++i)
      parent = desktop.addElement(EditorScene::kPid, parent, "AXGroup", Rect{600, 300, 50, 50}).id;
    return parent;
  }
};

TEST_F(HitTargetTest, AChildOfTheWindowIsFoundItself) {
  EXPECT_EQ(hit(snapshotOf(scene.window), kOnButton), "passes " + std::to_string(scene.button));
  EXPECT_EQ(hit(snapshotOf(scene.window), kOnWindow), "passes " + std::to_string(scene.window));
}

class HitRefusalTest;
struct HitCase {
  const char* name;
  std::function<void(HitRefusalTest&)> arrange;
  Point point;
  const char* diagnostics;
};

class HitRefusalTest : public HitTargetTest, public ::testing::WithParamInterface<HitCase> {
 public:
  static std::vector<HitCase> cases();
};

TEST_P(HitRefusalTest, SaysWhy) {
  GetParam().arrange(*this);
  EXPECT_EQ(hit(snapshotOf(scene.window), GetParam().point), GetParam().diagnostics);
}

std::vector<HitCase> HitRefusalTest::cases() {
  return {
      {"NothingAtThePoint", [](HitRefusalTest& t) { t.desktop.hitTestError = kAXErrorCannotComplete; }, kOnButton,
       R"({"ancestors_checked":0,"ax_hit_result":-25204,"window_resolution":"hit_unavailable"})"},
      {"OutsideEveryWindow", [](HitRefusalTest&) {}, Point{5, 5},
       R"({"ancestors_checked":0,"ax_hit_result":-25212,"window_resolution":"hit_unavailable"})"},
      {"AnotherApplicationsWindowInFront",
       [](HitRefusalTest& t) {
         t.coverWith(Rect{100, 50, 100, 100});
       },
       kOnButton, R"({"ancestors_checked":0,"ax_hit_result":0,"window_resolution":"different_process"})"},
      {"ProcessIdUnreadableOnTheWayUp",
       [](HitRefusalTest& t) { t.desktop.element(t.scene.window).readErrors["pid"] = kAXErrorFailure; }, kOnButton,
       R"({"ancestors_checked":1,"ax_hit_result":0,"window_resolution":"different_process"})"},
      {"ElementOfAnotherWindow",
       [](HitRefusalTest& t) {
         int other = t.desktop.addElement(EditorScene::kPid, 0, "AXWindow", Rect{0, 0, 10, 10}).id;
         t.desktop.element(t.scene.button).attributes["AXWindow"] = SimRef{other};
       },
       kOnButton, R"({"ancestors_checked":0,"ax_hit_result":0,"window_resolution":"different_window"})"},
      {"AnotherTopLevelElement",
       [](HitRefusalTest& t) {
         int other = t.desktop.addElement(EditorScene::kPid, 0, "AXWindow", Rect{0, 0, 10, 10}).id;
         t.desktop.element(t.scene.button).attributes["AXTopLevelUIElement"] = SimRef{other};
       },
       kOnButton, R"({"ancestors_checked":0,"ax_hit_result":0,"window_resolution":"different_surface"})"},
      {"ASheetOverTheWindow",
       [](HitRefusalTest& t) {
         int sheet = t.desktop.addElement(EditorScene::kPid, t.scene.window, "AXSheet", Rect{400, 50, 300, 200}).id;
         t.desktop.addElement(EditorScene::kPid, sheet, "AXButton", Rect{500, 150, 50, 20});
       },
       Point{510, 160}, R"({"ancestors_checked":1,"ax_hit_result":0,"window_resolution":"different_surface"})"},
      {"NoParent", [](HitRefusalTest& t) { t.desktop.element(t.scene.button).attributes["AXParent"] = SimRef{0}; },
       kOnButton, R"({"ancestors_checked":0,"ax_hit_result":0,"window_resolution":"unresolved_window"})"},
      {"ALoopOfParents",
       [](HitRefusalTest& t) {
         int inner = t.desktop.addElement(EditorScene::kPid, t.scene.button, "AXGroup", Rect{110, 60, 20, 20}).id;
         t.desktop.element(t.scene.button).attributes["AXParent"] = SimRef{inner};
       },
       kOnButton, R"({"ancestors_checked":1,"ax_hit_result":0,"window_resolution":"unresolved_window"})"},
      {"SixteenStepsBelowTheWindow", [](HitRefusalTest& t) { t.chain(16); }, Point{610, 310},
       R"({"ancestors_checked":16,"ax_hit_result":0,"window_resolution":"ancestor_limit"})"},
  };
}

INSTANTIATE_TEST_SUITE_P(Table, HitRefusalTest, ::testing::ValuesIn(HitRefusalTest::cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(HitTargetTest, FifteenStepsBelowTheWindowPass) {
  int inner = chain(15);
  EXPECT_EQ(hit(snapshotOf(scene.window), Point{610, 310}), "passes " + std::to_string(inner));
}

TEST_F(HitTargetTest, ASheetSurfaceAndItsOwner) {
  int sheet = desktop.addElement(EditorScene::kPid, scene.window, "AXSheet", Rect{400, 50, 300, 200}).id;
  int ok = desktop.addElement(EditorScene::kPid, sheet, "AXButton", Rect{500, 150, 50, 20}).id;
  // An element that names the owner window as its window is still on the sheet.
  int named = desktop.addElement(EditorScene::kPid, sheet, "AXButton", Rect{600, 150, 50, 20}).id;
  desktop.element(named).attributes["AXWindow"] = SimRef{scene.window};
  Snapshot s = snapshotOf(sheet, {}, scene.window);
  EXPECT_EQ(hit(s, Point{510, 160}), "passes " + std::to_string(ok));
  EXPECT_EQ(hit(s, Point{610, 160}), "passes " + std::to_string(named));
  EXPECT_EQ(hit(s, kOnButton), R"({"ancestors_checked":1,"ax_hit_result":0,"window_resolution":"different_surface"})");
}

class SecureInputTest : public ActTest {};

TEST_F(SecureInputTest, PasswordsSecureInputAndPopups) {
  auto run = [&] { return check([&](ToolCall& c) { secureInput(c.host.platform(), snapshotOf(scene.window)); }); };
  EXPECT_EQ(run(), "ok");
  desktop.focus(scene.password);
  // The desktop turns secure input on for a focused password field of the
  // frontmost application; the check's own read covers the rest.
  EXPECT_EQ(run(), "PROTECTED_INPUT inputProtected");
  desktop.setFrontmost(0);
  EXPECT_EQ(run(), "PROTECTED_INPUT passwordField");
  desktop.element(scene.password).attributes.erase("AXSubrole");
  desktop.element(scene.password).attributes["AXRole"] = std::string("AXSecureTextField");
  EXPECT_EQ(run(), "PROTECTED_INPUT passwordField");
  desktop.setFrontmost(EditorScene::kPid);
  desktop.secureInput = true;
  // Secure input is asked before any accessibility read (which takes time here).
  desktop.element(desktop.app(EditorScene::kPid).element).readDelays["AXFocusedUIElement"] = 0.01;
  const double before = desktop.clock.now();
  EXPECT_EQ(run(), "PROTECTED_INPUT inputProtected");
  EXPECT_EQ(desktop.clock.now(), before);
  desktop.secureInput = false;
  desktop.setFrontmost(0);
  // A focused element that cannot be read passes.
  desktop.element(desktop.app(EditorScene::kPid).element).readErrors["AXFocusedUIElement"] = kAXErrorCannotComplete;
  EXPECT_EQ(run(), "ok");
}

TEST_F(SecureInputTest, KeyboardFocusMustStayInAnObservedMenu) {
  int menu = desktop.addElement(EditorScene::kPid, scene.window, "AXMenu", Rect{300, 300, 100, 100}).id;
  int item = desktop.addElement(EditorScene::kPid, menu, "AXMenuItem", Rect{300, 300, 100, 20}).id;
  auto run = [&] {
    return check([&](ToolCall& c) { secureInput(c.host.platform(), snapshotOf(menu, {}, scene.window)); });
  };
  EXPECT_EQ(run(), "FOCUS_CHANGED popupKeyboardFocus");
  desktop.focus(item);
  EXPECT_EQ(run(), "ok");
}

class CheckedFieldTest : public ActTest {
 protected:
  static json::Object wholeCall(int elementID, FieldAction action) {
    json::Object call{{"snapshot_id", "0F2D5E3A-1B2C-4D5E-8F90-A1B2C3D4E5F6"}, {"element_id", elementID}};
    if (action == FieldAction::SetValue) {
      call["value"] = "";
    } else {
      call["start"] = 0;
      call["end"] = 0;
    }
    return call;
  }

  std::string field(int elementID, FieldAction action, std::vector<int> listed = {}) {
    if (listed.empty()) listed = {scene.window, scene.button, scene.field, scene.password};
    json::Object arguments{{"element_id", elementID}};
    Snapshot s = snapshotOf(scene.window, listed);
    int found = 0;
    std::string outcome = check(
        [&](ToolCall& c) {
          // The host validates the whole call before any check runs.
          validate(action == FieldAction::SetValue ? "set_value" : "select_text", wholeCall(elementID, action));
          found = SimDesktop::idOf(checkedField(c, s, action));
        },
        arguments);
    return outcome == "ok" ? "field " + std::to_string(found) : outcome;
  }
};

TEST_F(CheckedFieldTest, TheListedFieldPasses) {
  EXPECT_EQ(field(3, FieldAction::SetValue), "field " + std::to_string(scene.field));
  EXPECT_EQ(field(3, FieldAction::SelectText), "field " + std::to_string(scene.field));
}

class FieldRefusalTest;
struct FieldCase {
  const char* name;
  std::function<void(FieldRefusalTest&)> arrange;
  int elementID;
  FieldAction action;
  const char* expected;
};

class FieldRefusalTest : public CheckedFieldTest, public ::testing::WithParamInterface<FieldCase> {
 public:
  static std::vector<FieldCase> cases();
};

TEST_P(FieldRefusalTest, Refused) {
  GetParam().arrange(*this);
  EXPECT_EQ(field(GetParam().elementID, GetParam().action), GetParam().expected);
}

std::vector<FieldCase> FieldRefusalTest::cases() {
  using T = FieldRefusalTest;
  return {
      {"IdPastTheList", [](T&) {}, 5, FieldAction::SetValue, "INVALID_ELEMENT elementNotInSnapshot"},
      {"Id0", [](T&) {}, 0, FieldAction::SetValue, "INVALID_ARGUMENTS integerInvalid:element_id"},
      {"Id161", [](T&) {}, 161, FieldAction::SetValue, "INVALID_ARGUMENTS integerInvalid:element_id"},
      {"AButton", [](T&) {}, 2, FieldAction::SetValue, "FIELD_NOT_SETTABLE fieldNotSettable"},
      {"RangeNotSettable", [](T& t) { t.desktop.element(t.scene.field).settable.erase("AXSelectedTextRange"); }, 3,
       FieldAction::SelectText, "FIELD_NOT_SETTABLE fieldNotSettable"},
      {"Disabled",
       [](T& t) {
         t.desktop.element(t.scene.field).attributes["AXEnabled"] = AXNumber{0, true};
       },
       3, FieldAction::SetValue, "FIELD_NOT_SETTABLE fieldNotSettable"},
      {"InAnotherWindow",
       [](T& t) {
         int other = t.desktop.addElement(EditorScene::kPid, 0, "AXWindow", Rect{0, 0, 10, 10}).id;
         t.desktop.element(t.scene.field).attributes["AXWindow"] = SimRef{other};
         t.desktop.focus(t.scene.button);
       },
       3, FieldAction::SetValue, "FIELD_NOT_SETTABLE fieldNotSettable"},
      {"NoFrame", [](T& t) { t.desktop.element(t.scene.field).frame.reset(); }, 3, FieldAction::SetValue,
       "FIELD_NOT_SETTABLE fieldNotSettable"},
      {"OutsideTheWindow",
       [](T& t) {
         t.desktop.element(t.scene.field).frame = Rect{1200, 100, 300, 24};
       },
       3, FieldAction::SetValue, "TARGET_OBSCURED fieldNotVisible"},
      {"OnePointHighInsideTheWindow",
       [](T& t) {
         t.desktop.element(t.scene.field).frame = Rect{120, 49, 300, 2};
       },
       3, FieldAction::SetValue, "TARGET_OBSCURED fieldNotVisible"},
      {"OnePointWide",
       [](T& t) {
         t.desktop.element(t.scene.field).frame = Rect{120, 100, 1, 24};
       },
       3, FieldAction::SetValue, "TARGET_OBSCURED fieldNotVisible"},
      {"CoveredByAnElement",
       [](T& t) {
         t.desktop.addElement(EditorScene::kPid, t.scene.window, "AXGroup", Rect{250, 90, 40, 40});
       },
       3, FieldAction::SetValue, "TARGET_OBSCURED fieldObscured"},
      {"CoveredByAnotherWindow",
       [](T& t) {
         t.coverWith(Rect{250, 90, 40, 40});
       },
       3, FieldAction::SetValue, "TARGET_OBSCURED hitOtherWindow"},
      {"NotFocusedForASelection", [](T& t) { t.desktop.focus(t.scene.button); }, 3, FieldAction::SelectText,
       "FIELD_NOT_FOCUSED fieldNotFocused"},
      {"PasswordFocused", [](T& t) { t.desktop.focus(t.scene.password); }, 3, FieldAction::SetValue,
       "PROTECTED_INPUT inputProtected"},
      {"SecureInput", [](T& t) { t.desktop.secureInput = true; }, 3, FieldAction::SetValue,
       "PROTECTED_INPUT inputProtected"},
      {"AnotherApplicationInFront",
       [](T& t) {
         t.coverWith(Rect{0, 0, 10, 10});
         t.desktop.setFrontmost(601);
       },
       3, FieldAction::SetValue, "FOCUS_CHANGED targetNotFront"},
      {"TheLeaseChanged", [](T& t) { t.changeLease(); }, 3, FieldAction::SetValue, "CANCELLED approvalEnded"},
      {"ReadsSlowerThanTheFieldTimeout", [](T& t) { t.desktop.element(t.scene.field).readDelays["AXValue"] = 0.3; }, 3,
       FieldAction::SetValue, "FIELD_NOT_SETTABLE fieldNotSettable"},
  };
}

INSTANTIATE_TEST_SUITE_P(Table, FieldRefusalTest, ::testing::ValuesIn(FieldRefusalTest::cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CheckedFieldTest, FocusInsideTheFieldCountsForASelection) {
  int inner = desktop.addElement(EditorScene::kPid, scene.field, "AXGroup", Rect{130, 105, 5, 5}).id;
  desktop.focus(inner);
  EXPECT_EQ(field(3, FieldAction::SelectText), "field " + std::to_string(scene.field));
}

TEST_F(CheckedFieldTest, TwoPointsHighIsVisible) {
  desktop.element(scene.field).frame = Rect{120, 49, 300, 3};
  EXPECT_EQ(field(3, FieldAction::SetValue), "field " + std::to_string(scene.field));
}

class ForegroundTest : public ActTest {
 protected:
  std::string foreground() {
    return check([&](ToolCall& c) { keyboardForegroundCheck(c.host.platform(), snapshotOf(scene.window)); });
  }
};

TEST_F(ForegroundTest, ProcessThenSecureInput) {
  EXPECT_EQ(foreground(), "ok");
  desktop.secureInput = true;
  EXPECT_EQ(foreground(), "PROTECTED_INPUT typingProtected");
  coverWith(Rect{0, 0, 10, 10});
  desktop.setFrontmost(601);
  EXPECT_EQ(foreground(), "WINDOW_CHANGED keyboardForegroundLost");
}

TEST_F(ForegroundTest, ARelaunchIsAnotherProcess) {
  Snapshot before = snapshotOf(scene.window);
  desktop.relaunch(EditorScene::kPid, 777);
  EXPECT_EQ(check([&](ToolCall& c) { keyboardForegroundCheck(c.host.platform(), before); }),
            "WINDOW_CHANGED keyboardForegroundLost");
}

class DragChecksTest : public ActTest {
 protected:
  DragChecksTest() {
    desktop.addApp(602, "Files", "com.example.files");
    target = desktop.addElement(602, 0, "AXWindow", Rect{1200, 50, 400, 400}, "Files").id;
    desktop.addWindow(62, 602, "Files", Rect{1200, 50, 400, 400});
  }
  int target = 0;
};

TEST_F(DragChecksTest, APointOnEitherSurface) {
  Snapshot source = snapshotOf(scene.window);
  Snapshot other = snapshotOf(target, {}, 0, 62);
  auto at = [&](Point p) { return check([&](ToolCall& c) { dragHit(c.host.platform(), source, other, p); }); };
  EXPECT_EQ(at(kOnButton), "ok");
  EXPECT_EQ(at(Point{1300, 100}), "ok");
  EXPECT_EQ(at(Point{1150, 100}), "TARGET_OBSCURED dragPathObscured");
  coverWith(Rect{1250, 60, 100, 100});
  EXPECT_EQ(at(Point{1300, 100}), "TARGET_OBSCURED dragPathObscured");
}

TEST_F(DragChecksTest, FocusOnEitherSurface) {
  Snapshot source = snapshotOf(scene.window);
  Snapshot other = snapshotOf(target, {}, 0, 62);
  auto focusCheck = [&] { return check([&](ToolCall& c) { dragFocus(c.host.platform(), source, other); }); };
  EXPECT_EQ(focusCheck(), "ok");
  desktop.setFrontmost(602);
  EXPECT_EQ(focusCheck(), "FOCUS_CHANGED dragFocusChanged");
  desktop.focus(target);
  EXPECT_EQ(focusCheck(), "ok");
  desktop.setFrontmost(0);
  EXPECT_EQ(focusCheck(), "FOCUS_CHANGED dragFocusChanged");
}

TEST_F(DragChecksTest, PlanChecksValidateBothWindowsFirst) {
  Snapshot source = snapshotOf(scene.window);
  Snapshot other = snapshotOf(target, {}, 0, 62);
  auto point = [&](Point p) { return check([&](ToolCall& c) { planPointCheck(c, source, other, p); }); };
  auto end = [&](Point p) { return check([&](ToolCall& c) { planEndCheck(c, source, other, p); }); };
  EXPECT_EQ(point(kOnButton), "ok");
  EXPECT_EQ(end(Point{1300, 100}), "ok");
  // The end must land on the target, not merely on one of the two.
  EXPECT_EQ(end(kOnButton), "TARGET_OBSCURED hitOtherWindow");
  desktop.window(62).onScreen = false;
  EXPECT_EQ(point(kOnButton), "WINDOW_CHANGED dragWindowHidden");
  EXPECT_EQ(end(Point{1300, 100}), "WINDOW_CHANGED dragWindowHidden");
}

class BundleTest : public ActTest {};

TEST_F(BundleTest, TheLeaseIsCheckedFirst) {
  Snapshot s = snapshotOf(scene.window);
  coverWith(Rect{100, 50, 100, 100});
  EXPECT_EQ(check([&](ToolCall& c) { pointerCheck(c, s, kOnButton); }), "TARGET_OBSCURED hitOtherWindow");
  changeLease();
  EXPECT_EQ(check([&](ToolCall& c) { pointerCheck(c, s, kOnButton); }), "CANCELLED approvalEnded");
}

TEST_F(BundleTest, TypingCheckRunsFocusThenSecureInput) {
  Snapshot s = snapshotOf(scene.window);
  EXPECT_EQ(check([&](ToolCall& c) { typingCheck(c, s); }), "ok");
  desktop.focus(scene.password);
  EXPECT_EQ(check([&](ToolCall& c) { typingCheck(c, s); }), "PROTECTED_INPUT inputProtected");
  desktop.focus(desktop.addElement(EditorScene::kPid, 0, "AXWindow", Rect{0, 0, 5, 5}).id);
  EXPECT_EQ(check([&](ToolCall& c) { typingCheck(c, s); }), "WINDOW_CHANGED activeSurfaceChanged");
}

}  // namespace
}  // namespace norvale::computer

namespace norvale::computer {
namespace {

class ReceiverTest : public ActTest {};

TEST_F(ReceiverTest, AnObservedMenuTakesInputInItsOwnUnlistedWindowUnderItsOwnGrab) {
  // The editor's open menu: an unlisted window of its own, holding the
  // pointer and the keyboard, as toolkits' menus do.
  int menu = desktop.addElement(EditorScene::kPid, scene.window, "AXMenu", Rect{300, 300, 100, 100}).id;
  desktop.addWindow(91, EditorScene::kPid, "", Rect{300, 300, 100, 100}).managed = false;
  desktop.orderFront(91);
  desktop.focusWindow = 91;
  desktop.pointerGrab = EditorScene::kPid;
  desktop.keyboardGrab = EditorScene::kPid;
  const Point onMenu{350, 350};
  auto receivers = [&](const Snapshot& s) {
    return check([&](ToolCall& c) { pointerReceiver(c.host.platform(), s, onMenu); }) + " / " +
           check([&](ToolCall& c) { keyboardReceiver(c.host.platform(), s); });
  };
  EXPECT_EQ(receivers(snapshotOf(menu, {}, scene.window)), "ok / ok");
  // The window behind the menu gets nothing while the menu is open.
  EXPECT_EQ(receivers(snapshotOf(scene.window)),
            "TARGET_OBSCURED hitOtherWindow / WINDOW_CHANGED keyboardForegroundLost");
  // Another application's unlisted window is never the menu's.
  desktop.window(91).pid = 601;
  EXPECT_EQ(receivers(snapshotOf(menu, {}, scene.window)),
            "TARGET_OBSCURED hitOtherWindow / WINDOW_CHANGED keyboardForegroundLost");
}

TEST_F(ReceiverTest, AnAttachedDialogTakesThePointerAndTheKeysOnlyWhenObserved) {
  int sheet = desktop.addElement(EditorScene::kPid, scene.window, "AXSheet", Rect{400, 100, 300, 200}).id;
  desktop.addWindow(92, EditorScene::kPid, "Save", Rect{400, 100, 300, 200}).parentWindow = EditorScene::kWindow;
  desktop.orderFront(92);
  desktop.focusWindow = 92;
  const Point onSheet{500, 200};
  auto receivers = [&](const Snapshot& s) {
    return check([&](ToolCall& c) { pointerReceiver(c.host.platform(), s, onSheet); }) + " / " +
           check([&](ToolCall& c) { keyboardReceiver(c.host.platform(), s); });
  };
  EXPECT_EQ(receivers(snapshotOf(sheet, {}, scene.window)), "ok / ok");
  // Observing the window behind it: the dialog in front takes the keys.
  EXPECT_EQ(receivers(snapshotOf(scene.window)), "ok / WINDOW_CHANGED keyboardForegroundLost");
}

}  // namespace
}  // namespace norvale::computer
