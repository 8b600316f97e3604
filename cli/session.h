// The register as one run of the program sees it: the settings file chosen, the library's
// messages collected, and one attachment (_Init ... _DF_Shutdown) for the run's lifetime.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/register_lock.h"

namespace vexla::cli {

struct RegisterOptions {
  std::string settings_file;  // empty: the library's own choice (beside the program, VEXLA_INI)
  int register_number = 1;
  std::string shift = "1";
  std::string register_id;  // empty: the register number
  bool quiet = false;       // no confirmations of changes, no notes (waiting, progress)
};

// Messages the library would show in a message box, in UTF-8, kept until they are told.
class MessageLog {
 public:
  static MessageLog& Instance();
  void Install();
  void Clear() { messages_.clear(); }
  // "" or ": message; message" for appending to a reason.
  std::string Suffix() const;
  // Writes any pending messages to standard error as warnings and forgets them.
  void WarnPending();

 private:
  static void Receive(const char* text, unsigned flags, void* self);
  std::vector<std::string> messages_;
};

// Throws Failure with the reason, the library's reason for its last failure (the error
// channel) and the library's pending messages.
[[noreturn]] void FailWith(const std::string& reason);

// ": <the library's reason>" for the last failed call of this thread, or "".
std::string LibraryReason();

// Points the library at the settings file of the options (when one is given).
void SelectSettingsFile(const RegisterOptions& options);

// The settings file in use and the register's section name, in CP1250.
std::string SettingsFile();
std::string RegisterSection(int register_number);

// Reads a key of a profile file with the library's rules (texts in CP1250).
std::string ProfileRead(const std::string& file, const std::string& section, const std::string& key,
                        const std::string& default_value, int buffer_size = 1024);
// The key's value, or nullopt when the key (or its section, or the file) is missing.
std::optional<std::string> ProfileReadKey(const std::string& file, const std::string& section,
                                          const std::string& key);
// Writes a key; throws Failure naming `what` when it could not be stored.
void ProfileWrite(const std::string& file, const std::string& section, const std::string& key,
                  const std::string& value, const std::string& what);

// The key of the register section in which the program keeps the cash at the start of the
// shift. The library starts a shift at every attachment and each run of the program attaches
// anew, so without it every shift report would show the takings of one run only.
std::string ShiftStartKey();

// Runs of the program on one settings file take turns: each holds the register from before
// its _Init until after its _DF_Shutdown. Every run loads the books when it attaches and saves
// its own copy of them, so two runs at once would each book on the same saved cash and the
// later save would drop the other's booking.
enum class SessionAccess {
  kRead,   // shared, and only when the lock file exists: nothing is created
  kWrite,  // exclusive; the lock file is created when missing
};
// Opens and takes the session lock of the settings file, saying on standard error that it
// waits when another run holds it for more than a moment (unless quiet). Returns the open
// descriptor (closing it releases the lock), or -1 when there is no lock file to take: for
// kRead, or for kWrite on another user's books in a folder this user may not write.
int OpenSessionLock(const std::string& settings_file, SessionAccess access, bool quiet);

class SessionLock {
 public:
  SessionLock(const std::string& settings_file, bool quiet);
  ~SessionLock();
  SessionLock(const SessionLock&) = delete;
  SessionLock& operator=(const SessionLock&) = delete;

 private:
  int fd_ = -1;
};

// The register of a settings file, held by this run while it writes the file itself (a
// setting, the header): whoever holds the register saves its record over the file, so a run
// writes only while no program and no service holds it. Throws Failure naming the holder.
class RegisterHold {
 public:
  explicit RegisterHold(const std::string& settings_file);

 private:
  std::shared_ptr<platform::RegisterLock> lock_;
};

class RegisterSession {
 public:
  // kLater takes the register's turn but attaches only at Attach, so that the books can be
  // read and the input checked against them first.
  enum When { kNow, kLater };
  explicit RegisterSession(const RegisterOptions& options, When when = kNow);
  ~RegisterSession();
  RegisterSession(const RegisterSession&) = delete;
  RegisterSession& operator=(const RegisterSession&) = delete;

  const std::string& settings_file() const { return settings_file_; }
  const std::string& section() const { return section_; }

  // _Init; a Failure with the library's reason when it refused.
  void Attach();
  // _Init again after the register service went with this program's user.
  void Reattach();
  // Detaches now, saving the books; a Failure with the library's reason when the final save
  // failed. The destructor detaches without a word when Close was not called.
  void Close();

 private:
  std::string settings_file_;
  std::string section_;
  std::string shift_;
  std::string id_;
  int16_t register_number_ = 1;
  std::unique_ptr<SessionLock> lock_;
  bool attached_ = false;
};

}  // namespace vexla::cli
