#include "computer/platform/sway/sway_ipc.h"

#include "computer/platform/sway/unix_socket.h"
#include "shared/text_bounds.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace norvale::computer::sway {
namespace {

using Clock = std::chrono::steady_clock;
using Deadline = Clock::time_point;

constexpr std::string_view kMagic = "i3-ipc";
constexpr std::size_t kHeaderBytes = kMagic.size() + 2 * sizeof(std::uint32_t);

// Events kept while waiting for a reply on the event connection: far more
// than one keystroke's time brings, few enough to bound the memory.
constexpr std::size_t kMaxQueuedEvents = 10000;

std::string typeName(std::uint32_t type) {
  switch (type) {
    case static_cast<std::uint32_t>(IpcMessage::Command):
      return "RUN_COMMAND";
    case static_cast<std::uint32_t>(IpcMessage::Subscribe):
      return "SUBSCRIBE";
    case static_cast<std::uint32_t>(IpcMessage::GetTree):
      return "GET_TREE";
    case static_cast<std::uint32_t>(IpcMessage::GetVersion):
      return "GET_VERSION";
    default:
      return "message type " + std::to_string(type);
  }
}

[[noreturn]] void fail(IpcFault fault, const std::string& what) { throw SwayIpcError(fault, "sway IPC: " + what); }

[[noreturn]] void failSystem(const char* call, int error) {
  fail(IpcFault::System, std::string(call) + ": " + std::strerror(error));
}

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// Waits until `fd` is ready for `events` or the deadline passes; false on
// the deadline. Hang-ups count as ready: the next read or write reports them.
bool waitFor(int fd, short events, Deadline deadline) {
  for (;;) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    left = std::clamp<std::int64_t>(left, 0, 60'000);
    pollfd entry{fd, events, 0};
    int ready = ::poll(&entry, 1, static_cast<int>(left));
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) failSystem("poll", errno);
    if (ready == 0 && left == 0) return false;
  }
}

int connectTo(const std::string& path, Deadline deadline) {
  UnixConnection connection = connectUnixSocket(path, deadline);
  switch (connection.outcome) {
    case UnixConnection::Outcome::Connected:
      return connection.fd;
    case UnixConnection::Outcome::NotListening:
      fail(IpcFault::NoSocket, connection.reason);
    case UnixConnection::Outcome::Timeout:
      fail(IpcFault::Timeout, connection.reason);
    case UnixConnection::Outcome::Failed:
      break;
  }
  fail(IpcFault::System, connection.reason);
}

void sendAll(int fd, std::string_view bytes, Deadline deadline, std::uint32_t type) {
  while (!bytes.empty()) {
    ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(sent));
      continue;
    }
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!waitFor(fd, POLLOUT, deadline)) fail(IpcFault::Timeout, "sending " + typeName(type) + " timed out");
      continue;
    }
    if (sent < 0 && (errno == EPIPE || errno == ECONNRESET)) {
      fail(IpcFault::Closed, "the compositor closed the connection during " + typeName(type));
    }
    failSystem("send", errno);
  }
}

void readExact(int fd, char* into, std::size_t size, Deadline deadline, const std::string& what) {
  while (size > 0) {
    ssize_t got = ::recv(fd, into, size, 0);
    if (got > 0) {
      into += got;
      size -= static_cast<std::size_t>(got);
      continue;
    }
    if (got == 0) fail(IpcFault::Closed, "the compositor closed the connection before the end of " + what);
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (!waitFor(fd, POLLIN, deadline)) fail(IpcFault::Timeout, "no complete " + what + " in time");
      continue;
    }
    if (errno == ECONNRESET) fail(IpcFault::Closed, "the compositor reset the connection during " + what);
    failSystem("recv", errno);
  }
}

struct Message {
  std::uint32_t type = 0;
  std::string payload;
};

Message readMessage(int fd, Deadline deadline, std::size_t maxBytes, const std::string& what) {
  std::array<char, kHeaderBytes> header{};
  readExact(fd, header.data(), header.size(), deadline, what);
  if (std::string_view(header.data(), kMagic.size()) != kMagic)
    fail(IpcFault::Malformed, what + " has no i3-ipc magic");
  std::uint32_t length = 0;
  Message message;
  std::memcpy(&length, header.data() + kMagic.size(), sizeof(length));
  std::memcpy(&message.type, header.data() + kMagic.size() + sizeof(length), sizeof(message.type));
  if (length > maxBytes) {
    fail(IpcFault::TooLarge,
         what + " of " + std::to_string(length) + " bytes exceeds the limit of " + std::to_string(maxBytes));
  }
  message.payload.resize(length);
  readExact(fd, message.payload.data(), length, deadline, what);
  return message;
}

