#include "computer/platform/sway/client_queue.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

namespace norvale::computer::sway {
namespace {

using namespace std::chrono_literals;

UnixSocket socketOf(std::uint32_t inode, std::uint32_t peer, std::string path = "") {
  UnixSocket s;
  s.inode = inode;
  s.peer = peer;
  s.path = std::move(path);
  return s;
}

TEST(ClientQueue, AClientsConnectionsAreThoseWhoseOtherEndIsTheDisplay) {
  const std::string display = "/run/user/1000/wayland-1";
  const std::vector<UnixSocket> sockets = {
      socketOf(10, 0, display),       // sway's listener
      socketOf(11, 21, display),      // sway's end of the client's connection
      socketOf(21, 11),               // the client's end
      socketOf(12, 22, "/run/dbus"),  // the bus's end of another connection
      socketOf(22, 12),               // the client's end of that one
      socketOf(13, 23, display),      // another client's connection
      socketOf(23, 13),
      socketOf(24, 99),  // a peer nobody lists
  };
  struct Case {
    const char* name;
    std::vector<std::uint32_t> own;
    std::vector<std::uint32_t> expected;
  };
  const Case cases[] = {
      {"its Wayland connection only", {21, 22, 24}, {21}},       {"named twice, listed once", {21, 21}, {21}},
      {"another process's connection is not its own", {22}, {}}, {"no sockets", {}, {}},
      {"sway's own ends are no client's", {10, 11}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint32_t> got;
    for (const UnixSocket& s : connectionsTo(sockets, c.own, display)) got.push_back(s.inode);
    EXPECT_EQ(got, c.expected);
  }
}

// A listener of the test's own, one connection to it and bytes written that
// the connecting end has not read: the kernel reports them queued until they
// are read.
TEST(ClientQueue, BytesNotYetReadAreQueuedUntilTheClientReadsThem) {
  char folder[] = "/tmp/norvale-client-queue-XXXXXX";
  ASSERT_NE(::mkdtemp(folder), nullptr);
  const std::string path = std::string(folder) + "/display";
  int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, path.c_str());
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  int client = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  int server = ::accept(listener, nullptr, nullptr);
  ASSERT_GE(server, 0);

  auto sockets = unixSockets(2s);
  ASSERT_TRUE(sockets);
  auto mine = connectionsTo(*sockets, socketInodes(::getpid()), path);
  ASSERT_EQ(mine.size(), 1u) << "the test's end of its connection";
  EXPECT_EQ(queuedBytes(mine[0], 2s), 0u);
  ASSERT_EQ(::write(server, "keys", 4), 4);
  EXPECT_EQ(queuedBytes(mine[0], 2s), 4u);
  char read[4];
  ASSERT_EQ(::read(client, read, sizeof(read)), 4);
  EXPECT_EQ(queuedBytes(mine[0], 2s), 0u);
  ::close(client);
  EXPECT_FALSE(queuedBytes(mine[0], 2s).has_value()) << "a closed socket is gone";
  ::close(server);
  ::close(listener);
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace norvale::computer::sway
