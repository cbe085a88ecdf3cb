#include "computer/act/keyboard_tools.h"

#include "computer/act/act_test_support.h"

#include <gmock/gmock.h>

namespace norvale::computer {
namespace {

using ::testing::ElementsAre;

const std::string kFamily = "\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466";  // 11 UTF-16 units

// "<key>" for a stroke without units, else its units as UTF-8 text.
std::string shown(const TextStroke& stroke) {
  if (!stroke.unicode) return "<" + std::to_string(stroke.keyCode) + ">";
  std::string out;
  for (std::size_t i = 0; i < stroke.unicode->size(); ++i) {
    char32_t c = (*stroke.unicode)[i];
    if (c >= 0xD800 && c < 0xDC00) c = 0x10000 + ((c - 0xD800) << 10) + ((*stroke.unicode)[++i] - 0xDC00);
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      out += "U+" + std::to_string(static_cast<unsigned>(c));
    }
  }
  return out;
}

std::vector<std::string> strokesOf(const std::string& text) {
  std::vector<std::string> out;
  for (const TextStroke& stroke : textStrokes(text)) out.push_back(shown(stroke));
  return out;
}

// The chunks as their sizes in strokes.
std::vector<std::size_t> chunkSizes(const std::string& text) {
  std::vector<std::size_t> out;
  for (const TextChunk& chunk : textChunks(textStrokes(text))) out.push_back(chunk.size());
  return out;
}

TEST(TextStrokes, OnePerCharacter) {
  EXPECT_THAT(strokesOf("h\u00e9llo"), ElementsAre("h", "U+233", "l", "l", "o"));
  EXPECT_THAT(strokesOf("e\u0301!"), ElementsAre("eU+769", "!"));
  EXPECT_THAT(strokesOf("a\r\nb\rc\nd\te"), ElementsAre("a", "<36>", "b", "<36>", "c", "<36>", "d", "<48>", "e"));
  EXPECT_THAT(strokesOf("\n\u0301"), ElementsAre("<36>", "U+769"));
  ASSERT_EQ(textStrokes(kFamily).size(), 1u);
  EXPECT_EQ(textStrokes(kFamily).front().unicode->size(), 11u);
  EXPECT_EQ(textStrokes("\U0001F1E9\U0001F1EA").size(), 1u);  // a flag: two regional indicators
  EXPECT_EQ(textStrokes("\u6F22\u5B57").size(), 2u);
  const TextStroke line = textStrokes("\n").front();
  EXPECT_EQ(line, (TextStroke{36, std::nullopt}));
}

TEST(TextChunks, TwentyUnitsAtMostAndLineBreaksEndTheirChunk) {
  EXPECT_THAT(chunkSizes("h\u00e9llo"), ElementsAre(5));
  EXPECT_THAT(chunkSizes(std::string(45, 'x')), ElementsAre(20, 20, 5));
  EXPECT_THAT(chunkSizes("ab\ncd"), ElementsAre(3, 2));
  EXPECT_THAT(chunkSizes("ab\r\ncd"), ElementsAre(3, 2));
  EXPECT_THAT(chunkSizes("a\tb"), ElementsAre(2, 1));
  // The emoji's 11 units would bring 15 to 26: it starts a chunk of its own.
  EXPECT_THAT(chunkSizes(std::string(15, 'x') + kFamily + "yz"), ElementsAre(15, 3));
  // Nine letters and the emoji make exactly 20: the chunk closes there.
  EXPECT_THAT(chunkSizes(std::string(9, 'x') + kFamily + "y"), ElementsAre(10, 1));
  // A character longer than 20 units is a chunk of its own.
  std::string stacked = "e";
  for (int i = 0; i < 25; ++i) stacked += "\u0301";
  EXPECT_THAT(chunkSizes("a" + stacked + "b"), ElementsAre(1, 1, 1));
  EXPECT_TRUE(textChunks({}).empty());
}

class KeyboardTest : public ToolTest {
 protected:
  KeyboardTest() {
    // The editor's window without its password field, so typing goes in
    // chunks; the tests of password fields put it back.
    std::vector<int>& children = desktop.element(scene.window).children;
    children.erase(std::find(children.begin(), children.end(), scene.password));
  }
  void restorePasswordField() { desktop.element(scene.window).children.push_back(scene.password); }
  std::string passwordText() { return std::get<std::string>(desktop.element(scene.password).attributes.at("AXValue")); }
  json::Object typing(const std::string& text) { return {{"snapshot_id", snapshot()}, {"text", text}}; }
  std::string fieldText() { return std::get<std::string>(desktop.element(scene.field).attributes.at("AXValue")); }
  std::vector<std::string> keyEvents() const {
    std::vector<std::string> out;
    for (const InputEvent& e : desktop.postedEvents) {
      std::string text = (e.type == EventType::KeyDown ? "down "
                          : e.type == EventType::KeyUp ? "up "
                                                       : "other ") +
                         std::to_string(e.keyCode);
      if (!e.characters.empty()) text += " " + shown(TextStroke{e.keyCode, e.characters});
      if (e.flags) text += " flags " + std::to_string(e.flags);
      if (e.timestampNanoseconds) text += " stamped";
      out.push_back(text);
    }
    return out;
  }
  // A second application in front of the editor after `strokes` strokes,
  // with a text field of its own holding focus; the field.
  int otherAppAfter(int strokes) {
    coverWith(Rect{1200, 0, 300, 300});
    SimElement& other =
        desktop.addElement(601, desktop.app(601).axWindows.front(), "AXTextField", Rect{1210, 10, 100, 20});
    other.attributes["AXValue"] = std::string("");
    desktop.focus(other.id);
    desktop.strokeTriggers.push_back({.strokes = strokes, .frontmost = 601});
    return other.id;
  }
};

TEST_F(KeyboardTest, AWordIsOneChunkOfStrokesCarryingTheirCharacters) {
  std::string line = call("type_text", typing("h\u00e9llo"));
  EXPECT_EQ(json::write(resultOf(line)),
            R"({"app_bundle_id":"com.example.editor","event_sent":true,"next":"nextEvent","window_id":11})");
  EXPECT_THAT(keyEvents(), ElementsAre("down 0 h", "up 0 h", "down 0 U+233", "up 0 U+233", "down 0 l", "up 0 l",
                                       "down 0 l", "up 0 l", "down 0 o", "up 0 o"));
  EXPECT_EQ(desktop.pauses, std::vector<double>{kChunkPause});
  EXPECT_EQ(fieldText(), "helloh\u00e9llo");
}

TEST_F(KeyboardTest, ATextWithACharacterTheKeyboardCannotTypeIsRefusedWholeNamingThem) {
  desktop.untypable = u"\u0153\u4e2d";
  const std::string line = call("type_text", typing(std::string(25, 'x') + "\u0153uvre \u4e2d\u0153"));
  EXPECT_EQ(failureOf(line), "EVENT_FAILED textEventFailed");
  EXPECT_EQ(json::write(resultOf(line).at("diagnostics")), "{\"untypable_characters\":\"\u0153\u4e2d\"}");
  EXPECT_TRUE(desktop.postedEvents.empty());
  EXPECT_EQ(fieldText(), "hello");
  EXPECT_TRUE(desktop.keysTakenWaits.empty());
}

TEST_F(KeyboardTest, TypingReturnsAfterTheApplicationHasTakenTheKeys) {
  EXPECT_EQ(failureOf(call("type_text", typing(std::string(25, 'x')))), "ok");
  // Read after the first chunk, before the next one's checks; shown in the
  // field before the reply.
  using enum Platform::KeysTaken;
  EXPECT_EQ(desktop.keysTakenWaits, (std::vector{Read, Shown}));
  // An interrupted text is not waited for: the call fails at once.
  json::Object arguments = typing("abcdef");
  otherAppAfter(desktop.strokes + 3);
  EXPECT_EQ(failureOf(call("type_text", arguments)), "WINDOW_CHANGED typingInterrupted:3");
  EXPECT_EQ(desktop.keysTakenWaits.size(), 2u);
}

// Each chunk is taken by the application before the checks of the next one
// ask it anything, and the last before the call returns.
TEST_F(KeyboardTest, EachChunkIsTakenBeforeTheNextIsChecked) {
  struct Case {
    std::size_t characters;
    int waits;
  };
  for (const Case& c : {Case{1, 1}, Case{20, 1}, Case{21, 2}, Case{45, 3}}) {
    SCOPED_TRACE(c.characters);
    desktop.keysTakenWaits.clear();
    EXPECT_EQ(failureOf(call("type_text", typing(std::string(c.characters, 'x')))), "ok");
    EXPECT_EQ(desktop.keysTakenWaits.size(), static_cast<std::size_t>(c.waits));
    EXPECT_EQ(desktop.keysTakenWaits.back(), Platform::KeysTaken::Shown);
  }
}

TEST_F(KeyboardTest, LongTextsPauseAfterEveryChunk) {
  EXPECT_EQ(failureOf(call("type_text", typing(std::string(45, 'x')))), "ok");
  EXPECT_EQ(desktop.postedEvents.size(), 90u);
  EXPECT_EQ(desktop.pauses, std::vector<double>(3, kChunkPause));
  EXPECT_EQ(fieldText(), "hello" + std::string(45, 'x'));
}

TEST_F(KeyboardTest, LineBreaksAndTabsAreKeys) {
  desktop.element(scene.field).attributes["AXRole"] = std::string("AXTextArea");
  EXPECT_EQ(failureOf(call("type_text", typing("ab\r\ncd\te"))), "ok");
  EXPECT_THAT(keyEvents(), ElementsAre("down 0 a", "up 0 a", "down 0 b", "up 0 b", "down 36", "up 36", "down 0 c",
                                       "up 0 c", "down 0 d", "up 0 d", "down 48", "up 48", "down 0 e", "up 0 e"));
  EXPECT_EQ(desktop.pauses.size(), 3u);
  EXPECT_EQ(fieldText(), "helloab\ncd\te");
}

// On a loaded machine the application may still be taking one chunk's keys
// when the next chunk's checks read its window, and leave them unanswered:
// the checks run again once it answers, and typing goes on. A window that
// moved meanwhile, seen once it answers, or an application that answers no
// more within the bound, still stops typing before the next chunk; a
// cancellation meanwhile stops it at the next look, not once it answers.
TEST_F(KeyboardTest, ChecksTheApplicationLeftUnansweredRunAgainOnceItAnswers) {
  struct Case {
    const char* name;
    double answersAfter;  // seconds after the first chunk
    bool moved;
    std::string outcome;
    std::size_t events;
    bool cancelled = false;
  };
  for (const Case& c : {Case{"busy for a second", 1, false, "ok", 90},
                        Case{"moved while busy", 1, true, "WINDOW_CHANGED typingInterrupted:20", 40},
                        Case{"never answers again", 1e9, false, "WINDOW_CHANGED typingInterrupted:20", 40},
                        Case{"cancelled while busy", 1, false, "CANCELLED typingInterrupted:20", 40, true}}) {
    SCOPED_TRACE(c.name);
    json::Object arguments = typing(std::string(45, 'x'));
    SimElement& window = desktop.element(scene.window);
    SimElement& application = desktop.element(desktop.app(EditorScene::kPid).element);
    const std::optional<Rect> frame = window.frame;
    double busyUntil = -1;
    const int before = desktop.strokes;
    desktop.eventListeners = {[&](const InputEvent&) {
      if (desktop.strokes - before != 20 || busyUntil >= 0) return;
      busyUntil = desktop.clock.now() + c.answersAfter;
      for (SimElement* busy : {&window, &application}) busy->readDelays = {{"AXPosition", 60}, {"AXRole", 60}};
      if (c.moved) window.frame->x += 40;
    }};
    double cancelledAt = -1;
    desktop.duringPause = [&](int, double seconds) {
      // In the wait for an answer, not the pause after the chunk.
      if (c.cancelled && busyUntil >= 0 && cancelledAt < 0 && seconds == kUnansweredCheckStep) {
        cancel();
        cancelledAt = desktop.clock.now();
      }
      if (busyUntil < 0 || desktop.clock.now() < busyUntil) return;
      window.readDelays.clear();
      application.readDelays.clear();
    };
    EXPECT_EQ(failureOf(call("type_text", arguments)), c.outcome);
    EXPECT_EQ(desktop.postedEvents.size(), c.events);
    ASSERT_GE(busyUntil, 0);
    EXPECT_LE(desktop.clock.now() - busyUntil + c.answersAfter, kUnansweredCheckLimit + 1);
    if (c.cancelled) {
      EXPECT_LE(desktop.clock.now() - cancelledAt, 2 * kUnansweredCheckStep);
    }
    desktop.eventListeners.clear();
    desktop.duringPause = nullptr;
    window.readDelays.clear();
    application.readDelays.clear();
    window.frame = frame;
  }
  EXPECT_EQ(fieldText(), "hello" + std::string(45 + 20 + 20 + 20, 'x'));
}

TEST_F(KeyboardTest, AnotherApplicationBroughtForwardStopsTypingAndGetsNothing) {
  json::Object arguments = typing("abcdefghijklmnop");
  int other = otherAppAfter(7);
  EXPECT_EQ(failureOf(call("type_text", arguments)), "WINDOW_CHANGED typingInterrupted:7");
  EXPECT_EQ(desktop.postedEvents.size(), 14u);
  EXPECT_EQ(fieldText(), "helloabcdefg");
  EXPECT_EQ(std::get<std::string>(desktop.element(other).attributes.at("AXValue")), "");
}

TEST_F(KeyboardTest, AnotherWindowOfTheSameApplicationGetsNothing) {
  json::Object arguments = typing("abcdefghijklmnop");
  SimElement& second = desktop.addElement(EditorScene::kPid, 0, "AXWindow", Rect{200, 200, 400, 300}, "Second");
  const int secondWindow = second.id;
  desktop.addWindow(12, EditorScene::kPid, "Second", Rect{200, 200, 400, 300});
  SimElement& note = desktop.addElement(EditorScene::kPid, secondWindow, "AXTextArea", Rect{210, 210, 300, 200});
  note.attributes["AXValue"] = std::string("");
  const int noteID = note.id;
  desktop.strokeTriggers.push_back({.strokes = 3, .raise = noteID});
  EXPECT_EQ(failureOf(call("type_text", arguments)), "WINDOW_CHANGED typingInterrupted:3");
  EXPECT_EQ(fieldText(), "helloabc");
  EXPECT_EQ(std::get<std::string>(desktop.element(noteID).attributes.at("AXValue")), "");
}

TEST_F(KeyboardTest, InterruptionsKeepTheirCodeAndCountTheStrokes) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    const char* failure;
    std::size_t events;
  };
  const Case cases[] = {
      {"secure input after 3", [&] { desktop.strokeTriggers.push_back({.strokes = 3, .secureInput = true}); },
       "PROTECTED_INPUT typingInterrupted:3", 6},
      {"secure input before the first", [&] { desktop.secureInput = true; }, "PROTECTED_INPUT inputProtected", 0},
      {"password focused before the first", [&] { desktop.focus(scene.password); }, "PROTECTED_INPUT inputProtected",
       0},
      {"a cancellation during the first pause",
       [&] {
         desktop.duringPause = [&](int number, double) {
           if (number == 1) cancel();
         };
       },
       "CANCELLED typingInterrupted:20", 40},
      {"a pause that fails", [&] { desktop.duringPause = [](int, double) { throw PlatformError("gone"); }; },
       "INPUT_INTERRUPTED typingInterrupted:20", 40},
      {"no events at all", [&] { desktop.eventsCreatable = 0; }, "EVENT_FAILED textEventFailed", 0},
      {"no events after 7 strokes", [&] { desktop.eventsCreatable = 14; }, "EVENT_FAILED typingInterrupted:7", 14},
      {"the window moves away after 20",
       [&] { desktop.duringPause = [&](int, double) { desktop.moveWindow(11, 5, 0, scene.window); }; },
       "WINDOW_CHANGED typingInterrupted:20", 40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json::Object arguments = typing(std::string(25, 'x'));
    c.arrange();
    EXPECT_EQ(failureOf(call("type_text", arguments)), c.failure);
    EXPECT_EQ(desktop.postedEvents.size(), c.events);
    desktop.strokeTriggers.clear();
    desktop.strokes = 0;
    desktop.secureInput = false;
    desktop.duringPause = nullptr;
    desktop.eventsCreatable.reset();
    desktop.focus(scene.field);
    if (desktop.element(scene.window).frame->x != EditorScene::kFrame.x) desktop.moveWindow(11, -5, 0, scene.window);
  }
}

