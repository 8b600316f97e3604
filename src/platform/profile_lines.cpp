/*
 * Splits profile text into section and key lines and answers look-ups on the result. The
 * ProfileIndex constructor runs ParseLine over each line of its own content and files every key
 * under the latest section header. Names and values are views into that content, so they last only
 * as long as the index. Quotes stay in the stored values and come off in FindIn.
 */
#include "platform/profile_lines.h"

#include "platform/ascii.h"

namespace vexla::platform {
namespace {

// Spaces and tabs around a key or a value of a profile line.
bool IsSpaceOrTab(char c) {
  return c == ' ' || c == '\t';
}

}  // namespace

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && IsSpaceOrTab(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsSpaceOrTab(text.back())) text.remove_suffix(1);
  return text;
}

ParsedLine ParseLine(std::string_view text) {
  ParsedLine parsed;
  const std::string_view content = TrimBlanks(text);
  if (content.empty() || content.front() == ';' || content.front() == '#') return parsed;
  if (content.front() == '[') {
    const std::size_t close = content.find(']');
    // A bracket that is never closed makes the line kOther, even if it contains an equals sign.
    if (close == std::string_view::npos) return parsed;
    parsed.kind = LineKind::kSection;
    parsed.name = TrimBlanks(content.substr(1, close - 1));
    return parsed;
  }
  // Searched in the untrimmed text, so that value_start counts from the line's start: "  a = b"
  // has its equals sign at 4 and its value at 6.
  const std::size_t equals = text.find('=');
  if (equals == std::string_view::npos) return parsed;
  parsed.kind = LineKind::kKey;
  parsed.name = TrimBlanks(text.substr(0, equals));
  std::size_t start = equals + 1;
  while (start < text.size() && IsSpaceOrTab(text[start])) ++start;
  parsed.value_start = start;
  parsed.value = TrimBlanks(text.substr(start));
  return parsed;
}

std::string_view Unquoted(std::string_view value) {
  // The size check keeps a lone quote from serving as both ends of a pair.
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front()) {
    return value.substr(1, value.size() - 2);
  }
  return value;
}

ProfileIndex::ProfileIndex(std::string content) : content_(std::move(content)) {
  // Room for a settings file's sections and keys from the start: a few allocations less.
  sections_.reserve(kUsualSections);
  keys_.reserve(kUsualKeys);
  ForEachLine(content_, [this](std::string_view text, std::string_view) {
    const ParsedLine parsed = ParseLine(text);
    if (parsed.kind == LineKind::kSection) {
      // An index into keys_, not a pointer, because keys_ may still reallocate. A repeated name
      // gets an entry of its own.
      sections_.push_back({parsed.name, keys_.size(), 0});
    } else if (parsed.kind == LineKind::kKey && !sections_.empty()) {
      // Keys ahead of the first section header are dropped.
      keys_.push_back({parsed.name, parsed.value});
      ++sections_.back().key_count;
    }
  });
}

const ProfileIndex::Section* ProfileIndex::FindSection(std::string_view name) const {
  for (const Section& candidate : sections_) {
    if (EqualsIgnoringAsciiCase(candidate.name, name)) return &candidate;
  }
  return nullptr;
}

std::optional<std::string_view> ProfileIndex::Find(std::string_view section,
                                                   std::string_view key) const {
  // Only the first section of the name counts, even when the key is in a later one.
  const Section* found = FindSection(section);
  if (found == nullptr) return std::nullopt;
  return FindIn(*found, key);
}

std::optional<std::string_view> ProfileIndex::FindIn(const Section& section,
                                                     std::string_view key) const {
  for (const Key& entry : KeysOf(section)) {
    // The first of duplicate keys wins; "a=" gives an empty value, not nothing.
    if (EqualsIgnoringAsciiCase(entry.name, key)) return Unquoted(entry.value);
  }
  return std::nullopt;
}

}  // namespace vexla::platform
