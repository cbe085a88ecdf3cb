// The backend against a real X server, window manager and GTK applications.
#include "computer/platform/x11/test_desktop.h"
#include "computer/platform/x11/x11_desktop.h"
#include "computer/vocabulary/asio_loop.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <functional>
#include <iostream>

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

AXElement findElement(Platform& p, const AXElement& root, const std::string& axRole, const std::string& title = "",
                      const std::string& subrole = "") {
  for (const auto& e : descendants(p, root)) {
    if (role(p, e) != axRole || (!title.empty() && read<std::string>(p, e, "AXTitle") != title)) continue;
    if (read<std::string>(p, e, "AXSubrole").value_or("") == subrole) return e;
  }
  return nullptr;
}

// The probe's name field: the text field that is not a password field.
AXElement plainField(Platform& p, const AXElement& root) { return findElement(p, root, "AXTextField"); }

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
  EXPECT_TRUE(waitUntil([&] { return x.clientsFrontToBack().front() == a; })) << "raised to the top";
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

TEST_F(LiveDesktop, WindowFactsAreReadAnewAfterAnEventOrAWindowManagerRequest) {
  auto probe = startProbe({"--title", "Kept"});
  X11Connection& x = desktop->connection();
  x.keepFactsFor(3600);
  struct Restore {
    X11Connection& x;
    ~Restore() { x.keepFactsFor(X11Connection::kFactsSeconds); }
  } restore{x};
  XWindow w = *windowOf(x, probe->pid());
  x.forgetFacts();
  auto before = x.clientArea(w);
  ASSERT_TRUE(before);

  // Another client has the window moved: what was kept still answers...
  auto other = X11Connection::open(TestDesktop::get().display().c_str());
  ASSERT_TRUE(other);
  ASSERT_TRUE(other->requestMove(w, static_cast<int>(before->x) + 60, static_cast<int>(before->y) + 40));
  ASSERT_TRUE(waitUntil([&] { return other->clientArea(w)->x != before->x; }));
  EXPECT_EQ(x.clientArea(w)->x, before->x) << "facts are kept within a burst";

  // ...until this connection posts an event.
  auto event = desktop->createMouseEvent(EventType::MouseMoved, {1, 1}, MouseButton::Left);
  ASSERT_TRUE(event);
  desktop->postEvent(*event);
  EXPECT_EQ(x.clientArea(w)->x, other->clientArea(w)->x);

  // A request to the window manager forgets them too.
  auto moved = x.clientArea(w);
  ASSERT_TRUE(other->requestMove(w, static_cast<int>(moved->x) + 30, static_cast<int>(moved->y)));
  ASSERT_TRUE(waitUntil([&] { return other->clientArea(w)->x != moved->x; }));
  EXPECT_EQ(x.clientArea(w)->x, moved->x);
  ASSERT_TRUE(x.requestActivation(w));
  EXPECT_EQ(x.clientArea(w)->x, other->clientArea(w)->x);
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

TEST_F(LiveDesktop, AccessibleTreeOfTheProbe) {
  auto probe = startProbe();
  X11Connection& x = desktop->connection();
  XWindow w = *windowOf(x, probe->pid());
  AXElement app = desktop->axApplication(probe->pid());
  AXElement window = probeWindow(probe->pid());
  ASSERT_TRUE(window);
  EXPECT_EQ(role(*desktop, app), "AXApplication");
  EXPECT_EQ(role(*desktop, window), "AXWindow");
  EXPECT_EQ(read<std::string>(*desktop, window, "AXSubrole"), "AXStandardWindow");
  EXPECT_EQ(read<std::string>(*desktop, window, "AXTitle"), "Probe");
  auto frame = frameOf(*desktop, window);
  ASSERT_TRUE(frame);
  EXPECT_TRUE(sameRect(*frame, *x.frame(w))) << "the accessible frame is the window manager's frame";
  auto parent = read<AXElement>(*desktop, window, "AXParent");
  ASSERT_TRUE(parent);
  EXPECT_TRUE(desktop->axEqual(*parent, app));
  EXPECT_EQ(desktop->axProcessID(window).value, probe->pid());

  // The menu bar is the application's, as on the desktop the host was
  // made for, with its closed menus readable; the window's tree has none.
  EXPECT_FALSE(findElement(*desktop, window, "AXMenuBar"));
  EXPECT_FALSE(findElement(*desktop, window, "AXMenuBarItem", "File"));
  auto bar = read<AXElement>(*desktop, app, "AXMenuBar");
  ASSERT_TRUE(bar);
  EXPECT_EQ(role(*desktop, *bar), "AXMenuBar");
  EXPECT_TRUE(desktop->axEqual(read<AXElement>(*desktop, *bar, "AXParent").value_or(nullptr), app));
  EXPECT_TRUE(findElement(*desktop, *bar, "AXMenuBarItem", "File"));
  EXPECT_TRUE(findElement(*desktop, *bar, "AXMenuBarItem", "Help"));
  EXPECT_TRUE(findElement(*desktop, *bar, "AXMenuItem", "Quit")) << "a closed menu's item";

  AXElement field = plainField(*desktop, window);
  ASSERT_TRUE(field);
  EXPECT_EQ(read<std::string>(*desktop, field, "AXValue"), "Ada");
  EXPECT_FALSE(desktop->axAttribute(field, "AXSubrole").ok());
  EXPECT_EQ(read<AXNumber>(*desktop, field, "AXEnabled"), (AXNumber{1, true}));
  EXPECT_TRUE(desktop->axIsSettable(field, "AXValue").value);
  EXPECT_TRUE(desktop->axIsSettable(field, "AXSelectedTextRange").value);
  auto fieldWindow = read<AXElement>(*desktop, field, "AXWindow");
  ASSERT_TRUE(fieldWindow);
  EXPECT_TRUE(desktop->axEqual(*fieldWindow, window));

  AXElement secret = findElement(*desktop, window, "AXTextField", "", "AXSecureTextField");
  ASSERT_TRUE(secret);
  EXPECT_EQ(read<std::string>(*desktop, secret, "AXSubrole"), "AXSecureTextField");
  EXPECT_FALSE(desktop->axAttribute(secret, "AXValue").ok()) << "a password is never read";

  AXElement button = findElement(*desktop, window, "AXButton", "Details");
  ASSERT_TRUE(button);
  EXPECT_THAT(desktop->axActionNames(button).value, ::testing::Contains("AXPress"));
  auto bounds = frameOf(*desktop, button);
  ASSERT_TRUE(bounds);
  EXPECT_TRUE(frame->contains({bounds->x, bounds->y}));
  EXPECT_GT(bounds->width, 10);

  // The hit test finds the button at its centre.
  auto hit = desktop->axElementAtPosition(static_cast<float>(bounds->x + bounds->width / 2),
                                          static_cast<float>(bounds->y + bounds->height / 2));
  ASSERT_TRUE(hit.value);
  EXPECT_TRUE(desktop->axEqual(hit.value, button)) << role(*desktop, hit.value);
}

TEST_F(LiveDesktop, PressingTheButtonAttachesASheet) {
  auto probe = startProbe();
  X11Connection& x = desktop->connection();
  XWindow w = *windowOf(x, probe->pid());
  AXElement app = desktop->axApplication(probe->pid());
  AXElement window = probeWindow(probe->pid());
  AXElement button = findElement(*desktop, window, "AXButton", "Details");
  ASSERT_EQ(desktop->axPerformAction(button, "AXPress"), kAXSuccess);

  AXElement sheet;
  ASSERT_TRUE(waitUntil([&] {
    auto windows = read<AXElementList>(*desktop, app, "AXWindows");
    for (const auto& e : windows.value_or(AXElementList{})) {
      if (role(*desktop, e) == "AXSheet") sheet = e;
    }
    return sheet != nullptr;
  }));
  EXPECT_EQ(read<std::string>(*desktop, sheet, "AXTitle"), "Details");
  auto owner = read<AXElement>(*desktop, sheet, "AXParent");
  ASSERT_TRUE(owner);
  EXPECT_TRUE(desktop->axEqual(*owner, window));
  EXPECT_TRUE(desktop->axEqual(read<AXElement>(*desktop, sheet, "AXWindow").value_or(nullptr), window));
  auto children = read<AXElementList>(*desktop, window, "AXChildren").value_or(AXElementList{});
  EXPECT_TRUE(
      std::any_of(children.begin(), children.end(), [&](const AXElement& e) { return desktop->axEqual(e, sheet); }));

  // On the window manager's side it is a dialog transient for the window.
  std::optional<XWindow> dialog;
  ASSERT_TRUE(waitUntil([&] { return (dialog = windowOf(x, probe->pid(), "Details")).has_value(); }));
  EXPECT_EQ(x.transientFor(*dialog), w);
  EXPECT_EQ(x.kind(*dialog), WindowKind::Dialog);
  ASSERT_TRUE(waitUntil([&] { return x.activeWindow() == dialog; }));
  auto focusedWindow = read<AXElement>(*desktop, app, "AXFocusedWindow");
  ASSERT_TRUE(focusedWindow);
  EXPECT_TRUE(desktop->axEqual(*focusedWindow, sheet));
}

TEST_F(LiveDesktop, TypedKeysReachTheFocusedFieldAndPasswordsTurnOnSecureInput) {
  auto probe = startProbe();
  AXElement window = probeWindow(probe->pid());
  AXElement field = plainField(*desktop, window);
  AXElement secret = findElement(*desktop, window, "AXTextField", "", "AXSecureTextField");
  AXElement app = desktop->axApplication(probe->pid());
  ASSERT_EQ(desktop->axSetAttribute(field, "AXFocused", AXNumber{1, true}), kAXSuccess);
  ASSERT_TRUE(waitUntil([&] { return read<AXNumber>(*desktop, field, "AXFocused") == AXNumber{1, true}; }));
  auto focused = read<AXElement>(*desktop, app, "AXFocusedUIElement");
  ASSERT_TRUE(focused);
  EXPECT_TRUE(desktop->axEqual(*focused, field));
  EXPECT_FALSE(desktop->secureEventInputEnabled());

  ASSERT_EQ(desktop->axSetAttribute(field, "AXSelectedTextRange", AXRange{3, 0}), kAXSuccess);
  EXPECT_TRUE(waitUntil([&] { return read<AXRange>(*desktop, field, "AXSelectedTextRange") == AXRange{3, 0}; }));
  auto typed = desktop->createKeyboardEvent(0, true);
  ASSERT_TRUE(typed);
  typed->characters = u"xQ\u00e9\u20ac";  // plain, shifted, and two the keyboard lacks
  desktop->postEvent(*typed);
  auto up = desktop->createKeyboardEvent(0, false);
  up->characters = typed->characters;
  desktop->postEvent(*up);
  EXPECT_TRUE(waitUntil([&] { return read<std::string>(*desktop, field, "AXValue") == "AdaxQ\u00e9\u20ac"; }))
      << read<std::string>(*desktop, field, "AXValue").value_or("?");
  EXPECT_EQ(read<AXRange>(*desktop, field, "AXSelectedTextRange"), (AXRange{7, 0})) << "UTF-16 units";

  for (bool down : {true, false}) desktop->postEvent(*desktop->createKeyboardEvent(51, down));  // Delete
  EXPECT_TRUE(waitUntil([&] { return read<std::string>(*desktop, field, "AXValue") == "AdaxQ\u00e9"; }));

  ASSERT_EQ(desktop->axSetAttribute(secret, "AXFocused", AXNumber{1, true}), kAXSuccess);
  EXPECT_TRUE(waitUntil([&] { return desktop->secureEventInputEnabled(); }));
}

// A listing asks a text field's text and selected range with its
// siblings' frames; each answer stands for the field once, and a write
// drops what was asked before it.
TEST_F(LiveDesktop, FieldFactsAskedAheadAreTheFieldsAndAWriteDropsThem) {
  auto probe = startProbe();
  AXElement window = probeWindow(probe->pid());
  AXElement field = plainField(*desktop, window);
  ASSERT_EQ(desktop->axSetAttribute(field, "AXSelectedTextRange", AXRange{2, 0}), kAXSuccess);
  ASSERT_TRUE(waitUntil([&] { return read<AXRange>(*desktop, field, "AXSelectedTextRange") == AXRange{2, 0}; }));
  auto grid = read<AXElement>(*desktop, field, "AXParent");
  ASSERT_TRUE(grid);
  // The grid's children as a listing has them: the first one's frame asks
  // ahead for the ones after it.
  auto listed = [&] {
    AXElement same;
    auto children = read<AXElementList>(*desktop, *grid, "AXChildren").value_or(AXElementList{});
    for (const AXElement& e : children)
      if (desktop->axEqual(e, field)) same = e;
    if (!children.empty()) read<Point>(*desktop, children.front(), "AXPosition");
    return same;
  };

  AXElement ahead = listed();
  ASSERT_TRUE(ahead);
  EXPECT_EQ(read<std::string>(*desktop, ahead, "AXValue"), "Ada");
  EXPECT_EQ(read<AXRange>(*desktop, ahead, "AXSelectedTextRange"), (AXRange{2, 0}));

  ahead = listed();
  ASSERT_TRUE(ahead);
  ASSERT_EQ(desktop->axSetAttribute(ahead, "AXValue", std::string("Grace")), kAXSuccess);
  EXPECT_EQ(read<std::string>(*desktop, ahead, "AXValue"), "Grace") << "an answer asked before the write";
}

TEST_F(LiveDesktop, CaptureMatchesAnIndependentCapturePixelForPixel) {
  auto probe = startProbe();
  X11Connection& x = desktop->connection();
  XWindow w = *windowOf(x, probe->pid());
  Rect frame = *x.frame(w);
  auto width = static_cast<std::int64_t>(frame.width), height = static_cast<std::int64_t>(frame.height);
  // A new window is still being activated and focused: wait until its
  // field has focus and it shows the same pixels twice running.
  ASSERT_TRUE(waitUntil([&] { return x.activeWindow() == w; }));
  AXElement field = plainField(*desktop, probeWindow(probe->pid()));
  ASSERT_TRUE(waitUntil([&] { return read<AXNumber>(*desktop, field, "AXFocused") == AXNumber{1, true}; }));
  std::optional<RgbaImage> ours;
  ASSERT_TRUE(testing::waitUntilSettled([&] {
    ours = desktop->capturePixels(w, width, height);
    return ours ? std::string(ours->rgba.begin(), ours->rgba.end()) : std::string();
  }));
  ASSERT_EQ(ours->width, width);
  char geometry[64];
  std::snprintf(geometry, sizeof geometry, "%lldx%lld+%lld+%lld", static_cast<long long>(width),
                static_cast<long long>(height), static_cast<long long>(frame.x), static_cast<long long>(frame.y));
  auto theirs = testing::runCommand(
      {"sh", "-c", std::string("xwd -root -silent | /usr/bin/convert xwd:- -crop ") + geometry + " +repage rgba:-"});
  ASSERT_TRUE(theirs);
  ASSERT_EQ(theirs->size(), ours->rgba.size());
  std::size_t differing = 0;
  for (std::size_t i = 0; i < ours->rgba.size(); i += 4) {
    for (int c = 0; c < 3; ++c) differing += ours->rgba[i + c] != static_cast<std::uint8_t>((*theirs)[i + c]);
  }
  EXPECT_EQ(differing, 0u);

  // Another size is resampled from the same pixels.
  auto half = desktop->capturePixels(w, width / 2, height / 2);
  ASSERT_TRUE(half);
  EXPECT_EQ(half->width, width / 2);
  EXPECT_EQ(half->rgba.size(), static_cast<std::size_t>((width / 2) * (height / 2) * 4));
  auto mean = [](const RgbaImage& image) {
    double sum = 0;
    for (std::size_t i = 0; i < image.rgba.size(); i += 4) sum += image.rgba[i] + image.rgba[i + 1] + image.rgba[i + 2];
    return sum / static_cast<double>(image.rgba.size() / 4);
  };
  EXPECT_NEAR(mean(*half), mean(*ours), 3);
}

TEST_F(LiveDesktop, ClickingTheButtonWithThePointerOpensTheDialog) {
  auto probe = startProbe();
  X11Connection& x = desktop->connection();
  AXElement window = probeWindow(probe->pid());
  AXElement button = findElement(*desktop, window, "AXButton", "Details");
  auto bounds = frameOf(*desktop, button);
  ASSERT_TRUE(bounds);
  Point centre{bounds->x + bounds->width / 2, bounds->y + bounds->height / 2};
  for (EventType type : {EventType::MouseMoved, EventType::LeftMouseDown, EventType::LeftMouseUp}) {
    auto event = desktop->createMouseEvent(type, centre, MouseButton::Left);
    ASSERT_TRUE(event);
    desktop->postEvent(*event);
  }
  EXPECT_TRUE(waitUntil([&] { return windowOf(x, probe->pid(), "Details").has_value(); }));
}

TEST_F(LiveDesktop, LaunchingAnInstalledEntryStartsItsApplication) {
  auto location = desktop->applicationLocation("org.example.ProbeApp");
  ASSERT_TRUE(location);
  AsioLoop loop;
  RunningApp launched;
  bool done = false;
  loop.spawn([](X11Desktop& desktop, std::string location, RunningApp& launched, bool& done) -> Task<void> {
    launched = co_await desktop.openApplication(location);
    done = true;
  }(*desktop, *location, launched, done));
  for (int turn = 0; turn < 200 && !done; ++turn) loop.runOneFor(std::chrono::milliseconds(50));
  ASSERT_TRUE(launched);
  pid_t pid = launched->processIdentifier();
  // Detached from this process, so ended here whatever the outcome.
  std::unique_ptr<void, std::function<void(void*)>> stop(&pid, [pid](void*) { ::kill(pid, SIGTERM); });
  EXPECT_EQ(launched->bundleIdentifier(), "org.example.ProbeApp");
  X11Connection& x = desktop->connection();
  EXPECT_TRUE(waitUntil([&] { return windowOf(x, pid).has_value(); }));
  EXPECT_EQ(desktop->runningApplications("org.example.ProbeApp").size(), 1u);
  stop.reset();
  EXPECT_TRUE(waitUntil([&] { return launched->isTerminated(); }));
}

// The accessible windows of a process, once it has one.
AXElementList accessibleWindows(Platform& p, pid_t pid) {
  AXElementList windows;
  waitUntil([&] {
    AXElement app = p.axApplication(pid);
    windows = app ? read<AXElementList>(p, app, "AXWindows").value_or(AXElementList{}) : AXElementList{};
    return !windows.empty();
  });
  return windows;
}

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TEST_F(LiveDesktop, AStoppedGtkApplicationHasNoActionsToOffer) {
  auto probe = startProbe();
  AXElement window = probeWindow(probe->pid());
  AXElement button = findElement(*desktop, window, "AXButton", "Details");
  ASSERT_TRUE(button);
  ASSERT_TRUE(desktop->axActionNames(button).ok());
  desktop->axSetMessagingTimeout(button, 0.2);
  desktop->axSetMessagingTimeout(window, 0.2);
  ASSERT_EQ(::kill(probe->pid(), SIGSTOP), 0);
  const auto start = std::chrono::steady_clock::now();
  auto actions = desktop->axActionNames(button);
  auto frame = frameOf(*desktop, window);
  AXRead focused = desktop->axAttribute(button, "AXFocused");
  const double elapsed = secondsSince(start);
  ::kill(probe->pid(), SIGCONT);
  EXPECT_FALSE(actions.ok()) << "the action count was not read";
  EXPECT_FALSE(frame);
  EXPECT_FALSE(focused.ok());
  EXPECT_LT(elapsed, 0.8);
}

// Qt 5 (5.15.8) often loses its connection to the accessibility bus when it
// starts while that bus already runs (README.md, known limit), so the Qt
// application starts before any desktop of this test program opens and
// with it the bus (ctest runs this suite in a program of its own); it
// connects when a client that does not listen brings the bus up.
class StoppedQtApplication : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    TestDesktop::get();
    // Qt 5's bridge sometimes loses its bus connection while it starts (see
    // the README's Qt 5 limit): a start that never joins is tried again.
    // Under load the first start can miss the bus coming up, and the later
    // ones start with the bus running, where about half of them join.
    testing::QtStart started = testing::startAccessibleQt({"featherpad", "--standalone"});
    registered = started.process != nullptr;
    starts = started.starts;
    pad = started.process.release();
    desktop = X11Desktop::open().release();
  }
  static void TearDownTestSuite() {
    delete desktop;
    delete pad;
  }
  static X11Desktop* desktop;
  static ChildProcess* pad;
  static bool registered;
  static int starts;
};
X11Desktop* StoppedQtApplication::desktop = nullptr;
ChildProcess* StoppedQtApplication::pad = nullptr;
bool StoppedQtApplication::registered = false;
int StoppedQtApplication::starts = 0;

