// Who may write a file or folder, told the way a shop's administrator mends it.
#pragma once

#include <filesystem>
#include <string>

namespace vexla::cli {

// The step that lets this user write at path, which exists: join the group that may write
// there (a folder shared by the cashiers' group), else ask for write access.
std::string WriteAccessAdvice(const std::filesystem::path& path);

// The text as one word of a POSIX shell: as it is when it holds nothing the shell reads,
// else in single quotes.
std::string ShellWord(const std::string& text);

}  // namespace vexla::cli
