#include "computer/platform/x11/x11_window_system.h"

#include "computer/platform/x11/image_scale.h"
#include "computer/vocabulary/clocks.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace norvale::computer::x11 {

std::unique_ptr<X11WindowSystem> X11WindowSystem::open(const char* displayName) {
  auto connection = X11Connection::open(displayName);
  if (!connection) return nullptr;
  return std::unique_ptr<X11WindowSystem>(new X11WindowSystem(std::move(connection)));
}

X11WindowSystem::X11WindowSystem(std::unique_ptr<X11Connection> connection)
    : x11_(std::move(connection)), input_(XTestInput::create(*x11_)) {}

X11WindowSystem::~X11WindowSystem() = default;

// --- The window list -------------------------------------------------------------

double X11WindowSystem::displayScale() {
  // Read at most once a second: a burst of reads needs one look.
  const double t = monotonicSeconds();
  if (scaleReadAt_ < 0 || t - scaleReadAt_ > 1) {
    auto dpi = x11_->resourceDpi();
    scale_ = dpi ? std::clamp(std::round(*dpi / 96), 1.0, 4.0) : 1.0;
    scaleReadAt_ = t;
  }
  return scale_;
}

void X11WindowSystem::takeReported() {
  const X11Connection::Reported reported = x11_->takeReported();
  forLook_.rootChanged |= reported.rootChanged;
  forLook_.activeWindowChanged |= reported.activeWindowChanged;
  forLook_.focusMoved |= reported.focusMoved;
  forCaller_.windowsChanged |= reported.rootChanged;
  forCaller_.activeWindowChanged |= reported.activeWindowChanged;
  forCaller_.focusMoved |= reported.focusMoved;
}

WindowSystem::Changes X11WindowSystem::takeChanges() {
  takeReported();
  return std::exchange(forCaller_, Changes{});
}

// --- Pixels ------------------------------------------------------------------------

bool X11WindowSystem::shownAt(WindowId id, const Rect& expected) {
  auto frame = x11_->frame(id);
  auto top = x11_->topWindow(id);
  bool ready = x11_->viewable(id).value_or(false) && frame && top && std::fabs(frame->x - expected.x) < 1 &&
               std::fabs(frame->y - expected.y) < 1 && std::fabs(frame->width - expected.width) < 1 &&
               std::fabs(frame->height - expected.height) < 1;
  if (ready) {
    // The frame window holds the whole frame once an animation is over.
    auto stacked = x11_->topLevel(*top);
    ready = stacked && stacked->viewable && stacked->rect.x <= frame->x + 0.5 && stacked->rect.y <= frame->y + 0.5 &&
            stacked->rect.x + stacked->rect.width >= frame->x + frame->width - 0.5 &&
            stacked->rect.y + stacked->rect.height >= frame->y + frame->height - 0.5;
  }
  return ready;
}

std::vector<XWindow> X11WindowSystem::attachedWindows(XWindow window) {
  std::vector<XWindow> attached;
  auto pid = x11_->processID(window);
  if (!pid) return attached;
  auto clients = x11_->clientsFrontToBack();
  for (auto it = clients.rbegin(); it != clients.rend(); ++it) {
    if (*it != window && x11_->transientFor(*it) == window && x11_->processID(*it) == pid &&
        x11_->viewable(*it).value_or(false))
      attached.push_back(*it);
  }
  return attached;
}

bool X11WindowSystem::covered(XWindow window, const Rect& area, const std::vector<XWindow>& included) {
  auto top = x11_->topWindow(window);
  if (!top) return true;
  std::vector<XWindow> ours{*top};
  for (XWindow w : included) {
    if (auto t = x11_->topWindow(w)) ours.push_back(*t);
  }
  bool above = false;
  for (const auto& stacked : x11_->stackingBottomToTop()) {
    if (stacked.id == *top) {
      above = true;
      continue;
    }
    if (!above || !stacked.viewable || std::find(ours.begin(), ours.end(), stacked.id) != ours.end()) continue;
    const Rect& r = stacked.rect;
    if (r.x < area.x + area.width && area.x < r.x + r.width && r.y < area.y + area.height && area.y < r.y + r.height)
      return true;
  }
  return false;
}

