// AtspiAccess::Impl: the facts a GTK 4 listing reads of every child of a
// container (its extents, for the zero-size check; a box's action count and
// children, to pass over it), asked for the whole level at once and taken
// one by one as the reads come to them.
#include "computer/platform/atspi/atspi_impl.h"

namespace norvale::computer::atspi {

// Sends what the listing reads of each element of `level` without a cache
// answering it, and the same of the elements below its boxes as libatspi's
// cache has them (a box is passed over, so its children are read next, and
// theirs if they are boxes too): the whole stretch down to the controls is
// one wait instead of one per level. At most kAheadLimit requests; what
// was asked already (and is fresh) is not asked again. Only for GTK 4: GTK 3
// and Qt answer what the listing reads from libatspi's cache or mark their
// shown elements as showing, so there the requests would go unused. The
// elements something was asked of; what is never read (a cached child the
// application no longer has) the caller cancels, or the next ask once it
// is too old to be taken.
std::vector<Accessible> AtspiAccess::Impl::askLevel(const std::vector<Accessible>& level) {
  std::vector<Accessible> asked;
  if (!levelsTogether_ || level.empty() || !showingOnlyOnWindows(level.front().get()).value_or(false)) return asked;
  std::erase_if(asked_, [](auto& entry) {
    if (now() - entry.second.since <= kAheadSeconds) return false;
    DBusPendingCall* pending = entry.second.pending;  // the entry goes with it
    cancelRequest(pending);
    return true;
  });
  DBusConnection* bus = nullptr;
  std::vector<AtspiAccessible*> queue;
  for (const Accessible& child : level) queue.push_back(child.get());
  // At most kAheadLimit requests waiting at once: a long queue answered in
  // turn must not run into the requests' timeout.
  std::size_t sent = 0;
  for (std::size_t i = 0; i < queue.size() && sent + 5 <= kAheadLimit; ++i) {
    AtspiAccessible* a = queue[i];
    if (!admit(a)) break;
    auto ask = [&](LevelFact fact, auto send) {
      auto [slot, fresh] = asked_.try_emplace({a, fact});
      if (!fresh && now() - slot->second.since <= kAheadSeconds) return;
      DBusPendingCall* pending = send();
      if (!fresh) cancelRequest(slot->second.pending);
      if (!pending) {
        asked_.erase(slot);
        return;
      }
      slot->second = AskedFact{Accessible::share(a), pending, now()};
      ++sent;
      bus = a->parent.app->bus;
      if (asked.empty() || asked.back().get() != a) asked.push_back(Accessible::share(a));
    };
    if (offers(a, atspi_accessible_get_component_iface)) {
      ask(LevelFact::Extents, [&] {
        dbus_uint32_t screen = ATSPI_COORD_TYPE_SCREEN;
        return request(a, "org.a11y.atspi.Component", "GetExtents", &screen);
      });
    }
    if (a->states) ask(LevelFact::States, [&] { return request(a, "org.a11y.atspi.Accessible", "GetState", nullptr); });
    if (!(a->cached_properties & ATSPI_CACHE_ROLE) || !isLayoutRole(a->role)) {
      // A control's kept children are checked when it is listed.
      if ((a->cached_properties & ATSPI_CACHE_CHILDREN) && a->children)
        ask(LevelFact::Children, [&] { return request(a, "org.a11y.atspi.Accessible", "GetChildren", nullptr); });
      continue;
    }
    if (offers(a, atspi_accessible_get_action_iface))
      ask(LevelFact::ActionCount, [&] { return property(a, "org.a11y.atspi.Action", "NActions"); });
    if (!(a->cached_properties & ATSPI_CACHE_CHILDREN) || !a->children) {
      ask(LevelFact::ChildCount, [&] { return property(a, "org.a11y.atspi.Accessible", "ChildCount"); });
      continue;
    }
    ask(LevelFact::Children, [&] { return request(a, "org.a11y.atspi.Accessible", "GetChildren", nullptr); });
    for (guint c = 0; c < a->children->len && queue.size() < kAheadLimit; ++c) {
      if (auto* child = static_cast<AtspiAccessible*>(g_ptr_array_index(a->children, c))) queue.push_back(child);
    }
  }
  if (bus) dbus_connection_flush(bus);
  return asked;
}

// The answer to `fact` of `a` asked with its level, once: none when none
// was asked (or it is too old to stand for now, or the application may not
// be asked), else the reply (owned by the caller; null when libdbus gave
// none) and when the request went out.
auto AtspiAccess::Impl::takeLevelFact(AtspiAccessible* a, LevelFact fact) -> std::optional<LevelAnswer> {
  auto slot = asked_.find({a, fact});
  if (slot == asked_.end()) return std::nullopt;
  AskedFact asked = std::move(slot->second);
  asked_.erase(slot);
  if (now() - asked.since > kAheadSeconds || !admit(a)) {
    cancelRequest(asked.pending);
    return std::nullopt;
  }
  return LevelAnswer{replyTo(asked.pending, a, asked.since), asked.since};
}

// Sends the action count of each box among the parents of `a` as
// libatspi's cache has them: walking up over boxes reads one after the
// other. The boxes asked; only for GTK 4, as askLevel.
std::vector<Accessible> AtspiAccess::Impl::askAncestors(AtspiAccessible* a) {
  std::vector<Accessible> asked;
  if (!levelsTogether_ || !showingOnlyOnWindows(a).value_or(false)) return asked;
  DBusConnection* bus = nullptr;
  AtspiAccessible* up = a;
  for (int step = 0; step < kParentWalkLimit && (up->cached_properties & ATSPI_CACHE_PARENT); ++step) {
    up = up->accessible_parent;
    if (!up || !(up->cached_properties & ATSPI_CACHE_ROLE) || up->role == ATSPI_ROLE_APPLICATION) break;
    if (!isLayoutRole(up->role)) continue;
    if (!offers(up, atspi_accessible_get_action_iface) || asked_.contains({up, LevelFact::ActionCount})) continue;
    if (!admit(up)) break;
    DBusPendingCall* pending = property(up, "org.a11y.atspi.Action", "NActions");
    if (!pending) continue;
    asked_.emplace(std::pair{up, LevelFact::ActionCount}, AskedFact{Accessible::share(up), pending, now()});
    asked.push_back(Accessible::share(up));
    bus = up->parent.app->bus;
  }
  if (bus) dbus_connection_flush(bus);
  return asked;
}

// Cancels what was asked of `elements` and not read.
void AtspiAccess::Impl::dropFacts(const std::vector<Accessible>& elements) {
  for (const Accessible& e : elements) {
    for (LevelFact fact :
         {LevelFact::Extents, LevelFact::States, LevelFact::ActionCount, LevelFact::Children, LevelFact::ChildCount}) {
      auto slot = asked_.find({e.get(), fact});
      if (slot == asked_.end()) continue;
      cancelRequest(slot->second.pending);
      asked_.erase(slot);
    }
  }
}

// Cancels what was asked and not read (a child passed over, a read that
// failed first, a cached child the application no longer has).
void AtspiAccess::Impl::dropAllLevels() {
  for (auto& [key, asked] : asked_) cancelRequest(asked.pending);
  asked_.clear();
  keptExtents_.clear();
}

void AtspiAccess::readLevelsTogether(bool together) {
  impl_->levelsTogether_ = together;
  impl_->transient_.clear();
  if (!together) impl_->dropAllLevels();
}

}  // namespace norvale::computer::atspi
