// The Linux desktop on a headless sway: the echo window of the sway tests
// seen and driven through the Platform, as the host does.
#include "computer/platform/linux/linux_desktop.h"

#include "computer/platform/sway/echo_window.h"
#include "computer/platform/sway/sway_test_session.h"
#include "computer/platform/sway/sway_window_system.h"
#include "computer/vocabulary/asio_loop.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace norvale::computer::linux_desktop {
namespace {

using namespace std::chrono_literals;
using sway::testing::EchoWindow;
using sway::testing::SwayTestSession;
using sway::testing::waitUntil;

void run(Task<void> task) {
  AsioLoop loop;
  bool done = false;
  loop.spawn([](Task<void> task, bool& done) -> Task<void> {
    co_await std::move(task);
    done = true;
  }(std::move(task), done));
  for (int turn = 0; turn < 200 && !done; ++turn) loop.runOneFor(std::chrono::milliseconds(10));
  if (!done) throw std::runtime_error("the task did not end");
}

template <typename T>
T run(Task<T> task) {
  AsioLoop loop;
  std::optional<T> result;
  std::exception_ptr error;
  loop.spawn([](Task<T> task, std::optional<T>& result, std::exception_ptr& error) -> Task<void> {
    try {
      result = co_await std::move(task);
    } catch (...) {
      error = std::current_exception();
    }
  }(std::move(task), result, error));
  for (int turn = 0; turn < 200 && !result && !error; ++turn) loop.runOneFor(std::chrono::milliseconds(10));
  if (error) std::rethrow_exception(error);
  if (!result) throw std::runtime_error("the task did not end");
  return std::move(*result);
}

TEST(LinuxDesktopOnSway, TheEchoWindowIsListedCapturedClickedAndTypedInto) {
  SwayTestSession sway;
  auto system = std::make_unique<sway::SwayWindowSystem>(sway.ipcSocket(), sway.waylandSocket(), nullptr);
  ASSERT_TRUE(system->inputAvailable());
  LinuxDesktop desktop(std::move(system));
  EXPECT_TRUE(desktop.screenCaptureAllowed());
  EchoWindow echo(sway);

  // The window once sway has placed it: listed with its process, on screen,
  // the same frame twice in a row.
  std::optional<CaptureWindow> window;
  std::optional<Rect> last;
  ASSERT_TRUE(waitUntil(
      [&] {
        desktop.windowSystem().forgetFacts();
        window.reset();
        for (const CaptureWindow& w : run(desktop.shareableWindows())) {
          if (w.owningProcessID == echo.pid() && w.onScreen) window = w;
        }
        const bool settled = window && last && *last == window->frame;
        last = window ? std::optional<Rect>(window->frame) : std::nullopt;
        return settled;
      },
      10s));
  EXPECT_GT(window->frame.width, 100);

  const std::vector<RunningApp> apps = desktop.runningApplications();
  auto app =
      std::find_if(apps.begin(), apps.end(), [&](const RunningApp& a) { return a->processIdentifier() == echo.pid(); });
  ASSERT_NE(app, apps.end());
  EXPECT_FALSE((*app)->bundleIdentifier().value_or("").empty());
  EXPECT_EQ((*app)->activationPolicy(), kActivationPolicyRegular);
  ASSERT_TRUE(waitUntil([&] { return desktop.frontmostProcessID() == echo.pid(); }, 10s));
  EXPECT_EQ(desktop.keyboardWindow(), window->windowID);

  const double scale = desktop.displayScale();
  CaptureConfiguration configuration;
  configuration.width = static_cast<std::int64_t>(window->frame.width * scale);
  configuration.height = static_cast<std::int64_t>(window->frame.height * scale);
  const Image image = run(desktop.captureWindow(*window, configuration));
  EXPECT_EQ(image.width, configuration.width);
  EXPECT_EQ(image.height, configuration.height);
  EXPECT_EQ(image.rgba.size(), static_cast<std::size_t>(image.width * image.height * 4));

  // Keys through the desktop: a first character that arrives says the
  // field takes keys; Command-A and Backspace empty it again.
  auto press = [&](std::uint16_t code, std::uint64_t flags, std::u16string characters = u"") {
    for (bool down : {true, false}) {
      auto key = desktop.createKeyboardEvent(code, down);
      ASSERT_TRUE(key);
      key->flags = flags;
      key->characters = characters;
      desktop.postEvent(*key);
    }
  };
  ASSERT_TRUE(waitUntil(
      [&] {
        press(0, 0, u"\u00b7");
        return echo.lastText().starts_with("text \"\\u00b7");
      },
      10s));
  press(0, kEventFlagCommand);
  press(51, 0);
  ASSERT_TRUE(echo.waitForText(U""));

  // A click below the field reaches the window where it was aimed.
  const Rect content = *desktop.windowSystem().contentArea(window->windowID);
  const Point at{(content.x + 50) / scale, (content.y + 200) / scale};
  auto target = desktop.pointerWindowAt(at);
  ASSERT_TRUE(target);
  EXPECT_EQ(target->processID, echo.pid());
  for (EventType type : {EventType::LeftMouseDown, EventType::LeftMouseUp}) {
    auto event = desktop.createMouseEvent(type, at, MouseButton::Left);
    ASSERT_TRUE(event);
    desktop.postEvent(*event);
  }
  EXPECT_TRUE(echo.waitForLine("press 1 50 200"));
  EXPECT_TRUE(echo.waitForLine("release 1 50 200"));

  // A whole text on one key press, and the wait until it was taken.
  const std::u16string text = u"Gr\u00fc\u00dfe \u65e5\u672c \U0001F44D\U0001F3FD";
  ASSERT_TRUE(desktop.canTypeExactly(text));
  press(0, 0, text);
  run(desktop.keysTaken(Platform::KeysTaken::Shown));
  EXPECT_TRUE(echo.waitForText(U"Gr\u00fc\u00dfe \u65e5\u672c \U0001F44D\U0001F3FD"));
}

}  // namespace
}  // namespace norvale::computer::linux_desktop
