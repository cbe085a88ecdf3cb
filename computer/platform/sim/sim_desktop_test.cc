#include "computer/platform/sim/sim_desktop.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace norvale::computer {
namespace {

class SimDesktopTest : public ::testing::Test {
 protected:
  SimDesktopTest() {
    desktop.addApp(1, "One", "com.example.one");
    desktop.addApp(2, "Two", "com.example.two");
    window = desktop.addElement(1, 0, "AXWindow", Rect{0, 0, 400, 300}, "Main").id;
    SimElement& f = desktop.addElement(1, window, "AXTextField", Rect{10, 10, 100, 20});
    f.attributes["AXValue"] = std::string("abc");
    f.settable = {"AXValue"};
    field = f.id;
    other = desktop.addElement(2, 0, "AXWindow", Rect{500, 0, 100, 100}).id;
    desktop.addWindow(1, 1, "Main", {0, 0, 400, 300});
    desktop.addWindow(2, 2, "", {500, 0, 100, 100});
    desktop.setFrontmost(2);
  }
  std::string valueOf(int id) { return *desktop.axAttribute(desktop.handle(id), "AXValue").as<std::string>(); }
  int focusedOf(std::int32_t pid) {
    return SimDesktop::idOf(*desktop.axAttribute(desktop.axApplication(pid), "AXFocusedUIElement").as<AXElement>());
  }

