#include "computer/platform_selection.h"

#include "computer/platform/no_desktop.h"
#include "computer/platform/sim/scene.h"
#include "computer/platform/x11/x11_desktop.h"
#include "shared/standard_error.h"

#include <cstdlib>
#include <unistd.h>

namespace norvale::computer {

namespace {

std::unique_ptr<Platform> realDesktop() {
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) return nullptr;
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
