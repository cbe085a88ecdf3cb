// A connection of its own to the session bus: the GNOME window system's
// parts each keep one, so that no other D-Bus user of the process (AT-SPI)
// dispatches their signals or waits behind their calls.
#pragma once

#include <string>

typedef struct _GDBusConnection GDBusConnection;

namespace norvale::computer::gnome {

// Null, with `error` set, without a session bus. The process does not end
// when the bus closes the connection.
GDBusConnection* privateSessionConnection(std::string& error);

}  // namespace norvale::computer::gnome
