#include "computer/platform/x11/atspi_access.h"

#include "computer/platform/x11/atspi_cache.h"
#include "computer/platform/x11/atspi_menu_reads.h"
#include "computer/platform/x11/ax_mapping.h"

#include <atspi/atspi.h>
#include <dbus/dbus.h>
#include <glib.h>

#include <algorithm>
#include <limits>
#include <chrono>
#include <cmath>
#include <deque>
#include <map>
#include <typeinfo>

namespace norvale::computer::x11 {
namespace {

constexpr double kReuseSeconds = 0.005;
// Extents asked for ahead of their read are taken only this long after the
// request went out (the answer is as old as the moment the application
// handled the request, which it does in order, right after its earlier ones).
constexpr double kAheadSeconds = 1;
// At most this many requests ahead at once.
constexpr std::size_t kAheadLimit = 160;
// Elements of a window take the window's identity this long before it is
// worked out again (a burst of reads for one element list is one match).
constexpr double kIdentitySeconds = 0.1;
// Which X window an accessible window is does not change while both exist:
// looking a window up by its X window reuses a match this long.
constexpr double kWindowLookupSeconds = 1;
// The messaging timeout of an element nobody set one on: the longest the
// host asks for.
constexpr int kDefaultTimeoutMs = 1000;
// A request that took this share of its timeout and failed ran into it.
constexpr double kTimedOutShare = 0.8;
// How long an application that let a request time out stays unresponsive
// (unless it sends an event before).
constexpr double kUnresponsiveSeconds = 3;
constexpr std::size_t kFocusSearchLimit = 4000;
constexpr std::size_t kMenuBarSearchLimit = 400;
constexpr int kParentWalkLimit = 64;
constexpr std::size_t kChildrenListed = 1000;
// Actions of one container asked before it counts as one that acts.
constexpr int kActionsAsked = 64;

double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// A GError slot that frees what it holds.
class Error {
 public:
  ~Error() {
    if (error_) g_error_free(error_);
  }
  GError** out() { return &error_; }
  explicit operator bool() const { return error_ != nullptr; }

 private:
  GError* error_ = nullptr;
};

template <typename T>
class Ref {
 public:
  explicit Ref(T* object = nullptr) : object_(object) {}
  ~Ref() {
    if (object_) g_object_unref(object_);
  }
  Ref(Ref&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  Ref& operator=(Ref&& other) noexcept {
    if (this != &other) {
      if (object_) g_object_unref(object_);
      object_ = std::exchange(other.object_, nullptr);
    }
    return *this;
  }
  Ref(const Ref&) = delete;
  static Ref share(T* borrowed) { return Ref(borrowed ? static_cast<T*>(g_object_ref(borrowed)) : nullptr); }
  T* get() const { return object_; }
  T* release() { return std::exchange(object_, nullptr); }
  explicit operator bool() const { return object_ != nullptr; }

 private:
  T* object_;
};

using Accessible = Ref<AtspiAccessible>;

bool isTextRole(std::string_view role) { return role == "AXTextField" || role == "AXTextArea" || role == "AXComboBox"; }

// Text whose placeholders (U+FFFC), which stand for the objects in it in
// order, are replaced by the objects' texts (a link's name); a placeholder
// without a text is left out.
std::string withObjectTexts(std::string text, const std::vector<std::string>& objects) {
  constexpr std::string_view kPlaceholder = "\xEF\xBF\xBC";
  std::size_t next = 0;
  for (auto at = text.find(kPlaceholder); at != std::string::npos; at = text.find(kPlaceholder, at)) {
    const std::string object = next < objects.size() ? objects[next] : std::string();
    ++next;
    text.replace(at, kPlaceholder.size(), object);
    at += object.size();
  }
  return text;
}

Rect toPoints(const Rect& pixels, double scale) {
  return {pixels.x / scale, pixels.y / scale, pixels.width / scale, pixels.height / scale};
}

}  // namespace

// One accessible. libatspi keeps one object per remote accessible while it
// is referenced, so the pointer is the identity.
class AtspiElement final : public AXElementObject {
 public:
  AtspiElement(AtspiAccessible* adopted, int timeout, AtspiAccessible* knownWindow)
      : accessible(adopted), timeoutMs(timeout), window(Accessible::share(knownWindow)) {}
  AtspiAccessible* accessible;
  mutable int timeoutMs;  // 0: the default
  // The top-level window the element lies in, once known (elements read
  // from a window's children inherit it).
  mutable Accessible window;
  mutable double extentsAt = -1;
  mutable std::int32_t extentsError = kAXErrorNoValue;
  mutable Rect extents;
  mutable double textAt = -1;
  mutable int textReuses = 0;
  mutable std::optional<std::string> text;
  // The elements listed with this one (its parent's "AXChildren") and its
  // place among them: reading its extents also asks for those of the
  // following ones, which a listing reads next.
  mutable std::shared_ptr<const std::vector<std::weak_ptr<const AtspiElement>>> siblings;
  mutable std::size_t siblingIndex = 0;
  // The extents and children requests that went out ahead, and when.
  mutable DBusPendingCall* extentsAhead = nullptr;
  mutable DBusPendingCall* childrenAhead = nullptr;
  mutable double aheadSince = -1;
  mutable bool askedAhead = false;
  // Menu items only: read together with their menu's children, and each
  // serving one read within kMenuReadSeconds.
  mutable double prefetchedAt = -1;
  mutable std::optional<std::vector<std::string>> prefetchedActions;
  mutable std::optional<int> prefetchedChildCount;

  ~AtspiElement() override {
    for (DBusPendingCall* pending : {extentsAhead, childrenAhead}) {
      if (!pending) continue;
      dbus_pending_call_cancel(pending);
      dbus_pending_call_unref(pending);
    }
    g_object_unref(accessible);
  }
};

namespace {

// AtspiElement is final, so comparing the dynamic type is enough, and far
// cheaper than a dynamic_cast: identity checks run for every pair of a menu
// tree's elements.
const AtspiElement* cast(const AXElement& element) {
  const AXElementObject* object = element.get();
  return object && typeid(*object) == typeid(AtspiElement) ? static_cast<const AtspiElement*>(object) : nullptr;
}

}  // namespace

class AtspiAccess::Impl {
 public:
  explicit Impl(WindowManagerFacts& facts) : facts_(facts) {}

  // The listeners point back here: they go with this object.
  ~Impl() {
    for (auto& [listener, event] : listeners_) {
      Error error;
      atspi_event_listener_deregister(listener, event, error.out());
      g_object_unref(listener);
    }
  }

  // Registers a listener for `event`; false when the bus refuses.
  bool listen(AtspiEventListenerCB callback, const char* event) {
    AtspiEventListener* listener = atspi_event_listener_new(callback, this, nullptr);
    Error error;
    if (!atspi_event_listener_register(listener, event, error.out()) || error) {
      g_object_unref(listener);
      return false;
    }
    listeners_.emplace_back(listener, event);
    return true;
  }

  WindowManagerFacts& facts_;
  std::vector<std::pair<AtspiEventListener*, const char*>> listeners_;

  // --- Requests ---------------------------------------------------------------

  // The messaging timeout of the element the current request is for; every
  // libatspi call until the next request goes out with it.
  void beginRequest(const AtspiElement* element) {
    requestTimeoutMs_ = element && element->timeoutMs > 0 ? element->timeoutMs : kDefaultTimeoutMs;
  }

  AXElement wrap(AtspiAccessible* adopted, AtspiAccessible* window = nullptr) {
    if (!adopted) return nullptr;
    return std::make_shared<AtspiElement>(adopted, requestTimeoutMs_, window);
  }
  AXElement wrapShared(AtspiAccessible* borrowed, AtspiAccessible* window = nullptr) {
    if (!borrowed) return nullptr;
    return wrap(static_cast<AtspiAccessible*>(g_object_ref(borrowed)), window);
  }

  static const char* busName(AtspiAccessible* a) {
    return a && a->parent.app && a->parent.app->bus_name ? a->parent.app->bus_name : nullptr;
  }

  struct AppState {
    double unresponsiveUntil = 0;
    std::optional<bool> showingOnlyOnWindows;
    // How the application's windows were last matched: the fallback for
    // its windows that have no X window of their own (popup menus).
    std::optional<ExtentsConvention> convention;
    double toolkitScale = 1;
  };
  std::map<std::string, AppState> apps_;

  AppState* appState(AtspiAccessible* a) {
    const char* name = busName(a);
    return name ? &apps_[name] : nullptr;
  }

  // Whether a request to `a` may go out: not while its application is
  // unresponsive. Sets the request's timeout.
  bool admit(AtspiAccessible* a) {
    if (AppState* app = appState(a); app && now() < app->unresponsiveUntil) return false;
    // libatspi gives up after one to two of its timeouts, so it gets half
    // of the element's; no extra allowance for applications that started
    // recently.
    const int wanted = std::max(1, requestTimeoutMs_ / 2);
    if (wanted != timeoutMs_) {
      atspi_set_timeout(wanted, -1);
      timeoutMs_ = wanted;
    }
    return true;
  }

  // Whether a request that began at `started` ran into its timeout.
  bool timedOut(double started) const { return now() - started >= kTimedOutShare * timeoutMs_ / 1000.0; }

  // After a request to `a` that began at `started`: a failure that took
  // about the whole timeout means the application did not answer.
  void settle(AtspiAccessible* a, double started, bool failed) {
    if (!failed || !timedOut(started)) return;
    if (AppState* app = appState(a)) app->unresponsiveUntil = now() + kUnresponsiveSeconds;
  }

  // Any event from an application shows it answers again.
  void heardFrom(AtspiAccessible* source) {
    if (AppState* app = appState(source)) app->unresponsiveUntil = 0;
  }

  // --- Reads (each none on failure) --------------------------------------------

  std::optional<AtspiRole> role(AtspiAccessible* a) {
    if (!admit(a)) return std::nullopt;
    double started = now();
    Error error;
    AtspiRole value = atspi_accessible_get_role(a, error.out());
    settle(a, started, static_cast<bool>(error));
    if (error) return std::nullopt;
    return value;
  }

