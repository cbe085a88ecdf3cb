#include "computer/platform/atspi/window_identity.h"

#include <gtest/gtest.h>

namespace norvale::computer::atspi {
namespace {

// The geometries below are those the toolkits reported under openbox.
struct Case {
  const char* what;
  Rect reported;
  ClientWindow window;
  ExtentsConvention convention;
  double scale;
  Point origin;
};

const Case kCases[] = {
    {"GTK 3 reports the decorated frame",
     {0, 519, 642, 505},
     {1, "Mousepad", {0, 519, 642, 505}, {1, 539, 640, 480}, true, {}},
     ExtentsConvention::Screen,
     1,
     {0, 0}},
    {"Qt 5 reports the client window inside openbox's frame",
     {290, 269, 700, 500},
     {2, "Untitled", {289, 249, 702, 525}, {290, 269, 700, 500}, true, {}},
     ExtentsConvention::Screen,
     1,
     {0, 0}},
    {"Chromium drawing its own title bar reports the X window with its resize borders",
     {10, 10, 1050, 1004},
     {3, "Page", {14, 10, 1042, 1000}, {10, 10, 1050, 1004}, true, {}},
     ExtentsConvention::Screen,
     1,
     {0, 0}},
    {"GTK 4 reports its window at (0, 0) inside even resize borders",
     {0, 0, 355, 486},
     {4, "Calculator", {457, 276, 365, 496}, {457, 276, 365, 496}, true, {}},
     ExtentsConvention::WindowRelative,
     1,
     {462, 281}},
    {"GTK 4 decorated by the window manager reports its client window at (0, 0)",
     {0, 0, 400, 300},
     {5, "Calculator", {99, 80, 402, 325}, {100, 100, 400, 300}, true, {}},
     ExtentsConvention::WindowRelative,
     1,
     {100, 100}},
    {"GTK 3 with GDK_SCALE=2 reports its frame in its own units",
     {0, 0, 640, 493},
     {6, "Mousepad", {0, 0, 1280, 985}, {1, 20, 1278, 960}, true, {}},
     ExtentsConvention::Screen,
     2,
     {0, 0}},
    {"GTK 3 with GDK_SCALE=2 rounds each edge of an odd-pixel frame outward",
     {109, 119, 422, 273},
     {7, "Sharp", {219, 239, 842, 545}, {220, 264, 840, 520}, true, {}},
     ExtentsConvention::Screen,
     2,
     {0, 0}},
};

TEST(WindowIdentity, EachToolkitConventionFindsItsWindow) {
  for (const Case& c : kCases) {
    ClientWindow other{99, "Other", {700, 700, 300, 200}, {700, 720, 300, 180}, true, {}};
    auto identity = identifyWindow(c.reported, "", {other, c.window});
    ASSERT_TRUE(identity) << c.what;
    EXPECT_EQ(identity->window, c.window.id) << c.what;
    EXPECT_EQ(identity->convention, c.convention) << c.what;
    EXPECT_EQ(identity->toolkitScale, c.scale) << c.what;
    EXPECT_EQ(identity->origin, c.origin) << c.what;
    EXPECT_EQ(identity->frame, c.window.frame) << c.what;
  }
}

TEST(WindowIdentity, ElementsOfAWindowRelativeToolkitLandInScreenPixels) {
  ClientWindow calculator{4, "Calculator", {457, 276, 365, 496}, {457, 276, 365, 496}, true, {}};
  auto identity = identifyWindow({0, 0, 355, 486}, "Calculator", {calculator});
  ASSERT_TRUE(identity);
  // The "Undo" button GTK 4 reports at (15, 11).
  EXPECT_EQ(identity->toPixels(Rect{15, 11, 63, 24}), (Rect{477, 292, 63, 24}));
  EXPECT_EQ(identity->toToolkit(Point{477, 292}), (Point{15, 11}));
}

TEST(WindowIdentity, AScaledToolkitsPositionsAreMultiplied) {
  ClientWindow mousepad{6, "Mousepad", {0, 0, 1280, 985}, {1, 20, 1278, 960}, true, {}};
  auto identity = identifyWindow({0, 0, 640, 493}, "Mousepad", {mousepad});
  ASSERT_TRUE(identity);
  EXPECT_EQ(identity->toPixels(Rect{0, 10, 639, 25}), (Rect{0, 20, 1278, 50}));
}

TEST(WindowIdentity, AmbiguousGeometryIsSettledByTitleOrRefused) {
  // Two GTK 4 windows of the same size: only the title tells them apart.
  ClientWindow a{1, "First", {0, 0, 365, 496}, {0, 0, 365, 496}, true, {}};
  ClientWindow b{2, "Second", {400, 0, 365, 496}, {400, 0, 365, 496}, true, {}};
  auto second = identifyWindow({0, 0, 355, 486}, "Second", {a, b});
  ASSERT_TRUE(second);
  EXPECT_EQ(second->window, 2u);
  EXPECT_FALSE(identifyWindow({0, 0, 355, 486}, "", {a, b})) << "no guess without a title";
  b.title = "First";
  EXPECT_FALSE(identifyWindow({0, 0, 355, 486}, "First", {a, b})) << "no guess between twins";
}

TEST(WindowIdentity, GeometryThatFitsNoConventionFindsNothing) {
  ClientWindow w{1, "W", {100, 100, 400, 300}, {101, 120, 398, 275}, true, {}};
  const Rect refused[] = {
      {101, 100, 400, 300},  // one pixel off the frame
      {300, 300, 400, 300},  // elsewhere
      {0, 0, 300, 200},      // window-relative, but margins of 50 pixels
      {0, 0, 390, 270},      // window-relative, but uneven margins
      {0, 0, 0, 0},          // nothing readable
  };
  for (const Rect& r : refused) EXPECT_FALSE(identifyWindow(r, "W", {w})) << r.x << "," << r.y << " " << r.width;
  EXPECT_FALSE(identifyWindow({100, 100, 400, 300}, "W", {})) << "no window of the process";
}

// openbox moves a minimised window's frame towards its icon for 170 ms:
// meanwhile GTK 3 reports it on its way, and the window system where it
// will be shown again.
TEST(WindowIdentity, AHiddenWindowIsFoundByItsSizeWhileTheWindowManagerMovesIt) {
  ClientWindow hidden{1, "Probe", {559, 449, 166, 143}, {560, 472, 164, 120}, false, {}};
  const Rect onItsWay{597, 724, 166, 143};
  auto identity = identifyWindow(onItsWay, "Probe", {hidden});
  ASSERT_TRUE(identity);
  EXPECT_EQ(identity->frame, hidden.frame);
  ClientWindow shown = hidden;
  shown.viewable = true;
  EXPECT_FALSE(identifyWindow(onItsWay, "Probe", {shown})) << "a shown window is where it is";
  ClientWindow twin = hidden;
  twin.id = 2;
  EXPECT_FALSE(identifyWindow(onItsWay, "Probe", {hidden, twin})) << "no guess between hidden twins";
}

}  // namespace
}  // namespace norvale::computer::atspi

