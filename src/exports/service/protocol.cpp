/*
 * Turns the protocol's messages into bytes and back. Writer appends fields behind a kind byte;
 * ParseFrame splits that byte off, and Reader takes the fields from the body. Fields carry no
 * names or tags, so each Decode function must read in exactly the order its Encode partner writes.
 * A failed read gives zero values and sticks, which lets the decoders read on and check once
 * before returning a result.
 */
#include "exports/service/protocol.h"

#include <unistd.h>

#include <bit>
#include <cfloat>
#include <cstdlib>
#include <cstring>

namespace vexla::service {

static_assert(std::endian::native == std::endian::little && LDBL_MANT_DIG == 64,
              "fields travel as x86-64 holds them: little-endian, reals in the 80-bit format");
// A long double fills 16 bytes in memory here, but only the first ten hold the value; the padding
// is not sent.
constexpr std::size_t kExtendedBytes = 10;

// The order is part of the wire format: values travel without their names, so both sides need the
// same list.
const std::vector<const char*> kContextVariables = {
    "HOME", "VEXLA_WIN_INI", "XDG_CONFIG_HOME", "TZ",      "LC_ALL", "LC_TIME",
    "LANG", "CUPS_SERVER",   "CUPS_ENCRYPTION", "PRINTER", "LPDEST", "CUPS_USER",
};

int MillisecondsOf(const char* name, int fallback) {
  const char* value = std::getenv(name);
  // atoi gives 0 for text without a leading number, so "abc", "0" and "-5" all end in the
  // fallback, while "250ms" gives 250.
  const int ms = value != nullptr ? std::atoi(value) : 0;
  return ms > 0 ? ms : fallback;
}

void Writer::Extended(long double value) {
  bytes_.append(reinterpret_cast<const char*>(&value), kExtendedBytes);
}

void Writer::Text(std::string_view text) {
  // The length comes first, as four bytes: "abc" takes seven bytes in all.
  U32(static_cast<std::uint32_t>(text.size()));
  bytes_.append(text);
}

// Keeps absent and empty apart: null is the single byte 0, an empty text the byte 1 and a zero
// length.
void Writer::OptionalText(const char* text) {
  U8(text != nullptr ? 1 : 0);
  if (text != nullptr) Text(text);
}

const std::string& Writer::Finish() {
  // The kind byte counts too: 16384 bytes in all still pass, 16385 leave nothing to send.
  if (bytes_.size() > kMaxFrame) bytes_.clear();
  return bytes_;
}

std::string_view Reader::Take(std::size_t count) {
  // After one failure even a read that would fit fails, so later fields cannot be taken from a
  // wrong position.
  if (!ok_ || rest_.size() < count) {
    ok_ = false;
    return {};
  }
  std::string_view taken = rest_.substr(0, count);
  rest_.remove_prefix(count);
  return taken;
}

long double Reader::Extended() {
  const std::string_view bytes = Take(kExtendedBytes);
  // Starting from zero also clears the padding bytes, which the copy of ten does not reach.
  long double value = 0;
  if (!bytes.empty()) std::memcpy(&value, bytes.data(), kExtendedBytes);
  return value;
}

std::string Reader::Text() {
  const std::uint32_t size = U32();
  return std::string(Take(size));
}

bool Reader::Flag() {
  const std::uint8_t flag = U8();
  if (flag > 1) ok_ = false;
  return flag == 1;
}

std::optional<std::string> Reader::OptionalText() {
  if (!Flag()) return std::nullopt;
  return Text();
}

std::optional<Frame> ParseFrame(std::string_view message) {
  if (message.empty()) return std::nullopt;
  const auto kind = static_cast<std::uint8_t>(message[0]);
  if (kind < static_cast<std::uint8_t>(Kind::kHello) ||
      kind > static_cast<std::uint8_t>(Kind::kReply)) {
    return std::nullopt;
  }
  return Frame{static_cast<Kind>(kind), std::string(message.substr(1))};
}

std::string EncodeHello(const Hello& hello) {
  Writer writer(Kind::kHello);
  writer.U32(kMagic);
  writer.U16(hello.protocol);
  writer.Text(hello.library_version);
  writer.Text(hello.program);
  return writer.Finish();
}

std::optional<Hello> DecodeHello(std::string_view body) {
  Reader reader(body);
  // A body too short for the magic number reads as 0 and is refused here as well.
  if (reader.U32() != kMagic) return std::nullopt;
  Hello hello;
  hello.protocol = reader.U16();
  // A hello of another protocol may go on differently: only its version is read, so that the
  // refusal can name it.
  if (reader.ok() && hello.protocol != kProtocolVersion) return hello;
  hello.library_version = reader.Text();
  hello.program = reader.Text();
  if (!reader.Done()) return std::nullopt;
  return hello;
}

CallerContext CurrentContext() {
  CallerContext context;
  // With a null buffer getcwd allocates the text itself, hence the free. On failure cwd stays
  // empty, which ApplyContext answers with a refusal.
  char* cwd = getcwd(nullptr, 0);
  if (cwd != nullptr) {
    context.cwd = cwd;
    std::free(cwd);
  }
  for (const char* name : kContextVariables) {
    const char* value = std::getenv(name);
    context.variables.push_back(value != nullptr ? std::optional<std::string>(value)
                                                 : std::nullopt);
  }
  return context;
}

void EncodeContext(Writer& writer, const CallerContext& context) {
  writer.Text(context.cwd);
  for (const std::optional<std::string>& value : context.variables) {
    writer.OptionalText(value ? value->c_str() : nullptr);
  }
}

std::optional<CallerContext> DecodeContext(Reader& reader) {
  CallerContext context;
  context.cwd = reader.Text();
  // One entry per name, absent ones included, because ApplyContext pairs values and names by
  // index.
  for (std::size_t i = 0; i < kContextVariables.size(); ++i) {
    context.variables.push_back(reader.OptionalText());
  }
  if (!reader.ok()) return std::nullopt;
  return context;
}

void EncodeReplyHead(Writer& writer, const ReplyHead& head) {
  writer.U32(static_cast<std::uint32_t>(head.error_code));
  writer.Text(head.error_text);
  writer.U32(static_cast<std::uint32_t>(head.messages.size()));
  for (const Message& message : head.messages) {
    writer.U32(message.flags);
    writer.Text(message.text_utf8);
  }
}

std::optional<ReplyHead> DecodeReplyHead(Reader& reader) {
  ReplyHead head;
  head.error_code = static_cast<std::int32_t>(reader.U32());
  head.error_text = reader.Text();
  const std::uint32_t count = reader.U32();
  // The count comes from the peer, so it is bounded before the loop: 4 messages pass, 5 are
  // refused.
  if (count > kMaxMessages) return std::nullopt;
  // The fields of a braced list are read in order.
  for (std::uint32_t i = 0; i < count && reader.ok(); ++i) {
    head.messages.push_back({reader.U32(), reader.Text()});
  }
  if (!reader.ok()) return std::nullopt;
  return head;
}

std::string EncodeWelcome(const ServiceStatus& status) {
  Writer writer(Kind::kWelcome);
  writer.Text(status.settings_file);
  writer.Text(status.text);
  return writer.Finish();
}

std::optional<ServiceStatus> DecodeWelcome(std::string_view body) {
  Reader reader(body);
  // The braces fix the order of the two reads; socket stays empty for the client to fill in.
  ServiceStatus status{reader.Text(), reader.Text(), {}};
  if (!reader.Done()) return std::nullopt;
  return status;
}

}  // namespace vexla::service
