// HostError: the one failure value of the computer host. It is thrown through
// every layer up to the tool-call pipeline, which turns it into the failed
// tool result; nobody else reports it.
//
// A failure is raised by its text key alone: fail(TextKey::hostBusy) takes
// the code that the key table pairs with the text, so the two never disagree.
#pragma once

#include "computer/core/error_codes.h"
#include "computer/core/text_keys.h"
#include "shared/json.h"

#include <concepts>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace norvale::computer {

// A failure text with a code other than the one of its row in the key table.
struct FailureKeyAlternative {
  TextKey key;
  ErrorCode code;
};
inline constexpr FailureKeyAlternative kFailureKeyAlternatives[] = {
    {TextKey::appNotUnique, ErrorCode::APP_AMBIGUOUS},  // several running, not none
};

// A text key that names a failure, with the failure's code. Built only from
// constants, so a key without a code, or a code the key is not paired with,
// does not compile.
class FailureKey {
 public:
  consteval FailureKey(TextKey key) : key_(key), code_(errorCodeOf(key)) {
    if (code_ == ErrorCode::none) thisTextIsNoFailureMessage();
  }
  consteval FailureKey(TextKey key, ErrorCode code) : key_(key), code_(code) {
    bool paired = code == errorCodeOf(key) && code != ErrorCode::none;
    for (const auto& alternative : kFailureKeyAlternatives)
      paired = paired || (alternative.key == key && alternative.code == code);
    if (!paired) thisCodeIsNotPairedWithThisText();
  }

  constexpr TextKey key() const { return key_; }
  constexpr ErrorCode code() const { return code_; }

 private:
  // Never defined: reaching one while the constant is built is the error.
  static void thisTextIsNoFailureMessage();
  static void thisCodeIsNotPairedWithThisText();

  TextKey key_;
  ErrorCode code_;
};

// A record of diagnostics: a plain struct that writes its own JSON object.
template <typename Record>
concept DiagnosticsRecord = std::copy_constructible<Record> && requires(const Record& record) {
  { record.json() } -> std::same_as<json::Object>;
};

// The structured diagnostics a few failures carry so the assistant can see
// why. Each tool defines its records beside the code that raises them; the
// host only writes their JSON.
class HostDiagnostics {
 public:
  template <DiagnosticsRecord Record>
  HostDiagnostics(Record record) : record_(std::make_shared<const Holder<Record>>(std::move(record))) {}

  // All keys lower snake case.
  json::Object json() const { return record_->json(); }

  // The record, when it is a `Record`.
  template <DiagnosticsRecord Record>
  const Record* as() const {
    auto* holder = dynamic_cast<const Holder<Record>*>(record_.get());
    return holder ? &holder->record : nullptr;
  }

 private:
  struct Writer {
    virtual ~Writer() = default;
    virtual json::Object json() const = 0;
  };
  template <typename Record>
  struct Holder final : Writer {
    explicit Holder(Record record) : record(std::move(record)) {}
    json::Object json() const override { return record.json(); }
    Record record;
  };

  std::shared_ptr<const Writer> record_;
};

class HostError : public std::exception {
 public:
  const char* what() const noexcept override { return code.c_str(); }

  std::string code;     // upper snake case, as on the wire
  std::string message;  // a helper text
  std::optional<HostDiagnostics> diagnostics;
  // Why, in the words of whoever failed below the host (a platform call, the
  // display server); never on the wire, written to standard error instead.
  std::string reason;

 private:
  HostError(ErrorCode code, std::string message, std::optional<HostDiagnostics> diagnostics)
      : code(errorCodeName(code)), message(std::move(message)), diagnostics(std::move(diagnostics)) {}
  HostError(std::string code, std::string message, std::optional<HostDiagnostics> diagnostics)
      : code(std::move(code)), message(std::move(message)), diagnostics(std::move(diagnostics)) {}

  friend HostError fail(FailureKey key, TextValues values, std::optional<HostDiagnostics> diagnostics);
  friend HostError interruptedBy(const HostError& cause, FailureKey key, TextValues values);
};

// The failure named by `key`, with its helper text and optional diagnostics.
HostError fail(FailureKey key, TextValues values = {}, std::optional<HostDiagnostics> diagnostics = std::nullopt);

// A failure that interrupted input already sent, reworded: it keeps the code
// and diagnostics of `cause` and takes the text of `key` (typingInterrupted,
// dragInterrupted). A cause that is no HostError is fail(key) itself.
HostError interruptedBy(const HostError& cause, FailureKey key, TextValues values = {});

// What a failure that is not a HostError is reported as: actionUnconfirmed,
// keeping `reason`.
HostError nativeError(std::string reason = {});

// The text of a caught failure: what() of a std::exception, the reason (or
// else the code) of a HostError.
std::string reasonOf(std::exception_ptr failure);

// `error` carrying the reason of the failure that caused it.
HostError because(HostError error, std::exception_ptr cause);

// The error as a failed tool result carries it:
// {"error": code, "message": message[, "diagnostics": {...}]}.
json::Object errorObject(const HostError& error);

}  // namespace norvale::computer
