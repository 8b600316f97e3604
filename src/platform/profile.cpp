#include "platform/profile.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "platform/ascii.h"
#include "platform/devices/device_module.h"
#include "platform/encoding.h"
#include "platform/error.h"
#include "platform/files.h"
#include "platform/profile_lines.h"
#include "platform/profile_store.h"

namespace vexla::platform {
namespace {

// The system's default printer is the CUPS default destination.
DefaultPrinterSource default_printer_source = &ModuleDefaultPrinter;

std::string_view Trim(std::string_view text) {
  return TrimBlanks(text);
}

bool HoldsLineBreak(std::string_view text) {
  return text.find_first_of("\r\n") != std::string_view::npos;
}

struct Line {
  std::string text;
  std::string end;  // "", "\n", "\r\n" or "\r"
};

std::vector<Line> SplitLines(std::string_view content) {
  std::vector<Line> lines;
  ForEachLine(content, [&lines](std::string_view text, std::string_view end) {
    lines.push_back({std::string(text), std::string(end)});
  });
  return lines;
}

std::string JoinLines(const std::vector<Line>& lines) {
  std::string content;
  for (const Line& line : lines) content += line.text + line.end;
  return content;
}

ProfileValue ReadValue(const char* file, const char* section, const char* key) {
  if (file == nullptr || section == nullptr || key == nullptr) return {};
  const ProfileRead read = ReadProfile(file);
  if (read.state != FileState::kRead) return {read.state, std::nullopt};
  const std::optional<std::string_view> value = read.index->Find(Trim(section), Trim(key));
  if (!value) return {FileState::kRead, std::nullopt};
  return {FileState::kRead, std::string(*value)};
}

int CopyToBuffer(std::string_view text, char* buffer, int size) {
  if (buffer == nullptr || size <= 0) return 0;
  const std::size_t copied = std::min(text.size(), static_cast<std::size_t>(size) - 1);
  std::memcpy(buffer, text.data(), copied);
  buffer[copied] = '\0';
  return static_cast<int>(copied);
}

// The line end the file already uses; LF for a file that has none yet.
std::string LineEndOf(const std::vector<Line>& lines) {
  for (const Line& line : lines) {
    if (!line.end.empty()) return line.end;
  }
  return "\n";
}

void InsertLineAfter(std::vector<Line>& lines, std::size_t index, std::string text,
                     const std::string& end) {
  if (lines[index].end.empty()) lines[index].end = end;
  lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(index) + 1, {std::move(text), end});
}

void SetEntry(std::vector<Line>& lines, std::string_view section, const ProfileEntry& entry) {
  const std::string end = LineEndOf(lines);
  const std::string_view key = Trim(entry.key);
  std::optional<std::size_t> header;
  std::optional<std::size_t> last_key;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const ParsedLine parsed = ParseLine(lines[i].text);
    if (parsed.kind == LineKind::kSection) {
      if (header) break;
      if (EqualsIgnoringAsciiCase(parsed.name, section)) header = i;
    } else if (header && parsed.kind == LineKind::kKey) {
      if (EqualsIgnoringAsciiCase(parsed.name, key)) {
        lines[i].text = lines[i].text.substr(0, parsed.value_start) + entry.value;
        return;
      }
      last_key = i;
    }
  }
  std::string key_line = std::string(key) + "=" + entry.value;
  if (header) {
    // After the section's last key, so that blank lines and comments that precede the next
    // section stay in front of it.
    InsertLineAfter(lines, last_key.value_or(*header), std::move(key_line), end);
    return;
  }
  if (!lines.empty() && lines.back().end.empty()) lines.back().end = end;
  lines.push_back({"[" + std::string(section) + "]", end});
  lines.push_back({std::move(key_line), end});
}

// Texts that, written as they stand, would break the file or read back as something else.
bool WritableSection(std::string_view section) {
  return !HoldsLineBreak(section) && section.find(']') == std::string_view::npos;
}

bool WritableKey(std::string_view key) {
  const std::string_view name = Trim(key);
  return !HoldsLineBreak(key) && key.find('=') == std::string_view::npos &&
         (name.empty() || (name.front() != '[' && name.front() != ';' && name.front() != '#'));
}

std::string_view OrEmpty(const char* text) {
  return text == nullptr ? "" : text;
}

std::string DefaultPrinterText() {
  return default_printer_source == nullptr ? std::string() : default_printer_source();
}

std::string HomeFolder() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && *home != '\0') return home;
  struct passwd entry {};
  struct passwd* found = nullptr;
  char strings[4096];
  if (getpwuid_r(getuid(), &entry, strings, sizeof strings, &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr) {
    return found->pw_dir;
  }
  return ".";
}

}  // namespace

int GetPrivateProfileString(const char* section, const char* key, const char* def, char* buffer,
                            int size, const char* file) {
  const std::optional<std::string> value = ReadValue(file, section, key).value;
  return CopyToBuffer(value ? std::string_view(*value) : OrEmpty(def), buffer, size);
}

