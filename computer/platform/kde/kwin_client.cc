#include "computer/platform/kde/kwin_client.h"

#include "fake-input-client-protocol.h"
#include "plasma-window-management-client-protocol.h"

#include <wayland-client.h>

#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace norvale::computer::kde {
namespace {

using Clock = std::chrono::steady_clock;

// More windows than this are not followed (a desktop has a few dozen).
constexpr std::size_t kMaxWindows = 1000;
constexpr std::size_t kMaxText = 4096;
constexpr std::uint32_t kMaxKeymapBytes = 1 << 20;
// New windows are asked for their state while KWin answers the first
// round trip; one more brings it.
constexpr int kReadRounds = 3;

std::string bounded(const char* text) { return text ? std::string(text).substr(0, kMaxText) : std::string(); }

}  // namespace

struct KwinClient::Window {
  KwinClient* client = nullptr;
  org_kde_plasma_window* proxy = nullptr;
  KdeWindow facts;
  org_kde_plasma_window* parentProxy = nullptr;
  bool unmapped = false;
};

struct KwinListeners {
  // --- org_kde_plasma_window -------------------------------------------------
  static KwinClient::Window& of(void* data) { return *static_cast<KwinClient::Window*>(data); }
  static void changed(void* data) { of(data).client->changed_ = true; }
  static void title(void* data, org_kde_plasma_window*, const char* title) {
    of(data).facts.title = bounded(title);
    changed(data);
  }
  static void appId(void* data, org_kde_plasma_window*, const char* id) {
    of(data).facts.appId = bounded(id);
    changed(data);
  }
  static void state(void* data, org_kde_plasma_window*, std::uint32_t flags) {
    of(data).facts.state = flags;
    changed(data);
  }
  static void virtualDesktop(void*, org_kde_plasma_window*, std::int32_t) {}
  static void iconName(void*, org_kde_plasma_window*, const char*) {}
  static void unmapped(void* data, org_kde_plasma_window*) {
    of(data).unmapped = true;
    changed(data);
  }
  static void initialState(void* data, org_kde_plasma_window*) {
    of(data).facts.ready = true;
    changed(data);
  }
  static void parent(void* data, org_kde_plasma_window*, org_kde_plasma_window* parent) {
    of(data).parentProxy = parent;
    changed(data);
  }
  static void geometry(void* data, org_kde_plasma_window*, std::int32_t x, std::int32_t y, std::uint32_t width,
                       std::uint32_t height) {
    of(data).facts.geometry = Rect{double(x), double(y), double(width), double(height)};
    changed(data);
  }
  static void icon(void*, org_kde_plasma_window*) {}
  static void pid(void* data, org_kde_plasma_window*, std::uint32_t pid) {
    if (pid > 0 && pid <= 0x7fffffff) of(data).facts.pid = std::int32_t(pid);
    changed(data);
  }
  static void desktopEntered(void*, org_kde_plasma_window*, const char*) {}
  static void desktopLeft(void*, org_kde_plasma_window*, const char*) {}
  static void applicationMenu(void*, org_kde_plasma_window*, const char*, const char*) {}
  static void activityEntered(void*, org_kde_plasma_window*, const char*) {}
  static void activityLeft(void*, org_kde_plasma_window*, const char*) {}
  static void resourceName(void* data, org_kde_plasma_window*, const char* name) {
    of(data).facts.resourceName = bounded(name);
  }

  // --- org_kde_plasma_window_management --------------------------------------
  static KwinClient& client(void* data) { return *static_cast<KwinClient*>(data); }
  static void showDesktop(void*, org_kde_plasma_window_management*, std::uint32_t) {}
  static void legacyWindow(void*, org_kde_plasma_window_management*, std::uint32_t) {}
  static void legacyStacking(void*, org_kde_plasma_window_management*, wl_array*) {}
  static void stacking(void* data, org_kde_plasma_window_management*, const char* uuids) {
    client(data).stacking_ = splitUuids(uuids ? uuids : "", kMaxWindows);
    client(data).changed_ = true;
  }
  static void windowWithUuid(void* data, org_kde_plasma_window_management* management, std::uint32_t, const char* uuid);

