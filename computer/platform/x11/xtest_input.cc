#include "computer/platform/x11/xtest_input.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <array>
#include <cmath>
#include <utility>

namespace norvale::computer::x11 {
namespace {

Display* dpy(X11Connection& connection) { return static_cast<Display*>(connection.display()); }

struct VirtualKey {
  std::uint16_t code;
  unsigned long keysym;
};

// Virtual key codes of a US keyboard and what they produce on X.
constexpr VirtualKey kVirtualKeys[] = {
    {0, XK_a}, {1, XK_s}, {2, XK_d}, {3, XK_f}, {4, XK_h}, {5, XK_g}, {6, XK_z}, {7, XK_x}, {8, XK_c},
    {9, XK_v}, {11, XK_b}, {12, XK_q}, {13, XK_w}, {14, XK_e}, {15, XK_r}, {16, XK_y}, {17, XK_t},
    {18, XK_1}, {19, XK_2}, {20, XK_3}, {21, XK_4}, {22, XK_6}, {23, XK_5}, {24, XK_equal}, {25, XK_9},
    {26, XK_7}, {27, XK_minus}, {28, XK_8}, {29, XK_0}, {30, XK_bracketright}, {31, XK_o}, {32, XK_u},
    {33, XK_bracketleft}, {34, XK_i}, {35, XK_p}, {36, XK_Return}, {37, XK_l}, {38, XK_j},
    {39, XK_apostrophe}, {40, XK_k}, {41, XK_semicolon}, {42, XK_backslash}, {43, XK_comma},
    {44, XK_slash}, {45, XK_n}, {46, XK_m}, {47, XK_period}, {48, XK_Tab}, {49, XK_space}, {50, XK_grave},
    {51, XK_BackSpace}, {53, XK_Escape}, {55, XK_Super_L}, {56, XK_Shift_L}, {57, XK_Caps_Lock},
    {58, XK_Alt_L}, {59, XK_Control_L}, {60, XK_Shift_R}, {61, XK_Alt_R}, {62, XK_Control_R},
    {64, XK_F17}, {65, XK_KP_Decimal}, {67, XK_KP_Multiply}, {69, XK_KP_Add}, {71, XK_Clear},
    {75, XK_KP_Divide}, {76, XK_KP_Enter}, {78, XK_KP_Subtract}, {79, XK_F18}, {80, XK_F19},
    {81, XK_KP_Equal}, {82, XK_KP_0}, {83, XK_KP_1}, {84, XK_KP_2}, {85, XK_KP_3}, {86, XK_KP_4},
    {87, XK_KP_5}, {88, XK_KP_6}, {89, XK_KP_7}, {90, XK_F20}, {91, XK_KP_8}, {92, XK_KP_9},
    {96, XK_F5}, {97, XK_F6}, {98, XK_F7}, {99, XK_F3}, {100, XK_F8}, {101, XK_F9}, {103, XK_F11},
    {105, XK_F13}, {106, XK_F16}, {107, XK_F14}, {109, XK_F10}, {111, XK_F12}, {113, XK_F15},
    {114, XK_Help}, {115, XK_Home}, {116, XK_Page_Up}, {117, XK_Delete}, {118, XK_F4}, {119, XK_End},
    {120, XK_F2}, {121, XK_Page_Down}, {122, XK_F1}, {123, XK_Left}, {124, XK_Right}, {125, XK_Down},
    {126, XK_Up},
};

constexpr std::pair<std::uint32_t, unsigned long> kModifierKeys[] = {
    {kModifierShift, XK_Shift_L}, {kModifierControl, XK_Control_L}, {kModifierAlt, XK_Alt_L},
    {kModifierSuper, XK_Super_L}};

// Characters the keyboard lacks borrow empty keycodes. A key keeps its
// character until it is the least recently used of all of them: with this
// many, a key is remapped only after dozens of other characters, long after
// the client has read the events typed with its earlier meaning.
constexpr std::size_t kMaxSpares = 96;

unsigned long keysymOf(char32_t codepoint) {
  // Latin-1 keysyms equal their code points; the rest use the Unicode range.
  if ((codepoint >= 0x20 && codepoint <= 0x7e) || (codepoint >= 0xa0 && codepoint <= 0xff)) return codepoint;
  switch (codepoint) {
    case U'\n': case U'\r': return XK_Return;
    case U'\t': return XK_Tab;
    case U'\b': return XK_BackSpace;
    default: return 0x01000000u + codepoint;
  }
}

}  // namespace

std::optional<unsigned long> keysymForVirtualKey(std::uint16_t keyCode) {
  for (const auto& key : kVirtualKeys) {
    if (key.code == keyCode) return key.keysym;
  }
  return std::nullopt;
}

std::unique_ptr<XTestInput> XTestInput::create(X11Connection& connection) {
  int event = 0, error = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(dpy(connection), &event, &error, &major, &minor)) return nullptr;
  return std::unique_ptr<XTestInput>(new XTestInput(connection));
}

XTestInput::XTestInput(X11Connection& connection) : connection_(connection) {}

XTestInput::~XTestInput() {
  bool changed = false;
  for (const Spare& spare : spares_) {
    if (!spare.keysym) continue;
    KeySym none[2] = {NoSymbol, NoSymbol};
    XChangeKeyboardMapping(dpy(connection_), static_cast<int>(spare.keycode), 2, none, 1);
    changed = true;
  }
  if (changed) XSync(dpy(connection_), False);
}

