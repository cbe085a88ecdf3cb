// The running applications and their windows: the lookups every observation
// starts from (`app`, `windows`) and the discovery tools "list_apps",
// "launch_app" and "list_windows".
#pragma once

#include "computer/core/computer_host.h"
#include "computer/platform/platform.h"

#include <cstdint>
#include <vector>

namespace norvale::computer {

inline constexpr std::size_t kAppListLimit = 200;
inline constexpr std::size_t kAppNameCharacters = 150;
inline constexpr std::size_t kWindowListLimit = 100;

// The one running regular application with this bundle identifier; fails with
// appNotUnique (none running, or several).
RunningApp app(Platform& platform, std::string_view bundleIdentifier);

// The application's windows in the shareable window list that are real and
// measurable (more than 1 point each way, finite), in list order, off-screen
// ones included. Fails with screenRecordingRequired or windowsUnavailable.
Task<std::vector<CaptureWindow>> windows(Platform& platform, const RunningApplication& app);

// The location of the installed application bundle with exactly this
// identifier: found by it, named with the desktop's bundle ending, and
// declaring the same identifier itself; none otherwise.
std::optional<std::string> installedApplication(Platform& platform, std::string_view bundleIdentifier);

Task<json::Object> listApps(ToolCall& call);
Task<json::Object> launchApp(ToolCall& call);
Task<json::Object> listWindows(ToolCall& call);

}  // namespace norvale::computer
