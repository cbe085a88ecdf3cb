#include "computer/platform/x11/atspi_access.h"

#include "computer/platform/x11/atspi_menu_reads.h"
#include "computer/platform/x11/ax_mapping.h"

#include <atspi/atspi.h>
#include <glib.h>

#include <chrono>
#include <cmath>
#include <deque>
#include <map>
#include <typeinfo>

namespace norvale::computer::x11 {
namespace {

constexpr double kReuseSeconds = 0.005;
constexpr std::size_t kFocusSearchLimit = 4000;
constexpr int kParentWalkLimit = 64;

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
  T* get() const { return object_; }
  T* release() { return std::exchange(object_, nullptr); }
  explicit operator bool() const { return object_ != nullptr; }

 private:
  T* object_;
};

bool sameRect(const Rect& a, const Rect& b) {
  return std::fabs(a.x - b.x) < 1 && std::fabs(a.y - b.y) < 1 && std::fabs(a.width - b.width) < 1 &&
         std::fabs(a.height - b.height) < 1;
}

bool isTextRole(std::string_view role) { return role == "AXTextField" || role == "AXTextArea" || role == "AXComboBox"; }

}  // namespace

// One accessible. libatspi keeps one object per remote accessible while it
// is referenced, so the pointer is the identity.
class AtspiElement final : public AXElementObject {
 public:
  explicit AtspiElement(AtspiAccessible* adopted) : accessible(adopted) {}
  ~AtspiElement() override { g_object_unref(accessible); }

  AtspiAccessible* accessible;
  mutable int timeoutMs = 0;  // 0: the library default
  mutable double extentsAt = -1;
  mutable std::int32_t extentsError = kAXErrorNoValue;
  mutable Rect extents;
  mutable double textAt = -1;
  mutable std::optional<std::string> text;
  // Read together with the parent's children (menus only); each serves one
  // read within kMenuReadSeconds.
  mutable double prefetchedAt = -1;
  mutable std::optional<std::vector<std::string>> prefetchedActions;
  mutable std::optional<int> prefetchedChildCount;
};

namespace {

// AtspiElement is final, so comparing the dynamic type is enough, and far
// cheaper than a dynamic_cast: identity checks run for every pair of a menu
// tree's elements.
const AtspiElement* cast(const AXElement& element) {
  const AXElementObject* object = element.get();
  return object && typeid(*object) == typeid(AtspiElement) ? static_cast<const AtspiElement*>(object) : nullptr;
}

AXElement wrap(AtspiAccessible* adopted) {
  if (!adopted) return nullptr;
  return std::make_shared<AtspiElement>(adopted);
}

AXElement wrapShared(AtspiAccessible* borrowed) {
  if (!borrowed) return nullptr;
  return wrap(static_cast<AtspiAccessible*>(g_object_ref(borrowed)));
}

}  // namespace

class AtspiAccess::Impl {
 public:
  explicit Impl(WindowManagerFacts& facts) : facts_(facts) {}

  WindowManagerFacts& facts_;
  int timeoutMs_ = -1;
  // The element that last gained focus, per application bus name, from the
  // focus events; searching the tree for the focused state is the fallback.
  std::map<std::string, Ref<AtspiAccessible>> focus_;
  AtspiEventListener* focusListener_ = nullptr;

  ~Impl() {
    if (focusListener_) {
      Error error;
      atspi_event_listener_deregister(focusListener_, "object:state-changed:focused", error.out());
      g_object_unref(focusListener_);
    }
  }

  static void focusChanged(AtspiEvent* event, void* data) {
    auto* self = static_cast<Impl*>(data);
    if (event->detail1 == 1 && event->source && event->source->parent.app && event->source->parent.app->bus_name)
      self->focus_[event->source->parent.app->bus_name] =
          Ref<AtspiAccessible>(static_cast<AtspiAccessible*>(g_object_ref(event->source)));
    g_boxed_free(ATSPI_TYPE_EVENT, event);
  }

