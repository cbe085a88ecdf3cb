// Input events on the simulated desktop: creating them, where they are
// delivered, and the triggers that fire on keystrokes.
#include "computer/platform/sim/sim_desktop.h"

#include "computer/platform/input_events.h"

#include <algorithm>

namespace norvale::computer {

// --- Input events --------------------------------------------------------------

std::optional<InputEvent> SimDesktop::createMouseEvent(EventType type, Point location, MouseButton button) {
  if (eventsCreatable && (*eventsCreatable)-- <= 0) return std::nullopt;
  return mouseEventOf(type, location, button);
}

std::optional<InputEvent> SimDesktop::createKeyboardEvent(std::uint16_t keyCode, bool keyDown) {
  if (eventsCreatable && (*eventsCreatable)-- <= 0) return std::nullopt;
  return keyboardEventOf(keyCode, keyDown);
}

std::optional<InputEvent> SimDesktop::createScrollWheelEvent(std::int32_t wheel1, std::int32_t wheel2) {
  if (eventsCreatable && (*eventsCreatable)-- <= 0) return std::nullopt;
  return scrollWheelEventOf(wheel1, wheel2);
}

void SimDesktop::stroked() {
  ++strokes;
  for (const SimStrokeTrigger& trigger : strokeTriggers) {
    if (trigger.strokes != strokes) continue;
    if (trigger.secureInput) secureInput = *trigger.secureInput;
    if (trigger.raise) {
      SimElement& element = elements_.at(trigger.raise);
      raise(element);
      setFrontmost(element.pid);
    }
    if (trigger.frontmost) setFrontmost(trigger.frontmost);
  }
}

const SimWindow* SimDesktop::windowTakingInputAt(Point point) const {
  for (const SimWindow& w : windows_)
    if (w.onScreen && w.frame.contains(point)) return &w;
  return nullptr;
}

namespace {

// A window as a display server names it: unmanaged ones are not listed.
InputWindow inputWindowOf(const SimWindow& w) {
  InputWindow window;
  if (w.managed) window.windowID = w.windowID;
  if (w.managed && w.parentWindow) window.attachedTo = w.parentWindow;
  if (w.pid) window.processID = w.pid;
  return window;
}

}  // namespace

std::optional<InputWindow> SimDesktop::pointerWindowAt(Point point) {
  const SimWindow* w = windowTakingInputAt(point);
  if (!w) return std::nullopt;
  return inputWindowOf(*w);
}

std::optional<InputWindow> SimDesktop::keyboardFocusWindow() {
  std::optional<std::uint32_t> id = focusWindow ? focusWindow : keyboardWindow();
  if (!id) return std::nullopt;
  for (const SimWindow& w : windows_) {
    if (w.windowID == *id && w.onScreen) return inputWindowOf(w);
  }
  return std::nullopt;
}

bool SimDesktop::secureEventInputEnabled() {
  if (secureInput) return true;
  const std::int32_t pid = frontmostPID();
  if (!pid || !apps_.count(pid) || apps_.at(pid).terminated) return false;
  const int focused = apps_.at(pid).focusedElement;
  if (!focused || elements_.at(focused).gone) return false;
  for (const char* attribute : {"AXRole", "AXSubrole"}) {
    auto value = elements_.at(focused).attributes.find(attribute);
    if (value != elements_.at(focused).attributes.end() && std::get_if<std::string>(&value->second) != nullptr &&
        std::get<std::string>(value->second) == "AXSecureTextField")
      return true;
  }
  return false;
}

SimDesktop::Delivery SimDesktop::receiverOf(const InputEvent& event) {
  Delivery delivery{event, std::nullopt, 0};
  if (event.type == EventType::KeyDown || event.type == EventType::KeyUp) {
    if (keyboardGrab) {
      delivery.pid = *keyboardGrab;
    } else if (std::optional<std::uint32_t> id = focusWindow ? focusWindow : keyboardWindow()) {
      for (const SimWindow& w : windows_)
        if (w.windowID == *id) delivery = Delivery{event, w.windowID, w.pid};
    }
    return delivery;
  }
  if (pointerGrab) {
    delivery.pid = *pointerGrab;
  } else if (const SimWindow* w = windowTakingInputAt(event.location)) {
    delivery = Delivery{event, w->windowID, w->pid};
  }
  return delivery;
}

std::vector<SimDesktop::Delivery> SimDesktop::deliveredElsewhere(std::int32_t pid) const {
  std::vector<Delivery> elsewhere;
  for (const Delivery& d : deliveries)
    if (d.pid != pid) elsewhere.push_back(d);
  return elsewhere;
}

void SimDesktop::postEvent(const InputEvent& event) {
  postedEvents.push_back(event);
  const Delivery delivery = receiverOf(event);
  deliveries.push_back(delivery);
  // The frontmost application's focused element takes typed text only when
  // the keys reach that application.
  const bool keysReachFrontmost = !keyboardGrab && delivery.pid != 0 && delivery.pid == frontmostPID();
  switch (event.type) {
    case EventType::LeftMouseDown:
    case EventType::RightMouseDown: {
      if (pointerGrab) break;
      auto hit = axElementAtPosition(static_cast<float>(event.location.x), static_cast<float>(event.location.y));
      --hitTests;  // the desktop's own look, not the host's
      if (hit.ok()) {
        SimElement& element = elements_.at(idOf(hit.value));
        if (!apps_.at(element.pid).neverFocuses) {
          setFrontmost(element.pid);
          focus(element.id);
        }
      }
      break;
    }
    case EventType::KeyDown:
      if (secureInput || !keysReachFrontmost) break;
      if (!event.characters.empty()) {
        typeCharacters(event.characters);
      } else {
        pressKey(event);
      }
      break;
    case EventType::KeyUp:
      stroked();
      break;
    default:
      break;
  }
  for (const auto& listener : eventListeners) listener(event);
}

}  // namespace norvale::computer
