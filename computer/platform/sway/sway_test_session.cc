#include "computer/platform/sway/sway_test_session.h"

#include "computer/platform/sway/sway_ipc.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace norvale::computer::sway::testing {
namespace {

using computer::testing::inheritedEnvironment;

using namespace std::chrono_literals;

// Enough for sway 1.7 (0.1 s here) on a machine loaded by other builds.
constexpr auto kStartLimit = 10s;
constexpr auto kStopLimit = 5s;

// No bar (it would be one more client); one output of a known size.
constexpr const char* kConfig =
    "output HEADLESS-1 resolution 1280x800 position 0 0\n"
    "default_border normal\n"
    "focus_follows_mouse no\n";

std::string tail(const std::string& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  std::string all = text.str();
  return all.size() > 2000 ? all.substr(all.size() - 2000) : all;
}

}  // namespace

SwayTestSession::SwayTestSession(XWayland xwayland) {
  const passwd* nobody = ::getpwnam("nobody");
  const group* nogroup = ::getgrnam("nogroup");
  if (nobody == nullptr || nogroup == nullptr) throw std::runtime_error("no user nobody or group nogroup");
  char folder[] = "/tmp/norvale-sway-XXXXXX";
  if (::mkdtemp(folder) == nullptr) throw std::runtime_error("mkdtemp failed");
  folder_ = folder;
  ::chmod(folder_.c_str(), 0755);
  std::string runtime = folder_ + "/runtime";
  if (::mkdir(runtime.c_str(), 0700) != 0 || ::chown(runtime.c_str(), nobody->pw_uid, nogroup->gr_gid) != 0) {
    throw std::runtime_error("cannot make sway's runtime folder");
  }
  std::string config = folder_ + "/config";
  // XWayland only when asked: an X server of its own for every test.
  std::ofstream(config) << kConfig << (xwayland == XWayland::On ? "xwayland enable\n" : "xwayland disable\n");
  ipcSocket_ = runtime + "/sway-ipc.sock";
  // sway does not wait for its Xwayland, which outlives it by a moment: the
  // test process adopts it then, to reap it (orphans otherwise stay zombies
  // of an init that does not reap).
  adoptsXwayland_ = xwayland == XWayland::On;
  if (adoptsXwayland_) ::prctl(PR_SET_CHILD_SUBREAPER, 1);

  std::vector<std::string> environment = {
      "PATH=/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin",
      "HOME=" + runtime,
      "XDG_RUNTIME_DIR=" + runtime,
      "SWAYSOCK=" + ipcSocket_,  // sway makes its IPC socket where this names
      "WLR_BACKENDS=headless",
      "WLR_LIBINPUT_NO_DEVICES=1",
      "WLR_RENDERER=pixman",
  };
  sway_ = std::make_unique<Child>(
      std::vector<std::string>{"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "sway", "-c", config},
      environment, folder_ + "/sway.log");
  bool answers = waitUntil(
      [this] {
        if (!sway_->running()) return true;
        try {
          SwayIpc(ipcSocket_, IpcLimits{200ms}).getTree();
          return true;
        } catch (const SwayIpcError&) {
          return false;
        }
      },
      kStartLimit);
  if (!answers || !sway_->running()) fail("headless sway did not come up");
  // sway makes its Wayland socket before it starts answering on IPC.
  for (const auto& entry : std::filesystem::directory_iterator(runtime)) {
    std::string name = entry.path().filename();
    if (name.starts_with("wayland-") && !name.ends_with(".lock")) waylandSocket_ = entry.path();
  }
  if (waylandSocket_.empty()) fail("headless sway made no Wayland socket");
  if (xwayland == XWayland::On) {
    // sway hands its X display to what it starts; one of its children says which.
    std::string file = runtime + "/x-display";
    try {
      SwayIpc(ipcSocket_).command("exec echo $DISPLAY > " + file);
    } catch (const SwayIpcError& error) {
      fail(error.what());
    }
    waitUntil(
        [&] {
          std::ifstream(file) >> xDisplay_;
          return xDisplay_.starts_with(":");
        },
        std::chrono::duration_cast<std::chrono::milliseconds>(kStartLimit));
    if (!xDisplay_.starts_with(":")) fail("sway named no X display");
  }
}

void SwayTestSession::fail(const std::string& what) {
  std::string log = tail(folder_ + "/sway.log");
  sway_->stop();
  reapAdoptedXwayland();
  std::filesystem::remove_all(folder_);
  throw std::runtime_error(what + "; sway's log ends:\n" + log);
}

SwayTestSession::~SwayTestSession() {
  sway_->stop();
  reapAdoptedXwayland();
  std::filesystem::remove_all(folder_);
}

void SwayTestSession::reapAdoptedXwayland() {
  if (!adoptsXwayland_) return;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream children(task.path() / "children");
    pid_t child = 0;
    while (children >> child) {
      std::string name;
      std::ifstream(std::filesystem::path("/proc") / std::to_string(child) / "comm") >> name;
      if (name != "Xwayland") continue;
      ::kill(child, SIGTERM);
      bool ended = waitUntil([child] { return ::waitpid(child, nullptr, WNOHANG) == child; },
                             std::chrono::duration_cast<std::chrono::milliseconds>(kStopLimit));
      if (!ended) {
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
      }
    }
  }
}

std::unique_ptr<Child> SwayTestSession::startClient(const std::vector<std::string>& argv) const {
  std::vector<std::string> environment =
      inheritedEnvironment({"DISPLAY", "WAYLAND_DISPLAY", "GDK_BACKEND", "QT_QPA_PLATFORM", "SWAYSOCK"});
  environment.push_back("WAYLAND_DISPLAY=" + waylandSocket_);
  environment.push_back("GDK_BACKEND=wayland");
  environment.push_back("QT_QPA_PLATFORM=wayland");
  // libwayland 1.21 refuses to connect without a runtime folder, even to an
  // absolute socket path; the clients' own, when the test has none.
  if (std::getenv("XDG_RUNTIME_DIR") == nullptr) {
    std::string runtime = folder_ + "/client-runtime";
    ::mkdir(runtime.c_str(), 0700);
    environment.push_back("XDG_RUNTIME_DIR=" + runtime);
  }
  return std::make_unique<Child>(argv, environment, clientLog());
}

std::unique_ptr<Child> SwayTestSession::startX11Client(const std::vector<std::string>& argv) const {
  std::string home = folder_ + "/runtime";
  std::vector<std::string> command = {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"};
  command.insert(command.end(), argv.begin(), argv.end());
  std::vector<std::string> environment = {
      "PATH=/usr/local/bin:/usr/bin:/bin",
      "HOME=" + home,
      "XDG_RUNTIME_DIR=" + home,
      "DISPLAY=" + xDisplay_,
      "GDK_BACKEND=x11",
      // A bus address that cannot be reached: no autolaunched bus to leave behind.
      "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent",
      "NO_AT_BRIDGE=1",
  };
  return std::make_unique<Child>(command, environment, clientLog());
}

}  // namespace norvale::computer::sway::testing