  // Every bus request goes out with the element's messaging timeout.
  void timeoutFor(const AtspiElement* element) {
    int wanted = element && element->timeoutMs > 0 ? element->timeoutMs : 2000;
    if (wanted != timeoutMs_) {
      atspi_set_timeout(wanted, 15000);
      timeoutMs_ = wanted;
    }
  }

  AtspiRole role(AtspiAccessible* a) {
    Error error;
    return atspi_accessible_get_role(a, error.out());
  }

  bool hasState(AtspiAccessible* a, AtspiStateType state) {
    Ref<AtspiStateSet> states(atspi_accessible_get_state_set(a));
    return states && atspi_state_set_contains(states.get(), state);
  }

  Ref<AtspiAccessible> parent(AtspiAccessible* a) {
    Error error;
    return Ref<AtspiAccessible>(atspi_accessible_get_parent(a, error.out()));
  }

  bool isApplication(AtspiAccessible* a) { return role(a) == ATSPI_ROLE_APPLICATION; }

  bool isTopLevel(AtspiAccessible* a) {
    Ref<AtspiAccessible> up = parent(a);
    return up && isApplication(up.get());
  }

  std::string name(AtspiAccessible* a) {
    Error error;
    gchar* value = atspi_accessible_get_name(a, error.out());
    std::string result = value ? value : "";
    g_free(value);
    return result;
  }

  // The bus answers the process id of a connection; it stays the same for
  // the connection's life, so it is asked once per application.
  std::optional<std::int32_t> pid(AtspiAccessible* a) {
    AtspiApplication* app = a->parent.app;
    if (!app || !app->bus_name) return std::nullopt;
    auto known = pids_.find(app->bus_name);
    if (known != pids_.end()) return known->second;
    Error error;
    guint value = atspi_accessible_get_process_id(a, error.out());
    if (error) return std::nullopt;
    pids_.emplace(app->bus_name, static_cast<std::int32_t>(value));
    return static_cast<std::int32_t>(value);
  }
  std::map<std::string, std::int32_t> pids_;

  std::vector<Ref<AtspiAccessible>> children(AtspiAccessible* a) {
    std::vector<Ref<AtspiAccessible>> result;
    Error error;
    gint count = atspi_accessible_get_child_count(a, error.out());
    for (gint i = 0; i < count; ++i) {
      Error childError;
      AtspiAccessible* child = atspi_accessible_get_child_at_index(a, i, childError.out());
      if (child) result.emplace_back(child);
    }
    return result;
  }

  // Extents in screen coordinates; unreadable when the toolkit has none
  // (hidden menu items report INT_MIN).
  // `reuse`: the answer of the request just before may be taken once (the
  // other half of a position and size pair). Every other read asks anew.
  std::int32_t extents(const AtspiElement* element, Rect& out, bool reuse = false) {
    if (reuse && element->extentsAt >= 0 && now() - element->extentsAt < kReuseSeconds) {
      element->extentsAt = -1;
      out = element->extents;
      return element->extentsError;
    }
    std::int32_t code = kAXErrorNoValue;
    Ref<AtspiComponent> component(atspi_accessible_get_component_iface(element->accessible));
    if (component) {
      timeoutFor(element);
      Error error;
      AtspiRect* rect = atspi_component_get_extents(component.get(), ATSPI_COORD_TYPE_SCREEN, error.out());
      if (error) {
        code = kAXErrorCannotComplete;
      } else if (rect && rect->x != G_MININT && rect->y != G_MININT && rect->width >= 0 && rect->height >= 0) {
        out = Rect{static_cast<double>(rect->x), static_cast<double>(rect->y), static_cast<double>(rect->width),
                   static_cast<double>(rect->height)};
        code = kAXSuccess;
      }
      g_free(rect);
    } else {
      code = kAXErrorAttributeUnsupported;
    }
    element->extents = out;
    element->extentsError = code;
    element->extentsAt = now();
    return code;
  }

  std::optional<std::string> text(const AtspiElement* element, bool reuse = false) {
    if (reuse && element->textAt >= 0 && now() - element->textAt < kReuseSeconds) {
      element->textAt = -1;
      return element->text;
    }
    std::optional<std::string> result;
    Ref<AtspiText> text(atspi_accessible_get_text_iface(element->accessible));
    if (text) {
      timeoutFor(element);
      Error error;
      gchar* value = atspi_text_get_text(text.get(), 0, -1, error.out());
      if (!error && value) result = value;
      g_free(value);
    }
    element->text = result;
    element->textAt = now();
    return result;
  }

