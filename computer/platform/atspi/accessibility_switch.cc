#include "computer/platform/atspi/accessibility_switch.h"

#include <dbus/dbus.h>

#include <memory>

namespace norvale::computer::atspi {
namespace {

constexpr const char* kLauncher = "org.a11y.Bus";
constexpr const char* kLauncherPath = "/org/a11y/bus";
constexpr const char* kProperties = "org.freedesktop.DBus.Properties";
constexpr const char* kStatus = "org.a11y.Status";
constexpr const char* kEnabled = "IsEnabled";
constexpr int kReadTimeoutMs = 1000;
// Setting may start the launcher first.
constexpr int kSetTimeoutMs = 1500;

struct Disconnect {
  void operator()(DBusConnection* c) const {
    dbus_connection_close(c);
    dbus_connection_unref(c);
  }
};
using Connection = std::unique_ptr<DBusConnection, Disconnect>;

struct Unref {
  void operator()(DBusMessage* m) const { dbus_message_unref(m); }
};
using Message = std::unique_ptr<DBusMessage, Unref>;

// A private connection of our own: the shared one belongs to libatspi, and
// closing it would end the process (libdbus exits on a lost shared bus).
Connection connect(const SessionBus& bus) {
  DBusError error;
  dbus_error_init(&error);
  DBusConnection* c = nullptr;
  if (bus.address) {
    c = dbus_connection_open_private(bus.address->c_str(), &error);
    if (c && !dbus_bus_register(c, &error)) {
      dbus_connection_close(c);
      dbus_connection_unref(c);
      c = nullptr;
    }
  } else {
    c = dbus_bus_get_private(DBUS_BUS_SESSION, &error);
  }
  dbus_error_free(&error);
  if (!c) return nullptr;
  dbus_connection_set_exit_on_disconnect(c, FALSE);
  return Connection(c);
}

Message call(DBusConnection* c, Message request, int timeoutMs) {
  DBusError error;
  dbus_error_init(&error);
  DBusMessage* reply = dbus_connection_send_with_reply_and_block(c, request.get(), timeoutMs, &error);
  dbus_error_free(&error);
  return Message(reply);
}

AccessibilitySwitch read(DBusConnection* c) {
  Message request(dbus_message_new_method_call(kLauncher, kLauncherPath, kProperties, "Get"));
  if (!request) return AccessibilitySwitch::Unavailable;
  const char* interface = kStatus;
  const char* property = kEnabled;
  if (!dbus_message_append_args(request.get(), DBUS_TYPE_STRING, &interface, DBUS_TYPE_STRING, &property,
                                DBUS_TYPE_INVALID))
    return AccessibilitySwitch::Unavailable;
  Message reply = call(c, std::move(request), kReadTimeoutMs);
  if (!reply || dbus_message_get_type(reply.get()) != DBUS_MESSAGE_TYPE_METHOD_RETURN)
    return AccessibilitySwitch::Unavailable;
  DBusMessageIter top, variant;
  if (!dbus_message_iter_init(reply.get(), &top) || dbus_message_iter_get_arg_type(&top) != DBUS_TYPE_VARIANT)
    return AccessibilitySwitch::Unavailable;
  dbus_message_iter_recurse(&top, &variant);
  if (dbus_message_iter_get_arg_type(&variant) != DBUS_TYPE_BOOLEAN) return AccessibilitySwitch::Unavailable;
  dbus_bool_t on = FALSE;
  dbus_message_iter_get_basic(&variant, &on);
  return on ? AccessibilitySwitch::On : AccessibilitySwitch::Off;
}

bool set(DBusConnection* c) {
  Message request(dbus_message_new_method_call(kLauncher, kLauncherPath, kProperties, "Set"));
  if (!request) return false;
  DBusMessageIter top, variant;
  dbus_message_iter_init_append(request.get(), &top);
  const char* interface = kStatus;
  const char* property = kEnabled;
  dbus_bool_t on = TRUE;
  if (!dbus_message_iter_append_basic(&top, DBUS_TYPE_STRING, &interface) ||
      !dbus_message_iter_append_basic(&top, DBUS_TYPE_STRING, &property) ||
      !dbus_message_iter_open_container(&top, DBUS_TYPE_VARIANT, DBUS_TYPE_BOOLEAN_AS_STRING, &variant))
    return false;
  if (!dbus_message_iter_append_basic(&variant, DBUS_TYPE_BOOLEAN, &on)) {
    dbus_message_iter_abandon_container(&top, &variant);
    return false;
  }
  if (!dbus_message_iter_close_container(&top, &variant)) return false;
  Message reply = call(c, std::move(request), kSetTimeoutMs);
  return reply && dbus_message_get_type(reply.get()) == DBUS_MESSAGE_TYPE_METHOD_RETURN;
}

}  // namespace

AccessibilitySwitch readAccessibilitySwitch(const SessionBus& bus) {
  Connection c = connect(bus);
  if (!c) return AccessibilitySwitch::Unavailable;
  return read(c.get());
}

AccessibilitySwitch switchAccessibilityOn(const SessionBus& bus) {
  Connection c = connect(bus);
  if (!c) return AccessibilitySwitch::Unavailable;
  // Asking first starts the launcher when it is not running yet, and a
  // switch that is on already is left alone (setting it also writes the
  // desktop's setting).
  AccessibilitySwitch now = read(c.get());
  if (now != AccessibilitySwitch::Off) return now;
  if (!set(c.get())) return AccessibilitySwitch::Unavailable;
  return read(c.get());
}

}  // namespace norvale::computer::atspi
