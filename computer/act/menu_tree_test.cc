#include "computer/act/menu_tree.h"

#include "computer/act/menu_test_support.h"
#include "computer/core/host_error.h"
#include "computer/core/test_texts.h"
#include "computer/platform/sim/sim_desktop.h"
#include "computer/platform/sim/sim_menus.h"

#include <gmock/gmock.h>

#include <sstream>

namespace norvale::computer {
namespace {

using ::testing::ElementsAre;

constexpr std::int32_t kPid = EditorScene::kPid;

class MenuTreeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { loadTestTexts(); }

  MenuTreeTest() : scene(desktop) {}

  MenuTree read() { return menuTree(desktop, desktop.handle(root()), kPid); }
  int root() { return std::get<SimRef>(desktop.element(desktop.app(kPid).element).attributes.at("AXMenuBar")).id; }
  static std::vector<std::string> pathOf(const json::Value& node) {
    std::vector<std::string> titles;
    for (const auto& t : node.at("path").as_array()) titles.emplace_back(t.as_string());
    return titles;
  }
  static std::string textOf(const json::Value& node, std::string_view key) {
    return std::string(node.at(key).as_string());
  }

  SimDesktop desktop;
  EditorScene scene;
};

class EditorMenuTree : public MenuTreeTest {
 protected:
  EditorMenuTree() : menus(desktop) {}
  EditorMenus menus;
};

TEST_F(EditorMenuTree, ListsTheMenuBarBreadthFirst) {
  MenuTree tree = read();
  EXPECT_FALSE(tree.truncated);
  ASSERT_EQ(tree.nodes.size(), 18u);
  ASSERT_EQ(tree.elements.size(), 18u);
  ASSERT_EQ(tree.pathDigests.size(), 18u);
  std::vector<std::string> summary;
  for (const auto& node : tree.nodes) {
    std::ostringstream line;
    line << node.at("element_id").as_int64() << " " << textOf(node, "role") << " '" << textOf(node, "title") << "' [";
    for (const auto& t : pathOf(node)) line << t << "/";
    line << "] " << (node.at("enabled").as_bool() ? "on" : "off");
    for (const auto& a : node.at("supported_actions").as_array()) line << " " << std::string_view(a.as_string());
    summary.push_back(line.str());
  }
  EXPECT_THAT(
      summary,
      ElementsAre("1 AXMenuBar '' [] off",  // no "AXEnabled": off
                  "2 AXMenuBarItem 'File' [File/] on AXPress AXShowMenu",
                  "3 AXMenuBarItem 'Edit' [Edit/] on AXPress AXShowMenu",
                  "4 AXMenuBarItem 'Window' [Window/] on AXPress AXShowMenu", "5 AXMenu '' [File/] off",
                  "6 AXMenu '' [Edit/] off", "7 AXMenu '' [Window/] off", "8 AXMenuItem 'New' [File/New/] on AXPress",
                  "9 AXMenuItem 'Open…' [File/Open…/] on AXPress",
                  "10 AXMenuItem '' [File/] off",  // the separator: its menu's path
                  "11 AXMenuItem 'Close' [File/Close/] on AXPress",
                  "12 AXMenuItem 'Recent' [File/Recent/] on AXPress AXShowMenu",
                  "13 AXMenuItem 'Undo' [Edit/Undo/] off", "14 AXMenuItem 'Show Ruler' [Edit/Show Ruler/] on AXPress",
                  "15 AXMenuItem 'Close' [Window/Close/] on AXPress", "16 AXMenu '' [File/Recent/] off",
                  "17 AXMenuItem 'Notes.txt' [File/Recent/Notes.txt/] on AXPress",
                  "18 AXMenuItem 'Clear Menu' [File/Recent/Clear Menu/] off"));
  // The same title in two menus: two paths, two digests.
  EXPECT_EQ(tree.pathDigests[10], "fe1a5efb006af8bac113c9146232ae802878c3fa4428fa4596aea39d33e2edb6");
  EXPECT_EQ(tree.pathDigests[14], "9ccdb87546b66d5be9070c27cb2b01ef344d9fec19ea9acf2ab635795958c67b");
  EXPECT_EQ(tree.pathDigests[0], "4f53cda18c2baa0c0354bb5f9a3ecbe5ed12ab4d8e11ba873c2f11161202b945");
  EXPECT_EQ(tree.pathDigests[9], tree.pathDigests[4]);  // the separator and its menu
  EXPECT_EQ(SimDesktop::idOf(tree.elements[13]), menus.ruler);
}

TEST_F(EditorMenuTree, GivesEveryVisitedElementTheShortTimeout) {
  // A title that takes five seconds to read gives up after 0.1 s.
  desktop.element(menus.newItem).readDelays["AXTitle"] = 5;
  const double before = desktop.clock.now();
  MenuTree tree = read();
  EXPECT_NEAR(desktop.clock.now() - before, 0.1, 1e-9);
  EXPECT_EQ(textOf(tree.nodes[7], "title"), "");
  EXPECT_THAT(pathOf(tree.nodes[7]), ElementsAre("File"));
}

TEST_F(EditorMenuTree, ReadsEachElementOnceAndSkipsUnreadableChildren) {
  // An item listed twice by its menu, and a menu whose children cannot be read.
  SimElement& fileMenu = desktop.element(desktop.element(menus.newItem).parent);
  fileMenu.children.push_back(menus.newItem);
  desktop.element(desktop.element(menus.undo).parent).readErrors["AXChildren"] = kAXErrorCannotComplete;
  MenuTree tree = read();
  EXPECT_EQ(tree.nodes.size(), 16u);  // without Undo and Show Ruler, New once
  for (const auto& node : tree.nodes) EXPECT_NE(textOf(node, "title"), "Undo");
}

TEST_F(EditorMenuTree, UnreadableEnabledStateOrActionsOfferNothing) {
  desktop.element(menus.newItem).readErrors["AXEnabled"] = kAXErrorCannotComplete;
  desktop.element(menus.close).readErrors["actions"] = kAXErrorCannotComplete;
  MenuTree tree = read();
  EXPECT_EQ(tree.nodes[7].at("enabled"), false);
  EXPECT_TRUE(tree.nodes[7].at("supported_actions").as_array().empty());
  EXPECT_EQ(tree.nodes[10].at("enabled"), true);
  EXPECT_TRUE(tree.nodes[10].at("supported_actions").as_array().empty());
}

TEST_F(MenuTreeTest, StopsAt512NodesAndSaysSo) {
  SimMenuBar bar(desktop, kPid);
  int menu = bar.addMenu("Many");
  for (int i = 0; i < 600; ++i) bar.addItem(menu, "Item " + std::to_string(i));
  MenuTree tree = read();
  EXPECT_TRUE(tree.truncated);
  EXPECT_EQ(tree.nodes.size(), 512u);
  EXPECT_EQ(tree.nodes.back().at("element_id"), 512);
  EXPECT_EQ(textOf(tree.nodes.back(), "title"), "Item 508");
}

TEST_F(MenuTreeTest, ExactlyFillingTheLimitIsNotTruncated) {
  SimMenuBar bar(desktop, kPid);
  int menu = bar.addMenu("Many");
  for (int i = 0; i < 509; ++i) bar.addItem(menu, "Item " + std::to_string(i));
  MenuTree tree = read();
  EXPECT_EQ(tree.nodes.size(), 512u);
  EXPECT_FALSE(tree.truncated);
}

TEST_F(MenuTreeTest, TakesAt512ChildrenOfOneElement) {
  SimMenuBar bar(desktop, kPid);
  int menu = bar.addMenu("Many");
  // 512 children that are skipped, then an item that would be listed.
  for (int i = 0; i < 512; ++i) desktop.addElement(kPid, menu, "AXButton");
  bar.addItem(menu, "Beyond");
  MenuTree tree = read();
  EXPECT_EQ(tree.nodes.size(), 3u);
  EXPECT_FALSE(tree.truncated);
}

TEST_F(MenuTreeTest, StopsWhenTheTimeBudgetIsSpent) {
  SimMenuBar bar(desktop, kPid);
  int menu = bar.addMenu("Slow");
  for (int i = 0; i < 60; ++i) desktop.element(bar.addItem(menu, "Item")).readDelays["AXTitle"] = 0.09;
  const double before = desktop.clock.now();
  MenuTree tree = read();
  EXPECT_TRUE(tree.truncated);
  EXPECT_EQ(tree.nodes.size(), 3u + 34u);  // 34 reads of 0.09 s reach 3 s
  EXPECT_GE(desktop.clock.now() - before, 3.0);
}

// A chain of items, each titled and each the child of the one before: the
// path grows by one title a level.
TEST_F(MenuTreeTest, ExpandsPathsOfElevenTitlesButNotOfTwelve) {
  SimMenuBar bar(desktop, kPid);
  int item = bar.itemOf(bar.addMenu("T1"));
  desktop.element(item).children.clear();
  for (int level = 2; level <= 13; ++level) {
    SimElement& next =
        desktop.addElement(kPid, item, "AXMenuItem", std::nullopt, std::string("T").append(std::to_string(level)));
    item = next.id;
  }
  MenuTree tree = read();
  // The bar, T1 .. T12: T11 had its children read, T12 not.
  ASSERT_EQ(tree.nodes.size(), 13u);
  EXPECT_EQ(pathOf(tree.nodes.back()).size(), 12u);
  EXPECT_EQ(textOf(tree.nodes.back(), "title"), "T12");
  EXPECT_FALSE(tree.truncated);
}

TEST_F(MenuTreeTest, SkipsWhatIsNoMenuElementOfTheMenuBar) {
  SimMenuBar bar(desktop, kPid);
  int menu = bar.addMenu("File");
  int kept = bar.addItem(menu, "Kept");
  // Another process's item, a button, an item whose parent leads elsewhere
  // and an item whose parents run in a circle.
  desktop.addApp(777, "Other", "com.example.other");
  SimElement& foreign = desktop.addElement(kPid, menu, "AXMenuItem", std::nullopt, "Foreign");
  foreign.pid = 777;
  desktop.addElement(kPid, menu, "AXButton", std::nullopt, "Button");
  SimElement& elsewhere = desktop.addElement(kPid, scene.window, "AXMenuItem", std::nullopt, "Elsewhere");
  desktop.element(menu).children.push_back(elsewhere.id);
  SimElement& a = desktop.addElement(kPid, menu, "AXMenuItem", std::nullopt, "Circle A");
  SimElement& b = desktop.addElement(kPid, a.id, "AXMenuItem", std::nullopt, "Circle B");
  a.parent = b.id;
  MenuTree tree = read();
  std::vector<std::string> titles;
  for (const auto& node : tree.nodes) titles.push_back(textOf(node, "title"));
  EXPECT_THAT(titles, ElementsAre("", "File", "", "Kept"));
  EXPECT_EQ(SimDesktop::idOf(tree.elements.back()), kept);
}

TEST_F(MenuTreeTest, AcceptsFifteenParentsButNotSixteen) {
  SimMenuBar bar(desktop, kPid);
  int item = bar.itemOf(bar.addMenu("Deep"));
  desktop.element(item).children.clear();
  // Untitled items keep the path short, so only the parent steps limit them.
  for (int level = 2; level <= 17; ++level) item = desktop.addElement(kPid, item, "AXMenuItem").id;
  MenuTree tree = read();
  // The bar and the items 1 to 15 steps below it.
  EXPECT_EQ(tree.nodes.size(), 16u);
}

TEST_F(MenuTreeTest, ARootThatIsNoMenuBarListsNothing) {
  SimElement& fake = desktop.addElement(kPid, scene.window, "AXGroup");
  desktop.addElement(kPid, fake.id, "AXMenuItem", std::nullopt, "Item");
  MenuTree tree = menuTree(desktop, desktop.handle(fake.id), kPid);
  EXPECT_TRUE(tree.nodes.empty());
  EXPECT_FALSE(tree.truncated);
}

TEST_F(MenuTreeTest, TitlesAreCutForTheAssistantButDigestedWhole) {
  SimMenuBar bar(desktop, kPid);
  int menu = bar.addMenu("Long");
  const std::string longTitle = std::string(199, 'a') + "é" + "tail";
  bar.addItem(menu, longTitle);
  bar.addItem(menu, std::string(199, 'a') + "é" + "other tail");
  MenuTree tree = read();
  ASSERT_EQ(tree.nodes.size(), 5u);
  EXPECT_EQ(textOf(tree.nodes[3], "title"), std::string(199, 'a') + "é");
  EXPECT_EQ(pathOf(tree.nodes[3]).back(), std::string(199, 'a') + "é");
  EXPECT_EQ(tree.nodes[3].at("path"), tree.nodes[4].at("path"));
  EXPECT_NE(tree.pathDigests[3], tree.pathDigests[4]);
  EXPECT_EQ(tree.pathDigests[3], menuPathDigest({"Long", longTitle}));
}

TEST_F(MenuTreeTest, ATitleOverTheLimitFailsTheWholeReading) {
  SimMenuBar bar(desktop, kPid);
  int menu = bar.addMenu("Big");
  int item = bar.addItem(menu, std::string(kMaxMenuTitleBytes, 'x'));
  EXPECT_EQ(read().nodes.size(), 4u);  // exactly the limit is accepted
  desktop.element(item).attributes["AXTitle"] = std::string(kMaxMenuTitleBytes + 1, 'x');
  try {
    read();
    FAIL() << "a title over the limit was read";
  } catch (const HostError& error) {
    EXPECT_EQ(error.code, "MENU_UNAVAILABLE");
    EXPECT_EQ(error.message, "menuTitleUnsafe");
  }
}

TEST(MenuPathDigest, IsTheSha256OfTheCompactJsonArray) {
  EXPECT_EQ(menuPathDigest({}), "4f53cda18c2baa0c0354bb5f9a3ecbe5ed12ab4d8e11ba873c2f11161202b945");
  // Slashes escaped, other characters as UTF-8.
  EXPECT_EQ(menuPathDigest({"A/B", "Grüße"}), "49a633d1981c4c14b79714230c709479fa07468f3539131eafe8e43e001862ae");
  EXPECT_THROW(menuPathDigest({"bad \xC3"}), MenuPathUnserialisable);
  EXPECT_THROW(menuPathDigest({"\xED\xA0\x80"}), MenuPathUnserialisable);  // a surrogate
}

TEST(ObservedMenuActions, OffersPressAndShowMenuOfEnabledMenuElements) {
  using Actions = std::optional<std::vector<std::string>>;
  struct Case {
    std::string role;
    bool enabled;
    Actions actions;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"AXMenuItem", true, Actions({"AXCancel", "AXShowMenu", "AXPress"}), {"AXPress", "AXShowMenu"}},
      {"AXMenuBarItem", true, Actions({"AXPress"}), {"AXPress"}},
      {"AXMenu", true, Actions({"AXShowMenu"}), {"AXShowMenu"}},
      {"AXMenuItem", false, Actions({"AXPress"}), {}},
      {"AXMenuItem", true, std::nullopt, {}},
      {"AXMenuBar", true, Actions({"AXPress"}), {}},
      {"AXButton", true, Actions({"AXPress"}), {}},
      {"AXMenuItem", true, Actions({"AXPick"}), {}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(observedMenuActions(c.role, c.enabled, c.actions), c.expected) << c.role << " " << c.enabled;
}

}  // namespace
}  // namespace norvale::computer
