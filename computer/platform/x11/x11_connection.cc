#include "computer/platform/x11/x11_connection.h"

#include "computer/vocabulary/clocks.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xcomposite.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace norvale::computer::x11 {
namespace {

Display* dpy(void* display) { return static_cast<Display*>(display); }

// Xlib's default handler ends the process on any protocol error, and a
// window can vanish between two requests. Errors are counted instead; the
// readers look at the request's own status.
std::atomic<unsigned long> protocolErrors{0};
int countError(Display*, XErrorEvent*) {
  protocolErrors.fetch_add(1, std::memory_order_relaxed);
  return 0;
}

int shiftOf(unsigned long mask) {
  if (!mask) return 0;
  int shift = 0;
  while (!(mask & 1)) {
    mask >>= 1;
    ++shift;
  }
  return shift;
}

int widthOf(unsigned long mask) {
  int bits = 0;
  for (mask >>= shiftOf(mask); mask & 1; mask >>= 1) ++bits;
  return bits;
}

std::uint8_t channel(unsigned long pixel, unsigned long mask) {
  if (!mask) return 0;
  unsigned long value = (pixel & mask) >> shiftOf(mask);
  int bits = widthOf(mask);
  if (bits >= 8) return static_cast<std::uint8_t>(value >> (bits - 8));
  return static_cast<std::uint8_t>(value * 255 / ((1ul << bits) - 1));
}

}  // namespace

std::unique_ptr<X11Connection> X11Connection::open(const char* name) {
  static const bool threads = XInitThreads() != 0;
  (void)threads;
  Display* display = XOpenDisplay(name);
  if (!display) return nullptr;
  XSetErrorHandler(countError);
  return std::unique_ptr<X11Connection>(new X11Connection(display));
}

X11Connection::X11Connection(void* display) : display_(display), root_(DefaultRootWindow(dpy(display))) {
  // Every window of the screen gets pixels of its own, kept while it is
  // covered: a capture then shows only the window captured. The server
  // still draws the screen (automatic redirection), and the redirection
  // ends with this connection. Windows redirected only for a capture would
  // show the screen's old pixels until their application repaints them.
  int event = 0, error = 0, major = 0, minor = 2;
  if (XCompositeQueryExtension(dpy(display_), &event, &error) &&
      XCompositeQueryVersion(dpy(display_), &major, &minor) && (major > 0 || minor >= 2)) {
    XCompositeRedirectSubwindows(dpy(display_), root_, CompositeRedirectAutomatic);
    XSync(dpy(display_), False);
    ownPixels_ = true;
  }
  // Root property changes (the active window, the client list) are reported.
  XSelectInput(dpy(display_), root_, PropertyChangeMask);
  XSetWindowAttributes none{};
  probe_ = XCreateWindow(dpy(display_), root_, -10, -10, 1, 1, 0, CopyFromParent, InputOnly, CopyFromParent, 0, &none);
}

X11Connection::~X11Connection() { XCloseDisplay(dpy(display_)); }

unsigned long X11Connection::atom(const char* name) { return XInternAtom(dpy(display_), name, False); }

void X11Connection::forgetFacts() {
  keptCardinals_.clear();
  keptTexts_.clear();
  keptAttributes_.clear();
  keptOrigins_.clear();
  keptOwners_.clear();
  factsSince_ = -1;
}

void X11Connection::ageFacts() {
  drain(QueuedAlready);  // what replies brought along, without reading more
  const double now = monotonicSeconds();
  if (factsSince_ >= 0 && (now - factsSince_ > factsSeconds_ || now < factsSince_)) forgetFacts();
  if (factsSince_ < 0) factsSince_ = now;
}

std::optional<std::vector<unsigned long>> X11Connection::cardinals(XWindow window, const char* property) {
  ageFacts();
  auto key = std::make_pair(window, std::string(property));
  if (auto kept = keptCardinals_.find(key); kept != keptCardinals_.end()) return kept->second;
  auto values = readCardinals(window, property);
  keptCardinals_.emplace(std::move(key), values);
  return values;
}

