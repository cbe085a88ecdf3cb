// A connection of its own to the session bus: the GNOME window system's
// parts each keep one, so that no other D-Bus user of the process (AT-SPI)
// dispatches their signals or waits behind their calls.
#pragma once

#include <optional>
#include <string>

typedef struct _GDBusConnection GDBusConnection;
typedef struct _GVariant GVariant;

namespace norvale::computer::gnome {

// Null, with `error` set, without a session bus. The process does not end
// when the bus closes the connection.
GDBusConnection* privateSessionConnection(std::string& error);

// One method call, never starting a service, bounded by `timeoutMs`; the
// reply (its type checked when `replyType` is given), or null with `error`
// saying which method failed and why.
GVariant* busCall(GDBusConnection* connection, const char* service, const std::string& path, const char* interface,
                  const char* method, GVariant* parameters, const char* replyType, int timeoutMs, std::string& error);

// The object path of an "(o)" reply, which it releases; none for null.
std::optional<std::string> takeObjectPath(GVariant* reply);

}  // namespace norvale::computer::gnome
