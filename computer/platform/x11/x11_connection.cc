#include "computer/platform/x11/x11_connection.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <atomic>
#include <cstring>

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

X11Connection::X11Connection(void* display) : display_(display), root_(DefaultRootWindow(dpy(display))) {}

X11Connection::~X11Connection() { XCloseDisplay(dpy(display_)); }

unsigned long X11Connection::atom(const char* name) { return XInternAtom(dpy(display_), name, False); }

std::optional<std::vector<unsigned long>> X11Connection::cardinals(XWindow window, const char* property) {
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
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  Atom wanted = typeName ? atom(typeName) : AnyPropertyType;
  int status = XGetWindowProperty(dpy(display_), window, atom(property), 0, 1 << 16, False, wanted, &type, &format,
                                  &count, &after, &data);
  if (status != Success || type == None || format != 8) {
    if (data) XFree(data);
    return std::nullopt;
  }
  std::string value(reinterpret_cast<char*>(data), count);
  XFree(data);
  return value;
}

std::vector<XWindow> X11Connection::clientsFrontToBack() {
  auto list = cardinals(root_, "_NET_CLIENT_LIST_STACKING");
  if (!list) list = cardinals(root_, "_NET_CLIENT_LIST");
  if (!list) return {};
  // The stacking list runs bottom to top.
  return std::vector<XWindow>(list->rbegin(), list->rend());
}

std::optional<XWindow> X11Connection::activeWindow() {
  auto values = cardinals(root_, "_NET_ACTIVE_WINDOW");
  if (!values || values->empty() || (*values)[0] == 0) return std::nullopt;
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
  Window owner = None;
  if (!XGetTransientForHint(dpy(display_), window, &owner) || owner == None) return std::nullopt;
  return owner;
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

std::optional<bool> X11Connection::viewable(XWindow window) {
  XWindowAttributes attributes{};
  if (!XGetWindowAttributes(dpy(display_), window, &attributes)) return std::nullopt;
  return attributes.map_state == IsViewable;
}

std::optional<Rect> X11Connection::clientArea(XWindow window) {
  XWindowAttributes attributes{};
  if (!XGetWindowAttributes(dpy(display_), window, &attributes)) return std::nullopt;
  int x = 0, y = 0;
  Window child = None;
  if (!XTranslateCoordinates(dpy(display_), window, root_, 0, 0, &x, &y, &child)) return std::nullopt;
  return Rect{static_cast<double>(x), static_cast<double>(y), static_cast<double>(attributes.width),
              static_cast<double>(attributes.height)};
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
  Status sent = XIconifyWindow(dpy(display_), window, DefaultScreen(dpy(display_)));
  XFlush(dpy(display_));
  return sent != 0;
}

bool X11Connection::requestMove(XWindow window, int x, int y) {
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

std::optional<RgbaImage> X11Connection::readScreen(int x, int y, int width, int height) {
  if (width <= 0 || height <= 0) return std::nullopt;
  RgbaImage image;
  image.width = width;
  image.height = height;
  image.rgba.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4, 0);
  for (std::size_t i = 3; i < image.rgba.size(); i += 4) image.rgba[i] = 255;

  Size screen = screenSize();
  int left = std::max(x, 0), top = std::max(y, 0);
  int right = std::min<int>(x + width, static_cast<int>(screen.width));
  int bottom = std::min<int>(y + height, static_cast<int>(screen.height));
  if (left >= right || top >= bottom) return image;

  XImage* shot = XGetImage(dpy(display_), root_, left, top, static_cast<unsigned>(right - left),
                           static_cast<unsigned>(bottom - top), AllPlanes, ZPixmap);
  if (!shot) return std::nullopt;
  const bool fast = shot->bits_per_pixel == 32 && shot->red_mask == 0xff0000 && shot->green_mask == 0xff00 &&
                    shot->blue_mask == 0xff && shot->byte_order == LSBFirst;
  for (int row = 0; row < bottom - top; ++row) {
    std::uint8_t* out = image.rgba.data() + ((static_cast<std::size_t>(row + top - y) * width) + (left - x)) * 4;
    if (fast) {
      const auto* in = reinterpret_cast<const std::uint8_t*>(shot->data + static_cast<std::size_t>(row) * shot->bytes_per_line);
      for (int column = 0; column < right - left; ++column, in += 4, out += 4) {
        out[0] = in[2];
        out[1] = in[1];
        out[2] = in[0];
      }
      continue;
    }
    for (int column = 0; column < right - left; ++column, out += 4) {
      unsigned long pixel = XGetPixel(shot, column, row);
      out[0] = channel(pixel, shot->red_mask);
      out[1] = channel(pixel, shot->green_mask);
      out[2] = channel(pixel, shot->blue_mask);
    }
  }
  XDestroyImage(shot);
  return image;
}

}  // namespace norvale::computer::x11
