// Profile files (sections in brackets, key=value lines), with the semantics the register
// relies on: ASCII-case-insensitive names, trimmed blanks, first match wins, content that
// is not touched is kept byte for byte, and every write is one atomic replacement.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/profile_store.h"

namespace vexla::platform {

// Copies the value of key in section of file (or def when missing) into buffer, cut to
// size - 1 bytes and terminated. Returns the number of bytes copied.
int GetPrivateProfileString(const char* section, const char* key, const char* def, char* buffer,
                            int size, const char* file);

struct ProfileValue {
  FileState state = FileState::kMissing;
  std::optional<std::string> value;  // nothing for a missing key (or file)
};

// The value of key in section of file, and whether the file could be read: a file that
// exists but cannot be read is told apart from a missing one (its reason is recorded).
ProfileValue ReadProfileValue(const char* section, const char* key, const char* file);

// Several keys of one section of a file, all from one look at the file: the values are those
// the file held at the call, and a change made later is seen by the next call.
class ProfileSection {
 public:
  ProfileSection() = default;
  ProfileSection(FileState state, std::shared_ptr<const ProfileIndex> index,
                 std::string_view section);

  // Whether the file could be read: a file that exists but cannot be read is told apart from
  // a missing one (its reason is recorded).
  FileState state() const { return state_; }
  // The value of key (nothing for a missing key or file), as ReadProfileValue gives it.
  std::optional<std::string_view> Find(std::string_view key) const;

 private:
  FileState state_ = FileState::kMissing;
  std::shared_ptr<const ProfileIndex> index_;       // when read
  const ProfileIndex::Section* section_ = nullptr;  // in index_; nothing when it has none
};

ProfileSection ReadProfileSection(const char* section, const char* file);

// Stores value under key in section of file, creating what is missing. Not 0 on success;
// 0 when the file cannot be written, a text is null or holds a carriage return or line feed.
int WritePrivateProfileString(const char* section, const char* key, const char* value,
                              const char* file);

struct ProfileEntry {
  std::string key;
  std::string value;
};

// What one replacement of a profile file changed: the whole content before and after it.
struct ProfileChange {
  bool existed = false;  // the file was there before the write
  std::string before;
  std::string after;
};

// Stores several keys of one section in one atomic replacement of the file: all or nothing.
// When change is given and the write succeeds, it receives what the write replaced.
int WritePrivateProfileEntries(const char* section, const std::vector<ProfileEntry>& entries,
                               const char* file, ProfileChange* change = nullptr);

// Puts back the content a write replaced, in one atomic replacement, provided the file still
// holds what that write left; a file the write created is removed. Not 0 on success; 0 when the
// file was changed since (it is then left alone) or could not be written.
int UndoProfileChange(const ProfileChange& change, const char* file);

// The system profile: the file named by VEXLA_WIN_INI, else $XDG_CONFIG_HOME/vexla/win.ini
// (~/.config/vexla/win.ini).
std::string SystemProfilePath();

// GetPrivateProfileString on the system profile. A missing [intl] sShortDate is the user's
// LC_TIME date pattern (none for the C and POSIX locales); a missing or empty
// [windows] device is the default printer the default-printer source names.
int GetProfileString(const char* section, const char* key, const char* def, char* buffer, int size);

// The system profile's [windows] device, or the default printer's text when it is missing or
// empty (then *from_default is set true).
std::string SystemPrinter(bool* from_default);

// The printer used when the system profile names none, as "NAME,DRIVER" or "". The CUPS
// device installs the CUPS default destination; tests install their own.
using DefaultPrinterSource = std::string (*)();
void SetDefaultPrinterSource(DefaultPrinterSource source);
// The source in force, so that a test can put it back.
DefaultPrinterSource CurrentDefaultPrinterSource();

// The short-date pattern of the user's LC_TIME locale in d/M/y letters ("dd.MM.yyyy"), or ""
// for the C and POSIX locales.
std::string LocaleShortDatePattern();

// A strftime date format ("%d.%m.%Y") in d/M/y letters ("dd.MM.yyyy"); other characters are
// copied.
std::string DatePatternFromFormat(std::string_view format);

}  // namespace vexla::platform
