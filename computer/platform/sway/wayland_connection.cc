#include "computer/platform/sway/wayland_connection.h"

#include "computer/platform/sway/unix_socket.h"

#include <wayland-client.h>

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace norvale::computer::sway {

// Globals beyond this count are ignored: a compositor offers a few dozen.
constexpr std::size_t kMaxGlobals = 512;

struct RegistryListener {
  static void global(void* data, wl_registry*, std::uint32_t name, const char* interface, std::uint32_t version) {
    auto* connection = static_cast<WaylandConnection*>(data);
    if (connection->globals_.size() >= kMaxGlobals || interface == nullptr) return;
    connection->globals_.push_back({name, std::string(interface).substr(0, 200), version});
  }
  static void globalRemove(void* data, wl_registry*, std::uint32_t name) {
    auto& globals = static_cast<WaylandConnection*>(data)->globals_;
    std::erase_if(globals, [&](const WaylandConnection::Global& global) { return global.name == name; });
  }
};

namespace {
const wl_registry_listener kRegistryListener = {RegistryListener::global, RegistryListener::globalRemove};
}

std::unique_ptr<WaylandConnection> WaylandConnection::connect(const std::string& display,
                                                              std::chrono::milliseconds timeout) {
  std::unique_ptr<WaylandConnection> connection(new WaylandConnection());
  connection->timeout_ = timeout;
  // The socket is connected here, not by wl_display_connect, whose blocking
  // connect would wait on a stopped compositor with a full listen queue.
  std::string path = display;
  if (!display.starts_with("/")) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr || *runtime != '/' || display.empty()) {
      throw WaylandError(WaylandFault::NoCompositor,
                         "no Wayland socket: display \"" + display + "\" needs XDG_RUNTIME_DIR");
    }
    path = std::string(runtime) + "/" + display;
  }
  UnixConnection socket = connectUnixSocket(path, Clock::now() + timeout);
  if (socket.outcome == UnixConnection::Outcome::Timeout) throw WaylandError(WaylandFault::Timeout, socket.reason);
  if (socket.outcome != UnixConnection::Outcome::Connected) {
    throw WaylandError(WaylandFault::NoCompositor, socket.reason);
  }
  connection->display_ = wl_display_connect_to_fd(socket.fd);  // owns the socket from here, also on failure
  if (connection->display_ == nullptr) {
    throw WaylandError(WaylandFault::NoCompositor, "cannot use the Wayland connection to " + path);
  }
  connection->registry_ = wl_display_get_registry(connection->display_);
  wl_registry_add_listener(connection->registry_, &kRegistryListener, connection.get());
  connection->roundtrip("listing the globals");
  return connection;
}

WaylandConnection::~WaylandConnection() {
  if (registry_ != nullptr) wl_registry_destroy(registry_);
  if (display_ != nullptr) wl_display_disconnect(display_);
}

void* WaylandConnection::bind(const wl_interface& interface, std::uint32_t maxVersion, std::uint32_t* version) {
  for (const Global& global : globals_) {
    if (global.interface != interface.name) continue;
    std::uint32_t chosen =
        std::min<std::uint32_t>({global.version, maxVersion, static_cast<std::uint32_t>(interface.version)});
    if (version != nullptr) *version = chosen;
    return wl_registry_bind(registry_, global.name, &interface, chosen);
  }
  return nullptr;
}

void* WaylandConnection::bind(const Global& global, const wl_interface& interface, std::uint32_t maxVersion) {
  std::uint32_t chosen =
      std::min<std::uint32_t>({global.version, maxVersion, static_cast<std::uint32_t>(interface.version)});
  return wl_registry_bind(registry_, global.name, &interface, chosen);
}

void WaylandConnection::checkUsable(const std::string& what) const {
  if (broken_) throw WaylandError(WaylandFault::Closed, "the Wayland connection failed before " + what);
}

void WaylandConnection::breakWith(WaylandFault fault, const std::string& what) {
  broken_ = true;
  std::string reason = what;
  if (int code = wl_display_get_error(display_); code != 0) {
    reason += std::string(" (") + (code == EPROTO ? "protocol error" : std::strerror(code)) + ")";
  }
  throw WaylandError(fault, reason);
}

void WaylandConnection::flush(Clock::time_point deadline, const std::string& what) {
  checkUsable(what);
  while (wl_display_flush(display_) < 0) {
    if (errno != EAGAIN) breakWith(WaylandFault::Closed, "the compositor went away " + what);
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd entry{wl_display_get_fd(display_), POLLOUT, 0};
    int ready = left > 0 ? ::poll(&entry, 1, static_cast<int>(left)) : 0;
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) breakWith(WaylandFault::Timeout, "the compositor took nothing in time " + what);
    if (ready < 0) breakWith(WaylandFault::Closed, std::string("poll: ") + std::strerror(errno));
    if ((entry.revents & (POLLHUP | POLLERR)) != 0) breakWith(WaylandFault::Closed, "the compositor went away " + what);
  }
}

void WaylandConnection::dispatchUntil(const std::function<bool()>& done, Clock::time_point deadline,
                                      const std::string& what) {
  checkUsable(what);
  while (!done()) {
    if (wl_display_prepare_read(display_) != 0) {
      if (wl_display_dispatch_pending(display_) < 0) breakWith(WaylandFault::Closed, "the connection broke " + what);
      continue;
    }
    short events = POLLIN;
    if (wl_display_flush(display_) < 0) {
      if (errno != EAGAIN) {
        wl_display_cancel_read(display_);
        breakWith(WaylandFault::Closed, "the compositor went away " + what);
      }
      events |= POLLOUT;
    }
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd entry{wl_display_get_fd(display_), events, 0};
    int ready = left > 0 ? ::poll(&entry, 1, static_cast<int>(left)) : 0;
    if (ready <= 0 || (entry.revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
      wl_display_cancel_read(display_);
      if (ready < 0 && errno == EINTR) continue;
      if (ready == 0) breakWith(WaylandFault::Timeout, "no answer in time " + what);
      if (ready < 0) breakWith(WaylandFault::Closed, std::string("poll: ") + std::strerror(errno));
      continue;  // only writable: flush again
    }
    if (wl_display_read_events(display_) < 0 || wl_display_dispatch_pending(display_) < 0) {
      breakWith(WaylandFault::Closed, "the compositor went away " + what);
    }
  }
}

void WaylandConnection::roundtrip(const std::string& what) {
  bool done = false;
  static const wl_callback_listener listener = {
      [](void* data, wl_callback* callback, std::uint32_t) {
        *static_cast<bool*>(data) = true;
        wl_callback_destroy(callback);
      },
  };
  checkUsable(what);
  wl_callback* callback = wl_display_sync(display_);
  wl_callback_add_listener(callback, &listener, &done);
  try {
    dispatchUntil([&] { return done; }, Clock::now() + timeout_, what);
  } catch (const WaylandError&) {
    // Unanswered: the callback (and its pointer to `done`) goes now.
    if (!done) wl_callback_destroy(callback);
    throw;
  }
}

}  // namespace norvale::computer::sway
