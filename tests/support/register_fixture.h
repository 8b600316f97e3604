// A test fixture for everything that works on the register record: a private settings file
// and a private system profile for each test, and no record left attached when it ends.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/temp_dir.h"

namespace vexla::testing {

class RegisterFixture : public ::testing::Test {
 protected:
  // Detaches every user left over, installs <temp>/vexla.ini as the settings file (not
  // created) and <temp>/win.ini as the system profile (VEXLA_WIN_INI) holding
  // "[intl] sShortDate=yy/mm/dd", and clears the date order as at load.
  void SetUp() override;
  // Detaches every user (DF_Shutdown until UsersNo() is 0), restores the previous settings
  // file and VEXLA_WIN_INI.
  void TearDown() override;

  const TempDir& dir() const { return dir_; }
  const std::string& settings_file() const { return settings_file_; }
  const std::string& system_profile_file() const { return system_profile_file_; }

  // "Kasa numer <nr_kasy>".
  static std::string RegisterSection(int nr_kasy = 1);

  // The whole settings file as bytes ("" when missing), and its replacement.
  std::string ReadSettings() const;
  void WriteSettings(const std::string& content) const;
  // The whole system profile replaced.
  void WriteSystemProfile(const std::string& content) const;

  // One key of the settings file through the library's profile rules; nullopt when the key
  // (or the section, or the file) is missing.
  std::optional<std::string> Key(const std::string& section, const std::string& key) const;
  // Stores one key of the settings file; fails the test when the write is refused.
  void SetKey(const std::string& section, const std::string& key, const std::string& value) const;

  // DF_Shutdown until no user is attached; fails the test if a record is left.
  static void DetachAll();

 private:
  TempDir dir_;
  std::string settings_file_;
  std::string system_profile_file_;
  std::string previous_settings_file_;
  std::optional<std::string> previous_win_ini_;
};

}  // namespace vexla::testing
