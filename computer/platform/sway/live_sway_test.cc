// Live tests on a headless sway of their own: the window model of a real
// GTK client on Wayland, focus by container id, window events, and the
// faults of a compositor that stops answering or dies.
#include "computer/platform/sway/sway_ipc.h"
#include "computer/platform/sway/sway_test_session.h"
#include "computer/platform/sway/sway_tree.h"

#include <gtest/gtest.h>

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
  return a.frame == b.frame && a.content == b.content && a.focused == b.focused &&
         a.layer == b.layer;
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
        const json::Value* id = container && container->is_object() ? container->as_object().if_contains("id") : nullptr;
        return change && change->is_string() && change->as_string() == "new" && id && id->is_int64() &&
               id->as_int64() == window->conId;
      },
      10s);
  EXPECT_TRUE(announced);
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
  ASSERT_TRUE(waitUntil([&] { return desktopFromTree(ipc.getTree()).focused()->conId == two->conId; }, 10s));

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
