#include "computer/platform_selection.h"

#include "computer/platform/gnome/gnome_window_system.h"
#include "computer/platform/kde/kde_window_system.h"
#include "computer/platform/linux/linux_desktop.h"
#include "computer/platform/no_desktop.h"
#include "computer/platform/sim/scene.h"
#include "computer/platform/sway/sway_window_system.h"
#include "computer/platform/x11/image_scale.h"
#include "computer/platform/x11/x11_desktop.h"
#include "shared/standard_error.h"

#include <unistd.h>
#include <cstdlib>

namespace norvale::computer {

namespace {

const char* setVariable(const char* name) {
  const char* value = std::getenv(name);
  return value && *value ? value : nullptr;
}

// The window system of a sway session. Null, with one line on standard
// error, when sway does not answer.
std::unique_ptr<WindowSystem> swayWindowSystem(const char* ipcSocket, const char* waylandDisplay) {
  try {
    return std::make_unique<sway::SwayWindowSystem>(ipcSocket, waylandDisplay, x11::resample);
  } catch (const PlatformError& error) {
    writeStandardErrorLine(std::string("sway does not answer: ") + error.what());
    return nullptr;
  }
}

// Whether XDG_CURRENT_DESKTOP (a colon-separated list) names `desktop`.
bool currentDesktop(const char* desktop) {
  const char* desktops = setVariable("XDG_CURRENT_DESKTOP");
  if (!desktops) return false;
  std::string list = std::string(":") + desktops + ":";
  return list.find(std::string(":") + desktop + ":") != std::string::npos;
}

// The window system of a GNOME Shell Wayland session; null, with one line
// on standard error, when the host's extension does not answer.
std::unique_ptr<WindowSystem> gnomeWindowSystem() {
  try {
    return std::make_unique<gnome::GnomeWindowSystem>(x11::resample);
  } catch (const PlatformError& error) {
    writeStandardErrorLine(std::string("GNOME Shell does not answer: ") + error.what());
    return nullptr;
  }
}

// The window system of a KDE Plasma Wayland session; null, with one line on
// standard error, when no compositor answers. A KWin that does not trust the
// host yet still gives it (without access), so that request_permission can
// install the desktop file.
std::unique_ptr<WindowSystem> kdeWindowSystem(const char* waylandDisplay) {
  try {
    return std::make_unique<kde::KdeWindowSystem>(waylandDisplay, x11::resample);
  } catch (const PlatformError& error) {
    writeStandardErrorLine(std::string("KWin does not answer: ") + error.what());
    return nullptr;
  }
}

std::unique_ptr<Platform> realDesktop() {
  // Under sway, native Wayland applications are invisible to X11, so sway
  // is asked even when XWayland names an X display too. A sway that does
  // not answer leaves no desktop rather than XWayland's partial one.
  const char* wayland = setVariable("WAYLAND_DISPLAY");
  const char* sway = setVariable("SWAYSOCK");
  if (wayland && sway) {
    auto system = swayWindowSystem(sway, wayland);
    if (!system) return nullptr;
    return std::make_unique<linux_desktop::LinuxDesktop>(std::move(system));
  }
  // Under GNOME on Wayland likewise, through the shell's extension.
  if (wayland && currentDesktop("GNOME")) {
    auto system = gnomeWindowSystem();
    if (!system) return nullptr;
    return std::make_unique<linux_desktop::LinuxDesktop>(std::move(system));
  }
  // Under KDE Plasma on Wayland through KWin's own interfaces.
  if (wayland && currentDesktop("KDE")) {
    auto system = kdeWindowSystem(wayland);
    if (!system) return nullptr;
    return std::make_unique<linux_desktop::LinuxDesktop>(std::move(system));
  }
  const char* display = setVariable("DISPLAY");
  if (!display) return nullptr;
  return x11::X11Desktop::open(display);
}

}  // namespace

std::unique_ptr<Platform> selectPlatform() {
  const char* scene = std::getenv(kSimSceneVariable);
  if (!scene || !*scene) {
    if (auto desktop = realDesktop()) return desktop;
    return std::make_unique<NoDesktop>();
  }
  try {
    return loadSceneFile(scene);
  } catch (const SceneError& error) {
    // A scene was asked for: running without it would hide the mistake.
    writeStandardErrorLine(std::string("Simulated desktop unusable: ") + error.what());
    ::_exit(2);
  }
}

}  // namespace norvale::computer