std::optional<std::vector<unsigned long>> X11Connection::readCardinals(XWindow window, const char* property) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  int status = XGetWindowProperty(dpy(display_), window, atom(property), 0, 1 << 16, False, AnyPropertyType, &type,
                                  &format, &count, &after, &data);
  if (status != Success || type == None || format != 32) {
    if (data) XFree(data);
    return std::nullopt;
  }
  // Format-32 items come back as longs, whatever their size on the wire.
  auto* items = reinterpret_cast<unsigned long*>(data);
  std::vector<unsigned long> values(items, items + count);
  XFree(data);
  return values;
}

std::optional<std::string> X11Connection::text(XWindow window, const char* property, const char* typeName) {
  ageFacts();
  auto key = std::make_tuple(window, std::string(property), std::string(typeName ? typeName : ""));
  if (auto kept = keptTexts_.find(key); kept != keptTexts_.end()) return kept->second;
  std::optional<std::string>& result = keptTexts_[std::move(key)];
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  Atom wanted = typeName ? atom(typeName) : AnyPropertyType;
  int status = XGetWindowProperty(dpy(display_), window, atom(property), 0, 1 << 16, False, wanted, &type, &format,
                                  &count, &after, &data);
  if (status != Success || type == None || format != 8) {
    if (data) XFree(data);
    return result;
  }
  result.emplace(reinterpret_cast<char*>(data), count);
  XFree(data);
  return result;
}

std::vector<XWindow> X11Connection::clientsFrontToBack() {
  auto list = cardinals(root_, "_NET_CLIENT_LIST_STACKING");
  if (!list) list = cardinals(root_, "_NET_CLIENT_LIST");
  if (!list) return {};
  // A window no longer managed is gone; its id may come back for another.
  std::erase_if(shownAreas_,
                [&](const auto& entry) { return std::find(list->begin(), list->end(), entry.first) == list->end(); });
  // The stacking list runs bottom to top.
  return std::vector<XWindow>(list->rbegin(), list->rend());
}

std::optional<XWindow> X11Connection::activeWindow() {
  // Never kept: the keyboard checks ask it right before each key.
  auto values = readCardinals(root_, "_NET_ACTIVE_WINDOW");
  if (!values || values->empty() || (*values)[0] == 0 || restoring((*values)[0])) return std::nullopt;
  return (*values)[0];
}

std::optional<std::int32_t> X11Connection::processID(XWindow window) {
  auto values = cardinals(window, "_NET_WM_PID");
  if (!values || values->empty() || (*values)[0] == 0) return std::nullopt;
  return static_cast<std::int32_t>((*values)[0]);
}

std::optional<WindowClass> X11Connection::windowClass(XWindow window) {
  auto raw = text(window, "WM_CLASS", "STRING");
  if (!raw) return std::nullopt;
  // Two NUL-terminated strings: instance, then class.
  WindowClass result;
  auto split = raw->find('\0');
  result.instance = raw->substr(0, split);
  if (split != std::string::npos) {
    std::string rest = raw->substr(split + 1);
    result.className = rest.substr(0, rest.find('\0'));
  }
  return result;
}

std::optional<std::string> X11Connection::title(XWindow window) {
  if (auto name = text(window, "_NET_WM_NAME", "UTF8_STRING")) return name;
  return text(window, "WM_NAME", nullptr);
}

std::optional<std::string> X11Connection::gtkApplicationID(XWindow window) {
  return text(window, "_GTK_APPLICATION_ID", "UTF8_STRING");
}

std::optional<XWindow> X11Connection::transientFor(XWindow window) {
  ageFacts();
  if (auto kept = keptOwners_.find(window); kept != keptOwners_.end()) return kept->second;
  Window owner = None;
  std::optional<XWindow> result;
  if (XGetTransientForHint(dpy(display_), window, &owner) && owner != None) result = owner;
  keptOwners_.emplace(window, result);
  return result;
}

bool X11Connection::modal(XWindow window) {
  auto states = cardinals(window, "_NET_WM_STATE");
  return states && std::find(states->begin(), states->end(), atom("_NET_WM_STATE_MODAL")) != states->end();
}

