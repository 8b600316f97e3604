// Files the picture devices publish. A document is written, buffered, to a hidden temporary
// file in the folder of its final name, flushed to disk, and only then given its final name:
// with link(2) for a journal, which never replaces a file (a name already taken is skipped, and
// no empty place-holder is ever made), or with rename(2) over a file the printer text names
// itself. A writer holds a lock on its temporary file for as long as it lives, so the
// temporaries that a killed writer left behind can be told apart and removed.
#pragma once

#include <cstddef>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

namespace vexla::platform {

class PendingFile {
 public:
  // Null, with the reason recorded, when no file can be created in folder.
  static std::unique_ptr<PendingFile> Create(const std::string& folder);
  // Removes the temporary name (the published names stay).
  ~PendingFile();
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

  // Buffered: the bytes reach the file in large writes, the last at Sync.
  bool Write(const void* data, std::size_t size);
  // Writes what is buffered and flushes the file to disk.
  bool Sync();
  // Gives the synced file the name path as well; 0, EEXIST when path is taken, or another
  // errno (recorded).
  int LinkTo(const std::string& path);
  // Renames the synced file to path, replacing path.
  bool ReplaceAs(const std::string& path);

  const std::string& path() const { return path_; }

 private:
  PendingFile(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
  bool WriteBuffer();

  std::string path_;
  int fd_ = -1;
  bool renamed_ = false;
  bool failed_ = false;
  std::string buffer_;
};

// Publishes files as one journal document started at `when`: file i is named
// folder/vexla-YYYYMMDD-HHMMSS-NNN<suffix i>, with NNN the first number, from 001, for which
// none of the names is taken. Numbers go on past 999 with more digits. A process remembers
// the last number it used per folder and second and starts after it. False (the reason
// recorded) when the files could not be published; then none of the names was given.
bool PublishJournalDocument(const std::string& folder, const std::tm& when,
                            const std::vector<PendingFile*>& files,
                            const std::vector<std::string>& suffixes);

// Removes, once per folder in a process, the temporary files of writers that are gone: those
// no writer holds locked and that were last written more than a minute ago.
void RemoveStaleTemporaries(const std::string& folder);

}  // namespace vexla::platform
