// Live tests of SwayWindowSystem on a headless sway of its own, as the
// desktop uses it: the window list of a GTK 3 window and a zenity dialog,
// activation, changes from sway's events, a copy of a window's frame and
// its refusal while another window lies over it, clicks and keys through
// the devices with the delivery questions that guard them, and a sway that
// stops answering.
#include "computer/platform/sway/echo_window.h"
#include "computer/platform/sway/sway_ipc.h"
#include "computer/platform/sway/sway_test_session.h"
#include "computer/platform/sway/sway_window_system.h"

#include <gtest/gtest.h>
#include <xkbcommon/xkbcommon-keysyms.h>

#include <algorithm>
#include <csignal>

namespace norvale::computer::sway {
namespace {

// An echo window's lines, for a failure message.
std::string joined(const std::vector<std::string>& lines) {
  std::string all;
  for (const std::string& line : lines) all += (all.empty() ? "" : " | ") + line;
  return all;
}

using namespace std::chrono_literals;
using testing::Child;
using testing::EchoWindow;
using testing::SwayTestSession;
using testing::waitUntil;

constexpr auto kWindowLimit = 30s;  // a GTK application's first window on a loaded machine

// Nearest neighbour, and a count of the calls: enough to see that a capture
// of another size than asked for is resampled.
int resamples = 0;
Image nearest(const Image& source, std::int64_t width, std::int64_t height) {
  ++resamples;
  Image out{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width * height * 4))};
  for (std::int64_t y = 0; y < height; ++y) {
    for (std::int64_t x = 0; x < width; ++x) {
      std::int64_t sx = x * source.width / width, sy = y * source.height / height;
      for (int c = 0; c < 4; ++c) out.rgba[(y * width + x) * 4 + c] = source.rgba[(sy * source.width + sx) * 4 + c];
    }
  }
  return out;
}

std::array<int, 3> pixel(const Image& image, std::int64_t x, std::int64_t y) {
  const auto* p = &image.rgba[static_cast<std::size_t>((y * image.width + x) * 4)];
  return {p[0], p[1], p[2]};
}

class LiveSwayWindowSystem : public ::testing::Test {
 protected:
  void SetUp() override {
    sway_ = std::make_unique<SwayTestSession>();
    system_ = std::make_unique<SwayWindowSystem>(sway_->ipcSocket(), sway_->waylandSocket(), nearest);
    ASSERT_TRUE(system_->inputAvailable());
    echo_ = std::make_unique<EchoWindow>(*sway_);
    echoWindow_ = settledWindowOf(echo_->pid());
    ASSERT_TRUE(echoWindow_) << "the echo window never settled";
    // A first key that reaches the field says the window is ready for keys.
    ASSERT_TRUE(waitUntil(
        [&] {
          system_->typeCharacters(u"·");
          return echo_->lastText().starts_with("text \"\\u00b7");
        },
        kWindowLimit));
    ASSERT_TRUE(system_->key(XKB_KEY_a, true, kModifierControl));
    ASSERT_TRUE(system_->key(XKB_KEY_a, false, kModifierControl));
    ASSERT_TRUE(system_->key(XKB_KEY_BackSpace, true, 0));
    ASSERT_TRUE(system_->key(XKB_KEY_BackSpace, false, 0));
    ASSERT_TRUE(echo_->waitForText(U""));
    echoWindow_ = settledWindowOf(echo_->pid());
  }

  void TearDown() override {
    dialog_.reset();
    echo_.reset();
    system_.reset();
    sway_.reset();
  }

  // The window of `pid` once it has kept its frame for two looks in a row
  // (sway lists a window before it has placed it and drawn its title bar).
  std::optional<WindowId> settledWindowOf(pid_t pid) {
    std::optional<Rect> last;
    std::optional<WindowId> found;
    bool settled = waitUntil(
        [&] {
          system_->forgetFacts();
          found.reset();
          for (WindowId id : system_->windowsFrontToBack()) {
            if (system_->processID(id) == pid && system_->viewable(id) == true) found = id;
          }
          if (!found) return false;
          std::optional<Rect> now = system_->frame(*found);
          bool same = last && now && *last == *now;
          last = now;
          return same;
        },
        kWindowLimit);
    return settled ? found : std::nullopt;
  }

