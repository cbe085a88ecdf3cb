// The extension in a real headless GNOME Shell: what it tells the host, and
// that it tells nobody else.
#include "computer/platform/gnome/extension_install.h"
#include "computer/platform/gnome/gnome_test_session.h"
#include "computer/platform/gnome/gnome_window_system.h"
#include "computer/platform/gnome/mutter_remote_desktop.h"
#include "computer/platform/gnome/mutter_screencast.h"
#include "computer/platform/gnome/shell_windows.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <utility>

namespace norvale::computer::gnome {
namespace {

using namespace std::chrono_literals;
using computer::testing::waitUntil;
using testing::GnomeTestSession;
using testing::placedWindow;

std::string selfExecutable() { return std::filesystem::canonical("/proc/self/exe").string(); }

// The capture's 2 s, and slack for a loaded machine.
constexpr auto kCaptureBound = 2s + 1500ms;

// A window's picture that is the window's: opaque, and not all one colour.
bool drawn(const Image& image) {
  std::size_t differing = 0;
  for (std::size_t i = 0; i + 3 < image.rgba.size(); i += 4) {
    if (image.rgba[i + 3] != 255) return false;
    differing += std::memcmp(&image.rgba[i], image.rgba.data(), 3) != 0;
  }
  return differing > 100;
}

int run(const std::string& command) { return std::system(command.c_str()); }

class LiveGnome : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { session_ = new GnomeTestSession(selfExecutable()); }
  static void TearDownTestSuite() {
    delete session_;
    session_ = nullptr;
  }
  void SetUp() override {
    windows_ = ShellWindows::connect();
    ASSERT_TRUE(windows_);
  }

  std::optional<ShellWindow> windowOf(pid_t pid) { return placedWindow(*windows_, pid); }

  // The host's id of a client's window, once the shell has placed it.
  std::optional<WindowId> listed(GnomeWindowSystem& system, pid_t pid) {
    if (!windowOf(pid)) return std::nullopt;
    system.forgetFacts();
    for (WindowId id : system.windowsFrontToBack())
      if (system.processID(id) == pid) return id;
    return std::nullopt;
  }

  // What a capture of the window at its frame's size gave, and how long it
  // took.
  struct Capture {
    std::optional<Image> image;
    std::string error;
    std::chrono::milliseconds took{};
  };
  static Capture capture(GnomeWindowSystem& system, WindowId id) {
    Capture result;
    auto started = std::chrono::steady_clock::now();
    try {
      auto frame = system.frame(id);
      if (frame)
        result.image =
            system.windowPixels(id, std::int64_t(frame->width), std::int64_t(frame->height), ChildWindows::Include);
      if (!result.image) result.error = "refused";
    } catch (const PlatformError& e) {
      result.error = e.what();
    }
    result.took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    return result;
  }

