// Scene files: a simulated desktop described in JSON, so end-to-end tests can
// run the real binary against a known desktop. The format is documented in
// README.md beside this file.
#pragma once

#include "computer/platform/sim/sim_desktop.h"

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace norvale::computer {

inline constexpr std::size_t kMaxSceneBytes = 4 * 1024 * 1024;
inline constexpr std::size_t kMaxSceneElements = 20000;
inline constexpr int kMaxSceneDepth = 64;
inline constexpr std::size_t kMaxSceneStringBytes = 100000;
inline constexpr std::size_t kMaxSceneApps = 1000;
inline constexpr std::size_t kMaxSceneWindows = 1000;

// A scene that cannot be used; the message says where and why.
class SceneError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Builds the desktop a scene text describes; throws SceneError.
std::unique_ptr<SimDesktop> loadScene(std::string_view text);

// Reads and loads a scene file (at most 4 MiB); throws SceneError.
std::unique_ptr<SimDesktop> loadSceneFile(const std::string& path);

}  // namespace norvale::computer
