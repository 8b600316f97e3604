// ASCII-only case folding: the names the library matches (profile sections and keys, driver
// names, the register program's name, date-pattern letters) fold A-Z alone, so that CP1250
// letters compare as the bytes they are, whatever the locale.
#pragma once

#include <algorithm>
#include <string_view>

namespace vexla::platform {

constexpr char AsciiLower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

constexpr bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return AsciiLower(x) == AsciiLower(y);
         });
}

}  // namespace vexla::platform
