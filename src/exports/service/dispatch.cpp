// The service's side of a call: the caller's surroundings, the table's dispatcher, the reply.

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <utility>
#include <vector>

#include "exports/service/server.h"
#include "platform/devices/device_module.h"
#include "platform/error.h"
#include "platform/message_box.h"

namespace vexla::service {
namespace {

// The message boxes raised by the call being run, for its reply: as many as a reply carries,
// each as long as a reply's text may be.
std::vector<Message> call_messages;

void CaptureMessage(const char* text_utf8, unsigned flags, void*) {
  if (call_messages.size() == kMaxMessages) return;
  call_messages.push_back(Message{flags, std::string(text_utf8).substr(0, kMaxReplyText)});
}

// The service's own surroundings, as it started: those of a caller of another user (the
// system register's) are not taken.
const CallerContext& OwnContext() {
  static const CallerContext own = CurrentContext();
  return own;
}

// The surroundings put in force for a call; kept between calls, so that a run of calls from
// one program changes nothing after the first. A folder that cannot be entered (or a program
// whose folder is gone) is a refusal: the call would take its relative paths in the folder of
// the program served before it.
std::string ApplyContext(const CallerContext& context) {
  static std::optional<CallerContext> applied;
  if (applied && *applied == context) return {};
  if (context.cwd.empty()) {
    applied.reset();
    return "the calling program has no working folder (it was removed), so the register "
           "service cannot run its call there";
  }
  if (chdir(context.cwd.c_str()) != 0) {
    applied.reset();
    return "the register service cannot enter the calling program's folder " + context.cwd + ": " +
           std::strerror(errno);
  }
  for (std::size_t i = 0; i < kContextVariables.size(); ++i) {
    const std::optional<std::string>& value = context.variables[i];
    if (value) {
      setenv(kContextVariables[i], value->c_str(), 1);
    } else {
      unsetenv(kContextVariables[i]);
    }
  }
  tzset();
  platform::ForgetCupsServer();
  applied = context;
  return {};
}

// Runs the call of that number: false when it is no call of the table or its arguments are
// malformed (then nothing ran).
bool Dispatch(std::uint16_t number, Reader& in, Writer& out, bool run) {
  switch (number) {
#define VEXLA_DISPATCH_CALL(call_number, Result, Name, Parameters, flags) \
  case call_number:                                                       \
    return Serve(CallOf<&exports::local::Name>::info, &exports::local::Name, in, out, run);
    VEXLA_RECORD_CALLS(VEXLA_DISPATCH_CALL)
#undef VEXLA_DISPATCH_CALL
  }
  return false;
}

}  // namespace

std::optional<CallInfo> CallInfoOf(std::string_view body) {
  Reader reader(body);
  const std::uint16_t number = reader.U16();
#define VEXLA_CALL_INFO_OF(call_number, Result, Name, Parameters, flags) \
  if (reader.ok() && number == call_number) return CallOf<&exports::local::Name>::info;
  VEXLA_RECORD_CALLS(VEXLA_CALL_INFO_OF)
#undef VEXLA_CALL_INFO_OF
  return std::nullopt;
}

std::string RunCall(std::string_view body, bool own_context, const platform::Error& refusal) {
  platform::SetMessageHandler(CaptureMessage, nullptr);
  Reader reader(body);
  const std::uint16_t number = reader.U16();
  const std::optional<CallerContext> context = DecodeContext(reader);
  if (!context) return {};
  const std::string unplaced = ApplyContext(own_context ? *context : OwnContext());
  const platform::Error unrun =
      unplaced.empty() ? refusal : platform::Error{platform::ErrorCode::kService, unplaced};
  call_messages.clear();
  platform::ClearError();
  Writer results(Kind::kReply);
  const bool run = unrun.code == platform::ErrorCode::kNone;
  if (!Dispatch(number, reader, results, run)) return {};
  std::fflush(stdout);
  if (!run) platform::ReplaceError(unrun.code, unrun.text);
  const ReplyHead head{static_cast<std::int32_t>(platform::LastError().code),
                       platform::LastError().text.substr(0, kMaxReplyText),
                       std::exchange(call_messages, {})};
  Writer reply(Kind::kReply);
  EncodeReplyHead(reply, head);
  const std::string& tail = results.Finish();
  if (tail.empty()) return {};
  reply.Raw(std::string_view(tail).substr(1));
  return reply.Finish();
}

}  // namespace vexla::service