  TopLevel topLevelKey(AtspiAccessible* window) {
    TopLevel key;
    key.pid = pid(window).value_or(0);
    key.title = name(window);
    AtspiElement probe(static_cast<AtspiAccessible*>(g_object_ref(window)));
    extents(&probe, key.frame);
    return key;
  }

  // The application's top-level windows matching a key by title and frame.
  Ref<AtspiAccessible> findTopLevel(AtspiAccessible* application, const TopLevel& key) {
    for (auto& child : children(application)) {
      if (!isWindowRole(role(child.get())) || name(child.get()) != key.title) continue;
      AtspiElement probe(static_cast<AtspiAccessible*>(g_object_ref(child.get())));
      Rect frame;
      if (extents(&probe, frame) == kAXSuccess && sameRect(frame, key.frame)) return std::move(child);
    }
    return Ref<AtspiAccessible>();
  }

  // The owner window of a top-level dialog, when it is attached to one.
  Ref<AtspiAccessible> ownerOf(AtspiAccessible* window) {
    AtspiRole r = role(window);
    if (r == ATSPI_ROLE_FRAME || r == ATSPI_ROLE_WINDOW || !isWindowRole(r)) return Ref<AtspiAccessible>();
    Ref<AtspiAccessible> application = parent(window);
    if (!application || !isApplication(application.get())) return Ref<AtspiAccessible>();
    auto owner = facts_.ownerOf(topLevelKey(window));
    if (!owner) return Ref<AtspiAccessible>();
    return findTopLevel(application.get(), *owner);
  }

  RoleInput roleInput(AtspiAccessible* a) {
    RoleInput input;
    input.atspiRole = role(a);
    Ref<AtspiAccessible> up = parent(a);
    if (up) {
      input.parentRole = role(up.get());
      input.topLevel = input.parentRole == ATSPI_ROLE_APPLICATION;
    }
    if (input.topLevel && isWindowRole(input.atspiRole) && input.atspiRole != ATSPI_ROLE_FRAME &&
        input.atspiRole != ATSPI_ROLE_WINDOW)
      input.attached = static_cast<bool>(ownerOf(a));
    Ref<AtspiStateSet> states(atspi_accessible_get_state_set(a));
    if (states) {
      input.multiLine = atspi_state_set_contains(states.get(), ATSPI_STATE_MULTI_LINE);
      input.editable = atspi_state_set_contains(states.get(), ATSPI_STATE_EDITABLE);
    }
    return input;
  }

  AXRoleName axRoleOf(AtspiAccessible* a) { return axRole(roleInput(a)); }

  // The window an element lies in: a top level itself (a sheet's is its
  // owner), otherwise the nearest top-level ancestor.
  AXElement windowOf(AtspiAccessible* a) {
    if (isApplication(a)) return nullptr;
    if (isTopLevel(a)) {
      if (auto owner = ownerOf(a)) return wrap(owner.release());
      return wrapShared(a);
    }
    Ref<AtspiAccessible> current(static_cast<AtspiAccessible*>(g_object_ref(a)));
    for (int step = 0; step < kParentWalkLimit; ++step) {
      Ref<AtspiAccessible> up = parent(current.get());
      if (!up) return nullptr;
      if (isApplication(up.get())) return wrap(current.release());
      current = std::move(up);
    }
    return nullptr;
  }

  AXElement focusedWindow(AtspiAccessible* application) {
    auto appPid = pid(application);
    if (appPid) {
      if (auto active = facts_.activeWindowOf(*appPid)) {
        if (auto found = findTopLevel(application, *active)) return wrap(found.release());
      }
    }
    for (auto& child : children(application)) {
      if (isWindowRole(role(child.get())) && hasState(child.get(), ATSPI_STATE_ACTIVE))
        return wrap(child.release());
    }
    return nullptr;
  }