  // A zenity dialog: sway floats it, centred over the echo window.
  std::optional<WindowId> openDialog() {
    dialog_ = sway_->startClient({"zenity", "--info", "--title=Cover", "--text=Cover"});
    return settledWindowOf(dialog_->pid());
  }

  std::unique_ptr<SwayTestSession> sway_;
  std::unique_ptr<SwayWindowSystem> system_;
  std::unique_ptr<EchoWindow> echo_;
  std::unique_ptr<Child> dialog_;
  std::optional<WindowId> echoWindow_;
};

TEST_F(LiveSwayWindowSystem, ListsWindowsWithOwnerClassTitleFrameAndTheActiveOne) {
  const WindowId echo = *echoWindow_;
  EXPECT_EQ(system_->activeWindow(), echo);
  EXPECT_EQ(system_->processID(echo), echo_->pid());
  auto cls = system_->windowClass(echo);
  ASSERT_TRUE(cls);
  EXPECT_EQ(cls->className, "input_echo.py");
  EXPECT_EQ(cls->instance, "");
  EXPECT_EQ(system_->title(echo), "Input echo");
  // Tiled alone: the whole output, its title bar and border included.
  EXPECT_EQ(system_->frame(echo), (Rect{0, 0, 1280, 800}));
  EXPECT_EQ(system_->contentArea(echo), (Rect{2, 25, 1276, 773}));
  EXPECT_TRUE(system_->shownAt(echo, Rect{0, 0, 1280, 800}));
  EXPECT_FALSE(system_->shownAt(echo, Rect{0, 0, 640, 800}));
  EXPECT_FALSE(system_->processID(987654).has_value());
}

TEST_F(LiveSwayWindowSystem, ActivationAndNewWindowsAreReportedAsChanges) {
  system_->takeChanges();
  auto dialog = openDialog();
  ASSERT_TRUE(dialog);
  WindowSystem::Changes seen;
  ASSERT_TRUE(waitUntil(
      [&] {
        auto changes = system_->takeChanges();
        seen.windowsChanged |= changes.windowsChanged;
        seen.activeWindowChanged |= changes.activeWindowChanged;
        return seen.windowsChanged && seen.activeWindowChanged;
      },
      5s));
  EXPECT_EQ(system_->activeWindow(), *dialog);
  EXPECT_EQ(system_->keyboardView().active, *dialog);
  EXPECT_TRUE(system_->requestActivation(*echoWindow_));
  EXPECT_TRUE(waitUntil([&] { return system_->activeWindow() == *echoWindow_; }, 5s));
  EXPECT_TRUE(waitUntil([&] { return system_->takeChanges().activeWindowChanged; }, 5s));
  EXPECT_EQ(system_->keyboardView().active, *echoWindow_);
  EXPECT_EQ(system_->keyboardView().activeProcessID, echo_->pid());
  EXPECT_FALSE(system_->requestActivation(987654)) << "no such container";
}

TEST_F(LiveSwayWindowSystem, ACopyHoldsTheWindowsFrameAndIsRefusedWhileAnotherWindowLiesOverIt) {
  const WindowId echo = *echoWindow_;
  resamples = 0;
  auto image = system_->windowPixels(echo, 1280, 800, ChildWindows::Exclude);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->width, 1280);
  EXPECT_EQ(image->height, 800);
  EXPECT_EQ(resamples, 0);
  // sway's focused title bar (#285577) above the content.
  EXPECT_EQ(pixel(*image, 1270, 10), (std::array<int, 3>{0x28, 0x55, 0x77}));
  auto half = system_->windowPixels(echo, 640, 400, ChildWindows::Exclude);
  ASSERT_TRUE(half);
  EXPECT_EQ(half->width, 640);
  EXPECT_EQ(resamples, 1);

  auto dialog = openDialog();
  ASSERT_TRUE(dialog);
  EXPECT_FALSE(system_->windowPixels(echo, 1280, 800, ChildWindows::Exclude)) << "the dialog lies over it";
  EXPECT_FALSE(system_->windowPixels(echo, 1280, 800, ChildWindows::Include)) << "the dialog is another application's";
  auto dialogImage =
      system_->windowPixels(*dialog, static_cast<std::int64_t>(system_->frame(*dialog)->width),
                            static_cast<std::int64_t>(system_->frame(*dialog)->height), ChildWindows::Exclude);
  EXPECT_TRUE(dialogImage) << "the dialog itself lies in front";
}