  // A string property: the name or the description.
  std::optional<std::string> textProperty(AtspiAccessible* a, gchar* (*get)(AtspiAccessible*, GError**)) {
    if (!admit(a)) return std::nullopt;
    double started = now();
    Error error;
    gchar* value = get(a, error.out());
    settle(a, started, static_cast<bool>(error));
    std::optional<std::string> result;
    if (!error) result = value ? value : "";
    g_free(value);
    return result;
  }
  std::optional<std::string> name(AtspiAccessible* a) { return textProperty(a, atspi_accessible_get_name); }
  std::optional<std::string> description(AtspiAccessible* a) {
    return textProperty(a, atspi_accessible_get_description);
  }

  // The parent, null when there is none; none when it cannot be read.
  std::optional<Accessible> parent(AtspiAccessible* a) {
    if (!admit(a)) return std::nullopt;
    double started = now();
    Error error;
    Accessible up(atspi_accessible_get_parent(a, error.out()));
    settle(a, started, static_cast<bool>(error));
    if (error) return std::nullopt;
    return up;
  }

  std::optional<std::vector<Accessible>> children(AtspiAccessible* a) {
    if (!admit(a)) return std::nullopt;
    double started = now();
    Error error;
    gint count = atspi_accessible_get_child_count(a, error.out());
    settle(a, started, static_cast<bool>(error));
    if (error || count < 0) return std::nullopt;
    std::vector<Accessible> result;
    for (gint i = 0; i < count; ++i) {
      if (!admit(a)) return std::nullopt;
      started = now();
      Error childError;
      Accessible child(atspi_accessible_get_child_at_index(a, i, childError.out()));
      settle(a, started, static_cast<bool>(childError));
      if (childError) return std::nullopt;
      if (child) result.push_back(std::move(child));
    }
    return result;
  }

  // The state set; null when it cannot be read.
  Ref<AtspiStateSet> states(AtspiAccessible* a) {
    if (!admit(a)) return Ref<AtspiStateSet>();
    double started = now();
    Ref<AtspiStateSet> set(atspi_accessible_get_state_set(a));
    settle(a, started, !set);
    return set;
  }

  std::optional<bool> hasState(AtspiAccessible* a, AtspiStateType state) {
    Ref<AtspiStateSet> set = states(a);
    if (!set) return std::nullopt;
    return atspi_state_set_contains(set.get(), state) != FALSE;
  }

  // An interface of the accessible. libatspi asks the application which
  // interfaces it has when its cache does not know and answers "none" when
  // the question fails, so a slow "none" is taken for a timeout.
  template <typename Iface>
  std::optional<Ref<Iface>> iface(AtspiAccessible* a, Iface* (*get)(AtspiAccessible*)) {
    if (!admit(a)) return std::nullopt;
    double started = now();
    Ref<Iface> result(get(a));
    if (!result && timedOut(started)) {
      settle(a, started, true);
      return std::nullopt;
    }
    return result;
  }

  // The bus answers the process id of a connection (not the application, so
  // this works for a hung one too); it stays the same for the connection's
  // life, so it is asked once per application.
  std::optional<std::int32_t> pid(AtspiAccessible* a) {
    const char* bus = busName(a);
    if (!bus) return std::nullopt;
    auto known = pids_.find(bus);
    if (known != pids_.end()) return known->second;
    Error error;
    guint value = atspi_accessible_get_process_id(a, error.out());
    if (error) return std::nullopt;
    pids_.emplace(bus, static_cast<std::int32_t>(value));
    return static_cast<std::int32_t>(value);
  }
  std::map<std::string, std::int32_t> pids_;

  bool isApplication(AtspiAccessible* a) { return role(a) == ATSPI_ROLE_APPLICATION; }

  // Whether `a` is a window of its application (its parent is the
  // application); none when that cannot be read.
  std::optional<bool> isTopLevel(AtspiAccessible* a) {
    auto up = parent(a);
    if (!up) return std::nullopt;
    if (!*up) return false;
    auto r = role(up->get());
    if (!r) return std::nullopt;
    return *r == ATSPI_ROLE_APPLICATION;
  }

  // --- Where things are ---------------------------------------------------------

  // The toolkit's own extents, in its screen convention. Unreadable when the
  // toolkit has none (hidden GTK 3 widgets report INT_MIN, some a negative
  // size).
  std::int32_t toolkitExtents(AtspiAccessible* a, Rect& out) {
    auto component = iface<AtspiComponent>(a, atspi_accessible_get_component_iface);
    if (!component) return kAXErrorCannotComplete;
    if (!*component) return kAXErrorAttributeUnsupported;
    if (!admit(a)) return kAXErrorCannotComplete;
    double started = now();
    Error error;
    AtspiRect* rect = atspi_component_get_extents(component->get(), ATSPI_COORD_TYPE_SCREEN, error.out());
    settle(a, started, static_cast<bool>(error));
    std::int32_t code = kAXErrorNoValue;
    if (error) {
      code = kAXErrorCannotComplete;
    } else if (rect && rect->x != G_MININT && rect->y != G_MININT && rect->width >= 0 && rect->height >= 0) {
      out = Rect{static_cast<double>(rect->x), static_cast<double>(rect->y), static_cast<double>(rect->width),
                 static_cast<double>(rect->height)};
      code = kAXSuccess;
    }
    g_free(rect);
    return code;
  }

  struct KnownIdentity {
    Accessible window;
    std::optional<WindowIdentity> identity;
    double at = 0;
  };
  std::vector<KnownIdentity> identities_;

  // The X window of a top-level window, matched anew from its extents now.
  // `reported` receives the toolkit's extents; the error code of that read.
  std::int32_t identify(AtspiAccessible* window, Rect& reported, std::optional<WindowIdentity>& identity) {
    identity.reset();
    std::int32_t code = toolkitExtents(window, reported);
    if (code != kAXSuccess) return code;
    auto owner = pid(window);
    auto title = name(window);
    if (!owner || !title) return kAXErrorCannotComplete;
    identity = identifyWindow(reported, *title, facts_.clientWindows(*owner));
    if (identity) {
      if (AppState* app = appState(window)) {
        app->convention = identity->convention;
        app->toolkitScale = identity->toolkitScale;
      }
    }
    std::erase_if(identities_, [&](const KnownIdentity& k) {
      return k.window.get() == window || now() - k.at > kWindowLookupSeconds;
    });
    identities_.push_back(KnownIdentity{Accessible::share(window), identity, now()});
    return kAXSuccess;
  }

  // The identity of a window, reused for a moment after it was worked out.
  std::optional<WindowIdentity> identityOf(AtspiAccessible* window, double reuse = kIdentitySeconds) {
    for (const auto& known : identities_) {
      if (known.window.get() == window && now() - known.at < reuse) return known.identity;
    }
    Rect reported;
    std::optional<WindowIdentity> identity;
    identify(window, reported, identity);
    return identity;
  }

  // Toolkit extents of an element of `window` (or of a window of its own)
  // in screen points.
  std::int32_t inPoints(AtspiAccessible* a, AtspiAccessible* window, const Rect& toolkit, Rect& out) {
    const double scale = facts_.displayScale();
    if (window) {
      if (auto identity = identityOf(window)) {
        out = toPoints(identity->toPixels(toolkit), scale);
        return kAXSuccess;
      }
    }
    // A window without an X window of its own (a popup menu): the
    // application's convention, which is only usable for screen extents.
    AppState* app = appState(a);
    if (app && app->convention == ExtentsConvention::WindowRelative) return kAXErrorNoValue;
    const double toolkitScale = app ? app->toolkitScale : 1;
    out = toPoints(Rect{toolkit.x * toolkitScale, toolkit.y * toolkitScale, toolkit.width * toolkitScale,
                        toolkit.height * toolkitScale},
                   scale);
    return kAXSuccess;
  }

  // The top-level window an element lies in (itself for a window); null for
  // the application; none when the parents cannot be read.
  std::optional<Accessible> windowOf(const AtspiElement* element) {
    if (element->window) return Accessible::share(element->window.get());
    Accessible current = Accessible::share(element->accessible);
    for (int step = 0; step < kParentWalkLimit; ++step) {
      auto up = parent(current.get());
      if (!up) return std::nullopt;
      if (!*up) return Accessible();
      auto r = role(up->get());
      if (!r) return std::nullopt;
      if (*r == ATSPI_ROLE_APPLICATION) {
        if (current.get() == element->accessible) return current;
        element->window = Accessible::share(current.get());
        return current;
      }
      current = std::move(*up);
    }
    return std::nullopt;
  }

  // Extents in screen points. A window reports its X window's frame (the
  // rectangle the window list has); every element the rectangle its window's
  // identity maps it to.
  std::int32_t extents(const AtspiElement* element, Rect& out, bool reuse = false) {
    if (reuse && element->extentsAt >= 0 && now() - element->extentsAt < kReuseSeconds) {
      element->extentsAt = -1;
      out = element->extents;
      return element->extentsError;
    }
    std::int32_t code = measure(element, out);
    element->extents = out;
    element->extentsError = code;
    element->extentsAt = now();
    return code;
  }

  std::int32_t measure(const AtspiElement* element, Rect& out) {
    AtspiAccessible* a = element->accessible;
    auto window = windowOf(element);
    if (!window) return kAXErrorCannotComplete;
    if (window->get() == a) {
      Rect reported;
      std::optional<WindowIdentity> identity;
      std::int32_t code = identify(a, reported, identity);
      if (code != kAXSuccess) return code;
      if (identity) {
        out = toPoints(identity->frame, facts_.displayScale());
        return kAXSuccess;
      }
      return inPoints(a, nullptr, reported, out);
    }
    Rect toolkit;
    askAhead(element);
    auto answered = takeAhead(element, toolkit);
    std::int32_t code = answered ? *answered : toolkitExtents(a, toolkit);
    if (code != kAXSuccess) return code;
    return inPoints(a, window->get(), toolkit, out);
  }

