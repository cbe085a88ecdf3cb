// Live tests of KdeWindowSystem on a headless KWin of its own, as the
// desktop uses it: the window list of GTK windows with activation and
// changes, a window's own pixels, keys and clicks through fake input with
// the delivery questions that guard them (a text the layout cannot type
// refused with nothing sent), toolkits' accessible origins for GTK 3, GTK 4
// and Qt 5, the host's permissions in status mode, and a KWin that stops
// answering or goes away.
#include "computer/platform/kde/kde_test_session.h"
#include "computer/platform/kde/kde_window_system.h"
#include "computer/platform/testing/accessible_geometry.h"
#include "shared/json.h"

#include <gtest/gtest.h>
#include <xkbcommon/xkbcommon-keysyms.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace norvale::computer::kde {
namespace {

using namespace std::chrono_literals;
using computer::testing::AccessiblePlacement;
using computer::testing::largestElement;
using computer::testing::someElementShows;
using testing::Child;
using testing::KdeTestSession;
using testing::waitUntil;

constexpr auto kWindowLimit = 30s;  // a GTK application's first window on a loaded machine

int resamples = 0;
Image nearest(const Image& source, std::int64_t width, std::int64_t height) {
  ++resamples;
  Image out{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width * height * 4))};
  for (std::int64_t y = 0; y < height; ++y)
    for (std::int64_t x = 0; x < width; ++x)
      for (int c = 0; c < 4; ++c)
        out.rgba[(y * width + x) * 4 + c] =
            source.rgba[((y * source.height / height) * source.width + x * source.width / width) * 4 + c];
  return out;
}

std::string selfExecutable() { return std::filesystem::canonical("/proc/self/exe").string(); }

class LiveKde : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { session_ = new KdeTestSession(selfExecutable()); }
  static void TearDownTestSuite() {
    delete session_;
    session_ = nullptr;
  }
  void SetUp() override {
    system_ = std::make_unique<KdeWindowSystem>(session_->waylandDisplay(), nearest);
    ASSERT_TRUE(system_->accessGranted()) << session_->log();
    ASSERT_TRUE(system_->inputAvailable());
  }

  // The shown window of `pid` once it has kept its geometry for two looks.
  std::optional<WindowId> settledWindowOf(pid_t pid) {
    std::optional<Rect> last;
    std::optional<WindowId> found;
    bool settled = waitUntil(
        [&] {
          system_->forgetFacts();
          found.reset();
          for (WindowId id : system_->windowsFrontToBack())
            if (system_->processID(id) == pid && system_->viewable(id) == true) found = id;
          if (!found) return false;
          std::optional<Rect> now = system_->frame(*found);
          bool same = last && now && *last == *now;
          last = now;
          return same;
        },
        kWindowLimit);
    return settled ? found : std::nullopt;
  }

  // The GTK 3 echo window of the sway tests: what it receives, in its log.
  std::unique_ptr<Child> startEcho(const std::string& log) {
    return session_->startClient({"/usr/bin/python3", NORVALE_SWAY_TESTDATA "/input_echo.py", log});
  }

  static KdeTestSession* session_;
  std::unique_ptr<KdeWindowSystem> system_;
};
KdeTestSession* LiveKde::session_ = nullptr;