WindowKind X11Connection::kind(XWindow window) {
  auto types = cardinals(window, "_NET_WM_WINDOW_TYPE");
  if (types) {
    for (unsigned long type : *types) {
      if (type == atom("_NET_WM_WINDOW_TYPE_NORMAL")) return WindowKind::Normal;
      if (type == atom("_NET_WM_WINDOW_TYPE_DIALOG")) return WindowKind::Dialog;
      if (type == atom("_NET_WM_WINDOW_TYPE_UTILITY") || type == atom("_NET_WM_WINDOW_TYPE_TOOLBAR"))
        return WindowKind::Utility;
      if (type == atom("_NET_WM_WINDOW_TYPE_DESKTOP")) return WindowKind::Desktop;
      if (type == atom("_NET_WM_WINDOW_TYPE_DOCK")) return WindowKind::Dock;
      if (type == atom("_NET_WM_WINDOW_TYPE_SPLASH") || type == atom("_NET_WM_WINDOW_TYPE_MENU") ||
          type == atom("_NET_WM_WINDOW_TYPE_DROPDOWN_MENU") || type == atom("_NET_WM_WINDOW_TYPE_POPUP_MENU") ||
          type == atom("_NET_WM_WINDOW_TYPE_TOOLTIP") || type == atom("_NET_WM_WINDOW_TYPE_NOTIFICATION") ||
          type == atom("_NET_WM_WINDOW_TYPE_COMBO") || type == atom("_NET_WM_WINDOW_TYPE_DND"))
        return WindowKind::Popup;
    }
  }
  return transientFor(window) ? WindowKind::Dialog : WindowKind::Normal;
}

std::optional<X11Connection::Attributes> X11Connection::attributes(XWindow window) {
  ageFacts();
  if (auto kept = keptAttributes_.find(window); kept != keptAttributes_.end()) return kept->second;
  XWindowAttributes read{};
  std::optional<Attributes> result;
  if (XGetWindowAttributes(dpy(display_), window, &read))
    result = Attributes{read.map_state == IsViewable, read.width, read.height};
  keptAttributes_.emplace(window, result);
  return result;
}

std::optional<std::pair<int, int>> X11Connection::origin(XWindow window) {
  ageFacts();
  if (auto kept = keptOrigins_.find(window); kept != keptOrigins_.end()) return kept->second;
  int x = 0, y = 0;
  Window child = None;
  std::optional<std::pair<int, int>> result;
  if (XTranslateCoordinates(dpy(display_), window, root_, 0, 0, &x, &y, &child)) result.emplace(x, y);
  keptOrigins_.emplace(window, result);
  return result;
}

std::optional<bool> X11Connection::viewable(XWindow window) {
  auto read = attributes(window);
  if (!read) return std::nullopt;
  return read->viewable && !restoring(window);
}

bool X11Connection::restoring(XWindow window) {
  // Only a window seen hidden costs a look.
  auto kept = shownAreas_.find(window);
  if (kept == shownAreas_.end() || !kept->second.hiddenSince) return false;
  clientArea(window);
  kept = shownAreas_.find(window);
  return kept != shownAreas_.end() && kept->second.moving;
}

std::optional<Rect> X11Connection::clientArea(XWindow window) {
  auto read = attributes(window);
  auto at = read ? origin(window) : std::nullopt;
  if (!at) {
    shownAreas_.erase(window);
    return std::nullopt;
  }
  const Rect area{static_cast<double>(at->first), static_cast<double>(at->second), static_cast<double>(read->width),
                  static_cast<double>(read->height)};
  // A window manager animates a minimise and a restore by moving the
  // window between its place and its icon (openbox for about 170 ms each
  // way): meanwhile, and while hidden, the window is where it was at rest,
  // where it is shown again.
  auto kept = shownAreas_.find(window);
  if (!read->viewable) {
    if (kept == shownAreas_.end()) return area;
    // Only a minimised window comes back where it was; one withdrawn (a
    // closed dialog, a hidden window) is shown wherever its client says.
    auto state = cardinals(window, "WM_STATE");
    if (!state || state->empty() || (*state)[0] != IconicState) {
      shownAreas_.erase(kept);
      return area;
    }
    kept->second.hiddenSince = true;
    kept->second.reshownAt.reset();
    return kept->second.area;
  }
  if (kept == shownAreas_.end()) {
    shownAreas_.emplace(window, ShownArea{area});
    return area;
  }
  ShownArea& shown = kept->second;
  if (shown.hiddenSince) {
    // Seen at its place the moment it is shown again, a window may still be
    // moved away and back by the animation that follows (openbox under
    // load): it is watched until the animation's time is up.
    const double now = monotonicSeconds();
    if (!shown.reshownAt) shown.reshownAt = now;
    if (now - *shown.reshownAt < kRestoreSeconds) {
      shown.moving = area != shown.area;
      return shown.area;
    }
  }
  shown = ShownArea{area};
  return area;
}

