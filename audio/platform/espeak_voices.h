// Choosing an espeak-ng voice for a language tag, and reading the installed
// voices.
#pragma once

#include "audio/platform/speech_platform.h"

#include <optional>
#include <string_view>
#include <vector>

namespace norvale::audio {

// One installed voice and the language tags it speaks, in its priority order
// (lower case, as espeak-ng spells them: "en-gb", "de").
struct InstalledVoice {
  std::string name;
  std::vector<std::string> languages;
};

// The voice for `locale`: one that speaks exactly that tag (ignoring letter
// case and "_" versus "-"), else one that speaks its language alone ("de-CH"
// gets "de"), else none. Among several, the first listed wins.
std::optional<Voice> chooseVoice(const std::vector<InstalledVoice>& voices, std::string_view locale);

// Decodes espeak-ng's language list: a priority byte, then a NUL-terminated
// tag, repeated until a zero priority byte.
std::vector<std::string> espeakLanguages(const char* list);

}  // namespace norvale::audio
