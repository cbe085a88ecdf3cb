// AtspiAccess itself: starting libatspi and its event listeners, and the
// calls of the interface, each of which sets the request's timeout and
// hands over to the Impl; actions and attribute writes are done here.
#include "computer/platform/atspi/atspi_impl.h"
#include "shared/utf16.h"

namespace norvale::computer::atspi {

AtspiAccess::AtspiAccess(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
AtspiAccess::~AtspiAccess() = default;

namespace {

// Change events that keep libatspi's cache current. Applications send them
// only while somebody listens, so the host listens (the library updates its
// cache before calling listeners); any event also shows that its
// application answers again.
constexpr const char* kCacheEvents[] = {"object:state-changed", "object:property-change", "object:children-changed"};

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

bool AtspiAccess::registryAnswers(double seconds) {
  DBusConnection* bus = atspi_get_a11y_bus();
  if (bus == nullptr) return false;
  DBusMessage* request = dbus_message_new_method_call("org.a11y.atspi.Registry", "/org/a11y/atspi/registry",
                                                      "org.a11y.atspi.Registry", "GetRegisteredEvents");
  if (request == nullptr) return false;
  DBusError error;
  dbus_error_init(&error);
  DBusMessage* reply =
      dbus_connection_send_with_reply_and_block(bus, request, static_cast<int>(std::max(1.0, seconds * 1000)), &error);
  dbus_message_unref(request);
  dbus_error_free(&error);
  if (reply == nullptr) return false;
  dbus_message_unref(reply);
  return true;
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
  impl_->dropTextAhead(e);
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
  impl_->dropTextAhead(e);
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
    const std::u16string content = utf16(before.value_or(""));
    auto start = static_cast<gint>(pointsBefore(content, static_cast<std::size_t>(range->location)));
    auto end = static_cast<gint>(pointsBefore(content, static_cast<std::size_t>(range->location + range->length)));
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

bool AtspiAccess::equal(const AXElement& a, const AXElement& b) {
  const AtspiElement* x = cast(a);
  const AtspiElement* y = cast(b);
  return x && y && x->accessible == y->accessible;
}

}  // namespace norvale::computer::atspi
