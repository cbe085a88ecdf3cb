// Live tests on a headless sway of their own: the window model of a real
// GTK client on Wayland, focus by container id, window events, a copy of a
// window's pixels, and the faults of a compositor that stops answering or
// dies.
#include "computer/platform/sway/screencopy.h"
#include "computer/platform/sway/sway_ipc.h"
#include "computer/platform/sway/sway_test_session.h"
#include "computer/platform/sway/sway_tree.h"

#include <gtest/gtest.h>

#include <array>
#include <csignal>

namespace norvale::computer::sway {
namespace {

using namespace std::chrono_literals;
using testing::Child;
using testing::SwayTestSession;
using testing::waitUntil;

// Short, so that the fault tests wait on the real limit without dragging.
constexpr IpcLimits kTestLimits{200ms};
constexpr auto kWindowLimit = 30s;  // a GTK application's first window on a loaded machine

std::unique_ptr<Child> startDialog(const SwayTestSession& sway, const std::string& title) {
  return sway.startClient({"zenity", "--info", "--title=" + title, "--text=" + title});
}

bool samePlace(const SwayWindow& a, const SwayWindow& b) {
  return a.frame == b.frame && a.content == b.content && a.focused == b.focused && a.layer == b.layer;
}

// The window of process `pid` once sway lists it and it has kept its place
// for 200 ms: sway lists a new window before it has placed it and drawn its
// title bar.
std::optional<SwayWindow> waitForWindow(SwayIpc& ipc, pid_t pid) {
  std::optional<SwayWindow> last;
  auto since = std::chrono::steady_clock::now();
  bool settled = waitUntil(
      [&] {
        std::optional<SwayWindow> now;
        for (const SwayWindow& w : desktopFromTree(ipc.getTree()).windows) {
          if (w.pid == pid) now = w;
        }
        if (!now || !last || !samePlace(*now, *last)) {
          last = now;
          since = std::chrono::steady_clock::now();
          return false;
        }
        return std::chrono::steady_clock::now() - since >= 200ms;
      },
      kWindowLimit);
  return settled ? last : std::nullopt;
}

TEST(LiveSway, AGtkWindowOnWaylandIsListedWithItsOwnerPlaceAndFocus) {
  SwayTestSession sway;
  SwayIpc ipc(sway.ipcSocket());
  SwayEvents events = SwayEvents::subscribe(sway.ipcSocket());
  auto dialog = startDialog(sway, "Norvale sway probe");

  std::optional<SwayWindow> window = waitForWindow(ipc, dialog->pid());
  ASSERT_TRUE(window.has_value()) << "zenity's window never appeared";
  EXPECT_EQ(window->shell, Shell::XdgShell);
  EXPECT_EQ(window->appId, "zenity");
  EXPECT_EQ(window->title, "Norvale sway probe");
  EXPECT_TRUE(window->shown);
  EXPECT_TRUE(window->focused) << "sway focuses a new window";
  EXPECT_EQ(window->layer, Layer::Floating) << "sway floats a dialog";
  EXPECT_EQ(window->output, "HEADLESS-1");
  // The dialog lies inside the 1280x800 output; its title bar is part of its frame.
  EXPECT_GT(window->content.width, 50);
  EXPECT_GT(window->content.height, 50);
  EXPECT_GE(window->frame.x, 0);
  EXPECT_GE(window->frame.y, 0);
  EXPECT_LE(window->frame.maxX(), 1280);
  EXPECT_LE(window->frame.maxY(), 800);
  EXPECT_LT(window->frame.y, window->content.y);

  // sway announced the window, by the same container id.
  bool announced = waitUntil(
      [&] {
        auto event = events.next(100ms);
        if (!event || !event->payload.is_object()) return false;
        const json::Object& payload = event->payload.as_object();
        const json::Value* change = payload.if_contains("change");
        const json::Value* container = payload.if_contains("container");
        const json::Value* id =
            container && container->is_object() ? container->as_object().if_contains("id") : nullptr;
        return change && change->is_string() && change->as_string() == "new" && id && id->is_int64() &&
               id->as_int64() == window->conId;
      },
      10s);
  EXPECT_TRUE(announced);
}

TEST(LiveSway, AnXWaylandWindowIsListedWithItsPidClassAndX11Id) {
  SwayTestSession sway(testing::XWayland::On);
  SwayIpc ipc(sway.ipcSocket());
  auto dialog = sway.startX11Client({"zenity", "--info", "--title=x11 probe", "--text=x11 probe"});
  std::optional<SwayWindow> window = waitForWindow(ipc, dialog->pid());
  ASSERT_TRUE(window.has_value()) << "the X11 zenity's window never appeared";
  EXPECT_EQ(window->shell, Shell::XWayland);
  EXPECT_EQ(window->appId, "");
  EXPECT_EQ(window->x11Class, "Zenity");
  EXPECT_EQ(window->x11Instance, "zenity");
  EXPECT_TRUE(window->x11Window.has_value());
  EXPECT_EQ(window->title, "x11 probe");
  EXPECT_TRUE(window->shown);
  EXPECT_TRUE(window->focused);
  EXPECT_GT(window->content.width, 50);
  EXPECT_LT(window->frame.y, window->content.y);
}

TEST(LiveSway, AnX11TitleInLatin1LeavesTheTreeReadable) {
  // xmessage names its window in WM_NAME alone, as Latin-1 text, which sway
  // passes on byte for byte: "caf\xe9" is no UTF-8.
  SwayTestSession sway(testing::XWayland::On);
  SwayIpc ipc(sway.ipcSocket());
  auto message = sway.startX11Client({"xmessage", "-title", "caf\xe9", "latin"});
  std::optional<SwayWindow> window = waitForWindow(ipc, message->pid());
  ASSERT_TRUE(window.has_value()) << "xmessage's window never appeared";
  EXPECT_EQ(window->title, "caf\xEF\xBF\xBD");
  EXPECT_EQ(window->x11Class, "Xmessage");
}

TEST(LiveSway, FocusByContainerIdMovesTheKeyboardFocus) {
  SwayTestSession sway;
  SwayIpc ipc(sway.ipcSocket());
  auto first = startDialog(sway, "first");
  std::optional<SwayWindow> one = waitForWindow(ipc, first->pid());
  ASSERT_TRUE(one.has_value());
  auto second = startDialog(sway, "second");
  std::optional<SwayWindow> two = waitForWindow(ipc, second->pid());
  ASSERT_TRUE(two.has_value());
  ASSERT_TRUE(waitUntil(
      [&] {
        SwayDesktop desktop = desktopFromTree(ipc.getTree());
        return desktop.focused() != nullptr && desktop.focused()->conId == two->conId;
      },
      10s));

  ipc.focus(one->conId);
  SwayDesktop desktop = desktopFromTree(ipc.getTree());
  ASSERT_NE(desktop.focused(), nullptr);
  EXPECT_EQ(desktop.focused()->conId, one->conId);
  EXPECT_EQ(desktop.windows.front().conId, one->conId) << "focus raises a floating window";

  try {
    ipc.focus(999999);
    FAIL() << "focusing no window passed";
  } catch (const SwayIpcError& error) {
    EXPECT_EQ(error.fault(), IpcFault::Refused) << error.what();
  }
}

std::array<int, 3> rgbAt(const RgbaImage& image, std::int64_t x, std::int64_t y) {
  const std::uint8_t* pixel = image.rgba.data() + (y * image.width + x) * 4;
  return {pixel[0], pixel[1], pixel[2]};
}

TEST(LiveSway, ACopyOfAFocusedWindowsFrameShowsSwaysFocusedTitleBar) {
  SwayTestSession sway;
  SwayIpc ipc(sway.ipcSocket());
  auto dialog = startDialog(sway, "copied");
  std::optional<SwayWindow> window = waitForWindow(ipc, dialog->pid());
  ASSERT_TRUE(window.has_value());
  ASSERT_TRUE(window->focused);
  SwayDesktop desktop = desktopFromTree(ipc.getTree());
  ASSERT_EQ(desktop.outputs.size(), 1u);

  auto copy = ScreenCopy::connect(sway.waylandSocket());
  RgbaImage image = copy->capture(desktop.outputs[0], window->frame);
  ASSERT_EQ(image.width, window->frame.width);
  ASSERT_EQ(image.height, window->frame.height);
  ASSERT_EQ(image.rgba.size(), static_cast<std::size_t>(image.width * image.height * 4));
  // The right end of the title bar, away from its text, in sway's default
  // colour for the focused window's title (#285577); the left border below
  // it in the focused border colour (#285577 as well, "child_border").
  std::int64_t titleMiddle = static_cast<std::int64_t>(window->content.y - window->frame.y) / 2;
  EXPECT_EQ(rgbAt(image, image.width - 4, titleMiddle), (std::array<int, 3>{0x28, 0x55, 0x77}));
  EXPECT_EQ(rgbAt(image, 0, image.height / 2), (std::array<int, 3>{0x28, 0x55, 0x77}));

  struct Case {
    const char* name;
    Rect region;
  };
  const Case outside[] = {
      {"beyond the output's right edge", {1200, 0, 100, 10}},
      {"above the output", {0, -1, 10, 10}},
      {"empty", {0, 0, 0, 10}},
      {"not whole", {0.5, 0, 10, 10}},
  };
  for (const Case& c : outside) {
    SCOPED_TRACE(c.name);
    try {
      copy->capture(desktop.outputs[0], c.region);
      ADD_FAILURE() << "copied";
    } catch (const CaptureError& error) {
      EXPECT_EQ(error.fault(), CaptureFault::BadRegion) << error.what();
    }
  }
}

TEST(LiveSway, ACopyFromAStoppedCompositorTimesOutAndTheConnectionIsNotUsedAgain) {
  SwayTestSession sway;
  SwayIpc ipc(sway.ipcSocket());
  SwayDesktop desktop = desktopFromTree(ipc.getTree());
  ASSERT_EQ(desktop.outputs.size(), 1u);
  auto copy = ScreenCopy::connect(sway.waylandSocket(), 200ms);
  EXPECT_EQ(copy->capture(desktop.outputs[0], {0, 0, 16, 16}).width, 16);
  sway.signal(SIGSTOP);
  auto started = std::chrono::steady_clock::now();
  try {
    copy->capture(desktop.outputs[0], {0, 0, 16, 16});
    ADD_FAILURE() << "a stopped sway gave pixels";
  } catch (const CaptureError& error) {
    EXPECT_EQ(error.fault(), CaptureFault::Timeout) << error.what();
  }
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
  sway.signal(SIGCONT);
  try {
    copy->capture(desktop.outputs[0], {0, 0, 16, 16});
    ADD_FAILURE() << "a connection that timed out was used again";
  } catch (const CaptureError& error) {
    EXPECT_EQ(error.fault(), CaptureFault::Closed) << error.what();
  }
  auto fresh = ScreenCopy::connect(sway.waylandSocket(), 200ms);
  sway.signal(SIGKILL);
  sway.stop();
  try {
    fresh->capture(desktop.outputs[0], {0, 0, 16, 16});
    ADD_FAILURE() << "a dead sway gave pixels";
  } catch (const CaptureError& error) {
    EXPECT_EQ(error.fault(), CaptureFault::Closed) << error.what();
  }
}

TEST(LiveSway, AStoppedCompositorTimesOutWithinTheLimitAndAnswersOnceItRuns) {
  SwayTestSession sway;
  SwayIpc ipc(sway.ipcSocket(), kTestLimits);
  ipc.getTree();
  sway.signal(SIGSTOP);
  for (int attempt = 0; attempt < 2; ++attempt) {  // on the open connection, then on a new one
    auto started = std::chrono::steady_clock::now();
    try {
      ipc.getTree();
      ADD_FAILURE() << "a stopped sway answered";
    } catch (const SwayIpcError& error) {
      EXPECT_EQ(error.fault(), IpcFault::Timeout) << error.what();
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
  }
  sway.signal(SIGCONT);
  EXPECT_TRUE(ipc.getTree().contains("nodes"));
}

TEST(LiveSway, AKilledCompositorIsAnErrorOnTheOpenConnectionAndOnANewOne) {
  SwayTestSession sway;
  SwayIpc open(sway.ipcSocket(), kTestLimits);
  open.getTree();
  sway.signal(SIGKILL);
  sway.stop();  // reaps it
  try {
    open.getTree();
    ADD_FAILURE() << "a dead sway answered";
  } catch (const SwayIpcError& error) {
    EXPECT_EQ(error.fault(), IpcFault::Closed) << error.what();
  }
  try {
    SwayIpc(sway.ipcSocket(), kTestLimits).getTree();
    ADD_FAILURE() << "a dead sway answered";
  } catch (const SwayIpcError& error) {
    EXPECT_EQ(error.fault(), IpcFault::NoSocket) << error.what();
  }
  EXPECT_THROW(SwayEvents::subscribe(sway.ipcSocket(), kTestLimits), SwayIpcError);
}

}  // namespace
}  // namespace norvale::computer::sway
