// Typing on a real X server whatever state the keyboard is in: two layouts
// with the second group active, Caps Lock on, no spare key left. What
// arrived is read back from the probe application through AT-SPI.
#include "computer/platform/x11/test_desktop.h"
#include "computer/platform/x11/x11_desktop.h"
#include "computer/vocabulary/asio_loop.h"

#include <gtest/gtest.h>

#include <chrono>

// After the test framework: Xlib's macros (None, Bool) clash with its names.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace norvale::computer::x11 {
namespace {

using testing::ChildProcess;
using testing::TestDesktop;
using testing::waitUntil;

std::optional<std::string> valueOf(Platform& p, const AXElement& e) {
  AXRead r = p.axAttribute(e, "AXValue");
  if (const auto* v = r.as<std::string>()) return *v;
  return std::nullopt;
}

std::u16string utf16(const std::string& text) {
  std::u16string out;
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    const int length = byte < 0x80 ? 1 : byte < 0xe0 ? 2 : byte < 0xf0 ? 3 : 4;
    char32_t c = length == 1 ? byte : byte & (0x7f >> length);
    for (int k = 1; k < length; ++k) c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3f);
    i += length;
    if (c >= 0x10000) {
      out += static_cast<char16_t>(0xd800 + ((c - 0x10000) >> 10));
      out += static_cast<char16_t>(0xdc00 + ((c - 0x10000) & 0x3ff));
    } else {
      out += static_cast<char16_t>(c);
    }
  }
  return out;
}

// The keyboard as a user leaves it: a layout, a locked group, Caps Lock. Set
// through a connection of the test's own; each test puts back the US layout
// without locks.
constexpr unsigned kCapsLock = 1 << 1;   // LockMask
constexpr unsigned kShiftLock = 1 << 0;  // ShiftMask, as a Shift Lock key locks it
constexpr unsigned kNumLock = 1 << 4;    // Mod2Mask, where the layouts put Num Lock

class KeyboardState {
 public:
  KeyboardState() : display_(XOpenDisplay(nullptr)) {}
  ~KeyboardState() {
    set("us", 0, 0);
    XCloseDisplay(display_);
  }
  // `locks`: any of kCapsLock, kShiftLock, kNumLock.
  void set(const std::string& layouts, unsigned group, unsigned locks) {
    ASSERT_TRUE(testing::runCommand({"setxkbmap", "-layout", layouts})) << layouts;
    XkbLockGroup(display_, XkbUseCoreKbd, group);
    XkbLockModifiers(display_, XkbUseCoreKbd, kCapsLock | kShiftLock | kNumLock, locks);
    XSync(display_, False);
    XkbStateRec state{};
    XkbGetState(display_, XkbUseCoreKbd, &state);
    ASSERT_EQ(state.group, group);
    ASSERT_EQ(state.locked_mods & (kCapsLock | kShiftLock | kNumLock), locks);
  }
  // Gives every key without symbols one, as a keyboard with no key to spare.
  void fillEmptyKeys() {
    int low = 0, high = 0, perCode = 0;
    XDisplayKeycodes(display_, &low, &high);
    KeySym* map = XGetKeyboardMapping(display_, static_cast<KeyCode>(low), high - low + 1, &perCode);
    for (int code = low; code <= high; ++code) {
      bool empty = true;
      for (int i = 0; i < perCode; ++i) empty = empty && map[(code - low) * perCode + i] == NoSymbol;
      KeySym taken = XK_F35;
      if (empty) XChangeKeyboardMapping(display_, code, 1, &taken, 1);
    }
    XFree(map);
    XSync(display_, False);
  }

 private:
  Display* display_;
};

