// KwinClient: the host's Wayland connection to KWin. Through it, plasma
// window management (every window's uuid, pid, app id, title, geometry,
// state, parent and the stacking order) and fake input (pointer motion in
// global coordinates, buttons, wheel, evdev keys); the seat's keyboard only
// for the keymap KWin gives clients.
//
// KWin offers both interfaces only to a program whose desktop file names
// its executable and lists them (X-KDE-Wayland-Interfaces); without them
// the connection still stands and says which are missing. Every wait is
// bounded; a KWin that stops answering or goes away is a WaylandError, and
// the client is not used again after one.
#pragma once

#include "computer/platform/kde/kde_windows.h"
#include "computer/platform/sway/wayland_connection.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace norvale::computer::kde {

using sway::WaylandConnection;
using sway::WaylandError;
using sway::WaylandFault;

class KwinClient {
 public:
  // Connects and lists what KWin offers this process. Throws WaylandError
  // when there is no compositor.
  static std::unique_ptr<KwinClient> connect(const std::string& display, std::chrono::milliseconds timeout);
  ~KwinClient();
  KwinClient(const KwinClient&) = delete;
  KwinClient& operator=(const KwinClient&) = delete;

  bool windowsOffered() const { return management_ != nullptr; }
  bool inputOffered() const { return fakeInput_ != nullptr; }
  bool broken() const { return connection_->broken(); }

  // Waits until KWin has sent everything up to now (the windows new since
  // the last read included, each with its initial state), and returns the
  // windows front to back. Throws WaylandError.
  KdeDesktop read();
  // Takes what KWin has sent already, without waiting; true when anything
  // about the windows changed since the last call. Throws WaylandError.
  bool takeChanged();

  // Asks KWin to activate the window (unminimised). False when it is gone.
  bool activate(std::uint32_t id);

  // Fake input; each is sent at once. Throws WaylandError.
  void moveTo(double x, double y);
  void button(std::uint32_t code, bool press);
  void axis(std::uint32_t axis, double value);
  void key(std::uint32_t code, bool press);
  // Returns once KWin has handled every request sent.
  void sync(const std::string& what);

  // The keymap KWin gives its clients (XKB text); empty before it came.
  const std::string& keymap() const { return keymap_; }
  std::uint32_t keymapSerial() const { return keymapSerial_; }

  struct Window;  // one org_kde_plasma_window and what it said

 private:
  KwinClient() = default;
  std::uint32_t hostId(const std::string& uuid);
  void flush(const std::string& what);
  // Throws when KWin no longer lists the global of a bound `interface`.
  void withdrawn(void* bound, const char* interface) const;
  // Throws unless fake input is bound and still offered.
  void checkInput(const std::string& what) const;

  std::unique_ptr<WaylandConnection> connection_;
  void* management_ = nullptr;  // org_kde_plasma_window_management
  void* fakeInput_ = nullptr;   // org_kde_kwin_fake_input
  void* seat_ = nullptr;
  void* keyboard_ = nullptr;
  std::uint32_t managementVersion_ = 0;
  std::map<std::string, std::unique_ptr<Window>> windows_;  // by uuid
  std::vector<std::string> stacking_;                       // bottom to top
  std::map<std::string, std::uint32_t> hostIds_;
  std::uint32_t nextId_ = 1;
  bool changed_ = false;
  std::string keymap_;
  std::uint32_t keymapSerial_ = 0;

  friend struct KwinListeners;
};

}  // namespace norvale::computer::kde
