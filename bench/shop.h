// A private register for the benchmarks: a folder with a settings file and a system profile,
// the register attached, and everything removed again at the end.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "vexla/vexla.h"

namespace vexla::bench {

// Where the settings file lives: tmpfs shows the library's own cost, the disk adds the fsyncs
// of every booking.
enum class Disk { Tmpfs, Local };

inline bool OnTmpfs(const std::filesystem::path& folder) {
  struct statfs about {};
  constexpr decltype(about.f_type) kTmpfsMagic = 0x01021994;
  return statfs(folder.c_str(), &about) == 0 && about.f_type == kTmpfsMagic;
}

inline std::filesystem::path FolderOn(Disk disk) {
  if (disk == Disk::Tmpfs && std::filesystem::is_directory("/dev/shm")) return "/dev/shm";
  // The system's temporary folder, unless it lives in memory: then the working folder.
  const std::filesystem::path temporary = std::filesystem::temp_directory_path();
  return OnTmpfs(temporary) ? std::filesystem::current_path() : temporary;
}

// printer: the "Paragony" printer text, for instance "Bench,discard,x".
class Shop {
 public:
  explicit Shop(const std::string& printer, Disk disk = Disk::Tmpfs) {
    std::string pattern = (FolderOn(disk) / "vexla-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) folder_ = pattern;
    settings_ = (folder_ / "vexla.ini").string();
    std::ofstream(settings_) << "[Drukarka]\nParagony=" << printer << "\n"
                             << "[Nag\xB3\xF3wek paragonu]\nlinia0=Sklep Testowy\n"
                             << "linia1=ul. D\xB3uga 1\nlinia2=NIP 123-456-78-90\n";
    std::ofstream((folder_ / "win.ini").string()) << "[intl]\nsShortDate=dd.MM.yyyy\n";
    setenv("VEXLA_WIN_INI", (folder_ / "win.ini").c_str(), 1);
    vexla_set_settings_file(settings_.c_str());
    _Init("Rano", 0, 1, "K1");
    _PTU(23, 8, 5, 0);
  }
  ~Shop() {
    _DF_Shutdown();
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  Shop(const Shop&) = delete;
  Shop& operator=(const Shop&) = delete;

  const std::string& settings() const { return settings_; }
  const std::filesystem::path& folder() const { return folder_; }

 private:
  std::filesystem::path folder_;
  std::string settings_;
};

// The limit of a durable booking: content written to temporary, flushed to the disk, renamed
// over target and the folder flushed. False when a step failed.
inline bool DurableReplace(int folder, const std::string& temporary, const std::string& target,
                           const std::string& content) {
  const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
  ok = fsync(fd) == 0 && ok;
  ok = close(fd) == 0 && ok;
  return ok && std::rename(temporary.c_str(), target.c_str()) == 0 && fsync(folder) == 0;
}

// The sample receipt of the comparisons with other renderers: the three header lines of the
// settings file, eight items in classes A to E, 5% discount and two footer lines.
inline int32_t SampleReceipt() {
  static const char* const kFooter[] = {"Dzi\xEAkujemy za zakupy", "Zapraszamy ponownie", nullptr};
  _NowyParagon(nullptr);
  _Pozycja("Chleb \xBFytni", 1, VEXLA_KLASA_C, 4.99L);
  _Pozycja("Mleko 2%", 2, VEXLA_KLASA_C, 3.49L);
  _Pozycja("Mas\xB3o", 1, VEXLA_KLASA_C, 7.99L);
  _Pozycja("Piwo", 4, VEXLA_KLASA_A, 3.29L);
  _Pozycja("Baterie AA", 1, VEXLA_KLASA_A, 12.50L);
  _Pozycja("Gazeta", 1, VEXLA_KLASA_B, 3.50L);
  _Pozycja("Jab\xB3ka", 1.25L, VEXLA_KLASA_D, 4.20L);
  _Pozycja("Znaczek", 2, VEXLA_KLASA_E, 3.20L);
  long double due = 0;
  return _KlientPlaci(0, &due, kFooter, 5);
}

}  // namespace vexla::bench