  static GnomeTestSession* session_;
  std::unique_ptr<ShellWindows> windows_;
};
GnomeTestSession* LiveGnome::session_ = nullptr;

TEST_F(LiveGnome, ListsAWaylandWindowWithItsProcessAndActivatesIt) {
  auto client = session_->startClient({"zenity", "--entry", "--title", "Shell test"});
  auto window = windowOf(client->pid());
  ASSERT_TRUE(window) << session_->log();
  EXPECT_EQ(window->title, "Shell test");
  EXPECT_TRUE(window->wayland);
  EXPECT_GT(window->frame.width, 0);
  // The client-side shadow lies outside the frame.
  EXPECT_LE(window->buffer.x, window->frame.x);
  EXPECT_GE(window->buffer.width, window->frame.width);

  // The shell starts in its overview, which holds the keyboard; activating
  // the window closes it and gives the window the keys.
  ASSERT_TRUE(windows_->activate(window->id));
  ASSERT_TRUE(waitUntil(
      [&] {
        auto state = windows_->inputState();
        return state && state->keysReachFocus() && state->focusWindow == window->id;
      },
      10s));
  auto centre = windows_->pickAt(window->frame.x + window->frame.width / 2, window->frame.y + window->frame.height / 2);
  ASSERT_TRUE(centre);
  EXPECT_EQ(centre->kind, ShellPick::Kind::Window);
  EXPECT_EQ(centre->window, window->id);
  // The top bar is the shell's own.
  auto bar = windows_->pickAt(640, 5);
  ASSERT_TRUE(bar);
  EXPECT_EQ(bar->kind, ShellPick::Kind::Shell);
}

TEST_F(LiveGnome, AWindowsFrameHoldsItsOwnSurface) {
  auto client = session_->startClient({"zenity", "--entry", "--title", "Captured"});
  auto window = windowOf(client->pid());
  ASSERT_TRUE(window) << session_->log();
  auto cast = MutterScreenCast::connect();
  ASSERT_TRUE(cast);
  ASSERT_TRUE(cast->available()) << cast->lastError();
  // A still window sends its picture once, as the cast starts, and that
  // frame is lost when no buffer was ready for it: the shell is asked for
  // another, as the window system asks.
  auto frame = cast->windowFrame(window->id, 5s, [&](std::chrono::milliseconds) { windows_->redraw(window->id); });
  ASSERT_TRUE(frame) << cast->lastError();
  // The surface, shadow included, as the shell's buffer rectangle says.
  EXPECT_EQ(frame->crop.width, window->buffer.width);
  EXPECT_EQ(frame->crop.height, window->buffer.height);
  // Inside the frame (past the shadow) the pixels are opaque, and not all
  // of one colour: the window drew there.
  double insetX = frame->crop.x + (window->frame.x - window->buffer.x);
  double insetY = frame->crop.y + (window->frame.y - window->buffer.y);
  std::size_t opaque = 0, differing = 0;
  const std::uint8_t* first = nullptr;
  for (double y = insetY; y < insetY + window->frame.height; ++y) {
    for (double x = insetX; x < insetX + window->frame.width; ++x) {
      const std::uint8_t* p = frame->rgba.data() + (std::size_t(y) * frame->width + std::size_t(x)) * 4;
      if (!first) first = p;
      opaque += p[3] == 255;
      differing += std::memcmp(p, first, 3) != 0;
    }
  }
  EXPECT_EQ(opaque, std::size_t(window->frame.width * window->frame.height));
  EXPECT_GT(differing, 100u);
  // A window that is gone has no stream.
  auto gone = cast->windowFrame(1, 3s);
  EXPECT_FALSE(gone);
  EXPECT_FALSE(cast->lastError().empty());
}

TEST_F(LiveGnome, KeysAndClicksThroughOneRemoteDesktopSession) {
  std::string error;
  auto input = MutterRemoteDesktop::start(error);
  ASSERT_TRUE(input) << error;
  EXPECT_EQ(input->monitor(), (Rect{0, 0, 1280, 800}));

  std::string typed = session_->file("typed.txt");
  auto entry = session_->startClient({"zenity", "--entry", "--title", "Typing"}, typed);
  auto window = windowOf(entry->pid());
  ASSERT_TRUE(window) << session_->log();
  ASSERT_TRUE(windows_->activate(window->id));
  ASSERT_TRUE(waitUntil(
      [&] {
        auto s = windows_->inputState();
        return s && s->focusWindow == window->id;
      },
      10s));
  // Every key of "abcZwölf" and Return arrives, the first included. A keysym the
  // keymap's group lacks (o with diaeresis on a US keymap) is dropped by
  // mutter without a word: the reason a text is checked before it is sent.
  for (std::uint32_t keysym : {0x61u, 0x62u, 0x63u, 0x5au, 0x77u, 0xf6u, 0x6cu, 0x66u, 0xff0du}) {
    ASSERT_TRUE(input->key(keysym, true)) << input->lastError();
    ASSERT_TRUE(input->key(keysym, false)) << input->lastError();
  }
  ASSERT_TRUE(waitUntil([&] { return !entry->running(); }, 10s));
  EXPECT_EQ(GnomeTestSession::read(typed), "abcZwlf\n");

  // A click on a window gives it the keyboard: the pointer lands where sent.
  auto first = session_->startClient({"zenity", "--info", "--text", "first"});
  auto firstWindow = windowOf(first->pid());
  ASSERT_TRUE(firstWindow);
  auto second = session_->startClient({"zenity", "--info", "--text", "second window, wider than the first"});
  auto secondWindow = windowOf(second->pid());
  ASSERT_TRUE(secondWindow);
  ASSERT_TRUE(windows_->activate(secondWindow->id));
  ASSERT_TRUE(waitUntil(
      [&] {
        auto s = windows_->inputState();
        return s && s->focusWindow == secondWindow->id;
      },
      10s));
  // A point of the first window that the second does not cover.
  std::optional<Point> visible;
  for (double y = firstWindow->frame.y + 5; !visible && y < firstWindow->frame.y + firstWindow->frame.height; y += 5)
    for (double x = firstWindow->frame.x + 5; !visible && x < firstWindow->frame.x + firstWindow->frame.width; x += 5) {
      auto pick = windows_->pickAt(x, y);
      if (pick && pick->kind == ShellPick::Kind::Window && pick->window == firstWindow->id) visible = Point{x, y};
    }
  ASSERT_TRUE(visible) << "the second window covers the first";
  ASSERT_TRUE(input->movePointer(*visible));
  ASSERT_TRUE(input->button(kButtonLeft, true));
  ASSERT_TRUE(input->button(kButtonLeft, false));
  EXPECT_TRUE(waitUntil(
      [&] {
        auto s = windows_->inputState();
        return s && s->focusWindow == firstWindow->id;
      },
      10s));
}

TEST_F(LiveGnome, ANewWindowIsSignalledWithoutBeingAskedFor) {
  auto before = windows_->windows();
  ASSERT_TRUE(before);
  auto client = session_->startClient({"zenity", "--info", "--text", "another"});
  EXPECT_TRUE(waitUntil([&] { return windows_->changedSerial() > before->serial; }, 20s));
}

TEST_F(LiveGnome, AnyOtherProgramIsRefusedAndLearnsNothing) {
  // gdbus is another executable on the same bus, user and session.
  std::string command = std::string("gdbus call --session --dest ") + kShellBusName + " --object-path " +
                        kExtensionPath + " --method " + kExtensionInterface + ".GetWindows 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  std::array<char, 4096> buffer;
  while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe)) output.append(buffer.data(), n);
  int status = ::pclose(pipe);
  EXPECT_NE(status, 0);
  EXPECT_NE(output.find("AccessDenied"), std::string::npos) << output;
  EXPECT_EQ(output.find("wm_class"), std::string::npos) << output;
  // The host itself is still answered.
  EXPECT_TRUE(windows_->windows());
}