  // --- Extents asked for ahead ------------------------------------------------------
  //
  // An element list reads the extents of one element after the other, and
  // each read waits for the application's answer. Reading the first of a
  // parent's children instead sends the requests for it and the children
  // after it at once, so the application answers them back to back; each
  // element takes its own answer when it is read (once). What an answer
  // says is what the application knew when it handled the request, in
  // order, right after its earlier ones: nothing is reused from a read.

  // Sends GetExtents and GetChildren for `e` without waiting; false when
  // they cannot go out.
  bool send(const AtspiElement* e) {
    e->askedAhead = true;
    AtspiAccessible* a = e->accessible;
    if (!admit(a)) return false;
    dbus_uint32_t screen = ATSPI_COORD_TYPE_SCREEN;
    e->extentsAhead = request(a, "org.a11y.atspi.Component", "GetExtents", &screen);
    e->childrenAhead = request(a, "org.a11y.atspi.Accessible", "GetChildren", nullptr);
    e->aheadSince = now();
    return e->extentsAhead || e->childrenAhead;
  }

  // A method call to `a` with an optional unsigned argument, its answer
  // pending; null when it cannot go out.
  DBusPendingCall* request(AtspiAccessible* a, const char* iface, const char* method, dbus_uint32_t* argument) {
    AtspiApplication* app = a->parent.app;
    if (!app || !app->bus || !app->bus_name || !a->parent.path) return nullptr;
    DBusMessage* message = dbus_message_new_method_call(app->bus_name, a->parent.path, iface, method);
    if (!message) return nullptr;
    DBusPendingCall* pending = nullptr;
    const bool sent =
        (!argument || dbus_message_append_args(message, DBUS_TYPE_UINT32, argument, DBUS_TYPE_INVALID)) &&
        dbus_connection_send_with_reply(app->bus, message, &pending, timeoutMs_) && pending;
    dbus_message_unref(message);
    if (!sent) {
      if (pending) dbus_pending_call_unref(pending);
      return nullptr;
    }
    return pending;
  }

  void askAhead(const AtspiElement* element) {
    if (element->askedAhead || !element->siblings) return;
    const auto& siblings = *element->siblings;
    DBusConnection* bus = nullptr;
    std::size_t sent = 0;
    for (std::size_t i = element->siblingIndex; i < siblings.size() && sent < kAheadLimit; ++i) {
      auto sibling = siblings[i].lock();
      if (!sibling || sibling->askedAhead) continue;
      if (send(sibling.get())) {
        ++sent;
        bus = sibling->accessible->parent.app->bus;
      }
    }
    if (bus) dbus_connection_flush(bus);
  }

  // The answer to the request sent ahead for `e`, once: an error code (and
  // `out`), or none when no request is pending or the answer is no
  // rectangle (the element is then asked the ordinary way).
  std::optional<std::int32_t> takeAhead(const AtspiElement* e, Rect& out) {
    DBusPendingCall* pending = std::exchange(e->extentsAhead, nullptr);
    if (!pending) return std::nullopt;
    if (now() - e->aheadSince > kAheadSeconds) {
      dbus_pending_call_cancel(pending);
      dbus_pending_call_unref(pending);
      return std::nullopt;
    }
    dbus_pending_call_block(pending);
    DBusMessage* reply = dbus_pending_call_steal_reply(pending);
    dbus_pending_call_unref(pending);
    if (!reply) return std::nullopt;
    std::optional<std::int32_t> code;
    if (dbus_message_get_type(reply) == DBUS_MESSAGE_TYPE_ERROR) {
      if (dbus_message_is_error(reply, DBUS_ERROR_NO_REPLY)) {
        settle(e->accessible, e->aheadSince, true);
        code = kAXErrorCannotComplete;
      }
    } else {
      DBusMessageIter iter, fields;
      dbus_int32_t v[4] = {};
      int read = 0;
      if (dbus_message_iter_init(reply, &iter) && dbus_message_iter_get_arg_type(&iter) == DBUS_TYPE_STRUCT) {
        dbus_message_iter_recurse(&iter, &fields);
        for (; read < 4 && dbus_message_iter_get_arg_type(&fields) == DBUS_TYPE_INT32; ++read) {
          dbus_message_iter_get_basic(&fields, &v[read]);
          dbus_message_iter_next(&fields);
        }
      }
      if (read == 4) {
        code = kAXErrorNoValue;
        if (v[0] != G_MININT && v[1] != G_MININT && v[2] >= 0 && v[3] >= 0) {
          out = Rect{static_cast<double>(v[0]), static_cast<double>(v[1]), static_cast<double>(v[2]),
                     static_cast<double>(v[3])};
          code = kAXSuccess;
        }
      }
    }
    dbus_message_unref(reply);
    return code;
  }

  // --- Children read fresh --------------------------------------------------------
  //
  // libatspi keeps the children it has read and updates them from the
  // children-changed events, but GTK 3 sends none for a control added to a
  // container, so a cached list would miss it for ever. A list that is
  // shown is checked against the application's answer now (one request, or
  // the one sent ahead with the extents); when they differ the cached
  // children are dropped and read anew from the application.

  // The children of `a` as the application answers now: how many, and the
  // object paths of the first kChildrenListed; none when it does not answer
  // (or answers with an error).
  struct ChildPaths {
    std::size_t count = 0;
    std::vector<std::string> first;
  };
  std::optional<ChildPaths> childPaths(AtspiAccessible* a, const AtspiElement* e) {
    DBusPendingCall* pending = e ? std::exchange(e->childrenAhead, nullptr) : nullptr;
    double since = e ? e->aheadSince : now();
    if (pending && now() - since > kAheadSeconds) {
      dbus_pending_call_cancel(pending);
      dbus_pending_call_unref(pending);
      pending = nullptr;
    }
    if (!pending) {
      if (!admit(a)) return std::nullopt;
      pending = request(a, "org.a11y.atspi.Accessible", "GetChildren", nullptr);
      if (!pending) return std::nullopt;
      since = now();
      dbus_connection_flush(a->parent.app->bus);
    }
    dbus_pending_call_block(pending);
    DBusMessage* reply = dbus_pending_call_steal_reply(pending);
    dbus_pending_call_unref(pending);
    if (!reply) return std::nullopt;
    std::optional<ChildPaths> paths;
    if (dbus_message_get_type(reply) == DBUS_MESSAGE_TYPE_ERROR) {
      if (dbus_message_is_error(reply, DBUS_ERROR_NO_REPLY)) settle(a, since, true);
    } else {
      DBusMessageIter iter, list, entry;
      if (dbus_message_iter_init(reply, &iter) && dbus_message_iter_get_arg_type(&iter) == DBUS_TYPE_ARRAY) {
        paths.emplace();
        for (dbus_message_iter_recurse(&iter, &list); dbus_message_iter_get_arg_type(&list) == DBUS_TYPE_STRUCT;
             dbus_message_iter_next(&list)) {
          dbus_message_iter_recurse(&list, &entry);
          if (dbus_message_iter_get_arg_type(&entry) == DBUS_TYPE_STRING) dbus_message_iter_next(&entry);
          if (dbus_message_iter_get_arg_type(&entry) != DBUS_TYPE_OBJECT_PATH) {
            paths.reset();
            break;
          }
          const char* path = nullptr;
          dbus_message_iter_get_basic(&entry, &path);
          if (++paths->count <= kChildrenListed) paths->first.emplace_back(path ? path : "");
        }
      }
    }
    dbus_message_unref(reply);
    return paths;
  }

  // The children of `a` as the application has them now: libatspi's list
  // when the application's answer agrees with it, else read anew.
  std::optional<std::vector<Accessible>> freshChildren(AtspiAccessible* a, const AtspiElement* e = nullptr) {
    auto paths = childPaths(a, e);
    auto cached = children(a);
    if (!cached) return std::nullopt;
    if (paths && paths->count == cached->size() &&
        std::equal(paths->first.begin(), paths->first.end(), cached->begin(),
                   [](const std::string& path, const Accessible& c) {
                     return c.get()->parent.path && path == c.get()->parent.path;
                   }))
      return cached;
    forgetCachedTree(a);
    return children(a);
  }

  // libatspi's cached states are only as fresh as the state-changed events,
  // and toolkits send none for what scrolling changes (GTK 3 and Firefox
  // mark the elements a person sees as showing): the states of the
  // children a list is made of are asked for all at once, answered back to
  // back, and written over the cached ones (for the first kChildrenListed:
  // more than a list takes).
  void refreshStates(const std::vector<Accessible>& elements) {
    std::vector<std::pair<AtspiAccessible*, DBusPendingCall*>> asked;
    std::vector<DBusConnection*> buses;
    for (std::size_t i = 0; i < elements.size() && i < kChildrenListed; ++i) {
      AtspiAccessible* a = elements[i].get();
      if (!a->states || !(a->cached_properties & ATSPI_CACHE_STATES) || !admit(a)) continue;
      if (DBusPendingCall* pending = request(a, "org.a11y.atspi.Accessible", "GetState", nullptr)) {
        asked.emplace_back(a, pending);
        if (std::find(buses.begin(), buses.end(), a->parent.app->bus) == buses.end())
          buses.push_back(a->parent.app->bus);
      }
    }
    for (DBusConnection* bus : buses) dbus_connection_flush(bus);
    const double since = now();
    for (auto& [a, pending] : asked) {
      dbus_pending_call_block(pending);
      DBusMessage* reply = dbus_pending_call_steal_reply(pending);
      dbus_pending_call_unref(pending);
      if (!reply) continue;
      DBusMessageIter iter, words;
      if (dbus_message_get_type(reply) == DBUS_MESSAGE_TYPE_ERROR) {
        // Unanswered: the application is unresponsive; the cached states
        // cannot be trusted either.
        if (dbus_message_is_error(reply, DBUS_ERROR_NO_REPLY)) {
          settle(a, since, true);
          a->cached_properties &= ~ATSPI_CACHE_STATES;
        }
      } else if (dbus_message_iter_init(reply, &iter) && dbus_message_iter_get_arg_type(&iter) == DBUS_TYPE_ARRAY &&
                 dbus_message_iter_get_element_type(&iter) == DBUS_TYPE_UINT32) {
        dbus_message_iter_recurse(&iter, &words);
        const dbus_uint32_t* bits = nullptr;
        int count = 0;
        dbus_message_iter_get_fixed_array(&words, &bits, &count);
        if (count == 2 && a->states) a->states->states = (static_cast<gint64>(bits[1]) << 32) | bits[0];
      }
      dbus_message_unref(reply);
    }
  }

