// What /proc tells about a process: whether it still runs, when it started,
// its command name.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace norvale::computer::linux_desktop {

// True while the process exists and is not a zombie.
bool processAlive(std::int32_t pid);
// Start time in seconds since the Unix epoch (boot time plus the start tick),
// or none when the process is gone. Stable for the life of the process, so
// a relaunch under the same pid shows a different value.
std::optional<double> processStartTime(std::int32_t pid);
// The kernel's short command name (/proc/<pid>/comm).
std::optional<std::string> processName(std::int32_t pid);
// The session the process belongs to (a launched application and every
// process it starts share one, whoever their parents become), or none when
// the process is gone.
std::optional<std::int32_t> processSession(std::int32_t pid);
// Whether a living process other than `except` belongs to the session.
bool sessionAlive(std::int32_t session, std::int32_t except = 0);

}  // namespace norvale::computer::linux_desktop
