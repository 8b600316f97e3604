// Fuzzes what the register service decodes from a peer before it runs anything: the frames,
// the hello, the head of a call with the caller's surroundings it may carry, a call posted in
// a connection's shared region, and what the library decodes of a welcome and a reply (its
// head and a status). None may read out of bounds, loop or allocate without bound.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "exports/service/protocol.h"
#include "exports/service/region.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vexla::service;
  std::string_view buffer(reinterpret_cast<const char*>(data), size);
  // The whole input as the bytes a client posted in its region: accepted only as one call.
  if (IsPostedCall(buffer)) {
    Reader reader(buffer.substr(kFrameHeader + 1));
    Call call{};
    std::optional<CallerContext> context;
    (void)DecodeCallHead(reader, call, context);
  }
  bool malformed = false;
  while (std::optional<Frame> frame = NextFrame(buffer, malformed)) {
    switch (frame->kind) {
      case Kind::kHello:
        (void)DecodeHello(frame->body);
        break;
      case Kind::kCall: {
        Reader reader(frame->body);
        Call call{};
        std::optional<CallerContext> context;
        if (DecodeCallHead(reader, call, context)) {
          // The arguments: every field type the calls read.
          (void)reader.OptionalText();
          (void)reader.Extended();
          (void)reader.U32();
          (void)reader.Text();
        }
        break;
      }
      case Kind::kReply: {
        Reader reader(frame->body);
        (void)DecodeReplyHead(reader);
        break;
      }
      case Kind::kWelcome:
        (void)DecodeWelcome(frame->body);
        break;
      case Kind::kStatusReply:
        (void)DecodeStatus(frame->body);
        break;
      default:
        break;
    }
    buffer.remove_prefix(frame->length);
  }
  return 0;
}
