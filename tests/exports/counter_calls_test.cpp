// The counter's calls of the built libvexla.so: the cash drawer and the customer display, on a
// fake ESC/POS printer and a fake display (a pseudo-terminal).

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "support/escpos_decoder.h"
#include "support/fake_escpos.h"
#include "support/temp_dir.h"

namespace vexla {
namespace {

// Deleter that lets a unique_ptr own a dlopen handle. unique_ptr skips the deleter for null, so a
// failed dlopen never reaches dlclose.
struct Closer {
  void operator()(void* handle) const { dlclose(handle); }
};

// Waits (at most two seconds) until the fake holds at least `size` bytes.
std::string BytesOf(const testing::FakeEscposPrinter& fake, std::size_t size) {
  // 200 polls of 10 ms make the two seconds. On a timeout the bytes so far are returned, so the
  // caller's comparison fails and shows them instead of hanging.
  for (int i = 0; i < 200 && fake.bytes().size() < size; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Leaves time for bytes beyond `size`, so that an exact comparison also notices surplus output.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  return fake.bytes();
}

TEST(SharedLibrary, OpensTheNamedDrawerAndShowsTwoLinesOnTheDisplay) {
  testing::FakeEscposPrinter printer;
  testing::FakeEscposPrinter display(testing::FakeEscposPrinter::Line::kSerial);
  testing::TempDir dir;
  const std::string settings = dir.file("vexla.ini");
  const std::string printer_section = "[Drukarka]\nParagony=Kasa 80mm,escpos," + printer.port() + "\n";
  const std::string display_section = "[Wyswietlacz]\nPort=" + display.port() + "\n";
  testing::WriteFile(settings, printer_section + display_section);

  // Declared after the fakes and the folder, so it is destroyed first and the library closes while
  // they still exist. RTLD_NOW makes an unresolved function fail here, not in a later call.
  std::unique_ptr<void, Closer> library(
      dlopen((std::string(VEXLA_BINARY_DIR) + "/libvexla.so").c_str(), RTLD_NOW | RTLD_LOCAL));
  ASSERT_TRUE(library) << dlerror();
  auto resolve = [&](const char* name) { return dlsym(library.get(), name); };
  // dlsym returns an untyped address: each cast must repeat the exported signature, as the
  // compiler cannot check it.
  auto* set_settings_file = reinterpret_cast<uint8_t (*)(const char*)>(resolve("vexla_set_settings_file"));
  auto* init = reinterpret_cast<uint8_t (*)(const char*, uint32_t, int16_t, const char*)>(resolve("_Init"));
  auto* drawer = reinterpret_cast<uint8_t (*)()>(resolve("_OtworzSzuflade"));
  auto* napis = reinterpret_cast<uint8_t (*)()>(resolve("_WyswietlNapis"));
  auto* show = reinterpret_cast<uint8_t (*)(const char*, const char*)>(resolve("vexla_display_text"));
  auto* last_error = reinterpret_cast<const char* (*)()>(resolve("vexla_last_error_text"));
  auto* shutdown = reinterpret_cast<void (*)()>(resolve("_DF_Shutdown"));
  ASSERT_TRUE(set_settings_file && init && drawer && napis && show && last_error && shutdown);
  ASSERT_EQ(set_settings_file(settings.c_str()), 1);
  ASSERT_EQ(init("Rano", 0, 1, "K1"), 1);

  // No drawer named: nothing is sent.
  EXPECT_EQ(drawer(), 1);
  EXPECT_EQ(napis(), 1);
  EXPECT_EQ(show("Witamy", "w sklepie \xBF" "yczliwym"), 1) << last_error();
  // The exact match also shows that _WyswietlNapis sent nothing. The letter given as BF
  // (Windows-1250) arrives as BE, its code in page 852.
  EXPECT_EQ(BytesOf(display, 34), std::string("\x1b@\x1bt\x12\x0cWitamy\x1f$\x01\x02w sklepie \xbeyczliwym"));
  EXPECT_EQ(printer.bytes(), "");

  // Rewritten without another _Init: the next call must already follow the new entry.
  testing::WriteFile(settings, printer_section + "Szuflada=5,60\n" + display_section);
  EXPECT_EQ(drawer(), 1) << last_error();
  EXPECT_EQ(drawer(), 1) << last_error();
  // Two pulse commands of five bytes each make the 10 awaited; 5 and 60 come from the entry, 500
  // does not.
  EXPECT_EQ(testing::DecodeEscpos(BytesOf(printer, 10)).pulses,
            (std::vector<testing::EscposPulse>(2, {5, 60, 500})));

  // A dead display or printer fails the call with the reason.
  testing::WriteFile(settings, "[Drukarka]\nParagony=Kasa,escpos,/nonexistent/lp0\nSzuflada=2\n"
                               "[Wyswietlacz]\nPort=/nonexistent/ttyUSB0:9600\n");
  EXPECT_EQ(drawer(), 0);
  // Read before the next call, which may replace the text.
  EXPECT_NE(std::string(last_error()).find("/nonexistent/lp0"), std::string::npos) << last_error();
  EXPECT_EQ(show("a", "b"), 0);
  EXPECT_NE(std::string(last_error()).find("/nonexistent/ttyUSB0"), std::string::npos) << last_error();
  shutdown();
}

}  // namespace
}  // namespace vexla
