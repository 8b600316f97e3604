// The messages between libvexla.so and the register service: length-prefixed frames of
// little-endian fields, bounded in size, versioned by the hello that opens every connection.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vexla/version.h"

namespace vexla::service {

constexpr std::uint32_t kMagic = 0x414C5856;  // "VXLA"
constexpr std::uint16_t kProtocolVersion = 4;
// The library's version (the project's one version); a program and a service of different
// versions do not talk.
inline constexpr char kLibraryVersion[] = VEXLA_VERSION_STRING;
// A frame larger than this is refused by both sides: no register call needs more, and a
// peer cannot make the other side allocate without bound.
constexpr std::size_t kMaxFrame = 1u << 20;
constexpr std::size_t kFrameHeader = 4;

enum class Kind : std::uint8_t {
  kHello = 1,
  kWelcome = 2,
  kRefused = 3,
  kCall = 4,
  kReply = 5,
  kStatus = 6,
  kStatusReply = 7,
  // Sent by a client whose call waits in the connection's shared region while the service
  // sleeps on its sockets; it carries nothing.
  kWake = 8,
};

// Call numbers: the export numbers of the register calls, taken from the export list, then
// the extensions that act on the shared record.
enum class Call : std::uint16_t {
#define VEXLA_EXPORT(number, name) k##name = number,
#define VEXLA_EXTENSION(name)
#include "exports/export_list.h"
#undef VEXLA_EXPORT
#undef VEXLA_EXTENSION
  kSetShiftStart = 100,
  kBookingOutcome = 101,
  kJournalCopy = 102,
};
// Room for every call number, for what a client keeps per call.
inline constexpr std::size_t kCallNumbers = static_cast<std::size_t>(Call::kJournalCopy) + 1;

// Writes the length of a frame built as header, kind and body; false when it is too large.
bool PatchFrameLength(std::string& frame);

// Builds one frame: the length is filled in by Finish().
class Writer {
 public:
  explicit Writer(Kind kind);
  // Builds in storage, whose capacity is reused; Release() hands it back.
  Writer(Kind kind, std::string&& storage);
  void U8(std::uint8_t value);
  void U16(std::uint16_t value);
  void U32(std::uint32_t value);
  void I64(std::int64_t value);
  // The 80-bit extended real as its ten bytes: the exact value, NaN payloads included.
  void Extended(long double value);
  void Text(std::string_view text);
  // A text that may be absent (a null pointer).
  void OptionalText(const char* text);
  // The bytes to send; empty when the frame would exceed kMaxFrame.
  const std::string& Finish();
  std::size_t size() const { return bytes_.size(); }
  std::string Release() { return std::move(bytes_); }

 private:
  std::string bytes_;
};

// Reads the fields of one frame's body. Every read past the end, or of a text longer than what
// is left, sets the reader failed and gives a zero value; callers check ok() once at the end.
class Reader {
 public:
  explicit Reader(std::string_view body) : rest_(body) {}
  std::uint8_t U8();
  std::uint16_t U16();
  std::uint32_t U32();
  std::int64_t I64();
  long double Extended();
  std::string Text();
  std::optional<std::string> OptionalText();
  bool ok() const { return ok_; }
  // ok() and every byte consumed: a message with trailing bytes is malformed.
  bool Done() const { return ok_ && rest_.empty(); }
  std::string_view Rest() const { return rest_; }

 private:
  std::string_view Take(std::size_t count);
  std::string_view rest_;
  bool ok_ = true;
};

// Splits the first whole frame off buffer: its kind and body. nullopt while incomplete;
// malformed is set for a frame that is too large, empty, or of an unknown kind.
struct Frame {
  Kind kind;
  std::string_view body;
  std::size_t length;  // bytes of buffer the frame takes
};
std::optional<Frame> NextFrame(std::string_view buffer, bool& malformed);

// What opens every connection.
struct Hello {
  std::uint16_t protocol = kProtocolVersion;
  std::string library_version;
  std::uint32_t pid = 0;
  std::string program;
  // Whether the calls of this connection are to pass through a shared region (a connection
  // that only asks for the status has no use for one).
  bool wants_region = false;
};
std::string EncodeHello(const Hello& hello);
std::optional<Hello> DecodeHello(std::string_view body);

// The service's answer to a hello it accepts: its version and whether the region of the
// connection travels with it (the service may be unable to make one: then every call goes
// on the socket); and whether it finds the program's working folder itself, when a call takes
// a relative path (then calls carry no folder; else each carries it).
struct Welcome {
  std::string library_version;
  bool region = false;
  bool reads_folder = false;
};
std::string EncodeWelcome(const Welcome& welcome);
std::optional<Welcome> DecodeWelcome(std::string_view body);

// The caller's surroundings that decide what a call does: its working folder (a relative
// printer port; empty when the service finds it itself) and the environment variables of the
// system profile, the date stamps and CUPS. A variable absent in the caller is absent in the
// service during the call. A call carries them only when they differ from those its connection
// sent last (a marker byte says which); the service keeps each connection's last ones.
struct CallerContext {
  std::string cwd;
  std::vector<std::optional<std::string>> variables;  // one per kContextVariables entry
  bool operator==(const CallerContext&) const = default;
};
inline constexpr std::array<const char*, 12> kContextVariables = {
    "HOME", "VEXLA_WIN_INI", "XDG_CONFIG_HOME", "TZ",      "LC_ALL", "LC_TIME",
    "LANG", "CUPS_SERVER",   "CUPS_ENCRYPTION", "PRINTER", "LPDEST", "CUPS_USER",
};
inline constexpr std::size_t kContextVariableCount = kContextVariables.size();
void EncodeContext(Writer& writer, const CallerContext& context);
std::optional<CallerContext> DecodeContext(Reader& reader);
constexpr std::uint8_t kContextUnchanged = 0;
constexpr std::uint8_t kContextFollows = 1;
// The head of a call as the client writes it: the call number and either the marker of
// unchanged surroundings or the new ones; changed is null when they did not change.
void EncodeCallHead(Writer& writer, Call call, const CallerContext* changed);
// Reads the head of a call into call and, when they came with it, context; false when the
// head is malformed (a connection's first call must carry them: the service checks that).
bool DecodeCallHead(Reader& reader, Call& call, std::optional<CallerContext>& context);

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
void EncodeReplyHead(Writer& writer, std::int32_t error_code, std::string_view error_text,
                     const std::vector<Message>& messages);
std::optional<ReplyHead> DecodeReplyHead(Reader& reader);

// One attached program as the status shows it.
struct ProgramStatus {
  std::uint32_t pid;
  std::string program;
  std::int16_t users;
};
struct ServiceStatus {
  std::vector<ProgramStatus> programs;
  bool receipt_open = false;
  std::int16_t users = 0;
};
std::string EncodeStatus(const ServiceStatus& status);
std::optional<ServiceStatus> DecodeStatus(std::string_view body);

}  // namespace vexla::service