ProfileValue ReadProfileValue(const char* section, const char* key, const char* file) {
  return ReadValue(file, section, key);
}

int WritePrivateProfileString(const char* section, const char* key, const char* value,
                              const char* file) {
  // A null value deletes the key on Windows; nothing here relies on that, so it is refused
  // rather than taken for an empty value.
  if (section == nullptr || key == nullptr || value == nullptr) {
    RecordError(ErrorCode::kArgumentRefused, "a section, a key and a value must be given");
    return 0;
  }
  return WritePrivateProfileEntries(section, {{key, value}}, file);
}

int WritePrivateProfileEntries(const char* section, const std::vector<ProfileEntry>& entries,
                               const char* file, ProfileChange* change) {
  if (section == nullptr || file == nullptr || !WritableSection(section)) {
    RecordError(ErrorCode::kArgumentRefused,
                "a section name must be given and hold no line break and no ']'");
    return 0;
  }
  for (const ProfileEntry& entry : entries) {
    if (!WritableKey(entry.key) || HoldsLineBreak(entry.value)) {
      RecordError(ErrorCode::kArgumentRefused,
                  "the key \"" + Cp1250ToUtf8(entry.key) +
                      "\" or its value cannot be stored: a line break, '=' or a leading "
                      "'[', ';' or '#' where it cannot stand");
      return 0;
    }
  }
  if (entries.empty()) return 1;
  const std::string_view name = Trim(section);
  ProfileChange made;
  const bool replaced = ReplaceFile(file, [&](std::string_view current) {
    std::vector<Line> lines = SplitLines(current);
    for (const ProfileEntry& entry : entries) SetEntry(lines, name, entry);
    // Asked under the writers' lock, so that no other writer makes the file meanwhile.
    struct stat status {};
    made.existed = file_ops().stat(file, &status) == 0;
    made.before.assign(current);
    made.after = JoinLines(lines);
    // A file the reader would refuse would lose the books with it.
    if (made.after.size() > kMaxProfileFileSize) {
      RecordError(ErrorCode::kArgumentRefused,
                  std::string(file) + " would grow beyond " + std::to_string(kMaxProfileFileSize) +
                      " bytes, more than a settings file may hold");
      return std::optional<std::string>();
    }
    return std::optional<std::string>(made.after);
  });
  if (replaced && change != nullptr) *change = std::move(made);
  return replaced ? 1 : 0;
}

int UndoProfileChange(const ProfileChange& change, const char* file) {
  if (file == nullptr) return 0;
  bool removed = false;
  const bool replaced = ReplaceFile(file, [&](std::string_view current) {
    if (current != change.after) return std::optional<std::string>();
    // A file the write created goes again; it is removed here, under the writers' lock, and
    // the replacement is called off.
    if (!change.existed) removed = file_ops().unlink(file) == 0;
    if (!change.existed) return std::optional<std::string>();
    return std::optional<std::string>(change.before);
  });
  return replaced || removed ? 1 : 0;
}

std::string SystemProfilePath() {
  const char* named = std::getenv("VEXLA_WIN_INI");
  if (named != nullptr && *named != '\0') return named;
  const char* config = std::getenv("XDG_CONFIG_HOME");
  if (config != nullptr && *config != '\0') return std::string(config) + "/vexla/win.ini";
  return HomeFolder() + "/.config/vexla/win.ini";
}

int GetProfileString(const char* section, const char* key, const char* def, char* buffer,
                     int size) {
  const std::string path = SystemProfilePath();
  const std::optional<std::string> value = ReadValue(path.c_str(), section, key).value;
  if (section != nullptr && key != nullptr) {
    if (!value && EqualsIgnoringAsciiCase(Trim(section), "intl") &&
        EqualsIgnoringAsciiCase(Trim(key), "sShortDate")) {
      const std::string pattern = LocaleShortDatePattern();
      return CopyToBuffer(pattern.empty() ? OrEmpty(def) : std::string_view(pattern), buffer, size);
    }
    if ((!value || value->empty()) && EqualsIgnoringAsciiCase(Trim(section), "windows") &&
        EqualsIgnoringAsciiCase(Trim(key), "device")) {
      return CopyToBuffer(DefaultPrinterText(), buffer, size);
    }
  }
  return CopyToBuffer(value ? std::string_view(*value) : OrEmpty(def), buffer, size);
}

std::string SystemPrinter(bool* from_default) {
  const std::string path = SystemProfilePath();
  std::optional<std::string> value = ReadValue(path.c_str(), "windows", "device").value;
  const bool use_default = !value || value->empty();
  if (from_default != nullptr) *from_default = use_default;
  return use_default ? DefaultPrinterText() : std::move(*value);
}

void SetDefaultPrinterSource(DefaultPrinterSource source) {
  default_printer_source = source;
}

DefaultPrinterSource CurrentDefaultPrinterSource() {
  return default_printer_source;
}

}  // namespace vexla::platform