TEST_F(KeyboardTest, PressKeyPostsDownAndUpWithTheModifiers) {
  std::string line =
      call("press_key", {{"snapshot_id", snapshot()}, {"key", "left"}, {"modifiers", json::Array{"shift", "command"}}});
  EXPECT_EQ(json::write(resultOf(line)),
            R"({"app_bundle_id":"com.example.editor","event_sent":true,"next":"nextEvent","window_id":11})");
  EXPECT_THAT(keyEvents(), ElementsAre("down 123 flags 1179648", "up 123 flags 1179648"));
  EXPECT_TRUE(desktop.pauses.empty());
  // A snapshot right after the reply must find the key taken (a field's
  // text changed by it), as after typing.
  EXPECT_EQ(desktop.keysTakenWaits, std::vector{Platform::KeysTaken::Shown});
}

TEST_F(KeyboardTest, SelectAllThenDelete) {
  EXPECT_EQ(
      failureOf(call("press_key", {{"snapshot_id", snapshot()}, {"key", "a"}, {"modifiers", json::Array{"command"}}})),
      "ok");
  EXPECT_EQ(desktop.element(scene.field).attributes.at("AXSelectedTextRange"), SimValue(AXRange{0, 5}));
  EXPECT_EQ(failureOf(call("press_key", {{"snapshot_id", snapshot()}, {"key", "delete"}})), "ok");
  EXPECT_EQ(fieldText(), "");
}