TEST_F(LiveSwayWindowSystem, ClicksAndKeysReachTheWindowTheDeliveryQuestionsName) {
  const WindowId echo = *echoWindow_;
  const Rect content = *system_->contentArea(echo);
  const Point point{content.x + 50, content.y + 700};
  auto target = system_->pointerWindowAt(point);
  ASSERT_TRUE(target);
  EXPECT_EQ(target->windowID, echo);
  EXPECT_EQ(target->processID, echo_->pid());
  auto keys = system_->keyboardFocusWindow();
  ASSERT_TRUE(keys);
  EXPECT_EQ(keys->windowID, echo);

  system_->movePointer(point);
  system_->button(computer::PointerButton::Left, true, 0);
  system_->button(computer::PointerButton::Left, false, 0);
  EXPECT_TRUE(echo_->waitForLine("press 1 50 700"));
  system_->scroll(1, 0);  // up
  EXPECT_TRUE(echo_->waitForLine("scroll 0 -1"));

  ASSERT_TRUE(system_->canType(u"Grüße 日本 👍🏽"));
  system_->typeCharacters(u"Grüße 日本 👍🏽");
  system_->sync();
  EXPECT_TRUE(echo_->waitForText(U"Grüße 日本 👍🏽"));
  EXPECT_FALSE(system_->canType(u"a\x01"));
  EXPECT_FALSE(system_->canType(std::u16string(1, static_cast<char16_t>(0xd800)))) << "a lone surrogate";
  EXPECT_FALSE(system_->key(0x1234567, true, 0)) << "a keysym no key produces";
}

// The keyboard and the pointer are two connections to sway: a modifier sent
// on one must be handled before the click or wheel turn sent next on the
// other. Several rounds, as the order went wrong only now and then.
TEST_F(LiveSwayWindowSystem, ModifiersAreHeldAroundTheirKeyOnly) {
  const Rect content = *system_->contentArea(*echoWindow_);
  system_->movePointer({content.x + 50, content.y + 700});
  constexpr int kRounds = 8;
  for (int round = 0; round < kRounds; ++round) {
    // Control+A, then a wheel turn, a Shift-click and a wheel turn with nothing held.
    ASSERT_TRUE(system_->key(XKB_KEY_a, true, kModifierControl));
    ASSERT_TRUE(system_->key(XKB_KEY_a, false, kModifierControl));
    system_->scroll(-1, 0);
    system_->button(computer::PointerButton::Left, true, kModifierShift);
    system_->button(computer::PointerButton::Left, false, kModifierShift);
    system_->scroll(-1, 0);
  }
  auto scrolls = [&] {
    std::vector<std::string> found;
    for (const std::string& line : echo_->lines()) {
      if (line.starts_with("scroll ")) found.push_back(line);
    }
    return found;
  };
  ASSERT_TRUE(waitUntil([&] { return scrolls().size() == 2 * kRounds; }, EchoWindow::kArrivalLimit))
      << "the window saw: " << joined(echo_->lines());
  EXPECT_EQ(scrolls(), std::vector<std::string>(2 * kRounds, "scroll 0 1"))
      << "a wheel turn came with Control or Shift held; the window saw: " << joined(echo_->lines());
  for (const std::string& line : echo_->lines()) {
    if (line.starts_with("press ")) {
      EXPECT_EQ(line, "press 1 50 700 shift") << joined(echo_->lines());
    }
  }
}

