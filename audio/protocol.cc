#include "audio/protocol.h"

#include <boost/json/object.hpp>

namespace norvale::audio {
namespace {

bool isAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }

// Reads an optional string member: absent or null gives nullopt; any other
// type makes the whole command unreadable.
bool readOptional(const json::Object& object, std::string_view key, std::optional<std::string>& out) {
  const json::Value* value = object.if_contains(key);
  if (!value || value->is_null()) return true;
  if (!value->is_string()) return false;
  out = std::string(value->as_string());
  return true;
}

// Length of the white space or line break at the start of `text` (Unicode
// White_Space), or 0.
std::size_t leadingSpace(std::string_view text) {
  if (text.empty()) return 0;
  unsigned char c = text[0];
  if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
  auto starts = [&](std::string_view bytes) { return text.substr(0, bytes.size()) == bytes; };
  if (starts("\xC2\x85") || starts("\xC2\xA0")) return 2;
  if (starts("\xE1\x9A\x80") || starts("\xE2\x80\xA8") || starts("\xE2\x80\xA9") || starts("\xE2\x80\xAF") ||
      starts("\xE2\x81\x9F") || starts("\xE3\x80\x80")) {
    return 3;
  }
  if (text.size() >= 3 && c == 0xE2 && static_cast<unsigned char>(text[1]) == 0x80 &&
      static_cast<unsigned char>(text[2]) >= 0x80 && static_cast<unsigned char>(text[2]) <= 0x8A) {
    return 3;  // U+2000 to U+200A
  }
  return 0;
}

json::Array stringArray(const std::vector<std::string>& items) {
  json::Array array;
  for (const auto& item : items) array.emplace_back(item);
  return array;
}

json::Object stateJson(const AudioState& s) {
  json::Object o;
  o["supported"] = s.supported;
  o["capabilitiesReady"] = s.capabilitiesReady;
  o["phase"] = phaseName(s.phase);
  if (s.preparationStage) o["preparationStage"] = stageName(*s.preparationStage);
  o["locale"] = s.locale;
  o["availableLocales"] = stringArray(s.availableLocales);
  o["installedLocales"] = stringArray(s.installedLocales);
  o["microphonePermission"] = s.microphonePermission;
  o["transcript"] = s.transcript;
  if (s.error) o["error"] = *s.error;
  o["mode"] = s.mode;
  if (s.utteranceId) o["utteranceId"] = *s.utteranceId;
  return o;
}

json::Object transcriptJson(const Transcript& t) {
  json::Object o;
  o["id"] = t.id;
  o["text"] = t.text;
  o["locale"] = t.locale;
  o["source"] = t.source;
  o["final"] = t.final;
  return o;
}

}  // namespace

std::string_view phaseName(Phase phase) {
  switch (phase) {
    case Phase::idle:
      return "idle";
    case Phase::preparing:
      return "preparing";
    case Phase::listening:
      return "listening";
    case Phase::transcribing:
      return "transcribing";
    case Phase::speaking:
      return "speaking";
    case Phase::paused:
      return "paused";
    case Phase::error:
      return "error";
  }
  return "error";
}

std::string_view stageName(PreparationStage stage) {
  switch (stage) {
    case PreparationStage::checkingLocale:
      return "checking-locale";
    case PreparationStage::checkingAssets:
      return "checking-assets";
    case PreparationStage::awaitingPermission:
      return "awaiting-permission";
    case PreparationStage::choosingFormat:
      return "choosing-format";
    case PreparationStage::preparingAnalyzer:
      return "preparing-analyzer";
    case PreparationStage::startingEngine:
      return "starting-engine";
    case PreparationStage::cleaningUp:
      return "cleaning-up";
  }
  return "cleaning-up";
}

std::optional<Command> decodeCommand(std::string_view line) {
  if (line.size() > kMaxLineBytes) return std::nullopt;
  std::optional<json::Object> object = json::parseObject(line);
  if (!object) return std::nullopt;
  Command command;
  const json::Value* id = object->if_contains("id");
  const json::Value* method = object->if_contains("method");
  if (!id || !id->is_string() || !method || !method->is_string()) return std::nullopt;
  command.id = std::string(id->as_string());
  command.method = std::string(method->as_string());
  if (!readOptional(*object, "locale", command.locale) || !readOptional(*object, "mode", command.mode) ||
      !readOptional(*object, "text", command.text) || !readOptional(*object, "path", command.path)) {
    return std::nullopt;
  }
  if (command.id.size() > kMaxIdBytes) return std::nullopt;
  return command;
}

bool isValidLocale(std::string_view locale) {
  if (locale.size() > kMaxLocaleBytes) return false;
  std::size_t i = 0;
  while (i < locale.size() && isAsciiLetter(locale[i])) ++i;
  if (i < 2 || i > 3) return false;
  while (i < locale.size()) {
    if (locale[i] != '-' && locale[i] != '_') return false;
    std::size_t start = ++i;
    while (i < locale.size() && (isAsciiLetter(locale[i]) || isAsciiDigit(locale[i]))) ++i;
    std::size_t length = i - start;
    // A run longer than 8 cannot be split into valid subtags: a separator
    // must follow every 2 to 8 characters.
    if (length < 2 || length > 8) return false;
  }
  return true;
}

std::string normalizedLocale(std::string_view locale) {
  std::string out(locale);
  for (char& c : out) {
    if (c == '_') c = '-';
  }
  return out;
}

bool isValidSpeechText(std::string_view text) {
  if (text.size() > kMaxSpeechTextBytes) return false;
  if (text.find('\0') != std::string_view::npos) return false;
  return !trimmed(text).empty();
}

std::string_view trimmed(std::string_view text) {
  while (std::size_t n = leadingSpace(text)) text.remove_prefix(n);
  // Strip from the end by finding the last position after which only space
  // follows.
  std::size_t end = 0;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t n = leadingSpace(text.substr(i));
    if (n) {
      i += n;
    } else {
      ++i;
      while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
      end = i;
    }
  }
  return text.substr(0, end);
}

std::string RecognitionTranscript::text() const {
  if (finalized.empty()) return volatileText;
  if (volatileText.empty()) return finalized;
  return finalized + " " + volatileText;
}

void RecognitionTranscript::accept(std::string_view result, bool isFinal) {
  std::string_view text = trimmed(result);
  if (isFinal) {
    if (!finalized.empty() && !text.empty()) finalized += ' ';
    finalized += text;
    volatileText.clear();
  } else {
    volatileText = std::string(text);
  }
}

std::optional<std::string> encodeReply(const Reply& reply) {
  json::Object o;
  if (reply.id) o["id"] = *reply.id;
  if (reply.state) o["state"] = stateJson(*reply.state);
  if (reply.transcript) o["transcript"] = transcriptJson(*reply.transcript);
  if (reply.error) {
    json::Object e;
    e["code"] = reply.error->code;
    e["message"] = reply.error->message;
    o["error"] = std::move(e);
  }
  if (reply.event) {
    json::Object e;
    e["type"] = reply.event->type;
    if (reply.event->state) e["state"] = stateJson(*reply.event->state);
    if (reply.event->transcript) e["transcript"] = transcriptJson(*reply.event->transcript);
    o["event"] = std::move(e);
  }
  return json::write(o, json::KeyOrder::Record);
}

}  // namespace norvale::audio