namespace norvale::computer::atspi {
namespace {

ClientWindow dialog(WindowId id, WindowId owner, bool modal, bool viewable = true) {
  return ClientWindow{id, "Dialog", {}, {}, viewable, owner, modal};
}

ClientWindow undeclared(WindowId id, WindowId owner, bool viewable = true) {
  return ClientWindow{id, "Dialog", {}, {}, viewable, owner, false, true};
}

TEST(KeyboardTarget, AModalDialogTakesTheKeysOfItsOwnerDownItsChain) {
  const ClientWindow owner{1, "Owner", {}, {}, true, std::nullopt, false};
  struct Case {
    const char* what;
    std::vector<ClientWindow> windows;
    WindowId asked;
    WindowId expected;
  };
  const Case cases[] = {
      {"a window alone", {owner}, 1, 1},
      {"a modal dialog over it", {dialog(2, 1, true), owner}, 1, 2},
      {"a modeless transient window of no dialog type leaves the owner its keys", {dialog(2, 1, false), owner}, 1, 1},
      {"a dialog that declares nothing takes them", {undeclared(2, 1), owner}, 1, 2},
      {"a minimised one does not", {undeclared(2, 1, false), owner}, 1, 1},
      {"nor one of another window", {undeclared(2, 7), owner}, 1, 1},
      {"down a chain of both kinds", {dialog(3, 2, true), undeclared(2, 1), owner}, 1, 3},
      {"a minimised modal dialog does not count", {dialog(2, 1, true, false), owner}, 1, 1},
      {"a modal dialog of another window does not count", {dialog(2, 7, true), owner}, 1, 1},
      {"a modal dialog over a modal dialog", {dialog(3, 2, true), dialog(2, 1, true), owner}, 1, 3},
      {"the dialog itself", {dialog(2, 1, true), owner}, 2, 2},
      {"hints in a cycle end", {dialog(2, 3, true), dialog(3, 2, true)}, 2, 3},
  };
  for (const Case& c : cases) EXPECT_EQ(keyboardTarget(c.asked, c.windows), c.expected) << c.what;
}

}  // namespace
}  // namespace norvale::computer::atspi

