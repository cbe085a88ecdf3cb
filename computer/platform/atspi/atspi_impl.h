// What the files of AtspiAccess share: the element object, the request
// helpers and the implementation class, whose members live in the file
// of their job (atspi_requests.cc: requests and timeouts; atspi_geometry.cc:
// where elements are and which window they lie in; atspi_tree.cc: the
// tree a person sees, windows, sheets and menus; atspi_focus.cc: focus;
// atspi_attributes.cc: attribute reads). Private to this folder.
#pragma once

#include "computer/platform/atspi/atspi_access.h"

#include "computer/platform/atspi/atspi_menu_reads.h"
#include "computer/platform/atspi/ax_mapping.h"

#include <atspi/atspi.h>
#include <dbus/dbus.h>
#include <glib.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <deque>
#include <limits>
#include <map>
#include <memory>
#include <typeinfo>
#include <utility>

// libatspi's object for the (bus name, path) reference an answer holds (it
// unrefs the message): exported, but in no public header. Children asked
// all at once must be the very objects libatspi's own reads give.
extern "C" AtspiAccessible* _atspi_dbus_return_accessible_from_message(DBusMessage* message);
// Marks what libatspi may keep of an accessible as kept (within the cache
// mask), as its own reads do: states read for a GTK 4 level are kept so.
extern "C" void _atspi_accessible_add_cache(AtspiAccessible* accessible, AtspiCache flag);

