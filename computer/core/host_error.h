// HostError: the one failure value of the computer host. It is thrown through
// every layer up to the tool-call pipeline, which turns it into the failed
// tool result; nobody else reports it.
#pragma once

#include "computer/core/text_keys.h"
#include "computer/platform/geometry.h"
#include "shared/json.h"

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

namespace norvale::computer {

struct WindowMatchAttempt {
  std::int64_t attempt = 0;
  std::vector<double> screenFrame;
  bool onScreen = false;
  std::int64_t axWindowsResult = 0;
  bool axWindowsListValid = false;
  std::int64_t accessibleWindows = 0;
  std::int64_t readableFrames = 0;
  std::int64_t titleMatches = 0;
  std::int64_t frameMatches = 0;
  std::int64_t exactMatches = 0;
  std::int64_t accessibleSheets = 0;
  bool sheetSearchTruncated = false;
  std::vector<std::vector<double>> titleMatchedFrameDeltas;
};

struct WindowMatchDiagnostics {
  std::uint32_t windowID = 0;
  std::vector<WindowMatchAttempt> attempts;
};

// Only ever inside window activation, which turns it into SurfaceFocus.
struct ActivationDiagnostics {
  bool requested = false;
  std::int32_t raiseResult = 0;
};

struct SurfaceFocusDiagnostics {
  bool requested = false;
  std::int32_t raiseResult = 0;
  std::string targetRole;
  std::string focusedRole;
  bool ownerVerified = false;
};

struct HitTargetDiagnostics {
  std::int32_t result = 0;
  std::string resolution;
  std::int64_t ancestors = 0;
};

struct CaptureGeometryDiagnostics {
  Rect capture;
  Rect content;
  Rect target;
  std::vector<std::int64_t> pixels;
};

using HostDiagnostics = std::variant<WindowMatchDiagnostics, ActivationDiagnostics, SurfaceFocusDiagnostics,
                                     HitTargetDiagnostics, CaptureGeometryDiagnostics>;

class HostError : public std::exception {
 public:
  HostError(std::string code, std::string message, std::optional<HostDiagnostics> diagnostics = std::nullopt)
      : code(std::move(code)), message(std::move(message)), diagnostics(std::move(diagnostics)) {}

  const char* what() const noexcept override { return code.c_str(); }

  std::string code;
  std::string message;
  std::optional<HostDiagnostics> diagnostics;
};

// Builds the error with the helper text of `key`.
HostError fail(std::string code, TextKey key, TextValues values = {},
               std::optional<HostDiagnostics> diagnostics = std::nullopt);

// The error as a failed tool result carries it:
// {"error": code, "message": message[, "diagnostics": {...}]}.
json::Object errorObject(const HostError& error);

// The diagnostics' JSON, all keys lower snake case.
json::Object diagnosticsJson(const HostDiagnostics& diagnostics);

// A failure that is not a HostError: "NATIVE_ERROR" with the unconfirmed-action text.
HostError nativeError();

}  // namespace norvale::computer
