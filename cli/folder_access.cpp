/*
 * Picks one piece of advice on gaining write access to a path from what stat reports, trying the
 * group first, then the owner, then a general answer.
 */
#include "folder_access.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string_view>
#include <vector>

namespace vexla::cli {
namespace {

bool InGroup(gid_t group) {
  if (getegid() == group) return true;
  // A size of 0 only asks for the count; the effective group is tested separately because this
  // list may omit it.
  const int count = getgroups(0, nullptr);
  if (count <= 0) return false;
  std::vector<gid_t> groups(static_cast<size_t>(count));
  const int got = getgroups(count, groups.data());
  return got > 0 && std::find(groups.begin(), groups.begin() + got, group) != groups.begin() + got;
}

std::string GroupName(gid_t group) {
  const struct group* entry = getgrgid(group);
  return entry != nullptr ? entry->gr_name : std::to_string(group);
}

std::string UserName() {
  const struct passwd* entry = getpwuid(geteuid());
  return entry != nullptr ? entry->pw_name : std::to_string(geteuid());
}

}  // namespace

std::string WriteAccessAdvice(const std::filesystem::path& path) {
  struct stat status {};
  if (stat(path.c_str(), &status) != 0) return "give the user write access to " + path.string();
  // Mode 0664 with a group the process lacks ends here; 0644 goes on to the owner test.
  if ((status.st_mode & S_IWGRP) != 0 && !InGroup(status.st_gid)) {
    const std::string group = GroupName(status.st_gid);
    return "join the group " + group + ", which may write " + path.string() +
           ": sudo usermod -aG " + group + " " + UserName() + " (then log in again)";
  }
  if (status.st_uid == geteuid())
    return "give yourself write access: chmod u+w " + ShellWord(path.string());
  return "ask the owner of " + path.string() + " for write access, or choose another place";
}

std::string ShellWord(const std::string& text) {
  // all_of is true for empty text, so emptiness is tested first and yields '' as a visible
  // argument.
  const bool plain = !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("/._-+:,@%=").find(c) != std::string_view::npos;
  });
  if (plain) return text;
  std::string quoted = "'";
  // Single quotes cannot hold a single quote, so it closes, escapes and reopens: it's becomes
  // 'it'\''s'.
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

}  // namespace vexla::cli