// A stopped application answers nothing: the first request runs into the
// element's timeout, every later one fails at once, and none of them reads
// as an empty success.
TEST_F(StoppedQtApplication, ReadsFailInsteadOfAnsweringEmpty) {
  ASSERT_TRUE(registered) << "FeatherPad did not join the accessibility bus in " << starts - 1 << " starts";
  if (starts > 1) std::cerr << "FeatherPad joined the accessibility bus at start " << starts << "\n";
  AXElementList windows = accessibleWindows(*desktop, pad->pid());
  ASSERT_FALSE(windows.empty()) << "no accessible FeatherPad window";
  auto children = read<AXElementList>(*desktop, windows.front(), "AXChildren");
  ASSERT_TRUE(children && children->size() >= 2);
  AXElement first = children->front(), second = children->back();
  desktop->axSetMessagingTimeout(first, 0.2);
  desktop->axSetMessagingTimeout(second, 0.2);

  ASSERT_EQ(::kill(pad->pid(), SIGSTOP), 0);
  const auto start = std::chrono::steady_clock::now();
  AXRead firstBounds = desktop->axAttribute(first, "AXPosition");
  AXRead description = desktop->axAttribute(first, "AXDescription");
  AXRead title = desktop->axAttribute(second, "AXTitle");
  AXRead role = desktop->axAttribute(second, "AXRole");
  AXRead bounds = desktop->axAttribute(second, "AXPosition");
  auto actions = desktop->axActionNames(second);
  const double elapsed = secondsSince(start);
  ::kill(pad->pid(), SIGCONT);

  EXPECT_FALSE(firstBounds.ok());
  EXPECT_FALSE(description.ok()) << "an unanswered description is no empty description";
  EXPECT_FALSE(title.ok());
  EXPECT_FALSE(role.ok());
  EXPECT_FALSE(bounds.ok());
  EXPECT_FALSE(actions.ok());
  EXPECT_LT(elapsed, 0.8) << "one timeout of 0.2 s, not one per request";
  // Running again, it answers again.
  EXPECT_TRUE(waitUntil([&] { return desktop->axAttribute(second, "AXRole").ok(); }, 10));
}

}  // namespace
}  // namespace norvale::computer::x11

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  int status = RUN_ALL_TESTS();
  norvale::computer::x11::testing::TestDesktop::stop();
  return status;
}
