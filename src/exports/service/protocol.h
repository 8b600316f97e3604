// The messages between libvexla.so and the register service: frames of little-endian fields,
// one frame a message of a sequential-packet socket (its kind, then its body), bounded in
// size, versioned by the hello that opens every connection. One call frame, one reply frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vexla/version.h"

namespace vexla::service {

constexpr std::uint32_t kMagic = 0x414C5856;  // "VXLA"
constexpr std::uint16_t kProtocolVersion = 7;
// The library's version (the project's one version); a program and a service of different
// versions do not talk.
inline constexpr char kLibraryVersion[] = VEXLA_VERSION_STRING;
// A call larger than kMaxCall is refused by both sides: the largest legal call (a receipt's
// opening lines or footer with the caller's surroundings) fits in it. A reply carries at most
// a call's texts back with a head of bounded texts (kMaxReplyText each, kMaxMessages), so it
// fits in kMaxFrame, the bound of every frame. Neither side holds more than one frame of a
// connection.
constexpr std::size_t kMaxCall = 8192;
constexpr std::size_t kMaxFrame = 16384;
constexpr std::size_t kMaxReplyText = 1024;
constexpr std::size_t kMaxMessages = 4;
// A time of the environment variable name in milliseconds, else fallback.
int MillisecondsOf(const char* name, int fallback);

enum class Kind : std::uint8_t {
  kHello = 1,
  kWelcome = 2,
  kRefused = 3,
  kCall = 4,
  kReply = 5,
};

// Builds one frame.
class Writer {
 public:
  explicit Writer(Kind kind) { U8(static_cast<std::uint8_t>(kind)); }
  void U8(std::uint8_t value) { bytes_.push_back(static_cast<char>(value)); }
  void U16(std::uint16_t value) { Put(value); }
  void U32(std::uint32_t value) { Put(value); }
  void I64(std::int64_t value) { Put(static_cast<std::uint64_t>(value)); }
  // The 80-bit extended real as its ten bytes: the exact value, NaN payloads included.
  void Extended(long double value);
  void Text(std::string_view text);
  // A text that may be absent (a null pointer).
  void OptionalText(const char* text);
  // Fields encoded elsewhere, as they are.
  void Raw(std::string_view bytes) { bytes_.append(bytes); }
  // The bytes to send; empty when the frame would exceed kMaxFrame.
  const std::string& Finish();

 private:
  template <class Unsigned>
  void Put(Unsigned value) {
    bytes_.append(reinterpret_cast<const char*>(&value), sizeof value);
  }
  std::string bytes_;
};

// Reads the fields of one frame's body. Every read past the end, or of a text longer than what
// is left, sets the reader failed and gives a zero value; callers check ok() once at the end.
class Reader {
 public:
  explicit Reader(std::string_view body) : rest_(body) {}
  std::uint8_t U8() { return Get<std::uint8_t>(); }
  std::uint16_t U16() { return Get<std::uint16_t>(); }
  std::uint32_t U32() { return Get<std::uint32_t>(); }
  std::int64_t I64() { return static_cast<std::int64_t>(Get<std::uint64_t>()); }
  long double Extended();
  std::string Text();
  std::optional<std::string> OptionalText();
  // A presence flag: 0 or 1, anything else fails the message.
  bool Flag();
  bool ok() const { return ok_; }
  // ok() and every byte consumed: a message with trailing bytes is malformed.
  bool Done() const { return ok_ && rest_.empty(); }
  void Fail() { ok_ = false; }
  std::string_view Rest() const { return rest_; }

 private:
  template <class Unsigned>
  Unsigned Get() {
    const std::string_view bytes = Take(sizeof(Unsigned));
    Unsigned value = 0;
    if (!bytes.empty()) std::memcpy(&value, bytes.data(), sizeof value);
    return value;
  }
  std::string_view Take(std::size_t count);
  std::string_view rest_;
  bool ok_ = true;
};

// One message read whole: a frame of a known kind, else nullopt.
struct Frame {
  Kind kind;
  std::string body;
};
std::optional<Frame> ParseFrame(std::string_view message);

// What opens every connection.
struct Hello {
  std::uint16_t protocol = kProtocolVersion;
  std::string library_version;
  std::string program;
};
std::string EncodeHello(const Hello& hello);
std::optional<Hello> DecodeHello(std::string_view body);

// The caller's surroundings that decide what a call does: its working folder (a relative
// printer port) and the environment variables of the system profile, the date stamps and
// CUPS. A variable absent in the caller is absent in the service during the call.
struct CallerContext {
  std::string cwd;
  std::vector<std::optional<std::string>> variables;  // one per kContextVariables entry
  bool operator==(const CallerContext&) const = default;
};
extern const std::vector<const char*> kContextVariables;
// This process's own surroundings.
CallerContext CurrentContext();
void EncodeContext(Writer& writer, const CallerContext& context);
std::optional<CallerContext> DecodeContext(Reader& reader);

// A message box raised during a call, shown by the calling program.
struct Message {
  std::uint32_t flags;
  std::string text_utf8;
};

// The head of every reply: the error channel and the messages; the call's results follow.
struct ReplyHead {
  std::int32_t error_code = 0;
  std::string error_text;
  std::vector<Message> messages;
};
void EncodeReplyHead(Writer& writer, const ReplyHead& head);
std::optional<ReplyHead> DecodeReplyHead(Reader& reader);

// The answer to a hello: the settings file the service holds (resolved), and its status
// as vexla_service_status gives it after the socket's line.
struct ServiceStatus {
  std::string settings_file;
  std::string text;
  std::string socket;  // filled in by the client: where it reached the service
};
std::string EncodeWelcome(const ServiceStatus& status);
std::optional<ServiceStatus> DecodeWelcome(std::string_view body);

}  // namespace vexla::service