std::optional<Rect> X11Connection::frame(XWindow window) {
  auto area = clientArea(window);
  if (!area) return std::nullopt;
  // left, right, top, bottom
  if (auto shadow = cardinals(window, "_GTK_FRAME_EXTENTS"); shadow && shadow->size() == 4) {
    area->x += static_cast<double>((*shadow)[0]);
    area->y += static_cast<double>((*shadow)[2]);
    area->width -= static_cast<double>((*shadow)[0] + (*shadow)[1]);
    area->height -= static_cast<double>((*shadow)[2] + (*shadow)[3]);
  }
  if (auto decoration = cardinals(window, "_NET_FRAME_EXTENTS"); decoration && decoration->size() == 4) {
    area->x -= static_cast<double>((*decoration)[0]);
    area->y -= static_cast<double>((*decoration)[2]);
    area->width += static_cast<double>((*decoration)[0] + (*decoration)[1]);
    area->height += static_cast<double>((*decoration)[2] + (*decoration)[3]);
  }
  return area;
}

bool X11Connection::requestActivation(XWindow window) {
  forgetFacts();
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = atom("_NET_ACTIVE_WINDOW");
  event.xclient.format = 32;
  event.xclient.data.l[0] = 2;  // source: a pager, so the request is not refused as focus stealing
  event.xclient.data.l[1] = CurrentTime;
  event.xclient.data.l[2] = 0;
  Status sent = XSendEvent(dpy(display_), root_, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
  XFlush(dpy(display_));
  return sent != 0;
}

bool X11Connection::requestMinimize(XWindow window) {
  forgetFacts();
  Status sent = XIconifyWindow(dpy(display_), window, DefaultScreen(dpy(display_)));
  XFlush(dpy(display_));
  return sent != 0;
}

bool X11Connection::requestMove(XWindow window, int x, int y) {
  forgetFacts();
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = atom("_NET_MOVERESIZE_WINDOW");
  event.xclient.format = 32;
  // Gravity static (the client area's corner), x and y given, source pager.
  event.xclient.data.l[0] = 10 | (1 << 8) | (1 << 9) | (2 << 12);
  event.xclient.data.l[1] = x;
  event.xclient.data.l[2] = y;
  Status sent = XSendEvent(dpy(display_), root_, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
  XFlush(dpy(display_));
  return sent != 0;
}

Size X11Connection::screenSize() {
  Screen* screen = DefaultScreenOfDisplay(dpy(display_));
  return {static_cast<double>(WidthOfScreen(screen)), static_cast<double>(HeightOfScreen(screen))};
}

bool X11Connection::screenReadable() { return readScreen(0, 0, 1, 1).has_value(); }

namespace {

// Copies an XImage into `image` at (left, top), as opaque RGB.
void copyPixels(XImage* shot, RgbaImage& image, int left, int top) {
  // A pixmap's image carries no visual, so no masks: 24 and 32 bits deep
  // pixmaps hold the usual x8r8g8b8 / a8r8g8b8 pixels.
  if (!shot->red_mask && !shot->green_mask && !shot->blue_mask && shot->bits_per_pixel == 32) {
    shot->red_mask = 0xff0000;
    shot->green_mask = 0xff00;
    shot->blue_mask = 0xff;
  }
  const bool fast = shot->bits_per_pixel == 32 && shot->red_mask == 0xff0000 && shot->green_mask == 0xff00 &&
                    shot->blue_mask == 0xff && shot->byte_order == LSBFirst;
  for (int row = 0; row < shot->height; ++row) {
    std::uint8_t* out = image.rgba.data() + ((static_cast<std::size_t>(row + top) * image.width) + left) * 4;
    if (fast) {
      const auto* in =
          reinterpret_cast<const std::uint8_t*>(shot->data + static_cast<std::size_t>(row) * shot->bytes_per_line);
      for (int column = 0; column < shot->width; ++column, in += 4, out += 4) {
        out[0] = in[2];
        out[1] = in[1];
        out[2] = in[0];
      }
      continue;
    }
    for (int column = 0; column < shot->width; ++column, out += 4) {
      unsigned long pixel = XGetPixel(shot, column, row);
      out[0] = channel(pixel, shot->red_mask);
      out[1] = channel(pixel, shot->green_mask);
      out[2] = channel(pixel, shot->blue_mask);
    }
  }
}

RgbaImage blackImage(int width, int height) {
  RgbaImage image;
  image.width = width;
  image.height = height;
  image.rgba.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4, 0);
  for (std::size_t i = 3; i < image.rgba.size(); i += 4) image.rgba[i] = 255;
  return image;
}

}  // namespace

std::optional<RgbaImage> X11Connection::readScreen(int x, int y, int width, int height) {
  if (width <= 0 || height <= 0) return std::nullopt;
  RgbaImage image = blackImage(width, height);
  Size screen = screenSize();
  int left = std::max(x, 0), top = std::max(y, 0);
  int right = std::min<int>(x + width, static_cast<int>(screen.width));
  int bottom = std::min<int>(y + height, static_cast<int>(screen.height));
  if (left >= right || top >= bottom) return image;
  XImage* shot = XGetImage(dpy(display_), root_, left, top, static_cast<unsigned>(right - left),
                           static_cast<unsigned>(bottom - top), AllPlanes, ZPixmap);
  if (!shot) return std::nullopt;
  copyPixels(shot, image, left - x, top - y);
  XDestroyImage(shot);
  return image;
}

std::optional<RgbaImage> X11Connection::readWindow(XWindow top, const Rect& area) {
  if (!ownPixels_) return std::nullopt;
  const int x = static_cast<int>(std::lround(area.x)), y = static_cast<int>(std::lround(area.y));
  const int width = static_cast<int>(std::lround(area.width)), height = static_cast<int>(std::lround(area.height));
  if (width <= 0 || height <= 0) return std::nullopt;
  XWindowAttributes attributes{};
  if (!XGetWindowAttributes(dpy(display_), top, &attributes) || attributes.map_state != IsViewable) return std::nullopt;
  // The window's pixmap starts at its outer corner (border included).
  const int outerWidth = attributes.width + 2 * attributes.border_width;
  const int outerHeight = attributes.height + 2 * attributes.border_width;
  RgbaImage image = blackImage(width, height);
  int left = std::max(x, attributes.x), topEdge = std::max(y, attributes.y);
  int right = std::min(x + width, attributes.x + outerWidth);
  int bottom = std::min(y + height, attributes.y + outerHeight);
  if (left >= right || topEdge >= bottom) return image;
  const unsigned long before = protocolErrors.load();
  Pixmap pixmap = XCompositeNameWindowPixmap(dpy(display_), top);
  XImage* shot =
      XGetImage(dpy(display_), pixmap, left - attributes.x, topEdge - attributes.y, static_cast<unsigned>(right - left),
                static_cast<unsigned>(bottom - topEdge), AllPlanes, ZPixmap);
  XFreePixmap(dpy(display_), pixmap);
  if (!shot) return std::nullopt;
  copyPixels(shot, image, left - x, topEdge - y);
  XDestroyImage(shot);
  XSync(dpy(display_), False);
  if (protocolErrors.load() != before) return std::nullopt;  // unmapped meanwhile
  return image;
}

std::optional<XWindow> X11Connection::topWindow(XWindow client) {
  XWindow current = client;
  for (int step = 0; step < 16; ++step) {
    Window rootReturn = None, parent = None, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(dpy(display_), current, &rootReturn, &parent, &children, &count)) return std::nullopt;
    if (children) XFree(children);
    if (parent == None) return std::nullopt;
    if (parent == root_) return current;
    current = parent;
  }
  return std::nullopt;
}

