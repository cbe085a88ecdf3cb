#include "computer/platform/x11/client_ping.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace norvale::computer::x11 {
namespace {

Display* dpy(void* display) { return static_cast<Display*>(display); }

}  // namespace

std::unique_ptr<ClientPing> ClientPing::open(void* display) {
  Display* own = XOpenDisplay(DisplayString(dpy(display)));
  if (!own) return nullptr;
  return std::unique_ptr<ClientPing>(new ClientPing(own));
}

ClientPing::ClientPing(void* display) : display_(display) {
  root_ = DefaultRootWindow(dpy(display_));
  protocols_ = XInternAtom(dpy(display_), "WM_PROTOCOLS", False);
  ping_ = XInternAtom(dpy(display_), "_NET_WM_PING", False);
}

ClientPing::~ClientPing() { XCloseDisplay(dpy(display_)); }

bool ClientPing::send(unsigned long window) {
  Display* display = dpy(display_);
  Atom* atoms = nullptr;
  int count = 0;
  bool supported = false;
  if (XGetWMProtocols(display, window, &atoms, &count)) {
    for (int i = 0; i < count; ++i) supported = supported || atoms[i] == ping_;
    XFree(atoms);
  }
  if (!supported) return false;
  // The client answers on the root window, to those listening for its
  // children's changes; listened to only while an answer is awaited.
  XSelectInput(display, root_, SubstructureNotifyMask);
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = protocols_;
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(ping_);
  event.xclient.data.l[1] = ++stamp_;
  event.xclient.data.l[2] = static_cast<long>(window);
  XSendEvent(display, window, False, NoEventMask, &event);
  XFlush(display);
  answered_ = false;
  return true;
}

bool ClientPing::answered() {
  Display* display = dpy(display_);
  while (!answered_ && XPending(display) > 0) {
    XEvent event;
    XNextEvent(display, &event);
    answered_ = event.type == ClientMessage && event.xclient.message_type == protocols_ &&
                static_cast<unsigned long>(event.xclient.data.l[0]) == ping_ && event.xclient.data.l[1] == stamp_;
  }
  return answered_;
}

void ClientPing::finish() {
  Display* display = dpy(display_);
  XSelectInput(display, root_, NoEventMask);
  XSync(display, True);  // drops what came meanwhile
}

}  // namespace norvale::computer::x11