// The text with each ill-formed UTF-8 sequence (a maximal part of one)
// replaced by U+FFFD. sway passes titles through as the clients set them, and
// an X11 client's Latin-1 WM_NAME is no UTF-8: one such title must not make
// the whole tree unreadable. Bytes outside strings stay JSON errors.
std::string wellFormed(std::string_view text) {
  constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    auto lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) {
      out.push_back(text[i++]);
      continue;
    }
    int need = 0;
    unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
      need = 1;
    } else if (lead == 0xE0) {
      need = 2, low = 0xA0;
    } else if ((lead >= 0xE1 && lead <= 0xEC) || lead == 0xEE || lead == 0xEF) {
      need = 2;
    } else if (lead == 0xED) {
      need = 2, high = 0x9F;
    } else if (lead == 0xF0) {
      need = 3, low = 0x90;
    } else if (lead >= 0xF1 && lead <= 0xF3) {
      need = 3;
    } else if (lead == 0xF4) {
      need = 3, high = 0x8F;
    }
    std::size_t end = i + 1;
    int got = 0;
    while (need > 0 && got < need && end < text.size()) {
      auto next = static_cast<unsigned char>(text[end]);
      if (next < (got == 0 ? low : 0x80) || next > (got == 0 ? high : 0xBF)) break;
      ++end, ++got;
    }
    if (need > 0 && got == need) {
      out.append(text.substr(i, end - i));
    } else {
      out.append(kReplacement);
    }
    i = end;
  }
  return out;
}

json::Value parsePayload(const Message& message, const std::string& what) {
  auto value = json::parse(wellFormed(message.payload));
  if (!value) fail(IpcFault::Malformed, what + " is not JSON");
  return std::move(*value);
}

std::string frame(IpcMessage type, std::string_view payload) {
  std::string bytes(kMagic);
  auto length = static_cast<std::uint32_t>(payload.size());
  auto code = static_cast<std::uint32_t>(type);
  bytes.append(reinterpret_cast<const char*>(&length), sizeof(length));
  bytes.append(reinterpret_cast<const char*>(&code), sizeof(code));
  bytes.append(payload);
  return bytes;
}

// Sends one request on `fd` and reads its reply before the deadline.
json::Value exchange(int fd, IpcMessage type, std::string_view payload, const IpcLimits& limits, Deadline deadline) {
  auto code = static_cast<std::uint32_t>(type);
  if (payload.size() > limits.maxReplyBytes) fail(IpcFault::TooLarge, typeName(code) + " request too large");
  sendAll(fd, frame(type, payload), deadline, code);
  std::string what = "reply to " + typeName(code);
  Message reply = readMessage(fd, deadline, limits.maxReplyBytes, what);
  if (reply.type != code) fail(IpcFault::Malformed, what + " came as " + typeName(reply.type));
  return parsePayload(reply, what);
}

}  // namespace

SwayIpc::SwayIpc(std::string socketPath, IpcLimits limits) : path_(std::move(socketPath)), limits_(limits) {}

SwayIpc SwayIpc::fromEnvironment(IpcLimits limits) {
  const char* path = std::getenv("SWAYSOCK");
  if (path == nullptr || *path == '\0') fail(IpcFault::NoSocket, "SWAYSOCK is not set");
  return SwayIpc(path, limits);
}

SwayIpc::~SwayIpc() { close(); }

SwayIpc::SwayIpc(SwayIpc&& other) noexcept
    : path_(std::move(other.path_)), limits_(other.limits_), fd_(std::exchange(other.fd_, -1)) {}