  // Whether `a` lies in `window` (through its parents).
  bool inside(AtspiAccessible* a, AtspiAccessible* window) {
    Ref<AtspiAccessible> current(static_cast<AtspiAccessible*>(g_object_ref(a)));
    for (int step = 0; step < kParentWalkLimit && current; ++step) {
      if (current.get() == window) return true;
      current = parent(current.get());
    }
    return false;
  }

  AXElement focusedElement(AtspiAccessible* application) {
    AXElement window = focusedWindow(application);
    if (!window) return nullptr;
    AtspiApplication* app = application->parent.app;
    if (app && app->bus_name) {
      auto known = focus_.find(app->bus_name);
      if (known != focus_.end() && hasState(known->second.get(), ATSPI_STATE_FOCUSED) &&
          inside(known->second.get(), cast(window)->accessible))
        return wrapShared(known->second.get());
    }
    std::deque<Ref<AtspiAccessible>> queue;
    queue.emplace_back(static_cast<AtspiAccessible*>(g_object_ref(cast(window)->accessible)));
    for (std::size_t visited = 0; !queue.empty() && visited < kFocusSearchLimit; ++visited) {
      Ref<AtspiAccessible> current = std::move(queue.front());
      queue.pop_front();
      Ref<AtspiStateSet> states(atspi_accessible_get_state_set(current.get()));
      if (!states || !atspi_state_set_contains(states.get(), ATSPI_STATE_SHOWING)) continue;
      if (atspi_state_set_contains(states.get(), ATSPI_STATE_FOCUSED)) {
        // Kept until the next focus event, which the cache's state
        // updates then confirm or refute.
        if (app && app->bus_name)
          focus_[app->bus_name] = Ref<AtspiAccessible>(static_cast<AtspiAccessible*>(g_object_ref(current.get())));
        return wrap(current.release());
      }
      for (auto& child : children(current.get())) queue.push_back(std::move(child));
    }
    return window;
  }

  AXRead value(const AtspiElement* element, std::string_view axRoleName) {
    AtspiAccessible* a = element->accessible;
    AtspiRole r = role(a);
    if (r == ATSPI_ROLE_PASSWORD_TEXT) return {kAXErrorNoValue, AXOther{}};  // never read a secret
    if (isToggleRole(r)) {
      bool on = hasState(a, ATSPI_STATE_CHECKED) || hasState(a, ATSPI_STATE_PRESSED);
      return {kAXSuccess, AXNumber{on ? 1.0 : 0.0, false}};
    }
    if (axRoleName == "AXStaticText") return {kAXSuccess, name(a)};
    if (isTextRole(axRoleName)) {
      auto content = text(element);
      if (!content) return {kAXErrorNoValue, AXOther{}};
      return {kAXSuccess, *content};
    }
    Ref<AtspiValue> number(atspi_accessible_get_value_iface(a));
    if (number) {
      timeoutFor(element);
      Error error;
      double current = atspi_value_get_current_value(number.get(), error.out());
      if (error) return {kAXErrorCannotComplete, AXOther{}};
      return {kAXSuccess, AXNumber{current, false}};
    }
    return {kAXErrorNoValue, AXOther{}};
  }

  AXRead selectedRange(const AtspiElement* element) {
    Ref<AtspiText> textIface(atspi_accessible_get_text_iface(element->accessible));
    if (!textIface) return {kAXErrorAttributeUnsupported, AXOther{}};
    timeoutFor(element);
    Error countError;
    gint selections = atspi_text_get_n_selections(textIface.get(), countError.out());
    if (countError) return {kAXErrorCannotComplete, AXOther{}};
    std::int64_t start = 0, end = 0;
    if (selections > 0) {
      Error error;
      AtspiRange* range = atspi_text_get_selection(textIface.get(), 0, error.out());
      if (error || !range) {
        g_free(range);
        return {kAXErrorCannotComplete, AXOther{}};
      }
      start = std::min(range->start_offset, range->end_offset);
      end = std::max(range->start_offset, range->end_offset);
      g_free(range);
    } else {
      Error error;
      gint caret = atspi_text_get_caret_offset(textIface.get(), error.out());
      if (error) return {kAXErrorCannotComplete, AXOther{}};
      start = end = std::max(caret, 0);
    }
    // Offsets count code points; only text beyond the basic plane needs
    // the text itself to count UTF-16 units.
    std::string content = text(element, true).value_or("");
    std::int64_t from = utf16Offset(content, start), to = utf16Offset(content, end);
    return {kAXSuccess, AXRange{from, to - from}};
  }

