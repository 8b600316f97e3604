/*
 * Gives each test its own settings file and system profile inside a temporary folder, and puts the
 * process-wide settings path and environment variable back afterwards. SetUp saves both old values
 * in members before replacing them, and TearDown reads them from there. Both begin by detaching
 * leftover users, so the settings path changes only after that. The folder is a member, so it
 * outlives TearDown and goes with the fixture object.
 */
#include "support/register_fixture.h"

#include <cstdio>
#include <cstdlib>

#include "journal/journal.h"

#include "datetime/datetime.h"
#include "platform/profile.h"
#include "register/kasa.h"
#include "register/register.h"

namespace vexla::testing {
namespace {

constexpr char kVariable[] = "VEXLA_WIN_INI";
constexpr int kUsersAtMost = 1 << 16;  // more than a 16-bit count can hold
// A default no stored value can equal: it tells a missing key from an empty one.
constexpr char kMissing[] = "\x01missing\x02";

}  // namespace

void RegisterFixture::SetUp() {
  DetachAll();
  settings_file_ = dir_.file("vexla.ini");
  system_profile_file_ = dir_.file("win.ini");

  previous_settings_file_ = reg::Rejestr().PlikUstawien;
  ASSERT_EQ(reg::UstawPlikUstawien(settings_file_.c_str()), 1);

  // Copied into a string at once, because the setenv below may invalidate the pointer getenv
  // returned.
  if (const char* value = std::getenv(kVariable)) previous_win_ini_ = value;
  ASSERT_EQ(setenv(kVariable, system_profile_file_.c_str(), 1), 0);
  WriteSystemProfile("[intl]\nsShortDate=yy/mm/dd\n");

  datetime::Kolejnosc() = {};
}

void RegisterFixture::TearDown() {
  DetachAll();
  if (!previous_settings_file_.empty()) reg::UstawPlikUstawien(previous_settings_file_.c_str());
  // An empty optional means the variable was unset, so it is removed again; a variable set to ""
  // is restored as "".
  if (previous_win_ini_) {
    setenv(kVariable, previous_win_ini_->c_str(), 1);
  } else {
    unsetenv(kVariable);
  }
}

std::string RegisterFixture::RegisterSection(int nr_kasy) {
  return "Kasa numer " + std::to_string(nr_kasy);
}

std::string RegisterFixture::ReadSettings() const {
  return ReadFile(settings_file_);
}

void RegisterFixture::WriteSettings(const std::string& content) const {
  // New settings are a new register: its journal starts from them.
  for (const char* suffix : {"", "-wal", "-shm"}) {
    std::remove((journal::JournalPathFor(settings_file_) + suffix).c_str());
  }
  WriteFile(settings_file_, content);
}

void RegisterFixture::WriteSystemProfile(const std::string& content) const {
  WriteFile(system_profile_file_, content);
}

std::optional<std::string> RegisterFixture::Key(const std::string& section,
                                                const std::string& key) const {
  std::string buffer(4096, '\0');
  const int copied =
      platform::GetPrivateProfileString(section.c_str(), key.c_str(), kMissing, buffer.data(),
                                        static_cast<int>(buffer.size()), settings_file_.c_str());
  // Cutting to the copied count drops the zero padding, which would otherwise defeat the
  // comparison: a missing key leaves exactly the 9 characters of kMissing.
  buffer.resize(static_cast<std::size_t>(copied));
  if (buffer == kMissing) return std::nullopt;
  return buffer;
}

void RegisterFixture::SetKey(const std::string& section, const std::string& key,
                             const std::string& value) const {
  EXPECT_NE(platform::WritePrivateProfileString(section.c_str(), key.c_str(), value.c_str(),
                                                settings_file_.c_str()),
            0)
      << "[" << section << "] " << key << "=" << value;
}

void RegisterFixture::DetachAll() {
  // The bound ends the loop even if the user count never falls; the checks below then fail the
  // test instead of letting it hang.
  for (int i = 0; i < kUsersAtMost && reg::UsersNo() > 0; ++i) reg::DF_Shutdown();
  EXPECT_EQ(reg::UsersNo(), 0);
  EXPECT_EQ(reg::Inited(), 0) << "a register record is still attached";
}

}  // namespace vexla::testing
