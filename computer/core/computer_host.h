// ComputerHost owns the whole session of the computer host: it receives each
// input message on the main thread, queues requests, handles them one at a
// time as coroutines, and runs every "tools/call" through admission (lease,
// origin, desktop lock) into the tool's handler.
#pragma once

#include "computer/core/arguments.h"
#include "computer/core/host_error.h"
#include "computer/core/host_options.h"
#include "computer/core/lease.h"
#include "computer/core/tool_table.h"
#include "computer/vocabulary/task.h"
#include "shared/json.h"

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace norvale::computer {

class OriginClient;
class Platform;
class ComputerHost;

// What a tool receives: its validated arguments, the call's lease and the host.
struct ToolCall {
  ComputerHost& host;
  const ToolArguments& arguments;
  const Lease& lease;
};

// A tool's handler: returns the tool result object or throws HostError.
using ToolHandler = std::function<Task<json::Object>(ToolCall&)>;

// How the host meets the world; the process and the tests supply their own.
struct HostEnvironment {
  // Writes one complete output line (the line feed included).
  std::function<void(std::string_view)> writeLine;
  // Ends the process with a status.
  std::function<void(int)> exit;
  // The main-thread loop the host's coroutines run on.
  Loop* loop = nullptr;
  Platform* platform = nullptr;
  OriginClient* origin = nullptr;
  // Writes one complete line (the line feed included) to standard error:
  // why a failure happened, where the reply cannot say it. None: dropped.
  std::function<void(std::string_view)> writeReason;
};

class ComputerHost {
 public:
  static constexpr std::size_t kMaxWaitingRequests = 16;

  ComputerHost(HostOptions options, HostEnvironment environment);

  // One input message, in input order. Never blocks. `idNumber` is the
  // source text of a numeric "id", which the reply echoes as it is.
  void receive(json::Object message, std::optional<std::string> idNumber = std::nullopt);

  // Stops the session: everything queued is dropped, a running request
  // finishes and is answered, then the process exits with `code`.
  void shutdown(int code);

  // The lease as the files say now; throws HostError or MalformedJson. When
  // the files say no lease is active (inactive, disabled, unusable origin)
  // it drops every observation first: theirs has ended.
  Lease activeLease();
  // Fails with approvalEnded (and drops every observation) unless the files and
  // the cancellation counter still give `lease`.
  void checkLease(const Lease& lease);
  // Drops every observation the host holds.
  void invalidateObservations();
  // Observations register here to be dropped on cancellation, lease change,
  // shutdown and the like.
  void onInvalidate(std::function<void()> dropper);

  // The handler of a row of the table of tools; a validated call to a tool
  // without one fails as nativeError().
  void registerTool(Tool tool, ToolHandler handler);

  Platform& platform() { return *environment_.platform; }
  const HostOptions& options() const { return options_; }
  std::int64_t cancellation() const { return cancellation_; }
  bool processing() const { return processing_; }
  std::size_t waitingRequests() const { return requests_.size(); }

 private:
  struct QueuedRequest {
    json::Object message;
    std::optional<std::string> idNumber;
    std::optional<Lease> lease;
    std::optional<HostError> error;  // met while reading the lease at reception
  };

  // The id a reply echoes: its value, and the source text of a number.
  struct RequestId {
    json::Value value;
    std::optional<std::string> numberText;
  };

  Task<void> drain();
  Task<void> handle(QueuedRequest request);
  void handleStatus(const RequestId& id, std::string_view method, const json::Object& params);
  Task<void> handleMcp(QueuedRequest& request, const RequestId& id, std::string_view method,
                       const json::Object& params);
  Task<void> callTool(QueuedRequest& request, const RequestId& id, const json::Object& params);
  Task<json::Object> runPipeline(QueuedRequest& request, const json::Object& params, std::string_view name,
                                 const json::Object& arguments);
  Task<void> verifyOrigin(const json::Object& params, const Lease& lease);

  // Writes `reply` with the request's "id" added.
  void writeReply(const RequestId& id, json::Object reply);
  void writeMcpResult(const RequestId& id, json::Value result);
  void writeRawMcpResult(const RequestId& id, std::string_view result);
  void writeToolFailure(const RequestId& id, const HostError& error);
  // One line: the tool, the call id, the code and the reason of a failure.
  void reportReason(const RequestId& id, std::string_view tool, const HostError& error);

  HostOptions options_;
  HostEnvironment environment_;
  std::deque<QueuedRequest> requests_;
  bool processing_ = false;
  std::int64_t cancellation_ = 0;
  std::optional<int> shutdownCode_;
  std::array<ToolHandler, kToolCount> tools_;
  std::vector<std::function<void()>> droppers_;
};

}  // namespace norvale::computer
