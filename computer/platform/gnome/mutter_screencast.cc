#include "computer/platform/gnome/mutter_screencast.h"

#include "computer/platform/gnome/session_bus.h"

#include <gio/gio.h>

#include <algorithm>

namespace norvale::computer::gnome {
namespace {

constexpr const char* kScreenCast = "org.gnome.Mutter.ScreenCast";
constexpr const char* kScreenCastPath = "/org/gnome/Mutter/ScreenCast";
constexpr const char* kSessionInterface = "org.gnome.Mutter.ScreenCast.Session";
constexpr const char* kStreamInterface = "org.gnome.Mutter.ScreenCast.Stream";

using Clock = std::chrono::steady_clock;

int remainingMs(Clock::time_point end) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
  return int(std::max<long long>(1, left));
}

// One call bounded by what is left of the capture's deadline.
GVariant* call(GDBusConnection* connection, const std::string& path, const char* interface, const char* method,
               GVariant* parameters, const char* replyType, Clock::time_point end, std::string& error) {
  return busCall(connection, kScreenCast, path, interface, method, parameters, replyType, remainingMs(end), error);
}

struct NodeWait {
  std::optional<std::uint32_t> node;
};

void onStreamAdded(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* parameters,
                   void* data) {
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(u)"))) return;
  std::uint32_t node = 0;
  g_variant_get(parameters, "(u)", &node);
  static_cast<NodeWait*>(data)->node = node;
}

}  // namespace

std::unique_ptr<MutterScreenCast> MutterScreenCast::connect() {
  std::string error;
  GDBusConnection* connection = privateSessionConnection(error);
  if (!connection) return nullptr;
  return std::unique_ptr<MutterScreenCast>(new MutterScreenCast(connection));
}

MutterScreenCast::~MutterScreenCast() {
  g_dbus_connection_close_sync(connection_, nullptr, nullptr);
  g_object_unref(connection_);
}

bool MutterScreenCast::available() {
  auto end = Clock::now() + std::chrono::seconds(2);
  GVariant* reply = call(connection_, kScreenCastPath, "org.freedesktop.DBus.Properties", "Get",
                         g_variant_new("(ss)", kScreenCast, "Version"), "(v)", end, lastError_);
  if (!reply) return false;
  g_variant_unref(reply);
  return true;
}

std::optional<VideoFrame> MutterScreenCast::windowFrame(std::uint64_t window, std::chrono::milliseconds deadline,
                                                        const Stalled& stalled) {
  auto end = Clock::now() + deadline;
  lastError_.clear();
  GVariant* reply = call(connection_, kScreenCastPath, kScreenCast, "CreateSession",
                         g_variant_new_parsed("(@a{sv} {},)"), "(o)", end, lastError_);
  if (!reply) return std::nullopt;
  std::string session = *takeObjectPath(reply);

  std::optional<VideoFrame> frame;
  GVariantBuilder properties;
  g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&properties, "{sv}", "window-id", g_variant_new_uint64(window));
  g_variant_builder_add(&properties, "{sv}", "cursor-mode", g_variant_new_uint32(0));  // hidden
  reply = call(connection_, session, kSessionInterface, "RecordWindow", g_variant_new("(a{sv})", &properties), "(o)",
               end, lastError_);
  if (reply) {
    std::string stream = *takeObjectPath(reply);
    // The node is announced once the session starts; the signal is taken in
    // a context of this call's own.
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    NodeWait wait;
    unsigned subscription = g_dbus_connection_signal_subscribe(connection_, nullptr, kStreamInterface,
                                                               "PipeWireStreamAdded", stream.c_str(), nullptr,
                                                               G_DBUS_SIGNAL_FLAGS_NONE, onStreamAdded, &wait, nullptr);
    g_main_context_pop_thread_default(context);
    reply = call(connection_, session, kSessionInterface, "Start", nullptr, "()", end, lastError_);
    if (reply) {
      g_variant_unref(reply);
      while (!wait.node && Clock::now() < end) {
        if (!g_main_context_iteration(context, FALSE)) g_usleep(1000);
      }
      if (!wait.node) {
        lastError_ = "mutter announced no stream in time";
      } else {
        std::string error;
        frame = takeFrame(*wait.node, std::chrono::milliseconds(remainingMs(end)), error, stalled);
        if (!frame) lastError_ = error;
      }
    }
    g_dbus_connection_signal_unsubscribe(connection_, subscription);
    while (g_main_context_iteration(context, FALSE)) {
    }
    g_main_context_unref(context);
  }
  // A session left running would keep streaming the window. Its answer is
  // not waited for (messages on one connection keep their order, so the
  // next capture's calls come after it).
  g_dbus_connection_call(connection_, kScreenCast, session.c_str(), kSessionInterface, "Stop", nullptr, nullptr,
                         G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr, nullptr, nullptr);
  return frame;
}

}  // namespace norvale::computer::gnome