SwayIpc& SwayIpc::operator=(SwayIpc&& other) noexcept {
  if (this != &other) {
    close();
    path_ = std::move(other.path_);
    limits_ = other.limits_;
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

void SwayIpc::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

json::Value SwayIpc::request(IpcMessage type, std::string_view payload) {
  try {
    Deadline deadline = Clock::now() + limits_.timeout;
    if (fd_ < 0) fd_ = connectTo(path_, deadline);
    return exchange(fd_, type, payload, limits_, deadline);
  } catch (...) {
    close();
    throw;
  }
}

json::Object SwayIpc::getTree() {
  json::Value tree = request(IpcMessage::GetTree);
  if (!tree.is_object()) fail(IpcFault::Malformed, "reply to GET_TREE is not an object");
  return std::move(tree.as_object());
}

void SwayIpc::command(std::string_view text) {
  json::Value reply = request(IpcMessage::Command, text);
  if (!reply.is_array() || reply.as_array().empty()) {
    fail(IpcFault::Malformed, "reply to RUN_COMMAND is not a list of results");
  }
  for (const json::Value& result : reply.as_array()) {
    const json::Value* success = result.is_object() ? result.as_object().if_contains("success") : nullptr;
    if (success == nullptr || !success->is_bool())
      fail(IpcFault::Malformed, "a RUN_COMMAND result has no success flag");
    if (success->as_bool()) continue;
    const json::Value* error = result.as_object().if_contains("error");
    std::string reason = error != nullptr && error->is_string() ? bounded(error->as_string()) : "no reason given";
    fail(IpcFault::Refused, "sway refused \"" + bounded(text) + "\": " + reason);
  }
}

void SwayIpc::focus(std::int64_t conId) {
  if (conId <= 0) fail(IpcFault::Refused, "no container has id " + std::to_string(conId));
  command("[con_id=" + std::to_string(conId) + "] focus");
}

SwayEvents SwayEvents::subscribe(const std::string& socketPath, IpcLimits limits) {
  Deadline deadline = Clock::now() + limits.timeout;
  Descriptor fd(connectTo(socketPath, deadline));
  json::Value reply = exchange(fd.get(), IpcMessage::Subscribe, R"(["window","workspace"])", limits, deadline);
  const json::Value* success = reply.is_object() ? reply.as_object().if_contains("success") : nullptr;
  if (success == nullptr || !success->is_bool()) fail(IpcFault::Malformed, "reply to SUBSCRIBE has no success flag");
  if (!success->as_bool()) fail(IpcFault::Refused, "sway refused the subscription to window events");
  return SwayEvents(fd.release(), limits);
}

SwayEvents::~SwayEvents() {
  if (fd_ >= 0) ::close(fd_);
}

SwayEvents::SwayEvents(SwayEvents&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), limits_(other.limits_), queued_(std::move(other.queued_)) {}

SwayEvents& SwayEvents::operator=(SwayEvents&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    limits_ = other.limits_;
    queued_ = std::move(other.queued_);
  }
  return *this;
}

std::optional<IpcEvent> SwayEvents::next(std::chrono::milliseconds wait) {
  if (!queued_.empty()) {
    IpcEvent event = std::move(queued_.front());
    queued_.pop_front();
    return event;
  }
  if (fd_ < 0) fail(IpcFault::Closed, "the event connection is closed");
  try {
    if (!waitFor(fd_, POLLIN, Clock::now() + wait)) return std::nullopt;
    Message message = readMessage(fd_, Clock::now() + limits_.timeout, limits_.maxReplyBytes, "event");
    if ((message.type & kIpcEventBit) == 0) fail(IpcFault::Malformed, "a reply came where an event was due");
    return IpcEvent{message.type, parsePayload(message, "event")};
  } catch (...) {
    ::close(std::exchange(fd_, -1));
    throw;
  }
}

void SwayEvents::sync() {
  if (fd_ < 0) fail(IpcFault::Closed, "the event connection is closed");
  try {
    const Deadline deadline = Clock::now() + limits_.timeout;
    const auto code = static_cast<std::uint32_t>(IpcMessage::GetVersion);
    sendAll(fd_, frame(IpcMessage::GetVersion, {}), deadline, code);
    while (true) {
      Message message = readMessage(fd_, deadline, limits_.maxReplyBytes, "reply to GET_VERSION");
      if (message.type == code) return;
      if ((message.type & kIpcEventBit) == 0)
        fail(IpcFault::Malformed, "reply to GET_VERSION came as " + typeName(message.type));
      if (queued_.size() >= kMaxQueuedEvents)
        fail(IpcFault::TooLarge, "more events than are kept before the reply to GET_VERSION");
      queued_.push_back(IpcEvent{message.type, parsePayload(message, "event")});
    }
  } catch (...) {
    queued_.clear();
    ::close(std::exchange(fd_, -1));
    throw;
  }
}

}  // namespace norvale::computer::sway
