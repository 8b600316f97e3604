// libvexla.so as the client of the register service of its settings file: one blocking call
// and one reply per record call, each side checked.
#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>

#include "exports/call_guard.h"
#include "exports/service/call_codec.h"
#include "exports/service/protocol.h"

namespace vexla::service {

// Whether the record calls go to the register service. Off unless the shared library's load
// turned it on (VEXLA_SERVICE other than "off"); the service program itself runs them here.
inline std::atomic<bool> client_enabled{false};

// Before the settings file changes: false while this program has users attached at the
// service; otherwise the connection to the old file's service is let go.
bool ReleaseConnection();

// The status of the running service of the settings file. nullopt with running false when
// none runs; nullopt with running true (and the reason in the error channel) when one
// listens but cannot be asked.
std::optional<ServiceStatus> QueryStatus(bool& running);

// The service program the library would start: VEXLA_SERVICE_PROGRAM, else the one of this
// library's own tree.
std::string ServiceProgram();

enum class Outcome { kAnswered, kNoService, kFailed };

// A call frame with its number and this program's surroundings; the arguments follow.
Writer StartCall(const CallInfo& info);
// Sends the call and reads its reply: on kAnswered, results holds the call's results, and
// the error channel and the messages of the call are this program's. kNoService: none runs
// and the call may not start one.
Outcome Transact(const CallInfo& info, Writer& call, std::string& results);
// A reply whose results do not fit what the call allows: refused with a reason.
void RefuseReply(const CallInfo& info);
// The users of this program attached at the service, changed by a call that attaches or
// detaches one.
void CountUsers(const CallInfo& info, bool attached);

template <class Result, class... Arguments>
Result RemoteCall(const CallInfo& info, Result (*local)(Arguments...),
                  std::type_identity_t<Arguments>... arguments) {
  try {
    std::lock_guard lock(exports::CallMutex());
    Writer call = StartCall(info);
    (Codec<Arguments>::Send(call, arguments), ...);
    std::string results;
    switch (Transact(info, call, results)) {
      case Outcome::kNoService:
        // No record exists anywhere: the call runs here, on this process's empty state.
        return local(arguments...);
      case Outcome::kFailed:
        return Result{};
      case Outcome::kAnswered:
        break;
    }
    Result result{};
    for ([[maybe_unused]] const bool write : {false, true}) {
      Reader reader(results);
      result = Codec<Result>::Take(reader);
      bool fits = true;
      ((fits = Codec<Arguments>::Back(reader, arguments, write) && fits), ...);
      if (!fits || !reader.Done()) {
        RefuseReply(info);
        return Result{};
      }
    }
    CountUsers(info, result == Result{1});
    return result;
  } catch (...) {
    return Result{};
  }
}

// A record call of the table run at the service.
template <auto Local, class... Arguments>
auto Remote(Arguments... arguments) {
  return RemoteCall(CallOf<Local>::info, Local, arguments...);
}

}  // namespace vexla::service
