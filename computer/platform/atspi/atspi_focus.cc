// AtspiAccess::Impl: the focused window and element, from the focus events
// and, when they are missing, a search of the tree.
#include "computer/platform/atspi/atspi_impl.h"

namespace norvale::computer::atspi {

// --- Focus -------------------------------------------------------------------

void AtspiAccess::Impl::focusChanged(AtspiEvent* event, void* data) {
  auto* self = static_cast<Impl*>(data);
  if (event->detail1 == 1 && event->source && busName(event->source))
    self->focus_[busName(event->source)] = Accessible::share(event->source);
  if (event->source) self->heardFrom(event->source);
  g_boxed_free(ATSPI_TYPE_EVENT, event);
}

// The window that has the keyboard: the active one, or the modal dialog
// open over it (the keys go there, whichever window the window manager
// let come forward).
AXElement AtspiAccess::Impl::focusedWindow(AtspiAccessible* application) {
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
bool AtspiAccess::Impl::inside(AtspiAccessible* a, AtspiAccessible* window) {
  Accessible current = Accessible::share(a);
  for (int step = 0; step < kParentWalkLimit && current; ++step) {
    if (current.get() == window) return true;
    auto up = parent(current.get());
    if (!up) return false;
    current = std::move(*up);
  }
  return false;
}

AXElement AtspiAccess::Impl::focusedElement(AtspiAccessible* application) {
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

// --- AtspiAccess ------------------------------------------------------------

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

}  // namespace norvale::computer::atspi
