// Live tests of the virtual keyboard and pointer on a headless sway of their
// own: what a GTK 3 window on Wayland receives (it writes every text change,
// click and wheel turn to a log), exact typing of every kind of character,
// refusals that send nothing, and a compositor that stops or dies.
#include "computer/platform/sway/echo_window.h"
#include "computer/platform/sway/sway_ipc.h"
#include "computer/platform/sway/sway_test_session.h"
#include "computer/platform/sway/sway_tree.h"
#include "computer/platform/sway/virtual_keyboard.h"
#include "computer/platform/sway/virtual_pointer.h"

#include <gtest/gtest.h>
#include <xkbcommon/xkbcommon-keysyms.h>

#include <csignal>
#include <functional>

namespace norvale::computer::sway {
namespace {

using namespace std::chrono_literals;
using testing::EchoWindow;
using testing::SwayTestSession;
using testing::waitUntil;

constexpr auto kWindowLimit = 30s;  // a GTK application's first window on a loaded machine
constexpr auto kArrivalLimit = EchoWindow::kArrivalLimit;

// The echo window on a sway of its own, with the keyboard and pointer.
class LiveSwayInput : public ::testing::Test {
 protected:
  void SetUp() override {
    sway_ = std::make_unique<SwayTestSession>();
    ipc_ = std::make_unique<SwayIpc>(sway_->ipcSocket());
    keyboard_ = VirtualKeyboard::connect(sway_->waylandSocket());
    pointer_ = VirtualPointer::connect(sway_->waylandSocket());
    echo_ = std::make_unique<EchoWindow>(*sway_);
    bool shown = waitUntil(
        [&] {
          SwayDesktop desktop = desktopFromTree(ipc_->getTree());
          for (const SwayWindow& w : desktop.windows) {
            if (w.pid == echo_->pid() && w.focused && w.shown) window_ = w;
          }
          layout_ = {};
          for (const SwayOutput& output : desktop.outputs) layout_ = output.rect;  // one output
          return window_.has_value() && echo_->started();
        },
        kWindowLimit);
    ASSERT_TRUE(shown) << "the echo window never got the focus";
    // The window maps before its text field takes the keyboard: a first key
    // that reaches the field says it is ready.
    ASSERT_TRUE(typeAndWait(U"·", U"·"));
    keyboard_->pressKey(XKB_KEY_BackSpace, 0, KeycodeRange::Wayland);
    ASSERT_TRUE(waitForLine("text \"\""));
    // sway lists a new window before it has drawn its title bar above it;
    // by now it has.
    for (const SwayWindow& w : desktopFromTree(ipc_->getTree()).windows) {
      if (w.pid == echo_->pid()) window_ = w;
    }
  }

  void TearDown() override {
    keyboard_.reset();
    pointer_.reset();
    echo_.reset();
    sway_.reset();
  }

  std::vector<std::string> lines() const { return echo_->lines(); }
  std::string lastText() const { return echo_->lastText(); }
  bool waitForLine(const std::string& wanted) const { return echo_->waitForLine(wanted); }
  bool waitForText(std::u32string_view whole) const { return echo_->waitForText(whole); }

  bool typeAndWait(std::u32string_view text, std::u32string_view whole) {
    keyboard_->type(text, KeycodeRange::Wayland);
    return waitForText(whole);
  }

