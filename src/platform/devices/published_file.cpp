/*
 * Writes pages to hidden temporary files and gives them their final names once their bytes are
 * flushed. Create opens and locks the file, Write gathers bytes in memory, Sync forces them to
 * disk, and LinkTo or ReplaceAs then names it. PublishJournalDocument runs the syncing and linking
 * for a whole group under one number, with a per-folder cursor shared by the process's threads.
 * RemoveStaleTemporaries uses the same locks to sort abandoned files from live ones.
 */
#include "platform/devices/published_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>
#include <string_view>
#include <utility>

#include "platform/error.h"
#include "platform/files.h"

namespace vexla::platform {

namespace {

constexpr std::string_view kTemporaryPrefix = ".vexla-";
constexpr std::string_view kTemporarySuffix = ".tmp";
constexpr std::size_t kWriteChunk = 64 * 1024;
constexpr int kMaxJournalNumber = 99999;
// A temporary file younger than this is left alone even when unlocked: its writer may have
// created it a moment ago and not taken the lock yet.
constexpr time_t kStaleAfterSeconds = 60;

// The number is padded to three digits but not cut: 7 gives 007, 1000 gives 1000.
std::string JournalStem(const std::string& folder, const std::tm& when, int number) {
  char name[64];
  std::snprintf(name, sizeof name, "vexla-%04d%02d%02d-%02d%02d%02d-%03d", when.tm_year + 1900,
                when.tm_mon + 1, when.tm_mday, when.tm_hour, when.tm_min, when.tm_sec, number);
  return folder + "/" + name;
}

// The last journal number this process used, per folder, within one second of starting.
struct JournalCursor {
  // Built with number 0, which is never published, so equal stems mean the same folder and second.
  std::string stem;  // the folder and the second
  int last = 0;
};

std::mutex journal_mutex;
// Call with journal_mutex held, and keep it while using an entry. The map is never freed, so it
// stays usable during exit.
std::map<std::string, JournalCursor>& JournalCursors() {
  static auto* cursors = new std::map<std::string, JournalCursor>;
  return *cursors;
}

// Something must stand between prefix and suffix: the 11 characters of ".vexla-.tmp" alone do not
// match, ".vexla-12-0.tmp" does.
bool IsTemporaryName(std::string_view name) {
  return name.size() > kTemporaryPrefix.size() + kTemporarySuffix.size() &&
         name.starts_with(kTemporaryPrefix) && name.ends_with(kTemporarySuffix);
}

void RemoveIfStale(const std::string& path, time_t now) {
  FileOps& ops = file_ops();
  // O_NOFOLLOW refuses a symbolic link, and O_NONBLOCK keeps a FIFO of that name from hanging the
  // open.
  int fd = ops.open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0);
  if (fd < 0) return;
  struct stat status {};
  // The lock is tried last, so young files are never locked here. An age of exactly 60 seconds
  // still counts as young.
  if (ops.fstat(fd, &status) == 0 && S_ISREG(status.st_mode) &&
      now - status.st_mtime > kStaleAfterSeconds && ops.flock(fd, LOCK_EX | LOCK_NB) == 0) {
    ops.unlink(path.c_str());
  }
  ops.close(fd);
}

}  // namespace

std::unique_ptr<PendingFile> PendingFile::Create(const std::string& folder) {
  static std::atomic<unsigned> counter{0};
  FileOps& ops = file_ops();
  for (int attempt = 0; attempt < 100; ++attempt) {
    char name[64];
    // Process id and counter keep running writers apart; a name left by an earlier process with
    // the same id gives EEXIST, and the next counter value is tried.
    std::snprintf(name, sizeof name, "/.vexla-%ld-%u.tmp", static_cast<long>(getpid()),
                  counter.fetch_add(1));
    std::string path = folder + name;
    int fd = ops.open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      // The lock tells a live writer's file from a dead one's; it goes with the descriptor.
      ops.flock(fd, LOCK_EX | LOCK_NB);
      return std::unique_ptr<PendingFile>(new PendingFile(path, fd));
    }
    if (errno != EEXIST) {
      RecordError(ErrorCode::kPrinter,
                  FileErrorText("cannot create a file in", folder, errno));
      return nullptr;
    }
  }
  RecordError(ErrorCode::kPrinter, FileErrorText("cannot create a file in", folder, EEXIST));
  return nullptr;
}

