#include "computer/platform/sway/unix_socket.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

namespace norvale::computer::sway {
namespace {

using namespace std::chrono_literals;
using Outcome = UnixConnection::Outcome;

class SocketFolder {
 public:
  SocketFolder() {
    char folder[] = "/tmp/norvale-unix-socket-XXXXXX";
    path_ = ::mkdtemp(folder);
  }
  ~SocketFolder() {
    for (int fd : fds) ::close(fd);
    std::filesystem::remove_all(path_);
  }
  // A socket bound at `name`, listening with `backlog` unless that is negative.
  std::string bound(const std::string& name, int backlog) {
    std::string path = path_ + "/" + name;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path.c_str());
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    if (backlog >= 0) {
      EXPECT_EQ(::listen(fd, backlog), 0);
    }
    fds.push_back(fd);
    listener = fd;
    return path;
  }
  std::vector<int> fds;
  int listener = -1;

 private:
  std::string path_;
};

TEST(UnixSocket, AFullListenQueueTimesOutAtTheDeadlineAndConnectsOnceThereIsRoom) {
  SocketFolder folder;
  std::string path = folder.bound("stopped.sock", 0);
  int listener = folder.listener;
  // Fill the queue of a listener that accepts nobody, as a stopped compositor's.
  for (int i = 0; i < 64; ++i) {
    UnixConnection connection = connectUnixSocket(path, std::chrono::steady_clock::now());
    if (connection.outcome != Outcome::Connected) break;
    folder.fds.push_back(connection.fd);
  }
  auto started = std::chrono::steady_clock::now();
  UnixConnection late = connectUnixSocket(path, started + 200ms);
  auto took = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(late.outcome, Outcome::Timeout) << late.reason;
  EXPECT_EQ(late.fd, -1);
  EXPECT_GE(took, 200ms);
  EXPECT_LT(took, 1s);

  int taken = ::accept(listener, nullptr, nullptr);
  ASSERT_GE(taken, 0);
  folder.fds.push_back(taken);
  UnixConnection now = connectUnixSocket(path, std::chrono::steady_clock::now() + 200ms);
  EXPECT_EQ(now.outcome, Outcome::Connected) << now.reason;
  folder.fds.push_back(now.fd);
}

TEST(UnixSocket, NobodyListeningIsNotListening) {
  SocketFolder folder;
  struct Case {
    const char* name;
    std::string path;
  };
  const Case cases[] = {
      {"no such file", "/tmp/norvale-no-such-folder/x.sock"},
      {"bound but not listening", folder.bound("closed.sock", -1)},
      {"a regular file", "/proc/self/status"},
      {"empty", ""},
      {"too long for a socket address", "/tmp/" + std::string(200, 'y')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UnixConnection connection = connectUnixSocket(c.path, std::chrono::steady_clock::now() + 200ms);
    EXPECT_EQ(connection.outcome, Outcome::NotListening) << connection.reason;
    EXPECT_EQ(connection.fd, -1);
  }
}

}  // namespace
}  // namespace norvale::computer::sway
