// SwayIpc: requests to sway over its IPC socket ($SWAYSOCK), the i3 framing
// ("i3-ipc", then payload length and message type as 32-bit integers in the
// host's byte order, then the JSON payload). SwayEvents: a second connection
// subscribed to window events.
//
// Every request is bounded: it gives up after the timeout (the calling thread
// never waits longer), refuses a reply larger than the size limit, and turns
// a reply that is not one well-formed JSON message of the expected type into
// an error. A compositor that is gone or stopped is an error, never a hang
// or an empty success.
#pragma once

#include "computer/platform/platform.h"
#include "shared/json.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

namespace norvale::computer::sway {

// The message types of the IPC that this client uses.
enum class IpcMessage : std::uint32_t {
  Command = 0,
  Subscribe = 2,
  GetTree = 4,
  GetVersion = 7,
};

// Event types arrive with the high bit set; "workspace" is 0, "window" 3.
inline constexpr std::uint32_t kIpcEventBit = 0x80000000u;
inline constexpr std::uint32_t kIpcWorkspaceEvent = kIpcEventBit | 0u;
inline constexpr std::uint32_t kIpcWindowEvent = kIpcEventBit | 3u;

struct IpcLimits {
  std::chrono::milliseconds timeout{2000};          // per request: connect, send and reply
  std::size_t maxReplyBytes = 16u * 1024u * 1024u;  // a get_tree of five windows is 17 KB
};

// What went wrong, for callers that react differently (a timeout may pass, a
// closed socket means the compositor is gone).
enum class IpcFault {
  NoSocket,   // $SWAYSOCK unset, too long for a socket address, or nobody listens there
  Timeout,    // no complete reply within the time limit
  Closed,     // the compositor closed the connection (it exited or crashed)
  TooLarge,   // the announced reply exceeds the size limit
  Malformed,  // bad magic, a reply of another type, not JSON, or not the expected shape
  Refused,    // sway answered, but refused the command
  System,     // a system call failed otherwise
};

class SwayIpcError : public PlatformError {
 public:
  SwayIpcError(IpcFault fault, const std::string& what) : PlatformError(what), fault_(fault) {}
  IpcFault fault() const { return fault_; }

 private:
  IpcFault fault_;
};

// One request connection. Not thread-safe; use from one thread. A fault
// closes the connection (a late reply must never be taken for the answer to a
// later request); the next request connects again.
class SwayIpc {
 public:
  explicit SwayIpc(std::string socketPath, IpcLimits limits = {});
  // From $SWAYSOCK; throws SwayIpcError (NoSocket) when it is unset or empty.
  static SwayIpc fromEnvironment(IpcLimits limits = {});
  ~SwayIpc();
  SwayIpc(SwayIpc&& other) noexcept;
  SwayIpc& operator=(SwayIpc&& other) noexcept;
  SwayIpc(const SwayIpc&) = delete;
  SwayIpc& operator=(const SwayIpc&) = delete;

  // One request and its reply, parsed. Throws SwayIpcError.
  json::Value request(IpcMessage type, std::string_view payload = {});

  // The whole layout tree: an object (the root node). Throws SwayIpcError.
  json::Object getTree();

  // Runs one command (e.g. "[con_id=7] focus"); throws SwayIpcError, Refused
  // with sway's reason when any part of it failed.
  void command(std::string_view text);
  void focus(std::int64_t conId);

  const std::string& socketPath() const { return path_; }

 private:
  std::string path_;
  IpcLimits limits_;
  int fd_ = -1;

  void close();
};

struct IpcEvent {
  std::uint32_t type = 0;  // with kIpcEventBit set
  json::Value payload;
};

// A connection subscribed to sway's window events ("new", "close", "focus",
// "title", "move", "fullscreen_mode", ...) and workspace events ("focus",
// "init", "empty", "move", ...). Its descriptor may be polled.
class SwayEvents {
 public:
  // Connects and subscribes; throws SwayIpcError.
  static SwayEvents subscribe(const std::string& socketPath, IpcLimits limits = {});
  ~SwayEvents();
  SwayEvents(SwayEvents&& other) noexcept;
  SwayEvents& operator=(SwayEvents&& other) noexcept;
  SwayEvents(const SwayEvents&) = delete;
  SwayEvents& operator=(const SwayEvents&) = delete;

  // The next event, waiting at most `wait` for one to begin; nothing when
  // none began. Once an event has begun, the rest must arrive within the
  // request time limit. Throws SwayIpcError; after a fault the connection is
  // closed and every later call throws Closed.
  std::optional<IpcEvent> next(std::chrono::milliseconds wait);

  // Makes every event sway sent before it handles this call readable by
  // next(): one small request (GET_VERSION) on this connection, whose reply
  // comes after the events sway queued for it before, which are kept.
  // Bounded by the request time limit; throws SwayIpcError like next().
  void sync();

  int descriptor() const { return fd_; }

 private:
  SwayEvents(int fd, IpcLimits limits) : fd_(fd), limits_(limits) {}
  int fd_ = -1;
  IpcLimits limits_;
  std::deque<IpcEvent> queued_;
};

}  // namespace norvale::computer::sway
