// Connecting to a compositor's unix socket without ever blocking past a
// deadline: a stopped compositor whose listen queue is full would otherwise
// hold a blocking connect() for as long as it stays stopped. While the queue
// is full the connect is retried every 5 ms until the deadline.
#pragma once

#include <chrono>
#include <string>

namespace norvale::computer::sway {

struct UnixConnection {
  enum class Outcome {
    Connected,
    NotListening,  // no such socket, nobody listening, not a socket, no access, path too long
    Timeout,
    Failed,  // another system error
  };
  Outcome outcome = Outcome::Failed;
  int fd = -1;         // with Connected: a non-blocking, close-on-exec stream socket, now the caller's
  std::string reason;  // otherwise: what went wrong, with the path
};

UnixConnection connectUnixSocket(const std::string& path, std::chrono::steady_clock::time_point deadline);

}  // namespace norvale::computer::sway
