// The backend against a real X server, window manager and GTK applications.
#include "computer/platform/x11/test_desktop.h"
#include "computer/platform/x11/x11_desktop.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

namespace norvale::computer::x11 {
namespace {

using testing::ChildProcess;
using testing::TestDesktop;
using testing::waitUntil;

std::optional<XWindow> windowOf(X11Connection& x, pid_t pid, const std::string& title = "") {
  for (XWindow w : x.clientsFrontToBack()) {
    if (x.processID(w) == pid && x.viewable(w).value_or(false) && (title.empty() || x.title(w) == title)) return w;
  }
  return std::nullopt;
}

// Reads one attribute and expects a value of type T.
template <typename T>
std::optional<T> read(Platform& p, const AXElement& e, std::string_view attribute) {
  AXRead r = p.axAttribute(e, attribute);
  if (const T* v = r.as<T>()) return *v;
  return std::nullopt;
}

std::string role(Platform& p, const AXElement& e) { return read<std::string>(p, e, "AXRole").value_or(""); }

std::optional<Rect> frameOf(Platform& p, const AXElement& e) {
  auto position = read<Point>(p, e, "AXPosition");
  auto size = read<Size>(p, e, "AXSize");
  if (!position || !size) return std::nullopt;
  return Rect{position->x, position->y, size->width, size->height};
}

// Breadth-first, all elements below `root`.
std::vector<AXElement> descendants(Platform& p, const AXElement& root) {
  std::vector<AXElement> all{root};
  for (std::size_t i = 0; i < all.size() && all.size() < 500; ++i) {
    if (auto children = read<AXElementList>(p, all[i], "AXChildren"))
      all.insert(all.end(), children->begin(), children->end());
  }
  return all;
}

AXElement findElement(Platform& p, const AXElement& root, const std::string& axRole, const std::string& title = "") {
  for (const auto& e : descendants(p, root)) {
    if (role(p, e) == axRole && (title.empty() || read<std::string>(p, e, "AXTitle") == title)) return e;
  }
  return nullptr;
}

bool sameRect(const Rect& a, const Rect& b) {
  return std::fabs(a.x - b.x) < 1 && std::fabs(a.y - b.y) < 1 && std::fabs(a.width - b.width) < 1 &&
         std::fabs(a.height - b.height) < 1;
}

class LiveDesktop : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    TestDesktop::get();
    desktop = X11Desktop::open().release();
    ASSERT_NE(desktop, nullptr);
  }
  static void TearDownTestSuite() {
    delete desktop;
    desktop = nullptr;
  }

  // Starts the probe application and waits for its window and its
  // accessible window.
  std::unique_ptr<ChildProcess> startProbe(const std::vector<std::string>& arguments = {}) {
    auto probe = std::make_unique<ChildProcess>(TestDesktop::get().probeCommand(arguments));
    X11Connection& x = desktop->connection();
    EXPECT_TRUE(waitUntil([&] { return windowOf(x, probe->pid()).has_value(); })) << "no probe window";
    EXPECT_TRUE(waitUntil([&] {
      AXElement app = desktop->axApplication(probe->pid());
      auto windows = app ? read<AXElementList>(*desktop, app, "AXWindows") : std::nullopt;
      return windows && !windows->empty();
    })) << "no accessible probe window";
    return probe;
  }

  AXElement probeWindow(pid_t pid) {
    AXElement app = desktop->axApplication(pid);
    auto windows = read<AXElementList>(*desktop, app, "AXWindows");
    return windows && !windows->empty() ? windows->front() : nullptr;
  }

  static X11Desktop* desktop;
};
X11Desktop* LiveDesktop::desktop = nullptr;

