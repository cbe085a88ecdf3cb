#include "computer/platform/sway/unix_socket.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace norvale::computer::sway {

UnixConnection connectUnixSocket(const std::string& path, std::chrono::steady_clock::time_point deadline) {
  using Outcome = UnixConnection::Outcome;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof(address.sun_path)) {
    return {Outcome::NotListening, -1, "socket path \"" + path + "\" is empty or longer than a socket address holds"};
  }
  std::memcpy(address.sun_path, path.data(), path.size());
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return {Outcome::Failed, -1, std::string("socket: ") + std::strerror(errno)};
  int error = 0;
  for (;;) {
    error = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0 ? 0 : errno;
    if (error == EINTR) continue;
    if (error != EAGAIN) break;
    // The listen queue is full (a stopped compositor takes nobody). A unix
    // socket gives no event for when it has room: try again shortly.
    if (std::chrono::steady_clock::now() >= deadline) {
      ::close(fd);
      return {Outcome::Timeout, -1, "connecting to " + path + " timed out: its listen queue stays full"};
    }
    ::poll(nullptr, 0, 5);
  }
  if (error == 0) return {Outcome::Connected, fd, ""};
  ::close(fd);
  std::string reason = "cannot connect to " + path + ": " + std::strerror(error);
  bool absent = error == ENOENT || error == ECONNREFUSED || error == ENOTSOCK || error == EACCES || error == ENOTDIR;
  return {absent ? Outcome::NotListening : Outcome::Failed, -1, reason};
}

}  // namespace norvale::computer::sway
