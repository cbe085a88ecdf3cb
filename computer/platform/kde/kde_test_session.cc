#include "computer/platform/kde/kde_test_session.h"

#include "computer/platform/kde/kwin_screenshot.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace norvale::computer::kde::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using computer::testing::inheritedEnvironment;

// 0.3-0.4 s alone; far longer beside two compilers.
constexpr auto kStartLimit = 30s;
constexpr const char* kTestDesktopFile = "norvale-live-test.desktop";

std::string dataHome() {
  if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data == '/') return data;
  return std::string(std::getenv("HOME")) + "/.local/share";
}

std::string configHome() {
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config == '/') return config;
  return std::string(std::getenv("HOME")) + "/.config";
}

void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path);
  out << text;
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace

KdeTestSession::KdeTestSession(const std::string& trustedExecutable) {
  char folder[] = "/tmp/norvale-kde-XXXXXX";
  if (!::mkdtemp(folder)) throw std::runtime_error("no folder for KWin");
  folder_ = folder;
  if (!std::getenv("XDG_RUNTIME_DIR") || !std::getenv("HOME"))
    throw std::runtime_error("run inside scripts/private-session");
  write(fs::path(configHome()) / "kxkbrc", "[Layout]\nLayoutList=de\nVariantList=nodeadkeys\nUse=true\n");
  write(fs::path(dataHome()) / "applications" / kTestDesktopFile,
        "[Desktop Entry]\nType=Application\nName=Live test\nExec=" + trustedExecutable +
            "\nNoDisplay=true\nX-KDE-Wayland-Interfaces=org_kde_plasma_window_management,org_kde_kwin_fake_input\n"
            "X-KDE-DBUS-Restricted-Interfaces=org.kde.KWin.ScreenShot2\n");
  {
    Child cache({"kbuildsycoca5"}, inheritedEnvironment(), folder_ + "/kbuildsycoca5.log");
    if (!waitUntil([&] { return !cache.running(); }, kStartLimit))
      throw std::runtime_error("kbuildsycoca5 did not finish");
  }
  const std::string binary = folder_ + "/kwin_wayland";
  std::error_code ec;
  fs::copy_file("/usr/bin/kwin_wayland", binary, ec);  // a copy drops the file capability
  if (ec) throw std::runtime_error("kwin_wayland is not installed: " + ec.message());
  ::chmod(binary.c_str(), 0755);
  waylandDisplay_ = "wayland-kde-" + std::to_string(::getpid());
  auto environment = inheritedEnvironment({"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XDG_SESSION_TYPE"});
  environment.push_back("XDG_SESSION_TYPE=wayland");
  environment.push_back("QT_QPA_PLATFORM=offscreen");
  environment.push_back("XDG_CURRENT_DESKTOP=KDE");
  kwin_ = std::make_unique<Child>(
      std::vector<std::string>{binary, "--virtual", "--width", "1280", "--height", "800", "--socket", waylandDisplay_,
                               "--no-lockscreen", "--no-global-shortcuts", "--no-kactivities"},
      environment, folder_ + "/kwin.log");
  const std::string socket = std::string(std::getenv("XDG_RUNTIME_DIR")) + "/" + waylandDisplay_;
  bool up = waitUntil(
      [&] {
        if (!kwin_->running()) return true;
        std::string error;
        auto screenshot = fs::exists(socket) ? KwinScreenshot::connect(error) : nullptr;
        // Its answer, granted or refused, says KWin is up (the trusted
        // program need not be this process).
        return screenshot && screenshot->access() != KwinScreenshot::Access::NoAnswer;
      },
      kStartLimit);
  if (!up || !kwin_->running()) throw std::runtime_error("KWin did not come up: " + log());
}

KdeTestSession::~KdeTestSession() {
  kwin_.reset();
  std::error_code ec;
  fs::remove_all(folder_, ec);
}

std::string KdeTestSession::read(const std::string& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

std::string KdeTestSession::log() const {
  std::string all = read(folder_ + "/kwin.log");
  return all.size() > 3000 ? all.substr(all.size() - 3000) : all;
}

bool KdeTestSession::moveWindows(pid_t pid, int x, int y, int width, int height) const {
  static int scripts = 0;
  const std::string name = "move-" + std::to_string(pid) + "-" + std::to_string(++scripts);
  const std::string script = folder_ + "/" + name + ".js";
  // A geometry object of KWin's own, changed: a plain object is ignored.
  std::ofstream(script) << "workspace.clientList().forEach(function (c) { if (c.pid == " << pid
                        << ") { c.keepAbove = true; var g = c.frameGeometry; g.x = " << x << "; g.y = " << y
                        << "; g.width = " << width << "; g.height = " << height << "; c.frameGeometry = g; } });\n";
  auto call = [&](std::vector<std::string> arguments) {
    std::vector<std::string> argv = {"gdbus",        "call",          "--session",  "--dest",
                                     "org.kde.KWin", "--object-path", "/Scripting", "--method"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    Child gdbus(argv, inheritedEnvironment(), folder_ + "/gdbus.log");
    return waitUntil([&] { return !gdbus.running(); }, 10s);
  };
  // Loaded scripts run once scripting is started (again).
  return call({"org.kde.kwin.Scripting.loadScript", script, name}) && call({"org.kde.kwin.Scripting.start"});
}

std::vector<std::string> KdeTestSession::clientEnvironment() const {
  auto environment =
      inheritedEnvironment({"DISPLAY", "WAYLAND_DISPLAY", "GDK_BACKEND", "QT_QPA_PLATFORM", "XDG_CURRENT_DESKTOP"});
  environment.push_back("WAYLAND_DISPLAY=" + waylandDisplay_);
  environment.push_back("GDK_BACKEND=wayland");
  environment.push_back("QT_QPA_PLATFORM=wayland");
  environment.push_back("XDG_CURRENT_DESKTOP=KDE");
  return environment;
}

std::unique_ptr<Child> KdeTestSession::startClient(const std::vector<std::string>& argv,
                                                   const std::string& outputFile) const {
  return std::make_unique<Child>(argv, clientEnvironment(), outputFile);
}

}  // namespace norvale::computer::kde::testing
