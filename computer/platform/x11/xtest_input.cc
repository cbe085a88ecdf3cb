#include "computer/platform/x11/xtest_input.h"

#include "computer/vocabulary/clocks.h"
#include "shared/utf16.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

namespace norvale::computer::x11 {
namespace {

Display* dpy(X11Connection& connection) { return static_cast<Display*>(connection.display()); }

constexpr std::pair<std::uint32_t, unsigned long> kModifierKeys[] = {{kModifierShift, XK_Shift_L},
                                                                     {kModifierControl, XK_Control_L},
                                                                     {kModifierAlt, XK_Alt_L},
                                                                     {kModifierSuper, XK_Super_L}};

// Characters the keyboard lacks borrow empty keycodes. A key keeps its
// character until it is the least recently used of all of them: with this
// many, a key is remapped only after dozens of other characters, long after
// the client has read the events typed with its earlier meaning.
constexpr std::size_t kMaxSpares = 96;

// The keyboard's state is read again after this long, and for a key
// without characters (Return, Tab, a shortcut) its mapping too (a text
// reads both at its start): a person needs longer to switch the group,
// press Caps Lock or load another layout, and characters go out without
// waiting for the server, where a round trip costs a millisecond or more
// on a loaded machine.
constexpr double kStateReuse = 0.05;
constexpr double kKeyboardReuse = 0.05;

// Characters no key can type as themselves: control characters (a key
// would act, not insert) and halves of surrogate pairs.
bool producible(char32_t codepoint) {
  if (codepoint < 0x20 || (codepoint >= 0x7f && codepoint < 0xa0)) return false;
  return !(codepoint >= 0xd800 && codepoint <= 0xdfff) && codepoint <= 0x10ffff;
}

// The group of a key when the keyboard is in `group`, as the server picks
// it for a key with fewer groups; none for a key without symbols.
std::optional<unsigned> keyGroup(XkbDescPtr keyboard, unsigned keycode, unsigned group) {
  const unsigned count = XkbKeyNumGroups(keyboard, keycode);
  if (count == 0) return std::nullopt;
  if (group < count) return group;
  const unsigned info = XkbKeyGroupInfo(keyboard, keycode);
  switch (XkbOutOfRangeGroupAction(info)) {
    case XkbClampIntoRange:
      return count - 1;
    case XkbRedirectIntoRange: {
      const unsigned target = XkbOutOfRangeGroupNumber(info);
      return target < count ? target : 0;
    }
    default:
      return group % count;
  }
}

// What a key types with these effective modifiers and group, as clients
// read it: the key type's level, then Caps Lock's upper case when the type
// leaves Lock unused.
KeySym produced(XkbDescPtr keyboard, unsigned keycode, unsigned mods, unsigned group) {
  unsigned consumed = 0;
  KeySym sym = NoSymbol;
  if (!XkbTranslateKeyCode(keyboard, static_cast<KeyCode>(keycode), XkbBuildCoreState(mods, group), &consumed, &sym))
    return NoSymbol;
  if ((mods & LockMask) && !(consumed & LockMask)) {
    KeySym lower = NoSymbol, upper = NoSymbol;
    XConvertCase(sym, &lower, &upper);
    sym = upper;
  }
  return sym;
}

unsigned long keysymOf(char32_t codepoint) {
  // Latin-1 keysyms equal their code points; the rest use the Unicode range.
  if ((codepoint >= 0x20 && codepoint <= 0x7e) || (codepoint >= 0xa0 && codepoint <= 0xff)) return codepoint;
  switch (codepoint) {
    case U'\n':
    case U'\r':
      return XK_Return;
    case U'\t':
      return XK_Tab;
    case U'\b':
      return XK_BackSpace;
    default:
      return 0x01000000u + codepoint;
  }
}

}  // namespace

std::unique_ptr<XTestInput> XTestInput::create(X11Connection& connection) {
  int event = 0, error = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(dpy(connection), &event, &error, &major, &minor)) return nullptr;
  return std::unique_ptr<XTestInput>(new XTestInput(connection));
}

XTestInput::XTestInput(X11Connection& connection) : connection_(connection) {}