namespace norvale::computer::atspi {
namespace {

// On Wayland every toolkit reports its window at (0, 0): the window
// system's placement decides, the title settles twins, and extents that
// start elsewhere are left to geometry.
TEST(WindowIdentity, AWindowSystemsPlacementMatchesWindowRelativeExtents) {
  const ClientWindow gtk{1, "Editor", {0, 0, 800, 600}, {2, 30, 796, 568}, true, {}};
  const ClientWindow twin{2, "Editor 2", {800, 0, 800, 600}, {802, 30, 796, 568}, true, {}};
  const ClientWindow xwayland{3, "Editor", {0, 600, 400, 300}, {0, 600, 400, 300}, true, {}};
  // Sway's rule, as a table: GTK's shadowed surface starts 24 pixels up
  // and left of the content area; an XWayland window has no rule.
  const PlacementOf placement = [](const ClientWindow& w) -> std::optional<Point> {
    if (w.id == 3) return std::nullopt;
    return Point{w.client.x - 24, w.client.y - 24};
  };
  struct Case {
    const char* what;
    Rect reported;
    std::string title;
    std::vector<ClientWindow> candidates;
    std::optional<WindowId> window;
    Point origin;
  };
  const Case cases[] = {
      {"one placed window", {0, 0, 844, 616}, "Editor", {gtk, xwayland}, 1, {-22, 6}},
      {"twins told apart by title", {0, 0, 844, 616}, "Editor 2", {gtk, twin}, 2, {778, 6}},
      {"twins without a title", {0, 0, 844, 616}, "", {gtk, twin}, std::nullopt, {}},
      {"screen extents are geometry's", {0, 600, 400, 300}, "Editor", {gtk, xwayland}, std::nullopt, {}},
      {"nothing readable", {0, 0, 0, 0}, "Editor", {gtk}, std::nullopt, {}},
      {"no rule for any window", {0, 0, 400, 300}, "Editor", {xwayland}, std::nullopt, {}},
  };
  for (const Case& c : cases) {
    auto identity = identifyByPlacement(c.reported, c.title, c.candidates, placement);
    ASSERT_EQ(identity.has_value(), c.window.has_value()) << c.what;
    if (!identity) continue;
    EXPECT_EQ(identity->window, *c.window) << c.what;
    EXPECT_EQ(identity->convention, ExtentsConvention::WindowRelative) << c.what;
    EXPECT_EQ(identity->toPixels(Point{10, 20}), (Point{c.origin.x + 10, c.origin.y + 20})) << c.what;
  }
}

}  // namespace
}  // namespace norvale::computer::atspi
