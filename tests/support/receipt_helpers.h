// A register on the recording device for receipt and report tests: the settings file names
// the recording printer, the clock can be fixed, and any print job left open is ended.
#pragma once

#include <string>
#include <vector>

#include "platform/devices/recording_device.h"
#include "register/kasa.h"
#include "support/register_fixture.h"

namespace vexla::testing {

class ReceiptFixture : public RegisterFixture {
 protected:
  // Local time is UTC for the date stamps of the test.
  void SetUp() override;
  // Ends a print job left open, then detaches every user.
  void TearDown() override;

  // Writes the settings file: register section 1 with the given key=value lines (one per
  // line), the recording printer, and the stored header lines (linia0, linia1, ...).
  void WriteRegisterSettings(const std::string& register_keys,
                             const std::vector<std::string>& header_lines = {}) const;
  // WriteRegisterSettings, then Init("Ranna", 1, "K1"); fails the test without a record.
  reg::Kasa& Start(const std::string& register_keys = "",
                   const std::vector<std::string>& header_lines = {});

  // The texts drawn since the last call, then forgotten.
  std::vector<std::string> TakeTexts();

  platform::Recording recording_;
};

// The worked example: rates A 22, B 7, C 0, D 3; items giving A 10.05, B 2.50, E 3.00.
void SetExampleRates();
void AddExampleItems();

// n spaces followed by text.
std::string Indented(int n, const std::string& text);

}  // namespace vexla::testing