TEST_F(LiveSwayWindowSystem, TheKeyboardViewFollowsAReportedFocusChangeWithinALook) {
  auto dialog = openDialog();
  ASSERT_TRUE(dialog);
  ASSERT_TRUE(waitUntil([&] { return system_->keyboardView().active == *dialog; }, 5s));
  system_->windowsFrontToBack();  // a look begins, with the dialog focused
  SwayIpc other(sway_->ipcSocket());
  other.focus(static_cast<std::int64_t>(*echoWindow_));  // not through the window system
  EXPECT_TRUE(waitUntil([&] { return system_->keyboardView().active == *echoWindow_; }, 5s))
      << "the view answered from the look's model after sway reported the change";
}

// Wayland has no ping between clients: the echo has taken its keys once its
// end of the connection is read empty. A stopped echo leaves them there.
TEST_F(LiveSwayWindowSystem, KeysAreTakenOnceTheClientHasReadThemNotBefore) {
  ASSERT_TRUE(echoWindow_);
  ASSERT_TRUE(system_->sendPing(*echoWindow_)) << "the echo's connection to sway was not found";
  EXPECT_TRUE(waitUntil([&] { return system_->pingAnswered(); }, 5s)) << "an idle client has read everything";
  system_->endPing();
  ::kill(echo_->pid(), SIGSTOP);
  system_->typeCharacters(u"stopped");
  system_->sync();  // sway has handed the keys on
  ASSERT_TRUE(system_->sendPing(*echoWindow_));
  EXPECT_FALSE(system_->pingAnswered()) << "keys the stopped client has not read";
  ::kill(echo_->pid(), SIGCONT);
  EXPECT_TRUE(waitUntil([&] { return system_->pingAnswered(); }, 5s));
  system_->endPing();
  EXPECT_TRUE(echo_->waitForText(U"stopped"));
}

// Between keystrokes the look is kept while sway reports no change; a
// focus moved by someone else right after a key is in the next look at
// once, not when its event happens to have arrived.
TEST_F(LiveSwayWindowSystem, AFocusMovedBetweenTwoKeysIsInTheNextKeystrokesLook) {
  auto dialog = openDialog();
  ASSERT_TRUE(dialog);
  ASSERT_TRUE(waitUntil([&] { return system_->keyboardView().active == *dialog; }, 5s));
  SwayIpc other(sway_->ipcSocket());
  for (int round = 0; round < 10; ++round) {
    const WindowId from = round % 2 == 0 ? *dialog : *echoWindow_, to = round % 2 == 0 ? *echoWindow_ : *dialog;
    ASSERT_EQ(system_->keyboardView().active, from);
    system_->key(0xffe1 /* Shift_L */, true, 0);
    system_->key(0xffe1, false, 0);
    other.focus(static_cast<std::int64_t>(to));  // not through the window system
    EXPECT_EQ(system_->keyboardView().active, to) << "round " << round;
    auto focus = system_->keyboardFocusWindow();
    ASSERT_TRUE(focus && focus->windowID);
    EXPECT_EQ(*focus->windowID, to) << "round " << round;
  }
}

// Layout coordinates are logical: on an output of scale 2 a window's frame
// is half its pixels. A copy comes at the output's pixels (resampled only
// when another size is asked for); clicks land at layout points.
TEST_F(LiveSwayWindowSystem, AScaledOutputIsCopiedAtItsPixelsAndClickedAtLayoutPoints) {
  SwayIpc(sway_->ipcSocket()).command("output HEADLESS-1 scale 2");
  ASSERT_TRUE(waitUntil(
      [&] {
        system_->forgetFacts();
        auto frame = system_->frame(*echoWindow_);
        return frame && *frame == Rect{0, 0, 640, 400} && settledWindowOf(echo_->pid()) == echoWindow_;
      },
      kWindowLimit));
  EXPECT_EQ(system_->displayScale(), 1);
  resamples = 0;
  auto full = system_->windowPixels(*echoWindow_, 1280, 800, ChildWindows::Exclude);
  ASSERT_TRUE(full);
  EXPECT_EQ(resamples, 0) << "the copy has the output's pixels";
  auto points = system_->windowPixels(*echoWindow_, 640, 400, ChildWindows::Exclude);
  ASSERT_TRUE(points);
  EXPECT_EQ(points->width, 640);
  EXPECT_EQ(resamples, 1);

  const Rect content = *system_->contentArea(*echoWindow_);
  system_->movePointer({content.x + 50, content.y + 300});
  system_->button(computer::PointerButton::Left, true, 0);
  system_->button(computer::PointerButton::Left, false, 0);
  EXPECT_TRUE(echo_->waitForLine("press 1 50 300"));
}

