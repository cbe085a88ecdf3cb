#include "computer/platform/gnome/shell_windows.h"

#include "computer/platform/gnome/session_bus.h"

#include <gio/gio.h>

namespace norvale::computer::gnome {
namespace {

// Unreferences a variant when it goes out of scope.
struct VariantRef {
  GVariant* v;
  ~VariantRef() {
    if (v) g_variant_unref(v);
  }
};

// One member of an a{sv} dictionary, when present with the given type.
GVariant* member(GVariant* dict, const char* key, const GVariantType* type) {
  return g_variant_lookup_value(dict, key, type);
}

bool readText(GVariant* dict, const char* key, std::string& out) {
  VariantRef v{member(dict, key, G_VARIANT_TYPE_STRING)};
  if (!v.v) return false;
  gsize length = 0;
  const char* text = g_variant_get_string(v.v, &length);
  if (length > kMaxTextBytes) return false;
  out.assign(text, length);
  return true;
}

bool readBool(GVariant* dict, const char* key, bool& out) {
  VariantRef v{member(dict, key, G_VARIANT_TYPE_BOOLEAN)};
  if (!v.v) return false;
  out = g_variant_get_boolean(v.v);
  return true;
}

bool readId(GVariant* dict, const char* key, std::uint64_t& out) {
  VariantRef v{member(dict, key, G_VARIANT_TYPE_UINT64)};
  if (!v.v) return false;
  out = g_variant_get_uint64(v.v);
  return true;
}

bool readRect(GVariant* dict, const char* key, Rect& out) {
  VariantRef v{member(dict, key, G_VARIANT_TYPE("(iiii)"))};
  if (!v.v) return false;
  gint32 x, y, width, height;
  g_variant_get(v.v, "(iiii)", &x, &y, &width, &height);
  if (width < 0 || height < 0) return false;
  out = Rect{double(x), double(y), double(width), double(height)};
  return true;
}

std::optional<ShellWindow> parseWindow(GVariant* dict) {
  ShellWindow w;
  VariantRef pid{member(dict, "pid", G_VARIANT_TYPE_INT32)};
  if (!pid.v) return std::nullopt;
  w.pid = g_variant_get_int32(pid.v);
  if (!readId(dict, "id", w.id) || w.id == 0 || !readText(dict, "app_id", w.appID) ||
      !readText(dict, "wm_class", w.wmClass) || !readText(dict, "wm_class_instance", w.wmClassInstance) ||
      !readText(dict, "title", w.title) || !readRect(dict, "frame", w.frame) || !readRect(dict, "buffer", w.buffer) ||
      !readText(dict, "type", w.type) || !readId(dict, "transient_for", w.transientFor) ||
      !readBool(dict, "minimized", w.minimized) || !readBool(dict, "shown", w.shown) ||
      !readBool(dict, "focused", w.focused) || !readBool(dict, "wayland", w.wayland))
    return std::nullopt;
  return w;
}

}  // namespace

std::optional<ShellWindowList> parseWindows(GVariant* answer) {
  if (!answer || !g_variant_is_of_type(answer, G_VARIANT_TYPE("(uaa{sv})"))) return std::nullopt;
  ShellWindowList list;
  VariantRef serial{g_variant_get_child_value(answer, 0)};
  VariantRef windows{g_variant_get_child_value(answer, 1)};
  list.serial = g_variant_get_uint32(serial.v);
  gsize count = g_variant_n_children(windows.v);
  if (count > kMaxWindows) return std::nullopt;
  list.frontToBack.reserve(count);
  for (gsize i = 0; i < count; ++i) {
    VariantRef dict{g_variant_get_child_value(windows.v, i)};
    auto window = parseWindow(dict.v);
    if (!window) return std::nullopt;
    list.frontToBack.push_back(std::move(*window));
  }
  return list;
}

std::optional<ShellPick> parsePick(GVariant* answer) {
  if (!answer || !g_variant_is_of_type(answer, G_VARIANT_TYPE("(a{sv})"))) return std::nullopt;
  VariantRef dict{g_variant_get_child_value(answer, 0)};
  ShellPick pick;
  bool flag = false;
  if (readId(dict.v, "window", pick.window)) {
    if (pick.window == 0) return std::nullopt;
    pick.kind = ShellPick::Kind::Window;
  } else if (readBool(dict.v, "grab", flag) && flag) {
    pick.kind = ShellPick::Kind::Grab;
  } else if (readBool(dict.v, "shell", flag) && flag) {
    pick.kind = ShellPick::Kind::Shell;
  } else if (readBool(dict.v, "nothing", flag) && flag) {
    pick.kind = ShellPick::Kind::Nothing;
  } else {
    return std::nullopt;
  }
  return pick;
}

std::optional<ShellInputState> parseInputState(GVariant* answer) {
  if (!answer || !g_variant_is_of_type(answer, G_VARIANT_TYPE("(a{sv})"))) return std::nullopt;
  VariantRef dict{g_variant_get_child_value(answer, 0)};
  ShellInputState state;
  if (!readId(dict.v, "focus_window", state.focusWindow) || !readBool(dict.v, "shell_key_focus", state.shellKeyFocus) ||
      !readBool(dict.v, "grab", state.grab) || !readBool(dict.v, "modal", state.modal) ||
      !readBool(dict.v, "locked", state.locked) || !readText(dict.v, "xkb_layout", state.xkbLayout))
    return std::nullopt;
  return state;
}

std::unique_ptr<ShellWindows> ShellWindows::connect() {
  std::string error;
  GDBusConnection* connection = privateSessionConnection(error);
  if (!connection) return nullptr;
  return std::unique_ptr<ShellWindows>(new ShellWindows(connection));
}

ShellWindows::ShellWindows(GDBusConnection* connection) : connection_(connection) {
  // Signals are dispatched in this context, drained by changedSerial().
  context_ = g_main_context_new();
  g_main_context_push_thread_default(context_);
  subscription_ = g_dbus_connection_signal_subscribe(connection_, kShellBusName, kExtensionInterface, "WindowsChanged",
                                                     kExtensionPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                                     &ShellWindows::onChanged, this, nullptr);
  ownerSubscription_ = g_dbus_connection_signal_subscribe(
      connection_, "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged", "/org/freedesktop/DBus",
      kShellBusName, G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection*, const char*, const char*, const char*, const char*, GVariant*, void* self) {
        ++static_cast<ShellWindows*>(self)->ownerChanges_;
      },
      this, nullptr);
  g_main_context_pop_thread_default(context_);
}