namespace norvale::computer::atspi {

inline constexpr double kReuseSeconds = 0.005;
// Extents asked for ahead of their read are taken only this long after the
// request went out (the answer is as old as the moment the application
// handled the request, which it does in order, right after its earlier ones).
inline constexpr double kAheadSeconds = 1;
// At most this many requests ahead at once.
inline constexpr std::size_t kAheadLimit = 160;
// A list's elements asked ahead: at most this many requests waiting at once
// (as many as 160 elements' extents and children made), so that none waits
// past its timeout behind the others. A text field adds three.
inline constexpr std::size_t kListAheadRequests = 2 * kAheadLimit;
// A transient element's role and parent are kept this long, its states
// this long after they were read (libatspi keeps nothing of one).
inline constexpr double kTransientSeconds = 0.5;
inline constexpr double kTransientStatesSeconds = 0.1;
// Elements of a window take the window's identity this long before it is
// worked out again (a burst of reads for one element list is one match).
inline constexpr double kIdentitySeconds = 0.1;
// Which system window an accessible window is does not change while both
// exist: looking a window up by its system window reuses a match this long.
inline constexpr double kWindowLookupSeconds = 1;
// The messaging timeout of an element nobody set one on: the longest the
// host asks for.
inline constexpr int kDefaultTimeoutMs = 1000;
// A request that took this share of its timeout and failed ran into it.
inline constexpr double kTimedOutShare = 0.8;
// How long an application that let a request time out stays unresponsive
// (unless it sends an event before): this many times the request's timeout,
// at most kUnresponsiveSeconds.
inline constexpr double kUnresponsiveSeconds = 3;
inline constexpr double kUnresponsiveTimeouts = 5;
inline constexpr std::size_t kFocusSearchLimit = 4000;
inline constexpr std::size_t kMenuBarSearchLimit = 400;
inline constexpr int kParentWalkLimit = 64;
inline constexpr std::size_t kChildrenListed = 1000;
// Actions of one container asked before it counts as one that acts.
inline constexpr int kActionsAsked = 64;

inline double now() {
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

// Whether the state set read last (states()) holds `state`.
// atspi_state_set_contains asks the application again whenever libatspi
// keeps no states for the element (an element it may not cache, one whose
// states it dropped): one more round trip per state asked, each unbounded
// by the request's bookkeeping, for what states() has just read.
inline bool contains(const AtspiStateSet* set, AtspiStateType state) {
  return state >= 0 && state < 64 && ((set->states >> state) & 1) != 0;
}

// A request whose answer is no longer wanted: cancelled and released, the
// slot emptied.
inline void cancelRequest(DBusPendingCall*& slot) {
  if (DBusPendingCall* pending = std::exchange(slot, nullptr)) {
    dbus_pending_call_cancel(pending);
    dbus_pending_call_unref(pending);
  }
}

// The answer to `pending`, waited for; the call is released. Null when
// libdbus gave none; owned by the caller.
inline DBusMessage* awaitReply(DBusPendingCall* pending) {
  dbus_pending_call_block(pending);
  DBusMessage* reply = dbus_pending_call_steal_reply(pending);
  dbus_pending_call_unref(pending);
  return reply;
}

// Whether `a` offers an interface, from libatspi's cache only (asking would
// be the round trip that asking ahead saves).
template <typename Iface>
bool offers(AtspiAccessible* a, Iface* (*get)(AtspiAccessible*)) {
  if (!(a->cached_properties & ATSPI_CACHE_INTERFACES)) return false;
  Iface* iface = get(a);
  if (iface) g_object_unref(iface);
  return iface != nullptr;
}

inline bool isTextRole(std::string_view role) {
  return role == "AXTextField" || role == "AXTextArea" || role == "AXComboBox";
}

// Text whose placeholders (U+FFFC), which stand for the objects in it in
// order, are replaced by the objects' texts (a link's name); a placeholder
// without a text is left out.
inline std::string withObjectTexts(std::string text, const std::vector<std::string>& objects) {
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

// An answer to Properties.Get of an integer property (atspi_requests.cc);
// none when it is no integer.
std::optional<gint> intPropertyFrom(DBusMessage* reply);

// An answer to GetExtents (atspi_requests.cc): an error code (and `out`),
// or none when it is neither a rectangle nor an unanswered request.
std::optional<std::int32_t> extentsFrom(DBusMessage* reply, Rect& out);

inline Rect toPoints(const Rect& pixels, double scale) {
  return {pixels.x / scale, pixels.y / scale, pixels.width / scale, pixels.height / scale};
}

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
  // A text field's text, selection count and caret, asked with them.
  mutable DBusPendingCall* textAhead = nullptr;
  mutable DBusPendingCall* selectionsAhead = nullptr;
  mutable DBusPendingCall* caretAhead = nullptr;
  mutable double aheadSince = -1;
  mutable bool askedAhead = false;
  // Every request sent ahead for it.
  std::array<DBusPendingCall**, 5> aheadSlots() const {
    return {&extentsAhead, &childrenAhead, &textAhead, &selectionsAhead, &caretAhead};
  }
  // Menu items only: read together with their menu's children, and each
  // serving one read within kMenuReadSeconds.
  mutable double prefetchedAt = -1;
  mutable std::optional<std::vector<std::string>> prefetchedActions;
  mutable std::optional<int> prefetchedChildCount;

  ~AtspiElement() override {
    for (DBusPendingCall** slot : aheadSlots()) cancelRequest(*slot);
    g_object_unref(accessible);
  }
};

// AtspiElement is final, so comparing the dynamic type is enough, and far
// cheaper than a dynamic_cast: identity checks run for every pair of a menu
// tree's elements.
inline const AtspiElement* cast(const AXElement& element) {
  const AXElementObject* object = element.get();
  return object && typeid(*object) == typeid(AtspiElement) ? static_cast<const AtspiElement*>(object) : nullptr;
}

class AtspiAccess::Impl {
 public:
  explicit Impl(WindowManagerFacts& facts) : facts_(facts) {}

  // The listeners point back here: they go with this object.
  ~Impl() {
    dropAllLevels();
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

  void beginRequest(const AtspiElement* element);
  AXElement wrap(AtspiAccessible* adopted, AtspiAccessible* window = nullptr);
  AXElement wrapShared(AtspiAccessible* borrowed, AtspiAccessible* window = nullptr);
  static const char* busName(AtspiAccessible* a);

  struct AppState {
    double unresponsiveUntil = 0;
    std::optional<bool> showingOnlyOnWindows;
    // How the application's windows were last matched: the fallback for
    // its windows that have no system window of their own (popup menus).
    std::optional<ExtentsConvention> convention;
    double toolkitScale = 1;
    // Whether a point asked of an element is in that element's own
    // coordinates (GTK 4) rather than its window's (GTK 3 and Qt on
    // Wayland); read once from the toolkit's version.
    std::optional<bool> pointsPerElement;
  };
  std::map<std::string, AppState> apps_;

  AppState* appState(AtspiAccessible* a);
  // Whether the application of `a` takes points in each element's own
  // coordinates when its extents are window-relative.
  bool pointsPerElement(AtspiAccessible* a);
  // The collapsed combo box whose list `list` is, else none.
  Accessible collapsedComboOf(AtspiAccessible* list);
  bool admit(AtspiAccessible* a);
  bool timedOut(double started) const;
  void settle(AtspiAccessible* a, double started, bool failed);
  // awaitReply, and a request that timed out (sent at `sent`) settles `a` as
  // failed.
  DBusMessage* replyTo(DBusPendingCall* pending, AtspiAccessible* a, double sent);
  void heardFrom(AtspiAccessible* source);

  // --- Reads (each none on failure) --------------------------------------------

  void keepStates(AtspiAccessible* a);

  // Transient elements (GTK 3's tree view cells): libatspi keeps none of
  // their facts and asks the application again at every read, its states
  // too at each (a dozen of each for one element of a listing). Their role
  // and parent are kept here for kTransientSeconds, their states for
  // kTransientStatesSeconds after a read. Off with the levels (the
  // comparison in the tests).
  struct TransientFacts {
    Accessible element;  // keeps the key's object alive
    double since = 0;
    std::optional<AtspiRole> role;
    std::optional<Accessible> parent;
    double statesAt = -1;
  };
  std::map<AtspiAccessible*, TransientFacts> transient_;
  TransientFacts* transientFacts(AtspiAccessible* a);

  std::optional<AtspiRole> role(AtspiAccessible* a);
  std::optional<std::string> textProperty(AtspiAccessible* a, gchar* (*get)(AtspiAccessible*, GError**));
  std::optional<std::string> name(AtspiAccessible* a);
  std::optional<std::string> description(AtspiAccessible* a);
  std::optional<Accessible> parent(AtspiAccessible* a);
  std::optional<std::vector<Accessible>> children(AtspiAccessible* a);
  std::optional<std::vector<Accessible>> childrenAtOnce(AtspiAccessible* a);
  Ref<AtspiStateSet> states(AtspiAccessible* a);
  std::optional<bool> hasState(AtspiAccessible* a, AtspiStateType state);

  // An interface of the accessible. libatspi asks the application which
  // interfaces it has when its cache does not know and answers "none" when
  // the question fails, so a slow "none" is taken for a timeout.
  template <typename Iface>
  std::optional<Ref<Iface>> iface(AtspiAccessible* a, Iface* (*get)(AtspiAccessible*)) {
    keepStates(a);
    if (!admit(a)) return std::nullopt;
    double started = now();
    Ref<Iface> result(get(a));
    if (!result && timedOut(started)) {
      settle(a, started, true);
      return std::nullopt;
    }
    return result;
  }

  std::optional<std::int32_t> pid(AtspiAccessible* a);
  std::map<std::string, std::int32_t> pids_;

  bool isApplication(AtspiAccessible* a);
  std::optional<bool> isTopLevel(AtspiAccessible* a);

  // --- Where things are ---------------------------------------------------------

  // With `keep`, an answer its level had is kept for the element's own
  // frame read (measure), once, within kAheadSeconds of the request.
  std::int32_t toolkitExtents(AtspiAccessible* a, Rect& out, bool keep = false);
  struct KeptExtents {
    Accessible element;  // keeps the key's object alive
    std::int32_t code = 0;
    Rect rect;
    double since = 0;
  };
  std::map<AtspiAccessible*, KeptExtents> keptExtents_;

  struct KnownIdentity {
    Accessible window;
    std::optional<WindowIdentity> identity;
    double at = 0;
  };
  std::vector<KnownIdentity> identities_;

  std::int32_t identify(AtspiAccessible* window, Rect& reported, std::optional<WindowIdentity>& identity);
  std::optional<WindowIdentity> identityOf(AtspiAccessible* window, double reuse = kIdentitySeconds);
  std::int32_t inPoints(AtspiAccessible* a, AtspiAccessible* window, const Rect& toolkit, Rect& out);
  std::optional<Accessible> windowOf(const AtspiElement* element);
  std::int32_t extents(const AtspiElement* element, Rect& out, bool reuse = false);
  std::int32_t measure(const AtspiElement* element, Rect& out);

  // --- Extents asked for ahead ------------------------------------------------------
  //
  // An element list reads the extents of one element after the other, and
  // each read waits for the application's answer. Reading the first of a
  // parent's children instead sends the requests for it and the children
  // after it at once, so the application answers them back to back; each
  // element takes its own answer when it is read (once). What an answer
  // says is what the application knew when it handled the request, in
  // order, right after its earlier ones: nothing is reused from a read.

  bool send(const AtspiElement* e);
  DBusPendingCall* methodCall(AtspiAccessible* a, const char* iface, const char* method, int type,
                              const void* argument);
  DBusPendingCall* request(AtspiAccessible* a, const char* iface, const char* method, dbus_uint32_t* argument);
  // The same with a signed index (Action.GetName takes one).
  DBusPendingCall* requestAt(AtspiAccessible* a, const char* iface, const char* method, dbus_int32_t index);
  void askAhead(const AtspiElement* element);
  std::optional<std::int32_t> takeAhead(const AtspiElement* e, Rect& out);
  // The answer to a request `pending` of `e` sent ahead, once (the slot is
  // emptied): null when none is pending or it is too old to stand for now
  // (the element is then read the ordinary way). Owned by the caller.
  DBusMessage* takeAnswer(const AtspiElement* e, DBusPendingCall*& pending);
  // A text field's facts asked ahead are dropped: an action or a write
  // changes them.
  void dropTextAhead(const AtspiElement* e);
  DBusPendingCall* textRequest(AtspiAccessible* a);
  std::optional<gint> aheadInt(const AtspiElement* e, DBusPendingCall*& pending, bool property);
  // A property of `a` (Properties.Get), its answer pending; null when the
  // request cannot go out.
  DBusPendingCall* property(AtspiAccessible* a, const char* iface, const char* name);

  // --- A level's facts asked together (GTK 4) -------------------------------------
  //
  // A GTK 4 listing reads, of every child of a container, facts no cache
  // holds: its extents (GTK 4 keeps hidden widgets visible at zero size),
  // its states (refreshed), and of a box its action count and children or
  // child count (to pass over it). Asked in turn, each is a round trip;
  // here a whole level (with the boxes below it) is asked at once, before
  // the first answer is awaited, and each read takes its own answer (once,
  // within kAheadSeconds). The same goes out for the children of a
  // listing's elements with the extents asked ahead for it, and for the
  // boxes on a walk up. The answers are as fresh as the requests.

  enum class LevelFact { Extents, States, ActionCount, Children, ChildCount };
  struct AskedFact {
    Accessible element;  // keeps the key's object alive
    DBusPendingCall* pending = nullptr;
    double since = 0;
  };
  struct LevelAnswer {
    DBusMessage* reply;  // owned by the taker; null when libdbus gave none
    double since;
  };
  std::map<std::pair<AtspiAccessible*, LevelFact>, AskedFact> asked_;
  // Whether `fact` of `a` was asked with a level recently enough to be taken.
  bool askedFresh(AtspiAccessible* a, LevelFact fact) const {
    auto slot = asked_.find({a, fact});
    return slot != asked_.end() && now() - slot->second.since <= kAheadSeconds;
  }
  // Off, every fact is asked when it is read (the comparison in the tests).
  bool levelsTogether_ = true;

  std::vector<Accessible> askLevel(const std::vector<Accessible>& level);
  std::optional<LevelAnswer> takeLevelFact(AtspiAccessible* a, LevelFact fact);
  std::vector<Accessible> askAncestors(AtspiAccessible* a);
  void dropFacts(const std::vector<Accessible>& elements);
  void dropAllLevels();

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
  std::optional<ChildPaths> childPaths(AtspiAccessible* a, const AtspiElement* e);
  std::optional<std::vector<Accessible>> freshChildren(AtspiAccessible* a, const AtspiElement* e = nullptr);
  void refreshStates(const std::vector<Accessible>& elements);
  std::optional<std::string> text(const AtspiElement* element, bool reuse = false);

  // --- Windows and sheets ---------------------------------------------------------

  std::optional<bool> isWindow(AtspiAccessible* child);
  Accessible findWindow(AtspiAccessible* application, WindowId window);
  Accessible ownerOf(AtspiAccessible* window);
  std::optional<RoleInput> roleInput(AtspiAccessible* a);
  std::optional<AXRoleName> axRoleOf(AtspiAccessible* a);

  // --- What a person sees -----------------------------------------------------------

  std::optional<bool> showingOnlyOnWindows(AtspiAccessible* a);
  std::optional<bool> shown(AtspiAccessible* a);
  AXElement menuBar(AtspiAccessible* application);

  // --- Focus ---------------------------------------------------------------------

  // The element that last gained focus, per application bus name, from the
  // focus events; searching the tree for the focused state is the fallback.
  std::map<std::string, Accessible> focus_;

  static void focusChanged(AtspiEvent* event, void* data);
  AXElement focusedWindow(AtspiAccessible* application);
  bool inside(AtspiAccessible* a, AtspiAccessible* window);
  AXElement focusedElement(AtspiAccessible* application);

  // --- Attribute reads -------------------------------------------------------------

  AXRead value(const AtspiElement* element, std::string_view axRoleName);
  AXRead comboValue(const AtspiElement* element);
  std::optional<std::string> selectedItemName(AtspiAccessible* a);
  AXRead selectedRange(const AtspiElement* element);
  AXRead childList(const AtspiElement* element);

  // --- Menus in few requests ----------------------------------------------------

  MenuReads menus_;

  static bool prefetchFresh(const AtspiElement* element);
  bool menuChildren(const AtspiElement* element, AtspiRole own, AtspiAccessible* window, AXElementList& list);
  void prefetchMenuItems(const AXElementList& items);
  static void listTogether(const AXElementList& list);
  bool shownChildren(AtspiAccessible* a, AtspiAccessible* window, AXElementList& list, int level,
                     const AtspiElement* element = nullptr);

  std::optional<bool> layoutOnly(AtspiAccessible* a);
  std::optional<bool> hasHostAction(AtspiAccessible* a);
  std::optional<std::vector<std::string>> atspiActionNames(AtspiAccessible* a, gint most);
  std::optional<Accessible> shownParent(AtspiAccessible* a);
  AXRead read(const AtspiElement* element, std::string_view attribute);
  AXRead readApplication(AtspiAccessible* a, std::string_view attribute);
  std::optional<AXElement> enclosingWindow(const AtspiElement* element);
  std::optional<std::vector<std::string>> actions(const AtspiElement* element, std::vector<int>* indices);

 private:
  int timeoutMs_ = -1;  // what libatspi is set to
  int requestTimeoutMs_ = kDefaultTimeoutMs;
};

}  // namespace norvale::computer::atspi