  // The text of a text element. With `reuse`, a text read within the last
  // 5 ms serves twice more: an element list reads a field's value, then
  // again for what the field supports, then counts its selection's offsets
  // in it.
  std::optional<std::string> text(const AtspiElement* element, bool reuse = false) {
    if (reuse && element->textAt >= 0 && element->textReuses > 0 && now() - element->textAt < kReuseSeconds) {
      --element->textReuses;
      return element->text;
    }
    std::optional<std::string> result;
    AtspiAccessible* a = element->accessible;
    auto textIface = iface<AtspiText>(a, atspi_accessible_get_text_iface);
    if (textIface && *textIface && admit(a)) {
      double started = now();
      Error error;
      gchar* value = atspi_text_get_text(textIface->get(), 0, -1, error.out());
      settle(a, started, static_cast<bool>(error));
      if (!error && value) result = value;
      g_free(value);
    }
    element->text = result;
    element->textAt = now();
    element->textReuses = 2;
    return result;
  }

  // --- Windows and sheets ---------------------------------------------------------

  // Whether a child of the application is a window: it has a window role,
  // or an X window of its own whatever its role (Qt's plain top-level
  // widgets and GTK 4's file chooser are fillers). None when its role
  // cannot be read.
  std::optional<bool> isWindow(AtspiAccessible* child) {
    auto r = role(child);
    if (!r) return std::nullopt;
    if (isWindowRole(*r)) return true;
    return identityOf(child).has_value();
  }

  // The application's window whose X window is `window`.
  Accessible findWindow(AtspiAccessible* application, XWindow window) {
    auto windows = children(application);
    if (!windows) return Accessible();
    for (auto& child : *windows) {
      if (!isWindow(child.get()).value_or(false)) continue;
      auto identity = identityOf(child.get(), kWindowLookupSeconds);
      if (identity && identity->window == window) return std::move(child);
    }
    return Accessible();
  }

  // The owner window of a top-level dialog: the window it is transient for,
  // as long as the dialog lies inside it. A dialog reaching outside its
  // owner is a window of its own.
  Accessible ownerOf(AtspiAccessible* window) {
    auto r = role(window);
    if (!r || *r == ATSPI_ROLE_FRAME || *r == ATSPI_ROLE_WINDOW) return Accessible();
    auto application = parent(window);
    if (!application || !*application || !isApplication(application->get())) return Accessible();
    auto identity = identityOf(window);
    auto owner = pid(window);
    if (!identity || !owner) return Accessible();
    std::optional<XWindow> ownerWindow;
    for (const ClientWindow& client : facts_.clientWindows(*owner)) {
      if (client.id == identity->window) ownerWindow = client.transientFor;
    }
    if (!ownerWindow) return Accessible();
    for (const ClientWindow& client : facts_.clientWindows(*owner)) {
      if (client.id != *ownerWindow) continue;
      const Rect& outer = client.frame;
      const Rect& inner = identity->frame;
      if (inner.x < outer.x || inner.y < outer.y || inner.x + inner.width > outer.x + outer.width ||
          inner.y + inner.height > outer.y + outer.height)
        return Accessible();
      return findWindow(application->get(), client.id);
    }
    return Accessible();
  }

  std::optional<RoleInput> roleInput(AtspiAccessible* a) {
    RoleInput input;
    auto own = role(a);
    if (!own) return std::nullopt;
    input.atspiRole = *own;
    auto up = parent(a);
    if (!up) return std::nullopt;
    if (*up) {
      auto parentRole = role(up->get());
      if (!parentRole) return std::nullopt;
      input.parentRole = *parentRole;
      input.topLevel = input.parentRole == ATSPI_ROLE_APPLICATION;
    }
    if (input.topLevel && !isWindowRole(input.atspiRole)) input.ownsWindow = identityOf(a).has_value();
    if (input.topLevel && (isWindowRole(input.atspiRole) || input.ownsWindow) &&
        input.atspiRole != ATSPI_ROLE_FRAME && input.atspiRole != ATSPI_ROLE_WINDOW)
      input.attached = static_cast<bool>(ownerOf(a));
    Ref<AtspiStateSet> set = states(a);
    if (!set) return std::nullopt;
    input.multiLine = atspi_state_set_contains(set.get(), ATSPI_STATE_MULTI_LINE);
    input.editable = atspi_state_set_contains(set.get(), ATSPI_STATE_EDITABLE);
    return input;
  }

  std::optional<AXRoleName> axRoleOf(AtspiAccessible* a) {
    auto input = roleInput(a);
    if (!input) return std::nullopt;
    return axRole(*input);
  }

  // --- What a person sees -----------------------------------------------------------

  // GTK 4 marks only its windows as showing; its elements are shown when
  // visible. Asked once per application.
  std::optional<bool> showingOnlyOnWindows(AtspiAccessible* a) {
    AppState* app = appState(a);
    if (!app) return false;
    if (app->showingOnlyOnWindows) return app->showingOnlyOnWindows;
    AtspiApplication* remote = a->parent.app;
    if (!remote || !remote->root) return false;
    AtspiAccessible* root = remote->root;
    if (!admit(root)) return std::nullopt;
    double started = now();
    Error nameError, versionError;
    gchar* toolkit = atspi_accessible_get_toolkit_name(root, nameError.out());
    gchar* version = nameError ? nullptr : atspi_accessible_get_toolkit_version(root, versionError.out());
    settle(root, started, nameError || versionError);
    std::optional<bool> result;
    if (!nameError && !versionError) {
      result = toolkit && std::string_view(toolkit) == "GTK" && version && std::atoi(version) >= 4;
      app->showingOnlyOnWindows = result;
    }
    g_free(toolkit);
    g_free(version);
    return result;
  }

  // Whether a person sees `a` (as far as its toolkit says); none when its
  // states cannot be read. GTK 4 keeps the widgets it does not show (the
  // pages of a stack behind the shown one, a hidden tab bar, info bars)
  // visible, at zero size.
  std::optional<bool> shown(AtspiAccessible* a) {
    Ref<AtspiStateSet> set = states(a);
    if (!set) return std::nullopt;
    if (!atspi_state_set_contains(set.get(), ATSPI_STATE_VISIBLE)) return false;
    if (atspi_state_set_contains(set.get(), ATSPI_STATE_SHOWING)) return true;
    // GTK 3 takes a scrolled viewport for hidden (it compares its place with
    // the part of its content it scrolled to); what it shows says itself.
    if (role(a) == ATSPI_ROLE_VIEWPORT) return true;
    auto gtk4 = showingOnlyOnWindows(a);
    if (!gtk4 || !*gtk4) return gtk4;
    Rect extents;
    switch (toolkitExtents(a, extents)) {
      case kAXSuccess: return extents.width > 0 && extents.height > 0;
      case kAXErrorAttributeUnsupported: return true;  // no extents at all (a stack page)
      case kAXErrorNoValue: return false;
      default: return std::nullopt;
    }
  }

  // The collapsed combo box whose list `list` is, else none. Firefox
  // answers a point on a closed select with the select's list, which it
  // calls showing, at the select's place: the select is what the point
  // shows.
  Accessible collapsedComboOf(AtspiAccessible* list) {
    auto r = role(list);
    if (!r || (*r != ATSPI_ROLE_MENU && *r != ATSPI_ROLE_LIST && *r != ATSPI_ROLE_LIST_BOX)) return Accessible();
    auto box = parent(list);
    if (!box || !*box || role(box->get()) != ATSPI_ROLE_COMBO_BOX) return Accessible();
    if (hasState(box->get(), ATSPI_STATE_EXPANDED).value_or(true)) return Accessible();
    return std::move(*box);
  }

  // The menu bar the application's menus are read from: the one in its
  // focused window, else the first in its windows.
  AXElement menuBar(AtspiAccessible* application) {
    std::vector<Accessible> windows;
    if (AXElement focused = focusedWindow(application)) windows.push_back(Accessible::share(cast(focused)->accessible));
    if (auto all = children(application)) {
      for (auto& w : *all) windows.push_back(std::move(w));
    }
    for (auto& window : windows) {
      std::deque<Accessible> queue;
      queue.push_back(Accessible::share(window.get()));
      for (std::size_t visited = 0; !queue.empty() && visited < kMenuBarSearchLimit; ++visited) {
        Accessible current = std::move(queue.front());
        queue.pop_front();
        auto r = role(current.get());
        if (!r) continue;
        if (*r == ATSPI_ROLE_MENU_BAR) {
          if (shown(current.get()).value_or(false)) return wrap(current.release());
          continue;
        }
        if (isMenuRole(*r)) continue;  // a menu's items hold no menu bar
        if (current.get() != window.get() && !shown(current.get()).value_or(false)) continue;
        if (auto below = children(current.get())) {
          for (auto& child : *below) queue.push_back(std::move(child));
        }
      }
    }
    return nullptr;
  }

  // --- Focus ---------------------------------------------------------------------

  // The element that last gained focus, per application bus name, from the
  // focus events; searching the tree for the focused state is the fallback.
  std::map<std::string, Accessible> focus_;

  static void focusChanged(AtspiEvent* event, void* data) {
    auto* self = static_cast<Impl*>(data);
    if (event->detail1 == 1 && event->source && busName(event->source))
      self->focus_[busName(event->source)] = Accessible::share(event->source);
    if (event->source) self->heardFrom(event->source);
    g_boxed_free(ATSPI_TYPE_EVENT, event);
  }

  // The window that has the keyboard: the active one, or the modal dialog
  // open over it (the keys go there, whichever window the window manager
  // let come forward).
  AXElement focusedWindow(AtspiAccessible* application) {
    if (auto active = facts_.activeWindow()) {
      if (auto found = findWindow(application, facts_.keyboardTarget(*active))) return wrap(found.release());
    }
    auto windows = children(application);
    if (!windows) return nullptr;
    for (auto& child : *windows) {
      if (isWindow(child.get()).value_or(false) && hasState(child.get(), ATSPI_STATE_ACTIVE).value_or(false))
        return wrap(child.release());
    }
    return nullptr;
  }

