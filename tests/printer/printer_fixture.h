// A print-job fixture: private settings file and system profile naming the recording
// printer, the print-job state as at load, and the messages shown to the user collected.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/devices/recording_device.h"
#include "platform/memory.h"
#include "platform/message_box.h"
#include "platform/profile.h"
#include "printer/printer.h"
#include "register/kasa.h"
#include "support/register_fixture.h"

namespace vexla::printer {

struct ShownMessage {
  std::string text;  // UTF-8
  unsigned flags;
};

inline const char kPrinterError[] =
    "B\xC5\x82\xC4\x85"
    "d inicjalizacji drukarki";
inline const char kOutOfMemory[] =
    "Brak pami\xC4\x99"
    "ci";

class PrinterTest : public vexla::testing::RegisterFixture {
 protected:
  void SetUp() override {
    RegisterFixture::SetUp();
    Wydruk() = StanWydruku{};
    platform::SetDefaultPrinterSource(nullptr);
    platform::SetMessageHandler(&Collect, &messages_);
    UsePrinter("Test,recording,port");
    StartRecording();
  }

  void TearDown() override {
    Reset();
    Wydruk() = StanWydruku{};
    platform::SetAllocator(nullptr);
    platform::SetMessageHandler(nullptr, nullptr);
    platform::SetDefaultPrinterSource(nullptr);
    recording_.reset();
    RegisterFixture::TearDown();
  }

  // The settings file naming the printer ([Drukarka] Paragony), or naming none for "".
  void UsePrinter(const std::string& text) { WriteSettings("[Drukarka]\nParagony=" + text + "\n"); }

  void StartRecording(platform::RecordingSetup setup = {}) {
    recording_.reset();
    recording_.emplace(setup);
  }
  platform::Recording& recording() { return *recording_; }

  // Opens a job on the recording printer and forgets the calls made by opening it.
  void Open(int16_t szerokosc = 40) {
    ASSERT_EQ(OtworzWydruk(szerokosc), 1);
    recording().Clear();
  }

  static platform::HDC Dc() { return Wydruk().KontekstDrukarki.get(); }

  std::vector<ShownMessage> messages_;

 private:
  static void Collect(const char* text, unsigned flags, void* user_data) {
    static_cast<std::vector<ShownMessage>*>(user_data)->push_back({text, flags});
  }

  std::optional<platform::Recording> recording_;
};

}  // namespace vexla::printer
