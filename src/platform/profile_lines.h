// The line rules of profile files, shared by the reader's index and the writer: lines end
// with LF, CR-LF or a lone CR; sections in brackets; key=value lines; comments with ; or #.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vexla::platform {

std::string_view TrimBlanks(std::string_view text);

// Where the first CR or LF of text is; text.size() when it has none. A plain scan:
// find_first_of looks each byte up in the set with a call of its own.
inline std::size_t LineBreakIn(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size() && text[at] != '\r' && text[at] != '\n') ++at;
  return at;
}

// The length of the line end at stop (where a line's text ends): CR LF is one end of two
// bytes, a lone CR or LF one of one; 0 at the end of content.
inline std::size_t LineEndLength(std::string_view content, std::size_t stop) {
  if (stop == content.size()) return 0;
  return content[stop] == '\r' && stop + 1 < content.size() && content[stop + 1] == '\n' ? 2 : 1;
}

// Calls line(text, end) for each line of content, end being "", "\n", "\r\n" or "\r".
template <class LineFunction>
void ForEachLine(std::string_view content, LineFunction&& line) {
  while (!content.empty()) {
    const std::size_t stop = LineBreakIn(content);
    if (stop == content.size()) {
      line(content, std::string_view());
      return;
    }
    const std::size_t end_length = LineEndLength(content, stop);
    line(content.substr(0, stop), content.substr(stop, end_length));
    content.remove_prefix(stop + end_length);
  }
}

enum class LineKind { kSection, kKey, kOther };

struct ParsedLine {
  LineKind kind = LineKind::kOther;
  std::string_view name;
  std::string_view value;       // trimmed, quotes kept
  std::size_t value_start = 0;  // where a replaced value goes
};

ParsedLine ParseLine(std::string_view text);

// A value as a read gives it: one pair of matching quotes around it removed.
std::string_view Unquoted(std::string_view value);

// The keys of a profile file's content by section, for look-ups without a pass over the text.
class ProfileIndex {
 public:
  explicit ProfileIndex(std::string content);
  ProfileIndex(const ProfileIndex&) = delete;
  ProfileIndex& operator=(const ProfileIndex&) = delete;

  struct Key {
    std::string_view name;
    std::string_view value;  // trimmed, quotes kept
  };
  struct Section {
    std::string_view name;
    std::size_t first_key = 0;  // in keys_
    std::size_t key_count = 0;
  };

  const std::string& content() const { return content_; }
  // The value of key in the first section named section (ASCII case ignored, quotes
  // removed); nothing when either is missing.
  std::optional<std::string_view> Find(std::string_view section, std::string_view key) const;
  // The first section named name (ASCII case ignored); its views point into content().
  const Section* FindSection(std::string_view name) const;
  // The value of key in section (ASCII case ignored, quotes removed); nothing when missing.
  std::optional<std::string_view> FindIn(const Section& section, std::string_view key) const;
  // Every key line of section, in the file's order.
  std::span<const Key> KeysOf(const Section& section) const {
    return {keys_.data() + section.first_key, section.key_count};
  }

 private:
  std::string content_;
  static constexpr std::size_t kUsualSections = 8;
  static constexpr std::size_t kUsualKeys = 32;
  // Views into content_; the keys of all sections in one array, so that a file costs two
  // allocations.
  std::vector<Section> sections_;
  std::vector<Key> keys_;
};

}  // namespace vexla::platform
