// The extension in a real headless GNOME Shell: what it tells the host, and
// that it tells nobody else.
#include "computer/platform/gnome/gnome_test_session.h"
#include "computer/platform/gnome/mutter_screencast.h"
#include "computer/platform/gnome/shell_windows.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <cstring>
#include <cstdio>
#include <filesystem>

namespace norvale::computer::gnome {
namespace {

using namespace std::chrono_literals;
using computer::testing::waitUntil;
using testing::GnomeTestSession;

std::string selfExecutable() { return std::filesystem::canonical("/proc/self/exe").string(); }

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

  // The window of a client's process, once the shell shows it with a size.
  std::optional<ShellWindow> windowOf(pid_t pid) {
    std::optional<ShellWindow> found;
    waitUntil(
        [&] {
          auto list = windows_->windows();
          if (!list) return false;
          for (const auto& w : list->frontToBack)
            if (w.pid == pid && w.type == "normal" && w.frame.width > 0 && w.shown) found = w;
          return found.has_value();
        },
        20s);
    return found;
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
  auto frame = cast->windowFrame(window->id, 5s);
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

}  // namespace
}  // namespace norvale::computer::gnome