std::optional<XWindow> X11Connection::topLevelAt(double x, double y) {
  // The server finds the child the same way it picks the window an event
  // goes to: mapped, holding the point, inside its bounding and input shapes.
  int rx = 0, ry = 0;
  Window child = None;
  if (!XTranslateCoordinates(dpy(display_), root_, root_, static_cast<int>(std::floor(x)),
                             static_cast<int>(std::floor(y)), &rx, &ry, &child))
    return std::nullopt;
  if (child == None) return std::nullopt;
  return child;
}

std::optional<XWindow> X11Connection::inputFocus() {
  Window focus = None;
  int revert = 0;
  XGetInputFocus(dpy(display_), &focus, &revert);
  if (focus == PointerRoot) {
    Window rootReturn = None, child = None;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned int mask = 0;
    if (!XQueryPointer(dpy(display_), root_, &rootReturn, &child, &rx, &ry, &wx, &wy, &mask) || child == None)
      return std::nullopt;
    return child;
  }
  if (focus == None || focus == root_) return std::nullopt;
  return focus;
}

bool X11Connection::pointerGrabbed() {
  const int status =
      XGrabPointer(dpy(display_), probe_, False, 0, GrabModeAsync, GrabModeAsync, None, None, CurrentTime);
  if (status == GrabSuccess) XUngrabPointer(dpy(display_), CurrentTime);
  return status != GrabNotViewable && status != GrabSuccess;
}

