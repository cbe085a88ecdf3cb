#include "computer/platform/sim/sim_drags.h"

#include "computer/platform/sim/scene.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace norvale::computer {
namespace {

void post(SimDesktop& desktop, EventType type, Point at) {
  InputEvent event = *desktop.createMouseEvent(type, at, MouseButton::Left);
  desktop.postEvent(event);
}

void drag(SimDesktop& desktop, Point from, Point to) {
  post(desktop, EventType::LeftMouseDown, from);
  post(desktop, EventType::LeftMouseDragged, Point{(from.x + to.x) / 2, (from.y + to.y) / 2});
  post(desktop, EventType::LeftMouseDragged, to);
  post(desktop, EventType::LeftMouseUp, to);
}

// Two windows side by side: a card in the first, a tray in the second.
constexpr const char* kScene = R"({"version":1,"apps":[
  {"pid":7,"elements":[{"role":"AXWindow","frame":[0,0,200,200],"children":[
    {"ref":"card","role":"AXImage","frame":[20,20,40,40],"draggable":true,"children":[
      {"role":"AXStaticText","frame":[25,25,10,10]}]}]}]},
  {"pid":8,"elements":[{"role":"AXWindow","frame":[200,0,200,200],"children":[
    {"ref":"tray","role":"AXList","frame":[220,20,160,160],"drop_target":true}]}]}],
  "windows":[{"window_id":1,"pid":7,"frame":[0,0,200,200]},{"window_id":2,"pid":8,"frame":[200,0,200,200]}]})";

AXElementList childrenOf(SimDesktop& desktop, const AXElement& element) {
  return *desktop.axAttribute(element, "AXChildren").as<AXElementList>();
}

TEST(SimDragsTest, ACardDroppedOnTheTrayMovesIntoIt) {
  auto desktop = loadScene(kScene);
  AXElement window = desktop->axAttribute(desktop->axApplication(7), "AXWindows").as<AXElementList>()->front();
  AXElement card = childrenOf(*desktop, window).front();
  AXElement trayWindow = desktop->axAttribute(desktop->axApplication(8), "AXWindows").as<AXElementList>()->front();
  AXElement tray = childrenOf(*desktop, trayWindow).front();
  drag(*desktop, {30, 30}, {300, 100});
  EXPECT_TRUE(childrenOf(*desktop, window).empty());
  ASSERT_EQ(childrenOf(*desktop, tray).size(), 1u);
  EXPECT_TRUE(desktop->axEqual(childrenOf(*desktop, tray).front(), card));
  // The card and its label followed the pointer.
  EXPECT_EQ(*desktop->axAttribute(card, "AXPosition").as<Point>(), (Point{290, 90}));
  AXElement label = childrenOf(*desktop, card).front();
  EXPECT_EQ(*desktop->axAttribute(label, "AXPosition").as<Point>(), (Point{295, 95}));
  EXPECT_TRUE(desktop->axEqual(*desktop->axAttribute(card, "AXWindow").as<AXElement>(), trayWindow));
}

TEST(SimDragsTest, ReleasedElsewhereTheCardStaysWhereItWasLeft) {
  SimDesktop desktop;
  desktop.addApp(7, "Board", "com.example.board");
  int window = desktop.addElement(7, 0, "AXWindow", Rect{0, 0, 200, 200}).id;
  int card = desktop.addElement(7, window, "AXImage", Rect{20, 20, 40, 40}).id;
  desktop.addWindow(1, 7, "Board", {0, 0, 200, 200});
  auto dragging = SimDragging::attach(desktop);
  dragging->makeDraggable(card);
  drag(desktop, {30, 30}, {130, 80});
  EXPECT_EQ(desktop.element(card).frame, (Rect{120, 70, 40, 40}));
  EXPECT_EQ(desktop.element(card).parent, window);
  EXPECT_THAT(dragging->drops(), ::testing::ElementsAre(SimDragging::Drop{card, 0, {130, 80}}));
  // A button pressed beside the card carries nothing.
  drag(desktop, {10, 190}, {50, 190});
  EXPECT_EQ(desktop.element(card).frame, (Rect{120, 70, 40, 40}));
  EXPECT_EQ(dragging->drops().size(), 1u);
}

TEST(SimDragsTest, AWindowInFrontCoversTheCard) {
  SimDesktop desktop;
  desktop.addApp(7, "Board", "com.example.board");
  int window = desktop.addElement(7, 0, "AXWindow", Rect{0, 0, 200, 200}).id;
  int card = desktop.addElement(7, window, "AXImage", Rect{20, 20, 40, 40}).id;
  desktop.addWindow(1, 7, "Board", {0, 0, 200, 200});
  desktop.addApp(8, "Cover", "com.example.cover");
  desktop.addElement(8, 0, "AXWindow", Rect{0, 0, 100, 100});
  desktop.addWindow(2, 8, "Cover", {0, 0, 100, 100});
  desktop.orderFront(2);
  auto dragging = SimDragging::attach(desktop);
  dragging->makeDraggable(card);
  drag(desktop, {30, 30}, {150, 150});
  EXPECT_EQ(desktop.element(card).frame, (Rect{20, 20, 40, 40}));
  EXPECT_TRUE(dragging->drops().empty());
}

TEST(SimDragsTest, SceneKeysMustBeBooleans) {
  try {
    loadScene(R"({"version":1,"apps":[{"pid":7,"elements":[{"role":"AXImage","draggable":"yes"}]}]})");
    FAIL() << "loaded";
  } catch (const SceneError& e) {
    EXPECT_THAT(e.what(), ::testing::EndsWith("\"draggable\" must be true or false"));
  }
}

}  // namespace
}  // namespace norvale::computer
