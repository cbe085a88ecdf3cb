// Whether a Wayland client has read what the compositor sent it: the
// receive queue of its end of the connection, from the kernel's socket
// diagnostics (NETLINK_SOCK_DIAG for unix sockets) and the process's open
// files. Wayland lets no client ask another to answer, so this stands in for
// X11's ping: a client whose queue is empty has read every key sent before.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace norvale::computer::sway {

struct UnixSocket {
  std::uint32_t inode = 0;
  std::uint32_t peer = 0;  // the other end's inode; 0 when none
  std::uint32_t cookie[2] = {0, 0};
  std::uint32_t queued = 0;  // bytes waiting in its receive queue
  std::string path;          // bound (a server's end: its listener's path); empty when none
};

// Every unix socket the kernel reports (at most a million); none when its
// diagnostics cannot be read within `limit`.
std::optional<std::vector<UnixSocket>> unixSockets(std::chrono::milliseconds limit);

// The bytes waiting in one socket's receive queue; none when it is gone or
// cannot be asked within `limit`.
std::optional<std::uint32_t> queuedBytes(const UnixSocket& socket, std::chrono::milliseconds limit);

// The socket inodes among the open files of process `pid`; empty when they
// cannot be read.
std::vector<std::uint32_t> socketInodes(pid_t pid);

// Of `sockets`, those among `own` (one process's socket inodes) whose other
// end is bound to `displayPath`: the process's connections to the compositor.
std::vector<UnixSocket> connectionsTo(const std::vector<UnixSocket>& sockets, const std::vector<std::uint32_t>& own,
                                      const std::string& displayPath);

}  // namespace norvale::computer::sway
