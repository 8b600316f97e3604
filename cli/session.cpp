#include "session.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "errors.h"
#include "text.h"
#include "vexla/vexla.h"

namespace vexla::cli {

MessageLog& MessageLog::Instance() {
  static MessageLog log;
  return log;
}

void MessageLog::Install() {
  vexla_set_message_handler(&MessageLog::Receive, this);
}

void MessageLog::Receive(const char* text, unsigned, void* self) {
  static_cast<MessageLog*>(self)->messages_.emplace_back(text != nullptr ? text : "");
}

std::string MessageLog::Suffix() const {
  std::string suffix;
  for (const auto& message : messages_) suffix += (suffix.empty() ? ": " : "; ") + message;
  return suffix;
}

void MessageLog::WarnPending() {
  for (const auto& message : messages_)
    std::fprintf(stderr, "vexla: warning: %s\n", message.c_str());
  messages_.clear();
}

void FailWith(const std::string& reason) {
  std::string text = reason + MessageLog::Instance().Suffix();
  MessageLog::Instance().Clear();
  throw Failure(text);
}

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
                        const std::string& default_value) {
  // Every value the library reads fits in 80 bytes; a larger buffer shows a longer one whole.
  char buffer[1024];
  int length = vexla_profile_read(file.c_str(), section.c_str(), key.c_str(), default_value.c_str(),
                                  buffer, static_cast<int>(sizeof buffer));
  if (length < 0) length = 0;
  return std::string(buffer, static_cast<size_t>(length));
}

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
  return ToCp1250("Początek zmiany", "key");
}

SessionLock::SessionLock(const std::string& settings_file) {
  const std::string name = settings_file + ".session";
  fd_ = open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd_ < 0) {
    FailWith("the register's session lock " + name +
             " could not be opened: " + std::strerror(errno));
  }
  while (flock(fd_, LOCK_EX) != 0) {
    if (errno != EINTR) {
      const int error = errno;
      close(fd_);
      FailWith("the register's session lock " + name +
               " could not be taken: " + std::strerror(error));
    }
  }
}

SessionLock::~SessionLock() {
  close(fd_);  // releases the lock
}

RegisterSession::RegisterSession(const RegisterOptions& options) {
  SelectSettingsFile(options);
  settings_file_ = SettingsFile();
  lock_ = std::make_unique<SessionLock>(settings_file_);
  section_ = RegisterSection(options.register_number);
  std::string shift = ToCp1250(options.shift, "shift name");
  std::string id = ToCp1250(
      options.register_id.empty() ? std::to_string(options.register_number) : options.register_id,
      "register identifier");

  // The first run on these books starts the shift: remember the cash it starts with.
  if (!ProfileReadKey(settings_file_, section_, ShiftStartKey())) {
    vexla_profile_write(settings_file_.c_str(), section_.c_str(), ShiftStartKey().c_str(),
                        ProfileRead(settings_file_, section_, "W kasie", "0").c_str());
  }

  _Init(shift.c_str(), 0, static_cast<int16_t>(options.register_number), id.c_str());
  attached_ = true;
}

RegisterSession::~RegisterSession() {
  Close();
}

void RegisterSession::Close() {
  if (!attached_) return;
  attached_ = false;
  _DF_Shutdown();
}

}  // namespace vexla::cli