  // Whether `a` lies in `window` (through its parents).
  bool inside(AtspiAccessible* a, AtspiAccessible* window) {
    Accessible current = Accessible::share(a);
    for (int step = 0; step < kParentWalkLimit && current; ++step) {
      if (current.get() == window) return true;
      auto up = parent(current.get());
      if (!up) return false;
      current = std::move(*up);
    }
    return false;
  }

  AXElement focusedElement(AtspiAccessible* application) {
    AXElement window = focusedWindow(application);
    if (!window) return nullptr;
    AtspiAccessible* top = cast(window)->accessible;
    const char* bus = busName(application);
    if (bus) {
      auto known = focus_.find(bus);
      if (known != focus_.end() && hasState(known->second.get(), ATSPI_STATE_FOCUSED).value_or(false) &&
          inside(known->second.get(), top))
        return wrapShared(known->second.get(), top);
    }
    std::deque<Accessible> queue;
    queue.push_back(Accessible::share(top));
    for (std::size_t visited = 0; !queue.empty() && visited < kFocusSearchLimit; ++visited) {
      Accessible current = std::move(queue.front());
      queue.pop_front();
      if (current.get() != top && !shown(current.get()).value_or(false)) continue;
      if (hasState(current.get(), ATSPI_STATE_FOCUSED).value_or(false)) {
        // Kept until the next focus event, which the cache's state
        // updates then confirm or refute.
        if (bus) focus_[bus] = Accessible::share(current.get());
        return wrap(current.release(), top);
      }
      if (auto below = children(current.get())) {
        for (auto& child : *below) queue.push_back(std::move(child));
      }
    }
    return window;
  }

  // --- Attribute reads -------------------------------------------------------------

  AXRead value(const AtspiElement* element, std::string_view axRoleName) {
    AtspiAccessible* a = element->accessible;
    auto r = role(a);
    if (!r) return {kAXErrorCannotComplete, AXOther{}};
    if (*r == ATSPI_ROLE_PASSWORD_TEXT) return {kAXErrorNoValue, AXOther{}};  // never read a secret
    if (isToggleRole(*r)) {
      Ref<AtspiStateSet> set = states(a);
      if (!set) return {kAXErrorCannotComplete, AXOther{}};
      bool on = atspi_state_set_contains(set.get(), ATSPI_STATE_CHECKED) ||
                atspi_state_set_contains(set.get(), ATSPI_STATE_PRESSED);
      return {kAXSuccess, AXNumber{on ? 1.0 : 0.0, false}};
    }
    if (axRoleName == "AXStaticText") {
      auto label = name(a);
      if (!label) return {kAXErrorCannotComplete, AXOther{}};
      return {kAXSuccess, *label};
    }
    if (axRoleName == "AXPopUpButton") return comboValue(element);
    if (isTextRole(axRoleName)) {
      auto content = text(element, true);
      if (!content) return {kAXErrorNoValue, AXOther{}};
      return {kAXSuccess, *content};
    }
    // A paragraph of a web page holds its text itself, with a placeholder
    // for each link or other object in it: its children, in order.
    if (*r == ATSPI_ROLE_PARAGRAPH) {
      auto content = text(element, true);
      if (!content) return {kAXErrorNoValue, AXOther{}};
      std::vector<std::string> objects;
      if (content->find("\xEF\xBF\xBC") != std::string::npos) {
        auto below = children(a);
        if (!below) return {kAXErrorCannotComplete, AXOther{}};
        for (auto& child : *below) objects.push_back(name(child.get()).value_or(""));
      }
      return {kAXSuccess, withObjectTexts(*content, objects)};
    }
    auto number = iface<AtspiValue>(a, atspi_accessible_get_value_iface);
    if (!number) return {kAXErrorCannotComplete, AXOther{}};
    if (*number && admit(a)) {
      double started = now();
      Error error;
      double current = atspi_value_get_current_value(number->get(), error.out());
      settle(a, started, static_cast<bool>(error));
      if (error) return {kAXErrorCannotComplete, AXOther{}};
      return {kAXSuccess, AXNumber{current, false}};
    }
    return {kAXErrorNoValue, AXOther{}};
  }

  // The current value of a combo box: its text (an editable one), else its
  // selected item (Firefox's select, GTK's combo boxes, through the
  // Selection interface of the box or of its list), else its name, which
  // is the chosen item's in Qt.
  AXRead comboValue(const AtspiElement* element) {
    AtspiAccessible* a = element->accessible;
    if (auto content = text(element, true); content && !content->empty()) return {kAXSuccess, *content};
    auto chosen = selectedItemName(a);
    if (!chosen) return {kAXErrorCannotComplete, AXOther{}};
    if (!chosen->empty()) return {kAXSuccess, *chosen};
    if (auto below = children(a)) {
      for (auto& child : *below) {
        auto inList = selectedItemName(child.get());
        if (!inList) return {kAXErrorCannotComplete, AXOther{}};
        if (!inList->empty()) return {kAXSuccess, *inList};
      }
    }
    auto label = name(a);
    if (!label) return {kAXErrorCannotComplete, AXOther{}};
    if (label->empty()) return {kAXErrorNoValue, AXOther{}};
    return {kAXSuccess, *label};
  }

  // The name of the first selected child of `a`; empty when it has no
  // Selection interface or nothing selected; none when a read fails.
  std::optional<std::string> selectedItemName(AtspiAccessible* a) {
    auto selection = iface<AtspiSelection>(a, atspi_accessible_get_selection_iface);
    if (!selection) return std::nullopt;
    if (!*selection) return std::string();
    if (!admit(a)) return std::nullopt;
    double started = now();
    Error countError;
    gint count = atspi_selection_get_n_selected_children(selection->get(), countError.out());
    settle(a, started, static_cast<bool>(countError));
    if (countError) return std::nullopt;
    if (count <= 0) return std::string();
    if (!admit(a)) return std::nullopt;
    started = now();
    Error error;
    Accessible item(atspi_selection_get_selected_child(selection->get(), 0, error.out()));
    settle(a, started, static_cast<bool>(error));
    if (error) return std::nullopt;
    if (!item) return std::string();
    return name(item.get());
  }

  AXRead selectedRange(const AtspiElement* element) {
    AtspiAccessible* a = element->accessible;
    auto textIface = iface<AtspiText>(a, atspi_accessible_get_text_iface);
    if (!textIface) return {kAXErrorCannotComplete, AXOther{}};
    if (!*textIface) return {kAXErrorAttributeUnsupported, AXOther{}};
    if (!admit(a)) return {kAXErrorCannotComplete, AXOther{}};
    double started = now();
    Error countError;
    gint selections = atspi_text_get_n_selections(textIface->get(), countError.out());
    settle(a, started, static_cast<bool>(countError));
    if (countError) return {kAXErrorCannotComplete, AXOther{}};
    std::int64_t start = 0, end = 0;
    if (!admit(a)) return {kAXErrorCannotComplete, AXOther{}};
    started = now();
    if (selections > 0) {
      Error error;
      AtspiRange* range = atspi_text_get_selection(textIface->get(), 0, error.out());
      settle(a, started, static_cast<bool>(error));
      if (error || !range) {
        g_free(range);
        return {kAXErrorCannotComplete, AXOther{}};
      }
      start = std::min(range->start_offset, range->end_offset);
      end = std::max(range->start_offset, range->end_offset);
      g_free(range);
    } else {
      Error error;
      gint caret = atspi_text_get_caret_offset(textIface->get(), error.out());
      settle(a, started, static_cast<bool>(error));
      if (error) return {kAXErrorCannotComplete, AXOther{}};
      start = end = std::max(caret, 0);
    }
    // Offsets count code points; only text beyond the basic plane needs
    // the text itself to count UTF-16 units.
    std::string content = text(element, true).value_or("");
    std::int64_t from = utf16Offset(content, start), to = utf16Offset(content, end);
    return {kAXSuccess, AXRange{from, to - from}};
  }

  // A window's children: first the dialogs attached to it (so a search for
  // them does not spend itself on the window's own elements), then what a
  // person sees of its elements, without the menu bar, which belongs to the
  // application. Below menus everything is listed: closed menus are read
  // for the menu bar.
  AXRead childList(const AtspiElement* element) {
    AtspiAccessible* a = element->accessible;
    auto topLevel = isTopLevel(a);
    auto own = role(a);
    if (!topLevel || !own) return {kAXErrorCannotComplete, AXOther{}};
    auto window = *topLevel ? std::optional<Accessible>(Accessible::share(a)) : windowOf(element);
    AtspiAccessible* known = window ? window->get() : nullptr;
    AXElementList list;
    if (*topLevel) {
      auto application = parent(a);
      if (!application || !*application) return {kAXErrorCannotComplete, AXOther{}};
      auto siblings = freshChildren(application->get());
      if (!siblings) return {kAXErrorCannotComplete, AXOther{}};
      for (auto& sibling : *siblings) {
        if (sibling.get() == a) continue;
        auto owner = ownerOf(sibling.get());
        if (owner && owner.get() == a) {
          AtspiAccessible* dialog = sibling.get();
          list.push_back(wrap(sibling.release(), dialog));
        }
      }
    }
    if (isMenuRole(*own)) {
      if (!menuChildren(element, *own, known, list)) return {kAXErrorCannotComplete, AXOther{}};
      return {kAXSuccess, std::move(list)};
    }
    if (!shownChildren(a, known, list, 0, element)) return {kAXErrorCannotComplete, AXOther{}};
    listTogether(list);
    return {kAXSuccess, std::move(list)};
  }

  // --- Menus in few requests ----------------------------------------------------

  MenuReads menus_;

  static bool prefetchFresh(const AtspiElement* element) {
    return element->prefetchedAt >= 0 && now() - element->prefetchedAt < kMenuReadSeconds;
  }