// The window system the desktop runs on: its answers about one window, and
// what it refuses.
TEST_F(LiveGnome, TheWindowSystemAnswersForAWindowAndRefusesWhatItCannotDoExactly) {
  GnomeWindowSystem system(nullptr);
  std::string typed = session_->file("system-typed.txt");
  auto entry = session_->startClient({"zenity", "--entry", "--title", "System"}, typed);
  auto shellWindow = windowOf(entry->pid());
  ASSERT_TRUE(shellWindow);
  std::optional<WindowId> id;
  for (WindowId candidate : system.windowsFrontToBack())
    if (system.processID(candidate) == entry->pid()) id = candidate;
  ASSERT_TRUE(id);
  EXPECT_LE(*id, 0xffffffffu);
  EXPECT_EQ(system.title(*id), "System");
  EXPECT_EQ(system.frame(*id), shellWindow->frame);
  EXPECT_EQ(system.windowClass(*id)->className, "zenity");
  ASSERT_TRUE(system.requestActivation(*id));
  ASSERT_TRUE(waitUntil(
      [&] {
        system.forgetFacts();
        return system.activeWindow() == id;
      },
      10s));

  // The frame's own pixels, at the frame's size.
  ASSERT_TRUE(system.pixelsReadable());
  auto pixels = system.windowPixels(*id, std::int64_t(shellWindow->frame.width),
                                    std::int64_t(shellWindow->frame.height), ChildWindows::Include);
  ASSERT_TRUE(pixels);
  EXPECT_EQ(pixels->width, std::int64_t(shellWindow->frame.width));

  // Where input lands: the window at its centre, the shell's own bar above
  // it (unlisted), the window with the keys.
  Point centre{shellWindow->frame.x + shellWindow->frame.width / 2,
               shellWindow->frame.y + shellWindow->frame.height / 2};
  auto atCentre = system.pointerWindowAt(centre);
  ASSERT_TRUE(atCentre);
  EXPECT_EQ(atCentre->windowID, std::optional<std::uint32_t>(std::uint32_t(*id)));
  EXPECT_EQ(atCentre->processID, entry->pid());
  auto atBar = system.pointerWindowAt(Point{640, 5});
  ASSERT_TRUE(atBar);
  EXPECT_FALSE(atBar->windowID);
  auto keys = system.keyboardFocusWindow();
  ASSERT_TRUE(keys);
  EXPECT_EQ(keys->windowID, std::optional<std::uint32_t>(std::uint32_t(*id)));
  EXPECT_FALSE(system.keyboardGrabbed());

  // A text the layout cannot give is refused before anything is sent; one
  // it can give arrives whole.
  ASSERT_TRUE(system.inputAvailable());
  EXPECT_FALSE(system.canType(u"Zw\u00f6lf"));
  EXPECT_FALSE(system.canType(u"bell \a"));
  const std::u16string text = u"Twelve boxers, 3 @ home!\n";
  ASSERT_TRUE(system.canType(text));
  system.typeCharacters(text);
  ASSERT_TRUE(waitUntil([&] { return !entry->running(); }, 10s));
  EXPECT_EQ(GnomeTestSession::read(typed), "Twelve boxers, 3 @ home!\n");
}