PendingFile::~PendingFile() {
  FileOps& ops = file_ops();
  // After a rename path_ no longer belongs to this object. The unlink comes before the close so
  // that the lock lasts as long as the name.
  if (!renamed_) ops.unlink(path_.c_str());
  if (fd_ >= 0) ops.close(fd_);
}

// A failure is final: failed_ makes later writes, syncs and namings refuse, so a partly written
// file is not published.
bool PendingFile::WriteBuffer() {
  if (failed_ || fd_ < 0) return false;
  if (!buffer_.empty() && !WriteAll(fd_, buffer_.data(), buffer_.size())) {
    RecordError(ErrorCode::kPrinter, FileErrorText("cannot write", path_, errno));
    failed_ = true;
    return false;
  }
  buffer_.clear();
  return true;
}

bool PendingFile::Write(const void* data, std::size_t size) {
  if (failed_) return false;
  buffer_.append(static_cast<const char*>(data), size);
  // 65535 buffered bytes stay in memory; one more sends the whole buffer out.
  return buffer_.size() < kWriteChunk || WriteBuffer();
}

bool PendingFile::Sync() {
  if (!WriteBuffer()) return false;
  if (file_ops().fsync(fd_) != 0) {
    RecordError(ErrorCode::kPrinter, FileErrorText("cannot flush", path_, errno));
    failed_ = true;
    return false;
  }
  return true;
}

int PendingFile::LinkTo(const std::string& path) {
  if (failed_ || renamed_) return EINVAL;
  if (file_ops().link(path_.c_str(), path.c_str()) == 0) return 0;
  const int error = errno;
  if (error != EEXIST) RecordError(ErrorCode::kPrinter, FileErrorText("cannot publish", path, error));
  return error;
}

bool PendingFile::ReplaceAs(const std::string& path) {
  if (failed_ || renamed_) return false;
  if (file_ops().rename(path_.c_str(), path.c_str()) != 0) {
    RecordError(ErrorCode::kPrinter, FileErrorText("cannot replace", path, errno));
    return false;
  }
  renamed_ = true;
  return true;
}

bool PublishJournalDocument(const std::string& folder, const std::tm& when,
                            const std::vector<PendingFile*>& files,
                            const std::vector<std::string>& suffixes) {
  if (files.size() != suffixes.size()) return false;
  // Flushing is done before the mutex is taken, so a slow disk does not hold up other threads'
  // publishing.
  for (PendingFile* file : files) {
    if (!file->Sync()) return false;
  }
  std::lock_guard lock(journal_mutex);
  JournalCursor& cursor = JournalCursors()[folder];
  const std::string second = JournalStem(folder, when, 0);
  // After 002 in this second the search starts at 3; in a new second it starts at 1. Numbers taken
  // by other processes show up as EEXIST from link.
  const int first = cursor.stem == second ? cursor.last + 1 : 1;
  for (int number = first; number <= kMaxJournalNumber; ++number) {
    const std::string stem = JournalStem(folder, when, number);
    std::vector<std::string> linked;
    int error = 0;
    for (std::size_t i = 0; i < files.size() && error == 0; ++i) {
      error = files[i]->LinkTo(stem + suffixes[i]);
      if (error == 0) linked.push_back(stem + suffixes[i]);
    }
    if (error == 0) {
      cursor = JournalCursor{second, number};
      return true;
    }
    // A document is published whole or not at all.
    for (const std::string& path : linked) file_ops().unlink(path.c_str());
    // Only a taken name moves on to the next number. The cursor advances on success alone.
    if (error != EEXIST) return false;
  }
  RecordError(ErrorCode::kPrinter, "no journal number left in " + folder + " for this second");
  return false;
}

void RemoveStaleTemporaries(const std::string& folder) {
  static std::mutex mutex;
  static auto* cleaned = new std::set<std::string>;
  {
    std::lock_guard lock(mutex);
    // The folder is marked before it is read, so one that cannot be opened is not tried again.
    if (!cleaned->insert(folder).second) return;
  }
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return;
  const time_t now = time(nullptr);
  // Names are collected first, so the directory is not changed while it is being read.
  std::vector<std::string> candidates;
  while (const dirent* entry = readdir(dir)) {
    if (IsTemporaryName(entry->d_name)) candidates.push_back(folder + "/" + entry->d_name);
  }
  closedir(dir);
  for (const std::string& path : candidates) RemoveIfStale(path, now);
}

}  // namespace vexla::platform