TEST_F(LiveSwayWindowSystem, APointUnderAnotherWindowNamesThatWindowNotTheOneBelow) {
  auto dialog = openDialog();
  ASSERT_TRUE(dialog);
  const Rect over = *system_->frame(*dialog);
  const Point middle{over.x + over.width / 2, over.y + over.height / 2};
  system_->forgetFacts();
  auto target = system_->pointerWindowAt(middle);
  ASSERT_TRUE(target);
  EXPECT_EQ(target->windowID, *dialog);
  EXPECT_EQ(target->processID, dialog_->pid());
  auto keys = system_->keyboardFocusWindow();
  ASSERT_TRUE(keys);
  EXPECT_EQ(keys->windowID, *dialog) << "sway gave the new dialog the keyboard";
}

// sway's tree tells a window's new place at once, but sway draws it there,
// and places the spot a point reaches in it, only once its client has drawn
// the new layout or 200 ms passed (after the layout before, if that still
// waits). The echo window is stopped, so neither of the two layouts here
// (a second tile, then the echo window moved right of it) is drawn before
// its 200 ms: a click sent at once reached the window 640 px off.
TEST_F(LiveSwayWindowSystem, APointInAWindowJustPlacedAnewReachesItsSpotThere) {
  ::kill(echo_->pid(), SIGSTOP);
  EchoWindow second(*sway_);
  ASSERT_TRUE(settledWindowOf(second.pid())) << "the second tile never settled";
  SwayIpc ipc(sway_->ipcSocket());
  ipc.command("[con_id=" + std::to_string(*echoWindow_) + "] move right");
  system_->forgetFacts();
  const Rect content = *system_->contentArea(*echoWindow_);
  ASSERT_GE(content.x, 600) << "sway's tree tells the new place at once";
  const Point point{content.x + 50, content.y + 700};
  auto target = system_->pointerWindowAt(point);
  ASSERT_TRUE(target);
  EXPECT_EQ(target->windowID, *echoWindow_);
  system_->movePointer(point);
  system_->button(computer::PointerButton::Left, true, 0);
  system_->button(computer::PointerButton::Left, false, 0);
  system_->sync();
  ::kill(echo_->pid(), SIGCONT);
  EXPECT_TRUE(echo_->waitForLine("press 1 50 700"));
  const std::vector<std::string> lines = echo_->lines();
  EXPECT_TRUE(
      std::none_of(lines.begin(), lines.end(), [](const std::string& l) { return l.starts_with("press 1 690"); }));
}

TEST_F(LiveSwayWindowSystem, AStoppedSwayIsAnErrorWithinTheLimitNeverAnEmptyList) {
  SwayWindowSystem quick(sway_->ipcSocket(), sway_->waylandSocket(), nearest, 200ms);
  // A keyboard look, kept across keys while sway reports no change.
  quick.keyboardView();
  quick.key(0xffe1 /* Shift_L */, true, 0);
  quick.key(0xffe1, false, 0);
  sway_->signal(SIGSTOP);
  auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(quick.windowsFrontToBack(), PlatformError);
  // The kept look is not answered from: its sync fails, within one limit
  // (not one for the sync, another for a new subscription and a third for
  // the tree).
  auto lookStart = std::chrono::steady_clock::now();
  EXPECT_THROW(quick.keyboardView(), PlatformError);
  EXPECT_LT(std::chrono::steady_clock::now() - lookStart, 380ms);
  EXPECT_THROW(quick.activeWindow(), PlatformError);
  EXPECT_FALSE(quick.keyboardFocusWindow()) << "unknown: nothing may be sent";
  EXPECT_FALSE(quick.pointerWindowAt({10, 10}));
  EXPECT_THROW(quick.typeCharacters(u"x"), PlatformError);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  sway_->signal(SIGCONT);
}

}  // namespace
}  // namespace norvale::computer::sway
