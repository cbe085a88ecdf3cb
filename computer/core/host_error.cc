#include "computer/core/host_error.h"

namespace norvale::computer {

HostError fail(FailureKey key, TextValues values, std::optional<HostDiagnostics> diagnostics) {
  return HostError(key.code(), helperText(key.key(), values), std::move(diagnostics));
}

HostError interruptedBy(const HostError& cause, FailureKey key, TextValues values) {
  return HostError(cause.code, helperText(key.key(), values), cause.diagnostics);
}

HostError nativeError() { return fail(TextKey::actionUnconfirmed); }

json::Object errorObject(const HostError& error) {
  json::Object object{{"error", error.code}, {"message", error.message}};
  if (error.diagnostics) object["diagnostics"] = error.diagnostics->json();
  return object;
}

}  // namespace norvale::computer
