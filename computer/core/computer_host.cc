#include "computer/core/computer_host.h"

#include "computer/core/desktop_lock.h"
#include "computer/core/host_error.h"
#include "computer/core/origin_client.h"
#include "computer/core/text_keys.h"
#include "computer/core/tool_catalogue.h"
#include "computer/platform/platform.h"
#include "shared/version.h"

#include <algorithm>
#include <exception>

namespace norvale::computer {

namespace {

constexpr std::string_view kProtocolDefault = "2025-06-18";
constexpr std::string_view kProtocolNewer = "2025-11-25";
constexpr int kUnknownMethod = -32601;

json::Object paramsOf(const json::Object& message) {
  const json::Value* params = message.if_contains("params");
  return params && params->is_object() ? params->get_object() : json::Object{};
}

}  // namespace

ComputerHost::ComputerHost(HostOptions options, HostEnvironment environment)
    : options_(std::move(options)), environment_(std::move(environment)) {}

void ComputerHost::receive(json::Object message, std::optional<std::string> idNumber) {
  if (shutdownCode_) return;
  const json::Value* method = message.if_contains("method");
  if (!method || !method->is_string()) return;  // responses and junk get no reply
  if (options_.mcp && method->get_string() == "notifications/cancelled") {
    ++cancellation_;
    invalidateObservations();
    return;
  }
  if (requests_.size() >= kMaxWaitingRequests) return;

  QueuedRequest request{std::move(message), std::move(idNumber), std::nullopt, std::nullopt};
  if (options_.mcp && method->get_string() == "tools/call") {
    try {
      request.lease = activeLease();
    } catch (const HostError& error) {
      request.error = error;
    } catch (...) {
      request.error = because(fail(TextKey::taskUnreadable), std::current_exception());
    }
  }
  requests_.push_back(std::move(request));
  if (!processing_) {
    processing_ = true;
    spawn(*environment_.loop, drain());
  }
}

void ComputerHost::shutdown(int code) {
  ++cancellation_;
  invalidateObservations();
  requests_.clear();
  shutdownCode_ = code;
  if (!processing_) environment_.exit(code);
}

Task<void> ComputerHost::drain() {
  while (!requests_.empty()) {
    QueuedRequest request = std::move(requests_.front());
    requests_.pop_front();
    try {
      co_await handle(std::move(request));
    } catch (...) {
      // handle answers every failure itself; nothing may stop the drain.
    }
  }
  processing_ = false;
  if (shutdownCode_) environment_.exit(*shutdownCode_);
}

Task<void> ComputerHost::handle(QueuedRequest request) {
  const json::Object params = paramsOf(request.message);
  const json::Value* idValue = request.message.if_contains("id");
  const RequestId id{idValue ? *idValue : json::Value(nullptr), idValue ? request.idNumber : std::nullopt};
  const std::string method(request.message.if_contains("method")->get_string());
  if (!options_.mcp) {
    handleStatus(id, method, params);
    co_return;
  }
  co_await handleMcp(request, id, method, params);
}

// Status mode: only "status" and "request_permission", in an envelope of its own.
void ComputerHost::handleStatus(const RequestId& id, std::string_view method, const json::Object& params) {
  Platform& desktop = platform();
  auto statusRecord = [&] {
    return json::Object{{"name", "norvale-mac-computer"},
                        {"version", 1},
                        {"protocolVersion", 1},
                        {"accessibility", desktop.accessibilityTrusted()},
                        {"screenRecording", desktop.screenCaptureAllowed()}};
  };
  auto failure = [&](const HostError& error) {
    writeReply(id, {{"ok", false}, {"error", {{"code", error.code}, {"message", error.message}}}});
  };
  if (method == "status") {
    writeReply(id, {{"ok", true}, {"result", statusRecord()}});
  } else if (method == "request_permission") {
    const json::Value* permission = params.if_contains("permission");
    if (params.size() != 1 || !permission || !permission->is_string()) {
      failure(fail(TextKey::choosePermission));
      return;
    }
    if (permission->get_string() == "accessibility") {
      desktop.requestAccessibility();
    } else if (permission->get_string() == "screenRecording") {
      desktop.requestScreenCapture();
    } else {
      failure(fail(TextKey::unknownPermission));
      return;
    }
    writeReply(id, {{"ok", true}, {"result", statusRecord()}});
    // The record can only say that access is missing; why, and what the
    // person can do, goes beside it.
    std::optional<OptionalTextKey> advice;
    switch (desktop.accessAdvice()) {
      case Platform::AccessAdvice::None:
        break;
      case Platform::AccessAdvice::LogInAgain:
        advice = OptionalTextKey::logInAgain;
        break;
      case Platform::AccessAdvice::TrustPending:
        advice = OptionalTextKey::kwinTrustPending;
        break;
      case Platform::AccessAdvice::InstallFailed:
        advice = OptionalTextKey::kwinDesktopFileNotInstalled;
        break;
    }
    if (advice && environment_.writeReason) {
      if (auto text = optionalHelperText(*advice)) environment_.writeReason(*text + "\n");
    }
  } else {
    failure(fail(TextKey::metadataOnly));
  }
}

Task<void> ComputerHost::handleMcp(QueuedRequest& request, const RequestId& id, std::string_view method,
                                   const json::Object& params) {
  if (method.starts_with("notifications/")) co_return;
  if (method == "initialize") {
    const json::Value* requested = params.if_contains("protocolVersion");
    std::string_view version = kProtocolDefault;
    if (requested && requested->is_string() &&
        (requested->get_string() == kProtocolDefault || requested->get_string() == kProtocolNewer))
      version = requested->get_string();
    writeMcpResult(id, json::Object{{"protocolVersion", version},
                                    {"capabilities", {{"tools", {{"listChanged", false}}}}},
                                    {"serverInfo", {{"name", "norvale-mac-computer"}, {"version", "1"}}},
                                    {"instructions", helperText(TextKey::serverInstructions)}});
  } else if (method == "ping") {
    writeMcpResult(id, json::Object{});
  } else if (method == "tools/list") {
    // The catalogue never changes, so its text is made once.
    static const std::string tools = "{\"tools\":" + *json::write(toolCatalogue()) + "}";
    writeRawMcpResult(id, tools);
  } else if (method == "tools/call" && params.if_contains("name") && params.if_contains("name")->is_string() &&
             params.if_contains("arguments") && params.if_contains("arguments")->is_object()) {
    co_await callTool(request, id, params);
  } else {
    writeReply(id, {{"jsonrpc", "2.0"},
                    {"error", {{"code", kUnknownMethod}, {"message", helperText(TextKey::unsupportedMcpMethod)}}}});
  }
}

Task<void> ComputerHost::callTool(QueuedRequest& request, const RequestId& id, const json::Object& params) {
  std::string name(params.at("name").get_string());
  const json::Object& arguments = params.at("arguments").get_object();
  std::optional<json::Array> content;
  std::optional<HostError> failure;
  try {
    json::Object result = co_await runPipeline(request, params, name, arguments);
    // Content: the text of the result first, its picture (if any) second.
    std::optional<std::string> image;
    if (auto* png = result.if_contains("png_base64")) {
      if (png->is_string()) image = std::string(png->get_string());
      result.erase("png_base64");
    }
    auto text = json::write(result);
    if (!text) throw nativeError();
    content.emplace();
    content->push_back(json::Object{{"type", "text"}, {"text", *text}});
    if (image) content->push_back(json::Object{{"type", "image"}, {"data", *image}, {"mimeType", "image/png"}});
  } catch (const HostError& error) {
    failure = error;
  } catch (...) {
    failure = nativeError(reasonOf(std::current_exception()));
  }
  if (failure) {
    if (!failure->reason.empty()) reportReason(id, name, *failure);
    writeToolFailure(id, *failure);
  } else {
    writeMcpResult(id, json::Object{{"content", std::move(*content)}, {"isError", false}});
  }
}

// Validation, admission, the desktop lock and the tool, in that order. The
// lock is released when this returns or throws, before any reply is written.
Task<json::Object> ComputerHost::runPipeline(QueuedRequest& request, const json::Object& params, std::string_view name,
                                             const json::Object& arguments) {
  const ToolArguments valid = validate(name, arguments, options_.mcp ? HostMode::Mcp : HostMode::Status);
  if (request.error) throw *request.error;
  if (!request.lease) throw fail(TextKey::callNotAdmitted);
  const Lease lease = *request.lease;
  checkLease(lease);
  co_await verifyOrigin(params, lease);
  std::optional<DesktopLock> lock;
  if (options_.preferences) lock.emplace(*options_.preferences + ".lock");
  checkLease(lease);
  const ToolHandler& handler = tools_[static_cast<std::size_t>(findTool(name)->tool)];
  if (!handler) throw nativeError();
  ToolCall call{*this, valid, lease};
  json::Object result = co_await handler(call);
  checkLease(lease);
  co_return result;
}

Task<void> ComputerHost::verifyOrigin(const json::Object& params, const Lease& lease) {
  std::string body = originRequestBody(params);
  auto response = co_await environment_.origin->post(lease.origin, std::move(body));
  if (!response) throw fail(TextKey::originUnverified);
  checkLease(lease);
  if (response->status != 200 || response->bodyTooLong || response->body.size() > kMaxOriginBody)
    throw fail(TextKey::originRejected);
  auto answer = json::parse(response->body);
  if (!answer) throw MalformedJson();
  if (!answer->is_object()) throw fail(TextKey::originRejected);
  const json::Object& object = answer->get_object();
  const json::Value* allowed = object.if_contains("allowed");
  const json::Value* reason = object.if_contains("reason");
  if (allowed && allowed->is_bool() && !allowed->get_bool() && reason && reason->is_string() &&
      reason->get_string() == "desktop_busy")
    throw fail(TextKey::desktopBusy);
  if (allowed && allowed->is_bool() && allowed->get_bool()) co_return;
  throw fail(TextKey::originRejected);
}

Lease ComputerHost::activeLease() {
  try {
    return readActiveLease({options_.mcp, options_.preferences, options_.leasePath}, cancellation_);
  } catch (const HostError& error) {
    // The files say no lease is active (inactive, disabled, an unusable
    // origin): the one the observations were made under has ended, even if
    // the same lease comes back later. A file that cannot be read says
    // nothing either way and leaves them to the next reading.
    if (error.code == errorCodeName(ErrorCode::CANCELLED) || error.code == errorCodeName(ErrorCode::DISABLED) ||
        error.code == errorCodeName(ErrorCode::ORIGIN_UNAVAILABLE))
      invalidateObservations();
    throw;
  }
}

void ComputerHost::checkLease(const Lease& lease) {
  Lease current = activeLease();
  if (current != lease) {
    invalidateObservations();
    throw fail(TextKey::approvalEnded);
  }
}

void ComputerHost::invalidateObservations() {
  for (auto& drop : droppers_) drop();
}

void ComputerHost::onInvalidate(std::function<void()> dropper) { droppers_.push_back(std::move(dropper)); }

void ComputerHost::registerTool(Tool tool, ToolHandler handler) {
  tools_[static_cast<std::size_t>(tool)] = std::move(handler);
}

void ComputerHost::writeReply(const RequestId& id, json::Object reply) {
  reply["id"] = id.value;
  auto text = id.numberText ? json::write(reply, json::KeyOrder::Sorted, json::SourceMember{"id", *id.numberText})
                            : json::write(reply);
  if (!text) return;
  text->push_back('\n');
  environment_.writeLine(*text);
}

void ComputerHost::writeMcpResult(const RequestId& id, json::Value result) {
  writeReply(id, {{"jsonrpc", "2.0"}, {"result", std::move(result)}});
}

void ComputerHost::writeRawMcpResult(const RequestId& id, std::string_view result) {
  // Keys in sorted order, as every reply: "id", "jsonrpc", "result".
  std::string line = "{\"id\":";
  if (id.numberText) {
    line += *id.numberText;
  } else if (!json::writeTo(line, id.value, json::KeyOrder::Sorted)) {
    return;
  }
  line += ",\"jsonrpc\":\"2.0\",\"result\":";
  line += result;
  line += "}\n";
  environment_.writeLine(line);
}

void ComputerHost::reportReason(const RequestId& id, std::string_view tool, const HostError& error) {
  if (!environment_.writeReason) return;
  std::string callId = id.numberText ? *id.numberText : json::write(id.value).value_or("?");
  std::string line = "tool " + std::string(tool) + ", call " + callId + ": " + error.code + ": " + error.reason;
  // One failure, one line, whatever the platform's text holds.
  std::replace_if(
      line.begin(), line.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
  line.push_back('\n');
  environment_.writeReason(line);
}

void ComputerHost::writeToolFailure(const RequestId& id, const HostError& error) {
  std::string text = json::write(errorObject(error)).value_or("");
  writeMcpResult(id, json::Object{{"content", {json::Object{{"type", "text"}, {"text", text}}}}, {"isError", true}});
}

}  // namespace norvale::computer
