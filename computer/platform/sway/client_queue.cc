#include "computer/platform/sway/client_queue.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <linux/unix_diag.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <unordered_map>

namespace norvale::computer::sway {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kMaxSockets = 1000000;
constexpr std::uint32_t kShow = UDIAG_SHOW_NAME | UDIAG_SHOW_PEER | UDIAG_SHOW_RQLEN;

class Netlink {
 public:
  Netlink() : fd_(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG)) {}
  ~Netlink() {
    if (fd_ >= 0) ::close(fd_);
  }
  Netlink(const Netlink&) = delete;
  Netlink& operator=(const Netlink&) = delete;

  bool ask(const unix_diag_req& question, bool dump) {
    if (fd_ < 0) return false;
    struct {
      nlmsghdr header;
      unix_diag_req request;
    } message{};
    message.header.nlmsg_len = sizeof(message);
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = static_cast<std::uint16_t>(NLM_F_REQUEST | (dump ? NLM_F_DUMP : 0));
    message.request = question;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    return ::sendto(fd_, &message, sizeof(message), 0, reinterpret_cast<sockaddr*>(&kernel), sizeof(kernel)) ==
           static_cast<ssize_t>(sizeof(message));
  }

  // Calls `take` for each socket answered until the answer ends; false on
  // an error, a timeout or a malformed answer.
  template <typename Take>
  bool answers(Clock::time_point deadline, bool dump, Take take) {
    alignas(nlmsghdr) char buffer[32768];
    while (true) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      pollfd entry{fd_, POLLIN, 0};
      if (left <= 0 || ::poll(&entry, 1, static_cast<int>(left)) != 1) return false;
      const ssize_t got = ::recv(fd_, buffer, sizeof(buffer), 0);
      if (got <= 0) return false;
      auto length = static_cast<unsigned>(got);
      for (auto* header = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(header, length);
           header = NLMSG_NEXT(header, length)) {
        if (header->nlmsg_type == NLMSG_DONE) return true;
        if (header->nlmsg_type == NLMSG_ERROR) return false;
        if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY || header->nlmsg_len < NLMSG_LENGTH(sizeof(unix_diag_msg)))
          return false;
        const auto* message = static_cast<const unix_diag_msg*>(NLMSG_DATA(header));
        UnixSocket socket;
        socket.inode = message->udiag_ino;
        socket.cookie[0] = message->udiag_cookie[0];
        socket.cookie[1] = message->udiag_cookie[1];
        int attributes = static_cast<int>(header->nlmsg_len - NLMSG_LENGTH(sizeof(unix_diag_msg)));
        for (auto* attribute = reinterpret_cast<const rtattr*>(message + 1); RTA_OK(attribute, attributes);
             attribute = RTA_NEXT(attribute, attributes)) {
          const auto* data = static_cast<const char*>(RTA_DATA(attribute));
          const std::size_t size = RTA_PAYLOAD(attribute);
          if (attribute->rta_type == UNIX_DIAG_NAME) {
            // The address as bound: a path ends in its terminating zero.
            socket.path.assign(data, size);
            while (socket.path.size() > 1 && socket.path.back() == '\0') socket.path.pop_back();
          } else if (attribute->rta_type == UNIX_DIAG_PEER && size >= sizeof(std::uint32_t)) {
            std::memcpy(&socket.peer, data, sizeof(std::uint32_t));
          } else if (attribute->rta_type == UNIX_DIAG_RQLEN && size >= sizeof(unix_diag_rqlen)) {
            unix_diag_rqlen queue{};
            std::memcpy(&queue, data, sizeof(queue));
            socket.queued = queue.udiag_rqueue;
          }
        }
        if (!take(std::move(socket))) return false;
        if (!dump) return true;
      }
    }
  }

 private:
  int fd_;
};

}  // namespace

std::optional<std::vector<UnixSocket>> unixSockets(std::chrono::milliseconds limit) {
  Netlink netlink;
  unix_diag_req question{};
  question.sdiag_family = AF_UNIX;
  question.udiag_states = ~0u;
  question.udiag_show = kShow;
  if (!netlink.ask(question, true)) return std::nullopt;
  std::vector<UnixSocket> sockets;
  const bool whole = netlink.answers(Clock::now() + limit, true, [&](UnixSocket socket) {
    sockets.push_back(std::move(socket));
    return sockets.size() < kMaxSockets;
  });
  if (!whole) return std::nullopt;
  return sockets;
}

std::optional<std::uint32_t> queuedBytes(const UnixSocket& socket, std::chrono::milliseconds limit) {
  Netlink netlink;
  unix_diag_req question{};
  question.sdiag_family = AF_UNIX;
  question.udiag_states = ~0u;
  question.udiag_ino = socket.inode;
  question.udiag_show = UDIAG_SHOW_RQLEN;
  question.udiag_cookie[0] = socket.cookie[0];
  question.udiag_cookie[1] = socket.cookie[1];
  if (!netlink.ask(question, false)) return std::nullopt;
  std::optional<std::uint32_t> queued;
  const bool answered = netlink.answers(Clock::now() + limit, false, [&](UnixSocket answer) {
    if (answer.inode == socket.inode) queued = answer.queued;
    return true;
  });
  if (!answered) return std::nullopt;
  return queued;
}

std::vector<std::uint32_t> socketInodes(pid_t pid) {
  std::vector<std::uint32_t> inodes;
  std::error_code error;
  const std::filesystem::path folder = "/proc/" + std::to_string(pid) + "/fd";
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    std::error_code linkError;
    const std::string target = std::filesystem::read_symlink(it->path(), linkError).string();
    constexpr std::string_view kPrefix = "socket:[";
    if (linkError || !target.starts_with(kPrefix) || !target.ends_with("]")) continue;
    const std::string number = target.substr(kPrefix.size(), target.size() - kPrefix.size() - 1);
    char* rest = nullptr;
    const unsigned long value = std::strtoul(number.c_str(), &rest, 10);
    if (rest != nullptr && *rest == '\0' && value <= UINT32_MAX) inodes.push_back(static_cast<std::uint32_t>(value));
  }
  return inodes;
}

std::vector<UnixSocket> connectionsTo(const std::vector<UnixSocket>& sockets, const std::vector<std::uint32_t>& own,
                                      const std::string& displayPath) {
  std::unordered_map<std::uint32_t, const UnixSocket*> byInode;
  for (const UnixSocket& socket : sockets) byInode.emplace(socket.inode, &socket);
  std::vector<UnixSocket> found;
  for (std::uint32_t inode : own) {
    auto mine = byInode.find(inode);
    if (mine == byInode.end() || mine->second->peer == 0) continue;
    auto other = byInode.find(mine->second->peer);
    if (other == byInode.end() || other->second->path != displayPath) continue;
    if (std::none_of(found.begin(), found.end(), [&](const UnixSocket& s) { return s.inode == inode; }))
      found.push_back(*mine->second);
  }
  return found;
}

}  // namespace norvale::computer::sway