TEST_F(LiveKde, ListsWindowsWithOwnerTitleGeometryAndTheActiveOneAndActivates) {
  auto echo = startEcho(session_->file("list.log"));
  auto echoWindow = settledWindowOf(echo->pid());
  ASSERT_TRUE(echoWindow) << session_->log();
  auto other = session_->startClient({"zenity", "--info", "--title=Other", "--text=Other"});
  auto otherWindow = settledWindowOf(other->pid());
  ASSERT_TRUE(otherWindow);

  EXPECT_EQ(system_->title(*echoWindow), "Input echo");
  EXPECT_EQ(system_->title(*otherWindow), "Other");
  auto geometry = system_->frame(*echoWindow);
  ASSERT_TRUE(geometry);
  EXPECT_GE(geometry->width, 400);
  EXPECT_GE(geometry->height, 200);
  // The newest window is in front and active.
  EXPECT_EQ(system_->windowsFrontToBack().front(), *otherWindow);
  EXPECT_EQ(system_->activeWindow(), otherWindow);
  system_->takeChanges();

  ASSERT_TRUE(system_->requestActivation(*echoWindow));
  EXPECT_TRUE(waitUntil([&] { return system_->activeWindow() == echoWindow; }, 5s));
  EXPECT_EQ(system_->windowsFrontToBack().front(), *echoWindow);
  EXPECT_TRUE(system_->takeChanges().activeWindowChanged);
  EXPECT_EQ(system_->keyboardView().activeProcessID, echo->pid());

  // A window that is gone is not listed, and its id is refused.
  other->stop();
  EXPECT_TRUE(waitUntil(
      [&] {
        system_->forgetFacts();
        return !system_->frame(*otherWindow);
      },
      10s));
  EXPECT_FALSE(system_->requestActivation(*otherWindow));
}

TEST_F(LiveKde, ACaptureIsTheWindowsOwnFrameAtItsSize) {
  auto echo = startEcho(session_->file("capture.log"));
  auto window = settledWindowOf(echo->pid());
  ASSERT_TRUE(window);
  ASSERT_TRUE(system_->pixelsReadable());
  Rect frame = *system_->frame(*window);
  auto image =
      system_->windowPixels(*window, std::int64_t(frame.width), std::int64_t(frame.height), ChildWindows::Include);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->width, std::int64_t(frame.width));
  EXPECT_EQ(image->height, std::int64_t(frame.height));
  std::size_t opaque = 0, differing = 0;
  for (std::size_t i = 0; i < image->rgba.size(); i += 4) {
    opaque += image->rgba[i + 3] == 255;
    differing += std::memcmp(&image->rgba[i], &image->rgba[0], 3) != 0;
  }
  EXPECT_EQ(opaque, image->rgba.size() / 4);
  EXPECT_GT(differing, 100u) << "the window drew nothing";
  // Another size is resampled from the window's own.
  const int before = resamples;
  auto half = system_->windowPixels(*window, image->width / 2, image->height / 2, ChildWindows::Exclude);
  ASSERT_TRUE(half);
  EXPECT_EQ(half->width, image->width / 2);
  EXPECT_EQ(resamples, before + 1);
  // A window that is gone has no pixels.
  echo->stop();
  EXPECT_TRUE(waitUntil(
      [&] {
        system_->forgetFacts();
        return !system_->frame(*window);
      },
      10s));
  EXPECT_FALSE(system_->windowPixels(*window, 10, 10, ChildWindows::Exclude));
}

std::string lastLine(const std::string& path, const std::string& prefix) {
  std::istringstream lines(KdeTestSession::read(path));
  std::string line, last;
  while (std::getline(lines, line))
    if (line.starts_with(prefix)) last = line;
  return last;
}

