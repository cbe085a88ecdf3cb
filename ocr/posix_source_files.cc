#include "ocr/posix_source_files.h"

#include "ocr/ocr_failure.h"
#include "shared/digest.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>

namespace norvale::ocr {

namespace {

constexpr std::size_t kChunk = 1 << 20;

// Calls `consume` with successive chunks of at most `limit` bytes in total.
// Anything but a regular file yields no bytes, a symbolic link included.
void readChunks(const std::string& path, std::uint64_t limit, const std::function<void(std::string_view)>& consume,
                std::uint64_t* sizeHint) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
  if (fd < 0 && errno == ELOOP) return;
  if (fd < 0) throwErrno("The file could not be opened");
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return;
  }
  if (sizeHint) *sizeHint = static_cast<std::uint64_t>(info.st_size);
  std::string buffer(kChunk, '\0');
  std::uint64_t total = 0;
  while (total < limit) {
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, limit - total));
    ssize_t n = ::read(fd, buffer.data(), want);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int error = errno;
      ::close(fd);
      errno = error;
      throwErrno("The file could not be read");
    }
    if (n == 0) break;
    total += static_cast<std::uint64_t>(n);
    consume(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
  }
  ::close(fd);  // an error while closing a file only read changes nothing
}

}  // namespace

FileAttributes PosixSourceFiles::attributes(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) throwErrno("The file could not be examined");
  FileAttributes result;
  result.regular = S_ISREG(info.st_mode);
  if (result.regular) result.size = static_cast<std::uint64_t>(info.st_size);
  return result;
}

std::string PosixSourceFiles::read(const std::string& path, std::uint64_t limit) {
  std::string bytes;
  std::uint64_t sizeHint = 0;
  bool reserved = false;
  readChunks(
      path, limit,
      [&](std::string_view chunk) {
        if (!reserved) {
          // One allocation for a file that keeps its size while it is read.
          bytes.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(sizeHint + 1, limit)));
          reserved = true;
        }
        bytes.append(chunk);
      },
      &sizeHint);
  return bytes;
}

SourceFiles::Digest PosixSourceFiles::digest(const std::string& path, std::uint64_t limit) {
  Sha256 hasher;
  Digest result;
  readChunks(
      path, limit,
      [&](std::string_view chunk) {
        hasher.update(chunk);
        result.bytes += chunk.size();
      },
      nullptr);
  result.sha256 = hasher.finishHex();
  return result;
}

}  // namespace norvale::ocr