TEST_F(LiveDesktop, WindowManagerFactsOfAClient) {
  auto probe = startProbe({"--title", "Facts"});
  X11Connection& x = desktop->connection();
  XWindow w = *windowOf(x, probe->pid());
  EXPECT_EQ(x.title(w), "Facts");
  auto cls = x.windowClass(w);
  ASSERT_TRUE(cls);
  EXPECT_EQ(cls->className, "org.example.ProbeApp");
  EXPECT_EQ(x.kind(w), WindowKind::Normal);
  EXPECT_FALSE(x.transientFor(w));

  // The frame is the client area grown by openbox's decorations.
  auto area = x.clientArea(w), frame = x.frame(w);
  ASSERT_TRUE(area && frame);
  EXPECT_EQ(area->width, 420);
  EXPECT_LT(frame->y, area->y) << "title bar above the client area";
  EXPECT_GE(frame->width, area->width);
  EXPECT_TRUE(frame->contains({area->x, area->y}));

  ASSERT_TRUE(waitUntil([&] { return x.activeWindow() == w; })) << "a new window is activated";

  // Minimised: still listed, no longer viewable.
  ASSERT_TRUE(x.requestMinimize(w));
  EXPECT_TRUE(waitUntil([&] { return x.viewable(w) == false; }));
  auto clients = x.clientsFrontToBack();
  EXPECT_NE(std::find(clients.begin(), clients.end(), w), clients.end());
}

TEST_F(LiveDesktop, ActivationThroughTheWindowManager) {
  auto first = startProbe({"--title", "First"});
  auto second = startProbe({"--title", "Second"});
  X11Connection& x = desktop->connection();
  XWindow a = *windowOf(x, first->pid()), b = *windowOf(x, second->pid());
  ASSERT_TRUE(waitUntil([&] { return x.activeWindow() == b; }));
  EXPECT_EQ(desktop->frontmostApplication()->processIdentifier(), second->pid());

  ASSERT_TRUE(x.requestActivation(a));
  EXPECT_TRUE(waitUntil([&] { return x.activeWindow() == a; }));
  EXPECT_EQ(x.clientsFrontToBack().front(), a) << "raised to the top";
  EXPECT_EQ(desktop->frontmostApplication()->processIdentifier(), first->pid());

  // The application object activates its own window.
  auto apps = desktop->runningApplications("org.example.ProbeApp");
  ASSERT_EQ(apps.size(), 2u);
  for (auto& app : apps) {
    if (app->processIdentifier() == second->pid()) {
      EXPECT_TRUE(app->activate(kActivateAllWindows));
    }
  }
  EXPECT_TRUE(waitUntil([&] { return x.activeWindow() == b; }));
}

TEST_F(LiveDesktop, ApplicationsAreProcessesWithWindows) {
  auto probe = startProbe();
  auto apps = desktop->runningApplications("org.example.ProbeApp");
  ASSERT_EQ(apps.size(), 1u);
  RunningApp app = apps.front();
  EXPECT_EQ(app->processIdentifier(), probe->pid());
  EXPECT_EQ(app->localizedName(), "Probe") << "the desktop entry's name";
  EXPECT_EQ(app->activationPolicy(), kActivationPolicyRegular);
  EXPECT_FALSE(app->isTerminated());
  ASSERT_TRUE(app->launchDate());
  EXPECT_EQ(app->launchDate(), app->launchDate());

  auto location = desktop->applicationLocation("org.example.ProbeApp");
  ASSERT_TRUE(location);
  EXPECT_EQ(desktop->bundleIdentifierAt(*location), "org.example.ProbeApp");
  EXPECT_FALSE(desktop->applicationLocation("org.example.Missing"));

  probe.reset();
  EXPECT_TRUE(waitUntil([&] { return app->isTerminated(); }));
  EXPECT_TRUE(desktop->runningApplications("org.example.ProbeApp").empty());
}

TEST_F(LiveDesktop, ZenityWithoutEntryGetsTheClassFallback) {
  ChildProcess zenity({"zenity", "--info", "--text", "Hello", "--title", "Zen"});
  X11Connection& x = desktop->connection();
  ASSERT_TRUE(waitUntil([&] { return windowOf(x, zenity.pid()).has_value(); }));
  RunningApp found;
  for (auto& app : desktop->runningApplications()) {
    if (app->processIdentifier() == zenity.pid()) found = app;
  }
  ASSERT_TRUE(found);
  EXPECT_EQ(found->bundleIdentifier(), "x11.wmclass.Zenity");
  EXPECT_EQ(found->activationPolicy(), kActivationPolicyRegular) << "a free-standing dialog is a real window";
}

}  // namespace
}  // namespace norvale::computer::x11

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  int status = RUN_ALL_TESTS();
  norvale::computer::x11::testing::TestDesktop::stop();
  return status;
}