TEST_F(LiveKde, KeysAndClicksReachTheWindowTheDeliveryQuestionsName) {
  const std::string log = session_->file("input.log");
  auto echo = startEcho(log);
  auto window = settledWindowOf(echo->pid());
  ASSERT_TRUE(window);
  ASSERT_TRUE(system_->requestActivation(*window));
  ASSERT_TRUE(waitUntil([&] { return system_->activeWindow() == window; }, 5s));
  auto keys = system_->keyboardFocusWindow();
  ASSERT_TRUE(keys);
  EXPECT_EQ(keys->windowID, std::optional<std::uint32_t>(*window));
  EXPECT_EQ(keys->processID, echo->pid());

  // Umlauts, Shift and AltGr characters of the German layout arrive as typed.
  ASSERT_TRUE(system_->canType(u"Grüße @€ ~"));
  system_->typeCharacters(u"Grüße @€ ~");
  system_->sync();
  EXPECT_TRUE(waitUntil([&] { return lastLine(log, "text ") == "text \"Gr\\u00fc\\u00dfe @\\u20ac ~\""; }, 10s))
      << lastLine(log, "text ");

  // A character the layout lacks refuses the whole text: none of its keys
  // arrive, so the next key typed follows the earlier text directly.
  EXPECT_FALSE(system_->canType(u"ab中"));
  EXPECT_THROW(system_->typeCharacters(u"ab中"), PlatformError);
  system_->typeCharacters(u"!");
  system_->sync();
  EXPECT_TRUE(waitUntil([&] { return lastLine(log, "text ").ends_with("~!\""); }, 10s)) << lastLine(log, "text ");
  EXPECT_EQ(KdeTestSession::read(log).find("ab"), std::string::npos);

  // Named keys with modifiers: select all, then delete.
  ASSERT_TRUE(system_->key(XKB_KEY_a, true, kModifierControl));
  ASSERT_TRUE(system_->key(XKB_KEY_a, false, kModifierControl));
  ASSERT_TRUE(system_->key(XKB_KEY_BackSpace, true, 0));
  ASSERT_TRUE(system_->key(XKB_KEY_BackSpace, false, 0));
  system_->sync();
  EXPECT_TRUE(waitUntil([&] { return lastLine(log, "text ") == "text \"\""; }, 10s)) << lastLine(log, "text ");

  // A click in the area below the field lands where the pointer was sent.
  Rect frame = *system_->frame(*window);
  const Point point{frame.x + frame.width / 2, frame.y + frame.height * 3 / 4};
  auto at = system_->pointerWindowAt(point);
  ASSERT_TRUE(at);
  EXPECT_EQ(at->windowID, std::optional<std::uint32_t>(*window));
  system_->movePointer(point);
  system_->button(PointerButton::Left, true, kModifierShift);
  system_->button(PointerButton::Left, false, kModifierShift);
  system_->sync();
  const std::string expected =
      "press 1 " + std::to_string(int(point.x - frame.x)) + " " + std::to_string(int(point.y - frame.y)) + " shift";
  EXPECT_TRUE(waitUntil([&] { return lastLine(log, "release ") == "release 1" + expected.substr(7); }, 10s))
      << KdeTestSession::read(log);
  EXPECT_EQ(lastLine(log, "press "), expected);
  // (Wheel steps are not checked here: KWin 5.27 ends fake axis events with
  // no pointer frame, and this echo window's event box never reports them;
  // the action tests scroll a GTK list, which does move.)
  // Outside every window nothing is named.
  EXPECT_FALSE(system_->pointerWindowAt({frame.x + frame.width + 5, frame.y + frame.height + 5}));
}

TEST_F(LiveKde, APointUnderAnotherWindowNamesThatWindowNotTheOneBelow) {
  auto echo = startEcho(session_->file("covered.log"));
  auto window = settledWindowOf(echo->pid());
  ASSERT_TRUE(window);
  Rect frame = *system_->frame(*window);
  auto cover = session_->startClient({"zenity", "--info", "--title=Cover", "--text=Cover"});
  auto coverWindow = settledWindowOf(cover->pid());
  ASSERT_TRUE(coverWindow);
  ASSERT_TRUE(session_->moveWindows(cover->pid(), int(frame.x) + 20, int(frame.y) + 20, 300, 150));
  ASSERT_TRUE(waitUntil(
      [&] {
        system_->forgetFacts();
        auto now = system_->frame(*coverWindow);
        return now && now->x == frame.x + 20 && now->y == frame.y + 20;
      },
      10s))
      << system_->frame(*coverWindow)->x << "," << system_->frame(*coverWindow)->y << " for " << frame.x + 20 << ","
      << frame.y + 20 << "\n"
      << KdeTestSession::read(session_->file("gdbus.log")) << session_->log();
  auto at = system_->pointerWindowAt({frame.x + 40, frame.y + 40});
  ASSERT_TRUE(at);
  EXPECT_EQ(at->windowID, std::optional<std::uint32_t>(*coverWindow));
  EXPECT_EQ(at->processID, cover->pid());
  // Beside the cover, the window below.
  at = system_->pointerWindowAt({frame.x + frame.width - 5, frame.y + frame.height - 5});
  ASSERT_TRUE(at);
  EXPECT_EQ(at->windowID, std::optional<std::uint32_t>(*window));
}