class ExactTyping : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    TestDesktop::get();
    desktop = X11Desktop::open().release();
    ASSERT_NE(desktop, nullptr);
  }
  static void TearDownTestSuite() {
    delete desktop;
    desktop = nullptr;
  }

  // The probe's name field, focused and empty.
  void SetUp() override {
    probe = std::make_unique<ChildProcess>(TestDesktop::get().probeCommand({"--title", "Typing"}));
    ASSERT_TRUE(waitUntil([&] { return (field = nameField()) != nullptr; })) << "no accessible name field";
    ASSERT_EQ(desktop->axSetAttribute(field, "AXFocused", AXNumber{1, true}), kAXSuccess);
    ASSERT_TRUE(waitUntil([&] {
      AXRead focused = desktop->axAttribute(field, "AXFocused");
      return focused.as<AXNumber>() && focused.as<AXNumber>()->value == 1;
    }));
    clear();
  }

  AXElement nameField() {
    AXElement app = desktop->axApplication(probe->pid());
    if (!app) return nullptr;
    std::vector<AXElement> all{app};
    for (std::size_t i = 0; i < all.size() && all.size() < 500; ++i) {
      AXRead role = desktop->axAttribute(all[i], "AXRole");
      AXRead subrole = desktop->axAttribute(all[i], "AXSubrole");
      if (role.as<std::string>() && *role.as<std::string>() == "AXTextField" &&
          !(subrole.as<std::string>() && *subrole.as<std::string>() == "AXSecureTextField"))
        return all[i];
      AXRead read = desktop->axAttribute(all[i], "AXChildren");
      if (const auto* children = read.as<AXElementList>()) {
        const AXElementList found = *children;
        all.insert(all.end(), found.begin(), found.end());
      }
    }
    return nullptr;
  }

  void clear() {
    ASSERT_EQ(desktop->axSetAttribute(field, "AXValue", std::string()), kAXSuccess);
    ASSERT_TRUE(waitUntil([&] { return valueOf(*desktop, field) == ""; }));
  }

  // Types as "type_text" does: asks first, then one stroke per character,
  // then waits until the application has taken the keys.
  bool type(const std::string& text) {
    const std::u16string characters = utf16(text);
    if (!desktop->canTypeExactly(characters)) return false;
    for (std::size_t i = 0; i < characters.size(); ++i) {
      std::u16string character(1, characters[i]);
      if (characters[i] >= 0xd800 && characters[i] <= 0xdbff && i + 1 < characters.size()) character += characters[++i];
      for (bool down : {true, false}) {
        auto event = desktop->createKeyboardEvent(0, down);
        event->characters = character;
        desktop->postEvent(*event);
      }
    }
    settle();
    return true;
  }

  void settle() {
    AsioLoop loop;
    bool done = false;
    loop.spawn([](X11Desktop& desktop, bool& done) -> Task<void> {
      co_await desktop.keysTaken(Platform::KeysTaken::Shown);
      done = true;
    }(*desktop, done));
    // The wait ends by itself within its bound; this only keeps a broken
    // one from holding the test.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done && std::chrono::steady_clock::now() < end) loop.runOneFor(std::chrono::milliseconds(10));
    ASSERT_TRUE(done);
  }

  void pressKey(std::uint16_t keyCode) {
    for (bool down : {true, false}) desktop->postEvent(*desktop->createKeyboardEvent(keyCode, down));
    settle();
  }

  // The field's text once it has as many characters as `expected`.
  std::string arrived(const std::string& expected) {
    waitUntil([&] { return utf16(valueOf(*desktop, field).value_or("")).size() >= utf16(expected).size(); }, 5);
    return valueOf(*desktop, field).value_or("?");
  }

  static X11Desktop* desktop;
  std::unique_ptr<ChildProcess> probe;
  AXElement field;
  KeyboardState keyboard;
};
X11Desktop* ExactTyping::desktop = nullptr;

TEST_F(ExactTyping, TextArrivesExactlyInEveryGroupUnderCapsLockAndShiftLock) {
  struct Case {
    const char* layouts;
    unsigned group;
    unsigned locks;
    const char* text;
  };
  const Case cases[] = {
      {"us,de", 1, 0, "yz Yz @ / : ; = ? ( ) \u00e9"},
      {"us", 0, kCapsLock, "abc ABC xyz"},
      {"us,de", 1, kCapsLock, "yz Yz \u00f6\u00d6 \u00e4\u00c4 @ { } ~ | \\ \u00e9\u00c9 \u20ac"},
      {"us,de", 0, kCapsLock, "Qwertz \u00fc\u00dc 12!"},
      // Characters neither layout has: on spare keys, unchanged by Caps Lock.
      {"us", 0, kCapsLock, "\u00e9 \u00f1 \u0153 \u20ac \u2713 \u00e9"},
      {"us,de", 1, 0, "\u0153\u0152 \u2713"},
      // Shift locked: what needs no Shift goes on spare keys.
      {"us", 0, kShiftLock, "abc ABC \u00e9\u00c9 1!"},
      {"us,de", 1, kShiftLock | kCapsLock, "yz YZ \u00e9 \u00f6"},
      {"us", 0, kNumLock | kCapsLock, "7 8 9 / * - + . abc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.layouts) + " group " + std::to_string(c.group) + " locks " + std::to_string(c.locks));
    keyboard.set(c.layouts, c.group, c.locks);
    clear();
    ASSERT_TRUE(type(c.text));
    EXPECT_EQ(arrived(c.text), c.text);
  }
}

TEST_F(ExactTyping, PressKeyMapsTheKeyInTheActiveGroup) {
  keyboard.set("us,de", 1, 0);
  pressKey(6);   // "z"
  pressKey(16);  // "y"
  pressKey(0);   // "a"
  EXPECT_EQ(arrived("zya"), "zya");
}

TEST_F(ExactTyping, TextTheKeyboardCannotTypeIsRefusedBeforeAnyKey) {
  keyboard.set("us,de", 1, kCapsLock);
  EXPECT_FALSE(type("ab\acd"));
  EXPECT_FALSE(type("ab\x1b"));
  keyboard.fillEmptyKeys();
  EXPECT_FALSE(type("ab \u0153 cd"));  // on neither layout, and no key to spare
  ASSERT_TRUE(type("ok"));             // what the layouts have still goes, and alone
  EXPECT_EQ(arrived("ok"), "ok");
}

// The call returns once the application has taken the keys: the field reads
// complete at once, also when characters needed spare keys (a keymap change
// the application handles first).
TEST_F(ExactTyping, TheFieldIsCompleteWhenTypingReturns) {
  const std::string texts[] = {"J\u00fcrgen \u2713 \u0153uvre", "plain ascii text typed fast",
                               "\u20ac\u00a3\u00a5 \u2603 \u0107\u010d\u0161"};
  for (int round = 0; round < 8; ++round) {
    for (const std::string& text : texts) {
      SCOPED_TRACE(text);
      clear();
      ASSERT_TRUE(type(text));
      EXPECT_EQ(valueOf(*desktop, field), text);
    }
  }
}

}  // namespace
}  // namespace norvale::computer::x11
