// The built libvexla.so: what it exports, and that it works when loaded on its own.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>
#include <sstream>
#include <string>

#include "exports/export_table.h"
#include "support/temp_dir.h"

namespace vexla {
namespace {

const std::string kLibrary = std::string(VEXLA_BINARY_DIR) + "/libvexla.so";

struct Closer {
  void operator()(void* handle) const { dlclose(handle); }
};
using Library = std::unique_ptr<void, Closer>;

Library Load() {
  Library library(dlopen(kLibrary.c_str(), RTLD_NOW | RTLD_LOCAL));
  if (!library) ADD_FAILURE() << dlerror();
  return library;
}

template <class Function>
Function* Resolve(const Library& library, const char* name) {
  return reinterpret_cast<Function*>(dlsym(library.get(), name));
}

struct PipeCloser {
  void operator()(FILE* pipe) const { pclose(pipe); }
};

// The names of the dynamic symbols the library defines, without the version nodes.
std::set<std::string> DefinedDynamicSymbols() {
  const std::string command = "nm -D --defined-only '" + kLibrary + "'";
  std::unique_ptr<FILE, PipeCloser> pipe(popen(command.c_str(), "r"));
  std::set<std::string> names;
  if (!pipe) return names;
  char line[512];
  while (std::fgets(line, sizeof line, pipe.get()) != nullptr) {
    std::istringstream fields(line);
    std::string address, type, name;
    if (!(fields >> address >> type >> name)) continue;
    if (type == "A") continue;  // a version node such as VEXLA_1
    const std::size_t at = name.find('@');
    names.insert(name.substr(0, at));
  }
  return names;
}

TEST(SharedLibrary, ResolvesEveryNameOfTheExportTable) {
  Library library = Load();
  ASSERT_TRUE(library);
  for (const exports::Export& entry : exports::ExportTable()) {
    EXPECT_NE(dlsym(library.get(), entry.name), nullptr) << entry.number << " " << entry.name;
  }
}

TEST(SharedLibrary, ExportsNothingButTheTableAndItsExtensions) {
  std::set<std::string> allowed;
  for (const exports::Export& entry : exports::ExportTable()) allowed.insert(entry.name);

  const std::set<std::string> defined = DefinedDynamicSymbols();
  ASSERT_FALSE(defined.empty()) << "nm gave no symbols of " << kLibrary;
  for (const std::string& name : defined) {
    EXPECT_TRUE(allowed.count(name) == 1 || name.rfind("vexla_", 0) == 0) << name;
  }
  for (const std::string& name : allowed) EXPECT_EQ(defined.count(name), 1u) << name;
}

// Loads the library in a child process, so that its load-time set-up runs with the
// environment given, and exits 0 when the settings file is the one expected.
void ExpectSettingsFileAtLoad(const char* vexla_ini, const std::string& expected) {
  EXPECT_EXIT(
      {
        if (vexla_ini == nullptr) {
          unsetenv("VEXLA_INI");
        } else {
          setenv("VEXLA_INI", vexla_ini, 1);
        }
        Library library(dlopen(kLibrary.c_str(), RTLD_NOW | RTLD_LOCAL));
        if (!library) std::_Exit(2);
        auto* settings_file = Resolve<const char*()>(library, "vexla_settings_file");
        if (settings_file == nullptr) std::_Exit(3);
        const std::string placed = settings_file();
        std::fprintf(stderr, "settings file: %s\n", placed.c_str());
        std::_Exit(placed == expected ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(SharedLibrary, PlacesTheSettingsFileBesideItselfOrWhereVexlaIniSays) {
  const std::string beside = std::string(VEXLA_BINARY_DIR) + "/vexla.ini";
  ExpectSettingsFileAtLoad(nullptr, beside);
  ExpectSettingsFileAtLoad("", beside);
  ExpectSettingsFileAtLoad("/var/lib/kasa/ustawienia.ini", "/var/lib/kasa/ustawienia.ini");
}

TEST(SharedLibrary, KeepsTheBooksWhenLoadedOnItsOwn) {
  testing::TempDir dir;
  const std::string settings = dir.file("vexla.ini");
  Library library = Load();
  ASSERT_TRUE(library);
  auto* set_settings_file = Resolve<uint8_t(const char*)>(library, "vexla_set_settings_file");
  auto* init = Resolve<uint8_t(const char*, uint32_t, int16_t, const char*)>(library, "_Init");
  auto* wplata = Resolve<uint8_t(uint32_t, long double)>(library, "_Wplata");
  auto* stan_kasy = Resolve<long double()>(library, "_StanKasy");
  auto* shutdown = Resolve<void()>(library, "_DF_Shutdown");
  auto* users = Resolve<int16_t()>(library, "_UsersNo");
  ASSERT_TRUE(set_settings_file && init && wplata && stan_kasy && shutdown && users);

  ASSERT_EQ(set_settings_file(settings.c_str()), 1);
  ASSERT_EQ(init("Rano", 0, 3, "K3"), 1);
  ASSERT_EQ(wplata(0, 12.5L), 1);
  EXPECT_EQ(stan_kasy(), 12.5L);
  shutdown();
  EXPECT_EQ(users(), 0);
  EXPECT_NE(testing::ReadFile(settings).find("[Kasa numer 3]\nW kasie=12.5\n"), std::string::npos)
      << testing::ReadFile(settings);
}

}  // namespace
}  // namespace vexla
