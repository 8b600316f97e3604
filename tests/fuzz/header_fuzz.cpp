// Header splitting: the text given to _UstawNaglowek is cut at CR and LF in place, and its
// lines are stored as linia0, linia1, ... of the header section; each reads back as the profile
// reader gives a value (blanks trimmed, one pair of quotes taken off), and no further line is
// stored.

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/profile.h"
#include "register/settings.h"
#include "support/fuzz_support.h"
#include "vexla/vexla.h"

namespace {

using vexla::fuzz::Require;

std::string AsRead(std::string value) {
  const std::size_t first = value.find_first_not_of(" \t");
  value = first == std::string::npos ? "" : value.substr(first, value.find_last_not_of(" \t") - first + 1);
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
    value = value.substr(1, value.size() - 2);
  }
  return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string settings = vexla::fuzz::Folder() + "/vexla.ini";
  std::remove(settings.c_str());
  Require(vexla_set_settings_file(settings.c_str()) == 1, "the settings file was not taken");

  std::vector<char> text(data, data + size);
  text.push_back('\0');
  const std::string given(text.data());
  struct Piece {
    std::size_t at;
    std::string line;
  };
  std::vector<Piece> pieces;
  for (std::size_t i = 0; i < given.size();) {
    if (given[i] == '\r' || given[i] == '\n') {
      ++i;
      continue;
    }
    const std::size_t end = given.find_first_of("\r\n", i);
    pieces.push_back({i, given.substr(i, end == std::string::npos ? std::string::npos : end - i)});
    i = end == std::string::npos ? given.size() : end;
  }

  Require(_UstawNaglowek(text.data()) == 1, std::string("refused: ") + vexla_last_error_text());
  for (std::size_t n = 0; n < pieces.size(); ++n) {
    Require(std::strcmp(text.data() + pieces[n].at, pieces[n].line.c_str()) == 0,
            "line " + std::to_string(n) + " is not cut in place");
    char value[8192];
    vexla::platform::GetPrivateProfileString(vexla::reg::kSekcjaNaglowka, vexla::reg::KluczLiniiNaglowka(static_cast<int>(n)).c_str(),
                                             "\x01", value, sizeof value, settings.c_str());
    Require(value == AsRead(pieces[n].line), "line " + std::to_string(n) + " reads back as \"" + value + "\"");
  }
  char after[8];
  vexla::platform::GetPrivateProfileString(vexla::reg::kSekcjaNaglowka,
                                           vexla::reg::KluczLiniiNaglowka(static_cast<int>(pieces.size())).c_str(), "\x01",
                                           after, sizeof after, settings.c_str());
  Require(std::strcmp(after, "\x01") == 0, "a line was stored beyond the text");
  return 0;
}
