// The built libvexla.so: what it exports, and that it works when loaded on its own.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "exports/export_table.h"
#include "support/temp_dir.h"
#include "vexla/vexla.h"

namespace vexla {
namespace {

const std::string kLibrary = std::string(VEXLA_BINARY_DIR) + "/libvexla.so";
// The same library as it is installed: it keeps the books in the state folder.
const std::string kInstalledLibrary = std::string(VEXLA_BINARY_DIR) + "/installed/libvexla.so";

// A unique_ptr skips its deleter for a null handle, so a failed dlopen never reaches dlclose.
// Function pointers taken from the library are valid only while the owning Library lives.
struct Closer {
  void operator()(void* handle) const { dlclose(handle); }
};
using Library = std::unique_ptr<void, Closer>;

Library Load() {
  // RTLD_NOW binds every function reference at load, so an unresolved one fails here and not at
  // the first call. RTLD_LOCAL keeps the names out of the global scope; the tests reach them
  // through the handle.
  Library library(dlopen(kLibrary.c_str(), RTLD_NOW | RTLD_LOCAL));
  // ADD_FAILURE does not return, so the caller gets the null handle and must stop on it itself.
  if (!library) ADD_FAILURE() << dlerror();
  return library;
}

// The caller supplies the signature and nothing checks it against the library: a wrong type still
// compiles, and calling through it is undefined. A missing name gives null.
template <class Function>
Function* Resolve(const Library& library, const char* name) {
  return reinterpret_cast<Function*>(dlsym(library.get(), name));
}

struct PipeCloser {
  void operator()(FILE* pipe) const { pclose(pipe); }
};

// The lines a command writes on standard output.
std::vector<std::string> OutputLines(const std::string& command) {
  // A command that cannot run ends like one that prints nothing: the list is empty and the exit
  // status is dropped, so callers must treat missing output as a failure.
  std::unique_ptr<FILE, PipeCloser> pipe(popen(command.c_str(), "r"));
  std::vector<std::string> lines;
  if (!pipe) return lines;
  // Each entry keeps its line end. A line over 511 characters would arrive as several entries.
  char line[512];
  while (std::fgets(line, sizeof line, pipe.get()) != nullptr) lines.emplace_back(line);
  return lines;
}

// The names of the dynamic symbols a library defines, with their version nodes.
std::set<std::string> DefinedDynamicSymbols(const std::string& library) {
  std::set<std::string> names;
  for (const std::string& line : OutputLines("nm -D --defined-only '" + library + "'")) {
    std::istringstream fields(line);
    std::string address, type, name;
    // A line with fewer than three fields is skipped. With major version 1, an address, "T" and
    // "_Init@@VEXLA_1" yield the last field, version node included.
    if (!(fields >> address >> type >> name)) continue;
    names.insert(name);
  }
  return names;
}

TEST(ExportTable, NumbersTheRegisterCallsTwoToTwentyEightThenListsTheExtensions) {
  const std::span<const exports::Export> table = exports::ExportTable();
  // The loop below checks only the entries present, so a table that lost register calls has to be
  // caught here.
  ASSERT_GE(table.size(), 27u);
  std::set<std::string> names;
  for (std::size_t i = 0; i < table.size(); ++i) {
    const bool register_call = i < 27;
    // Index 0 must carry number 2 and index 26 number 28; from index 27 on the number is 0.
    EXPECT_EQ(table[i].number, register_call ? static_cast<int>(i) + 2 : 0) << table[i].name;
    // rfind from position 0 can match only at the start, which makes this a prefix test.
    EXPECT_EQ(std::string(table[i].name).rfind(register_call ? "_" : "vexla_", 0), 0u)
        << table[i].name;
    EXPECT_NE(table[i].address, nullptr) << table[i].name;
    EXPECT_TRUE(names.insert(table[i].name).second) << "twice: " << table[i].name;
  }
}

TEST(SharedLibrary, ResolvesEveryNameOfTheExportTable) {
  Library library = Load();
  ASSERT_TRUE(library);
  for (const exports::Export& entry : exports::ExportTable()) {
    EXPECT_NE(dlsym(library.get(), entry.name), nullptr) << entry.number << " " << entry.name;
  }
}

TEST(SharedLibrary, ExportsExactlyTheTableUnderTheMajorVersionNode) {
  const std::string node = "VEXLA_" + std::to_string(VEXLA_VERSION_MAJOR);
  std::set<std::string> listed = {node};  // the version node is a symbol of its own
  for (const exports::Export& entry : exports::ExportTable()) {
    // nm writes "@@" before a symbol's default version and a single "@" before any other, so a
    // non-default version fails the comparison.
    listed.insert(std::string(entry.name) + "@@" + node);
  }
  for (const std::string& library : {kLibrary, kInstalledLibrary}) {
    // Comparing whole sets catches both a name missing from the library and one exported without
    // being in the table.
    EXPECT_EQ(DefinedDynamicSymbols(library), listed) << library;
  }
}

TEST(SharedLibrary, CarriesTheMajorVersionInItsSonameAndTheWholeVersionInItsFileName) {
  const std::string soname = "libvexla.so." + std::to_string(VEXLA_VERSION_MAJOR);
  for (const std::string& library : {kLibrary, kInstalledLibrary}) {
    // Without this flag, a library lacking the entry, or a readelf that printed nothing, would
    // pass unchecked.
    bool found = false;
    for (const std::string& line : OutputLines("readelf -d '" + library + "'")) {
      if (line.find("(SONAME)") == std::string::npos) continue;
      found = true;
      // The brackets make the match exact: "[libvexla.so.1]" is not found in "[libvexla.so.10]".
      EXPECT_NE(line.find("[" + soname + "]"), std::string::npos) << line;
    }
    EXPECT_TRUE(found) << library << " has no SONAME";
    std::error_code error;
    // canonical follows the symbolic links to the real file. On an error it returns an empty path,
    // which fails the comparison without throwing.
    EXPECT_EQ(std::filesystem::canonical(library, error).filename(),
              "libvexla.so." VEXLA_VERSION_STRING);
  }
}

TEST(SharedLibrary, AnswersTheVersionOfItsHeader) {
  Library library = Load();
  ASSERT_TRUE(library);
  auto* version = Resolve<const char*()>(library, "vexla_version");
  ASSERT_NE(version, nullptr);
  EXPECT_STREQ(version(), VEXLA_VERSION_STRING);
  EXPECT_EQ(std::to_string(VEXLA_VERSION_MAJOR) + "." + std::to_string(VEXLA_VERSION_MINOR) + "." +
                std::to_string(VEXLA_VERSION_PATCH),
            VEXLA_VERSION_STRING);
}

// Loads the library in a child process, so that its load-time set-up runs with the
// environment given, and exits 0 when the settings file is the one expected.
void ExpectSettingsFileAtLoad(const char* vexla_ini, const std::string& expected,
                              const std::string& library_file = kLibrary) {
  // The environment changes stay in the child. The caller must not hold the library open, or
  // dlopen would return the loaded copy without repeating its set-up. Exit codes tell the failures
  // apart: 1 wrong path, 2 not loaded, 3 name missing. The empty pattern accepts any error output.
  EXPECT_EXIT(
      {
        if (vexla_ini == nullptr) {
          unsetenv("VEXLA_INI");
        } else {
          setenv("VEXLA_INI", vexla_ini, 1);
        }
        Library library(dlopen(library_file.c_str(), RTLD_NOW | RTLD_LOCAL));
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
  // An empty variable counts as unset.
  ExpectSettingsFileAtLoad("", beside);
  ExpectSettingsFileAtLoad("/var/lib/kasa/ustawienia.ini", "/var/lib/kasa/ustawienia.ini");
}

TEST(SharedLibrary, InstalledKeepsTheBooksInTheStateFolderWhereverItLies) {
  // A copy elsewhere is still the installed library: the rule is built in, not guessed from
  // the place of the file.
  testing::TempDir dir;
  const std::string copy = dir.file("libvexla.so");
  std::filesystem::copy_file(kInstalledLibrary, copy);
  for (const std::string& library : {kInstalledLibrary, copy}) {
    ExpectSettingsFileAtLoad(nullptr, VEXLA_INSTALLED_SETTINGS_FILE, library);
    ExpectSettingsFileAtLoad("", VEXLA_INSTALLED_SETTINGS_FILE, library);
    ExpectSettingsFileAtLoad("/srv/kasa/ustawienia.ini", "/srv/kasa/ustawienia.ini", library);
  }
}

TEST(SharedLibrary, KeepsTheBooksWhenLoadedOnItsOwn) {
  testing::TempDir dir;
  const std::string settings = dir.file("vexla.ini");
  Library library = Load();
  ASSERT_TRUE(library);
  // These signatures are written by hand and must follow the header, since dlsym knows no types.
  auto* set_settings_file = Resolve<uint8_t(const char*)>(library, "vexla_set_settings_file");
  auto* init = Resolve<uint8_t(const char*, uint32_t, int16_t, const char*)>(library, "_Init");
  auto* wplata = Resolve<uint8_t(uint32_t, long double)>(library, "_Wplata");
  auto* stan_kasy = Resolve<long double()>(library, "_StanKasy");
  auto* shutdown = Resolve<void()>(library, "_DF_Shutdown");
  auto* users = Resolve<int16_t()>(library, "_UsersNo");
  ASSERT_TRUE(set_settings_file && init && wplata && stan_kasy && shutdown && users);

  // This comes before _Init so that the register works on the temporary file and not on the
  // default one.
  ASSERT_EQ(set_settings_file(settings.c_str()), 1);
  ASSERT_EQ(init("Rano", 0, 3, "K3"), 1);
  ASSERT_EQ(wplata(0, 12.5L), 1);
  // 12.5 has an exact binary form, so plain equality holds here and the file shows the same
  // digits.
  EXPECT_EQ(stan_kasy(), 12.5L);
  shutdown();
  EXPECT_EQ(users(), 0);
  // The section number is the 3 passed to _Init. The match also requires the cash to be the
  // section's first key.
  EXPECT_NE(testing::ReadFile(settings).find("[Kasa numer 3]\nW kasie=12.5\n"), std::string::npos)
      << testing::ReadFile(settings);
}

}  // namespace
}  // namespace vexla
