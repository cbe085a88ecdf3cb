// A client of the test display that behaves as an intruder would: it maps
// windows the window manager never sees, grabs the pointer or the keyboard,
// takes drops, and counts what reaches it. The live tests check with it
// that a refused action delivered nothing.
#pragma once

#include "computer/vocabulary/geometry.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace norvale::computer::x11::testing {

class Intruder {
 public:
  Intruder() : display_(XOpenDisplay(nullptr)) {}
  ~Intruder() {
    if (display_) XCloseDisplay(display_);
  }

  // An override-redirect window over `area` (root pixels), on top; one that
  // takes drops says so to toolkits' drag and drop (XdndAware).
  enum class Drops { Refused, Accepted };
  void popupOver(const Rect& area, Drops drops = Drops::Refused) {
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.event_mask = kInputEvents;
    const Window root = DefaultRootWindow(display_);
    Window popup =
        XCreateWindow(display_, root, static_cast<int>(area.x), static_cast<int>(area.y),
                      static_cast<unsigned>(area.width), static_cast<unsigned>(area.height), 0, CopyFromParent,
                      InputOutput, CopyFromParent, CWOverrideRedirect | CWEventMask, &attributes);
    if (drops == Drops::Accepted) {
      const unsigned long version = 5;
      XChangeProperty(display_, popup, XInternAtom(display_, "XdndAware", False), XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(&version), 1);
    }
    XMapRaised(display_, popup);
    XSync(display_, False);
  }
  bool grabPointer() {
    return XGrabPointer(display_, corner(), False, ButtonPressMask | ButtonReleaseMask | PointerMotionMask,
                        GrabModeAsync, GrabModeAsync, None, None, CurrentTime) == GrabSuccess;
  }
  bool grabKeyboard() {
    return XGrabKeyboard(display_, corner(), False, GrabModeAsync, GrabModeAsync, CurrentTime) == GrabSuccess;
  }
  // The button, key and motion events, and drag-and-drop messages,
  // received so far.
  int inputEventsReceived() {
    XSync(display_, False);
    int count = 0;
    while (XPending(display_)) {
      XEvent event;
      XNextEvent(display_, &event);
      if (event.type == ButtonPress || event.type == ButtonRelease || event.type == KeyPress ||
          event.type == KeyRelease || event.type == MotionNotify || event.type == ClientMessage)
        ++count;
    }
    return count;
  }

 private:
  static constexpr long kInputEvents =
      ButtonPressMask | ButtonReleaseMask | KeyPressMask | KeyReleaseMask | PointerMotionMask;

  // A small mapped window to grab on.
  Window corner() {
    if (!corner_) {
      XSetWindowAttributes attributes{};
      attributes.override_redirect = True;
      attributes.event_mask = kInputEvents;
      corner_ = XCreateWindow(display_, DefaultRootWindow(display_), 1200, 1000, 10, 10, 0, CopyFromParent, InputOutput,
                              CopyFromParent, CWOverrideRedirect | CWEventMask, &attributes);
      XMapRaised(display_, corner_);
      XSync(display_, False);
    }
    return corner_;
  }

  Display* display_;
  Window corner_ = 0;
};

}  // namespace norvale::computer::x11::testing