bool X11Connection::keyboardGrabbed() {
  const int status = XGrabKeyboard(dpy(display_), probe_, False, GrabModeAsync, GrabModeAsync, CurrentTime);
  if (status == GrabSuccess) XUngrabKeyboard(dpy(display_), CurrentTime);
  return status != GrabNotViewable && status != GrabSuccess;
}

X11Connection::Reported X11Connection::takeReported() {
  drain(QueuedAfterReading);
  Reported reported = reported_;
  reported_ = Reported{};
  return reported;
}

void X11Connection::drain(int mode) {
  // Events nobody asked for (keyboard mapping notifications) are dropped
  // here too, so the queue never grows.
  while (XEventsQueued(dpy(display_), mode) > 0) {
    XEvent event;
    XNextEvent(dpy(display_), &event);
    if (event.type == PropertyNotify && event.xproperty.window == root_) {
      reported_.rootChanged = true;
      if (event.xproperty.atom == atom("_NET_ACTIVE_WINDOW")) reported_.activeWindowChanged = true;
    } else if (event.type == FocusIn || event.type == FocusOut) {
      reported_.focusMoved = true;
    } else if (event.type == DestroyNotify) {
      std::erase(watched_, event.xdestroywindow.window);
    }
  }
}

void X11Connection::watchFocus(XWindow window) {
  if (std::find(watched_.begin(), watched_.end(), window) != watched_.end()) return;
  // A handful is plenty: the windows that had the focus while typing.
  if (watched_.size() >= 64) watched_.erase(watched_.begin());
  watched_.push_back(window);
  XSelectInput(dpy(display_), window, FocusChangeMask | StructureNotifyMask);
}

std::vector<X11Connection::Stacked> X11Connection::stackingBottomToTop() {
  Window rootReturn = None, parent = None, *children = nullptr;
  unsigned int count = 0;
  std::vector<Stacked> list;
  if (!XQueryTree(dpy(display_), root_, &rootReturn, &parent, &children, &count)) return list;
  for (unsigned int i = 0; i < count; ++i) {
    if (auto stacked = topLevel(children[i])) list.push_back(*stacked);
  }
  if (children) XFree(children);
  return list;
}

std::optional<X11Connection::Stacked> X11Connection::topLevel(XWindow window) {
  XWindowAttributes attributes{};
  if (!XGetWindowAttributes(dpy(display_), window, &attributes)) return std::nullopt;
  const double border = 2.0 * attributes.border_width;
  return Stacked{window,
                 Rect{static_cast<double>(attributes.x), static_cast<double>(attributes.y), attributes.width + border,
                      attributes.height + border},
                 attributes.map_state == IsViewable};
}

std::optional<double> X11Connection::resourceDpi() {
  auto resources = text(root_, "RESOURCE_MANAGER", "STRING");
  if (!resources) return std::nullopt;
  std::size_t start = 0;
  while (start < resources->size()) {
    std::size_t end = resources->find('\n', start);
    if (end == std::string::npos) end = resources->size();
    std::string line = resources->substr(start, end - start);
    start = end + 1;
    if (line.rfind("Xft.dpi:", 0) != 0) continue;
    try {
      double dpi = std::stod(line.substr(8));
      if (dpi > 0) return dpi;
    } catch (const std::exception&) {
    }
    return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace norvale::computer::x11