TEST_F(LiveKde, AStoppedKWinIsAnErrorWithinTheLimitNeverAnEmptyList) {
  // Made while KWin runs: under load (a sanitizer build beside other tests)
  // its first answer took longer than the limit under test.
  std::unique_ptr<KdeWindowSystem> made;
  ASSERT_TRUE(waitUntil(
      [&] {
        try {
          made = std::make_unique<KdeWindowSystem>(session_->waylandDisplay(), nearest, 200ms);
          return true;
        } catch (const std::exception&) {
          return false;
        }
      },
      10s));
  KdeWindowSystem& quick = *made;
  auto echo = startEcho(session_->file("stopped.log"));
  auto window = settledWindowOf(echo->pid());
  ASSERT_TRUE(window);
  session_->signal(SIGSTOP);
  auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(quick.windowsFrontToBack(), PlatformError);
  EXPECT_FALSE(quick.keyboardFocusWindow()) << "unknown: nothing may be sent";
  EXPECT_FALSE(quick.pointerWindowAt({10, 10}));
  EXPECT_THROW(quick.typeCharacters(u"x"), PlatformError);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  // A window's pixels that never come are an error within the capture's own bound.
  start = std::chrono::steady_clock::now();
  EXPECT_ANY_THROW(system_->windowPixels(*window, 10, 10, ChildWindows::Exclude));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  session_->signal(SIGCONT);
  // Once KWin answers again, so does a new look.
  EXPECT_TRUE(waitUntil(
      [&] {
        try {
          KdeWindowSystem again(session_->waylandDisplay(), nearest);
          return !again.windowsFrontToBack().empty();
        } catch (const PlatformError&) {
          return false;
        }
      },
      10s));
}

