#include "computer/platform/linux/held_file.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

namespace norvale::computer::linux_desktop {
namespace {

constexpr int kPathFlags = O_PATH | O_CLOEXEC | O_NOFOLLOW;

int openComponents(int root, const std::vector<std::string>& components) noexcept {
  int here = root;
  for (std::size_t i = 0; i < components.size(); ++i) {
    const bool last = i + 1 == components.size();
    // O_NOFOLLOW with O_PATH opens a final link itself (its type shows it);
    // with O_DIRECTORY a link on the way fails (ENOTDIR).
    int next = ::openat(here, components[i].c_str(), kPathFlags | (last ? 0 : O_DIRECTORY));
    int error = errno;
    if (here != root) ::close(here);
    if (next < 0) return -error;
    here = next;
  }
  return here == root ? -EINVAL : here;
}

}  // namespace

int openBeneath(int root, const char* relative, const std::vector<std::string>& components,
                BeneathMethod method) noexcept {
  if (method == BeneathMethod::Openat2) {
    open_how how{};
    how.flags = kPathFlags;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    long fd = ::syscall(SYS_openat2, root, relative, &how, sizeof how);
    if (fd >= 0) return static_cast<int>(fd);
    // Kernels before 5.6 (or a filter) have no openat2: the walk does the
    // same with a system call per component.
    if (errno != ENOSYS && errno != EPERM) return -errno;
  }
  return openComponents(root, components);
}

std::shared_ptr<const LinuxHeldFile> LinuxHeldFile::open(std::string_view root, std::string_view path) {
  std::shared_ptr<LinuxHeldFile> file(new LinuxHeldFile());
  file->path_ = std::string(path);
  const std::string base = root == "/" ? "" : std::string(root);
  if (!path.starts_with(base + "/") || path.size() <= base.size() + 1) throw FileOutsideFolder("not below the folder");
  file->relative_ = std::string(path.substr(base.size() + 1));
  std::size_t start = 0;
  while (start <= file->relative_.size()) {
    std::size_t slash = file->relative_.find('/', start);
    std::string part = file->relative_.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (part.empty() || part == "." || part == "..") throw FileOutsideFolder("not a plain path below the folder");
    file->components_.push_back(std::move(part));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  file->root_ = ::open(std::string(root).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (file->root_ < 0) throw PlatformError("the project folder cannot be opened: " + std::string(std::strerror(errno)));
  int fd = openBeneath(file->root_, file->relative_.c_str(), file->components_);
  if (fd == -ELOOP || fd == -EXDEV || fd == -ENOTDIR) throw FileOutsideFolder("a link or no folder on the way");
  if (fd < 0) throw PlatformError("the file cannot be opened: " + std::string(std::strerror(-fd)));
  file->fd_ = fd;
  struct stat info {};
  if (::fstat(fd, &info) != 0) throw PlatformError("the file cannot be read: " + std::string(std::strerror(errno)));
  if (!S_ISREG(info.st_mode)) throw FileOutsideFolder("not a regular file");
  file->device_ = info.st_dev;
  file->inode_ = info.st_ino;
  return file;
}

LinuxHeldFile::~LinuxHeldFile() {
  if (fd_ >= 0) ::close(fd_);
  if (root_ >= 0) ::close(root_);
}

std::optional<std::string> LinuxHeldFile::head(std::size_t limit) const {
  // An O_PATH descriptor reads nothing; opened again through its /proc
  // entry it is the same file for reading.
  std::string reopen = "/proc/self/fd/" + std::to_string(fd_);
  int readable = ::open(reopen.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (readable < 0) return std::nullopt;
  std::string bytes(limit, '\0');
  ssize_t got = ::pread(readable, bytes.data(), limit, 0);
  ::close(readable);
  if (got < 0) return std::nullopt;
  bytes.resize(static_cast<std::size_t>(got));
  return bytes;
}

bool LinuxHeldFile::stillNamed() const noexcept {
  int fd = openBeneath(root_, relative_.c_str(), components_);
  if (fd < 0) return false;
  struct stat info {};
  const bool same = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_dev == device_ && info.st_ino == inode_;
  ::close(fd);
  return same;
}

}  // namespace norvale::computer::linux_desktop
