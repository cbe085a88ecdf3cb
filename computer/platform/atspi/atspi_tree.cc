// AtspiAccess::Impl: the tree as a person sees it: windows and the sheets
// attached to them, shown children with layout-only containers passed over,
// the menu bar and its menus read in few requests.
#include "computer/platform/atspi/atspi_impl.h"

namespace norvale::computer::atspi {

// --- Windows and sheets ------------------------------------------------------

// Whether a child of the application is a window: it has a window role,
// or a system window of its own whatever its role (Qt's plain top-level
// widgets and GTK 4's file chooser are fillers). None when its role
// cannot be read.
std::optional<bool> AtspiAccess::Impl::isWindow(AtspiAccessible* child) {
  auto r = role(child);
  if (!r) return std::nullopt;
  if (isWindowRole(*r)) return true;
  return identityOf(child).has_value();
}

// The application's window whose system window is `window`.
Accessible AtspiAccess::Impl::findWindow(AtspiAccessible* application, WindowId window) {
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
Accessible AtspiAccess::Impl::ownerOf(AtspiAccessible* window) {
  auto r = role(window);
  if (!r || *r == ATSPI_ROLE_FRAME || *r == ATSPI_ROLE_WINDOW) return Accessible();
  auto application = parent(window);
  if (!application || !*application || !isApplication(application->get())) return Accessible();
  auto identity = identityOf(window);
  auto owner = pid(window);
  if (!identity || !owner) return Accessible();
  std::optional<WindowId> ownerWindow;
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

// --- What a person sees ------------------------------------------------------

// GTK 4 marks only its windows as showing; its elements are shown when
// visible. Asked once per application.
std::optional<bool> AtspiAccess::Impl::showingOnlyOnWindows(AtspiAccessible* a) {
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
std::optional<bool> AtspiAccess::Impl::shown(AtspiAccessible* a) {
  Ref<AtspiStateSet> set = states(a);
  if (!set) return std::nullopt;
  if (!contains(set.get(), ATSPI_STATE_VISIBLE)) return false;
  if (contains(set.get(), ATSPI_STATE_SHOWING)) return true;
  // GTK 3 takes a scrolled viewport for hidden (it compares its place with
  // the part of its content it scrolled to); what it shows says itself.
  if (role(a) == ATSPI_ROLE_VIEWPORT) return true;
  auto gtk4 = showingOnlyOnWindows(a);
  if (!gtk4 || !*gtk4) return gtk4;
  Rect extents;
  switch (toolkitExtents(a, extents, true)) {
    case kAXSuccess:
      return extents.width > 0 && extents.height > 0;
    case kAXErrorAttributeUnsupported:
      return true;  // no extents at all (a stack page)
    case kAXErrorNoValue:
      return false;
    default:
      return std::nullopt;
  }
}

// The menu bar the application's menus are read from: the one in its
// focused window, else the first in its windows.
AXElement AtspiAccess::Impl::menuBar(AtspiAccessible* application) {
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

// --- Attribute reads ---------------------------------------------------------

// A window's children: first the dialogs attached to it (so a search for
// them does not spend itself on the window's own elements), then what a
// person sees of its elements, without the menu bar, which belongs to the
// application. Below menus everything is listed: closed menus are read
// for the menu bar.
AXRead AtspiAccess::Impl::childList(const AtspiElement* element) {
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

// --- Menus in few requests ---------------------------------------------------

bool AtspiAccess::Impl::prefetchFresh(const AtspiElement* element) {
  return element->prefetchedAt >= 0 && now() - element->prefetchedAt < kMenuReadSeconds;
}

// Appends the children of a menu element; false when they cannot be read.
bool AtspiAccess::Impl::menuChildren(const AtspiElement* element, AtspiRole own, AtspiAccessible* window,
                                     AXElementList& list) {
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
void AtspiAccess::Impl::prefetchMenuItems(const AXElementList& items) {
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

void AtspiAccess::Impl::listTogether(const AXElementList& list) {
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
bool AtspiAccess::Impl::shownChildren(AtspiAccessible* a, AtspiAccessible* window, AXElementList& list, int level,
                                      const AtspiElement* element) {
  auto below = freshChildren(a, element);
  if (!below) return false;
  // Sent before the states are awaited: one wait for the whole level.
  const std::vector<Accessible> asked = askLevel(*below);
  refreshStates(*below);
  // Whatever the listing leaves unread of what it asked is cancelled once
  // it is done.
  struct Dropped {
    Impl& impl;
    const std::vector<Accessible>& asked;
    ~Dropped() { impl.dropFacts(asked); }
  } dropped{*this, asked};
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
std::optional<bool> AtspiAccess::Impl::layoutOnly(AtspiAccessible* a) {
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
std::optional<bool> AtspiAccess::Impl::hasHostAction(AtspiAccessible* a) {
  auto names = atspiActionNames(a, kActionsAsked);
  if (!names) return std::nullopt;
  return std::any_of(names->begin(), names->end(), [](const std::string& name) { return axAction(name).has_value(); });
}

// The parent of `a` that the tree shows: layout-only parents passed over.
// Null when there is none; none when a read fails.
std::optional<Accessible> AtspiAccess::Impl::shownParent(AtspiAccessible* a) {
  const std::vector<Accessible> asked = askAncestors(a);
  auto found = [&]() -> std::optional<Accessible> {
    auto up = parent(a);
    for (int step = 0; up && *up && step < kParentWalkLimit; ++step) {
      auto skip = layoutOnly(up->get());
      if (!skip) return std::nullopt;
      if (!*skip) return up;
      up = parent(up->get());
    }
    return up;
  }();
  dropFacts(asked);
  return found;
}

// "AXWindow" of an element: the window it lies in (for a sheet, its
// owner; for a window, itself). Elements of the menu bar have none, as
// the menu bar is the application's.
std::optional<AXElement> AtspiAccess::Impl::enclosingWindow(const AtspiElement* element) {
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

}  // namespace norvale::computer::atspi
