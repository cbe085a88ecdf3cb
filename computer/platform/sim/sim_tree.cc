// The accessibility tree of the simulated desktop: handles, attributes
// (stored and computed), actions, writes and the element at a point.
#include "computer/platform/sim/sim_desktop.h"

#include "computer/platform/sim/sim_values.h"

#include <algorithm>
#include <cmath>

namespace norvale::computer {

// A handle as the platform gives it out: each carries its own messaging
// timeout, like a real element reference.
struct SimDesktop::Handle : AXElementObject {
  explicit Handle(int id, double timeout) : id(id), timeout(timeout) {}
  int id;
  mutable double timeout;
};

// --- Accessibility ---------------------------------------------------------

int SimDesktop::idOf(const AXElement& element) {
  auto* handle = dynamic_cast<const Handle*>(element.get());
  return handle ? handle->id : 0;
}

AXElement SimDesktop::handle(int elementID) { return std::make_shared<Handle>(elementID, defaultMessagingTimeout); }

AXElement SimDesktop::axApplication(std::int32_t pid) {
  auto it = apps_.find(pid);
  if (it == apps_.end()) return nullptr;
  return handle(it->second.element);
}

void SimDesktop::axSetMessagingTimeout(const AXElement& element, double seconds) {
  if (auto* h = dynamic_cast<const Handle*>(element.get())) h->timeout = seconds;
}

SimElement* SimDesktop::live(const AXElement& element) {
  auto it = elements_.find(idOf(element));
  if (it == elements_.end() || it->second.gone) return nullptr;
  auto app = apps_.find(it->second.pid);
  if (app == apps_.end() || app->second.terminated) return nullptr;
  return &it->second;
}

int SimDesktop::enclosingWindow(const SimElement& element) const {
  int current = element.parent;
  // Scenes may build parent cycles on purpose; the walk is bounded.
  for (int steps = 0; current && steps < 256; ++steps) {
    const SimElement& e = elements_.at(current);
    if (isWindowRole(e)) return current;
    current = e.parent;
  }
  return 0;
}

std::optional<SimValue> SimDesktop::computed(const SimElement& element, std::string_view attribute) const {
  const SimApp& app = apps_.at(element.pid);
  if (element.id == app.element) {
    if (attribute == "AXWindows") {
      SimRefList list;
      for (int id : app.axWindows) list.push_back(SimRef{id});
      return list;
    }
    if (attribute == "AXFocusedWindow")
      return app.focusedWindow ? std::optional<SimValue>(SimRef{app.focusedWindow}) : std::nullopt;
    if (attribute == "AXFocusedUIElement")
      return app.focusedElement ? std::optional<SimValue>(SimRef{app.focusedElement}) : std::nullopt;
    if (attribute == "AXTitle" && app.name) return *app.name;
    auto stored = element.attributes.find(attribute);
    if (stored != element.attributes.end()) return stored->second;
    return std::nullopt;
  }
  if (attribute == "AXPosition") {
    if (element.frame) return Point{element.frame->x, element.frame->y};
    return std::nullopt;
  }
  if (attribute == "AXSize") {
    if (element.frame) return Size{element.frame->width, element.frame->height};
    return std::nullopt;
  }
  if (attribute == "AXParent") {
    auto stored = element.attributes.find("AXParent");
    if (stored != element.attributes.end() && std::holds_alternative<SimRef>(stored->second)) {
      if (std::get<SimRef>(stored->second).id == 0) return std::nullopt;
      return stored->second;
    }
    return SimRef{element.parent ? element.parent : app.element};
  }
  if (attribute == "AXChildren") {
    SimRefList list;
    for (int id : element.children) list.push_back(SimRef{id});
    return list;
  }
  if (attribute == "AXFocused") return AXNumber{app.focusedElement == element.id ? 1.0 : 0.0, true};
  auto stored = element.attributes.find(attribute);
  if (stored != element.attributes.end()) {
    if (std::holds_alternative<SimRef>(stored->second) && std::get<SimRef>(stored->second).id == 0) return std::nullopt;
    return stored->second;
  }
  if (attribute == "AXWindow" || attribute == "AXTopLevelUIElement") {
    int window = enclosingWindow(element);
    if (window) return SimRef{window};
  }
  return std::nullopt;
}

AXValue SimDesktop::toAX(const SimValue& value) {
  return std::visit(
      [this](const auto& v) -> AXValue {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, SimRef>) {
          return handle(v.id);
        } else if constexpr (std::is_same_v<T, SimRefList>) {
          AXElementList list;
          for (const SimRef& ref : v) list.push_back(handle(ref.id));
          return list;
        } else {
          return v;
        }
      },
      value);
}

AXRead SimDesktop::axAttribute(const AXElement& handle, std::string_view attribute) {
  if (beforeRead) beforeRead(idOf(handle), attribute);
  SimElement* element = live(handle);
  if (!element) return {kAXErrorInvalidElement, AXOther{}};
  if (auto delay = element->readDelays.find(attribute); delay != element->readDelays.end()) {
    double timeout = static_cast<const Handle*>(handle.get())->timeout;
    if (delay->second >= timeout) {
      clock.advance(timeout);
      return {kAXErrorCannotComplete, AXOther{}};
    }
    clock.advance(delay->second);
  }
  if (auto error = element->readErrors.find(attribute); error != element->readErrors.end())
    return {error->second, AXOther{}};
  settle(*element);
  auto value = computed(*element, attribute);
  if (!value) return {kAXErrorNoValue, AXOther{}};
  return {kAXSuccess, toAX(*value)};
}

AXResult<std::int32_t> SimDesktop::axProcessID(const AXElement& handle) {
  SimElement* element = live(handle);
  if (!element) return {kAXErrorInvalidElement, 0};
  if (auto error = element->readErrors.find("pid"); error != element->readErrors.end()) return {error->second, 0};
  return {kAXSuccess, element->pid};
}

