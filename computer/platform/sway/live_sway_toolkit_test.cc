// Live test of where toolkits' accessible extents lie on sway: for GTK 3,
// GTK 4 and Qt 5 windows on Wayland, tiled and floating, the placement
// chosen from the accessible window's size is checked by using it: a click
// just inside the top left corner of a text element's extents (window-relative, moved by the
// placement's origin) must give that element the keyboard, so that a text
// typed next arrives in it.
#include "computer/platform/sway/sway_ipc.h"
#include "computer/platform/sway/sway_test_session.h"
#include "computer/platform/sway/sway_tree.h"
#include "computer/platform/sway/sway_window_system.h"
#include "computer/platform/sway/toolkit_origin.h"
#include "computer/platform/testing/accessible_geometry.h"
#include "shared/json.h"

#include <gtest/gtest.h>

namespace norvale::computer::sway {
namespace {

using namespace std::chrono_literals;
using computer::testing::AccessiblePlacement;
using computer::testing::largestElement;
using computer::testing::someElementShows;
using testing::Child;
using testing::SwayTestSession;
using testing::waitUntil;

constexpr auto kWindowLimit = 30s;  // an application's first window, and its accessibility bridge

// The accessible geometry of `pid`'s windows (testdata/atspi_geometry.py),
// or nothing when the helper failed or took longer than 20 s.
std::optional<json::Object> accessibleGeometry(pid_t pid) {
  auto out =
      computer::testing::outputOf({"/usr/bin/python3", NORVALE_SWAY_TESTDATA "/atspi_geometry.py", std::to_string(pid)},
                                  computer::testing::inheritedEnvironment(), 20s);
  if (!out) return std::nullopt;
  return json::parseObject(*out);
}

struct ToolkitCase {
  const char* name;
  std::vector<std::string> argv;
  const char* coordinates;  // the coordinate type the toolkit answers sensibly
  bool floating;
  const char* role;  // the element clicked: the largest of this role (and name, when given)
  const char* elementName;
  std::u16string typed;  // typed after the click, when not empty
  std::string expected;  // then found in some element's text or name
};

void PrintTo(const ToolkitCase& c, std::ostream* out) { *out << c.name; }

class LiveSwayToolkits : public ::testing::TestWithParam<ToolkitCase> {};

TEST_P(LiveSwayToolkits, AClickAtAnElementsPlacedExtentsGivesItTheKeyboard) {
  const ToolkitCase& c = GetParam();
  SwayTestSession sway;
  SwayIpc ipc(sway.ipcSocket());
  SwayWindowSystem system(sway.ipcSocket(), sway.waylandSocket(), nullptr);
  ASSERT_TRUE(system.inputAvailable());
  // A floating window maps floating: GTK 4 at times keeps its tiled size
  // when floated later (it then fits no convention and gets no placement).
  if (c.floating) ipc.command("for_window [tiling] floating enable");
  auto app = sway.startClient(c.argv);

  // The window, settled (same frame in two looks in a row).
  std::optional<SwayWindow> window;
  auto settle = [&] {
    std::optional<SwayWindow> last;
    return waitUntil(
        [&] {
          window.reset();
          for (const SwayWindow& w : desktopFromTree(ipc.getTree()).windows) {
            if (w.pid == app->pid() && w.shown) window = w;
          }
          bool same = window && last && window->frame == last->frame && window->content == last->content;
          last = window;
          return same;
        },
        kWindowLimit);
  };
  // sway may still decorate a window that looked settled (a title bar once
  // the toolkit asks for server-side decorations, late on a loaded machine),
  // and its tree tells the new place before input goes there (sway routes
  // input by the layout the clients have drawn, until they draw the new one
  // or 200 ms pass): a click that found nothing is placed anew and sent again.
  bool arrived = false;
  for (int attempt = 0; attempt < 3 && !arrived; ++attempt) {
    ASSERT_TRUE(settle()) << "no window";
    if (c.floating) {
      EXPECT_EQ(window->layer, Layer::Floating);
    }

    // The accessible window and its largest text element, once the bridge has them.
    std::optional<Rect> reported, target;
    std::optional<Point> inner;
    ASSERT_TRUE(waitUntil(
        [&] {
          reported.reset();
          target.reset();
          inner.reset();
          std::optional<json::Object> geometry = accessibleGeometry(app->pid());
          if (!geometry) return false;
          const AccessiblePlacement found = largestElement(*geometry, c.coordinates, c.role, c.elementName);
          reported = found.window;
          inner = found.inner;
          target = found.target;
          // A window that was just floated may still report its tiled size.
          return reported && target && toolkitPlacement(*reported, inner, *window);
        },
        kWindowLimit))
        << "the accessibility bridge never showed the element in a window of a placeable size: "
        << (reported ? reported->width : -1) << " x " << (reported ? reported->height : -1) << " against sway's "
        << window->content.width << " x " << window->content.height << "; element " << (target ? target->x : -1) << ","
        << (target ? target->y : -1) << " " << (target ? target->width : -1) << " x " << (target ? target->height : -1);

    std::optional<ToolkitPlacement> placement = toolkitPlacement(*reported, inner, *window);
    ASSERT_TRUE(placement);
    EXPECT_EQ(placement->kind, ToolkitOrigin::ContentArea)
        << "sway gives each of these toolkits a content area of its accessible window's size";
    // Near the element's top left corner: a placement a few pixels up or left
    // of the truth misses it.
    const Point corner{placement->origin.x + target->x + 3, placement->origin.y + target->y + 3};
    ASSERT_TRUE(window->content.contains(corner));
    auto at = system.pointerWindowAt(corner);
    ASSERT_TRUE(at);
    EXPECT_EQ(at->processID, app->pid());

    system.movePointer(corner);
    system.button(computer::PointerButton::Left, true, 0);
    system.button(computer::PointerButton::Left, false, 0);
    if (!c.typed.empty()) system.typeCharacters(c.typed);
    system.sync();
    arrived = waitUntil(
        [&] {
          std::optional<json::Object> geometry = accessibleGeometry(app->pid());
          return geometry && someElementShows(*geometry, c.expected);
        },
        5s);
  }
  EXPECT_TRUE(arrived) << "no element shows \"" << c.expected << "\"";
}

const std::string kProbes = NORVALE_SWAY_TESTDATA "/../../x11/testdata/";

// GTK 3's text field and Qt's button lie where only the right origin finds
// them (the field does not have the keyboard before, the button counts its
// presses); GTK 4's text view has the keyboard already, so there only the
// convention and the arrival are checked.
const std::vector<std::string> kGtk3 = {"/usr/bin/python3", kProbes + "probe_app.py"};
const std::vector<std::string> kGtk4 = {"gnome-text-editor", "--standalone", "--ignore-session"};
const std::vector<std::string> kQt5 = {"env", "QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1", "/usr/bin/python3",
                                       kProbes + "qt_probe.py"};

INSTANTIATE_TEST_SUITE_P(
    Toolkits, LiveSwayToolkits,
    ::testing::Values(ToolkitCase{"Gtk3Tiled", kGtk3, "window", false, "text", "", u"Zürich 東京", "Zürich 東京"},
                      ToolkitCase{"Gtk3Floating", kGtk3, "window", true, "text", "", u"Zürich 東京", "Zürich 東京"},
                      ToolkitCase{"Gtk4Tiled", kGtk4, "window", false, "text", "", u"Zürich 東京", "Zürich 東京"},
                      ToolkitCase{"Gtk4Floating", kGtk4, "window", true, "text", "", u"Zürich 東京", "Zürich 東京"},
                      ToolkitCase{"Qt5Tiled", kQt5, "screen", false, "push button", "Count", u"", "Count: 1"},
                      ToolkitCase{"Qt5Floating", kQt5, "screen", true, "push button", "Count", u"", "Count: 1"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace norvale::computer::sway