  // Appends the children of a menu element; false when they cannot be read.
  bool menuChildren(const AtspiElement* element, AtspiRole own, AtspiAccessible* window, AXElementList& list) {
    AtspiAccessible* a = element->accessible;
    if (prefetchFresh(element) && element->prefetchedChildCount == 0) {
      element->prefetchedChildCount.reset();
      return true;
    }
    if (!admit(a)) return false;
    const double started = now();
    auto fast = menus_.children(a, own);
    settle(a, started, !fast);
    if (fast) {
      for (AtspiAccessible* child : *fast) list.push_back(wrap(child, window));
    } else {
      auto below = children(a);
      if (!below) return false;
      for (auto& child : *below) list.push_back(wrap(child.release(), window));
    }
    if (!list.empty()) prefetchMenuItems(list);
    return true;
  }

  // The menu tree reads a menu's items one after the other: their action
  // names (and child counts, unless the menu bar's subtree gives them) are
  // asked all at once here.
  void prefetchMenuItems(const AXElementList& items) {
    std::vector<AtspiAccessible*> accessibles;
    for (const AXElement& item : items) accessibles.push_back(cast(item)->accessible);
    if (!admit(accessibles.front())) return;
    const ChildCounts counts = menus_.knowsChildrenOf(accessibles.front()) ? ChildCounts::Skip : ChildCounts::Ask;
    const double started = now();
    PrefetchedBatch batch = prefetchFacts(accessibles, counts, timeoutMs_);
    settle(accessibles.front(), started, batch.unanswered);
    const double at = now();
    for (std::size_t i = 0; i < items.size(); ++i) {
      const AtspiElement* item = cast(items[i]);
      item->prefetchedAt = at;
      item->prefetchedActions = std::move(batch.facts[i].actions);
      item->prefetchedChildCount = batch.facts[i].childCount;
    }
  }

  static void listTogether(const AXElementList& list) {
    auto siblings = std::make_shared<std::vector<std::weak_ptr<const AtspiElement>>>();
    for (const AXElement& e : list) siblings->push_back(std::dynamic_pointer_cast<const AtspiElement>(e));
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (auto* e = cast(list[i])) {
        e->siblings = siblings;
        e->siblingIndex = i;
      }
    }
  }

  // Appends the children of `a` a person sees, those of its layout-only
  // children in their place (at most kChildrenListed in all: more than any
  // reader takes); false when a read fails.
  bool shownChildren(AtspiAccessible* a, AtspiAccessible* window, AXElementList& list, int level,
                     const AtspiElement* element = nullptr) {
    auto below = freshChildren(a, element);
    if (!below) return false;
    refreshStates(*below);
    for (auto& child : *below) {
      if (list.size() >= kChildrenListed) return true;
      auto childRole = role(child.get());
      if (!childRole) return false;
      if (*childRole == ATSPI_ROLE_MENU_BAR) continue;
      auto visible = shown(child.get());
      if (!visible) return false;
      if (!*visible) continue;
      auto skip = layoutOnly(child.get());
      if (!skip) return false;
      if (*skip && level < kParentWalkLimit) {
        if (!shownChildren(child.get(), window, list, level + 1)) return false;
        continue;
      }
      list.push_back(wrap(child.release(), window));
    }
    return true;
  }

  // Containers without name or action (GTK 3's boxes are fillers, GTK 4's
  // and Qt's are panels, the web's are sections) only lay out their
  // children: like the layout views the AX API ignores, they are left out
  // of the tree ("AXChildren" lists their children in their place,
  // "AXParent" passes over them), which also keeps a dialog's controls
  // within a few levels of its window and a text area 14 boxes deep within
  // reach. A window never is one. None when a read fails.
  std::optional<bool> layoutOnly(AtspiAccessible* a) {
    auto r = role(a);
    if (!r) return std::nullopt;
    if (!isLayoutRole(*r)) return false;
    auto label = name(a);
    if (!label) return std::nullopt;
    if (!label->empty()) {
      // GTK 4.8 names its unnamed widgets by their type ("GtkBox").
      if (!isTypeName(*label)) return false;
      auto gtk4 = showingOnlyOnWindows(a);
      if (!gtk4) return std::nullopt;
      if (!*gtk4) return false;
    }
    auto topLevel = isTopLevel(a);
    if (!topLevel) return std::nullopt;
    if (*topLevel) return false;
    auto acting = hasHostAction(a);
    if (!acting) return std::nullopt;
    return !*acting;
  }

  // Whether `a` offers an action the host uses ("AXPress", "AXShowMenu"):
  // GTK 4 lists its widgets' action groups as actions ("page.goto-line"),
  // which do not make a box more than a box. None when that cannot be read.
  std::optional<bool> hasHostAction(AtspiAccessible* a) {
    auto names = atspiActionNames(a, kActionsAsked);
    if (!names) return std::nullopt;
    return std::any_of(names->begin(), names->end(), [](const std::string& name) { return axAction(name).has_value(); });
  }

  // The Action interface's names of `a` in its order, the first `most` of
  // them; empty without the interface; none when they cannot be read.
  std::optional<std::vector<std::string>> atspiActionNames(AtspiAccessible* a, gint most) {
    auto action = iface<AtspiAction>(a, atspi_accessible_get_action_iface);
    if (!action) return std::nullopt;
    std::vector<std::string> names;
    if (!*action) return names;
    if (!admit(a)) return std::nullopt;
    double started = now();
    Error error;
    gint count = atspi_action_get_n_actions(action->get(), error.out());
    // libatspi answers a count it could not read as 0, without an error.
    const bool failed = error || count < 0 || (count == 0 && timedOut(started));
    settle(a, started, failed);
    if (failed) return std::nullopt;
    for (gint i = 0; i < count && i < most; ++i) {
      if (!admit(a)) return std::nullopt;
      started = now();
      Error nameError;
      gchar* raw = atspi_action_get_name(action->get(), i, nameError.out());
      settle(a, started, static_cast<bool>(nameError));
      names.emplace_back(raw ? raw : "");
      g_free(raw);
      if (nameError) return std::nullopt;
    }
    return names;
  }

  // The parent of `a` that the tree shows: layout-only parents passed over.
  // Null when there is none; none when a read fails.
  std::optional<Accessible> shownParent(AtspiAccessible* a) {
    auto up = parent(a);
    for (int step = 0; up && *up && step < kParentWalkLimit; ++step) {
      auto skip = layoutOnly(up->get());
      if (!skip) return std::nullopt;
      if (!*skip) return up;
      up = parent(up->get());
    }
    return up;
  }

  AXRead read(const AtspiElement* element, std::string_view attribute) {
    AtspiAccessible* a = element->accessible;
    auto ownRole = role(a);
    if (!ownRole) return {kAXErrorCannotComplete, AXOther{}};
    const bool application = *ownRole == ATSPI_ROLE_APPLICATION;
    if (application) return readApplication(a, attribute);
    if (attribute == "AXRole" || attribute == "AXSubrole") {
      auto mapped = axRoleOf(a);
      if (!mapped) return {kAXErrorCannotComplete, AXOther{}};
      if (attribute == "AXRole") return {kAXSuccess, std::string(mapped->role)};
      if (mapped->subrole.empty()) return {kAXErrorNoValue, AXOther{}};
      return {kAXSuccess, std::string(mapped->subrole)};
    }
    if (attribute == "AXTitle") {
      auto mapped = axRoleOf(a);
      if (!mapped) return {kAXErrorCannotComplete, AXOther{}};
      if (mapped->role == "AXStaticText") return {kAXErrorNoValue, AXOther{}};
      auto title = name(a);
      if (!title) return {kAXErrorCannotComplete, AXOther{}};
      // A window without an accessible name has its X window's title.
      if (title->empty() && isTopLevel(a).value_or(false)) {
        if (auto identity = identityOf(a)) return {kAXSuccess, identity->title};
      }
      return {kAXSuccess, *title};
    }
    if (attribute == "AXDescription") {
      auto text = description(a);
      if (!text) return {kAXErrorCannotComplete, AXOther{}};
      return {kAXSuccess, *text};
    }
    if (attribute == "AXValue") {
      auto mapped = axRoleOf(a);
      if (!mapped) return {kAXErrorCannotComplete, AXOther{}};
      return value(element, mapped->role);
    }
    if (attribute == "AXPosition" || attribute == "AXSize") {
      // Readers ask for the position, then the size: one request for both.
      Rect rect;
      std::int32_t code = extents(element, rect, attribute == "AXSize");
      if (code != kAXSuccess) return {code, AXOther{}};
      if (attribute == "AXPosition") return {kAXSuccess, Point{rect.x, rect.y}};
      return {kAXSuccess, Size{rect.width, rect.height}};
    }
    if (attribute == "AXChildren") return childList(element);
    if (attribute == "AXParent") {
      auto topLevel = isTopLevel(a);
      if (!topLevel) return {kAXErrorCannotComplete, AXOther{}};
      if (*topLevel) {
        if (auto owner = ownerOf(a)) return {kAXSuccess, wrap(owner.release())};
      }
      auto up = shownParent(a);
      if (!up) return {kAXErrorCannotComplete, AXOther{}};
      if (!*up) return {kAXErrorNoValue, AXOther{}};
      // The menu bar hangs below the application, as its "AXMenuBar".
      if (*ownRole == ATSPI_ROLE_MENU_BAR) {
        auto application = Accessible::share(a->parent.app ? a->parent.app->root : nullptr);
        if (application) return {kAXSuccess, wrap(application.release())};
      }
      return {kAXSuccess, wrap(up->release(), element->window.get())};
    }
    if (attribute == "AXWindow" || attribute == "AXTopLevelUIElement") {
      auto window = enclosingWindow(element);
      if (!window) return {kAXErrorCannotComplete, AXOther{}};
      if (!*window) return {kAXErrorNoValue, AXOther{}};
      return {kAXSuccess, *window};
    }
    if (attribute == "AXWindows" || attribute == "AXFocusedWindow" || attribute == "AXFocusedUIElement" ||
        attribute == "AXMenuBar")
      return {kAXErrorAttributeUnsupported, AXOther{}};
    if (attribute == "AXSelectedTextRange") {
      auto mapped = axRoleOf(a);
      if (!mapped) return {kAXErrorCannotComplete, AXOther{}};
      if (!isTextRole(mapped->role) || *ownRole == ATSPI_ROLE_PASSWORD_TEXT)
        return {kAXErrorAttributeUnsupported, AXOther{}};
      return selectedRange(element);
    }
    if (int state = stateForAttribute(attribute); state >= 0) {
      auto on = hasState(a, static_cast<AtspiStateType>(state));
      if (!on) return {kAXErrorCannotComplete, AXOther{}};
      return {kAXSuccess, AXNumber{*on ? 1.0 : 0.0, true}};
    }
    // "AXLabel", "AXZoomButton", "AXFullScreenButton" and the rest have no
    // AT-SPI counterpart.
    return {kAXErrorAttributeUnsupported, AXOther{}};
  }

