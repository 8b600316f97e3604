/*
 * Builds the settings file for a register on the recording printer, starts the register from it,
 * and supplies the rates and items of a worked example. Start writes the file before it calls
 * Init.
 */
#include "support/receipt_helpers.h"

#include <cstdlib>
#include <ctime>

#include "printer/printer.h"
#include "receipt/receipt.h"
#include "register/register.h"

namespace vexla::testing {

void ReceiptFixture::SetUp() {
  setenv("TZ", "UTC", 1);
  // Makes the C library take up the TZ value just set.
  tzset();
  RegisterFixture::SetUp();
}

void ReceiptFixture::TearDown() {
  printer::Reset();
  RegisterFixture::TearDown();
}

void ReceiptFixture::WriteRegisterSettings(const std::string& register_keys,
                                           const std::vector<std::string>& header_lines) const {
  std::string content = "[";
  content.append(RegisterSection(1)).append("]\n").append(register_keys);
  // Without a line end here, the last key would run into the [Drukarka] heading.
  if (!register_keys.empty() && register_keys.back() != '\n') content += "\n";
  content += "[Drukarka]\nParagony=Test,recording,port\n";
  if (!header_lines.empty()) {
    content += "[Nag\xB3\xF3wek paragonu]\n";
    for (std::size_t i = 0; i < header_lines.size(); ++i) {
      content.append("linia").append(std::to_string(i)).append("=").append(header_lines[i]).append("\n");
    }
  }
  WriteSettings(content);
}

reg::Kasa& ReceiptFixture::Start(const std::string& register_keys,
                                 const std::vector<std::string>& header_lines) {
  WriteRegisterSettings(register_keys, header_lines);
  reg::Init("Ranna", 1, "K1");
  reg::Kasa* kasa = reg::BiezacaKasa();
  if (kasa == nullptr) {
    ADD_FAILURE() << "Init made no register record";
    // A reference has to be returned even after the failure is noted, so the test goes on with
    // this static record.
    static reg::Kasa unused;
    return unused;
  }
  return *kasa;
}

std::vector<std::string> ReceiptFixture::TakeTexts() {
  std::vector<std::string> texts = recording_.Texts();
  recording_.Clear();
  return texts;
}

void SetExampleRates() {
  reg::PTU(22, 7, 0, 3);
}

void AddExampleItems() {
  EXPECT_EQ(receipt::Pozycja("Chleb", 1, 0, 10.05L), 1);
  // Two at 1.25 make the 2.50 of rate B, which has index 1.
  EXPECT_EQ(receipt::Pozycja("Mleko", 2, 1, 1.25L), 1);
  EXPECT_EQ(receipt::Pozycja("Gazeta", 1, 4, 3.00L), 1);
}

std::string Indented(int n, const std::string& text) {
  // A negative n would turn into a huge size and make the string constructor throw.
  return std::string(static_cast<std::size_t>(n), ' ') + text;
}

}  // namespace vexla::testing
