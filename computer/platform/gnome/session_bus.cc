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

}  // namespace norvale::computer::gnome