// Faults of the services under the window system: each is a PlatformError
// (or a refusal) within the bound, never a hang, an empty answer taken as
// the truth or a picture that is not the window's; once the service is
// back, the window system serves again.
TEST_F(LiveGnome, AStoppedPipeWireIsAnErrorWithinTheDeadlineAndServesOnceItRuns) {
  GnomeWindowSystem system(nullptr);
  auto client = session_->startClient({"zenity", "--info", "--text", "cast while stopped"});
  auto id = listed(system, client->pid());
  ASSERT_TRUE(id) << session_->log();
  ASSERT_TRUE(capture(system, *id).image);

  session_->signalPipeWire(SIGSTOP);
  Capture stopped = capture(system, *id);
  session_->signalPipeWire(SIGCONT);
  EXPECT_FALSE(stopped.image);
  EXPECT_FALSE(stopped.error.empty());
  EXPECT_LT(stopped.took, kCaptureBound) << stopped.error;

  // Running again, the next capture is the window's.
  Capture again;
  EXPECT_TRUE(waitUntil(
      [&] {
        again = capture(system, *id);
        return again.image.has_value();
      },
      10s))
      << again.error;
  EXPECT_TRUE(again.image && drawn(*again.image));
}

TEST_F(LiveGnome, PipeWireGoneIsAnErrorAndAFreshPipeWireServes) {
  GnomeWindowSystem system(nullptr);
  auto client = session_->startClient({"zenity", "--info", "--text", "cast without PipeWire"});
  auto id = listed(system, client->pid());
  ASSERT_TRUE(id) << session_->log();
  ASSERT_TRUE(capture(system, *id).image);  // the connection to PipeWire is made and kept

  session_->signalPipeWire(SIGKILL);
  for (int attempt = 0; attempt < 2; ++attempt) {
    Capture gone = capture(system, *id);
    EXPECT_FALSE(gone.image) << attempt;
    EXPECT_FALSE(gone.error.empty()) << attempt;
    EXPECT_LT(gone.took, kCaptureBound) << attempt << ": " << gone.error;
  }

  // The connection kept to the old PipeWire is not used for the new one.
  session_->restartPipeWire();
  Capture again;
  EXPECT_TRUE(waitUntil(
      [&] {
        again = capture(system, *id);
        return again.image.has_value();
      },
      10s))
      << again.error;
  EXPECT_TRUE(again.image && drawn(*again.image));
}

