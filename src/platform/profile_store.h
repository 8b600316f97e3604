// Reading a profile file whole and replacing it atomically. Every call goes through the
// FileOps table in force.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/profile_lines.h"

namespace vexla::platform {

// The largest profile file read or written: a settings file is a few hundred bytes, and a
// path that names something endless (a device, a file that keeps growing) must not exhaust
// the memory.
inline constexpr std::size_t kMaxProfileFileSize = 1024 * 1024;

enum class FileState {
  kRead,     // the content is the file's
  kMissing,  // nothing exists at the path: callers use their defaults
  kRefused,  // something exists but cannot be read as a profile file; the reason is recorded
};

struct FileContent {
  FileState state = FileState::kMissing;
  std::string content;
};

struct ProfileRead {
  FileState state = FileState::kMissing;
  std::shared_ptr<const ProfileIndex> index;  // when read
};

// The file at path, parsed, following symbolic links. The parsed copy of an earlier read
// serves as long as the file's identity (device, inode, size, modification and change
// times) is the same, so a change made by any program is seen at the next read. A folder,
// FIFO, socket or device, a file above kMaxProfileFileSize and a file that cannot be opened
// or read are refused; nothing is opened in a way that could block.
ProfileRead ReadProfile(const std::string& path);

// While it lives, this thread's reads of one profile file take the file as the first of them
// found it: one look at the file for all the reads of one call, whose values are then those the
// file held at the call. A change made by anyone after the call is seen by the next call; a
// replacement made on this thread ends the look at once. Scopes may nest; the outermost ends it.
class OneLookPerCall {
 public:
  OneLookPerCall();
  ~OneLookPerCall();
  OneLookPerCall(const OneLookPerCall&) = delete;
  OneLookPerCall& operator=(const OneLookPerCall&) = delete;
};

// Turns the file's current content, parsed ("" for a missing file; exists tells which), into
// its new content and puts the new content in its place, so that readers see the old file or the
// new one and no concurrent replacement is lost. A symbolic link stays one: the file it leads to is
// replaced, beside itself. change returns nothing to leave the file alone. True when the new
// content is in place (or equals the old one); false leaves the old file as it was, with
// errno telling why (the caller names the file and the purpose in its reason); a path that
// is no regular file or too large is recorded as unreadable. target is the file the path leads
// to (the path itself unless it is a symbolic link), which is what a change may remove.
using ContentChange = std::function<std::optional<std::string>(
    const ProfileIndex& current, bool exists, const std::string& target)>;
bool ReplaceFile(const std::string& path, const ContentChange& change);

// While it lives, this thread's replacements neither flush the new file nor its folder: for a
// file that is a copy of what is already durable elsewhere (the books, kept in the journal).
// The replacement stays atomic for readers; after a power loss the file may be the old one.
class CopiesOnly {
 public:
  CopiesOnly();
  ~CopiesOnly();
  CopiesOnly(const CopiesOnly&) = delete;
  CopiesOnly& operator=(const CopiesOnly&) = delete;

 private:
  bool before_;
};

}  // namespace vexla::platform
