// Fuzzes what the register service decodes from a peer before it runs anything: a message's frame,
// the hello, a call's head with the caller's surroundings and the arguments of every call of
// the table, and what the library decodes of a welcome and of a reply's head.
// None may read out of bounds, loop or allocate without bound.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "exports/service/call_codec.h"
#include "exports/service/protocol.h"

namespace {

using namespace vexla::service;

void DecodeCall(std::string_view body) {
  Reader reader(body);
  const std::uint16_t number = reader.U16();
  if (!DecodeContext(reader)) return;
#define VEXLA_FUZZ_CALL(call_number, Result, Name, Parameters, flags)                             \
  if (number == call_number) {                                                                    \
    Writer results(Kind::kReply);                                                                 \
    (void)Serve(CallOf<&vexla::exports::local::Name>::info, &vexla::exports::local::Name, reader, \
                results, false);                                                                  \
    return;                                                                                       \
  }
  VEXLA_RECORD_CALLS(VEXLA_FUZZ_CALL)
#undef VEXLA_FUZZ_CALL
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::optional<Frame> frame =
      ParseFrame(std::string_view(reinterpret_cast<const char*>(data), size));
  if (frame) {
    switch (frame->kind) {
      case Kind::kHello:
        (void)DecodeHello(frame->body);
        break;
      case Kind::kCall:
        DecodeCall(frame->body);
        break;
      case Kind::kReply: {
        Reader reader(frame->body);
        (void)DecodeReplyHead(reader);
        break;
      }
      case Kind::kWelcome:
        (void)DecodeWelcome(frame->body);
        break;
      default:
        break;
    }
  }
  return 0;
}