TEST_F(LiveGnome, AnExtensionDisabledMidSessionIsAnErrorAndNothingIsSent) {
  GnomeWindowSystem system(nullptr);
  auto client = session_->startClient({"zenity", "--info", "--text", "extension off"});
  auto id = listed(system, client->pid());
  ASSERT_TRUE(id) << session_->log();
  const Rect frame = *system.frame(*id);
  const Point centre{frame.x + frame.width / 2, frame.y + frame.height / 2};
  ASSERT_TRUE(system.pointerWindowAt(centre));

  ASSERT_EQ(run(std::string("gnome-extensions disable ") + kExtensionUuid), 0);
  struct EnableAtEnd {
    ~EnableAtEnd() { run(std::string("gnome-extensions enable ") + kExtensionUuid); }
  } enableAtEnd;
  ASSERT_TRUE(waitUntil([&] { return !windows_->available(); }, 10s));
  system.forgetFacts();
  auto started = std::chrono::steady_clock::now();
  EXPECT_THROW(system.windowsFrontToBack(), PlatformError);
  EXPECT_FALSE(system.accessGranted());
  // Where input would land cannot be said: nothing may be sent.
  EXPECT_FALSE(system.pointerWindowAt(centre));
  EXPECT_FALSE(system.keyboardFocusWindow());
  EXPECT_TRUE(system.pointerGrabbed());
  EXPECT_TRUE(system.keyboardGrabbed());
  EXPECT_FALSE(capture(system, *id).image);
  EXPECT_LT(std::chrono::steady_clock::now() - started, kCaptureBound);

  ASSERT_EQ(run(std::string("gnome-extensions enable ") + kExtensionUuid), 0);
  ASSERT_TRUE(waitUntil([&] { return windows_->available(); }, 10s));
  system.forgetFacts();
  EXPECT_EQ(system.frame(*id), frame);
  EXPECT_TRUE(system.pointerWindowAt(centre));
}

TEST_F(LiveGnome, AShellThatRestartsIsAnErrorUntilItAnswersAndItsWindowsGetNewIds) {
  GnomeWindowSystem system(nullptr);
  auto before = session_->startClient({"zenity", "--info", "--text", "before the restart"});
  auto oldId = listed(system, before->pid());
  ASSERT_TRUE(oldId) << session_->log();
  ASSERT_TRUE(system.inputAvailable());

  session_->killShell();
  system.forgetFacts();
  auto started = std::chrono::steady_clock::now();
  EXPECT_THROW(system.windowsFrontToBack(), PlatformError);
  EXPECT_FALSE(system.pointerWindowAt(Point{100, 100}));
  EXPECT_THROW(system.movePointer(Point{100, 100}), PlatformError);
  EXPECT_FALSE(capture(system, *oldId).image);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2 * kCaptureBound);

  session_->startShell();
  ASSERT_TRUE(waitUntil([&] { return windows_->available(); }, 10s));
  // No id of the earlier shell names a window of this one.
  std::string typed = session_->file("after-restart.txt");
  auto after = session_->startClient({"zenity", "--entry", "--title", "After the restart"}, typed);
  auto newId = listed(system, after->pid());
  ASSERT_TRUE(newId) << session_->log();
  EXPECT_NE(*newId, *oldId);
  EXPECT_FALSE(system.frame(*oldId));
  EXPECT_FALSE(system.title(*oldId));
  EXPECT_FALSE(system.requestActivation(*oldId));

  // Input goes through a new remote desktop session of the new shell.
  ASSERT_TRUE(system.requestActivation(*newId));
  ASSERT_TRUE(waitUntil(
      [&] {
        system.forgetFacts();
        auto keys = system.keyboardFocusWindow();
        return keys && keys->windowID == std::optional<std::uint32_t>(std::uint32_t(*newId));
      },
      10s));
  system.typeCharacters(u"again\n");
  ASSERT_TRUE(waitUntil([&] { return !after->running(); }, 10s));
  EXPECT_EQ(GnomeTestSession::read(typed), "again\n");
}

