#include "computer/platform/sway/sway_tree.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace norvale::computer::sway {
namespace {

json::Value fixture(const std::string& name) {
  std::ifstream file(std::string(NORVALE_SWAY_TESTDATA) + "/" + name);
  std::stringstream text;
  text << file.rdbuf();
  auto value = json::parse(text.str());
  EXPECT_TRUE(value.has_value()) << name;
  return value.value_or(json::Value());
}

json::Value parsed(const std::string& text) {
  auto value = json::parse(text);
  EXPECT_TRUE(value.has_value()) << text;
  return value.value_or(json::Value());
}

std::vector<std::int64_t> order(const SwayDesktop& desktop) {
  std::vector<std::int64_t> ids;
  for (const SwayWindow& w : desktop.windows) ids.push_back(w.conId);
  return ids;
}

// A desktop of one or two 1000x1000 outputs side by side, workspace "1"
// shown on the first and "2" on the second, with the containers given.
std::string desktopText(const std::string& tiled1, const std::string& floating1, const std::string& tiled2 = "",
                        const std::string& floating2 = "", const std::string& hidden = "") {
  return R"({"id":1,"type":"root","nodes":[)"
         R"({"id":2,"type":"output","name":"A","active":true,"current_workspace":"1","rect":{"x":0,"y":0,"width":1000,"height":1000},"nodes":[)"
         R"({"id":3,"type":"workspace","name":"1","nodes":[)" +
         tiled1 + R"(],"floating_nodes":[)" + floating1 +
         "]},"
         R"({"id":4,"type":"workspace","name":"9","nodes":[)" +
         hidden +
         R"(],"floating_nodes":[]}]},)"
         R"({"id":5,"type":"output","name":"B","active":true,"current_workspace":"2","rect":{"x":1000,"y":0,"width":1000,"height":1000},"nodes":[)"
         R"({"id":6,"type":"workspace","name":"2","nodes":[)" +
         tiled2 + R"(],"floating_nodes":[)" + floating2 + "]}]}]}";
}

// A view: the fields sway 1.7 always sends for one, at the given place.
std::string view(int id, const std::string& extra = "", int x = 0, const std::string& type = "con") {
  return R"({"id":)" + std::to_string(id) + R"(,"type":")" + type + R"(","shell":"xdg_shell","pid":100,"app_id":"app)" +
         std::to_string(id) + R"(","name":"w)" + std::to_string(id) + R"(","visible":true,"rect":{"x":)" +
         std::to_string(x) + R"(,"y":0,"width":100,"height":100})" + extra + "}";
}

TEST(SwayTree, ReadsEveryWindowOfARealSwayTree) {
  // Captured from sway 1.7: output HEADLESS-1 shows workspace 1 (gtk3-demo
  // tiled, a native zenity floating) and has workspace 2 (an XWayland zenity)
  // hidden; HEADLESS-2 shows workspace 3, where a fullscreen zenity covers a
  // tiled one.
  SwayDesktop desktop = desktopFromTree(fixture("two_outputs.json"));
  EXPECT_EQ(order(desktop), (std::vector<std::int64_t>{10, 11, 5, 6, 12}));

  ASSERT_EQ(desktop.outputs.size(), 2u);
  EXPECT_EQ(desktop.outputs[1].name, "HEADLESS-2");
  EXPECT_EQ(desktop.outputs[1].rect, (Rect{1280, 0, 1920, 1080}));
  EXPECT_EQ(desktop.outputs[1].currentWorkspace, "3");

  const SwayWindow* floating = desktop.window(10);
  ASSERT_NE(floating, nullptr);
  EXPECT_EQ(floating->pid, 17603);
  EXPECT_EQ(floating->shell, Shell::XdgShell);
  EXPECT_EQ(floating->appId, "zenity");
  EXPECT_EQ(floating->title, "Information");
  EXPECT_EQ(floating->frame, (Rect{543, 315, 194, 147})) << "the title bar above rect belongs to the frame";
  EXPECT_EQ(floating->content, (Rect{545, 340, 190, 120}));
  EXPECT_EQ(floating->layer, Layer::Floating);
  EXPECT_TRUE(floating->shown);
  EXPECT_FALSE(floating->focused);

  const SwayWindow* tiled = desktop.window(5);
  ASSERT_NE(tiled, nullptr);
  EXPECT_EQ(tiled->frame, (Rect{0, 0, 1280, 800}));
  EXPECT_EQ(tiled->content, (Rect{2, 25, 1276, 773}));
  EXPECT_EQ(tiled->naturalSize, (Size{800, 647})) << "what gtk3-demo first asked for, not its tile";
  EXPECT_EQ(tiled->layer, Layer::Tiled);

  const SwayWindow* fullscreen = desktop.window(11);
  ASSERT_NE(fullscreen, nullptr);
  EXPECT_EQ(desktop.focused(), fullscreen);
  EXPECT_EQ(fullscreen->layer, Layer::Fullscreen);
  EXPECT_EQ(fullscreen->frame, (Rect{1280, 0, 1920, 1080}));
  EXPECT_EQ(fullscreen->output, "HEADLESS-2");
  EXPECT_EQ(fullscreen->workspace, "3");

  const SwayWindow* x11 = desktop.window(6);
  ASSERT_NE(x11, nullptr);
  EXPECT_EQ(x11->shell, Shell::XWayland);
  EXPECT_EQ(x11->appId, "");
  EXPECT_EQ(x11->x11Class, "Zenity");
  EXPECT_EQ(x11->x11Instance, "zenity");
  EXPECT_EQ(x11->x11Window, 4194307u);
  EXPECT_EQ(x11->pid, 17398);
  EXPECT_FALSE(x11->shown) << "its workspace is not the one its output shows";

  EXPECT_FALSE(desktop.window(12)->shown) << "a fullscreen window covers it";
}

