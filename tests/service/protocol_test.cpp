// The messages between the library and the register service: exact values, and what a
// decoder refuses.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "exports/service/call_codec.h"
#include "exports/service/client.h"
#include "exports/service/protocol.h"
#include "exports/service/socket_place.h"
#include "support/temp_dir.h"
#include "vexla/vexla.h"

namespace vexla::service {
namespace {

// The ten bytes of an extended real that carry its value.
std::string Bits(long double value) {
  char raw[sizeof value];
  std::memcpy(raw, &value, sizeof value);
  return std::string(raw, 10);
}

long double WithPayload() {
  long double value = std::numeric_limits<long double>::quiet_NaN();
  char raw[sizeof value];
  std::memcpy(raw, &value, sizeof value);
  raw[0] = 0x5A;  // a payload of its own
  std::memcpy(&value, raw, sizeof value);
  return value;
}

TEST(ServiceProtocol, ExtendedRealsTravelAsTheirExactTenBytes) {
  for (long double value : {0.0L, -0.0L, 0.1L, -12.55L, LDBL_MAX, LDBL_MIN, LDBL_TRUE_MIN,
                            std::numeric_limits<long double>::infinity(), WithPayload()}) {
    Writer writer(Kind::kReply);
    writer.Extended(value);
    const std::string frame = writer.Finish();
    const std::optional<Frame> parsed = ParseFrame(frame);
    ASSERT_TRUE(parsed);
    Reader reader(parsed->body);
    EXPECT_EQ(Bits(reader.Extended()), Bits(value)) << static_cast<double>(value);
    EXPECT_TRUE(reader.Done());
  }
}

// A pay-in under id as the service takes it from a program (run, or only decoded): whether
// the call was well-formed.
bool ServePayIn(const std::string& id, long double amount, bool run) {
  Writer call(Kind::kCall);
  call.Text(id);
  call.I64(0);  // _Wplata's first argument, then its amount
  call.Extended(amount);
  const std::string frame = call.Finish();
  const std::optional<Frame> parsed = ParseFrame(frame);
  if (!parsed) return false;
  Reader reader(parsed->body);
  Writer results(Kind::kReply);
  return Serve(CallOf<&exports::local::Wplata>::info, &exports::local::Wplata, reader, results,
               run);
}

// A booking call comes with its caller's id, which the service books under: a text that is
// no id of the library's form (too long, or of other characters) is a malformed call.
TEST(ServiceProtocol, ABookingCallsIdIsRefusedUnlessItIsOne) {
  struct Case {
    std::string id;
    bool taken;
  };
  for (const Case& c :
       {Case{"4242-5f1c0a9e3b2d1-8a0b1c2d:7", true}, Case{"", false},
        Case{std::string(63, '1'), true}, Case{std::string(64, '1'), false},
        Case{"4242-5F1C-8A0B1C2D:7", false}, Case{"../x", false}, Case{"1:2\n3", false},
        Case{std::string("1\0"
                         "2",
                         3),
             false}}) {
    EXPECT_EQ(ServePayIn(c.id, 5, false), c.taken) << c.id;
  }
}

// Another program that read a booked call's id in the journal and sends it with a call of
// its own, as the service takes a call: nothing is booked, and the id still names the call
// that was booked under it.
TEST(ServiceProtocol, ACallUnderAnIdBookedBeforeBooksNothing) {
  const bool client = client_enabled;
  client_enabled = false;
  testing::TempDir dir;
  ASSERT_EQ(vexla_set_settings_file(dir.file("vexla.ini").c_str()), 1);
  ASSERT_EQ(_Init("Rano", 0, 1, "K1"), 1);
  ASSERT_EQ(_Wplata(0, 5.0L), 1);
  char id[VEXLA_CALL_ID_SIZE] = "";
  int32_t number = -1;
  ASSERT_EQ(vexla_booking_outcome(nullptr, &number, id, sizeof id), 1);
  EXPECT_TRUE(ServePayIn(id, 7, true));
  EXPECT_EQ(vexla_last_error(), VEXLA_ERROR_ARGUMENT_REFUSED) << vexla_last_error_text();
  EXPECT_EQ(static_cast<double>(_StanKasy()), 5.0);
  _DF_Shutdown();
  client_enabled = client;
}

TEST(ServiceProtocol, AMessageIsOneFrameOfAKnownKindWithinTheBound) {
  Writer writer(Kind::kCall);
  writer.Text("Chleb");
  const std::string frame = writer.Finish();
  const std::optional<Frame> parsed = ParseFrame(frame);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->kind, Kind::kCall);
  EXPECT_EQ(parsed->body, std::string_view(frame).substr(1));
  for (const std::string& message :
       {std::string(), std::string(1, '\0'),
        std::string(1, static_cast<char>(static_cast<int>(Kind::kReply) + 1))}) {
    EXPECT_FALSE(ParseFrame(message)) << message.size();
  }
  // A frame too large is not built at all.
  Writer large(Kind::kCall);
  large.Text(std::string(kMaxFrame, 'x'));
  EXPECT_TRUE(large.Finish().empty());