TEST_F(KeyboardTest, PressKeyFailures) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    const char* failure;
    std::size_t events;
  };
  const Case cases[] = {
      {"password field", [&] { desktop.focus(scene.password); }, "PROTECTED_INPUT inputProtected", 0},
      {"no key down", [&] { desktop.eventsCreatable = 0; }, "EVENT_FAILED keyEventFailed", 0},
      {"no key up", [&] { desktop.eventsCreatable = 1; }, "EVENT_FAILED keyEventFailed", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json::Object arguments{{"snapshot_id", snapshot()}, {"key", "enter"}};
    c.arrange();
    EXPECT_EQ(failureOf(call("press_key", arguments)), c.failure);
    EXPECT_EQ(desktop.postedEvents.size(), c.events);
    desktop.eventsCreatable.reset();
    desktop.focus(scene.field);
  }
}

}  // namespace
}  // namespace norvale::computer

namespace norvale::computer {
namespace {

TEST_F(KeyboardTest, BesideAPasswordFieldEveryStrokeIsCheckedInFull) {
  restorePasswordField();
  EXPECT_EQ(failureOf(call("type_text", typing("abc"))), "ok");
  EXPECT_EQ(desktop.pauses, std::vector<double>(3, kChunkPause));
  EXPECT_EQ(fieldText(), "helloabc");
}

TEST_F(KeyboardTest, AFieldTakingTheFocusMidTextGetsNothing) {
  // The application moves the focus to its password field after the third
  // stroke; the fourth is not sent.
  for (bool beside : {false, true}) {
    SCOPED_TRACE(beside ? "surface with a password field" : "surface without");
    if (beside) restorePasswordField();
    desktop.focus(scene.field);
    desktop.eventListeners = {[&](const InputEvent& event) {
      if (event.type == EventType::KeyUp && desktop.strokes == 3) desktop.focus(scene.password);
    }};
    desktop.strokes = 0;
    EXPECT_EQ(failureOf(call("type_text", typing("0123456789abcdef"))), "PROTECTED_INPUT typingInterrupted:3");
    EXPECT_EQ(desktop.postedEvents.size(), 6u);
    EXPECT_EQ(passwordText(), "secret");
  }
}

TEST_F(KeyboardTest, KeysGoOnlyWhereTheDisplayServerSendsThemToTheWindow) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string tool;
    const char* failure;
    std::size_t posted;
  };
  const Case cases[] = {
      {"another client grabs the keyboard", [&] { desktop.keyboardGrab = 0; }, "type_text",
       "WINDOW_CHANGED keyboardForegroundLost", 0},
      {"a password prompt grabs it after 3 strokes",
       [&] {
         desktop.eventListeners = {[&](const InputEvent& e) {
           if (e.type == EventType::KeyUp && desktop.strokes == 3) desktop.keyboardGrab = 700;
         }};
       },
       "type_text", "WINDOW_CHANGED typingInterrupted:3", 6},
      {"a new window of another application takes the focus after 5 strokes",
       [&] {
         coverWith(Rect{1200, 0, 300, 300}, 601, 61);
         desktop.orderFront(EditorScene::kWindow);
         desktop.eventListeners = {[&](const InputEvent& e) {
           if (e.type == EventType::KeyUp && desktop.strokes == 5) desktop.focusWindow = 61;
         }};
       },
       "type_text", "WINDOW_CHANGED typingInterrupted:5", 10},
      {"press_key under a grab", [&] { desktop.keyboardGrab = 700; }, "press_key",
       "WINDOW_CHANGED keyboardForegroundLost", 0},
      {"press_key with the focus on an unlisted window",
       [&] {
         desktop.addWindow(71, 0, "", Rect{0, 0, 50, 50}).managed = false;
         desktop.focusWindow = 71;
       },
       "press_key", "WINDOW_CHANGED keyboardForegroundLost", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json::Object arguments = c.tool == "type_text" ? typing(std::string(25, 'x'))
                                                   : json::Object{{"snapshot_id", snapshot()}, {"key", "enter"}};
    desktop.strokes = 0;
    desktop.deliveries.clear();
    c.arrange();
    EXPECT_EQ(failureOf(call(c.tool, arguments)), c.failure);
    EXPECT_EQ(desktop.postedEvents.size(), c.posted);
    EXPECT_THAT(desktop.deliveredElsewhere(EditorScene::kPid), ::testing::IsEmpty());
    desktop.keyboardGrab.reset();
    desktop.focusWindow.reset();
    desktop.eventListeners.clear();
  }
}

}  // namespace
}  // namespace norvale::computer