TEST(SwayTree, TabsAndStacksOfARealSwayTree) {
  // Captured from sway 1.7: a stacked container holding "one" and a tabbed
  // container of "two" and "three" (focused). Each title bar row is 25 high.
  SwayDesktop desktop = desktopFromTree(fixture("tabs_and_stacks.json"));
  EXPECT_EQ(order(desktop), (std::vector<std::int64_t>{7, 5, 6})) << "only the focused tab of the focused stack shows";
  EXPECT_EQ(desktop.window(5)->frame, (Rect{0, 0, 1280, 800})) << "both stacked titles above it";
  EXPECT_EQ(desktop.window(5)->content, (Rect{2, 50, 1276, 748}));
  EXPECT_EQ(desktop.window(7)->frame, (Rect{0, 50, 1280, 750})) << "the row of tabs below the stack's titles";
  EXPECT_EQ(desktop.window(7)->content, (Rect{2, 75, 1276, 723}));
  EXPECT_EQ(desktop.window(6)->frame, desktop.window(7)->frame);
  EXPECT_FALSE(desktop.window(6)->shown);
  EXPECT_TRUE(desktop.window(7)->focused);
}

TEST(SwayTree, FrontToBackFollowsHowSwayDraws) {
  struct Case {
    const char* name;
    std::string tree;
    std::vector<std::int64_t> order;
  };
  const Case cases[] = {
      {"floating above tiled, the later floating window on top",
       desktopText(view(10), view(11, "", 0, "floating_con") + "," + view(12, "", 0, "floating_con")),
       {12, 11, 10}},
      {"a floating window of a later output above one of an earlier output",
       desktopText("", view(10, "", 0, "floating_con"), "", view(20, "", 900, "floating_con")),
       {20, 10}},
      {"a fullscreen window above tiled ones, below floating ones",
       desktopText(view(10, R"(,"fullscreen_mode":1)") + "," + view(11), view(12, "", 0, "floating_con")),
       {12, 10, 11}},
      {"global fullscreen above every floating window",
       desktopText(view(10), view(11, "", 0, "floating_con"), view(20, R"(,"fullscreen_mode":2)")),
       {20, 11, 10}},
      {"the children of a fullscreen split are fullscreen",
       desktopText(view(10) + R"(,{"id":30,"type":"con","fullscreen_mode":1,"nodes":[)" + view(31) + "]}", ""),
       {31, 10}},
      {"hidden windows last, in the tree's order",
       desktopText(view(10, R"(,"visible":false)"), "", view(20), "", view(40)),
       {20, 10, 40}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(order(desktopFromTree(parsed(c.tree))), c.order);
  }
}

TEST(SwayTree, FrameAndContentFromSwaysRectangles) {
  struct Case {
    const char* name;
    std::string tree;
    Rect frame, content;
  };
  const std::string boxes =
      R"(,"deco_rect":{"x":0,"y":0,"width":100,"height":25},"window_rect":{"x":2,"y":0,"width":96,"height":98})";
  const Case cases[] = {
      {"a title bar of its own above rect", desktopText(view(10, boxes), ""), {0, -25, 100, 125}, {2, 0, 96, 98}},
      {"a tab: the row of tabs above it",
       desktopText(R"({"id":30,"type":"con","layout":"tabbed","nodes":[)" + view(10, boxes) + "]}", ""),
       {0, -25, 100, 125},
       {2, 0, 96, 98}},
      {"one of two stacked: both titles above it",
       desktopText(R"({"id":30,"type":"con","layout":"stacked","nodes":[)" + view(10, boxes) +
                       R"(,{"id":31,"type":"con","nodes":[]}]})",
                   ""),
       {0, -50, 100, 150},
       {2, 0, 96, 98}},
      {"no window_rect or deco_rect: all of rect", desktopText(view(10), ""), {0, 0, 100, 100}, {0, 0, 100, 100}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SwayDesktop desktop = desktopFromTree(parsed(c.tree));
    ASSERT_EQ(desktop.windows.size(), 1u);
    EXPECT_EQ(desktop.windows[0].frame, c.frame);
    EXPECT_EQ(desktop.windows[0].content, c.content);
  }
}

TEST(SwayTree, ATreeOfTheWrongShapeIsRefusedWithWhereAndWhy) {
  struct Case {
    const char* name;
    std::string tree;
    const char* reason;
  };
  const Case cases[] = {
      {"not an object", "[]", "root: not an object"},
      {"not the root", R"({"id":1,"type":"output"})", "type is not root"},
      {"outputs not a list", R"({"id":1,"type":"root","nodes":{}})", "nodes is not a list"},
      {"an output that is a number", R"({"id":1,"type":"root","nodes":[7]})", "not an object"},
      {"an output without an id", R"({"id":1,"type":"root","nodes":[{"type":"output"}]})", "no id"},
      {"an id beyond 64 bits", R"({"id":1,"type":"root","nodes":[{"id":18446744073709551615,"type":"output"}]})",
       "id is out of range"},
      {"a workspace where an output belongs", R"({"id":1,"type":"root","nodes":[{"id":2,"type":"workspace"}]})",
       "not an output"},
      {"a window without rect", desktopText(R"({"id":10,"type":"con","shell":"xdg_shell"})", ""),
       "node 10: a window has no rect"},
      {"a coordinate that is text", desktopText(view(10, R"(,"window_rect":{"x":"2","y":0,"width":1,"height":1})"), ""),
       "node 10 window_rect: x is not a number"},
      {"a huge coordinate", desktopText(view(10, R"(,"geometry":{"x":1e300,"y":0,"width":1,"height":1})"), ""),
       "x is out of range"},
      {"a negative width", desktopText(view(10, R"(,"deco_rect":{"x":0,"y":0,"width":-5,"height":1})"), ""),
       "width is out of range"},
      {"a pid beyond 32 bits", desktopText(view(10, R"(,"pid":1099511627776)"), ""), "pid is out of range"},
      {"a title that is a number",
       desktopText(R"({"id":10,"type":"con","shell":"xdg_shell","name":5,"rect":{"x":0,"y":0,"width":1,"height":1}})",
                   ""),
       "name is not a string"},
      {"focused that is text", desktopText(view(10, R"(,"focused":"true")"), ""), "focused is not a boolean"},
      {"fullscreen mode 3", desktopText(view(10, R"(,"fullscreen_mode":3)"), ""), "fullscreen_mode is out of range"},
      {"an unknown node type", desktopText(view(10, "", 0, "dockarea"), ""), "neither con nor floating_con"},
      {"a scale of zero", R"({"id":1,"type":"root","nodes":[{"id":2,"type":"output","scale":0}]})",
       "scale is out of range"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      desktopFromTree(parsed(c.tree));
      ADD_FAILURE() << "accepted";
    } catch (const TreeError& error) {
      EXPECT_NE(std::string(error.what()).find(c.reason), std::string::npos) << error.what();
    }
  }
}

TEST(SwayTree, LimitsBoundDepthNodesAndText) {
  std::string nested = view(999);
  for (int i = 0; i < 100; ++i)
    nested = R"({"id":)" + std::to_string(100 + i) + R"(,"type":"con","nodes":[)" + nested + "]}";
  EXPECT_THROW(desktopFromTree(parsed(desktopText(nested, ""))), TreeError) << "nested 100 deep";

  std::string many;
  for (int i = 0; i < 60; ++i) many += (i ? "," : "") + view(10 + i);
  TreeLimits limits;
  limits.maxNodes = 50;
  EXPECT_THROW(desktopFromTree(parsed(desktopText(many, "")), limits), TreeError) << "over the node limit";
  limits.maxNodes = 100;
  EXPECT_EQ(desktopFromTree(parsed(desktopText(many, "")), limits).windows.size(), 60u);

  std::string longTitle(10'000, 'x');
  std::string title = R"({"id":10,"type":"con","shell":"xwayland","name":")" + longTitle +
                      R"(","window_properties":{"class":")" + longTitle +
                      R"("},"rect":{"x":0,"y":0,"width":1,"height":1}})";
  SwayDesktop desktop = desktopFromTree(parsed(desktopText(title, "")));
  EXPECT_EQ(desktop.windows[0].title.size(), 500u);
  EXPECT_EQ(desktop.windows[0].x11Class.size(), 500u);
}

TEST(SwayTree, AbsentOptionalFieldsAndNullsGiveNoneNotErrors) {
  std::string bare = R"({"id":10,"type":"con","shell":"xwayland","pid":0,"app_id":null,"window":null,)"
                     R"("window_properties":null,"rect":{"x":0,"y":0,"width":10,"height":10}})";
  SwayDesktop desktop = desktopFromTree(parsed(desktopText(bare, "")));
  ASSERT_EQ(desktop.windows.size(), 1u);
  const SwayWindow& w = desktop.windows[0];
  EXPECT_FALSE(w.pid.has_value());
  EXPECT_FALSE(w.x11Window.has_value());
  EXPECT_EQ(w.appId, "");
  EXPECT_TRUE(w.shown);
  EXPECT_FALSE(w.focused);
  EXPECT_EQ(desktop.focused(), nullptr);
}

}  // namespace
}  // namespace norvale::computer::sway
