// The short-date pattern of the user's regional settings, taken from the LC_TIME locale the
// environment names, without touching the program's own locale.
#include <langinfo.h>
#include <locale.h>

#include <array>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/profile.h"

namespace vexla::platform {
namespace {

// The locale name newlocale(LC_TIME_MASK, "", ...) resolves from the environment.
std::string_view TimeLocaleName() {
  for (const char* variable : {"LC_ALL", "LC_TIME", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value != nullptr && *value != '\0') return value;
  }
  return "C";
}

// These locales carry no regional choice of their own; the register's default applies.
bool IsNeutralLocale(std::string_view name) {
  constexpr std::array<std::string_view, 4> kNeutral = {"C", "POSIX", "C.UTF-8", "C.utf8"};
  for (std::string_view neutral : kNeutral) {
    if (name == neutral) return true;
  }
  return false;
}

class TimeLocale {
 public:
  TimeLocale() : locale_(newlocale(LC_TIME_MASK, "", static_cast<locale_t>(nullptr))) {}
  ~TimeLocale() {
    if (locale_ != static_cast<locale_t>(nullptr)) freelocale(locale_);
  }
  TimeLocale(const TimeLocale&) = delete;
  TimeLocale& operator=(const TimeLocale&) = delete;

  bool valid() const { return locale_ != static_cast<locale_t>(nullptr); }
  std::string DateFormat() const {
    const char* format = nl_langinfo_l(D_FMT, locale_);
    return format == nullptr ? std::string() : std::string(format);
  }

 private:
  locale_t locale_;
};

bool IsConversionFlag(char c) {
  return c == '-' || c == '_' || c == '0' || c == '^' || c == '#' || (c >= '1' && c <= '9');
}

}  // namespace

std::string DatePatternFromFormat(std::string_view format) {
  std::string pattern;
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') {
      pattern += format[i];
      continue;
    }
    std::size_t at = i + 1;
    // Padding flags, widths and the E/O modifiers do not change which field is shown.
    while (at < format.size() && IsConversionFlag(format[at])) ++at;
    if (at < format.size() && (format[at] == 'E' || format[at] == 'O')) ++at;
    if (at >= format.size()) {
      pattern.append(format.substr(i));
      break;
    }
    switch (format[at]) {
      case 'd':
      case 'e':
        pattern += "dd";
        break;
      case 'm':
        pattern += "MM";
        break;
      case 'y':
        pattern += "yy";
        break;
      case 'Y':
        pattern += "yyyy";
        break;
      case 'D':
        pattern += "MM/dd/yy";
        break;
      case 'F':
        pattern += "yyyy-MM-dd";
        break;
      case '%':
        pattern += '%';
        break;
      default:
        pattern.append(format.substr(i, at + 1 - i));
        break;
    }
    i = at;
  }
  return pattern;
}

std::string LocaleShortDatePattern() {
  if (IsNeutralLocale(TimeLocaleName())) return "";
  const TimeLocale locale;
  if (!locale.valid()) return "";
  return DatePatternFromFormat(locale.DateFormat());
}

}  // namespace vexla::platform