  static bool prefetchFresh(const AtspiElement* element) {
    return element->prefetchedAt >= 0 && now() - element->prefetchedAt < kMenuReadSeconds;
  }

  // The items of a menu are read one after the other by the menu tree: their
  // actions (and child counts, unless the menu bar's subtree gives them) are
  // asked all at once here.
  void prefetchMenuItems(const AtspiElement* menu, const AXElementList& items) {
    std::vector<AtspiAccessible*> accessibles;
    for (const AXElement& item : items) accessibles.push_back(cast(item)->accessible);
    const ChildCounts counts = menus_.knowsChildrenOf(accessibles.front()) ? ChildCounts::Skip : ChildCounts::Ask;
    std::vector<PrefetchedFacts> facts = prefetchFacts(accessibles, counts, timeoutOf(menu));
    const double at = now();
    for (std::size_t i = 0; i < items.size(); ++i) {
      const AtspiElement* item = cast(items[i]);
      item->prefetchedAt = at;
      item->prefetchedActions = std::move(facts[i].actions);
      item->prefetchedChildCount = facts[i].childCount;
    }
  }
  static int timeoutOf(const AtspiElement* element) { return element->timeoutMs > 0 ? element->timeoutMs : 2000; }
  MenuReads menus_;

  AXRead childList(const AtspiElement* element) {
    AtspiAccessible* a = element->accessible;
    AXElementList list;
    if (prefetchFresh(element) && element->prefetchedChildCount == 0) {
      element->prefetchedChildCount.reset();
      return {kAXSuccess, std::move(list)};
    }
    bool topLevel = isTopLevel(a);
    const bool menu = isMenuRole(role(a));
    if (menu) timeoutFor(element);
    if (auto fast = menu ? menus_.children(a, timeoutOf(element)) : std::nullopt) {
      for (AtspiAccessible* child : *fast) list.push_back(wrap(child));
    } else {
      for (auto& child : children(a)) list.push_back(wrap(child.release()));
    }
    if (!list.empty() && menu) prefetchMenuItems(element, list);
    // Sheets hang below the window they are attached to.
    if (topLevel) {
      Ref<AtspiAccessible> application = parent(a);
      for (auto& sibling : children(application.get())) {
        if (sibling.get() == a) continue;
        auto owner = ownerOf(sibling.get());
        if (owner && owner.get() == a) list.push_back(wrap(sibling.release()));
      }
    }
    return {kAXSuccess, std::move(list)};
  }

