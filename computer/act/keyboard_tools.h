// The keyboard tools: Tool::TypeText types any text as key strokes that carry
// their characters (no keyboard layout involved), in chunks with the typing
// check before each chunk and the cheap foreground check before each stroke;
// Tool::PressKey presses one named key with modifiers.
#pragma once

#include "computer/core/computer_host.h"
#include "computer/observe/observations.h"
#include "computer/platform/platform.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace norvale::computer {

inline constexpr std::uint16_t kCharacterKeyCode = 0;
inline constexpr std::uint16_t kReturnKeyCode = 36;
inline constexpr std::uint16_t kTabKeyCode = 48;
inline constexpr std::size_t kMaxChunkUnits = 20;
inline constexpr double kChunkPause = 0.006;
// A chunk's checks that failed while the application did not answer are run
// again once it answers, for this long at most, looking this often.
inline constexpr double kUnansweredCheckLimit = 3;
inline constexpr double kUnansweredCheckStep = 0.05;

// One key stroke: a key code, and the UTF-16 units it types when it carries
// characters.
struct TextStroke {
  std::uint16_t keyCode = kCharacterKeyCode;
  std::optional<std::u16string> unicode;
  bool operator==(const TextStroke&) const = default;
};
using TextChunk = std::vector<TextStroke>;

// One stroke per user-perceived character of UTF-8 `text`: line breaks
// ("\n", "\r", "\r\n") are the return key, a tab the tab key, everything else
// key code 0 carrying the character's UTF-16 units.
std::vector<TextStroke> textStrokes(std::string_view text);

// The strokes in order, cut into chunks of at most 20 units (a stroke without
// units counts 1; a longer character is a chunk of its own); every line
// break or tab ends its chunk.
std::vector<TextChunk> textChunks(const std::vector<TextStroke>& strokes);

// How strokes are grouped between full checks. Beside a password field,
// every stroke is a chunk of its own, checked in full after the previous
// one has reached the application: a field that takes the focus mid-text
// gets nothing.
enum class Pacing { Chunks, OneStrokeAtATime };

// Types `text`: for each chunk `check`, then for each stroke the two events,
// `checkPair`, and both posted; a 6 ms pause after every chunk. One stroke at
// a time, `checkPair` (which waits for the display server) runs before
// `check`. A failure after some strokes were sent keeps its code and
// diagnostics and says how many were sent (typingInterrupted); before that
// it passes unchanged.
//
// `answers` says whether the application answers its accessibility now.
// Checks that fail with "WINDOW_CHANGED" while it does not (on a loaded
// machine it may still be taking the last chunk's keys, past a check's
// short wait) are run again in full once it answers, for at most
// kUnansweredCheckLimit; no stroke goes out before they pass. A failure
// the application answered for stops typing at once.
Task<void> sendText(Platform& platform, std::string text, std::function<void()> check, std::function<void()> checkPair,
                    Pacing pacing = Pacing::Chunks, std::function<bool()> answers = {});

// Registers Tool::TypeText, Tool::PressKey on the snapshots of `observations`.
void registerKeyboardTools(ComputerHost& host, const std::shared_ptr<Observations>& observations);

Task<json::Object> typeTextTool(ToolCall& call, Observations& observations);
Task<json::Object> pressKeyTool(ToolCall& call, Observations& observations);

}  // namespace norvale::computer