  // --- wl_keyboard -----------------------------------------------------------
  static void keymap(void* data, wl_keyboard*, std::uint32_t format, std::int32_t fd, std::uint32_t size) {
    if (format == WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1 && size > 0 && size <= kMaxKeymapBytes) {
      void* text = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
      if (text != MAP_FAILED) {
        std::string keymap(static_cast<const char*>(text), size);
        ::munmap(text, size);
        if (auto end = keymap.find('\0'); end != std::string::npos) keymap.resize(end);
        client(data).keymap_ = std::move(keymap);
        ++client(data).keymapSerial_;
      }
    }
    ::close(fd);
  }
  static void enter(void*, wl_keyboard*, std::uint32_t, wl_surface*, wl_array*) {}
  static void leave(void*, wl_keyboard*, std::uint32_t, wl_surface*) {}
  static void key(void*, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {}
  static void modifiers(void*, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t,
                        std::uint32_t) {}
};

namespace {

const org_kde_plasma_window_listener kWindowListener = {
    KwinListeners::title,
    KwinListeners::appId,
    KwinListeners::state,
    KwinListeners::virtualDesktop,
    KwinListeners::iconName,
    KwinListeners::unmapped,
    KwinListeners::initialState,
    KwinListeners::parent,
    KwinListeners::geometry,
    KwinListeners::icon,
    KwinListeners::pid,
    KwinListeners::desktopEntered,
    KwinListeners::desktopLeft,
    KwinListeners::applicationMenu,
    KwinListeners::activityEntered,
    KwinListeners::activityLeft,
    KwinListeners::resourceName,
};

const org_kde_plasma_window_management_listener kManagementListener = {
    KwinListeners::showDesktop, KwinListeners::legacyWindow,   KwinListeners::legacyStacking,
    KwinListeners::stacking,    KwinListeners::windowWithUuid,
};

const wl_keyboard_listener kKeyboardListener = {
    KwinListeners::keymap, KwinListeners::enter, KwinListeners::leave, KwinListeners::key, KwinListeners::modifiers,
};

}  // namespace

void KwinListeners::windowWithUuid(void* data, org_kde_plasma_window_management* management, std::uint32_t,
                                   const char* uuid) {
  KwinClient& c = client(data);
  std::string id = bounded(uuid);
  if (id.empty() || c.windows_.count(id) || c.windows_.size() >= kMaxWindows) return;
  auto window = std::make_unique<KwinClient::Window>();
  window->client = &c;
  window->facts.uuid = id;
  window->facts.id = c.hostId(id);
  window->proxy = org_kde_plasma_window_management_get_window_by_uuid(management, id.c_str());
  org_kde_plasma_window_add_listener(window->proxy, &kWindowListener, window.get());
  c.windows_[id] = std::move(window);
  c.changed_ = true;
}

std::unique_ptr<KwinClient> KwinClient::connect(const std::string& display, std::chrono::milliseconds timeout) {
  std::unique_ptr<KwinClient> client(new KwinClient());
  client->connection_ = WaylandConnection::connect(display, timeout);
  WaylandConnection& c = *client->connection_;
  client->management_ = c.bind(org_kde_plasma_window_management_interface, 16, &client->managementVersion_);
  if (client->management_ && client->managementVersion_ < 13) {
    // Without window uuids nothing can be captured.
    org_kde_plasma_window_management_destroy(static_cast<org_kde_plasma_window_management*>(client->management_));
    client->management_ = nullptr;
  }
  if (client->management_) {
    org_kde_plasma_window_management_add_listener(static_cast<org_kde_plasma_window_management*>(client->management_),
                                                  &kManagementListener, client.get());
  }
  std::uint32_t inputVersion = 0;
  client->fakeInput_ = c.bind(org_kde_kwin_fake_input_interface, 4, &inputVersion);
  if (client->fakeInput_ && inputVersion < 4) {
    org_kde_kwin_fake_input_destroy(static_cast<org_kde_kwin_fake_input*>(client->fakeInput_));
    client->fakeInput_ = nullptr;
  }
  if (client->fakeInput_) {
    org_kde_kwin_fake_input_authenticate(static_cast<org_kde_kwin_fake_input*>(client->fakeInput_),
                                         "Norvale computer host", "operates windows for the Norvale assistant");
  }
  client->seat_ = c.bind(wl_seat_interface, 1);
  if (client->seat_) {
    client->keyboard_ = wl_seat_get_keyboard(static_cast<wl_seat*>(client->seat_));
    wl_keyboard_add_listener(static_cast<wl_keyboard*>(client->keyboard_), &kKeyboardListener, client.get());
  }
  client->read();
  return client;
}

KwinClient::~KwinClient() {
  for (auto& [uuid, window] : windows_) {
    if (window->proxy) org_kde_plasma_window_destroy(window->proxy);
  }
  if (keyboard_) wl_keyboard_destroy(static_cast<wl_keyboard*>(keyboard_));
  if (seat_) wl_seat_destroy(static_cast<wl_seat*>(seat_));
  if (fakeInput_) org_kde_kwin_fake_input_destroy(static_cast<org_kde_kwin_fake_input*>(fakeInput_));
  if (management_)
    org_kde_plasma_window_management_destroy(static_cast<org_kde_plasma_window_management*>(management_));
  if (connection_ && !connection_->broken()) {
    try {
      connection_->flush(Clock::now() + connection_->timeout(), "closing");
    } catch (const WaylandError&) {
    }
  }
}

std::uint32_t KwinClient::hostId(const std::string& uuid) {
  auto found = hostIds_.find(uuid);
  if (found != hostIds_.end()) return found->second;
  std::uint32_t id = nextId_++;
  hostIds_[uuid] = id;
  return id;
}

KdeDesktop KwinClient::read() {
  for (int round = 0; round < kReadRounds; ++round) {
    connection_->roundtrip("reading the windows");
    bool waiting = std::any_of(windows_.begin(), windows_.end(),
                               [](const auto& entry) { return !entry.second->facts.ready && !entry.second->unmapped; });
    if (!waiting) break;
  }
  // A withdrawn interface sends nothing more: what it said is no answer.
  withdrawn(management_, "org_kde_plasma_window_management");
  // Windows that are gone are dropped, their ids with them, and no window
  // keeps them as its parent.
  for (const auto& [uuid, window] : windows_) {
    if (!window->parentProxy) continue;
    auto parent = std::find_if(windows_.begin(), windows_.end(),
                               [&](const auto& entry) { return entry.second->proxy == window->parentProxy; });
    if (parent == windows_.end() || parent->second->unmapped) window->parentProxy = nullptr;
  }
  for (auto it = windows_.begin(); it != windows_.end();) {
    if (it->second->unmapped) {
      org_kde_plasma_window_destroy(it->second->proxy);
      hostIds_.erase(it->first);
      it = windows_.erase(it);
    } else {
      ++it;
    }
  }
  std::map<org_kde_plasma_window*, std::uint32_t> byProxy;
  for (const auto& [uuid, window] : windows_) byProxy[window->proxy] = window->facts.id;
  std::vector<KdeWindow> ready;
  for (const auto& [uuid, window] : windows_) {
    if (!window->facts.ready) continue;
    KdeWindow facts = window->facts;
    facts.parent.reset();
    if (auto p = byProxy.find(window->parentProxy); window->parentProxy && p != byProxy.end()) facts.parent = p->second;
    ready.push_back(std::move(facts));
  }
  return KdeDesktop{stacked(std::move(ready), stacking_)};
}

bool KwinClient::takeChanged() {
  connection_->checkUsable("reading KWin's events");
  wl_display* display = connection_->display();
  // What already arrived, without waiting for more. A connection that
  // broke says so at its next round trip.
  const auto gone = [] { return WaylandError(WaylandFault::Closed, "KWin went away"); };
  while (wl_display_prepare_read(display) != 0) {
    if (wl_display_dispatch_pending(display) < 0) throw gone();
  }
  wl_display_flush(display);
  pollfd entry{wl_display_get_fd(display), POLLIN, 0};
  if (::poll(&entry, 1, 0) > 0 && (entry.revents & POLLIN)) {
    if (wl_display_read_events(display) < 0) throw gone();
  } else {
    wl_display_cancel_read(display);
    if (entry.revents & (POLLHUP | POLLERR)) throw gone();
  }
  if (wl_display_dispatch_pending(display) < 0) throw gone();
  return std::exchange(changed_, false);
}

bool KwinClient::activate(std::uint32_t id) {
  for (const auto& [uuid, window] : windows_) {
    if (window->facts.id != id || window->unmapped) continue;
    org_kde_plasma_window_set_state(
        window->proxy, ORG_KDE_PLASMA_WINDOW_MANAGEMENT_STATE_ACTIVE | ORG_KDE_PLASMA_WINDOW_MANAGEMENT_STATE_MINIMIZED,
        ORG_KDE_PLASMA_WINDOW_MANAGEMENT_STATE_ACTIVE);
    flush("activating a window");
    return true;
  }
  return false;
}

void KwinClient::flush(const std::string& what) { connection_->flush(Clock::now() + connection_->timeout(), what); }

void KwinClient::withdrawn(void* bound, const char* interface) const {
  if (!bound) return;
  const auto& globals = connection_->globals();
  if (std::none_of(globals.begin(), globals.end(), [&](const auto& g) { return g.interface == interface; }))
    throw WaylandError(WaylandFault::NoCompositor, std::string("KWin withdrew ") + interface);
}

void KwinClient::checkInput(const std::string& what) const {
  connection_->checkUsable(what);
  if (!fakeInput_) throw WaylandError(WaylandFault::NoCompositor, "KWin offers no fake input for " + what);
  withdrawn(fakeInput_, "org_kde_kwin_fake_input");
}

void KwinClient::moveTo(double x, double y) {
  checkInput("moving the pointer");
  org_kde_kwin_fake_input_pointer_motion_absolute(static_cast<org_kde_kwin_fake_input*>(fakeInput_),
                                                  wl_fixed_from_double(x), wl_fixed_from_double(y));
  flush("moving the pointer");
}

void KwinClient::button(std::uint32_t code, bool press) {
  checkInput("a button");
  org_kde_kwin_fake_input_button(static_cast<org_kde_kwin_fake_input*>(fakeInput_), code,
                                 press ? WL_POINTER_BUTTON_STATE_PRESSED : WL_POINTER_BUTTON_STATE_RELEASED);
  flush("a button");
}

void KwinClient::axis(std::uint32_t axis, double value) {
  checkInput("the wheel");
  org_kde_kwin_fake_input_axis(static_cast<org_kde_kwin_fake_input*>(fakeInput_), axis, wl_fixed_from_double(value));
  flush("the wheel");
}

void KwinClient::key(std::uint32_t code, bool press) {
  checkInput("a key");
  org_kde_kwin_fake_input_keyboard_key(static_cast<org_kde_kwin_fake_input*>(fakeInput_), code,
                                       press ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED);
  flush("a key");
}

void KwinClient::sync(const std::string& what) { connection_->roundtrip(what); }

}  // namespace norvale::computer::kde