  AXRead readApplication(AtspiAccessible* a, std::string_view attribute) {
    if (attribute == "AXRole") return {kAXSuccess, std::string("AXApplication")};
    if (attribute == "AXTitle") {
      auto title = name(a);
      if (!title) return {kAXErrorCannotComplete, AXOther{}};
      return {kAXSuccess, *title};
    }
    if (attribute == "AXChildren" || attribute == "AXWindows") {
      auto all = freshChildren(a);
      if (!all) return {kAXErrorCannotComplete, AXOther{}};
      AXElementList windows;
      for (auto& child : *all) {
        auto isOne = isWindow(child.get());
        if (!isOne) return {kAXErrorCannotComplete, AXOther{}};
        if (!*isOne) continue;
        AtspiAccessible* window = child.get();
        windows.push_back(wrap(child.release(), window));
      }
      if (attribute == "AXChildren") {
        if (AXElement bar = menuBar(a)) windows.push_back(std::move(bar));
      }
      return {kAXSuccess, std::move(windows)};
    }
    if (attribute == "AXFocusedWindow" || attribute == "AXFocusedUIElement" || attribute == "AXMenuBar") {
      AXElement found = attribute == "AXFocusedWindow"      ? focusedWindow(a)
                        : attribute == "AXFocusedUIElement" ? focusedElement(a)
                                                            : menuBar(a);
      if (!found) return {kAXErrorNoValue, AXOther{}};
      return {kAXSuccess, found};
    }
    if (attribute == "AXParent") return {kAXErrorNoValue, AXOther{}};
    return {kAXErrorAttributeUnsupported, AXOther{}};
  }

  // "AXWindow" of an element: the window it lies in (for a sheet, its
  // owner; for a window, itself). Elements of the menu bar have none, as
  // the menu bar is the application's.
  std::optional<AXElement> enclosingWindow(const AtspiElement* element) {
    AtspiAccessible* a = element->accessible;
    auto topLevel = isTopLevel(a);
    if (!topLevel) return std::nullopt;
    if (*topLevel) {
      if (auto owner = ownerOf(a)) return wrap(owner.release());
      return wrapShared(a, a);
    }
    Accessible current = Accessible::share(a);
    for (int step = 0; step < kParentWalkLimit; ++step) {
      auto r = role(current.get());
      if (!r) return std::nullopt;
      if (*r == ATSPI_ROLE_MENU_BAR) return AXElement();
      auto up = parent(current.get());
      if (!up) return std::nullopt;
      if (!*up) return AXElement();
      auto upRole = role(up->get());
      if (!upRole) return std::nullopt;
      if (*upRole == ATSPI_ROLE_APPLICATION) {
        AtspiAccessible* window = current.get();
        return wrap(current.release(), window);
      }
      current = std::move(*up);
    }
    return AXElement();
  }

  // Action names in AT-SPI's order, each AX name once; none when they cannot
  // be read.
  std::optional<std::vector<std::string>> actions(const AtspiElement* element, std::vector<int>* indices) {
    AtspiAccessible* a = element->accessible;
    std::vector<std::string> names;
    auto topLevel = isTopLevel(a);
    if (!topLevel) return std::nullopt;
    if (*topLevel) names.push_back("AXRaise");
    if (!indices && prefetchFresh(element) && element->prefetchedActions) {
      for (const std::string& atspiName : *element->prefetchedActions) {
        auto mapped = axAction(atspiName);
        if (mapped && std::find(names.begin(), names.end(), *mapped) == names.end()) names.emplace_back(*mapped);
      }
      element->prefetchedActions.reset();
      return names;
    }
    auto atspiNames = atspiActionNames(a, std::numeric_limits<gint>::max());
    if (!atspiNames) return std::nullopt;
    for (std::size_t i = 0; i < atspiNames->size(); ++i) {
      auto mapped = axAction((*atspiNames)[i]);
      if (!mapped || std::find(names.begin(), names.end(), *mapped) != names.end()) continue;
      names.emplace_back(*mapped);
      if (indices) indices->push_back(static_cast<int>(i));
    }
    return names;
  }