std::optional<Image> X11WindowSystem::windowPixels(WindowId window, std::int64_t width, std::int64_t height,
                                                   ChildWindows children) {
  auto frame = x11_->frame(window);
  if (!frame || !x11_->viewable(window).value_or(false)) return std::nullopt;
  std::vector<XWindow> attached;
  if (children == ChildWindows::Include) attached = attachedWindows(window);
  std::optional<RgbaImage> shown;
  if (x11_->ownPixels()) {
    // The window's own pixels, with its attached dialogs drawn over it in
    // their stacking order, as the screen would show them alone.
    auto top = x11_->topWindow(window);
    if (!top) return std::nullopt;
    shown = x11_->readWindow(*top, *frame);
    if (!shown) return std::nullopt;
    for (XWindow dialog : attached) {
      auto dialogTop = x11_->topWindow(dialog);
      auto dialogFrame = x11_->frame(dialog);
      if (!dialogTop || !dialogFrame) continue;
      auto over = x11_->readWindow(*dialogTop, *dialogFrame);
      if (!over) continue;
      const auto dx = static_cast<std::int64_t>(std::lround(dialogFrame->x - frame->x));
      const auto dy = static_cast<std::int64_t>(std::lround(dialogFrame->y - frame->y));
      for (std::int64_t row = 0; row < over->height; ++row) {
        const std::int64_t y = row + dy;
        if (y < 0 || y >= shown->height) continue;
        for (std::int64_t column = 0; column < over->width; ++column) {
          const std::int64_t x = column + dx;
          if (x < 0 || x >= shown->width) continue;
          std::memcpy(&shown->rgba[static_cast<std::size_t>(y * shown->width + x) * 4],
                      &over->rgba[static_cast<std::size_t>(row * over->width + column) * 4], 4);
        }
      }
    }
  } else {
    // Without pixels of its own the screen is read, which is only the
    // window's when nothing else lies over it.
    if (covered(window, *frame, attached)) return std::nullopt;
    shown = x11_->readScreen(static_cast<int>(std::lround(frame->x)), static_cast<int>(std::lround(frame->y)),
                             static_cast<int>(std::lround(frame->width)), static_cast<int>(std::lround(frame->height)));
  }
  if (!shown) return std::nullopt;
  if (shown->width == width && shown->height == height) return shown;
  return resample(*shown, width, height);
}

// --- Input -------------------------------------------------------------------------

void X11WindowSystem::posting() {
  x11_->forgetFacts();
  ++posted_;
}

void X11WindowSystem::movePointer(Point pixels) {
  if (!input_) return;
  posting();
  input_->movePointer(pixels.x, pixels.y);
}

void X11WindowSystem::button(PointerButton button, bool press, std::uint32_t modifiers) {
  if (!input_) return;
  posting();
  const unsigned number = button == PointerButton::Left ? 1 : button == PointerButton::Middle ? 2 : 3;
  input_->button(number, press, modifiers);
}

void X11WindowSystem::scroll(std::int32_t vertical, std::int32_t horizontal) {
  if (!input_) return;
  posting();
  input_->scroll(vertical, horizontal);
}

bool X11WindowSystem::key(std::uint32_t keysym, bool press, std::uint32_t modifiers) {
  if (!input_) return false;
  posting();
  return input_->key(keysym, press, modifiers);
}

bool X11WindowSystem::canType(const std::u16string& characters) { return input_ && input_->canType(characters); }

void X11WindowSystem::typeCharacters(const std::u16string& characters) {
  if (!input_) return;
  posting();
  input_->typeCharacters(characters);
}

void X11WindowSystem::sync() {
  if (input_) input_->sync();
}

bool X11WindowSystem::sendPing(WindowId window) {
  if (!ping_) ping_ = ClientPing::open(x11_->display());
  return ping_ && ping_->send(window);
}

bool X11WindowSystem::pingAnswered() { return ping_ && ping_->answered(); }

void X11WindowSystem::endPing() {
  if (ping_) ping_->finish();
}

// --- Where input goes now ------------------------------------------------------------

InputWindow X11WindowSystem::inputWindow(XWindow window) {
  const std::vector<XWindow> clients = x11_->clientsFrontToBack();
  auto isListed = [&](XWindow w) { return std::find(clients.begin(), clients.end(), w) != clients.end(); };
  auto listed = [&](XWindow client) {
    InputWindow found;
    if (client <= UINT32_MAX) found.windowID = static_cast<std::uint32_t>(client);
    if (auto owner = x11_->transientFor(client); owner && *owner <= UINT32_MAX && isListed(*owner))
      found.attachedTo = static_cast<std::uint32_t>(*owner);
    found.processID = x11_->processID(client);
    return found;
  };
  if (isListed(window)) return listed(window);
  auto top = x11_->topWindow(window);
  if (!top) return InputWindow{};
  // Usually the front client's frame: the list is walked front to back.
  for (XWindow client : clients) {
    if (x11_->topWindow(client) == top) return listed(client);
  }
  // A window no window manager handles: a popup, a menu, a notification.
  InputWindow unlisted;
  unlisted.processID = x11_->processID(*top);
  if (!unlisted.processID && *top != window) unlisted.processID = x11_->processID(window);
  return unlisted;
}

std::optional<InputWindow> X11WindowSystem::pointerWindowAt(Point pixels) {
  auto top = x11_->topLevelAt(pixels.x, pixels.y);
  if (!top) return std::nullopt;
  return inputWindow(*top);
}

}  // namespace norvale::computer::x11
