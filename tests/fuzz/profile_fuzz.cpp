// The profile reader and writer against a small model of the same rules. The input is the
// file's content, then (section, key, value) triples, all NUL-separated. For each triple the
// reader must give what the model reads; the write must be refused for texts that cannot be
// stored (leaving the file as it was), or else read back as written while every other key
// reads as before and the file keeps the one line end it used.

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/profile.h"
#include "support/fuzz_support.h"

namespace {

using vexla::fuzz::Require;

// ---- The model -------------------------------------------------------------------------------

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Only A to Z are folded, so letters outside ASCII must match byte for byte. The length test comes
// first and keeps b[i] in range.
bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// A line ends at CR-LF, at LF or at a lone CR. The ends found, in order, go to ends.
std::vector<std::string_view> Lines(std::string_view content, std::vector<std::string>* ends = nullptr) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i < content.size(); ++i) {
    if (content[i] != '\r' && content[i] != '\n') continue;
    lines.push_back(content.substr(start, i - start));
    // CR-LF counts as one end: in "a\r\nb" the CR at 1 is followed by LF, so i skips the LF and
    // the next line starts at 3. Without the skip the LF would add an empty line.
    const bool crlf = content[i] == '\r' && i + 1 < content.size() && content[i + 1] == '\n';
    if (ends != nullptr) ends->push_back(crlf ? "\r\n" : std::string(1, content[i]));
    if (crlf) ++i;
    start = i + 1;
  }
  // Text after the last end is a line only when there is some: "a\n" gives one line and one end,
  // "a\nb" two lines and one end.
  if (start < content.size()) lines.push_back(content.substr(start));
  return lines;
}

// Both views point into the line that was parsed, so they are valid only as long as the file
// content behind it.
struct Parsed {
  enum { kOther, kSection, kKey } kind = kOther;
  std::string_view name, value;
};

Parsed Parse(std::string_view line) {
  const std::string_view text = Trim(line);
  if (text.empty() || text.front() == ';' || text.front() == '#') return {};
  if (text.front() == '[') {
    // Whatever follows the first "]" is ignored, so "[ A ] x" opens section "A". A header that is
    // never closed is no section at all and leaves the current one open.
    const std::size_t close = text.find(']');
    if (close == std::string_view::npos) return {};
    return {Parsed::kSection, Trim(text.substr(1, close - 1)), {}};
  }
  // The first "=" splits the line and later ones belong to the value: " a = b=c " gives key "a"
  // and value "b=c". A line such as "=x" is a key with an empty name.
  const std::size_t equals = line.find('=');
  if (equals == std::string_view::npos) return {};
  std::string_view value = Trim(line.substr(equals + 1));
  // One matching pair of quotes is taken off, after the blanks around it and not those inside. The
  // size test keeps a lone quote from counting as both ends of a pair.
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
    value = value.substr(1, value.size() - 2);
  }
  return {Parsed::kKey, Trim(line.substr(0, equals)), value};
}

// The value of key in the first section of that name.
std::optional<std::string> ModelRead(std::string_view content, std::string_view section, std::string_view key) {
  bool inside = false;
  for (std::string_view line : Lines(content)) {
    const Parsed parsed = Parse(line);
    if (parsed.kind == Parsed::kSection) {
      // The next header ends the search even when it repeats the name, so a key that stands only
      // in a second section of that name is not found.
      if (inside) return std::nullopt;
      inside = SameName(parsed.name, Trim(section));
    } else if (inside && parsed.kind == Parsed::kKey && SameName(parsed.name, Trim(key))) {
      return std::string(parsed.value);
    }
  }
  return std::nullopt;
}

// Each refused text would parse differently once it is in the file: a line break splits the entry,
// "]" closes the header early, "=" moves the end of the key, and a key starting with "[", ";" or
// "#" turns into a header or a comment. The key is trimmed before its first character is tested
// because Parse trims too.
bool Storable(std::string_view section, std::string_view key, std::string_view value) {
  auto breaks = [](std::string_view text) { return text.find_first_of("\r\n") != std::string_view::npos; };
  const std::string_view name = Trim(key);
  return !breaks(section) && !breaks(key) && !breaks(value) && section.find(']') == std::string_view::npos &&
         key.find('=') == std::string_view::npos &&
         (name.empty() || (name.front() != '[' && name.front() != ';' && name.front() != '#'));
}

// ---- The library -----------------------------------------------------------------------------

std::string ReadWithDefault(const std::string& file, const std::string& section, const std::string& key,
                            const char* def, int size) {
  // The filler is not zero, so a terminator that was never written cannot pass for one.
  std::string buffer(static_cast<std::size_t>(size), '\xAA');
  const int copied =
      vexla::platform::GetPrivateProfileString(section.c_str(), key.c_str(), def, buffer.data(), size, file.c_str());
  Require(copied >= 0 && copied < size && buffer[static_cast<std::size_t>(copied)] == '\0',
          "the read is not cut to the buffer and terminated");
  buffer.resize(static_cast<std::size_t>(copied));
  return buffer;
}

