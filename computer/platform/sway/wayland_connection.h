// WaylandConnection: a client connection to a compositor whose every wait is
// bounded: connecting, listing the globals, sending requests and waiting for
// the compositor to have handled them. A compositor that stops answering is a
// Timeout, one that goes away (or ends the connection with a protocol error)
// is Closed; after either, the connection refuses every later use, so that a
// late answer is never taken for the answer to a later request.
#pragma once

#include "computer/platform/platform.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct wl_display;
struct wl_registry;
struct wl_interface;

namespace norvale::computer::sway {

enum class WaylandFault {
  NoCompositor,  // no socket to connect to, or a global the caller needs is missing
  Timeout,       // the compositor did not answer within the time limit
  Closed,        // the connection broke, or the compositor ended it with a protocol error
};

class WaylandError : public PlatformError {
 public:
  WaylandError(WaylandFault fault, const std::string& what) : PlatformError(what), fault_(fault) {}
  WaylandFault fault() const { return fault_; }

 private:
  WaylandFault fault_;
};

class WaylandConnection {
 public:
  using Clock = std::chrono::steady_clock;

  struct Global {
    std::uint32_t name = 0;
    std::string interface;
    std::uint32_t version = 0;
  };

  // Connects to `display` (a WAYLAND_DISPLAY value: a socket name in
  // $XDG_RUNTIME_DIR or an absolute path) and lists the globals. Throws
  // WaylandError.
  static std::unique_ptr<WaylandConnection> connect(const std::string& display, std::chrono::milliseconds timeout);
  ~WaylandConnection();
  WaylandConnection(const WaylandConnection&) = delete;
  WaylandConnection& operator=(const WaylandConnection&) = delete;

  wl_display* display() const { return display_; }
  std::chrono::milliseconds timeout() const { return timeout_; }
  const std::vector<Global>& globals() const { return globals_; }

  // Binds the first global of `interface` at the highest version up to
  // `maxVersion` that it offers; nullptr when there is none. `version`
  // receives the bound version.
  void* bind(const wl_interface& interface, std::uint32_t maxVersion, std::uint32_t* version = nullptr);
  // Binds one listed global (for interfaces offered more than once, such as
  // outputs) at the highest version up to `maxVersion`.
  void* bind(const Global& global, const wl_interface& interface, std::uint32_t maxVersion);

  // Sends what is queued, waiting (until the deadline) while the socket is
  // full. Throws WaylandError.
  void flush(Clock::time_point deadline, const std::string& what);
  // Waits until the compositor has handled every request sent so far.
  void roundtrip(const std::string& what);
  // Dispatches events until `done` holds; never waits past the deadline.
  void dispatchUntil(const std::function<bool()>& done, Clock::time_point deadline, const std::string& what);

  // True once a fault ended the connection's use.
  bool broken() const { return broken_; }
  // Throws Closed when the connection is broken.
  void checkUsable(const std::string& what) const;

 private:
  WaylandConnection() = default;
  [[noreturn]] void breakWith(WaylandFault fault, const std::string& what);

  wl_display* display_ = nullptr;
  wl_registry* registry_ = nullptr;
  std::chrono::milliseconds timeout_{2000};
  std::vector<Global> globals_;
  bool broken_ = false;

  friend struct RegistryListener;
};

}  // namespace norvale::computer::sway
