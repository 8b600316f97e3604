// Where the bytes of an ESC/POS printer or customer display go, named by a port text:
//   /dev/usb/lp0, /tmp/spool.bin  a device or a file (a file is appended to);
//   /dev/ttyS0:9600               a serial line at that speed, 8 data bits, no parity, one stop
//                                 bit; ":rtscts" after the speed adds hardware flow control;
//   tcp:HOST[:PORT]               a network printer (port 9100 when none is given);
//   cups:QUEUE                    a CUPS queue, each printout one raw job (through the printers'
//                                 module, which holds the CUPS client).
// Opening and every write are bounded in time (a write by the time since the printer last
// took a byte), so that a printer that went away fails the printout instead of hanging the
// register.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vexla::platform {

inline constexpr int kEscposTcpPort = 9100;
inline constexpr std::chrono::milliseconds kEscposConnectTimeout{3000};
inline constexpr std::chrono::milliseconds kEscposWriteTimeout{5000};
// How long a status request waits for its answer byte.
inline constexpr std::chrono::milliseconds kEscposAnswerTimeout{500};

class EscposPort {
 public:
  virtual ~EscposPort() = default;
  // Writes every byte or fails with the reason.
  virtual bool Write(std::string_view bytes, std::string* reason) = 0;
  // Whether the port can carry the printer's answers back (network, serial, a printer
  // device); a file cannot.
  virtual bool CanAnswer() const = 0;
  // Sends request and reads one answer byte; none when the port cannot answer, the write
  // fails or nothing comes within the answer time-out.
  virtual std::optional<uint8_t> Ask(std::string_view request) = 0;
};

// What a port text names, read without opening it.
struct EscposPortAddress {
  enum class Kind { kPath, kSerial, kTcp, kCups };
  Kind kind = Kind::kPath;
  std::string path;  // kPath and kSerial
  int speed = 0;     // kSerial: bits a second
  bool rtscts = false;
  std::string host;  // kTcp; the queue for kCups
  int tcp_port = kEscposTcpPort;
};
// None, with the reason, for a text that names no port this printer takes.
std::optional<EscposPortAddress> ParseEscposPort(std::string_view port, std::string* reason);

// The port opened, or null with the reason (which names the port and the system's reason).
std::unique_ptr<EscposPort> OpenEscposPort(std::string_view port, std::string* reason);

}  // namespace vexla::platform