TEST_F(LiveGnome, AStoppedShellIsAnErrorWithinTheBound) {
  // Last in the suite: the shell does not come back.
  session_->signal(SIGSTOP);
  auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(windows_->windows());
  auto took = std::chrono::steady_clock::now() - started;
  EXPECT_LT(took, std::chrono::milliseconds(kCallTimeoutMs) + 1s);
  EXPECT_NE(windows_->lastError().find("GetWindows"), std::string::npos);
  session_->signal(SIGCONT);
  session_->stop();
  EXPECT_FALSE(windows_->inputState());
}

// Two monitors side by side: the remote desktop's pointer positions are of
// the primary monitor's stream, yet a window on the second monitor gets its
// click where the host says.
TEST(LiveGnomeMonitors, AClickOnAWindowOfTheSecondMonitorLandsThere) {
  GnomeTestSession session(selfExecutable(), {"1280x800", "1024x768"});
  auto windows = ShellWindows::connect();
  ASSERT_TRUE(windows);
  GnomeWindowSystem system(nullptr);
  ASSERT_TRUE(system.inputAvailable());

  // The right window goes to the second monitor (Super+Shift+Right, the
  // shell's own key), the left one stays on the first.
  auto right = session.startClient({"zenity", "--info", "--text", "on the second monitor"});
  auto rightWindow = placedWindow(*windows, right->pid());
  ASSERT_TRUE(rightWindow) << session.log();
  ASSERT_TRUE(windows->activate(rightWindow->id));
  ASSERT_TRUE(waitUntil(
      [&] {
        auto state = windows->inputState();
        return state && state->keysReachFocus() && state->focusWindow == rightWindow->id;
      },
      10s));
  system.forgetFacts();
  system.key(0xff53 /* Right */, true, kModifierSuper | kModifierShift);
  system.key(0xff53, false, kModifierSuper | kModifierShift);
  rightWindow = placedWindow(*windows, right->pid(), [](const ShellWindow& w) { return w.frame.x >= 1280; });
  ASSERT_TRUE(rightWindow) << "the window did not move to the second monitor";

  auto left = session.startClient({"zenity", "--info", "--text", "on the first monitor"});
  auto leftWindow = placedWindow(*windows, left->pid(), [](const ShellWindow& w) { return w.frame.x < 1280; });
  ASSERT_TRUE(leftWindow) << session.log();
  ASSERT_TRUE(windows->activate(leftWindow->id));
  ASSERT_TRUE(waitUntil(
      [&] {
        auto state = windows->inputState();
        return state && state->focusWindow == leftWindow->id;
      },
      10s));

  // A click at the right window's frame, inside the second monitor.
  const Point inside{rightWindow->frame.x + 20, rightWindow->frame.y + rightWindow->frame.height / 2};
  system.forgetFacts();
  auto target = system.pointerWindowAt(inside);
  ASSERT_TRUE(target && target->processID == right->pid());
  system.movePointer(inside);
  system.button(PointerButton::Left, true, 0);
  system.button(PointerButton::Left, false, 0);
  EXPECT_TRUE(waitUntil(
      [&] {
        auto state = windows->inputState();
        return state && state->focusWindow == rightWindow->id;
      },
      5s));
}

}  // namespace
}  // namespace norvale::computer::gnome