// The host in status mode, run in this session: KWin trusts the test alone,
// so the host has neither permission until request_permission installs its
// desktop file for the user; then both. A request that leaves them missing
// still answers with the record alone, and what the person can do goes
// beside it on standard error, as a helper text: the file could not be
// installed (a data folder that cannot be written), or KWin did not take it
// up (installed into data folders whose service cache KWin does not read;
// KWin reads the session's folder itself when a file appears there, even
// before kbuildsycoca5 ran).
TEST_F(LiveKde, TheHostsPermissionsAreWhatKWinGrantsAndRequestingInstallsItsDesktopFile) {
  const char* host = std::getenv("NORVALE_COMPUTER_BIN");
  if (!host) GTEST_SKIP() << "NORVALE_COMPUTER_BIN names no host";
  const std::string program = std::filesystem::canonical(host).string();
  const std::string texts = std::filesystem::path(program).parent_path().parent_path() / "texte";
  auto staged = json::parseObject(KdeTestSession::read(texts + "/en-GB.json"));
  ASSERT_TRUE(staged);
  auto text = [&](const char* key) {
    const json::Value* value = staged->if_contains(key);
    return value && value->is_string() ? std::string(value->get_string()) : std::string();
  };
  const std::string pending = text("kwinTrustPending"), notInstalled = text("kwinDesktopFileNotInstalled");
  ASSERT_FALSE(pending.empty());
  ASSERT_FALSE(notInstalled.empty());
  // Standard output and standard error of one run of the host.
  auto statusMode = [&](const std::string& request, std::vector<std::string> changed = {}) {
    const std::string out = session_->file("status.out"), err = session_->file("status.err");
    std::filesystem::remove(out);
    std::filesystem::remove(err);
    std::vector<std::string> environment;
    for (const std::string& entry : session_->clientEnvironment()) {
      const std::string name = entry.substr(0, entry.find('=') + 1);
      if (std::none_of(changed.begin(), changed.end(), [&](const std::string& c) { return c.starts_with(name); }))
        environment.push_back(entry);
    }
    environment.insert(environment.end(), changed.begin(), changed.end());
    environment.push_back("ZORVIK_TEXTE=" + texts);
    environment.push_back("ZORVIK_VARIANTE=en-GB");
    Child run({"/bin/sh", "-c", "printf '%s\\n' \"$0\" | \"$1\" 2>\"$2\"", request, program, err}, environment, out);
    EXPECT_TRUE(waitUntil([&] { return !run.running(); }, 60s));
    return std::pair(KdeTestSession::read(out), KdeTestSession::read(err));
  };
  const std::string request = R"({"id":2,"method":"request_permission","params":{"permission":"screenRecording"}})";
  const std::string refused =
      R"({"id":2,"ok":true,"result":{"accessibility":false,"name":"norvale-mac-computer","protocolVersion":1,)"
      R"("screenRecording":false,"version":1}})"
      "\n";
  const std::string before = statusMode(R"({"id":1,"method":"status"})").first;
  EXPECT_NE(before.find(R"("accessibility":false)"), std::string::npos) << before;
  {
    const auto [reply, errors] = statusMode(request, {"XDG_DATA_HOME=/proc/norvale-unwritable"});
    EXPECT_EQ(reply, refused);
    EXPECT_NE(errors.find("\n" + notInstalled + "\n"), std::string::npos) << errors;
    EXPECT_EQ(errors.find(pending), std::string::npos) << errors;
  }
  {
    const auto [reply, errors] = statusMode(request, {"XDG_DATA_HOME=" + session_->file("unread-data")});
    EXPECT_EQ(reply, refused);
    EXPECT_NE(errors.find("\n" + pending + "\n"), std::string::npos) << errors;
    EXPECT_EQ(errors.find(notInstalled), std::string::npos) << errors;
  }
  const auto [granted, errors] = statusMode(request);
  EXPECT_NE(granted.find(R"("accessibility":true)"), std::string::npos) << granted << errors;
  EXPECT_NE(granted.find(R"("screenRecording":true)"), std::string::npos) << granted;
  EXPECT_EQ(errors.find(pending), std::string::npos) << errors;
  EXPECT_EQ(errors.find(notInstalled), std::string::npos) << errors;
  const char* data = std::getenv("XDG_DATA_HOME");
  const std::string installed = (data ? std::string(data) : std::string(std::getenv("HOME")) + "/.local/share") +
                                "/applications/norvale-mac-computer.desktop";
  EXPECT_NE(KdeTestSession::read(installed).find("\nExec=" + program + "\n"), std::string::npos);
  const std::string later = statusMode(R"({"id":3,"method":"status"})").first;
  EXPECT_NE(later.find(R"("screenRecording":true)"), std::string::npos) << later;
}

// The accessible geometry of `pid`'s windows (the sway tests' helper), or
// nothing when it failed or took longer than 20 s.
std::optional<json::Object> accessibleGeometry(const KdeTestSession& session, pid_t pid) {
  const std::string path = session.file("geometry-" + std::to_string(pid) + ".json");
  std::filesystem::remove(path);
  Child helper({"/usr/bin/python3", NORVALE_SWAY_TESTDATA "/atspi_geometry.py", std::to_string(pid)},
               session.clientEnvironment(), path);
  if (!waitUntil([&] { return !helper.running(); }, 20s)) return std::nullopt;
  return json::parseObject(KdeTestSession::read(path));
}

struct ToolkitCase {
  const char* name;
  std::vector<std::string> argv;
  const char* coordinates;  // the coordinate type the toolkit answers sensibly
  const char* role;         // the element clicked: the largest of this role (and name, when given)
  const char* elementName;
  std::u16string typed;  // typed after the click, when not empty
  std::string expected;  // then found in some element's text or name
};

void PrintTo(const ToolkitCase& c, std::ostream* out) { *out << c.name; }

class LiveKdeToolkits : public LiveKde, public ::testing::WithParamInterface<ToolkitCase> {};

