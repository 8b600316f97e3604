/*
 * Answers which executable is running and which loaded object holds this library, and builds the
 * paths of companion files from the latter. The program is found through /proc/self/exe, the
 * library by looking up the address of LibraryAnchor among the loaded segments. Handles are only
 * compared as addresses, and a failed path lookup gives an empty string. The folders in Companions
 * are shared by the whole process and reach CompanionPath as an argument, so they must be set
 * before a caller passes them on.
 */
#include "platform/module.h"

#include <dlfcn.h>
#include <limits.h>
#include <link.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <memory>

#include "platform/ascii.h"
#include "platform/files.h"

namespace vexla::platform {
namespace {

// The register application's handle: any address that no other module can have.
const char kApplicationModule = 0;

constexpr std::string_view kApplicationName = "vexla";
constexpr std::string_view kExeEnding = ".exe";

// readlink writes no terminator, so the string is built from the returned length. A result that
// fills the buffer may have been cut and counts as a failure.
std::string ExecutablePath() {
  char path[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path);
  if (length <= 0 || static_cast<std::size_t>(length) >= sizeof path) return "";
  return std::string(path, static_cast<std::size_t>(length));
}

std::string Canonical(const char* path) {
  std::unique_ptr<char, decltype(&std::free)> resolved(realpath(path, nullptr), &std::free);
  return resolved ? std::string(resolved.get()) : std::string();
}

// Any function of this library: its address tells which loaded object holds the library.
void LibraryAnchor() {}

struct ObjectSearch {
  std::uintptr_t address = 0;
  bool found = false;
  bool is_program = false;
  std::string name;
};

// A nonzero return ends dl_iterate_phdr's walk. The end of a segment is exclusive: load address
// 0x7000, p_vaddr 0x1000 and p_memsz 0x500 cover 0x8000 to 0x84ff.
int FindObject(dl_phdr_info* info, std::size_t, void* data) {
  auto* search = static_cast<ObjectSearch*>(data);
  for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& segment = info->dlpi_phdr[i];
    if (segment.p_type != PT_LOAD) continue;
    const std::uintptr_t start = info->dlpi_addr + segment.p_vaddr;
    if (search->address < start || search->address >= start + segment.p_memsz) continue;
    search->found = true;
    // The program itself comes first and has no name of its own.
    search->is_program = info->dlpi_name == nullptr || info->dlpi_name[0] == '\0';
    if (!search->is_program) search->name = info->dlpi_name;
    return 1;
  }
  return 0;
}

std::string LibraryFileName() {
  ObjectSearch search;
  search.address = reinterpret_cast<std::uintptr_t>(&LibraryAnchor);
  dl_iterate_phdr(&FindObject, &search);
  if (!search.found) return "";
  // Reached when the library is linked into the program itself, whose entry carries no name to
  // resolve.
  if (search.is_program) return ExecutablePath();
  return Canonical(search.name.c_str());
}

}  // namespace

// "/opt/Vexla.EXE" gives "Vexla" and matches; a file named just ".exe" keeps its name, as the
// ending must be shorter than the name.
bool IsRegisterApplicationName(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name.size() > kExeEnding.size() &&
      EqualsIgnoringAsciiCase(name.substr(name.size() - kExeEnding.size()), kExeEnding)) {
    name.remove_suffix(kExeEnding.size());
  }
  return EqualsIgnoringAsciiCase(name, kApplicationName);
}

ModuleHandle GetModuleHandle(const char* name) {
  if (name == nullptr || !EqualsIgnoringAsciiCase(name, kApplicationName)) return nullptr;
  return IsRegisterApplicationName(ExecutablePath()) ? &kApplicationModule : nullptr;
}

ModuleHandle LibraryModule() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<const void*>(&LibraryAnchor), &info) == 0) return nullptr;
  return info.dli_fbase;
}

std::string GetModuleFileName(ModuleHandle module) {
  if (module == nullptr) return "";
  if (module == &kApplicationModule) return ExecutablePath();
  if (module == LibraryModule()) return LibraryFileName();
  return "";
}

CompanionFolders& Companions() {
  static CompanionFolders folders;
  return folders;
}

// The folder is joined as text and not resolved: "../share" beside a library in /a/lib gives
// /a/lib/../share/name.
std::string CompanionPath(const std::string& folder, std::string_view name) {
  const std::string library = LibraryFileName();
  if (library.empty()) return "";
  std::string path = FolderOf(library);
  if (folder != ".") path.append("/").append(folder);
  return path.append("/").append(name);
}

std::string Environment(const char* name) {
  const char* value = name == nullptr ? nullptr : std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

int ProcessId() {
  return static_cast<int>(getpid());
}

}  // namespace vexla::platform