  std::unique_ptr<SwayTestSession> sway_;
  std::unique_ptr<SwayIpc> ipc_;
  std::unique_ptr<VirtualKeyboard> keyboard_;
  std::unique_ptr<VirtualPointer> pointer_;
  std::unique_ptr<EchoWindow> echo_;
  std::optional<SwayWindow> window_;
  Rect layout_;
};

TEST_F(LiveSwayInput, EveryKindOfCharacterArrivesExactlyInOrder) {
  struct Case {
    const char* name;
    std::u32string text;
  };
  const Case cases[] = {
      {"ascii", U"Hello, World! ~`@#$%^&*()_+{}|:<>? 0123456789-=[]\\;',./"},
      {"umlauts", U" Grüße aus Köln: Ärger über Öl, ß"},
      {"cjk", U" 日本語のテキスト、中文"},
      {"emoji with skin tone", U" 👍🏽👋🏿"},
  };
  std::u32string whole;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    whole += c.text;
    EXPECT_TRUE(typeAndWait(c.text, whole)) << "the field holds " << lastText();
  }
}

TEST_F(LiveSwayInput, MoreNewCharactersThanSpareKeysArriveAcrossKeymapChanges) {
  std::u32string text;
  const std::size_t count = keyboard_->keymap().spareKeys(KeycodeRange::Wayland) + 40;
  for (std::size_t i = 0; i < count; ++i) text.push_back(static_cast<char32_t>(0x4e00 + i));
  EXPECT_TRUE(typeAndWait(text, text)) << "the field holds " << lastText();
}

TEST_F(LiveSwayInput, ALongTextArrivesWholeAndItsRateIsReported) {
  std::u32string text;
  const std::u32string pattern = U"The quick brown fox jumps over the lazy dog 0123456789. ";
  while (text.size() < 1650) text += pattern;
  text.resize(1650);
  auto start = std::chrono::steady_clock::now();
  keyboard_->type(text, KeycodeRange::Wayland);
  auto handled = std::chrono::steady_clock::now();
  ASSERT_TRUE(waitForText(text)) << "the field holds " << lastText().size() << " bytes of JSON";
  auto arrived = std::chrono::steady_clock::now();
  auto rate = [&](auto end) { return text.size() / std::chrono::duration<double>(end - start).count(); };
  std::printf("typing: %zu characters, %.0f per second handled by sway, %.0f per second in the field\n", text.size(),
              rate(handled), rate(arrived));
}

TEST_F(LiveSwayInput, NamedKeysWithModifiersActOnTheField) {
  ASSERT_TRUE(typeAndWait(U"abc", U"abc"));
  keyboard_->pressKey(XKB_KEY_BackSpace, 0, KeycodeRange::Wayland);
  EXPECT_TRUE(waitForText(U"ab"));
  // Control+A selects everything; the next character replaces it.
  keyboard_->pressKey(XKB_KEY_a, keyboard_->keymap().modifierMask("Control"), KeycodeRange::Wayland);
  EXPECT_TRUE(typeAndWait(U"Z", U"Z"));
}

TEST_F(LiveSwayInput, AnUntypableTextIsRefusedAndNoneOfItsKeysArrive) {
  ASSERT_TRUE(typeAndWait(U"x", U"x"));
  EXPECT_THROW(keyboard_->type(U"ab\x01"
                               U"cd",
                               KeycodeRange::Wayland),
               UntypableText);
  // Had any key of the refused text gone out, it would stand before the marker.
  EXPECT_TRUE(typeAndWait(U"!", U"x!")) << "the field holds " << lastText();
}

TEST_F(LiveSwayInput, ClicksAndWheelTurnsLandWhereThePointerWasSent) {
  const Point inside{window_->content.x + 120, window_->content.y + 200};
  pointer_->moveTo(inside, layout_);
  for (auto [button, number] : {std::pair{PointerButton::Left, 1}, std::pair{PointerButton::Right, 3}}) {
    pointer_->button(button, ButtonState::Pressed);
    pointer_->button(button, ButtonState::Released);
    // sway draws no shadow: the window's surface starts at its content area.
    EXPECT_TRUE(waitForLine("press " + std::to_string(number) + " 120 200"));
    EXPECT_TRUE(waitForLine("release " + std::to_string(number) + " 120 200"));
  }
  pointer_->scroll(1, 0);
  EXPECT_TRUE(waitForLine("scroll 0 1"));
  pointer_->scroll(-1, 0);
  EXPECT_TRUE(waitForLine("scroll 0 -1"));
  // GTK 3 reports sway's horizontal wheel steps turned around (right as
  // left): only the axis is checked.
  pointer_->scroll(0, 1);
  EXPECT_TRUE(waitUntil(
      [&] {
        std::vector<std::string> all = lines();
        return !all.empty() && (all.back() == "scroll 1 0" || all.back() == "scroll -1 0");
      },
      kArrivalLimit));
}

TEST_F(LiveSwayInput, APointOutsideTheOutputsIsRefusedAndNothingArrives) {
  const std::size_t before = lines().size();
  for (Point outside : {Point{-1, 10}, Point{10, layout_.maxY()}, Point{layout_.maxX(), 0}}) {
    EXPECT_THROW(pointer_->moveTo(outside, layout_), PlatformError);
  }
  // A click where the pointer is (wherever sway left it) would be logged
  // before the marker typed now.
  ASSERT_TRUE(typeAndWait(U"m", U"m"));
  std::vector<std::string> after = lines();
  for (std::size_t i = before; i < after.size(); ++i) EXPECT_TRUE(after[i].starts_with("text ")) << after[i];
}

TEST_F(LiveSwayInput, AStoppedCompositorTimesOutAndTheDevicesAreNotUsedAgain) {
  auto keyboard = VirtualKeyboard::connect(sway_->waylandSocket(), 200ms);
  auto pointer = VirtualPointer::connect(sway_->waylandSocket(), 200ms);
  sway_->signal(SIGSTOP);
  auto start = std::chrono::steady_clock::now();
  try {
    keyboard->type(U"stopped", KeycodeRange::Wayland);
    ADD_FAILURE() << "typing on a stopped compositor succeeded";
  } catch (const WaylandError& error) {
    EXPECT_EQ(error.fault(), WaylandFault::Timeout) << error.what();
  }
  try {
    pointer->moveTo({10, 10}, layout_);
    ADD_FAILURE() << "moving on a stopped compositor succeeded";
  } catch (const WaylandError& error) {
    EXPECT_EQ(error.fault(), WaylandFault::Timeout) << error.what();
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  sway_->signal(SIGCONT);
  try {
    keyboard->type(U"later", KeycodeRange::Wayland);
    ADD_FAILURE() << "a keyboard that timed out was used again";
  } catch (const WaylandError& error) {
    EXPECT_EQ(error.fault(), WaylandFault::Closed) << error.what();
  }
}

TEST_F(LiveSwayInput, AKilledCompositorIsAnErrorForBothDevices) {
  sway_->signal(SIGKILL);
  sway_->stop();
  for (auto act : std::initializer_list<std::function<void()>>{
           [&] { keyboard_->type(U"gone", KeycodeRange::Wayland); },
           [&] { pointer_->button(PointerButton::Left, ButtonState::Pressed); },
       }) {
    try {
      act();
      ADD_FAILURE() << "an event to a dead compositor succeeded";
    } catch (const WaylandError& error) {
      EXPECT_EQ(error.fault(), WaylandFault::Closed) << error.what();
    }
  }
  EXPECT_THROW(VirtualKeyboard::connect(sway_->waylandSocket(), 200ms), WaylandError);
}

// An X11 window on Xwayland gets only keycodes up to 255: its characters go
// on the spare keys below that, and a text with more new characters than
// those keys hold changes the keymap mid-text, which Xwayland passes on.
TEST(LiveSwayInputX11, EveryKindOfCharacterArrivesInAnXWaylandWindow) {
  SwayTestSession sway(testing::XWayland::On);
  SwayIpc ipc(sway.ipcSocket());
  auto keyboard = VirtualKeyboard::connect(sway.waylandSocket());
  EchoWindow echo(sway, EchoWindow::Client::X11);
  bool focused = waitUntil(
      [&] {
        for (const SwayWindow& w : desktopFromTree(ipc.getTree()).windows) {
          if (w.pid == echo.pid() && w.focused && w.shell == Shell::XWayland) return echo.started();
        }
        return false;
      },
      kWindowLimit);
  ASSERT_TRUE(focused) << "the X11 echo window never got the focus";
  // Ready for keys once a first one arrives.
  ASSERT_TRUE(waitUntil(
      [&] {
        keyboard->type(U"·", KeycodeRange::X11);
        return echo.lastText().starts_with("text \"\\u00b7");
      },
      kWindowLimit));
  keyboard->pressKey(XKB_KEY_a, keyboard->keymap().modifierMask("Control"), KeycodeRange::X11);
  keyboard->pressKey(XKB_KEY_BackSpace, 0, KeycodeRange::X11);
  ASSERT_TRUE(echo.waitForText(U""));

  // Eight characters outside the US layout, then all 17 spare keys taken
  // by new ones: a second text gives keys of the first other characters.
  std::u32string whole = U"Grüße aus Köln, 日本語 👍🏽 ";
  keyboard->type(whole, KeycodeRange::X11);
  ASSERT_TRUE(echo.waitForText(whole)) << "the field holds " << echo.lastText();
  std::u32string second;
  for (std::size_t i = 0; i < keyboard->keymap().spareKeys(KeycodeRange::X11); ++i) {
    second.push_back(static_cast<char32_t>(0x4e00 + i));
  }
  keyboard->type(second, KeycodeRange::X11);
  whole += second;
  EXPECT_TRUE(echo.waitForText(whole)) << "the field holds " << echo.lastText();

  // One character more than the spare keys: refused, and none of it arrives
  // (the marker typed next stands right after the text before).
  second.push_back(U'丸');
  EXPECT_FALSE(keyboard->canType(second, KeycodeRange::X11));
  EXPECT_TRUE(keyboard->canType(second, KeycodeRange::Wayland));
  EXPECT_THROW(keyboard->type(second, KeycodeRange::X11), UntypableText);
  keyboard->type(U"!", KeycodeRange::X11);
  EXPECT_TRUE(echo.waitForText(whole + U"!")) << "the field holds " << echo.lastText();
}

}  // namespace
}  // namespace norvale::computer::sway