// Where the toolkit's window-relative extents start is checked by using it:
// a click just inside the top left corner of an element's extents, moved by
// that origin, must reach the element.
TEST_P(LiveKdeToolkits, AClickAtAnElementsPlacedExtentsReachesIt) {
  const ToolkitCase& c = GetParam();
  auto app = session_->startClient(c.argv);
  auto window = settledWindowOf(app->pid());
  ASSERT_TRUE(window) << "no window";
  ASSERT_TRUE(system_->requestActivation(*window));
  std::optional<Rect> reported, target;
  std::optional<Point> inner, origin;
  ASSERT_TRUE(waitUntil(
      [&] {
        reported.reset();
        target.reset();
        inner.reset();
        std::optional<json::Object> geometry = accessibleGeometry(*session_, app->pid());
        if (!geometry) return false;
        const AccessiblePlacement found = largestElement(*geometry, c.coordinates, c.role, c.elementName);
        reported = found.window;
        inner = found.inner;
        target = found.target;
        system_->forgetFacts();
        origin = reported ? system_->toolkitOrigin(*window, *reported, [&] { return inner; }) : std::nullopt;
        return target && origin;
      },
      kWindowLimit))
      << "no element in a window of a placeable size: " << (reported ? reported->width : -1) << " x "
      << (reported ? reported->height : -1) << " against KWin's " << system_->frame(*window)->width << " x "
      << system_->frame(*window)->height;
  const Point corner{origin->x + target->x + 3, origin->y + target->y + 3};
  auto at = system_->pointerWindowAt(corner);
  ASSERT_TRUE(at);
  EXPECT_EQ(at->processID, app->pid());
  system_->movePointer(corner);
  system_->button(PointerButton::Left, true, 0);
  system_->button(PointerButton::Left, false, 0);
  if (!c.typed.empty()) system_->typeCharacters(c.typed);
  system_->sync();
  EXPECT_TRUE(waitUntil(
      [&] {
        std::optional<json::Object> geometry = accessibleGeometry(*session_, app->pid());
        return geometry && someElementShows(*geometry, c.expected);
      },
      10s))
      << "no element shows \"" << c.expected << "\"";
}

const std::string kProbes = NORVALE_SWAY_TESTDATA "/../../x11/testdata/";

INSTANTIATE_TEST_SUITE_P(
    Toolkits, LiveKdeToolkits,
    ::testing::Values(
        ToolkitCase{"Gtk3", {"/usr/bin/python3", kProbes + "probe_app.py"}, "window", "text", "", u"Zürich", "Zürich"},
        ToolkitCase{"Gtk4",
                    {"gnome-text-editor", "--standalone", "--ignore-session"},
                    "window",
                    "text",
                    "",
                    u"Zürich",
                    "Zürich"},
        ToolkitCase{"Qt5",
                    {"env", "QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1", "/usr/bin/python3", kProbes + "qt_probe.py"},
                    "screen",
                    "push button",
                    "Count",
                    u"",
                    "Count: 1"}),
    [](const auto& info) { return std::string(info.param.name); });

// Last: a session of its own, ended under the window system.
TEST(LiveKdeGone, AKilledKWinIsAnErrorForEveryQuestionAndNothingIsSent) {
  KdeTestSession session(selfExecutable());
  KdeWindowSystem system(session.waylandDisplay(), nearest);
  ASSERT_TRUE(system.accessGranted());
  ASSERT_TRUE(system.pixelsReadable());
  system.windowsFrontToBack();
  session.signal(SIGKILL);
  session.stop();
  EXPECT_THROW(system.windowsFrontToBack(), PlatformError);
  EXPECT_THROW(system.movePointer({10, 10}), PlatformError);
  EXPECT_THROW(system.typeCharacters(u"x"), PlatformError);
  EXPECT_FALSE(system.pointerWindowAt({10, 10}));
  EXPECT_FALSE(system.keyboardFocusWindow());
  EXPECT_FALSE(system.accessGranted());
  EXPECT_FALSE(system.inputAvailable());
  EXPECT_TRUE(system.takeChanges().windowsChanged);
}

}  // namespace
}  // namespace norvale::computer::kde
