// A project file held open by its descriptor: opened beneath the project
// folder without following any symbolic link, checked to be a regular file,
// and checked again in the application's process right before it starts, so
// that the application is given the file that was checked.
#pragma once

#include "computer/platform/platform.h"

#include <sys/types.h>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace norvale::computer::linux_desktop {

class LinuxHeldFile final : public HeldFileObject {
 public:
  // Opens `path` (below `root`) beneath `root`. Throws FileOutsideFolder
  // when a component is a symbolic link or leaves the folder, or the file is
  // not a regular one; PlatformError when it cannot be opened.
  static std::shared_ptr<const LinuxHeldFile> open(std::string_view root, std::string_view path);
  ~LinuxHeldFile() override;
  LinuxHeldFile(const LinuxHeldFile&) = delete;
  LinuxHeldFile& operator=(const LinuxHeldFile&) = delete;

  const std::string& path() const override { return path_; }
  int descriptor() const { return fd_; }
  // Up to `limit` bytes from the start of the file; none when it cannot be
  // read.
  std::optional<std::string> head(std::size_t limit) const;
  // Whether the path, opened beneath the folder without links, still leads
  // to this very file (same device and inode). Allocates nothing, so it may
  // run in a forked process.
  bool stillNamed() const noexcept;

 private:
  LinuxHeldFile() = default;

  int root_ = -1;
  int fd_ = -1;
  std::string path_;
  std::string relative_;  // the path below the folder
  std::vector<std::string> components_;
  dev_t device_ = 0;
  ino_t inode_ = 0;
};

// How a path below a folder is opened: with openat2 (RESOLVE_BENEATH and no
// links), or component by component with O_NOFOLLOW where the kernel has no
// openat2. Either way as an O_PATH descriptor: nothing is read or started by
// opening it (a FIFO or a device).
enum class BeneathMethod { Openat2, Components };

// The descriptor of `relative` (whose parts are `components`) beneath the
// folder `root`, or -errno. ELOOP, EXDEV and ENOTDIR mean a link or a
// component that is no folder. Allocates nothing.
int openBeneath(int root, const char* relative, const std::vector<std::string>& components,
                BeneathMethod method = BeneathMethod::Openat2) noexcept;

}  // namespace norvale::computer::linux_desktop