ShellWindows::~ShellWindows() {
  if (subscription_) g_dbus_connection_signal_unsubscribe(connection_, subscription_);
  if (ownerSubscription_) g_dbus_connection_signal_unsubscribe(connection_, ownerSubscription_);
  g_dbus_connection_close_sync(connection_, nullptr, nullptr);
  g_object_unref(connection_);
  // Pending dispatches of the subscription hold the context until run.
  while (g_main_context_iteration(context_, FALSE)) {
  }
  g_main_context_unref(context_);
}

void ShellWindows::onChanged(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* parameters,
                             void* self) {
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(u)"))) return;
  std::uint32_t serial = 0;
  g_variant_get(parameters, "(u)", &serial);
  static_cast<ShellWindows*>(self)->changed_ = serial;
}

std::uint32_t ShellWindows::changedSerial() {
  while (g_main_context_iteration(context_, FALSE)) {
  }
  return changed_;
}

std::uint32_t ShellWindows::shellStarts() {
  while (g_main_context_iteration(context_, FALSE)) {
  }
  return ownerChanges_;
}

GVariant* ShellWindows::call(const char* method, GVariant* parameters, const char* replyType, int timeoutMs) {
  return busCall(connection_, kShellBusName, kExtensionPath, kExtensionInterface, method, parameters, replyType,
                 timeoutMs, lastError_);
}

bool ShellWindows::available() { return windows().has_value(); }

std::optional<ShellWindowList> ShellWindows::windows() {
  VariantRef reply{call("GetWindows", nullptr, "(uaa{sv})")};
  if (!reply.v) return std::nullopt;
  auto list = parseWindows(reply.v);
  if (!list) lastError_ = "GetWindows: a malformed answer";
  return list;
}

bool ShellWindows::redraw(std::uint64_t window, int timeoutMs) {
  VariantRef reply{call("Redraw", g_variant_new("(t)", static_cast<guint64>(window)), "(b)", timeoutMs)};
  if (!reply.v) return false;
  gboolean found = FALSE;
  g_variant_get(reply.v, "(b)", &found);
  return found;
}

bool ShellWindows::activate(std::uint64_t window) {
  VariantRef reply{call("Activate", g_variant_new("(t)", static_cast<guint64>(window)), "(b)")};
  if (!reply.v) return false;
  gboolean done = FALSE;
  g_variant_get(reply.v, "(b)", &done);
  return done;
}

std::optional<ShellPick> ShellWindows::pickAt(double x, double y) {
  VariantRef reply{call("PickAt", g_variant_new("(dd)", x, y), "(a{sv})")};
  if (!reply.v) return std::nullopt;
  auto pick = parsePick(reply.v);
  if (!pick) lastError_ = "PickAt: a malformed answer";
  return pick;
}

std::optional<ShellInputState> ShellWindows::inputState() {
  VariantRef reply{call("InputState", nullptr, "(a{sv})")};
  if (!reply.v) return std::nullopt;
  auto state = parseInputState(reply.v);
  if (!state) lastError_ = "InputState: a malformed answer";
  return state;
}

}  // namespace norvale::computer::gnome
