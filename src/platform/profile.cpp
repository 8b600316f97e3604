#include "platform/profile.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <span>
#include <utility>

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
  return LineBreakIn(text) != text.size();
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

// The line end the file already uses: that of its first line; LF for a file that has none.
std::string_view LineEndOf(std::string_view content) {
  const std::size_t stop = LineBreakIn(content);
  if (stop == content.size()) return "\n";
  return content.substr(stop, LineEndLength(content, stop));
}

// A key line the write sets: an original line of the section (its bytes from start to stop,
// line end excluded) or a new one, and its text once a value was put in.
struct KeyLine {
  std::string_view name;
  std::size_t start = 0;
  std::size_t stop = 0;
  std::optional<std::string> text;  // set when the line is new or its value was replaced
};

// Puts value in line, after the key, the '=' and the blanks that follow it.
void SetValue(KeyLine& line, std::string_view original, std::string_view value) {
  const std::string_view text = line.text ? std::string_view(*line.text) : original;
  const ParsedLine parsed = ParseLine(text);
  std::string changed(text.substr(0, parsed.value_start));
  changed += value;
  line.text = std::move(changed);
}

// Stores each entry under its key in the first section named section, in the order given: the
// key's first line in the section takes the value; a key the section lacks gets a line after
// the section's last key (blank lines and comments before the next section stay in front of
// it); a missing section is added at the end. Every other byte is kept; new lines end as the
// file's lines do.
std::string WithEntries(const ProfileIndex& parsed, std::string_view section,
                        const std::vector<ProfileEntry>& entries) {
  const std::string_view content = parsed.content();
  const std::string_view end = LineEndOf(content);
  std::vector<KeyLine> keys;             // the section's original key lines, then the new ones
  std::optional<std::size_t> insert_at;  // after the last key line or the header
  bool anchor_ends = true;               // whether the line before insert_at has a line end
  // The lines are found from the parsed copy's views: each lies inside its line.
  auto offset_of = [&content](std::string_view view) {
    return static_cast<std::size_t>(view.data() - content.data());
  };
  auto line_end_after = [&](std::size_t inside) {
    const std::size_t stop = inside + LineBreakIn(content.substr(inside));
    insert_at = stop + LineEndLength(content, stop);
    anchor_ends = *insert_at != stop;
    return stop;
  };
  if (const ProfileIndex::Section* found = parsed.FindSection(section)) {
    line_end_after(offset_of(found->name));
    const std::span<const ProfileIndex::Key> found_keys = parsed.KeysOf(*found);
    keys.reserve(found_keys.size() + entries.size());
    for (const ProfileIndex::Key& key : found_keys) {
      std::size_t start = offset_of(key.name);
      while (start > 0 && content[start - 1] != '\n' && content[start - 1] != '\r') --start;
      const std::size_t stop = line_end_after(offset_of(key.value) + key.value.size());
      keys.push_back({key.name, start, stop, std::nullopt});
    }
  }
  const std::size_t original_keys = keys.size();
  for (const ProfileEntry& entry : entries) {
    const std::string_view key = Trim(entry.key);
    const auto found = std::find_if(keys.begin(), keys.end(), [key](const KeyLine& line) {
      return EqualsIgnoringAsciiCase(line.name, key);
    });
    if (found != keys.end()) {
      SetValue(*found, content.substr(found->start, found->stop - found->start), entry.value);
      continue;
    }
    KeyLine added{key, 0, 0, std::string(key) + "=" + entry.value};
    keys.push_back(std::move(added));
  }

  std::string result;
  std::size_t extra = 0;
  for (const KeyLine& line : keys) extra += line.text ? line.text->size() + end.size() : 0;
  result.reserve(content.size() + section.size() + extra + 3 * end.size() + 2);
  std::size_t copied = 0;
  for (std::size_t i = 0; i < original_keys; ++i) {
    if (!keys[i].text) continue;
    result.append(content.substr(copied, keys[i].start - copied));
    result += *keys[i].text;
    copied = keys[i].stop;
  }
  const std::size_t at = insert_at.value_or(content.size());
  result.append(content.substr(copied, at - copied));
  if (original_keys < keys.size()) {
    if (!insert_at) {
      if (!content.empty() && content.back() != '\n' && content.back() != '\r') result += end;
      result += '[';
      result += section;
      result += ']';
      result += end;
    } else if (!anchor_ends) {
      result += end;
    }
    for (std::size_t i = original_keys; i < keys.size(); ++i) {
      result += *keys[i].text;
      result += end;
    }
  }
  result.append(content.substr(at));
  return result;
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

ProfileSection::ProfileSection(FileState state, std::shared_ptr<const ProfileIndex> index,
                               std::string_view section)
    : state_(state), index_(std::move(index)) {
  if (index_) section_ = index_->FindSection(section);
}

std::optional<std::string_view> ProfileSection::Find(std::string_view key) const {
  if (section_ == nullptr) return std::nullopt;
  return index_->FindIn(*section_, Trim(key));
}

ProfileSection ReadProfileSection(const char* section, const char* file) {
  if (file == nullptr || section == nullptr) return {};
  ProfileRead read = ReadProfile(file);
  if (read.state != FileState::kRead) return {read.state, nullptr, ""};
  return {FileState::kRead, std::move(read.index), Trim(section)};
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
  const bool replaced =
      ReplaceFile(file, [&](const ProfileIndex& current, bool exists, const std::string&) {
    std::string after = WithEntries(current, name, entries);
    // A file the reader would refuse would lose the books with it.
    if (after.size() > kMaxProfileFileSize) {
      RecordError(ErrorCode::kArgumentRefused, std::string(file) + " would grow beyond " +
                                                   std::to_string(kMaxProfileFileSize) +
                                                   " bytes, more than a settings file may hold");
      return std::optional<std::string>();
    }
    // What an undo needs, kept only for a caller that may undo.
    if (change != nullptr) {
      made.existed = exists;
      made.before.assign(current.content());
      made.after = after;
    }
    return std::optional<std::string>(std::move(after));
  });
  if (replaced && change != nullptr) *change = std::move(made);
  return replaced ? 1 : 0;
}

int UndoProfileChange(const ProfileChange& change, const char* file) {
  if (file == nullptr) return 0;
  bool removed = false;
  const bool replaced =
      ReplaceFile(file, [&](const ProfileIndex& current, bool, const std::string& target) {
    if (current.content() != change.after) return std::optional<std::string>();
    // A file the write created goes again; it is removed here, under the writers' lock, and
    // the replacement is called off. Through a link, the file the write created is the one it
    // leads to: the link stays, as it was before the write.
    if (!change.existed) {
      removed = file_ops().unlink(target.c_str()) == 0;
      return std::optional<std::string>();
    }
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
