// Date and time stamps in the order of the regional short-date pattern.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>

#include "datetime/datetime.h"
#include "support/fake_clock.h"
#include "support/register_fixture.h"

namespace vexla::datetime {
namespace {

using testing::FixedClock;
using testing::ScopedClock;

class DateStamps : public testing::RegisterFixture {
 protected:
  // The system profile with the given [intl] sShortDate; nullopt: the entry is missing.
  void UsePattern(const std::optional<std::string>& pattern) const {
    WriteSystemProfile(pattern ? "[intl]\nsShortDate=" + *pattern + "\n" : "[intl]\n");
  }
  std::string Date(FixedClock& clock) const {
    ScopedClock scoped(clock);
    char text[20];
    std::memset(text, '#', sizeof text);
    TekstDaty(clock.Now(), text);
    return text;
  }
  std::string Time(FixedClock& clock) const {
    ScopedClock scoped(clock);
    char text[20];
    std::memset(text, '#', sizeof text);
    TekstCzasu(clock.Now(), text);
    return text;
  }
  static std::string Order() {
    std::string order;
    for (char position : Kolejnosc()) order += position == 0 ? '-' : position;
    return order;
  }
};

TEST_F(DateStamps, ThePatternGivesTheOrderOfTheThreeNumbers) {
  struct Case {
    std::optional<std::string> pattern;
    const char* order;
    const char* date;
  } cases[] = {
      {std::nullopt, "ymd", "95/12/21"},
      {"dd.MM.yyyy", "dmy", "21/12/95"},
      {"M/d/yy", "mdy", "12/21/95"},
      {"yyyy-MM-dd", "ymd", "95/12/21"},
      {"DD-mm-YY", "dmy", "21/12/95"},
      {"dd.yy", "dy-", "21/95/21"},
      {"", "---", "21/21/21"},
      {"'Rok:' y", "y--", "95/21/21"},       // only the first y; a, r, o, k and the rest pass
      {"0123456789y/d", "y--", "95/21/21"},  // the 11th character counts, the 13th does not
  };
  // Without a pattern entry the locale's pattern would be used; C has none.
  const char* saved = std::getenv("LC_ALL");
  const std::optional<std::string> previous =
      saved ? std::optional<std::string>(saved) : std::nullopt;
  setenv("LC_ALL", "C", 1);
  FixedClock clock = FixedClock::AtLocal(1995, 12, 21, 14, 5, 9);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern.value_or("<missing>"));
    Kolejnosc() = {};
    UsePattern(c.pattern);
    UstalKolejnoscDaty();
    EXPECT_EQ(Order(), c.order);
    EXPECT_EQ(Date(clock), c.date);
    EXPECT_EQ(Time(clock), "14:05:09");
  }
  if (previous) {
    setenv("LC_ALL", previous->c_str(), 1);
  } else {
    unsetenv("LC_ALL");
  }
}

TEST_F(DateStamps, ALaterWalkKeepsThePositionsItDoesNotWrite) {
  UsePattern("M/d/yy");
  UstalKolejnoscDaty();
  UsePattern("dd");
  UstalKolejnoscDaty();
  EXPECT_EQ(Order(), "ddy");
  UsePattern("");
  UstalKolejnoscDaty();
  EXPECT_EQ(Order(), "ddy");
}

TEST_F(DateStamps, NumbersAreTwoDigitsWithALeadingZero) {
  struct Case {
    FixedClock clock;
    const char* date;
    const char* time;
  } cases[] = {
      {FixedClock::AtLocal(2000, 1, 2, 0, 0, 0), "00/01/02", "00:00:00"},
      {FixedClock::AtLocal(2005, 3, 4, 23, 59, 59), "05/03/04", "23:59:59"},
      {FixedClock::AtLocal(1999, 10, 31, 9, 8, 7), "99/10/31", "09:08:07"},
  };
  UsePattern("yy/MM/dd");
  UstalKolejnoscDaty();
  for (Case& c : cases) {
    SCOPED_TRACE(c.date);
    EXPECT_EQ(Date(c.clock), c.date);
    EXPECT_EQ(Time(c.clock), c.time);
  }
}

}  // namespace
}  // namespace vexla::datetime
