#include "computer/act/keyboard_tools.h"

#include "computer/act/event_result.h"
#include "computer/act/pointer_events.h"
#include "computer/act/target_checks.h"
#include "computer/core/host_error.h"
#include "computer/core/key_codes.h"
#include "computer/observe/focus.h"
#include "shared/utf16.h"

#include <unicode/brkiter.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <exception>
#include <memory>

namespace norvale::computer {

namespace {

// A refused text names the characters the keyboard cannot type, so that
// the assistant can leave them out or use set_value: at most this many,
// looked for among the text's first kUntypableLookups distinct characters.
constexpr std::size_t kMaxNamedUntypable = 20;
constexpr std::size_t kUntypableLookups = 200;

struct UntypableTextDiagnostics {
  std::string characters;
  json::Object json() const { return {{"untypable_characters", characters}}; }
};

HostError untypableText(Platform& platform, const std::vector<TextStroke>& strokes) {
  std::vector<std::u16string> asked, missing;
  for (const TextStroke& stroke : strokes) {
    if (!stroke.unicode || std::find(asked.begin(), asked.end(), *stroke.unicode) != asked.end()) continue;
    if (asked.size() >= kUntypableLookups || missing.size() >= kMaxNamedUntypable) break;
    asked.push_back(*stroke.unicode);
    if (!platform.canTypeExactly(*stroke.unicode)) missing.push_back(*stroke.unicode);
  }
  std::string named;
  for (const std::u16string& character : missing) named += utf8(character);
  if (named.empty()) return fail(TextKey::textEventFailed);
  return fail(TextKey::textEventFailed, {}, UntypableTextDiagnostics{named});
}

// Runs `checks`; see sendText for when they run again.
Task<void> checksOnceAnswered(Platform& platform, const std::function<void()>& checks,
                              const std::function<bool()>& answers) {
  const double end = platform.uptimeSeconds() + kUnansweredCheckLimit;
  for (;;) {
    std::exception_ptr failure;
    try {
      checks();
      co_return;
    } catch (const HostError& error) {
      if (error.code != "WINDOW_CHANGED" || !answers || answers()) throw;
      failure = std::current_exception();
    }
    do {
      if (platform.uptimeSeconds() >= end) std::rethrow_exception(failure);
      co_await platform.pause(kUnansweredCheckStep);
    } while (!answers());
  }
}

}  // namespace

std::vector<TextStroke> textStrokes(std::string_view text) {
  const std::u16string text16 = utf16(text);
  const icu::UnicodeString units(false, text16.data(), static_cast<int32_t>(text16.size()));
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> clusters(
      icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  std::vector<TextStroke> strokes;
  auto add = [&](int32_t start, int32_t end) {
    std::u16string character(units.getBuffer() + start, units.getBuffer() + end);
    if (character == u"\n" || character == u"\r" || character == u"\r\n") {
      strokes.push_back({kReturnKeyCode, std::nullopt});
    } else if (character == u"\t") {
      strokes.push_back({kTabKeyCode, std::nullopt});
    } else {
      strokes.push_back({kCharacterKeyCode, std::move(character)});
    }
  };
  if (U_FAILURE(status) || !clusters) {
    // Without the break rules, each code point is a character.
    for (int32_t i = 0; i < units.length(); i = units.moveIndex32(i, 1)) add(i, units.moveIndex32(i, 1));
    return strokes;
  }
  clusters->setText(units);
  for (int32_t start = clusters->first(), end = clusters->next(); end != icu::BreakIterator::DONE;
       start = end, end = clusters->next())
    add(start, end);
  return strokes;
}

std::vector<TextChunk> textChunks(const std::vector<TextStroke>& strokes) {
  std::vector<TextChunk> chunks;
  TextChunk chunk;
  std::size_t count = 0;
  auto close = [&] {
    if (!chunk.empty()) chunks.push_back(std::move(chunk));
    chunk.clear();
    count = 0;
  };
  for (const TextStroke& stroke : strokes) {
    const std::size_t units = stroke.unicode ? stroke.unicode->size() : 1;
    if (count + units > kMaxChunkUnits) close();
    chunk.push_back(stroke);
    count += units;
    if (!stroke.unicode || count >= kMaxChunkUnits) close();
  }
  close();
  return chunks;
}

Task<void> sendText(Platform& platform, std::string text, std::function<void()> check, std::function<void()> checkPair,
                    Pacing pacing, std::function<bool()> answers) {
  std::int64_t sent = 0;
  std::optional<HostError> interrupted;
  const std::vector<TextStroke> strokes = textStrokes(text);
  // A character the keyboard cannot type as itself would arrive as another
  // one: the whole text is refused before any key.
  std::u16string characters;
  for (const TextStroke& stroke : strokes)
    if (stroke.unicode) characters += *stroke.unicode;
  if (!platform.canTypeExactly(characters)) throw untypableText(platform, strokes);
  try {
    std::vector<TextChunk> chunks;
    if (pacing == Pacing::Chunks) {
      chunks = textChunks(strokes);
    } else {
      for (const TextStroke& stroke : strokes) chunks.push_back({stroke});
    }
    for (std::size_t index = 0; index < chunks.size(); ++index) {
      const TextChunk& chunk = chunks[index];
      // The application answers the checks once it has taken the keys
      // before them: a toolkit busy with the last chunk (a file chooser
      // completing a path, a keyboard map changed for a borrowed key) was
      // too slow to answer and its window taken for changed.
      if (index > 0) co_await platform.keysTaken(Platform::KeysTaken::Read);
      co_await checksOnceAnswered(
          platform,
          [&] {
            if (pacing == Pacing::OneStrokeAtATime) checkPair();
            check();
          },
          answers);
      for (const TextStroke& stroke : chunk) {
        std::optional<InputEvent> down = platform.createKeyboardEvent(stroke.keyCode, true);
        std::optional<InputEvent> up = platform.createKeyboardEvent(stroke.keyCode, false);
        if (!down || !up) throw fail(TextKey::textEventFailed);
        if (pacing == Pacing::Chunks) checkPair();
        for (InputEvent* event : {&*down, &*up}) {
          event->flags = 0;
          if (stroke.unicode) event->characters = *stroke.unicode;
          platform.postEvent(*event);
        }
        ++sent;
      }
      platform.keysSent();
      co_await platform.pause(kChunkPause);
    }
    // The next snapshot must find the keys taken, not half of them.
    co_await platform.keysTaken(Platform::KeysTaken::Shown);
  } catch (const HostError& error) {
    platform.forgetKeysSent();
    if (sent == 0) throw;
    interrupted = interruptedBy(error, TextKey::typingInterrupted, {{"count", std::to_string(sent)}});
  } catch (...) {
    platform.forgetKeysSent();
    if (sent == 0) throw;
    interrupted =
        because(fail(TextKey::typingInterrupted, {{"count", std::to_string(sent)}}), std::current_exception());
  }
  if (interrupted) throw *interrupted;
}

void registerKeyboardTools(ComputerHost& host, const std::shared_ptr<Observations>& observations) {
  host.registerTool(Tool::TypeText, [observations](ToolCall& call) { return typeTextTool(call, *observations); });
  host.registerTool(Tool::PressKey, [observations](ToolCall& call) { return pressKeyTool(call, *observations); });
}

Task<json::Object> typeTextTool(ToolCall& call, Observations& observations) {
  Platform& platform = call.host.platform();
  Snapshot snapshot = co_await checkedSnapshot(call, observations);
  secureInput(platform, snapshot);
  std::string text(call.arguments.text("text"));
  // A read of the application itself (not of its window, which may be
  // gone), with the focus checks' wait.
  auto answers = [&] {
    call.host.checkLease(call.lease);  // a cancellation ends the wait at once
    AXElement application = platform.axApplication(snapshot.app->processIdentifier());
    if (!application) return true;
    platform.axSetMessagingTimeout(application, kFocusTimeout);
    return platform.axAttribute(application, "AXRole").error != kAXErrorCannotComplete;
  };
  co_await sendText(
      platform, std::move(text), [&] { typingCheck(call, snapshot); },
      [&] { keyboardForegroundCheck(platform, snapshot); },
      snapshot.holdsSecureField ? Pacing::OneStrokeAtATime : Pacing::Chunks, answers);
  co_return eventResult(snapshot);
}

Task<json::Object> pressKeyTool(ToolCall& call, Observations& observations) {
  Platform& platform = call.host.platform();
  Snapshot snapshot = co_await checkedSnapshot(call, observations);
  secureInput(platform, snapshot);
  std::optional<int> code = keyCode(call.arguments.text("key"));
  if (!code) throw fail(TextKey::keyEventFailed);  // validation has refused other names
  const std::uint64_t flags = mouseFlags(call.arguments.modifiers());
  call.host.checkLease(call.lease);
  focusedOn(platform, snapshot);
  keyboardReceiver(platform, snapshot);
  for (bool down : {true, false}) {
    std::optional<InputEvent> event = platform.createKeyboardEvent(static_cast<std::uint16_t>(*code), down);
    if (!event) throw fail(TextKey::keyEventFailed);
    event->flags = flags;
    platform.postEvent(*event);
  }
  // The next snapshot must find the key taken (a field's text changed by
  // it), as after typing.
  co_await platform.keysTaken(Platform::KeysTaken::Shown);
  co_return eventResult(snapshot);
}

}  // namespace norvale::computer
