// The desktop lock: an exclusive flock on "<preferences>.lock" that every host
// sharing the preferences file takes before acting on the desktop.
#pragma once

#include <string>

namespace norvale::computer {

class DesktopLock {
 public:
  // Takes the lock without waiting. Fails with lockUnavailable when the file
  // cannot be opened (also through a symbolic link) and hostBusy when
  // another process holds it.
  explicit DesktopLock(const std::string& path);
  // Unlocks and closes.
  ~DesktopLock();
  DesktopLock(const DesktopLock&) = delete;
  DesktopLock& operator=(const DesktopLock&) = delete;

  void release();

 private:
  int fd_ = -1;
};

}  // namespace norvale::computer
