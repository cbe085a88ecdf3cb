#include "computer/core/lease.h"

#include "computer/core/arguments.h"
#include "computer/core/host_error.h"
#include "shared/regular_file.h"

namespace norvale::computer {

namespace {

bool isTrue(const json::Value* value) { return value && value->is_bool() && value->get_bool(); }

bool isNumberOne(const json::Value* value) {
  if (!value) return false;
  if (value->is_int64()) return value->get_int64() == 1;
  if (value->is_uint64()) return value->get_uint64() == 1;
  if (value->is_double()) return value->get_double() == 1.0;
  return false;
}

bool stringOfBytes(const json::Value* value, std::size_t minimum, std::size_t maximum) {
  return value && value->is_string() && value->get_string().size() >= minimum && value->get_string().size() <= maximum;
}

}  // namespace

json::Object readState(const std::string& path) {
  // Opened without blocking: a named pipe here must not stop the main thread.
  RegularFileRead file = readRegularFile(path, kMaxStateFileBytes, FinalLink::Refuse);
  using Status = RegularFileRead::Status;
  if (file.status == Status::CannotOpen) throw fail(TextKey::accessDisabled);
  if (file.status == Status::NotRegular || file.status == Status::TooLarge || file.size == 0)
    throw fail(TextKey::approvalUnreadable);
  // Fewer bytes than its size (a read error, a file cut short meanwhile).
  if (file.status != Status::Read || file.bytes.size() < file.size) throw fail(TextKey::approvalInvalid);
  file.bytes.resize(file.size);
  auto value = json::parse(file.bytes);
  if (!value) throw MalformedJson();
  if (!value->is_object() || !isNumberOne(value->get_object().if_contains("version")))
    throw fail(TextKey::approvalInvalid);
  return std::move(value->get_object());
}

bool isOriginToken(std::string_view token) {
  if (token.size() < 32 || token.size() > 256) return false;
  for (char c : token) {
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-')) return false;
  }
  return true;
}

bool isOriginUrl(std::string_view url) {
  constexpr std::string_view prefix = "http://127.0.0.1:";
  constexpr std::string_view path = "/computer-origin";
  if (url.size() <= prefix.size() + path.size() || url.substr(0, prefix.size()) != prefix ||
      url.substr(url.size() - path.size()) != path)
    return false;
  std::string_view port = url.substr(prefix.size(), url.size() - prefix.size() - path.size());
  if (port.empty() || port.size() > 5) return false;
  unsigned value = 0;
  for (char c : port) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value >= 1 && value <= 65535;
}

Lease readActiveLease(const LeaseFiles& files, std::int64_t cancellation) {
  if (!files.mcp) throw fail(TextKey::settingsChannelOnly);
  if (!files.preferences || !files.leasePath) throw fail(TextKey::enableInSettings);
  json::Object preferences = readState(*files.preferences);
  if (!isTrue(preferences.if_contains("enabled"))) throw fail(TextKey::enableInSettings);
  json::Object lease = readState(*files.leasePath);
  if (!isTrue(lease.if_contains("active"))) throw fail(TextKey::taskInactive);
  const json::Value* generation = lease.if_contains("generation");
  if (!generation || !generation->is_string() || !isUuid(generation->get_string())) throw fail(TextKey::taskInactive);
  const json::Value* origin = lease.if_contains("origin");
  const json::Value* url = origin && origin->is_object() ? origin->get_object().if_contains("url") : nullptr;
  const json::Value* token = origin && origin->is_object() ? origin->get_object().if_contains("token") : nullptr;
  if (!url || !url->is_string() || !token || !token->is_string() || !isOriginUrl(url->get_string()) ||
      !isOriginToken(token->get_string()))
    throw fail(TextKey::taskCheckUnavailable);
  return Lease{std::string(generation->get_string()), cancellation,
               Origin{std::string(url->get_string()), std::string(token->get_string())}};
}

std::string originRequestBody(const json::Object& params) {
  auto required = [] { return fail(TextKey::originRequired); };
  const json::Value* meta = params.if_contains("_meta");
  if (!meta || !meta->is_object()) throw required();
  const json::Value* turn = meta->get_object().if_contains("x-codex-turn-metadata");
  if (!turn || !turn->is_object()) throw required();
  const json::Value* thread = turn->get_object().if_contains("thread_id");
  const json::Value* turnId = turn->get_object().if_contains("turn_id");
  if (!stringOfBytes(thread, 1, 256) || !stringOfBytes(turnId, 1, 256)) throw required();
  if (const json::Value* threadId = meta->get_object().if_contains("threadId");
      threadId && !(threadId->is_string() && threadId->get_string() == thread->get_string()))
    throw required();
  return *json::write(json::Object{{"threadId", thread->get_string()}, {"turnId", turnId->get_string()}});
}

}  // namespace norvale::computer
