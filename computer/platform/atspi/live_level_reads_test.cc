// GTK 4 and GTK 3 trees read with a container's facts asked together (the
// default) against the same trees read one request after the other, on a
// live X11 desktop: the same elements in the same order with the same attributes, a
// stopped application's error within its timeout, and the listing's bound.
#include "computer/platform/atspi/atspi_impl.h"
#include "computer/platform/x11/test_desktop.h"
#include "computer/platform/x11/x11_desktop.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <sstream>

namespace norvale::computer::atspi {
namespace {

using x11::X11Desktop;
using x11::testing::ChildProcess;
using x11::testing::TestDesktop;
using x11::testing::waitUntil;

std::string text(Platform& p, const AXElement& e, std::string_view attribute) {
  AXRead r = p.axAttribute(e, attribute);
  if (!r.ok()) return "<error " + std::to_string(r.error) + ">";
  if (const auto* s = r.as<std::string>()) return *s;
  if (const auto* n = r.as<AXNumber>()) return std::to_string(n->value);
  if (const auto* range = r.as<AXRange>()) return std::to_string(range->location) + "+" + std::to_string(range->length);
  if (const auto* point = r.as<Point>()) return std::to_string(point->x) + "," + std::to_string(point->y);
  if (const auto* size = r.as<Size>()) return std::to_string(size->width) + "x" + std::to_string(size->height);
  return "<other>";
}

// Every element below `root` breadth first (at most `limit`), one line each:
// its place, role, subrole, title, value, description, states, frame and
// parent.
std::string treeOf(Platform& p, const AXElement& root, std::size_t limit = 400) {
  std::vector<std::pair<AXElement, std::string>> all{{root, "0"}};
  std::ostringstream out;
  for (std::size_t i = 0; i < all.size() && i < limit; ++i) {
    const auto [e, place] = all[i];
    out << place;
    for (const char* attribute : {"AXRole", "AXSubrole", "AXTitle", "AXValue", "AXDescription", "AXEnabled",
                                  "AXFocused", "AXSelected", "AXPosition", "AXSize"})
      out << " | " << text(p, e, attribute);
    AXRead parent = p.axAttribute(e, "AXParent");
    if (const auto* up = parent.as<AXElement>(); up && *up)
      out << " | in " << text(p, *up, "AXRole") << " " << text(p, *up, "AXTitle");
    else
      out << " | parent: " << parent.error;
    out << "\n";
    AXRead children = p.axAttribute(e, "AXChildren");
    if (const auto* list = children.as<AXElementList>()) {
      for (std::size_t c = 0; c < list->size(); ++c) all.emplace_back((*list)[c], place + "." + std::to_string(c));
    } else {
      out << place << " children: <error " << children.error << ">\n";
    }
  }
  return out.str();
}

class LiveLevelReads : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    TestDesktop::get();
    desktop = X11Desktop::open().release();
    ASSERT_NE(desktop, nullptr);
    ASSERT_NE(desktop->accessibility(), nullptr);
  }
  static void TearDownTestSuite() {
    delete desktop;
    desktop = nullptr;
  }
  void TearDown() override { desktop->accessibility()->readLevelsTogether(true); }

  static AXElement windowOf(pid_t pid) {
    AXElement window;
    waitUntil([&] {
      AXElement app = desktop->axApplication(pid);
      AXRead windows = app ? desktop->axAttribute(app, "AXWindows") : AXRead{};
      const auto* list = windows.as<AXElementList>();
      window = list && !list->empty() ? list->front() : nullptr;
      return window != nullptr;
    });
    return window;
  }

  // The tree read both ways, once the application has settled: the same
  // tree read twice running with the facts asked one by one, then once
  // with them asked together.
  static std::pair<std::string, std::string> bothWays(const AXElement& window, std::size_t limit = 400) {
    std::string separately, together;
    waitUntil(
        [&] {
          desktop->accessibility()->readLevelsTogether(false);
          std::string before = treeOf(*desktop, window, limit);
          separately = treeOf(*desktop, window, limit);
          desktop->accessibility()->readLevelsTogether(true);
          together = treeOf(*desktop, window, limit);
          return before == separately && together == separately;
        },
        20);
    return {separately, together};
  }

  static X11Desktop* desktop;
};
X11Desktop* LiveLevelReads::desktop = nullptr;

// gnome-text-editor nests its text area fourteen levels deep, has
// containers libatspi keeps no children of, and boxes with action groups.
TEST_F(LiveLevelReads, ATextEditorReadsTheSameAndAStoppedOneFailsWithinItsTimeout) {
  ChildProcess editor({"gnome-text-editor", "--standalone", "--ignore-session"});
  AXElement window = windowOf(editor.pid());
  ASSERT_TRUE(window) << "no accessible window";
  auto [separately, together] = bothWays(window);
  EXPECT_NE(separately.find("AXTextArea"), std::string::npos) << separately;
  EXPECT_EQ(together, separately);

  desktop->axSetMessagingTimeout(window, 0.2);
  ASSERT_EQ(::kill(editor.pid(), SIGSTOP), 0);
  const auto start = std::chrono::steady_clock::now();
  AXRead children = desktop->axAttribute(window, "AXChildren");
  AXRead again = desktop->axAttribute(window, "AXChildren");
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ::kill(editor.pid(), SIGCONT);
  EXPECT_EQ(children.error, kAXErrorCannotComplete);
  EXPECT_EQ(again.error, kAXErrorCannotComplete);
  EXPECT_LT(elapsed, 0.8) << "one timeout of 0.2 s, not one per request";
  EXPECT_TRUE(waitUntil([&] { return desktop->axAttribute(window, "AXChildren").ok(); }, 10));
}

// GTK 3's Widget Factory: a tree view whose cells are transient (libatspi
// keeps nothing of them, the listing keeps their role, parent and states a
// moment).
TEST_F(LiveLevelReads, GtkThreesWidgetFactoryReadsTheSame) {
  ChildProcess factory({"gtk3-widget-factory"});
  AXElement window = windowOf(factory.pid());
  ASSERT_TRUE(window) << "no accessible window";
  auto [separately, together] = bothWays(window);
  EXPECT_NE(separately.find("AXButton"), std::string::npos) << separately;
  EXPECT_EQ(together, separately);
}

// A window of more labels than a listing takes: both ways list the first
// kChildrenListed of them, in order.
TEST_F(LiveLevelReads, AListingOfMoreElementsThanItsBoundStopsAtTheBound) {
  const int labels = static_cast<int>(kChildrenListed) + 100;
  ChildProcess probe({"/usr/bin/python3", NORVALE_X11_TESTDATA "/gtk4_probe.py", std::to_string(labels)});
  AXElement window = windowOf(probe.pid());
  ASSERT_TRUE(window) << "no accessible window";
  std::vector<std::string> values[2];
  for (bool together : {false, true}) {
    desktop->accessibility()->readLevelsTogether(together);
    AXRead children = desktop->axAttribute(window, "AXChildren");
    const auto* list = children.as<AXElementList>();
    ASSERT_TRUE(list) << "error " << children.error;
    for (const AXElement& e : *list) values[together].push_back(text(*desktop, e, "AXValue"));
  }
  ASSERT_EQ(values[1].size(), kChildrenListed);
  EXPECT_EQ(values[1].front(), "1");
  EXPECT_EQ(values[1].back(), std::to_string(kChildrenListed));
  EXPECT_EQ(values[1], values[0]);
}

}  // namespace
}  // namespace norvale::computer::atspi