XTestInput::~XTestInput() {
  if (keyboard_) XkbFreeKeyboard(keyboard_, 0, True);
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
  unsigned code = 0;
  if (press) {
    // Shortcuts name the key by what it types in the layout in use: "z" is
    // a different key in the second group of us,de.
    if (loadKeyboard(Reuse::Recent)) code = keyInGroup(keysym, state().group).value_or(0);
    if (!code) code = XKeysymToKeycode(dpy(connection_), keysym);
    if (code) pressed_[keysym] = code;
  } else if (auto down = pressed_.find(keysym); down != pressed_.end()) {
    code = down->second;
  } else {
    code = XKeysymToKeycode(dpy(connection_), keysym);
  }
  if (!code) return false;
  if (press) modifiers(held, true);
  XTestFakeKeyEvent(dpy(connection_), code, press, CurrentTime);
  if (!press) modifiers(held, false);
  XFlush(dpy(connection_));
  return true;
}

void XTestInput::findSpares() {
  sparesFound_ = true;
  int low = 0, high = 0, perCode = 0;
  XDisplayKeycodes(dpy(connection_), &low, &high);
  KeySym* map = XGetKeyboardMapping(dpy(connection_), static_cast<KeyCode>(low), high - low + 1, &perCode);
  if (!map) return;
  for (int code = high; code >= low && spares_.size() < kMaxSpares; --code) {
    bool empty = true;
    for (int i = 0; i < perCode; ++i) empty = empty && map[(code - low) * perCode + i] == NoSymbol;
    if (empty) {
      spares_.push_back(Spare{static_cast<unsigned>(code), 0, 0, 0});
      if (static_cast<std::size_t>(code) < isSpare_.size()) isSpare_[code] = true;
    }
  }
  XFree(map);
}

unsigned XTestInput::spareKeyFor(unsigned long wanted, const State& now) {
  if (!sparesFound_) findSpares();
  if (spares_.empty()) return 0;
  // Clients upper-case what a key types under Caps Lock themselves (GTK
  // even on a key whose two levels are the same lower-case letter), except
  // on the first level of a letter's key reached with Shift and Lock. So a
  // lower-case letter under Caps Lock goes on a key that holds both its
  // cases, typed with Shift; anything else on a key that holds it on both
  // levels, which types it whatever Shift and Lock are.
  KeySym keysym = wanted, upper = wanted;
  KeySym lower = NoSymbol, upperCase = NoSymbol;
  XConvertCase(wanted, &lower, &upperCase);
  if ((now.mods & LockMask) && lower == wanted && upperCase != wanted) upper = upperCase;
  Spare* chosen = &spares_.front();
  for (Spare& spare : spares_) {
    if (spare.keysym == keysym && spare.second == upper) {
      spare.used = ++uses_;
      return spare.keycode;
    }
    if (spare.used < chosen->used) chosen = &spare;
  }
  if (keyboard_) {
    // The symbols in every group, in the type of letters (Shift and Lock
    // choose the level), so the group does not change what the key types.
    XkbDescPtr keyboard = keyboard_;
    unsigned groups = 1;
    for (unsigned code = keyboard->min_key_code; code <= keyboard->max_key_code; ++code)
      groups = std::max<unsigned>(groups, XkbKeyNumGroups(keyboard, code));
    groups = std::min<unsigned>(groups, XkbNumKbdGroups);
    KeySym* syms = XkbResizeKeySyms(keyboard, static_cast<int>(chosen->keycode), static_cast<int>(groups * 2));
    if (!syms) return 0;
    XkbSymMapPtr map = &keyboard->map->key_sym_map[chosen->keycode];
    for (unsigned group = 0; group < groups; ++group) {
      map->kt_index[group] = XkbAlphabeticIndex;
      syms[group * 2] = keysym;
      syms[group * 2 + 1] = upper;
    }
    map->group_info = XkbSetGroupInfo(groups, XkbWrapIntoRange, 0);
    map->width = 2;
    XkbMapChangesRec changes{};
    changes.changed = XkbKeySymsMask;
    changes.first_key_sym = static_cast<KeyCode>(chosen->keycode);
    changes.num_key_syms = 1;
    // Left to itself the server would give two equal symbols a one-level
    // type, which leaves Lock to the client's upper-casing.
    if (keyboard->server && keyboard->server->c_explicit) {
      keyboard->server->c_explicit[chosen->keycode] |= XkbExplicitKeyTypesMask;
      changes.changed |= XkbExplicitComponentsMask;
      changes.first_key_explicit = static_cast<KeyCode>(chosen->keycode);
      changes.num_key_explicit = 1;
    }
    XkbChangeMap(dpy(connection_), keyboard, &changes);
  } else {
    KeySym both[2] = {keysym, upper};
    XChangeKeyboardMapping(dpy(connection_), static_cast<int>(chosen->keycode), 2, both, 1);
  }
  XSync(dpy(connection_), False);
  chosen->keysym = keysym;
  chosen->second = upper;
  chosen->used = ++uses_;
  return chosen->keycode;
}

