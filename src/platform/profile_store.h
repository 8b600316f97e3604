// Reading a profile file whole and replacing it atomically. Every call goes through the
// FileOps table in force.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vexla::platform {

// The whole file, or nothing when it cannot be opened or read.
std::optional<std::string> ReadWholeFile(const std::string& path);

// Turns the file's current content ("" for a missing file) into its new content and puts
// the new content in its place, so that readers see the old file or the new one and no
// concurrent replacement is lost. change returns nothing to leave the file alone. True when
// the new content is in place; false leaves the old file as it was.
using ContentChange = std::function<std::optional<std::string>(std::string_view current)>;
bool ReplaceFile(const std::string& path, const ContentChange& change);

}  // namespace vexla::platform
