#include "computer/platform/sim/sim_menus.h"

#include "computer/platform/sim/scene.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace norvale::computer {
namespace {

std::string titleOf(SimDesktop& desktop, const AXElement& element) {
  AXRead title = desktop.axAttribute(element, "AXTitle");
  return title.as<std::string>() ? *title.as<std::string>() : "";
}

AXElementList childrenOf(SimDesktop& desktop, const AXElement& element) {
  return *desktop.axAttribute(element, "AXChildren").as<AXElementList>();
}

bool expanded(SimDesktop& desktop, const AXElement& element) {
  AXRead value = desktop.axAttribute(element, "AXExpanded");
  return value.as<AXNumber>() && value.as<AXNumber>()->value != 0;
}

TEST(SimMenusTest, AMenuBarBelongsToTheApplicationNotToItsWindows) {
  SimDesktop desktop;
  desktop.addApp(7, "Editor", "com.example.editor");
  desktop.addElement(7, 0, "AXWindow", Rect{0, 0, 100, 100}, "Doc");
  SimMenuBar bar(desktop, 7);
  int file = bar.addMenu("File");
  int save = bar.addItem(file, "Save");
  bar.addSeparator(file);
  int print = bar.addItem(file, "Print", false);
  AXElement app = desktop.axApplication(7);
  AXElement menuBar = *desktop.axAttribute(app, "AXMenuBar").as<AXElement>();
  EXPECT_EQ(SimDesktop::idOf(menuBar), bar.bar());
  EXPECT_EQ(desktop.axAttribute(app, "AXWindows").as<AXElementList>()->size(), 1u);
  EXPECT_TRUE(desktop.axEqual(*desktop.axAttribute(menuBar, "AXParent").as<AXElement>(), app));
  EXPECT_EQ(desktop.axAttribute(desktop.handle(save), "AXWindow").error, kAXErrorNoValue);
  AXElement fileItem = childrenOf(desktop, menuBar).front();
  EXPECT_EQ(*desktop.axAttribute(fileItem, "AXRole").as<std::string>(), "AXMenuBarItem");
  EXPECT_EQ(titleOf(desktop, fileItem), "File");
  AXElementList items = childrenOf(desktop, childrenOf(desktop, fileItem).front());
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(titleOf(desktop, items[1]), "");
  EXPECT_TRUE(desktop.axActionNames(items[1]).value.empty());
  EXPECT_EQ(desktop.axAttribute(desktop.handle(print), "AXEnabled").as<AXNumber>()->value, 0);
}

TEST(SimMenusTest, ShowingOpensAMenuAndPressingAnItemClosesIt) {
  SimDesktop desktop;
  desktop.addApp(7, "Editor", "com.example.editor");
  SimMenuBar bar(desktop, 7);
  int view = bar.addMenu("View");
  int ruler = bar.addItem(view, "Show Ruler");
  setToggledTitle(desktop, ruler, "Hide Ruler");
  AXElement viewItem = desktop.handle(bar.itemOf(view));
  EXPECT_EQ(desktop.axPerformAction(viewItem, "AXShowMenu"), kAXSuccess);
  EXPECT_TRUE(expanded(desktop, viewItem));
  EXPECT_EQ(desktop.axPerformAction(desktop.handle(ruler), "AXPress"), kAXSuccess);
  EXPECT_FALSE(expanded(desktop, viewItem));
  EXPECT_EQ(titleOf(desktop, desktop.handle(ruler)), "Hide Ruler");
  EXPECT_EQ(desktop.axPerformAction(desktop.handle(ruler), "AXPress"), kAXSuccess);
  EXPECT_EQ(titleOf(desktop, desktop.handle(ruler)), "Show Ruler");
  // An action the item does not list changes nothing.
  EXPECT_EQ(desktop.axPerformAction(desktop.handle(ruler), "AXShowMenu"), kAXErrorActionUnsupported);
  EXPECT_EQ(titleOf(desktop, desktop.handle(ruler)), "Show Ruler");
}

TEST(SimMenusTest, ScenesDescribeMenuBars) {
  auto desktop = loadScene(R"({"version":1,"apps":[{"pid":7,"menu_bar":{"role":"AXMenuBar","children":[
      {"role":"AXMenuBarItem","title":"View","actions":["AXPress","AXShowMenu"],"children":[
        {"role":"AXMenu","children":[
          {"role":"AXMenuItem","title":"Show Ruler","toggle_title":"Hide Ruler","enabled":true,"actions":["AXPress"]},
          {"role":"AXMenuItem","title":"Item","actions":["AXPress"],"repeat":600}]}]}]}}]})");
  AXElement bar = *desktop->axAttribute(desktop->axApplication(7), "AXMenuBar").as<AXElement>();
  AXElement viewItem = childrenOf(*desktop, bar).front();
  AXElementList items = childrenOf(*desktop, childrenOf(*desktop, viewItem).front());
  ASSERT_EQ(items.size(), 601u);
  EXPECT_EQ(desktop->axPerformAction(viewItem, "AXShowMenu"), kAXSuccess);
  EXPECT_TRUE(expanded(*desktop, viewItem));
  EXPECT_EQ(desktop->axPerformAction(items[0], "AXPress"), kAXSuccess);
  EXPECT_EQ(titleOf(*desktop, items[0]), "Hide Ruler");
  EXPECT_FALSE(expanded(*desktop, viewItem));
}

TEST(SimMenusTest, BadMenuBarsSayWhere) {
  auto errorOf = [](const std::string& text) {
    try {
      loadScene(text);
      return std::string("ok");
    } catch (const SceneError& e) {
      return std::string(e.what());
    }
  };
  EXPECT_EQ(errorOf(R"({"version":1,"apps":[{"pid":7,"menu_bar":[]}]})"), "app 7 menu bar: must be an object");
  EXPECT_THAT(errorOf(R"({"version":1,"apps":[{"pid":7,"menu_bar":{"role":"AXMenuBar","toggle_title":3}}]})"),
              ::testing::EndsWith("\"toggle_title\" must be a string"));
  EXPECT_THAT(errorOf(R"({"version":1,"apps":[{"pid":7,"menu_bar":{"role":"AXMenuBar","menu":1}}]})"),
              ::testing::HasSubstr("unknown key \"menu\""));
}

}  // namespace
}  // namespace norvale::computer