bool XTestInput::typeCodepoint(char32_t codepoint) {
  Display* display = dpy(connection_);
  const unsigned long keysym = keysymOf(codepoint);
  // The state is looked at for every character (read anew every 50
  // milliseconds): the user may switch the group or Caps Lock meanwhile.
  // The mapping is read at the start of every text (canType).
  std::optional<Choice> choice;
  if (keyboard_ || loadKeyboard(Reuse::Never)) choice = choose(keysym, state());
  if (choice) {
    for (unsigned modifier : choice->modifierKeys)
      if (modifier) XTestFakeKeyEvent(display, modifier, True, CurrentTime);
    XTestFakeKeyEvent(display, choice->keycode, True, CurrentTime);
    XTestFakeKeyEvent(display, choice->keycode, False, CurrentTime);
    for (int i = 1; i >= 0; --i)
      if (choice->modifierKeys[i]) XTestFakeKeyEvent(display, choice->modifierKeys[i], False, CurrentTime);
    return true;
  }
  const State now = keyboard_ ? state() : State{};
  unsigned spare = spareKeyFor(keysym, now);
  if (!spare) return false;
  // Shift when the keyboard's state would give the other case.
  KeyCode shift = 0;
  if (keyboard_) {
    if (produced(keyboard_, spare, now.mods, now.group) != keysym) {
      std::optional<ModifierKey> key = modifierKey(XK_Shift_L, now.group);
      if (key && produced(keyboard_, spare, now.mods | key->mask, now.group) == keysym)
        shift = static_cast<KeyCode>(key->keycode);
    }
  }
  if (shift) XTestFakeKeyEvent(display, shift, True, CurrentTime);
  XTestFakeKeyEvent(display, spare, True, CurrentTime);
  XTestFakeKeyEvent(display, spare, False, CurrentTime);
  if (shift) XTestFakeKeyEvent(display, shift, False, CurrentTime);
  return true;
}

bool XTestInput::loadKeyboard(Reuse reuse) {
  const double now = monotonicSeconds();
  if (reuse == Reuse::Recent && keyboard_ && now >= keyboardAt_ && now - keyboardAt_ < kKeyboardReuse) return true;
  stateAt_ = -1;
  XkbDescPtr fresh =
      XkbGetMap(dpy(connection_),
                XkbKeyTypesMask | XkbKeySymsMask | XkbKeyActionsMask | XkbModifierMapMask | XkbExplicitComponentsMask,
                XkbUseCoreKbd);
  if (!fresh) return keyboard_ != nullptr;
  if (keyboard_) XkbFreeKeyboard(keyboard_, 0, True);
  keyboard_ = fresh;
  keyboardAt_ = now;
  choices_.clear();
  // A new keymap (setxkbmap) may have taken a spare key or wiped what it
  // held.
  std::vector<Spare> kept;
  for (Spare spare : spares_) {
    const unsigned code = spare.keycode;
    const bool inRange = code >= fresh->min_key_code && code <= fresh->max_key_code;
    if (!inRange || XkbKeyNumGroups(fresh, code) == 0) {
      spare.keysym = spare.second = 0;
      spare.used = 0;
    } else if (!spare.keysym || XkbKeySymEntry(fresh, code, 0, 0) != spare.keysym ||
               XkbKeyGroupWidth(fresh, code, 0) < 2 || XkbKeySymEntry(fresh, code, 1, 0) != spare.second) {
      if (code < isSpare_.size()) isSpare_[code] = false;
      continue;
    }
    kept.push_back(spare);
  }
  spares_ = std::move(kept);
  // Keys the new keymap left empty join them.
  if (sparesFound_) {
    for (unsigned code = fresh->max_key_code; code >= fresh->min_key_code && spares_.size() < kMaxSpares; --code) {
      if (code < isSpare_.size() && !isSpare_[code] && XkbKeyNumGroups(fresh, code) == 0) {
        spares_.push_back(Spare{code, 0, 0, 0});
        isSpare_[code] = true;
      }
    }
  }
  return true;
}

