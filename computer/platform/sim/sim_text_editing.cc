// The text-editing model of the simulated desktop: what typed characters and
// editing keys do to the focused text element, in UTF-16 units.
#include "computer/platform/sim/sim_desktop.h"

#include "computer/platform/sim/sim_values.h"
#include "shared/utf16.h"

#include <algorithm>

namespace norvale::computer {

SimElement* SimDesktop::focusedTextElement() {
  std::int32_t pid = frontmostPID();
  if (!pid || !apps_.count(pid) || apps_.at(pid).terminated) return nullptr;
  int focused = apps_.at(pid).focusedElement;
  if (!focused || elements_.at(focused).gone) return nullptr;
  SimElement& element = elements_.at(focused);
  settle(element);
  auto value = element.attributes.find("AXValue");
  if (value == element.attributes.end() || !std::holds_alternative<std::string>(value->second)) return nullptr;
  return &element;
}

namespace {

// The text and selection of a text element, in UTF-16 units, clamped.
struct Editing {
  std::u16string text;
  std::size_t start = 0;
  std::size_t end = 0;
  bool hasRange = false;
};

Editing editingOf(const SimElement& element) {
  Editing e;
  e.text = utf16(std::get<std::string>(element.attributes.at("AXValue")));
  e.start = e.end = e.text.size();
  auto range = element.attributes.find("AXSelectedTextRange");
  if (range != element.attributes.end() && std::holds_alternative<AXRange>(range->second)) {
    const AXRange& r = std::get<AXRange>(range->second);
    auto clamp = [&](std::int64_t v) {
      return static_cast<std::size_t>(std::clamp<std::int64_t>(v, 0, e.text.size()));
    };
    e.start = clamp(r.location);
    e.end = std::max(e.start, clamp(r.location + r.length));
    e.hasRange = true;
  }
  return e;
}

void store(SimElement& element, const Editing& e) {
  element.attributes["AXValue"] = utf8(e.text);
  if (e.hasRange)
    element.attributes["AXSelectedTextRange"] =
        AXRange{static_cast<std::int64_t>(e.start), static_cast<std::int64_t>(e.end - e.start)};
}

// What a plain key of a US keyboard types (press_key without modifiers).
std::optional<char16_t> plainCharacter(std::uint16_t keyCode) {
  static constexpr std::pair<std::uint16_t, char16_t> kKeys[] = {
      {0, u'a'},  {1, u's'},  {2, u'd'},  {3, u'f'},  {4, u'h'},  {5, u'g'},  {6, u'z'},  {7, u'x'},
      {8, u'c'},  {9, u'v'},  {11, u'b'}, {12, u'q'}, {13, u'w'}, {14, u'e'}, {15, u'r'}, {16, u'y'},
      {17, u't'}, {18, u'1'}, {19, u'2'}, {20, u'3'}, {21, u'4'}, {22, u'6'}, {23, u'5'}, {25, u'9'},
      {26, u'7'}, {28, u'8'}, {29, u'0'}, {31, u'o'}, {32, u'u'}, {34, u'i'}, {35, u'p'}, {37, u'l'},
      {38, u'j'}, {40, u'k'}, {45, u'n'}, {46, u'm'}, {49, u' '}};
  for (auto [code, character] : kKeys)
    if (code == keyCode) return character;
  return std::nullopt;
}

}  // namespace

void SimDesktop::typeCharacters(const std::u16string& characters) {
  SimElement* element = focusedTextElement();
  if (!element) return;
  Editing e = editingOf(*element);
  e.text.replace(e.start, e.end - e.start, characters);
  e.start = e.end = e.start + characters.size();
  store(*element, e);
}

// Keys without characters of their own: editing keys act on the focused
// text; the shortcut for select all is Command-A (Control-A counts too).
void SimDesktop::pressKey(const InputEvent& event) {
  constexpr std::uint16_t kReturn = 36, kTab = 48, kBackspace = 51, kForwardDelete = 117, kHome = 115, kEnd = 119,
                          kLeft = 123, kRight = 124, kA = 0;
  SimElement* element = focusedTextElement();
  if (!element) return;
  const bool shortcut = event.flags & (kEventFlagCommand | kEventFlagControl);
  const bool shift = event.flags & kEventFlagShift;
  const bool multiLine = roleOf(*element) == "AXTextArea";
  Editing e = editingOf(*element);
  auto collapseTo = [&](std::size_t at) { e.start = e.end = at; };
  switch (event.keyCode) {
    case kReturn:
      if (multiLine) typeCharacters(u"\n");
      return;
    case kTab:
      if (multiLine) typeCharacters(u"\t");
      return;
    case kBackspace:
    case kForwardDelete:
      if (e.start == e.end) {
        if (event.keyCode == kBackspace && e.start > 0)
          e.start -= splitsSurrogatePair(e.text, e.start - 1) ? 2 : 1;
        else if (event.keyCode == kForwardDelete && e.end < e.text.size())
          e.end += splitsSurrogatePair(e.text, e.end + 1) ? 2 : 1;
      }
      e.text.erase(e.start, e.end - e.start);
      collapseTo(e.start);
      break;
    case kLeft:
      if (shift)
        e.start = e.start > 0 ? e.start - 1 : 0;
      else
        collapseTo(e.start == e.end && e.start > 0 ? e.start - 1 : e.start);
      break;
    case kRight:
      if (shift)
        e.end = std::min(e.end + 1, e.text.size());
      else
        collapseTo(e.start == e.end ? std::min(e.end + 1, e.text.size()) : e.end);
      break;
    case kHome:
      collapseTo(0);
      break;
    case kEnd:
      collapseTo(e.text.size());
      break;
    default:
      if (event.keyCode == kA && shortcut) {
        e.start = 0;
        e.end = e.text.size();
        break;
      }
      if (auto character = plainCharacter(event.keyCode); character && !shortcut)
        typeCharacters(std::u16string(1, shift && *character >= u'a' && *character <= u'z'
                                             ? static_cast<char16_t>(*character - u'a' + u'A')
                                             : *character));
      return;
  }
  e.hasRange = true;
  store(*element, e);
}

}  // namespace norvale::computer
