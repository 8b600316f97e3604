// The PDF, PNG and CUPS printers live in libvexla-devices.so, loaded by the library from its
// own folder when a printout first needs one: libvexla.so itself depends on none of the
// libraries beneath them.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/cupsd.h"
#include "support/temp_dir.h"

namespace vexla {
namespace {

namespace fs = std::filesystem;

const std::string kBuild = VEXLA_BINARY_DIR;

TEST(DeviceModule, LibraryNeedsNoneOfThePrintersLibraries) {
  const std::string needed =
      testing::RunCommand("readelf -d " + testing::ShellQuote(kBuild + "/libvexla.so"));
  ASSERT_NE(needed.find("(NEEDED)"), std::string::npos) << needed;
  for (const char* library : {"libcairo", "libcups", "libfontconfig", "libz.", "libdeflate", "libisal"}) {
    EXPECT_EQ(needed.find(library), std::string::npos) << library << "\n" << needed;
  }
}

// A copy of the library, alone or with the module beside it, prints one opened and
// cancelled receipt on the PDF printer in a child process; exits 0 when the printout and the
// error channel are as expected.
void ExpectPdfPrintout(bool with_module) {
  testing::TempDir dir;
  fs::copy_file(kBuild + "/libvexla.so", dir.file("libvexla.so"));
  if (with_module) fs::copy_file(kBuild + "/libvexla-devices.so", dir.file("libvexla-devices.so"));
  const std::string settings = dir.file("vexla.ini");
  testing::WriteFile(settings, "[Drukarka]\nParagony=Kasa 80mm,pdf," + dir.file("out.pdf") + "\n");
  EXPECT_EXIT(
      {
        // The process that prints loads the module: here the library itself, so the register
        // stays in this process.
        setenv("VEXLA_SERVICE", "off", 1);
        void* library = dlopen(dir.file("libvexla.so").c_str(), RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) std::_Exit(2);
        auto set_settings = reinterpret_cast<uint8_t (*)(const char*)>(
            dlsym(library, "vexla_set_settings_file"));
        auto init = reinterpret_cast<uint8_t (*)(const char*, uint32_t, int16_t, const char*)>(
            dlsym(library, "_Init"));
        auto open = reinterpret_cast<uint8_t (*)(const char* const*)>(dlsym(library, "_NowyParagon"));
        auto cancel = reinterpret_cast<uint8_t (*)()>(dlsym(library, "_AnulujParagon"));
        auto error_text = reinterpret_cast<const char* (*)()>(dlsym(library, "vexla_last_error_text"));
        if (!set_settings || !init || !open || !cancel || !error_text) std::_Exit(3);
        const char* no_lines[] = {nullptr};
        if (set_settings(settings.c_str()) != 1 || init("Rano", 0, 1, "K1") != 1) std::_Exit(4);
        const bool opened = open(no_lines) == 1;
        const std::string reason = error_text();
        std::fprintf(stderr, "opened %d, reason: %s\n", opened, reason.c_str());
        if (opened != with_module) std::_Exit(5);
        if (!with_module) {
          std::_Exit(reason.find("cannot load the printers' module libvexla-devices.so") !=
                             std::string::npos
                         ? 0
                         : 6);
        }
        if (cancel() != 1) std::_Exit(7);
        std::_Exit(testing::ReadFile(dir.file("out.pdf")).starts_with("%PDF-") ? 0 : 8);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(DeviceModule, PrintsThroughTheModuleBesideTheLibrary) {
  ExpectPdfPrintout(true);
}

TEST(DeviceModule, MissingModuleFailsThePrintoutWithTheReason) {
  ExpectPdfPrintout(false);
}

}  // namespace
}  // namespace vexla