XTestInput::State XTestInput::state() {
  const double now = monotonicSeconds();
  if (stateAt_ >= 0 && now >= stateAt_ && now - stateAt_ < kStateReuse) return state_;
  XkbStateRec read{};
  if (XkbGetState(dpy(connection_), XkbUseCoreKbd, &read) != Success) return {};
  state_ = State{read.group, read.mods};
  // A latch ends with the next key: such a state is good for one key only.
  stateAt_ = read.latched_mods || read.latched_group ? -1 : now;
  return state_;
}

std::optional<unsigned> XTestInput::keyInGroup(unsigned long keysym, unsigned group) {
  XkbDescPtr keyboard = keyboard_;
  for (unsigned code = keyboard->min_key_code; code <= keyboard->max_key_code; ++code) {
    if (code < isSpare_.size() && isSpare_[code]) continue;
    if (produced(keyboard, code, 0, group) == keysym) return code;
  }
  return std::nullopt;
}

std::optional<XTestInput::ModifierKey> XTestInput::modifierKey(unsigned long keysym, unsigned group) {
  XkbDescPtr keyboard = keyboard_;
  for (unsigned code = keyboard->min_key_code; code <= keyboard->max_key_code; ++code) {
    std::optional<unsigned> keyGroupNow = keyGroup(keyboard, code, group);
    if (!keyGroupNow || XkbKeySymEntry(keyboard, code, 0, *keyGroupNow) != keysym) continue;
    // The modifiers the key's action sets (virtual ones resolved by the
    // server), else its modifier map entry.
    unsigned mask = keyboard->map->modmap ? keyboard->map->modmap[code] : 0;
    if (keyboard->server && XkbKeyHasActions(keyboard, code)) {
      XkbAction* action = XkbKeyActionEntry(keyboard, code, 0, *keyGroupNow);
      if (action && action->type == XkbSA_SetMods && action->mods.mask) mask = action->mods.mask;
    }
    if (mask) return ModifierKey{code, mask};
  }
  return std::nullopt;
}

std::optional<XTestInput::Choice> XTestInput::choose(unsigned long keysym, const State& now) {
  const std::uint64_t cacheKey = (static_cast<std::uint64_t>(keysym) << 16) | (now.group << 8) | (now.mods & 0xff);
  if (auto known = choices_.find(cacheKey); known != choices_.end()) return known->second;
  XkbDescPtr keyboard = keyboard_;
  std::optional<ModifierKey> shift = modifierKey(XK_Shift_L, now.group);
  if (!shift) shift = modifierKey(XK_Shift_R, now.group);
  std::optional<ModifierKey> third = modifierKey(XK_ISO_Level3_Shift, now.group);
  // Fewest modifiers first: plain, Shift, third level, both.
  struct Held {
    unsigned mask;
    unsigned keys[2];
  };
  std::vector<Held> candidates{{0, {0, 0}}};
  if (shift) candidates.push_back({shift->mask, {shift->keycode, 0}});
  if (third) candidates.push_back({third->mask, {third->keycode, 0}});
  if (shift && third) candidates.push_back({shift->mask | third->mask, {shift->keycode, third->keycode}});
  std::optional<Choice> found;
  for (const Held& held : candidates) {
    for (unsigned code = keyboard->min_key_code; code <= keyboard->max_key_code && !found; ++code) {
      if (code < isSpare_.size() && isSpare_[code]) continue;
      if (produced(keyboard, code, now.mods | held.mask, now.group) == keysym)
        found = Choice{code, {held.keys[0], held.keys[1]}};
    }
    if (found) break;
  }
  choices_.emplace(cacheKey, found);
  return found;
}

bool XTestInput::canType(const std::u16string& characters) {
  const bool loaded = loadKeyboard(Reuse::Never);
  const State now = loaded ? state() : State{};
  const std::optional<std::u32string> text = codePoints(characters);
  if (!text) return false;
  bool spareNeeded = false;
  for (char32_t codepoint : *text) {
    if (!producible(codepoint)) return false;
    if (!loaded || !choose(keysymOf(codepoint), now)) spareNeeded = true;
  }
  if (!spareNeeded) return true;
  if (!sparesFound_) findSpares();
  return !spares_.empty();
}

void XTestInput::typeCharacters(const std::u16string& characters) {
  // canType refuses a lone surrogate; nothing of such a text is typed.
  if (const std::optional<std::u32string> text = codePoints(characters))
    for (char32_t codepoint : *text) typeCodepoint(codepoint);
  XFlush(dpy(connection_));
}

}  // namespace norvale::computer::x11
