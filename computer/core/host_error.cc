#include "computer/core/host_error.h"

namespace norvale::computer {

HostError fail(FailureKey key, TextValues values, std::optional<HostDiagnostics> diagnostics) {
  return HostError(key.code(), helperText(key.key(), values), std::move(diagnostics));
}

HostError interruptedBy(const HostError& cause, FailureKey key, TextValues values) {
  HostError error(cause.code, helperText(key.key(), values), cause.diagnostics);
  error.reason = cause.reason;
  return error;
}

HostError nativeError(std::string reason) {
  HostError error = fail(TextKey::actionUnconfirmed);
  error.reason = std::move(reason);
  return error;
}

std::string reasonOf(std::exception_ptr failure) {
  if (!failure) return {};
  try {
    std::rethrow_exception(failure);
  } catch (const HostError& error) {
    return error.reason.empty() ? error.code : error.reason;
  } catch (const std::exception& error) {
    return error.what();
  } catch (...) {
    return "an exception that is no std::exception";
  }
}

HostError because(HostError error, std::exception_ptr cause) {
  error.reason = reasonOf(cause);
  return error;
}

json::Object errorObject(const HostError& error) {
  json::Object object{{"error", error.code}, {"message", error.message}};
  if (error.diagnostics) object["diagnostics"] = error.diagnostics->json();
  return object;
}

}  // namespace norvale::computer
