#include "computer/core/desktop_lock.h"

#include "computer/core/host_error.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace norvale::computer {

DesktopLock::DesktopLock(const std::string& path) {
  fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd_ < 0) throw fail(TextKey::lockUnavailable);
  if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd_);
    fd_ = -1;
    throw fail(TextKey::hostBusy);
  }
}

DesktopLock::~DesktopLock() { release(); }

void DesktopLock::release() {
  if (fd_ < 0) return;
  ::flock(fd_, LOCK_UN);
  ::close(fd_);
  fd_ = -1;
}

}  // namespace norvale::computer
