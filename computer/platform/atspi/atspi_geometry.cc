// AtspiAccess::Impl: where elements are. Toolkit extents turned into screen
// points through the system window each accessible window is matched to.
#include "computer/platform/atspi/atspi_impl.h"

#include <cstdlib>

namespace norvale::computer::atspi {

// --- Where things are --------------------------------------------------------

// The toolkit's own extents, in its screen convention. Unreadable when the
// toolkit has none (hidden GTK 3 widgets report INT_MIN, some a negative
// size).
std::int32_t AtspiAccess::Impl::toolkitExtents(AtspiAccessible* a, Rect& out, bool keep) {
  auto component = iface<AtspiComponent>(a, atspi_accessible_get_component_iface);
  if (!component) return kAXErrorCannotComplete;
  if (!*component) return kAXErrorAttributeUnsupported;
  if (!admit(a)) return kAXErrorCannotComplete;
  if (auto answer = takeLevelFact(a, LevelFact::Extents); answer && answer->reply) {
    auto code = extentsFrom(answer->reply, out);
    dbus_message_unref(answer->reply);
    if (code) {
      if (keep) {
        if (keptExtents_.size() >= kChildrenListed) keptExtents_.clear();
        keptExtents_.insert_or_assign(a, KeptExtents{Accessible::share(a), *code, out, answer->since});
      }
      return *code;
    }
    if (!admit(a)) return kAXErrorCannotComplete;
  }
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

// The system window of a top-level window, matched anew from its extents
// now: placed by the window system's rule when it has one, else by
// geometry. `reported` receives the toolkit's extents; the error code of
// that read.
std::int32_t AtspiAccess::Impl::identify(AtspiAccessible* window, Rect& reported,
                                         std::optional<WindowIdentity>& identity) {
  identity.reset();
  std::int32_t code = toolkitExtents(window, reported);
  if (code != kAXSuccess) return code;
  auto owner = pid(window);
  auto title = name(window);
  if (!owner || !title) return kAXErrorCannotComplete;
  const std::vector<ClientWindow> candidates = facts_.clientWindows(*owner);
  // Where the window's first child starts, read once if a rule asks.
  std::optional<std::optional<Point>> inner;
  auto firstChild = [&]() -> std::optional<Point> {
    if (!inner) {
      inner.emplace();
      auto kids = children(window);
      Rect child;
      if (kids && !kids->empty() && toolkitExtents(kids->front().get(), child) == kAXSuccess)
        *inner = Point{child.x, child.y};
    }
    return *inner;
  };
  identity = identifyByPlacement(reported, *title, candidates, [&](const ClientWindow& candidate) {
    return facts_.toolkitOrigin(candidate.id, reported, firstChild);
  });
  if (!identity) identity = identifyWindow(reported, *title, candidates);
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
std::optional<WindowIdentity> AtspiAccess::Impl::identityOf(AtspiAccessible* window, double reuse) {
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
std::int32_t AtspiAccess::Impl::inPoints(AtspiAccessible* a, AtspiAccessible* window, const Rect& toolkit, Rect& out) {
  const double scale = facts_.displayScale();
  if (window) {
    if (auto identity = identityOf(window)) {
      out = toPoints(identity->toPixels(toolkit), scale);
      return kAXSuccess;
    }
  }
  // A window without a system window of its own (a popup menu): the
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
std::optional<Accessible> AtspiAccess::Impl::windowOf(const AtspiElement* element) {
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

// Extents in screen points. A window reports its system window's frame (the
// rectangle the window list has); every element the rectangle its window's
// identity maps it to.
std::int32_t AtspiAccess::Impl::extents(const AtspiElement* element, Rect& out, bool reuse) {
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

std::int32_t AtspiAccess::Impl::measure(const AtspiElement* element, Rect& out) {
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
  std::optional<std::int32_t> answered;
  // The answer its level had (read first by the zero-size check), once.
  if (auto kept = keptExtents_.extract(a); kept && now() - kept.mapped().since <= kAheadSeconds) {
    answered = kept.mapped().code;
    toolkit = kept.mapped().rect;
  }
  askAhead(element);
  if (!answered) answered = takeAhead(element, toolkit);
  std::int32_t code = answered ? *answered : toolkitExtents(a, toolkit);
  if (code != kAXSuccess) return code;
  return inPoints(a, window->get(), toolkit, out);
}

bool AtspiAccess::Impl::pointsPerElement(AtspiAccessible* a) {
  AppState* app = appState(a);
  if (app && app->pointsPerElement) return *app->pointsPerElement;
  Error error;
  gchar* version = atspi_accessible_get_toolkit_version(a, error.out());
  // GTK 4 is the toolkit known to answer in the element's coordinates.
  bool perElement = !error && version && std::atoi(version) >= 4;
  g_free(version);
  if (app && !error) app->pointsPerElement = perElement;
  return perElement;
}

// Firefox answers a point on a closed select with the select's list, which
// it calls showing, at the select's place: the select is what the point
// shows.
Accessible AtspiAccess::Impl::collapsedComboOf(AtspiAccessible* list) {
  auto r = role(list);
  if (!r || (*r != ATSPI_ROLE_MENU && *r != ATSPI_ROLE_LIST && *r != ATSPI_ROLE_LIST_BOX)) return Accessible();
  auto box = parent(list);
  if (!box || !*box || role(box->get()) != ATSPI_ROLE_COMBO_BOX) return Accessible();
  if (hasState(box->get(), ATSPI_STATE_EXPANDED).value_or(true)) return Accessible();
  return std::move(*box);
}

// --- AtspiAccess ------------------------------------------------------------

AXResult<AXElement> AtspiAccess::elementAt(std::int32_t pid, WindowId window, Point pixels) {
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
    // A window-relative toolkit takes the point in the coordinates of the
    // element asked (GTK 4) or of its window (GTK 3 on Wayland).
    Point asked = inToolkit;
    if (identity->convention == ExtentsConvention::WindowRelative && current.get() != windowAccessible &&
        impl_->pointsPerElement(windowAccessible)) {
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

}  // namespace norvale::computer::atspi
