#include "audio/platform/espeak_voices.h"

namespace norvale::audio {
namespace {

std::string canonical(std::string_view tag) {
  std::string out(tag);
  for (char& c : out) {
    if (c == '_') c = '-';
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::optional<Voice> firstSpeaking(const std::vector<InstalledVoice>& voices, const std::string& tag) {
  for (const auto& voice : voices) {
    for (const auto& language : voice.languages) {
      if (language == tag) return Voice{voice.name, language};
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<Voice> chooseVoice(const std::vector<InstalledVoice>& voices, std::string_view locale) {
  std::string wanted = canonical(locale);
  if (wanted.empty()) return std::nullopt;
  if (auto exact = firstSpeaking(voices, wanted)) return exact;
  std::string language = wanted.substr(0, wanted.find('-'));
  if (language == wanted) return std::nullopt;
  return firstSpeaking(voices, language);
}

std::vector<std::string> espeakLanguages(const char* list) {
  std::vector<std::string> out;
  if (!list) return out;
  while (*list != 0) {
    ++list;  // priority
    std::string tag(list);
    list += tag.size() + 1;
    out.push_back(canonical(tag));
  }
  return out;
}

}  // namespace norvale::audio