  // Read from a socket: whole at the bound, refused beyond it, the descriptor sent with it
  // kept; a closed peer gives none.
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair), 0);
  UniqueFd ours(pair[0]);
  UniqueFd theirs(pair[1]);
  const std::string at_bound =
      std::string(1, static_cast<char>(Kind::kCall)) + std::string(kMaxCall - 1, 'x');
  ASSERT_TRUE(SendFrame(theirs.get(), at_bound, STDERR_FILENO));
  ASSERT_TRUE(SendFrame(theirs.get(), at_bound + "x", -1));
  UniqueFd passed;
  const std::optional<Frame> whole = ReceiveFrame(ours.get(), {kMaxCall, 0, &passed});
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->body.size(), kMaxCall - 1);
  EXPECT_TRUE(passed);
  EXPECT_FALSE(ReceiveFrame(ours.get(), {kMaxCall, 0, nullptr}));
  EXPECT_EQ(errno, EPROTO);
  theirs.reset();
  EXPECT_FALSE(ReceiveFrame(ours.get()));
  EXPECT_NE(errno, EAGAIN);
}

TEST(ServiceProtocol, ReadsPastTheEndFailTheMessage) {
  struct Case {
    const char* name;
    std::string body;
  };
  const Case cases[] = {
      {"text longer than the rest", std::string("\x05\0\0\0abc", 7)},
      {"optional text flag 2", std::string("\x02", 1)},
      {"truncated extended", std::string("\x01\x02\x03", 3)},
  };
  for (const Case& c : cases) {
    Reader reader(c.body);
    if (c.body[0] == '\x02') {
      (void)reader.OptionalText();
    } else if (c.body.size() == 3) {
      (void)reader.Extended();
    } else {
      (void)reader.Text();
    }
    EXPECT_FALSE(reader.ok()) << c.name;
  }
  // A reply head that claims more messages than it holds.
  Writer head(Kind::kReply);
  head.U32(0);
  head.Text("");
  head.U32(3);
  head.U32(0x30);
  head.Text("one");
  const std::string frame = head.Finish();
  Reader reader(std::string_view(frame).substr(1));
  EXPECT_FALSE(DecodeReplyHead(reader));
}

TEST(ServiceProtocol, HelloAndWelcomeComeBackAsSent) {
  Hello hello;
  hello.library_version = "0.1.0";
  hello.program = "kasa";
  const std::string frame = EncodeHello(hello);
  const std::optional<Frame> parsed = ParseFrame(frame);
  ASSERT_TRUE(parsed);
  const std::optional<Hello> back = DecodeHello(parsed->body);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->program, "kasa");
  EXPECT_EQ(back->library_version, "0.1.0");
  EXPECT_FALSE(DecodeHello(std::string(parsed->body) + "x")) << "trailing bytes";

  const ServiceStatus status{"/srv/kasa/vexla.ini", "holder pid 16\nprogram 17 2 kasa\n", {}};
  const std::string welcome_frame = EncodeWelcome(status);
  const std::optional<Frame> welcome_parsed = ParseFrame(welcome_frame);
  ASSERT_TRUE(welcome_parsed);
  EXPECT_EQ(welcome_parsed->kind, Kind::kWelcome);
  const std::optional<ServiceStatus> status_back = DecodeWelcome(welcome_parsed->body);
  ASSERT_TRUE(status_back);
  EXPECT_FALSE(DecodeWelcome(std::string(welcome_parsed->body) + "x")) << "trailing bytes";
  EXPECT_EQ(status_back->settings_file, status.settings_file);
  EXPECT_EQ(status_back->text, status.text);
}

}  // namespace
}  // namespace vexla::service
