#include "computer/platform/gnome/gnome_test_session.h"

#include "computer/platform/gnome/extension_install.h"
#include "computer/platform/gnome/shell_windows.h"

#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace norvale::computer::gnome::testing {
namespace {

using namespace std::chrono_literals;
using computer::testing::inheritedEnvironment;
using computer::testing::waitUntil;

// 0.3-0.6 s alone; far longer beside two compilers.
constexpr auto kStartLimit = 30s;

constexpr const char* kSystemBusConfig = R"(<!DOCTYPE busconfig PUBLIC
 "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=@SOCKET@</listen>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_type="method_call"/>
    <allow send_type="signal"/>
    <allow send_type="method_return"/>
    <allow send_type="error"/>
    <allow receive_type="method_call"/>
    <allow receive_type="signal"/>
    <allow receive_type="method_return"/>
    <allow receive_type="error"/>
  </policy>
</busconfig>
)";

std::string tail(const std::string& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  std::string all = text.str();
  return all.size() > 3000 ? all.substr(all.size() - 3000) : all;
}

// The shell reads its settings from dconf: a test process that keeps its
// own in memory (as the X11 test desktop does) must not hide them.
std::vector<std::string> settingsEnvironment(const std::vector<std::string>& without = {}) {
  std::vector<std::string> dropped = without;
  dropped.push_back("GSETTINGS_BACKEND");
  auto environment = inheritedEnvironment(dropped);
  environment.push_back("GSETTINGS_BACKEND=dconf");
  return environment;
}

// Runs a short command to its end (bounded) and says whether it succeeded.
bool run(const std::vector<std::string>& argv, const std::string& log) {
  Child child(argv, settingsEnvironment(), log);
  if (!waitUntil([&] { return !child.running(); }, 10s)) return false;
  return true;
}

int shellMajorVersion(const std::string& folder) {
  std::string out = folder + "/version";
  run({"gnome-shell", "--version"}, out);
  std::ifstream in(out);
  std::string gnome, shell;
  int major = 0;
  in >> gnome >> shell >> major;
  return major;
}

}  // namespace

GnomeTestSession::GnomeTestSession(const std::string& hostExecutable, std::vector<std::string> monitors)
    : monitors_(std::move(monitors)) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime || !std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
    throw std::runtime_error("run under scripts/private-session (no runtime folder or session bus)");
  }
  char folder[] = "/tmp/norvale-gnome-XXXXXX";
  if (::mkdtemp(folder) == nullptr) throw std::runtime_error("mkdtemp failed");
  folder_ = folder;

  std::string socket = folder_ + "/system_bus_socket";
  std::string config = kSystemBusConfig;
  config.replace(config.find("@SOCKET@"), 8, socket);
  std::ofstream(folder_ + "/system.conf") << config;
  systemBus_ = std::make_unique<Child>(
      std::vector<std::string>{"dbus-daemon", "--nofork", "--config-file=" + folder_ + "/system.conf"},
      inheritedEnvironment(), folder_ + "/system-bus.log");
  struct stat st;
  if (!waitUntil([&] { return ::stat(socket.c_str(), &st) == 0; }, kStartLimit)) {
    throw std::runtime_error("the stand-in system bus did not start: " + tail(folder_ + "/system-bus.log"));
  }

  startPipeWire();

  auto extensions = userExtensionsFolder();
  std::string error;
  if (!extensions || !installExtension(ExtensionSource{NORVALE_GNOME_EXTENSION_SOURCE}, *extensions, hostExecutable,
                                       shellMajorVersion(folder_), error)) {
    throw std::runtime_error("the extension cannot be installed: " + error);
  }
  std::string settingsLog = folder_ + "/settings.log";
  if (!run({"gsettings", "set", "org.gnome.shell", "enabled-extensions", std::string("['") + kExtensionUuid + "']"},
           settingsLog) ||
      !run({"gsettings", "set", "org.gnome.shell", "disable-user-extensions", "false"}, settingsLog)) {
    throw std::runtime_error("gsettings did not end: " + tail(settingsLog));
  }

  startShell();
}