  AXRead read(const AtspiElement* element, std::string_view attribute) {
    AtspiAccessible* a = element->accessible;
    const bool application = isApplication(a);
    if (attribute == "AXRole") {
      if (application) return {kAXSuccess, std::string("AXApplication")};
      return {kAXSuccess, std::string(axRoleOf(a).role)};
    }
    if (attribute == "AXSubrole") {
      auto subrole = axRoleOf(a).subrole;
      if (subrole.empty()) return {kAXErrorNoValue, AXOther{}};
      return {kAXSuccess, std::string(subrole)};
    }
    if (attribute == "AXTitle") {
      if (axRoleOf(a).role == "AXStaticText") return {kAXErrorNoValue, AXOther{}};
      return {kAXSuccess, name(a)};
    }
    if (attribute == "AXDescription") {
      Error error;
      gchar* description = atspi_accessible_get_description(a, error.out());
      std::string result = description ? description : "";
      g_free(description);
      return {kAXSuccess, result};
    }
    if (attribute == "AXValue") return value(element, axRoleOf(a).role);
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
      if (application) return {kAXErrorNoValue, AXOther{}};
      if (isTopLevel(a)) {
        if (auto owner = ownerOf(a)) return {kAXSuccess, wrap(owner.release())};
      }
      auto up = parent(a);
      if (!up) return {kAXErrorNoValue, AXOther{}};
      return {kAXSuccess, wrap(up.release())};
    }
    if (attribute == "AXWindow" || attribute == "AXTopLevelUIElement") {
      if (application) return {kAXErrorAttributeUnsupported, AXOther{}};
      auto window = windowOf(a);
      if (!window) return {kAXErrorNoValue, AXOther{}};
      return {kAXSuccess, window};
    }
    if (attribute == "AXWindows") {
      if (!application) return {kAXErrorAttributeUnsupported, AXOther{}};
      AXElementList windows;
      for (auto& child : children(a)) {
        if (isWindowRole(role(child.get()))) windows.push_back(wrap(child.release()));
      }
      return {kAXSuccess, std::move(windows)};
    }
    if (attribute == "AXFocusedWindow" || attribute == "AXFocusedUIElement") {
      if (!application) return {kAXErrorAttributeUnsupported, AXOther{}};
      auto found = attribute == "AXFocusedWindow" ? focusedWindow(a) : focusedElement(a);
      if (!found) return {kAXErrorNoValue, AXOther{}};
      return {kAXSuccess, found};
    }
    if (attribute == "AXSelectedTextRange") {
      if (!isTextRole(axRoleOf(a).role) || role(a) == ATSPI_ROLE_PASSWORD_TEXT)
        return {kAXErrorAttributeUnsupported, AXOther{}};
      return selectedRange(element);
    }
    if (int state = stateForAttribute(attribute); state >= 0) {
      return {kAXSuccess, AXNumber{hasState(a, static_cast<AtspiStateType>(state)) ? 1.0 : 0.0, true}};
    }
    // "AXLabel", "AXZoomButton", "AXFullScreenButton" and the rest have no
    // AT-SPI counterpart.
    return {kAXErrorAttributeUnsupported, AXOther{}};
  }

  // Action names in AT-SPI's order, each AX name once.
  std::vector<std::string> actions(const AtspiElement* element, std::vector<int>* indices) {
    std::vector<std::string> names;
    if (isTopLevel(element->accessible)) names.push_back("AXRaise");
    if (!indices && prefetchFresh(element) && element->prefetchedActions) {
      for (const std::string& atspiName : *element->prefetchedActions) {
        auto mapped = axAction(atspiName);
        if (mapped && std::find(names.begin(), names.end(), *mapped) == names.end()) names.emplace_back(*mapped);
      }
      element->prefetchedActions.reset();
      return names;
    }
    Ref<AtspiAction> action(atspi_accessible_get_action_iface(element->accessible));
    if (!action) return names;
    timeoutFor(element);
    Error error;
    gint count = atspi_action_get_n_actions(action.get(), error.out());
    for (gint i = 0; i < count; ++i) {
      Error nameError;
      gchar* raw = atspi_action_get_name(action.get(), i, nameError.out());
      std::string atspiName = raw ? raw : "";
      g_free(raw);
      auto mapped = axAction(atspiName);
      if (!mapped || std::find(names.begin(), names.end(), *mapped) != names.end()) continue;
      names.emplace_back(*mapped);
      if (indices) indices->push_back(i);
    }
    return names;
  }
};