void XTestInput::sync() { XSync(dpy(connection_), False); }

void XTestInput::movePointer(double x, double y) {
  XTestFakeMotionEvent(dpy(connection_), -1, static_cast<int>(std::floor(x)), static_cast<int>(std::floor(y)),
                       CurrentTime);
  XFlush(dpy(connection_));
}

void XTestInput::modifiers(std::uint32_t held, bool press) {
  for (const auto& [flag, keysym] : kModifierKeys) {
    if (!(held & flag)) continue;
    KeyCode code = XKeysymToKeycode(dpy(connection_), keysym);
    if (code) XTestFakeKeyEvent(dpy(connection_), code, press, CurrentTime);
  }
}

void XTestInput::button(unsigned button, bool press, std::uint32_t held) {
  if (press) modifiers(held, true);
  XTestFakeButtonEvent(dpy(connection_), button, press, CurrentTime);
  if (!press) modifiers(held, false);
  XFlush(dpy(connection_));
}

void XTestInput::scroll(std::int32_t vertical, std::int32_t horizontal) {
  auto steps = [this](std::int32_t count, unsigned positive, unsigned negative) {
    unsigned which = count > 0 ? positive : negative;
    for (std::int64_t i = 0; i < std::llabs(count); ++i) {
      XTestFakeButtonEvent(dpy(connection_), which, True, CurrentTime);
      XTestFakeButtonEvent(dpy(connection_), which, False, CurrentTime);
    }
  };
  steps(vertical, 4, 5);
  steps(horizontal, 6, 7);
  XFlush(dpy(connection_));
}

bool XTestInput::key(unsigned long keysym, bool press, std::uint32_t held) {
  KeyCode code = XKeysymToKeycode(dpy(connection_), keysym);
  if (!code) return false;
  if (press) modifiers(held, true);
  XTestFakeKeyEvent(dpy(connection_), code, press, CurrentTime);
  if (!press) modifiers(held, false);
  XFlush(dpy(connection_));
  return true;
}

unsigned XTestInput::spareKeyFor(unsigned long keysym) {
  if (!sparesFound_) {
    sparesFound_ = true;
    int low = 0, high = 0, perCode = 0;
    XDisplayKeycodes(dpy(connection_), &low, &high);
    KeySym* map = XGetKeyboardMapping(dpy(connection_), static_cast<KeyCode>(low), high - low + 1, &perCode);
    if (!map) return 0;
    for (int code = high; code >= low && spares_.size() < kMaxSpares; --code) {
      bool empty = true;
      for (int i = 0; i < perCode; ++i) empty = empty && map[(code - low) * perCode + i] == NoSymbol;
      if (empty) spares_.push_back(Spare{static_cast<unsigned>(code), 0, 0});
    }
    XFree(map);
  }
  if (spares_.empty()) return 0;
  Spare* chosen = &spares_.front();
  for (Spare& spare : spares_) {
    if (spare.keysym == keysym) {
      spare.used = ++uses_;
      return spare.keycode;
    }
    if (spare.used < chosen->used) chosen = &spare;
  }
  KeySym both[2] = {keysym, keysym};
  XChangeKeyboardMapping(dpy(connection_), static_cast<int>(chosen->keycode), 2, both, 1);
  XSync(dpy(connection_), False);
  chosen->keysym = keysym;
  chosen->used = ++uses_;
  return chosen->keycode;
}

bool XTestInput::typeCodepoint(char32_t codepoint) {
  Display* display = dpy(connection_);
  unsigned long keysym = keysymOf(codepoint);
  KeyCode code = XKeysymToKeycode(display, keysym);
  if (code) {
    // Level 0 plain, level 1 with Shift; anything else goes on the spare key.
    if (XkbKeycodeToKeysym(display, code, 0, 0) == keysym) {
      XTestFakeKeyEvent(display, code, True, CurrentTime);
      XTestFakeKeyEvent(display, code, False, CurrentTime);
      return true;
    }
    if (XkbKeycodeToKeysym(display, code, 0, 1) == keysym) {
      KeyCode shift = XKeysymToKeycode(display, XK_Shift_L);
      XTestFakeKeyEvent(display, shift, True, CurrentTime);
      XTestFakeKeyEvent(display, code, True, CurrentTime);
      XTestFakeKeyEvent(display, code, False, CurrentTime);
      XTestFakeKeyEvent(display, shift, False, CurrentTime);
      return true;
    }
  }
  unsigned spare = spareKeyFor(keysym);
  if (!spare) return false;
  XTestFakeKeyEvent(display, spare, True, CurrentTime);
  XTestFakeKeyEvent(display, spare, False, CurrentTime);
  return true;
}

void XTestInput::typeCharacters(const std::u16string& characters) {
  for (std::size_t i = 0; i < characters.size(); ++i) {
    char32_t c = characters[i];
    if (c >= 0xd800 && c <= 0xdbff && i + 1 < characters.size()) {
      char32_t low = characters[i + 1];
      if (low >= 0xdc00 && low <= 0xdfff) {
        c = 0x10000 + ((c - 0xd800) << 10) + (low - 0xdc00);
        ++i;
      }
    }
    typeCodepoint(c);
  }
  XFlush(dpy(connection_));
}

}  // namespace norvale::computer::x11
