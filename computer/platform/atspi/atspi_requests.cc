// AtspiAccess::Impl: requests and their timeouts, the plain reads, and the
// requests sent ahead (extents, children, states) that a listing reads next.
#include "computer/platform/atspi/atspi_impl.h"

#include "computer/platform/atspi/atspi_cache.h"

namespace norvale::computer::atspi {

// --- Requests ----------------------------------------------------------------

// The messaging timeout of the element the current request is for; every
// libatspi call until the next request goes out with it.
void AtspiAccess::Impl::beginRequest(const AtspiElement* element) {
  requestTimeoutMs_ = element && element->timeoutMs > 0 ? element->timeoutMs : kDefaultTimeoutMs;
}

AXElement AtspiAccess::Impl::wrap(AtspiAccessible* adopted, AtspiAccessible* window) {
  if (!adopted) return nullptr;
  return std::make_shared<AtspiElement>(adopted, requestTimeoutMs_, window);
}

AXElement AtspiAccess::Impl::wrapShared(AtspiAccessible* borrowed, AtspiAccessible* window) {
  if (!borrowed) return nullptr;
  return wrap(static_cast<AtspiAccessible*>(g_object_ref(borrowed)), window);
}

const char* AtspiAccess::Impl::busName(AtspiAccessible* a) {
  return a && a->parent.app && a->parent.app->bus_name ? a->parent.app->bus_name : nullptr;
}

auto AtspiAccess::Impl::appState(AtspiAccessible* a) -> AppState* {
  const char* name = busName(a);
  return name ? &apps_[name] : nullptr;
}

// Whether a request to `a` may go out: not while its application is
// unresponsive. Sets the request's timeout.
bool AtspiAccess::Impl::admit(AtspiAccessible* a) {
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
bool AtspiAccess::Impl::timedOut(double started) const {
  return now() - started >= kTimedOutShare * timeoutMs_ / 1000.0;
}

// After a request to `a` that began at `started`: a failure that took
// about the whole timeout means the application did not answer.
void AtspiAccess::Impl::settle(AtspiAccessible* a, double started, bool failed) {
  if (!failed || !timedOut(started)) return;
  // Asked nothing for a while, a stopped application costs one timeout per
  // call instead of one per request. The while grows with the wait the
  // request had: a toolkit slow past a check's short wait on purpose (as on
  // a loaded machine) is asked again soon; three seconds after it had every
  // snapshot of it refused meanwhile.
  const double quiet = std::min(kUnresponsiveSeconds, kUnresponsiveTimeouts * timeoutMs_ / 1000.0);
  if (AppState* app = appState(a)) app->unresponsiveUntil = now() + quiet;
}

// Any event from an application shows it answers again.
void AtspiAccess::Impl::heardFrom(AtspiAccessible* source) {
  if (AppState* app = appState(source)) app->unresponsiveUntil = 0;
}

// --- Reads (each none on failure) --------------------------------------------

// libatspi checks every cached read (role, name, parent, children,
// interfaces) against the element's transient state, and asks the
// application for its states at each check while it keeps none of them
// (its own state read keeps them; the check's does not): one round trip
// per read. A GTK 4 element (whose cache GetItems may not have filled) has
// its states read once instead, and kept as libatspi keeps them.
void AtspiAccess::Impl::keepStates(AtspiAccessible* a) {
  if (!levelsTogether_ || !a->states || (a->cached_properties & ATSPI_CACHE_STATES)) return;
  if (!showingOnlyOnWindows(a).value_or(false)) return;
  states(a);
}

// The facts kept of `a` when its last states say it is transient (else
// null), begun anew once older than kTransientSeconds. Valid until the next
// call: callers that read in between ask again.
auto AtspiAccess::Impl::transientFacts(AtspiAccessible* a) -> TransientFacts* {
  if (!levelsTogether_ || !a->states || !(a->cached_properties & ATSPI_CACHE_STATES) ||
      !contains(a->states, ATSPI_STATE_TRANSIENT))
    return nullptr;
  const double at = now();
  if (transient_.size() >= kChildrenListed)
    std::erase_if(transient_, [&](const auto& entry) { return at - entry.second.since > kTransientSeconds; });
  auto [slot, fresh] = transient_.try_emplace(a);
  if (fresh || at - slot->second.since > kTransientSeconds) slot->second = TransientFacts{Accessible::share(a), at};
  return &slot->second;
}

std::optional<AtspiRole> AtspiAccess::Impl::role(AtspiAccessible* a) {
  TransientFacts* kept = transientFacts(a);
  if (kept && kept->role) return kept->role;
  keepStates(a);
  if (!admit(a)) return std::nullopt;
  double started = now();
  Error error;
  AtspiRole value = atspi_accessible_get_role(a, error.out());
  settle(a, started, static_cast<bool>(error));
  if (error) return std::nullopt;
  if ((kept = transientFacts(a))) kept->role = value;
  return value;
}

// A string property: the name or the description.
std::optional<std::string> AtspiAccess::Impl::textProperty(AtspiAccessible* a,
                                                           gchar* (*get)(AtspiAccessible*, GError**)) {
  keepStates(a);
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

std::optional<std::string> AtspiAccess::Impl::name(AtspiAccessible* a) {
  return textProperty(a, atspi_accessible_get_name);
}

std::optional<std::string> AtspiAccess::Impl::description(AtspiAccessible* a) {
  return textProperty(a, atspi_accessible_get_description);
}

// The parent, null when there is none; none when it cannot be read.
std::optional<Accessible> AtspiAccess::Impl::parent(AtspiAccessible* a) {
  TransientFacts* kept = transientFacts(a);
  if (kept && kept->parent) return kept->parent->get() ? Accessible::share(kept->parent->get()) : Accessible();
  keepStates(a);
  if (!admit(a)) return std::nullopt;
  double started = now();
  Error error;
  Accessible up(atspi_accessible_get_parent(a, error.out()));
  settle(a, started, static_cast<bool>(error));
  if (error) return std::nullopt;
  if ((kept = transientFacts(a))) kept->parent = up.get() ? Accessible::share(up.get()) : Accessible();
  return up;
}

std::optional<std::vector<Accessible>> AtspiAccess::Impl::children(AtspiAccessible* a) {
  keepStates(a);
  if (levelsTogether_ && !(a->cached_properties & ATSPI_CACHE_CHILDREN) && showingOnlyOnWindows(a).value_or(false))
    return childrenAtOnce(a);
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

// Children of GTK 4 that libatspi does not keep (its cache was not filled,
// a container whose children it never listed) are asked the way libatspi
// asks them, the count, then each child by its index (GetChildren would be
// one request, but GTK 4.8 answers it with other objects than
// GetChildAtIndex for some containers), only all indices at once instead
// of one after the other: two waits instead of one per child. The count
// may come from the level the container was listed in. Not for GTK 3 yet:
// with it, Mousepad's text on GNOME Shell showed no focus in 5 of 6 runs of
// the demo task, which without it fails so in about 3 of 10.
std::optional<std::vector<Accessible>> AtspiAccess::Impl::childrenAtOnce(AtspiAccessible* a) {
  std::optional<gint> count;
  if (auto answer = takeLevelFact(a, LevelFact::ChildCount); answer && answer->reply) {
    count = intPropertyFrom(answer->reply);
    dbus_message_unref(answer->reply);
  }
  if (!admit(a)) return std::nullopt;
  if (!count) {
    const double started = now();
    Error error;
    const gint asked = atspi_accessible_get_child_count(a, error.out());
    settle(a, started, static_cast<bool>(error));
    if (error || asked < 0) return std::nullopt;
    count = asked;
  }
  // In chunks, so that a long list has a bounded number of requests
  // waiting on the connection.
  std::vector<Accessible> result;
  for (gint first = 0; first < *count; first += static_cast<gint>(kAheadLimit)) {
    if (!admit(a)) return std::nullopt;
    std::vector<DBusPendingCall*> pending;
    for (gint i = first; i < *count && i < first + static_cast<gint>(kAheadLimit); ++i) {
      DBusPendingCall* call = requestAt(a, "org.a11y.atspi.Accessible", "GetChildAtIndex", i);
      if (!call) break;
      pending.push_back(call);
    }
    dbus_connection_flush(a->parent.app->bus);
    const double started = now();
    bool answered = pending.size() == static_cast<std::size_t>(std::min<gint>(*count - first, kAheadLimit));
    for (DBusPendingCall* call : pending) {
      if (!answered) {
        cancelRequest(call);
        continue;
      }
      DBusMessage* reply = replyTo(call, a, started);
      if (!reply || dbus_message_get_type(reply) != DBUS_MESSAGE_TYPE_METHOD_RETURN) {
        if (reply) dbus_message_unref(reply);
        answered = false;
        continue;
      }
      // libatspi's own object for the reference (it unrefs the reply).
      if (Accessible child(_atspi_dbus_return_accessible_from_message(reply)); child)
        result.push_back(std::move(child));
    }
    if (!answered) return std::nullopt;
  }
  return result;
}

// The state set; null when it cannot be read.
Ref<AtspiStateSet> AtspiAccess::Impl::states(AtspiAccessible* a) {
  TransientFacts* kept = transientFacts(a);
  if (kept && now() - kept->statesAt <= kTransientStatesSeconds)
    return Ref<AtspiStateSet>(static_cast<AtspiStateSet*>(g_object_ref(a->states)));
  if (!admit(a)) return Ref<AtspiStateSet>();
  double started = now();
  Ref<AtspiStateSet> set(atspi_accessible_get_state_set(a));
  settle(a, started, !set);
  if (set && set.get() == a->states && (kept = transientFacts(a))) kept->statesAt = now();
  return set;
}

std::optional<bool> AtspiAccess::Impl::hasState(AtspiAccessible* a, AtspiStateType state) {
  Ref<AtspiStateSet> set = states(a);
  if (!set) return std::nullopt;
  return contains(set.get(), state);
}

// The bus answers the process id of a connection (not the application, so
// this works for a hung one too); it stays the same for the connection's
// life, so it is asked once per application.
std::optional<std::int32_t> AtspiAccess::Impl::pid(AtspiAccessible* a) {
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

bool AtspiAccess::Impl::isApplication(AtspiAccessible* a) { return role(a) == ATSPI_ROLE_APPLICATION; }

// Whether `a` is a window of its application (its parent is the
// application); none when that cannot be read.
std::optional<bool> AtspiAccess::Impl::isTopLevel(AtspiAccessible* a) {
  auto up = parent(a);
  if (!up) return std::nullopt;
  if (!*up) return false;
  auto r = role(up->get());
  if (!r) return std::nullopt;
  return *r == ATSPI_ROLE_APPLICATION;
}

// --- Extents asked for ahead -------------------------------------------------

// Sends GetExtents and GetChildren for `e` without waiting; false when
// they cannot go out.
bool AtspiAccess::Impl::send(const AtspiElement* e) {
  e->askedAhead = true;
  AtspiAccessible* a = e->accessible;
  if (!admit(a)) return false;
  // What its level asked already (or the zero-size check read of it) is
  // taken from there: asking again would cost the element a wait of its
  // own.
  auto kept = keptExtents_.find(a);
  const bool extentsKnown =
      askedFresh(a, LevelFact::Extents) || (kept != keptExtents_.end() && now() - kept->second.since <= kAheadSeconds);
  dbus_uint32_t screen = ATSPI_COORD_TYPE_SCREEN;
  if (!extentsKnown) e->extentsAhead = request(a, "org.a11y.atspi.Component", "GetExtents", &screen);
  // Only cached children are checked against the application's answer.
  const bool childrenKnown = askedFresh(a, LevelFact::Children);
  if ((a->cached_properties & ATSPI_CACHE_CHILDREN) && !childrenKnown)
    e->childrenAhead = request(a, "org.a11y.atspi.Accessible", "GetChildren", nullptr);
  // A text field's text and selected range are read with its frame, each a
  // round trip of its own otherwise (three per field). Never a password
  // field's: its text is not read at all.
  if ((a->cached_properties & ATSPI_CACHE_ROLE) && (a->role == ATSPI_ROLE_ENTRY || a->role == ATSPI_ROLE_TEXT) &&
      offers(a, atspi_accessible_get_text_iface) && !e->textAhead) {
    e->textAhead = textRequest(a);
    e->selectionsAhead = request(a, "org.a11y.atspi.Text", "GetNSelections", nullptr);
    e->caretAhead = property(a, "org.a11y.atspi.Text", "CaretOffset");
  }
  e->aheadSince = now();
  return extentsKnown || childrenKnown || e->extentsAhead || e->childrenAhead;
}

namespace {

// A call of `method` to `a`, its arguments appended by `append`; its answer
// pending, null when it cannot go out.
template <typename Append>
DBusPendingCall* sendCall(AtspiAccessible* a, const char* iface, const char* method, int timeoutMs,
                          const Append& append) {
  AtspiApplication* app = a->parent.app;
  if (!app || !app->bus || !app->bus_name || !a->parent.path) return nullptr;
  DBusMessage* message = dbus_message_new_method_call(app->bus_name, a->parent.path, iface, method);
  if (!message) return nullptr;
  DBusPendingCall* pending = nullptr;
  const bool sent =
      append(message) && dbus_connection_send_with_reply(app->bus, message, &pending, timeoutMs) && pending;
  dbus_message_unref(message);
  if (!sent) {
    if (pending) dbus_pending_call_unref(pending);
    return nullptr;
  }
  return pending;
}

}  // namespace

// A method call to `a` with at most one argument of D-Bus type `type`, its
// answer pending; null when it cannot go out.
DBusPendingCall* AtspiAccess::Impl::methodCall(AtspiAccessible* a, const char* iface, const char* method, int type,
                                               const void* argument) {
  return sendCall(a, iface, method, timeoutMs_, [&](DBusMessage* message) {
    return !argument || dbus_message_append_args(message, type, argument, DBUS_TYPE_INVALID);
  });
}

DBusPendingCall* AtspiAccess::Impl::request(AtspiAccessible* a, const char* iface, const char* method,
                                            dbus_uint32_t* argument) {
  return methodCall(a, iface, method, DBUS_TYPE_UINT32, argument);
}

DBusPendingCall* AtspiAccess::Impl::requestAt(AtspiAccessible* a, const char* iface, const char* method,
                                              dbus_int32_t index) {
  return methodCall(a, iface, method, DBUS_TYPE_INT32, &index);
}

// The whole text, as atspi_text_get_text(a, 0, -1) asks for it.
DBusPendingCall* AtspiAccess::Impl::textRequest(AtspiAccessible* a) {
  return sendCall(a, "org.a11y.atspi.Text", "GetText", timeoutMs_, [](DBusMessage* message) {
    dbus_int32_t start = 0, end = -1;
    return dbus_message_append_args(message, DBUS_TYPE_INT32, &start, DBUS_TYPE_INT32, &end, DBUS_TYPE_INVALID) != 0;
  });
}

DBusPendingCall* AtspiAccess::Impl::property(AtspiAccessible* a, const char* iface, const char* name) {
  return sendCall(a, "org.freedesktop.DBus.Properties", "Get", timeoutMs_, [&](DBusMessage* message) {
    return dbus_message_append_args(message, DBUS_TYPE_STRING, &iface, DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID) != 0;
  });
}

void AtspiAccess::Impl::askAhead(const AtspiElement* element) {
  if (element->askedAhead || !element->siblings) return;
  const auto& siblings = *element->siblings;
  DBusConnection* bus = nullptr;
  std::size_t requests = 0;
  std::vector<Accessible> below;
  // The most one element sends: extents, children, and a text field's three.
  constexpr std::size_t kMostOfOne = 5;
  for (std::size_t i = element->siblingIndex; i < siblings.size() && requests + kMostOfOne <= kListAheadRequests; ++i) {
    auto sibling = siblings[i].lock();
    if (!sibling || sibling->askedAhead) continue;
    if (send(sibling.get())) {
      for (DBusPendingCall** slot : sibling->aheadSlots()) requests += *slot != nullptr;
      bus = sibling->accessible->parent.app->bus;
      // Each element's "AXChildren" is read next: its children's facts
      // (GTK 4) go out with the same batch.
      AtspiAccessible* a = sibling->accessible;
      if ((a->cached_properties & ATSPI_CACHE_CHILDREN) && a->children) {
        for (guint c = 0; c < a->children->len && below.size() < kAheadLimit; ++c) {
          if (auto* child = static_cast<AtspiAccessible*>(g_ptr_array_index(a->children, c)))
            below.push_back(Accessible::share(child));
        }
      }
    }
  }
  askLevel(below);
  if (bus) dbus_connection_flush(bus);
}

// The answer to the request sent ahead for `e`, once: an error code (and
// `out`), or none when no request is pending or the answer is no
// rectangle (the element is then asked the ordinary way).
std::optional<std::int32_t> AtspiAccess::Impl::takeAhead(const AtspiElement* e, Rect& out) {
  DBusMessage* reply = takeAnswer(e, e->extentsAhead);
  if (!reply) return std::nullopt;
  std::optional<std::int32_t> code = extentsFrom(reply, out);
  dbus_message_unref(reply);
  return code;
}

DBusMessage* AtspiAccess::Impl::takeAnswer(const AtspiElement* e, DBusPendingCall*& slot) {
  if (!slot) return nullptr;
  if (now() - e->aheadSince > kAheadSeconds) {
    cancelRequest(slot);
    return nullptr;
  }
  return replyTo(std::exchange(slot, nullptr), e->accessible, e->aheadSince);
}

DBusMessage* AtspiAccess::Impl::replyTo(DBusPendingCall* pending, AtspiAccessible* a, double sent) {
  DBusMessage* reply = awaitReply(pending);
  if (reply && dbus_message_is_error(reply, DBUS_ERROR_NO_REPLY)) settle(a, sent, true);
  return reply;
}

void AtspiAccess::Impl::dropTextAhead(const AtspiElement* e) {
  for (DBusPendingCall** slot : {&e->textAhead, &e->selectionsAhead, &e->caretAhead}) cancelRequest(*slot);
}

// An answer to GetExtents: an error code (and `out`), or none when it is
// no rectangle and no unanswered request (the element is then asked the
// ordinary way).
std::optional<std::int32_t> extentsFrom(DBusMessage* reply, Rect& out) {
  if (dbus_message_get_type(reply) == DBUS_MESSAGE_TYPE_ERROR) {
    if (dbus_message_is_error(reply, DBUS_ERROR_NO_REPLY)) return kAXErrorCannotComplete;
    return std::nullopt;
  }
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
  if (read != 4) return std::nullopt;
  if (v[0] == G_MININT || v[1] == G_MININT || v[2] < 0 || v[3] < 0) return kAXErrorNoValue;
  out =
      Rect{static_cast<double>(v[0]), static_cast<double>(v[1]), static_cast<double>(v[2]), static_cast<double>(v[3])};
  return kAXSuccess;
}

// An answer to Properties.Get of an integer property; none when it is no
// integer.
std::optional<gint> intPropertyFrom(DBusMessage* reply) {
  DBusMessageIter iter, variant;
  if (dbus_message_get_type(reply) != DBUS_MESSAGE_TYPE_METHOD_RETURN || !dbus_message_iter_init(reply, &iter) ||
      dbus_message_iter_get_arg_type(&iter) != DBUS_TYPE_VARIANT)
    return std::nullopt;
  dbus_message_iter_recurse(&iter, &variant);
  if (dbus_message_iter_get_arg_type(&variant) != DBUS_TYPE_INT32) return std::nullopt;
  dbus_int32_t count = 0;
  dbus_message_iter_get_basic(&variant, &count);
  return count;
}

// --- Children read fresh -----------------------------------------------------

auto AtspiAccess::Impl::childPaths(AtspiAccessible* a, const AtspiElement* e) -> std::optional<ChildPaths> {
  DBusPendingCall* pending = e ? std::exchange(e->childrenAhead, nullptr) : nullptr;
  double since = e ? e->aheadSince : now();
  if (pending && now() - since > kAheadSeconds) cancelRequest(pending);
  std::optional<LevelAnswer> answer;
  if (!pending) answer = takeLevelFact(a, LevelFact::Children);
  if (!pending && !answer) {
    if (!admit(a)) return std::nullopt;
    pending = request(a, "org.a11y.atspi.Accessible", "GetChildren", nullptr);
    if (!pending) return std::nullopt;
    since = now();
    dbus_connection_flush(a->parent.app->bus);
  }
  DBusMessage* reply = answer ? answer->reply : nullptr;
  if (answer) {
    since = answer->since;
  } else {
    reply = awaitReply(pending);
  }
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
std::optional<std::vector<Accessible>> AtspiAccess::Impl::freshChildren(AtspiAccessible* a, const AtspiElement* e) {
  // Children libatspi does not keep (GTK 4 offers no cache to fill them
  // from) it asks the application for on every read: that list is fresh and
  // there is no cached tree to drop. GTK 4.8 answers GetChildren with other
  // objects than GetChildAtIndex for some containers, and comparing the two
  // dropped the cached roles, states and interfaces of everything below
  // them at every look.
  if (!(a->cached_properties & ATSPI_CACHE_CHILDREN)) {
    if (e) cancelRequest(e->childrenAhead);
    return children(a);
  }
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
void AtspiAccess::Impl::refreshStates(const std::vector<Accessible>& elements) {
  const bool gtk4 = !elements.empty() && showingOnlyOnWindows(elements.front().get()).value_or(false);
  // Null: asked with a level before (askLevel), taken from there.
  std::vector<std::pair<AtspiAccessible*, DBusPendingCall*>> asked;
  std::vector<DBusConnection*> buses;
  for (std::size_t i = 0; i < elements.size() && i < kChildrenListed; ++i) {
    AtspiAccessible* a = elements[i].get();
    // GTK 4's states not kept yet are read here too: libatspi asks the
    // application for them at every look at its cache of the element
    // (whether it is transient), a round trip per role, name or parent read.
    if (!a->states || !admit(a)) continue;
    if (!(a->cached_properties & ATSPI_CACHE_STATES) && !(levelsTogether_ && gtk4)) continue;
    if (askedFresh(a, LevelFact::States)) {
      asked.emplace_back(a, nullptr);
    } else if (DBusPendingCall* pending = request(a, "org.a11y.atspi.Accessible", "GetState", nullptr)) {
      asked.emplace_back(a, pending);
      if (std::find(buses.begin(), buses.end(), a->parent.app->bus) == buses.end()) buses.push_back(a->parent.app->bus);
    }
  }
  for (DBusConnection* bus : buses) dbus_connection_flush(bus);
  const double since = now();
  for (auto& [a, pending] : asked) {
    DBusMessage* reply = nullptr;
    double sent = since;
    if (pending) {
      reply = awaitReply(pending);
    } else if (auto answer = takeLevelFact(a, LevelFact::States)) {
      reply = answer->reply;
      sent = answer->since;
    }
    if (!reply) continue;
    DBusMessageIter iter, words;
    if (dbus_message_get_type(reply) == DBUS_MESSAGE_TYPE_ERROR) {
      // Unanswered: the application is unresponsive; the cached states
      // cannot be trusted either.
      if (dbus_message_is_error(reply, DBUS_ERROR_NO_REPLY)) {
        settle(a, sent, true);
        a->cached_properties &= ~ATSPI_CACHE_STATES;
      }
    } else if (dbus_message_iter_init(reply, &iter) && dbus_message_iter_get_arg_type(&iter) == DBUS_TYPE_ARRAY &&
               dbus_message_iter_get_element_type(&iter) == DBUS_TYPE_UINT32) {
      dbus_message_iter_recurse(&iter, &words);
      const dbus_uint32_t* bits = nullptr;
      int count = 0;
      dbus_message_iter_get_fixed_array(&words, &bits, &count);
      if (count == 2 && a->states) {
        a->states->states = (static_cast<gint64>(bits[1]) << 32) | bits[0];
        _atspi_accessible_add_cache(a, ATSPI_CACHE_STATES);
        if (TransientFacts* kept = transientFacts(a)) kept->statesAt = now();
      }
    }
    dbus_message_unref(reply);
  }
}

}  // namespace norvale::computer::atspi