void GnomeTestSession::startPipeWire() {
  struct stat st;
  std::string pipewireSocket = std::string(std::getenv("XDG_RUNTIME_DIR")) + "/pipewire-0";
  // A killed PipeWire leaves its socket behind.
  ::unlink(pipewireSocket.c_str());
  ::unlink((pipewireSocket + ".lock").c_str());
  pipewire_ =
      std::make_unique<Child>(std::vector<std::string>{"pipewire"}, inheritedEnvironment(), folder_ + "/pipewire.log");
  if (!waitUntil([&] { return ::stat(pipewireSocket.c_str(), &st) == 0; }, kStartLimit)) {
    throw std::runtime_error("PipeWire did not start: " + tail(folder_ + "/pipewire.log"));
  }
  sessionManager_ = std::make_unique<Child>(std::vector<std::string>{"wireplumber"}, inheritedEnvironment(),
                                            folder_ + "/wireplumber.log");
}

void GnomeTestSession::restartPipeWire() {
  sessionManager_.reset();
  pipewire_.reset();
  startPipeWire();
}

void GnomeTestSession::killShell() {
  shell_->signal(SIGKILL);
  shell_.reset();
}

void GnomeTestSession::startShell() {
  auto environment = settingsEnvironment({"DISPLAY", "WAYLAND_DISPLAY", "DBUS_SYSTEM_BUS_ADDRESS"});
  environment.push_back("DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + folder_ + "/system_bus_socket");
  environment.push_back("XDG_SESSION_TYPE=wayland");
  environment.push_back("XDG_CURRENT_DESKTOP=GNOME");
  // A socket name of its own: tests may run beside a desktop's wayland-0.
  waylandDisplay_ = std::string(std::getenv("XDG_RUNTIME_DIR")) + "/wayland-norvale-" + std::to_string(::getpid()) +
                    (shellStarts_++ ? "-" + std::to_string(shellStarts_) : "");
  std::vector<std::string> argv = {"gnome-shell", "--headless", "--wayland", "--wayland-display", waylandDisplay_};
  for (const std::string& size : monitors_) {
    argv.push_back("--virtual-monitor");
    argv.push_back(size);
  }
  shell_ = std::make_unique<Child>(argv, environment, folder_ + "/shell.log");
  auto windows = ShellWindows::connect();
  // The extension is in place once it answers, this process or (when it
  // allows another executable) with a refusal.
  auto extensionAnswers = [&] {
    return windows->available() || windows->lastError().find("AccessDenied") != std::string::npos;
  };
  bool answers =
      windows && waitUntil([&] { return !shell_->running() || extensionAnswers(); }, kStartLimit) && shell_->running();
  if (!answers) {
    std::string why = windows ? windows->lastError() : "no session bus";
    std::string shellLog = tail(folder_ + "/shell.log");
    shell_.reset();
    sessionManager_.reset();
    pipewire_.reset();
    systemBus_.reset();
    throw std::runtime_error("the shell's extension did not answer (" + why + "): " + shellLog);
  }
}

GnomeTestSession::~GnomeTestSession() {
  shell_.reset();
  sessionManager_.reset();
  pipewire_.reset();
  systemBus_.reset();
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

std::string GnomeTestSession::log() const { return tail(folder_ + "/shell.log"); }

std::string GnomeTestSession::file(const std::string& name) const { return folder_ + "/" + name; }

std::string GnomeTestSession::read(const std::string& path) { return tail(path); }

std::unique_ptr<Child> GnomeTestSession::startClient(const std::vector<std::string>& argv,
                                                     const std::string& outputFile) const {
  auto environment = inheritedEnvironment({"DISPLAY", "WAYLAND_DISPLAY", "GDK_BACKEND", "QT_QPA_PLATFORM"});
  environment.push_back("WAYLAND_DISPLAY=" + waylandDisplay_);
  environment.push_back("GDK_BACKEND=wayland");
  environment.push_back("QT_QPA_PLATFORM=wayland");
  return std::make_unique<Child>(argv, environment, outputFile);
}

std::optional<ShellWindow> placedWindow(ShellWindows& windows, pid_t pid,
                                        const std::function<bool(const ShellWindow&)>& placed,
                                        std::chrono::milliseconds limit) {
  std::optional<ShellWindow> found;
  auto since = std::chrono::steady_clock::now();
  bool settled = waitUntil(
      [&] {
        auto list = windows.windows();
        if (!list) return false;
        std::optional<ShellWindow> now;
        for (const auto& w : list->frontToBack)
          if (w.pid == pid && w.type == "normal" && w.frame.width > 0 && w.shown) now = w;
        if (!now || !found || now->frame != found->frame) since = std::chrono::steady_clock::now();
        found = now;
        return found && placed(*found) && std::chrono::steady_clock::now() - since >= 200ms;
      },
      limit);
  return settled ? found : std::nullopt;
}

}  // namespace norvale::computer::gnome::testing
