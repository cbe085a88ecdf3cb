#include "computer/platform/gnome/shell_windows.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

namespace norvale::computer::gnome {
namespace {

// A variant from GVariant text, as `gdbus call` prints the extension's answers.
struct Parsed {
  explicit Parsed(const std::string& text) : v(g_variant_parse(nullptr, text.c_str(), nullptr, nullptr, nullptr)) {
    EXPECT_NE(v, nullptr) << text;
  }
  ~Parsed() {
    if (v) g_variant_unref(v);
  }
  GVariant* v;
};

std::string windowText(const std::string& overrides = "") {
  std::string base =
      "'id': <uint64 2809005550>, 'pid': <12935>, 'app_id': <'org.gnome.TextEditor'>, "
      "'wm_class': <'zenity'>, 'wm_class_instance': <'zenity'>, 'title': <'Hello there'>, "
      "'frame': <(37, 77, 200, 157)>, 'buffer': <(11, 54, 252, 209)>, 'type': <'normal'>, "
      "'transient_for': <uint64 0>, 'minimized': <false>, 'shown': <true>, 'focused': <true>, "
      "'wayland': <true>";
  return "{" + (overrides.empty() ? base : overrides + ", " + base) + "}";
}

TEST(ShellWindowsParse, AWindowListAsTheExtensionSendsIt) {
  Parsed answer("(uint32 13, [" + windowText() + "])");
  auto list = parseWindows(answer.v);
  ASSERT_TRUE(list);
  EXPECT_EQ(list->serial, 13u);
  ASSERT_EQ(list->frontToBack.size(), 1u);
  const ShellWindow& w = list->frontToBack[0];
  EXPECT_EQ(w.id, 2809005550u);
  EXPECT_EQ(w.pid, 12935);
  EXPECT_EQ(w.appID, "org.gnome.TextEditor");
  EXPECT_EQ(w.title, "Hello there");
  EXPECT_EQ(w.frame, (Rect{37, 77, 200, 157}));
  EXPECT_EQ(w.buffer, (Rect{11, 54, 252, 209}));
  EXPECT_TRUE(w.focused && w.shown && w.wayland && !w.minimized);
}

TEST(ShellWindowsParse, MalformedAnswersAreRefusedWhole) {
  std::string longTitle(kMaxTextBytes + 1, 'x');
  std::string manyWindows;
  for (std::size_t i = 0; i <= kMaxWindows; ++i) manyWindows += (i ? ", " : "") + windowText();
  struct Case {
    const char* what;
    std::string text;
  } cases[] = {
      {"a missing member", "(uint32 1, [{'id': <uint64 5>}])"},
      {"a member of the wrong type", "(uint32 1, [" + windowText("'pid': <'12'>") + "])"},
      {"window id 0", "(uint32 1, [" + windowText("'id': <uint64 0>") + "])"},
      {"a negative size", "(uint32 1, [" + windowText("'frame': <(0, 0, -1, 5)>") + "])"},
      {"a title past the bound", "(uint32 1, [" + windowText("'title': <'" + longTitle + "'>") + "])"},
      {"more windows than the bound", "(uint32 1, [" + manyWindows + "])"},
      {"the wrong signature", "(uint32 1, @a{sv} {})"},
  };
  for (const auto& c : cases) {
    Parsed answer(c.text);
    EXPECT_FALSE(parseWindows(answer.v)) << c.what;
  }
  EXPECT_FALSE(parseWindows(nullptr));
}

TEST(ShellWindowsParse, PicksAndInputStates) {
  struct PickCase {
    const char* text;
    std::optional<ShellPick::Kind> kind;
    std::uint64_t window;
  } picks[] = {
      {"({'window': <uint64 7>},)", ShellPick::Kind::Window, 7},
      {"({'shell': <true>},)", ShellPick::Kind::Shell, 0},
      {"({'grab': <true>},)", ShellPick::Kind::Grab, 0},
      {"({'nothing': <true>},)", ShellPick::Kind::Nothing, 0},
      {"({'window': <uint64 0>},)", std::nullopt, 0},
      {"({'window': <7>},)", std::nullopt, 0},
      {"(@a{sv} {},)", std::nullopt, 0},
  };
  for (const auto& c : picks) {
    Parsed answer(c.text);
    auto pick = parsePick(answer.v);
    ASSERT_EQ(pick.has_value(), c.kind.has_value()) << c.text;
    if (pick) {
      EXPECT_EQ(pick->kind, *c.kind) << c.text;
      EXPECT_EQ(pick->window, c.window) << c.text;
    }
  }

  auto state = [](const std::string& text) {
    Parsed answer(text);
    return parseInputState(answer.v);
  };
  auto typing = state(
      "({'focus_window': <uint64 9>, 'shell_key_focus': <false>, 'grab': <false>, 'modal': <false>, "
      "'locked': <false>, 'xkb_layout': <'de+nodeadkeys'>},)");
  ASSERT_TRUE(typing);
  EXPECT_EQ(typing->xkbLayout, "de+nodeadkeys");
  EXPECT_TRUE(typing->keysReachFocus());
  // The overview at start-up: the shell holds a grab and no window the keys.
  auto overview = state(
      "({'focus_window': <uint64 0>, 'shell_key_focus': <false>, 'grab': <true>, 'modal': <true>, "
      "'locked': <false>, 'xkb_layout': <''>},)");
  ASSERT_TRUE(overview);
  EXPECT_FALSE(overview->keysReachFocus());
  EXPECT_FALSE(state("({'focus_window': <uint64 9>},)"));
}

}  // namespace
}  // namespace norvale::computer::gnome
