#include "shared/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace norvale {

RegularFileRead readRegularFile(const std::string& path, std::size_t limit, FinalLink finalLink) {
  using Status = RegularFileRead::Status;
  RegularFileRead result;
  int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | (finalLink == FinalLink::Refuse ? O_NOFOLLOW : 0);
  int fd;
  do {
    fd = ::open(path.c_str(), flags);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return result;
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    result.status = Status::NotRegular;
    return result;
  }
  result.size = static_cast<std::size_t>(info.st_size);
  if (result.size > limit) {
    ::close(fd);
    result.status = Status::TooLarge;
    return result;
  }
  // Room for one byte more than fstat said, to see the end; a file that
  // grows is read up to one byte past the limit, enough to know it is too big.
  result.bytes.resize(result.size + 1);
  std::size_t filled = 0;
  result.status = Status::Read;
  while (true) {
    if (filled == result.bytes.size()) {
      if (filled > limit) break;
      result.bytes.resize(std::min(2 * filled, limit + 1));
    }
    ssize_t n = ::read(fd, result.bytes.data() + filled, result.bytes.size() - filled);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      result.status = Status::ReadFailed;
      break;
    }
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (result.status == Status::Read && filled > limit) result.status = Status::TooLarge;
  result.bytes.resize(result.status == Status::Read ? filled : 0);
  return result;
}

}  // namespace norvale
