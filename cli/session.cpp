#include "session.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

#include "errors.h"
#include "folder_access.h"
#include "platform/error.h"
#include "platform/files.h"
#include "register/settings.h"
#include "text.h"
#include "vexla/vexla.h"

namespace vexla::cli {

MessageLog& MessageLog::Instance() {
  static MessageLog log;
  return log;
}

// The library hands this pointer back to Receive, so the log must live as long as the handler is
// installed; the static in Instance lasts until the program ends.
void MessageLog::Install() {
  vexla_set_message_handler(&MessageLog::Receive, this);
}

void MessageLog::Receive(const char* text, unsigned, void* self) {
  static_cast<MessageLog*>(self)->messages_.emplace_back(text != nullptr ? text : "");
}

// Messages "a" and "b" give ": a; b", ready to follow a reason; an empty log gives an empty
// string. The log itself is left as it was.
std::string MessageLog::Suffix() const {
  std::string suffix;
  for (const auto& message : messages_) suffix += (suffix.empty() ? ": " : "; ") + message;
  return suffix;
}

// Emptying the log keeps a later failure from repeating messages already shown as warnings.
void MessageLog::WarnPending() {
  for (const auto& message : messages_)
    std::fprintf(stderr, "vexla: warning: %s\n", message.c_str());
  messages_.clear();
}

std::string LibraryReason() {
  if (vexla_last_error() == VEXLA_ERROR_NONE) return "";
  const char* text = vexla_last_error_text();
  return text != nullptr && *text != '\0' ? std::string(": ") + text : "";
}

// Never returns. The text is built before the log is cleared, in the order reason, library error,
// logged messages.
void FailWith(const std::string& reason) {
  std::string text = reason + LibraryReason() + MessageLog::Instance().Suffix();
  MessageLog::Instance().Clear();
  throw Failure(text);
}

// Without a file in the options the library's own choice stays in force. Callers do this before
// SettingsFile, which reports whatever is then selected.
void SelectSettingsFile(const RegisterOptions& options) {
  if (options.settings_file.empty()) return;
  if (vexla_set_settings_file(options.settings_file.c_str()) == 0) {
    FailWith("the settings file \"" + options.settings_file + "\" could not be selected");
  }
}

std::string SettingsFile() {
  const char* path = vexla_settings_file();
  return path != nullptr ? path : "";
}

std::string RegisterSection(int register_number) {
  return "Kasa numer " + std::to_string(register_number);
}

std::string ProfileRead(const std::string& file, const std::string& section, const std::string& key,
                        const std::string& default_value, int buffer_size) {
  std::vector<char> buffer(static_cast<size_t>(buffer_size > 0 ? buffer_size : 1));
  int length = vexla_profile_read(file.c_str(), section.c_str(), key.c_str(), default_value.c_str(),
                                  buffer.data(), static_cast<int>(buffer.size()));
  if (length < 0) length = 0;
  return std::string(buffer.data(), static_cast<size_t>(length));
}

// Tells a missing key from an empty value: the first gives nullopt, the second an empty string.
std::optional<std::string> ProfileReadKey(const std::string& file, const std::string& section,
                                          const std::string& key) {
  // No value the library writes holds this byte, so it stands for a missing key.
  const std::string missing = "\x01";
  std::string value = ProfileRead(file, section, key, missing);
  if (value == missing) return std::nullopt;
  return value;
}

void ProfileWrite(const std::string& file, const std::string& section, const std::string& key,
                  const std::string& value, const std::string& what) {
  if (vexla_profile_write(file.c_str(), section.c_str(), key.c_str(), value.c_str()) == 0) {
    FailWith(what + " could not be written to " + file);
  }
}

std::string ShiftStartKey() {
  return reg::kKluczPoczatkuZmiany;
}

namespace {

// How long a run waits for the register in silence before it says that it waits.
constexpr auto kQuietWait = std::chrono::milliseconds(500);

void TakeLock(int fd, int operation, const std::string& name, bool quiet) {
  // errno is saved first because close may change it. The descriptor is closed here since no
  // object owns it yet, and FailWith throws, so the loops below never go on after a failure.
  const auto fail = [&] {
    const int error = errno;
    close(fd);
    FailWith("the register's session lock " + name + " could not be taken: " +
             std::strerror(error));
  };
  const auto start = std::chrono::steady_clock::now();
  // Tries every 20 ms without blocking, so a short wait of under half a second passes unmentioned;
  // after that one notice is printed and the wait blocks.
  while (flock(fd, operation | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) fail();
    if (std::chrono::steady_clock::now() - start >= kQuietWait) {
      if (!quiet) {
        std::fprintf(stderr, "vexla: waiting for another run of vexla on %s to finish...\n",
                     name.substr(0, name.size() - std::strlen(".session")).c_str());
      }
      while (flock(fd, operation) != 0) {
        if (errno != EINTR) fail();
      }
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace

// In a folder whose set-group-ID bit gives its files the folder's group (one a shop shares
// among the cashiers of a group who book there themselves), every cashier of the group must
// be able to open the session file for booking, whoever created it: its owner opens it to the
// group.
namespace {

// Best effort: when a check or the change of mode fails, the file keeps its mode and the run goes
// on to the lock.
void OpenToTheFoldersGroup(int fd, const std::string& name) {
  struct stat file {};
  struct stat folder {};
  const std::string parent = std::filesystem::path(name).parent_path().string();
  if (fstat(fd, &file) != 0 || (file.st_mode & S_IWGRP) != 0 || file.st_uid != geteuid()) return;
  if (stat(parent.empty() ? "." : parent.c_str(), &folder) != 0) return;
  // Without the same group on both, write access could go to a group the folder was not set up
  // for.
  if ((folder.st_mode & S_ISGID) == 0 || folder.st_gid != file.st_gid) return;
  // Keeps the other permission bits: a file created as 0644 under a umask of 022 becomes 0664.
  fchmod(fd, (file.st_mode & 07777) | S_IWGRP);
}

}  // namespace

int OpenSessionLock(const std::string& settings_file, SessionAccess access, bool quiet) {
  const std::string name = settings_file + ".session";
  const bool write = access == SessionAccess::kWrite;
  // Read access to the folder is enough to look: a shared lock needs no write access.
  int fd = write ? open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666)
                 : open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd >= 0 && write) {
    platform::HandToTheFoldersOwner(fd, name);
    OpenToTheFoldersGroup(fd, name);
  }
  // The lock needs no write access: a cashier who books through the system register's
  // service, in a folder only the service writes, takes its turn on the service's file it may
  // read. A file of one's own that one may not write is a register one may not book on.
  if (fd < 0 && write && errno == EACCES) {
    fd = open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    struct stat file {};
    if (fd >= 0 && (fstat(fd, &file) != 0 || file.st_uid == geteuid())) {
      close(fd);
      fd = -1;
    }
    // Before any run made the file there, a cashier takes no turn: the books are another
    // user's, written by the one register that holds them, which takes every run's calls in
    // turn.
    struct stat books {};
    if (fd < 0 && errno == ENOENT && stat(settings_file.c_str(), &books) == 0 &&
        books.st_uid != geteuid()) {
      return -1;
    }
    if (fd < 0) errno = EACCES;
  }
  if (fd < 0) {
    const int error = errno;
    if (!write && (error == ENOENT || error == EACCES)) return -1;
    // The session file is the program's own: a folder it cannot create it in is one in which
    // the books cannot be saved either, and that is what the user can mend.
    const std::filesystem::path folder = std::filesystem::path(settings_file).parent_path();
    const std::filesystem::path shown = folder.empty() ? "." : folder;
    if ((error == EACCES || error == EROFS) && ::access(name.c_str(), F_OK) != 0) {
      throw Failure("the folder " + shown.string() + " of the settings file cannot be written (" +
                    std::strerror(error) + "): the books are saved there; " +
                    WriteAccessAdvice(shown));
    }
    FailWith("the register's session lock " + name + " could not be opened: " +
             std::strerror(error));
  }
  TakeLock(fd, write ? LOCK_EX : LOCK_SH, name, quiet);
  return fd;
}

SessionLock::SessionLock(const std::string& settings_file, bool quiet)
    : fd_(OpenSessionLock(settings_file, SessionAccess::kWrite, quiet)) {}

SessionLock::~SessionLock() {
  if (fd_ >= 0) close(fd_);  // releases the lock
}

RegisterHold::RegisterHold(const std::string& settings_file)
    : lock_(platform::RegisterLock::Take(platform::ResolvedPath(settings_file))) {
  // The lock is this program's own, not the library's: its reason is in this program's channel.
  if (!lock_) {
    throw Failure(settings_file + " was not written: " + platform::LastError().text +
                  "; change it while no program has the register (vexla service status names "
                  "them)");
  }
}

RegisterSession::RegisterSession(const RegisterOptions& options, When when) {
  SelectSettingsFile(options);
  settings_file_ = SettingsFile();
  lock_ = std::make_unique<SessionLock>(settings_file_, options.quiet);
  section_ = RegisterSection(options.register_number);
  shift_ = ToCp1250(options.shift, "shift name");
  id_ = ToCp1250(
      options.register_id.empty() ? std::to_string(options.register_number) : options.register_id,
      "register identifier");

  register_number_ = static_cast<int16_t>(options.register_number);
  if (when == kNow) Attach();
}

void RegisterSession::Attach() {
  if (attached_) return;
  // Nothing is written to a file the library refuses (one in another encoding, or a register
  // held elsewhere).
  if (_Init(shift_.c_str(), 0, register_number_, id_.c_str()) == 0) {
    FailWith("the register could not be attached to " + settings_file_);
  }
  attached_ = true;
  // The first run on these books starts the shift: remember the cash it starts with.
  if (!ProfileReadKey(settings_file_, section_, ShiftStartKey())) (void)vexla_keep_shift_start();
}

void RegisterSession::Reattach() {
  attached_ = false;
  Attach();
}

// Covers runs that leave by an exception. The lock is a member and is released after this body, so
// the shutdown still happens under it.
RegisterSession::~RegisterSession() {
  if (attached_) _DF_Shutdown();
}

// The flag is cleared first, so that a failure thrown here does not make the destructor shut down
// again. The lock stays held until the session is destroyed, which lets a caller still write to
// the settings file after closing.
void RegisterSession::Close() {
  if (!attached_) return;
  attached_ = false;
  _DF_Shutdown();
  if (vexla_last_error() != VEXLA_ERROR_NONE) {
    FailWith("the books could not be saved in " + settings_file_ + " at the end of the run");
  }
}

}  // namespace vexla::cli
