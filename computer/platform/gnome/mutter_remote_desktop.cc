#include "computer/platform/gnome/mutter_remote_desktop.h"

#include "computer/platform/gnome/session_bus.h"

#include <gio/gio.h>

namespace norvale::computer::gnome {
namespace {

constexpr const char* kRemoteDesktop = "org.gnome.Mutter.RemoteDesktop";
constexpr const char* kRemoteDesktopSession = "org.gnome.Mutter.RemoteDesktop.Session";
constexpr const char* kScreenCast = "org.gnome.Mutter.ScreenCast";
constexpr const char* kScreenCastSession = "org.gnome.Mutter.ScreenCast.Session";
constexpr int kTimeoutMs = 2000;
constexpr std::uint32_t kShiftL = 0xffe1;

GVariant* call(GDBusConnection* connection, const char* service, const std::string& path, const char* interface,
               const char* method, GVariant* parameters, const char* replyType, std::string& error) {
  return busCall(connection, service, path, interface, method, parameters, replyType, kTimeoutMs, error);
}

std::optional<GVariant*> property(GDBusConnection* connection, const char* service, const std::string& objectPath,
                                  const char* interface, const char* name, std::string& error) {
  GVariant* reply = call(connection, service, objectPath, "org.freedesktop.DBus.Properties", "Get",
                         g_variant_new("(ss)", interface, name), "(v)", error);
  if (!reply) return std::nullopt;
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  g_variant_unref(reply);
  return value;
}

}  // namespace

std::unique_ptr<MutterRemoteDesktop> MutterRemoteDesktop::start(std::string& error) {
  GDBusConnection* connection = privateSessionConnection(error);
  if (!connection) return nullptr;
  std::unique_ptr<MutterRemoteDesktop> desktop(new MutterRemoteDesktop(connection));
  auto& d = *desktop;

  auto session = takeObjectPath(call(connection, kRemoteDesktop, "/org/gnome/Mutter/RemoteDesktop", kRemoteDesktop,
                                     "CreateSession", nullptr, "(o)", error));
  if (!session) return nullptr;
  d.session_ = *session;
  auto id = property(connection, kRemoteDesktop, d.session_, kRemoteDesktopSession, "SessionId", error);
  if (!id) return nullptr;
  std::string sessionId = g_variant_is_of_type(*id, G_VARIANT_TYPE_STRING) ? g_variant_get_string(*id, nullptr) : "";
  g_variant_unref(*id);

  GVariantBuilder properties;
  g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&properties, "{sv}", "remote-desktop-session-id", g_variant_new_string(sessionId.c_str()));
  auto cast = takeObjectPath(call(connection, kScreenCast, "/org/gnome/Mutter/ScreenCast", kScreenCast, "CreateSession",
                                  g_variant_new("(a{sv})", &properties), "(o)", error));
  if (!cast) return nullptr;
  d.screenCastSession_ = *cast;
  // "" is the primary monitor.
  auto stream = takeObjectPath(call(connection, kScreenCast, d.screenCastSession_, kScreenCastSession, "RecordMonitor",
                                    g_variant_new_parsed("('', @a{sv} {})"), "(o)", error));
  if (!stream) return nullptr;
  d.stream_ = *stream;
  GVariant* started =
      call(connection, kRemoteDesktop, d.session_, kRemoteDesktopSession, "Start", nullptr, nullptr, error);
  if (!started) return nullptr;
  g_variant_unref(started);

  auto parameters =
      property(connection, kScreenCast, d.stream_, "org.gnome.Mutter.ScreenCast.Stream", "Parameters", error);
  if (!parameters) return nullptr;
  gint32 x = 0, y = 0, width = 0, height = 0;
  g_variant_lookup(*parameters, "position", "(ii)", &x, &y);
  bool sized = g_variant_lookup(*parameters, "size", "(ii)", &width, &height);
  g_variant_unref(*parameters);
  if (!sized || width <= 0 || height <= 0) {
    error = "the monitor's stream has no size";
    return nullptr;
  }
  d.monitor_ = Rect{double(x), double(y), double(width), double(height)};

  // The client drops what arrives through a new device until its first
  // event; a lone Shift is the one nobody acts on.
  if (!d.key(kShiftL, true) || !d.key(kShiftL, false)) {
    error = d.lastError_;
    return nullptr;
  }
  return desktop;
}

MutterRemoteDesktop::~MutterRemoteDesktop() {
  std::string ignored;
  if (!session_.empty()) {
    GVariant* reply =
        call(connection_, kRemoteDesktop, session_, kRemoteDesktopSession, "Stop", nullptr, nullptr, ignored);
    if (reply) g_variant_unref(reply);
  }
  g_dbus_connection_close_sync(connection_, nullptr, nullptr);
  g_object_unref(connection_);
}

bool MutterRemoteDesktop::notify(const char* method, GVariant* parameters) {
  GVariant* reply =
      call(connection_, kRemoteDesktop, session_, kRemoteDesktopSession, method, parameters, nullptr, lastError_);
  if (!reply) return false;
  g_variant_unref(reply);
  return true;
}

bool MutterRemoteDesktop::movePointer(Point pixels) {
  return notify("NotifyPointerMotionAbsolute",
                g_variant_new("(sdd)", stream_.c_str(), pixels.x - monitor_.x, pixels.y - monitor_.y));
}

bool MutterRemoteDesktop::button(std::int32_t code, bool press) {
  return notify("NotifyPointerButton", g_variant_new("(ib)", code, gboolean(press)));
}

bool MutterRemoteDesktop::scroll(std::int32_t vertical, std::int32_t horizontal) {
  // Mutter's axes: 0 vertical, 1 horizontal; positive steps go down / right.
  if (vertical != 0 && !notify("NotifyPointerAxisDiscrete", g_variant_new("(ui)", 0u, -vertical))) return false;
  if (horizontal != 0 && !notify("NotifyPointerAxisDiscrete", g_variant_new("(ui)", 1u, -horizontal))) return false;
  return true;
}

bool MutterRemoteDesktop::key(std::uint32_t keysym, bool press) {
  return notify("NotifyKeyboardKeysym", g_variant_new("(ub)", keysym, gboolean(press)));
}

}  // namespace norvale::computer::gnome