 private:
  int timeoutMs_ = -1;  // what libatspi is set to
  int requestTimeoutMs_ = kDefaultTimeoutMs;
};

AtspiAccess::AtspiAccess(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
AtspiAccess::~AtspiAccess() = default;

namespace {

// Change events that keep libatspi's cache current. Applications send them
// only while somebody listens, so the host listens (the library updates its
// cache before calling listeners); any event also shows that its
// application answers again.
constexpr const char* kCacheEvents[] = {"object:state-changed", "object:property-change",
                                        "object:children-changed"};

void cacheEvent(AtspiEvent* event, void* data) {
  if (event->source) static_cast<AtspiAccess::Impl*>(data)->heardFrom(event->source);
  g_boxed_free(ATSPI_TYPE_EVENT, event);
}

}  // namespace

std::unique_ptr<AtspiAccess> AtspiAccess::create(WindowManagerFacts& facts) {
  // atspi_init answers 1 when already initialised, which is fine, and more
  // when the accessibility bus cannot be reached.
  if (atspi_init() > 1) return nullptr;
  auto impl = std::make_unique<Impl>(facts);
  // libatspi's cache is only right while the change events arrive: without
  // them every read goes to the application.
  bool listening = true;
  for (const char* event : kCacheEvents) listening = impl->listen(cacheEvent, event) && listening;
  Accessible desktop(atspi_get_desktop(0));
  if (desktop && listening) atspi_accessible_set_cache_mask(desktop.get(), ATSPI_CACHE_DEFAULT);
  // Without focus events the focused element is searched for.
  impl->listen(Impl::focusChanged, "object:state-changed:focused");
  return std::unique_ptr<AtspiAccess>(new AtspiAccess(std::move(impl)));
}

bool AtspiAccess::busAnswers() {
  dispatchPending();
  Accessible desktop(atspi_get_desktop(0));
  if (!desktop) return false;
  // The registry's connection on the bus: one request that no cache
  // answers (clearing the cache instead would cost every later read).
  Error error;
  atspi_accessible_get_process_id(desktop.get(), error.out());
  return !error;
}

void AtspiAccess::dispatchPending() {
  // A burst of reads (one element list) needs one look at the bus, not one
  // per read: change events are dispatched at most every 2 ms.
  static double last = -1;
  double t = now();
  if (last >= 0 && t - last < 0.002 && t >= last) return;
  for (int i = 0; i < 1000 && g_main_context_iteration(nullptr, FALSE); ++i) {
  }
  last = now();
}

AXElement AtspiAccess::application(std::int32_t pid) {
  dispatchPending();
  impl_->beginRequest(nullptr);
  Accessible desktop(atspi_get_desktop(0));
  if (!desktop) return nullptr;
  auto apps = impl_->children(desktop.get());
  if (!apps) return nullptr;
  for (auto& child : *apps) {
    if (impl_->pid(child.get()) == pid) return impl_->wrap(child.release());
  }
  return nullptr;
}

void AtspiAccess::setMessagingTimeout(const AXElement& element, double seconds) {
  if (auto* e = cast(element)) e->timeoutMs = std::max(1, static_cast<int>(std::lround(seconds * 1000)));
}

AXRead AtspiAccess::attribute(const AXElement& element, std::string_view name) {
  const AtspiElement* e = cast(element);
  if (!e) return {kAXErrorInvalidElement, AXOther{}};
  dispatchPending();
  impl_->beginRequest(e);
  return impl_->read(e, name);
}

AXResult<std::int32_t> AtspiAccess::processID(const AXElement& element) {
  const AtspiElement* e = cast(element);
  if (!e) return {kAXErrorInvalidElement, 0};
  impl_->beginRequest(e);
  auto pid = impl_->pid(e->accessible);
  if (!pid) return {kAXErrorCannotComplete, 0};
  return {kAXSuccess, *pid};
}

AXResult<bool> AtspiAccess::isSettable(const AXElement& element, std::string_view name) {
  const AtspiElement* e = cast(element);
  if (!e) return {kAXErrorInvalidElement, false};
  dispatchPending();
  impl_->beginRequest(e);
  AtspiAccessible* a = e->accessible;
  auto r = impl_->role(a);
  if (!r) return {kAXErrorCannotComplete, false};
  if (*r == ATSPI_ROLE_PASSWORD_TEXT && name == "AXSelectedTextRange") return {kAXSuccess, false};
  if (name == "AXValue") {
    auto editable = impl_->iface<AtspiEditableText>(a, atspi_accessible_get_editable_text_iface);
    if (!editable) return {kAXErrorCannotComplete, false};
    if (!*editable) return {kAXSuccess, false};
    auto on = impl_->hasState(a, ATSPI_STATE_EDITABLE);
    if (!on) return {kAXErrorCannotComplete, false};
    return {kAXSuccess, *on};
  }
  if (name == "AXSelectedTextRange") {
    auto text = impl_->iface<AtspiText>(a, atspi_accessible_get_text_iface);
    auto mapped = impl_->axRoleOf(a);
    if (!text || !mapped) return {kAXErrorCannotComplete, false};
    return {kAXSuccess, *text && isTextRole(mapped->role)};
  }
  if (name == "AXFocused") {
    auto on = impl_->hasState(a, ATSPI_STATE_FOCUSABLE);
    if (!on) return {kAXErrorCannotComplete, false};
    return {kAXSuccess, *on};
  }
  return {kAXSuccess, false};
}

AXResult<std::vector<std::string>> AtspiAccess::actionNames(const AXElement& element) {
  const AtspiElement* e = cast(element);
  if (!e) return {kAXErrorInvalidElement, {}};
  dispatchPending();
  impl_->beginRequest(e);
  auto names = impl_->actions(e, nullptr);
  if (!names) return {kAXErrorCannotComplete, {}};
  return {kAXSuccess, std::move(*names)};
}

std::int32_t AtspiAccess::performAction(const AXElement& element, std::string_view action) {
  const AtspiElement* e = cast(element);
  if (!e) return kAXErrorInvalidElement;
  dispatchPending();
  impl_->beginRequest(e);
  e->extentsAt = e->textAt = -1;
  if (action == "AXRaise") {
    auto topLevel = impl_->isTopLevel(e->accessible);
    if (!topLevel) return kAXErrorCannotComplete;
    if (!*topLevel) return kAXErrorActionUnsupported;
    auto identity = impl_->identityOf(e->accessible);
    if (!identity) return kAXErrorCannotComplete;
    return impl_->facts_.raise(identity->window);
  }
  std::vector<int> indices;
  auto names = impl_->actions(e, &indices);
  if (!names) return kAXErrorCannotComplete;
  std::size_t offset = names->size() - indices.size();  // "AXRaise" has no AT-SPI index
  for (std::size_t i = offset; i < names->size(); ++i) {
    if ((*names)[i] != action) continue;
    auto iface = impl_->iface<AtspiAction>(e->accessible, atspi_accessible_get_action_iface);
    if (!iface || !*iface || !impl_->admit(e->accessible)) return kAXErrorCannotComplete;
    double started = now();
    Error error;
    gboolean done = atspi_action_do_action(iface->get(), indices[i - offset], error.out());
    impl_->settle(e->accessible, started, static_cast<bool>(error));
    if (error) return kAXErrorCannotComplete;
    return done ? kAXSuccess : kAXErrorFailure;
  }
  return kAXErrorActionUnsupported;
}

std::int32_t AtspiAccess::setAttribute(const AXElement& element, std::string_view name, const AXValue& value) {
  const AtspiElement* e = cast(element);
  if (!e) return kAXErrorInvalidElement;
  dispatchPending();
  impl_->beginRequest(e);
  AtspiAccessible* a = e->accessible;
  std::optional<std::string> before = name == "AXSelectedTextRange" ? impl_->text(e) : std::nullopt;
  e->extentsAt = e->textAt = -1;
  double started = now();
  if (name == "AXValue") {
    const auto* text = std::get_if<std::string>(&value);
    if (!text) return kAXErrorIllegalArgument;
    auto editable = impl_->iface<AtspiEditableText>(a, atspi_accessible_get_editable_text_iface);
    if (!editable) return kAXErrorCannotComplete;
    auto on = impl_->hasState(a, ATSPI_STATE_EDITABLE);
    if (!on) return kAXErrorCannotComplete;
    if (!*editable || !*on) return kAXErrorAttributeUnsupported;
    if (!impl_->admit(a)) return kAXErrorCannotComplete;
    started = now();
    Error error;
    gboolean done = atspi_editable_text_set_text_contents(editable->get(), text->c_str(), error.out());
    impl_->settle(a, started, static_cast<bool>(error));
    if (error) return kAXErrorCannotComplete;
    return done ? kAXSuccess : kAXErrorFailure;
  }
  if (name == "AXSelectedTextRange") {
    const auto* range = std::get_if<AXRange>(&value);
    if (!range || range->location < 0 || range->length < 0) return kAXErrorIllegalArgument;
    auto text = impl_->iface<AtspiText>(a, atspi_accessible_get_text_iface);
    if (!text) return kAXErrorCannotComplete;
    if (!*text) return kAXErrorAttributeUnsupported;
    std::string content = before.value_or("");
    auto start = static_cast<gint>(codePointOffset(content, range->location));
    auto end = static_cast<gint>(codePointOffset(content, range->location + range->length));
    if (!impl_->admit(a)) return kAXErrorCannotComplete;
    started = now();
    Error error;
    gboolean done = FALSE;
    if (start == end) {
      done = atspi_text_set_caret_offset(text->get(), start, error.out());
    } else {
      Error countError;
      gint count = atspi_text_get_n_selections(text->get(), countError.out());
      if (countError) {
        impl_->settle(a, started, true);
        return kAXErrorCannotComplete;
      }
      done = count > 0 ? atspi_text_set_selection(text->get(), 0, start, end, error.out())
                       : atspi_text_add_selection(text->get(), start, end, error.out());
    }
    impl_->settle(a, started, static_cast<bool>(error));
    if (error) return kAXErrorCannotComplete;
    return done ? kAXSuccess : kAXErrorFailure;
  }
  if (name == "AXFocused") {
    const auto* number = std::get_if<AXNumber>(&value);
    if (!number || number->value == 0) return kAXErrorIllegalArgument;
    auto component = impl_->iface<AtspiComponent>(a, atspi_accessible_get_component_iface);
    if (!component) return kAXErrorCannotComplete;
    if (!*component) return kAXErrorAttributeUnsupported;
    if (!impl_->admit(a)) return kAXErrorCannotComplete;
    started = now();
    Error error;
    gboolean done = atspi_component_grab_focus(component->get(), error.out());
    impl_->settle(a, started, static_cast<bool>(error));
    if (error) return kAXErrorCannotComplete;
    return done ? kAXSuccess : kAXErrorFailure;
  }
  return kAXErrorAttributeUnsupported;
}

AXResult<AXElement> AtspiAccess::elementAt(std::int32_t pid, XWindow window, Point pixels) {
  AXElement app = application(pid);
  if (!app) return {kAXErrorCannotComplete, nullptr};
  Accessible top = impl_->findWindow(cast(app)->accessible, window);
  if (!top) return {kAXErrorNoValue, nullptr};
  auto identity = impl_->identityOf(top.get());
  if (!identity) return {kAXErrorCannotComplete, nullptr};
  Point inToolkit = identity->toToolkit(pixels);
  AtspiAccessible* windowAccessible = top.get();
  Accessible current = Accessible::share(windowAccessible);
  for (int depth = 0; depth < kParentWalkLimit; ++depth) {
    // A window-relative toolkit (GTK 4) takes the point in the coordinates
    // of the element asked.
    Point asked = inToolkit;
    if (identity->convention == ExtentsConvention::WindowRelative && current.get() != windowAccessible) {
      Rect own;
      if (impl_->toolkitExtents(current.get(), own) != kAXSuccess) break;
      asked = Point{inToolkit.x - own.x, inToolkit.y - own.y};
    }
    auto component = impl_->iface<AtspiComponent>(current.get(), atspi_accessible_get_component_iface);
    if (!component) return {kAXErrorCannotComplete, nullptr};
    if (!*component || !impl_->admit(current.get())) break;
    double started = now();
    Error error;
    Accessible inner(atspi_component_get_accessible_at_point(component->get(), static_cast<gint>(std::floor(asked.x)),
                                                             static_cast<gint>(std::floor(asked.y)),
                                                             ATSPI_COORD_TYPE_SCREEN, error.out()));
    impl_->settle(current.get(), started, static_cast<bool>(error));
    if (error || !inner || inner.get() == current.get()) break;
    if (Accessible box = impl_->collapsedComboOf(inner.get())) {
      current = std::move(box);
      break;
    }
    current = std::move(inner);
  }
  // The deepest element the tree shows: not a layout-only container.
  for (int step = 0; step < kParentWalkLimit && current.get() != windowAccessible; ++step) {
    auto skip = impl_->layoutOnly(current.get());
    if (!skip) return {kAXErrorCannotComplete, nullptr};
    if (!*skip) break;
    auto up = impl_->parent(current.get());
    if (!up || !*up) return {kAXErrorCannotComplete, nullptr};
    current = std::move(*up);
  }
  return {kAXSuccess, impl_->wrap(current.release(), windowAccessible)};
}

bool AtspiAccess::equal(const AXElement& a, const AXElement& b) {
  const AtspiElement* x = cast(a);
  const AtspiElement* y = cast(b);
  return x && y && x->accessible == y->accessible;
}

bool AtspiAccess::passwordFocused(std::int32_t pid) {
  // Asked between keystrokes: the focus events give the answer from the
  // cache when the process's focused element is known and still focused.
  dispatchPending();
  for (const auto& [bus, known] : impl_->pids_) {
    if (known != pid) continue;
    auto focused = impl_->focus_.find(bus);
    if (focused != impl_->focus_.end() && impl_->hasState(focused->second.get(), ATSPI_STATE_FOCUSED))
      return impl_->role(focused->second.get()) == ATSPI_ROLE_PASSWORD_TEXT;
  }
  AXElement app = application(pid);
  if (!app) return false;
  AXElement focused = impl_->focusedElement(cast(app)->accessible);
  return focused && impl_->role(cast(focused)->accessible) == ATSPI_ROLE_PASSWORD_TEXT;
}

std::int64_t utf16Offset(std::string_view text, std::int64_t codePoints) {
  std::int64_t units = 0;
  std::size_t i = 0;
  for (std::int64_t n = 0; n < codePoints && i < text.size(); ++n) {
    auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = lead < 0x80 ? 1 : lead < 0xe0 ? 2 : lead < 0xf0 ? 3 : 4;
    units += length == 4 ? 2 : 1;
    i += length;
  }
  return units;
}

std::int64_t codePointOffset(std::string_view text, std::int64_t utf16Units) {
  std::int64_t units = 0, points = 0;
  std::size_t i = 0;
  while (units < utf16Units && i < text.size()) {
    auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = lead < 0x80 ? 1 : lead < 0xe0 ? 2 : lead < 0xf0 ? 3 : 4;
    units += length == 4 ? 2 : 1;
    i += length;
    ++points;
  }
  return points;
}

}  // namespace norvale::computer::x11