  SimDesktop desktop;
  int window = 0, field = 0, other = 0;
};

TEST_F(SimDesktopTest, AttributesComeFromTheTreeAndTheFocus) {
  AXElement f = desktop.handle(field);
  EXPECT_EQ(SimDesktop::idOf(*desktop.axAttribute(f, "AXParent").as<AXElement>()), window);
  EXPECT_EQ(SimDesktop::idOf(*desktop.axAttribute(f, "AXWindow").as<AXElement>()), window);
  EXPECT_EQ(*desktop.axAttribute(f, "AXPosition").as<Point>(), (Point{10, 10}));
  EXPECT_EQ(desktop.axAttribute(f, "AXFocused").as<AXNumber>()->value, 0);
  EXPECT_EQ(desktop.axAttribute(desktop.handle(window), "AXWindow").error, kAXErrorNoValue);
  EXPECT_EQ(desktop.axAttribute(f, "AXTitle").error, kAXErrorNoValue);
  desktop.focus(field);
  EXPECT_EQ(desktop.axAttribute(f, "AXFocused").as<AXNumber>()->value, 1);
  EXPECT_TRUE(desktop.axEqual(f, desktop.handle(field)));
  EXPECT_FALSE(desktop.axEqual(f, desktop.handle(window)));
  EXPECT_FALSE(desktop.axEqual(nullptr, nullptr));
  EXPECT_EQ(desktop.axProcessID(f).value, 1);
}

TEST_F(SimDesktopTest, ActivationAndRaise) {
  RunningApp one = desktop.runningApplications("com.example.one").front();
  desktop.app(1).activationDelay = 0.5;
  EXPECT_TRUE(one->activate(kActivateAllWindows));
  EXPECT_EQ(desktop.frontmostApplication()->processIdentifier(), 2);
  desktop.clock.advance(0.5);
  EXPECT_EQ(desktop.frontmostApplication()->processIdentifier(), 1);

  EXPECT_EQ(desktop.axPerformAction(desktop.handle(window), "AXRaise"), kAXSuccess);
  EXPECT_EQ(focusedOf(1), window);
  desktop.focus(field);
  desktop.axPerformAction(desktop.handle(window), "AXRaise");
  EXPECT_EQ(focusedOf(1), field);  // focus already inside stays
  EXPECT_EQ(desktop.axPerformAction(desktop.handle(field), "AXPress"), kAXErrorActionUnsupported);

  desktop.app(2).neverFocuses = true;
  RunningApp two = desktop.runningApplications("com.example.two").front();
  EXPECT_TRUE(two->activate(kActivateAllWindows));
  EXPECT_EQ(desktop.frontmostPID(), 1);
  desktop.app(2).refusesActivation = true;
  EXPECT_FALSE(two->activate(kActivateAllWindows));
}

TEST_F(SimDesktopTest, EventsMoveFocusAndChangeValues) {
  desktop.postEvent(*desktop.createMouseEvent(EventType::LeftMouseDown, {15, 15}, MouseButton::Left));
  EXPECT_EQ(desktop.frontmostPID(), 1);
  EXPECT_EQ(focusedOf(1), field);
  auto key = desktop.createKeyboardEvent(0, true);
  key->characters = u"d\u00e9\U0001F600";
  desktop.postEvent(*key);
  EXPECT_EQ(valueOf(field), "abcd\u00e9\U0001F600");
  desktop.secureInput = true;
  desktop.postEvent(*key);
  EXPECT_EQ(valueOf(field), "abcd\u00e9\U0001F600");
  EXPECT_EQ(desktop.postedEvents.size(), 3u);
  // Nothing under the point: nothing focuses.
  desktop.postEvent(*desktop.createMouseEvent(EventType::LeftMouseDown, {450, 450}, MouseButton::Left));
  EXPECT_EQ(desktop.frontmostPID(), 1);
}

TEST_F(SimDesktopTest, WritesNeedSettableAttributesAndMayBeReformatted) {
  AXElement f = desktop.handle(field);
  EXPECT_EQ(desktop.axSetAttribute(f, "AXValue", std::string("new")), kAXSuccess);
  EXPECT_EQ(valueOf(field), "new");
  desktop.element(field).reformat = SimReformat::Uppercase;
  desktop.axSetAttribute(f, "AXValue", std::string("shout"));
  EXPECT_EQ(valueOf(field), "SHOUT");
  EXPECT_EQ(desktop.axSetAttribute(f, "AXSelectedTextRange", AXRange{0, 1}), kAXErrorAttributeUnsupported);
  desktop.element(field).readErrors["set:AXValue"] = kAXErrorCannotComplete;
  EXPECT_EQ(desktop.axSetAttribute(f, "AXValue", std::string("x")), kAXErrorCannotComplete);
}

TEST_F(SimDesktopTest, SlowReadsSpendTheClockAndGiveUpAtTheTimeout) {
  desktop.element(field).readDelays["AXValue"] = 0.5;
  AXElement f = desktop.handle(field);
  double start = desktop.clock.now();
  EXPECT_TRUE(desktop.axAttribute(f, "AXValue").ok());
  EXPECT_DOUBLE_EQ(desktop.clock.now() - start, 0.5);
  desktop.axSetMessagingTimeout(f, 0.2);
  EXPECT_EQ(desktop.axAttribute(f, "AXValue").error, kAXErrorCannotComplete);
  EXPECT_NEAR(desktop.clock.now() - start, 0.7, 1e-9);
  // The timeout belongs to the handle, as with real element references.
  EXPECT_TRUE(desktop.axAttribute(desktop.handle(field), "AXValue").ok());
}

TEST_F(SimDesktopTest, RelaunchAndClose) {
  RunningApp before = desktop.runningApplications("com.example.one").front();
  desktop.relaunch(1, 10);
  EXPECT_TRUE(before->isTerminated());
  RunningApp after = desktop.runningApplications("com.example.one").front();
  EXPECT_EQ(after->processIdentifier(), 10);
  EXPECT_NE(after->launchDate(), before->launchDate());
  EXPECT_EQ(desktop.axProcessID(desktop.handle(field)).value, 10);
  desktop.closeWindow(1, window);
  EXPECT_TRUE(desktop.windowInfo(1).empty());
  EXPECT_EQ(desktop.axAttribute(desktop.handle(window), "AXRole").error, kAXErrorInvalidElement);
}

TEST_F(SimDesktopTest, HitTestFindsTheDeepestElementOfTheFrontWindow) {
  auto hit = desktop.axElementAtPosition(15, 15);
  EXPECT_EQ(SimDesktop::idOf(hit.value), field);
  EXPECT_EQ(SimDesktop::idOf(desktop.axElementAtPosition(200, 200).value), window);
  EXPECT_EQ(desktop.axElementAtPosition(450, 450).error, kAXErrorNoValue);
}

TEST_F(SimDesktopTest, TheTopmostChildCoversItsEarlierSiblings) {
  int group = desktop.addElement(1, window, "AXGroup", Rect{0, 0, 50, 50}).id;
  int deep = desktop.addElement(1, group, "AXButton", Rect{5, 5, 20, 20}).id;
  EXPECT_EQ(SimDesktop::idOf(desktop.axElementAtPosition(15, 15).value), deep);
  int cover = desktop.addElement(1, window, "AXGroup", Rect{0, 0, 30, 30}).id;
  EXPECT_EQ(SimDesktop::idOf(desktop.axElementAtPosition(15, 15).value), cover);
  desktop.hitTestError = kAXErrorCannotComplete;
  EXPECT_EQ(desktop.axElementAtPosition(15, 15).error, kAXErrorCannotComplete);
  EXPECT_EQ(desktop.hitTests, 3);
}

TEST_F(SimDesktopTest, WindowsComeToTheFrontOfTheList) {
  desktop.addWindow(3, 2, "Over", {0, 0, 100, 100});
  int over = desktop.addElement(2, 0, "AXWindow", Rect{0, 0, 100, 100}).id;
  EXPECT_EQ(SimDesktop::idOf(desktop.axElementAtPosition(15, 15).value), field);
  desktop.orderFront(3);
  EXPECT_EQ(SimDesktop::idOf(desktop.axElementAtPosition(15, 15).value), over);
  EXPECT_EQ(desktop.onScreenWindowInfo().front().number, 3u);
}

TEST_F(SimDesktopTest, AParentCanBeSetToMakeLoopsOrCutTheChain) {
  AXElement f = desktop.handle(field);
  desktop.element(field).attributes["AXParent"] = SimRef{other};
  EXPECT_EQ(SimDesktop::idOf(*desktop.axAttribute(f, "AXParent").as<AXElement>()), other);
  desktop.element(field).attributes["AXParent"] = SimRef{0};
  EXPECT_EQ(desktop.axAttribute(f, "AXParent").error, kAXErrorNoValue);
  // The tree itself is unchanged: the field still lies in its window.
  EXPECT_EQ(SimDesktop::idOf(*desktop.axAttribute(f, "AXWindow").as<AXElement>()), window);
}

TEST_F(SimDesktopTest, KeysEditTheFocusedFieldOfTheFrontmostApplication) {
  desktop.setFrontmost(1);
  desktop.focus(field);
  desktop.element(field).attributes["AXSelectedTextRange"] = AXRange{1, 1};
  auto key = [&](std::uint16_t code, std::u16string characters = u"", std::uint64_t flags = 0) {
    InputEvent down = *desktop.createKeyboardEvent(code, true);
    down.characters = characters;
    down.flags = flags;
    desktop.postEvent(down);
    InputEvent up = *desktop.createKeyboardEvent(code, false);
    desktop.postEvent(up);
  };
  key(0, u"\U0001F600");  // replaces the selected "b"
  EXPECT_EQ(valueOf(field), "a\U0001F600c");
  key(51);  // backspace takes the whole surrogate pair
  EXPECT_EQ(valueOf(field), "ac");
  key(36);                         // a text field takes no line break
  key(0, u"", kEventFlagCommand);  // select all
  key(117);                        // forward delete
  EXPECT_EQ(valueOf(field), "");
  key(0);
  key(11, u"", kEventFlagShift);
  EXPECT_EQ(valueOf(field), "aB");
  EXPECT_EQ(desktop.strokes, 7);
  desktop.secureInput = true;
  key(0, u"z");
  EXPECT_EQ(valueOf(field), "aB");
}

TEST_F(SimDesktopTest, StrokeTriggersPauseHooksAndEventFaults) {
  desktop.strokeTriggers = {{.strokes = 1, .frontmost = 1}, {.strokes = 2, .secureInput = true}};
  desktop.postEvent(*desktop.createKeyboardEvent(0, false));
  EXPECT_EQ(desktop.frontmostPID(), 1);
  EXPECT_FALSE(desktop.secureEventInputEnabled());
  desktop.postEvent(*desktop.createKeyboardEvent(0, false));
  EXPECT_TRUE(desktop.secureEventInputEnabled());
  desktop.eventsCreatable = 1;
  EXPECT_TRUE(desktop.createMouseEvent(EventType::MouseMoved, {1, 1}, MouseButton::Left));
  EXPECT_FALSE(desktop.createScrollWheelEvent(1, 0));
  EXPECT_FALSE(desktop.createKeyboardEvent(0, true));
}

TEST_F(SimDesktopTest, TheKeyboardWindowIsTheFocusedWindowsEntry) {
  desktop.setFrontmost(1);
  desktop.focus(field);
  EXPECT_EQ(desktop.keyboardWindow(), 1u);
  EXPECT_EQ(desktop.frontmostProcessID(), 1);
  desktop.setFrontmost(0);
  EXPECT_EQ(desktop.keyboardWindow(), std::nullopt);
  EXPECT_EQ(desktop.frontmostProcessID(), std::nullopt);
}

TEST_F(SimDesktopTest, FilesResolveLikeRealpath) {
  desktop.files = {
      {"/a/b/c.txt", {}}, {"/a/up", {SimFile::Kind::Link, ".."}}, {"/a/loop", {SimFile::Kind::Link, "/a/loop"}}};
  EXPECT_EQ(desktop.resolveFile("/a/./b/../b/c.txt")->path, "/a/b/c.txt");
  EXPECT_TRUE(desktop.resolveFile("/a/b/c.txt")->isRegularFile);
  EXPECT_EQ(desktop.resolveFile("/a/up/a/b")->path, "/a/b");
  EXPECT_FALSE(desktop.resolveFile("/a/up/a/b")->isRegularFile);
  EXPECT_EQ(desktop.resolveFile("/")->path, "/");
  EXPECT_FALSE(desktop.resolveFile("/a/loop"));
  EXPECT_FALSE(desktop.resolveFile("/a/b/c.txt/d"));
  EXPECT_FALSE(desktop.resolveFile("/a/x"));
  EXPECT_FALSE(desktop.resolveFile("a/b"));
}

TEST_F(SimDesktopTest, ContentFiltersAndTiles) {
  CaptureWindow w{1, "Main", {0, 0, 400, 300}, true, 1};
  EXPECT_EQ(desktop.contentFilter(w).contentRect, (Rect{0, 0, 400, 300}));
  desktop.screenContentRect = true;
  EXPECT_EQ(desktop.contentFilter(w).contentRect, (Rect{0, 0, 400, 300}));
  EXPECT_NE(desktop.pixelAt(1, {8, 8}), desktop.pixelAt(1, {24, 8}));
  EXPECT_EQ(desktop.pixelAt(1, {8, 8}), desktop.pixelAt(1, {40, 8}));
  EXPECT_NE(desktop.pixelAt(1, {8, 8}), desktop.pixelAt(2, {8, 8}));
}

}  // namespace
}  // namespace norvale::computer