AtspiAccess::AtspiAccess(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
AtspiAccess::~AtspiAccess() = default;

namespace {

// Listeners own the events they are given.
void ignoreEvent(const AtspiEvent* event) { g_boxed_free(ATSPI_TYPE_EVENT, const_cast<AtspiEvent*>(event)); }

// Change events that keep libatspi's cache current. Applications send them
// only while somebody listens, so the host listens (and ignores them: the
// library updates its cache before calling listeners).
constexpr const char* kCacheEvents[] = {"object:state-changed", "object:property-change",
                                        "object:children-changed"};

}  // namespace

std::unique_ptr<AtspiAccess> AtspiAccess::create(WindowManagerFacts& facts) {
  // atspi_init answers 1 when already initialised, which is fine, and more
  // when the accessibility bus cannot be reached.
  if (atspi_init() > 1) return nullptr;
  // Without a running atspi main loop libatspi answers every read over the
  // bus; a cache mask on the desktop turns its cache on for all
  // applications.
  Ref<AtspiAccessible> desktop(atspi_get_desktop(0));
  if (desktop) atspi_accessible_set_cache_mask(desktop.get(), ATSPI_CACHE_DEFAULT);
  for (const char* event : kCacheEvents) {
    Error error;
    atspi_event_listener_register_no_data(ignoreEvent, nullptr, event, error.out());
  }
  auto impl = std::make_unique<Impl>(facts);
  impl->focusListener_ = atspi_event_listener_new(Impl::focusChanged, impl.get(), nullptr);
  Error error;
  atspi_event_listener_register(impl->focusListener_, "object:state-changed:focused", error.out());
  return std::unique_ptr<AtspiAccess>(new AtspiAccess(std::move(impl)));
}

bool AtspiAccess::busAnswers() {
  dispatchPending();
  Ref<AtspiAccessible> desktop(atspi_get_desktop(0));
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
  Ref<AtspiAccessible> desktop(atspi_get_desktop(0));
  if (!desktop) return nullptr;
  for (auto& child : impl_->children(desktop.get())) {
    if (impl_->pid(child.get()) == pid) return wrap(child.release());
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
  return impl_->read(e, name);
}

AXResult<std::int32_t> AtspiAccess::processID(const AXElement& element) {
  const AtspiElement* e = cast(element);
  if (!e) return {kAXErrorInvalidElement, 0};
  impl_->timeoutFor(e);
  auto pid = impl_->pid(e->accessible);
  if (!pid) return {kAXErrorCannotComplete, 0};
  return {kAXSuccess, *pid};
}

AXResult<bool> AtspiAccess::isSettable(const AXElement& element, std::string_view name) {
  const AtspiElement* e = cast(element);
  if (!e) return {kAXErrorInvalidElement, false};
  dispatchPending();
  AtspiAccessible* a = e->accessible;
  if (impl_->role(a) == ATSPI_ROLE_PASSWORD_TEXT && name == "AXSelectedTextRange") return {kAXSuccess, false};
  if (name == "AXValue") {
    Ref<AtspiEditableText> editable(atspi_accessible_get_editable_text_iface(a));
    return {kAXSuccess, editable && impl_->hasState(a, ATSPI_STATE_EDITABLE)};
  }
  if (name == "AXSelectedTextRange") {
    Ref<AtspiText> text(atspi_accessible_get_text_iface(a));
    return {kAXSuccess, text && isTextRole(impl_->axRoleOf(a).role)};
  }
  if (name == "AXFocused") return {kAXSuccess, impl_->hasState(a, ATSPI_STATE_FOCUSABLE)};
  return {kAXSuccess, false};
}

AXResult<std::vector<std::string>> AtspiAccess::actionNames(const AXElement& element) {
  const AtspiElement* e = cast(element);
  if (!e) return {kAXErrorInvalidElement, {}};
  dispatchPending();
  return {kAXSuccess, impl_->actions(e, nullptr)};
}

std::int32_t AtspiAccess::performAction(const AXElement& element, std::string_view action) {
  const AtspiElement* e = cast(element);
  if (!e) return kAXErrorInvalidElement;
  dispatchPending();
  e->extentsAt = e->textAt = -1;
  if (action == "AXRaise") {
    if (!impl_->isTopLevel(e->accessible)) return kAXErrorActionUnsupported;
    return impl_->facts_.raise(impl_->topLevelKey(e->accessible));
  }
  std::vector<int> indices;
  auto names = impl_->actions(e, &indices);
  std::size_t offset = names.size() - indices.size();  // "AXRaise" has no AT-SPI index
  for (std::size_t i = offset; i < names.size(); ++i) {
    if (names[i] != action) continue;
    Ref<AtspiAction> iface(atspi_accessible_get_action_iface(e->accessible));
    Error error;
    gboolean done = atspi_action_do_action(iface.get(), indices[i - offset], error.out());
    if (error) return kAXErrorCannotComplete;
    return done ? kAXSuccess : kAXErrorFailure;
  }
  return kAXErrorActionUnsupported;
}

std::int32_t AtspiAccess::setAttribute(const AXElement& element, std::string_view name, const AXValue& value) {
  const AtspiElement* e = cast(element);
  if (!e) return kAXErrorInvalidElement;
  dispatchPending();
  AtspiAccessible* a = e->accessible;
  impl_->timeoutFor(e);
  std::optional<std::string> before = name == "AXSelectedTextRange" ? impl_->text(e) : std::nullopt;
  e->extentsAt = e->textAt = -1;
  if (name == "AXValue") {
    const auto* text = std::get_if<std::string>(&value);
    if (!text) return kAXErrorIllegalArgument;
    Ref<AtspiEditableText> editable(atspi_accessible_get_editable_text_iface(a));
    if (!editable || !impl_->hasState(a, ATSPI_STATE_EDITABLE)) return kAXErrorAttributeUnsupported;
    Error error;
    gboolean done = atspi_editable_text_set_text_contents(editable.get(), text->c_str(), error.out());
    if (error) return kAXErrorCannotComplete;
    return done ? kAXSuccess : kAXErrorFailure;
  }
  if (name == "AXSelectedTextRange") {
    const auto* range = std::get_if<AXRange>(&value);
    if (!range || range->location < 0 || range->length < 0) return kAXErrorIllegalArgument;
    Ref<AtspiText> text(atspi_accessible_get_text_iface(a));
    if (!text) return kAXErrorAttributeUnsupported;
    std::string content = before.value_or("");
    auto start = static_cast<gint>(codePointOffset(content, range->location));
    auto end = static_cast<gint>(codePointOffset(content, range->location + range->length));
    Error error;
    gboolean done = FALSE;
    if (start == end) {
      done = atspi_text_set_caret_offset(text.get(), start, error.out());
    } else {
      Error countError;
      gint count = atspi_text_get_n_selections(text.get(), countError.out());
      done = count > 0 ? atspi_text_set_selection(text.get(), 0, start, end, error.out())
                       : atspi_text_add_selection(text.get(), start, end, error.out());
    }
    if (error) return kAXErrorCannotComplete;
    return done ? kAXSuccess : kAXErrorFailure;
  }
  if (name == "AXFocused") {
    const auto* number = std::get_if<AXNumber>(&value);
    if (!number || number->value == 0) return kAXErrorIllegalArgument;
    Ref<AtspiComponent> component(atspi_accessible_get_component_iface(a));
    if (!component) return kAXErrorAttributeUnsupported;
    Error error;
    gboolean done = atspi_component_grab_focus(component.get(), error.out());
    if (error) return kAXErrorCannotComplete;
    return done ? kAXSuccess : kAXErrorFailure;
  }
  return kAXErrorAttributeUnsupported;
}

AXResult<AXElement> AtspiAccess::elementAt(const TopLevel& window, Point point) {
  AXElement app = application(window.pid);
  if (!app) return {kAXErrorCannotComplete, nullptr};
  Ref<AtspiAccessible> current = impl_->findTopLevel(cast(app)->accessible, window);
  if (!current) return {kAXErrorNoValue, nullptr};
  const auto x = static_cast<gint>(std::floor(point.x)), y = static_cast<gint>(std::floor(point.y));
  for (int depth = 0; depth < kParentWalkLimit; ++depth) {
    Ref<AtspiComponent> component(atspi_accessible_get_component_iface(current.get()));
    if (!component) break;
    Error error;
    Ref<AtspiAccessible> inner(
        atspi_component_get_accessible_at_point(component.get(), x, y, ATSPI_COORD_TYPE_SCREEN, error.out()));
    if (error || !inner || inner.get() == current.get()) break;
    current = std::move(inner);
  }
  return {kAXSuccess, wrap(current.release())};
}

bool AtspiAccess::equal(const AXElement& a, const AXElement& b) {
  const AtspiElement* x = cast(a);
  const AtspiElement* y = cast(b);
  return x && y && x->accessible == y->accessible;
}

bool AtspiAccess::passwordFocused(std::int32_t pid) {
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