// The value, or nothing when the key is missing: only then does the default come back.
std::optional<std::string> Read(const std::string& file, const std::string& section, const std::string& key,
                                int size) {
  // Two different defaults tell a stored "A" from a missing key: the stored one reads "A" both
  // times, the missing one "A" and then "B".
  std::string first = ReadWithDefault(file, section, key, "A", size);
  if (first == "A" && ReadWithDefault(file, section, key, "B", size) == "B") return std::nullopt;
  return first;
}

std::string Content(const std::string& file) {
  std::string content;
  if (FILE* in = std::fopen(file.c_str(), "rb")) {
    char chunk[4096];
    for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, in)) > 0;) content.append(chunk, got);
    std::fclose(in);
  }
  return content;
}

void CheckRead(const std::string& file, const std::string& content, const std::string& section,
               const std::string& key) {
  const std::optional<std::string> expected = ModelRead(content, section, key);
  const std::optional<std::string> whole = Read(file, section, key, 8192);
  Require(whole == expected, "the reader and the model disagree on [" + section + "] " + key);
  // A small buffer keeps the beginning.
  const std::optional<std::string> cut = Read(file, section, key, 4);
  // Four bytes hold three characters and the terminator, so "abcdefgh" must come back as "abc".
  if (expected && expected->size() >= 8) Require(cut == expected->substr(0, 3), "a cut read is not the value's start");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> pieces = vexla::fuzz::Pieces(data, size);
  const std::string file = vexla::fuzz::Folder() + "/profile.ini";
  {
    // Binary mode keeps the CR and LF bytes of the input as they are, since the line ends are part
    // of what is tested.
    FILE* out = std::fopen(file.c_str(), "wb");
    Require(out != nullptr, "cannot write the test file");
    std::fwrite(pieces[0].data(), 1, pieces[0].size(), out);
    std::fclose(out);
  }
  // The triples start at pieces 1, 4, 7 and so on. The last one may lack its value, which then
  // counts as empty, but a section without a key is not run. Each triple works on the file that
  // the one before it left.
  for (std::size_t i = 1; i + 1 < pieces.size(); i += 3) {
    const std::string& section = pieces[i];
    const std::string& key = pieces[i + 1];
    const std::string value = i + 2 < pieces.size() ? pieces[i + 2] : "";
    const std::string before = Content(file);

    // Every name of the file, and the pair asked for.
    std::set<std::pair<std::string, std::string>> names = {{section, key}};
    std::string current_section;
    for (std::string_view line : Lines(before)) {
      const Parsed parsed = Parse(line);
      if (parsed.kind == Parsed::kSection) current_section = parsed.name;
      if (parsed.kind == Parsed::kKey) {
        names.insert({current_section, std::string(parsed.name)});
        // Keys of other sections are also asked for in the section of the triple, where they are
        // often missing, so the search must not run past the section's end.
        names.insert({section, std::string(parsed.name)});
      }
    }
    for (const auto& [s, k] : names) CheckRead(file, before, s, k);

    const int stored = vexla::platform::WritePrivateProfileString(section.c_str(), key.c_str(), value.c_str(), file.c_str());
    const std::string after = Content(file);
    if (!Storable(section, key, value)) {
      Require(stored == 0, "a text that cannot be stored was written");
      Require(after == before, "a refused write changed the file");
      // The checks below hold only for a write that took place.
      continue;
    }
    Require(stored != 0, "a storable value was refused");
    // The value goes through the model's own parsing first because reading drops outer blanks and
    // one pair of quotes: a written " 'x' " is expected back as "x".
    Require(ModelRead(after, section, key) == std::string(Parse("=" + value).value),
            "the written value does not read back");
    for (const auto& [s, k] : names) {
      // Names that differ only in case or outer blanks mean the same entry, whose value the write
      // was meant to change.
      if (SameName(Trim(s), Trim(section)) && SameName(Trim(k), Trim(key))) continue;
      Require(ModelRead(after, s, k) == ModelRead(before, s, k), "a write changed another key: [" + s + "] " + k);
    }
    std::vector<std::string> ends_before, ends_after;
    Lines(before, &ends_before);
    Lines(after, &ends_after);
    const std::set<std::string> kinds_before(ends_before.begin(), ends_before.end());
    const std::set<std::string> kinds_after(ends_after.begin(), ends_after.end());
    // A file with no line end yet, or with several kinds, sets no single one to keep, so nothing
    // is asked of it.
    if (kinds_before.size() == 1) Require(kinds_after == kinds_before, "a write mixed the line ends");
    // Reading again through the library shows that it sees the new content and not what it read
    // before the write.
    for (const auto& [s, k] : names) CheckRead(file, after, s, k);
  }
  return 0;
}
