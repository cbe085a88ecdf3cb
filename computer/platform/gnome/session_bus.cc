#include "computer/platform/gnome/session_bus.h"

#include <gio/gio.h>

namespace norvale::computer::gnome {

GDBusConnection* privateSessionConnection(std::string& error) {
  GError* failure = nullptr;
  char* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &failure);
  GDBusConnection* connection = address ? g_dbus_connection_new_for_address_sync(
                                              address,
                                              GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                   G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                              nullptr, nullptr, &failure)
                                        : nullptr;
  g_free(address);
  if (!connection) {
    error = std::string("no session bus: ") + (failure ? failure->message : "");
    g_clear_error(&failure);
    return nullptr;
  }
  g_dbus_connection_set_exit_on_close(connection, FALSE);
  return connection;
}

GVariant* busCall(GDBusConnection* connection, const char* service, const std::string& path, const char* interface,
                  const char* method, GVariant* parameters, const char* replyType, int timeoutMs, std::string& error) {
  GError* failure = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(connection, service, path.c_str(), interface, method, parameters,
                                                replyType ? G_VARIANT_TYPE(replyType) : nullptr,
                                                G_DBUS_CALL_FLAGS_NO_AUTO_START, timeoutMs, nullptr, &failure);
  if (!reply) {
    error = std::string(method) + ": " + (failure ? failure->message : "no answer");
    g_clear_error(&failure);
  }
  return reply;
}

std::optional<std::string> takeObjectPath(GVariant* reply) {
  if (!reply) return std::nullopt;
  const char* path = nullptr;
  g_variant_get(reply, "(&o)", &path);
  std::string result = path ? path : "";
  g_variant_unref(reply);
  return result;
}

}  // namespace norvale::computer::gnome