AXResult<bool> SimDesktop::axIsSettable(const AXElement& handle, std::string_view attribute) {
  SimElement* element = live(handle);
  if (!element) return {kAXErrorInvalidElement, false};
  return {kAXSuccess, element->settable.count(attribute) != 0};
}

AXResult<std::vector<std::string>> SimDesktop::axActionNames(const AXElement& handle) {
  SimElement* element = live(handle);
  if (!element) return {kAXErrorInvalidElement, {}};
  if (auto error = element->readErrors.find("actions"); error != element->readErrors.end()) return {error->second, {}};
  return {kAXSuccess, element->actions};
}

void SimDesktop::raise(SimElement& element) {
  SimApp& app = apps_.at(element.pid);
  if (app.neverFocuses) return;
  int window = isWindowRole(element) ? element.id : enclosingWindow(element);
  if (!window) window = element.id;
  app.focusedWindow = window;
  // Focus stays where it was when it is already inside the raised element.
  int current = app.focusedElement;
  for (int steps = 0; current && current != element.id && steps < 256; ++steps) current = elements_.at(current).parent;
  if (current != element.id) app.focusedElement = element.id;
}

std::int32_t SimDesktop::axPerformAction(const AXElement& handle, std::string_view action) {
  SimElement* element = live(handle);
  if (!element) return kAXErrorInvalidElement;
  performedActions.emplace_back(element->id, std::string(action));
  if (auto error = element->readErrors.find(action); error != element->readErrors.end()) return error->second;
  std::string role = roleOf(*element);
  bool raisable = role == "AXWindow" || role == "AXSheet" || role == "AXPopover" || role == "AXMenu";
  bool listed = std::find(element->actions.begin(), element->actions.end(), action) != element->actions.end();
  if (action == "AXRaise" && (raisable || listed)) {
    raise(*element);
    return kAXSuccess;
  }
  if (!listed) return kAXErrorActionUnsupported;
  if (element->onAction) element->onAction(action);
  return kAXSuccess;
}

std::int32_t SimDesktop::axSetAttribute(const AXElement& handle, std::string_view attribute, const AXValue& value) {
  SimElement* element = live(handle);
  if (!element) return kAXErrorInvalidElement;
  if (auto error = element->readErrors.find(std::string("set:") + std::string(attribute));
      error != element->readErrors.end())
    return error->second;
  if (attribute == "AXFocused" && std::holds_alternative<AXNumber>(value)) {
    if (std::get<AXNumber>(value).value != 0) focus(element->id);
    return kAXSuccess;
  }
  if (!element->settable.count(attribute)) return kAXErrorAttributeUnsupported;
  std::optional<SimValue> written;
  if (attribute == "AXValue" && std::holds_alternative<std::string>(value))
    written = reformatted(std::get<std::string>(value), element->reformat);
  if (attribute == "AXSelectedTextRange" && std::holds_alternative<AXRange>(value)) written = std::get<AXRange>(value);
  if (!written) return kAXErrorIllegalArgument;
  if (element->ignoresWrites) return kAXSuccess;
  element->pendingWrites.insert_or_assign(std::string(attribute),
                                          std::pair{clock.now() + element->writeDelay, *written});
  settle(*element);
  return kAXSuccess;
}

void SimDesktop::settle(SimElement& element) {
  for (auto it = element.pendingWrites.begin(); it != element.pendingWrites.end();) {
    if (it->second.first > clock.now()) {
      ++it;
      continue;
    }
    element.attributes[it->first] = it->second.second;
    it = element.pendingWrites.erase(it);
  }
}

AXResult<AXElement> SimDesktop::axElementAtPosition(float x, float y) {
  ++hitTests;
  if (hitTestError) return {*hitTestError, nullptr};
  Point p{x, y};
  auto holds = [&](int id) {
    const SimElement& e = elements_.at(id);
    return !e.gone && e.frame && e.frame->contains(p);
  };
  for (const SimWindow& w : windows_) {
    if (!w.onScreen || !w.frame.contains(p)) continue;
    // A window without a running application's accessibility (a notification
    // bubble, a stray popup) still covers what lies below it.
    if (!apps_.count(w.pid) || apps_.at(w.pid).terminated) return {kAXErrorCannotComplete, nullptr};
    // The window's own element when one stands at its frame, else any of the
    // application's; then down through the topmost child (the last one in
    // "AXChildren" order) that holds the point.
    const std::vector<int>& tops = apps_.at(w.pid).axWindows;
    int current = 0;
    for (auto it = tops.rbegin(); it != tops.rend() && !current; ++it) {
      const SimElement& e = elements_.at(*it);
      if (holds(*it) && std::fabs(e.frame->x - w.frame.x) < 1 && std::fabs(e.frame->y - w.frame.y) < 1 &&
          std::fabs(e.frame->width - w.frame.width) < 1 && std::fabs(e.frame->height - w.frame.height) < 1)
        current = *it;
    }
    for (auto it = tops.rbegin(); it != tops.rend() && !current; ++it)
      if (holds(*it)) current = *it;
    if (!current) return {kAXErrorNoValue, nullptr};
    for (int depth = 0; depth < 256; ++depth) {
      const std::vector<int>& children = elements_.at(current).children;
      auto child = std::find_if(children.rbegin(), children.rend(), holds);
      if (child == children.rend()) break;
      current = *child;
    }
    return {kAXSuccess, handle(current)};
  }
  return {kAXErrorNoValue, nullptr};
}

bool SimDesktop::axEqual(const AXElement& a, const AXElement& b) {
  int x = idOf(a);
  return x != 0 && x == idOf(b);
}

}  // namespace norvale::computer
