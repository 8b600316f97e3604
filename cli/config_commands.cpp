// Commands that look at the configuration without attaching to the register.

#include <langinfo.h>
#include <locale.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>

#include "child_process.h"
#include "commands.h"
#include "errors.h"
#include "session.h"
#include "text.h"
#include "vexla/vexla.h"

namespace vexla::cli {
namespace {

namespace fs = std::filesystem;

struct PrinterName {
  std::string device, driver, port;
};

// Splits "DEVICE,DRIVER,PORT" the way the print job does: the device ends at a comma, the
// driver and the port at a comma or a blank.
PrinterName SplitPrinter(const std::string& text) {
  PrinterName name;
  size_t at = text.find_first_not_of(',');
  if (at == std::string::npos) return name;
  size_t end = text.find(',', at);
  name.device = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
  std::string* fields[] = {&name.driver, &name.port};
  for (std::string* field : fields) {
    if (end == std::string::npos) break;
    at = text.find_first_not_of(", ", end);
    if (at == std::string::npos) break;
    end = text.find_first_of(", ", at);
    *field = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
  }
  return name;
}

struct PrinterInForce {
  std::string text;    // UTF-8
  std::string source;  // "settings", "system", "cups" or ""
};

PrinterInForce ReadPrinterInForce() {
  char buffer[256];
  const char* source = nullptr;
  int length = vexla_printer_in_force(buffer, static_cast<int>(sizeof buffer), &source);
  PrinterInForce printer;
  printer.text = FromCp1250(std::string(buffer, static_cast<size_t>(length < 0 ? 0 : length)));
  printer.source = source != nullptr ? source : "";
  return printer;
}

std::string DescribeSource(const std::string& source) {
  if (source == "settings") return "from the settings file, [Drukarka] Paragony";
  if (source == "system") return "from the system profile, [windows] device";
  if (source == "cups") return "from the CUPS default destination";
  return "none in the settings file, the system profile or CUPS";
}

std::string SystemProfile() {
  const char* path = vexla_system_profile_file();
  return path != nullptr ? path : "";
}

// The register section's settings, read with the library's rules.
struct BooksSettings {
  std::string file;
  std::string section;
  int width = 40;
  int feed = 3;
  bool gross = true;
  long next_receipt = 1;
  std::string date_pattern;  // "" when the system profile has none
  std::string date_order;    // e.g. "day/month/year"
  std::string date_origin;   // where the order comes from
};

// The day, month and year positions of the date stamps for a short-date pattern, walked as
// the library walks it: its first 11 characters, each letter where it first occurs; a
// position that no letter fills shows the day.
std::string DateOrder(const std::string& pattern) {
  std::string letters;
  for (char c : pattern.substr(0, 11)) {
    char letter = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if ((letter == 'd' || letter == 'm' || letter == 'y') &&
        letters.find(letter) == std::string::npos) {
      letters += letter;
    }
  }
  letters.resize(3, 'd');
  std::string order;
  for (char letter : letters) {
    if (!order.empty()) order += '/';
    order += letter == 'y' ? "year" : letter == 'm' ? "month" : "day";
  }
  return order;
}

// The LC_TIME locale the environment names, as the C library resolves it.
std::string TimeLocaleName() {
  for (const char* variable : {"LC_ALL", "LC_TIME", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value != nullptr && *value != '\0') return value;
  }
  return "C";
}

// The date format of a regional LC_TIME locale as d/m/y letters ("%d.%m.%Y" gives "d.m.y");
// "" for the C and POSIX locales, which name no regional order, and for a missing locale.
std::string LocaleDateLetters(const std::string& name) {
  if (name == "C" || name == "POSIX" || name == "C.UTF-8" || name == "C.utf8") return "";
  locale_t locale = newlocale(LC_TIME_MASK, name.c_str(), static_cast<locale_t>(nullptr));
  if (locale == static_cast<locale_t>(nullptr)) return "";
  std::string format = nl_langinfo_l(D_FMT, locale);
  freelocale(locale);
  std::string letters;
  for (size_t at = format.find('%'); at != std::string::npos; at = format.find('%', at + 1)) {
    size_t conversion = format.find_first_not_of("-_0^#123456789EO", at + 1);
    if (conversion == std::string::npos) break;
    switch (format[conversion]) {
      case 'd':
      case 'e':
        letters += 'd';
        break;
      case 'm':
        letters += 'm';
        break;
      case 'y':
      case 'Y':
        letters += 'y';
        break;
      case 'D':
        letters += "mdy";
        break;
      case 'F':
        letters += "ymd";
        break;
      default:
        break;
    }
    at = conversion;
  }
  return letters;
}

// The date order the library takes when it creates the register record: the system
// profile's [intl] sShortDate, else the LC_TIME locale's, else the default yy/mm/dd.
void ReadDateOrder(BooksSettings& books) {
  const std::string profile = SystemProfile();
  if (std::optional<std::string> pattern = ProfileReadKey(profile, "intl", "sShortDate")) {
    books.date_pattern = FromCp1250(*pattern);
    books.date_order = DateOrder(*pattern);
    books.date_origin = "\"" + books.date_pattern + "\", [intl] sShortDate in " + profile;
    return;
  }
  const std::string locale = TimeLocaleName();
  std::string letters = LocaleDateLetters(locale);
  if (!letters.empty()) {
    books.date_order = DateOrder(letters);
    books.date_origin = "the LC_TIME locale " + locale + "; no [intl] sShortDate in " + profile;
    return;
  }
  books.date_order = DateOrder("yy/mm/dd");
  books.date_origin = "the default yy/mm/dd: no [intl] sShortDate in " + profile +
                      " and no regional LC_TIME locale";
}

// The library compares "Tak" this way: only ASCII letters fold, whatever the locale.
bool EqualsIgnoringAsciiCase(const std::string& text, const std::string& lower) {
  if (text.size() != lower.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

long DecimalPrefix(const std::string& text) {
  return std::strtol(text.c_str(), nullptr, 10);
}

BooksSettings ReadBooksSettings(const Context& context) {
  SelectSettingsFile(context.options);
  BooksSettings books;
  books.file = SettingsFile();
  books.section = RegisterSection(context.options.register_number);
  const std::string& f = books.file;
  const std::string& s = books.section;
  books.width = static_cast<int>(
      DecimalPrefix(ProfileRead(f, s, ToCp1250("Szerokość paragonu", "key"), "40")));
  if (books.width > 200) books.width = 200;
  books.feed = static_cast<int>(DecimalPrefix(ProfileRead(f, s, "Wysuw papieru", "3")));
  books.gross =
      EqualsIgnoringAsciiCase(ProfileRead(f, s, "Paragony w cenach brutto", "Tak"), "tak");
  books.next_receipt = DecimalPrefix(ProfileRead(f, s, "Numer paragonu", "1"));
  ReadDateOrder(books);
  return books;
}

void PrintConfiguration(const BooksSettings& books, const PrinterInForce& printer) {
  std::cout << "settings file: " << books.file << '\n'
            << "register section: [" << books.section << "]\n"
            << "printer: " << (printer.text.empty() ? "none" : printer.text) << " ("
            << DescribeSource(printer.source) << ")\n"
            << "receipt width: " << books.width << " characters\n"
            << "paper feed: " << books.feed << " line(s)\n"
            << "prices: " << (books.gross ? "gross" : "net") << '\n'
            << "date order: " << books.date_order << " (" << books.date_origin << ")\n"
            << "next receipt number: " << books.next_receipt << '\n';
}

// Findings of the doctor, each with advice.
class Findings {
 public:
  void Ok(const std::string& text) { std::cout << "ok:      " << text << '\n'; }
  void Warn(const std::string& text, const std::string& advice) { Tell("warning", text, advice); }
  void Problem(const std::string& text, const std::string& advice) {
    ++problems_;
    Tell("problem", text, advice);
  }
  int problems() const { return problems_; }

 private:
  void Tell(const char* kind, const std::string& text, const std::string& advice) {
    std::cout << kind << ": " << text << '\n';
    if (!advice.empty()) std::cout << "         " << advice << '\n';
  }
  int problems_ = 0;
};

bool Writable(const fs::path& path) {
  return access(path.c_str(), W_OK) == 0;
}

fs::path FolderOf(const fs::path& file) {
  fs::path folder = file.parent_path();
  return folder.empty() ? fs::path(".") : folder;
}

void CheckSettingsFile(const std::string& file, Findings& findings) {
  std::error_code error;
  fs::path folder = FolderOf(file);
  if (!fs::exists(file, error)) {
    if (fs::is_directory(folder, error) && Writable(folder)) {
      findings.Ok("the settings file does not exist yet; the first saving creates it");
    } else {
      findings.Problem(
          "the settings file's folder " + folder.string() + " is missing or not writable",
          "create it, or choose another file with --settings FILE or VEXLA_INI");
    }
    return;
  }
  if (access(file.c_str(), R_OK) != 0) {
    findings.Problem("the settings file cannot be read", "give the user read access to " + file);
  } else if (!Writable(file) || !Writable(folder)) {
    findings.Problem(
        "the settings file or its folder is not writable: cash, turnover and receipt "
        "numbers would not be saved",
        "give the user write access to " + file + " and to " + folder.string());
  } else {
    findings.Ok("the settings file is readable and writable");
  }
}

void CheckOutputPath(const std::string& what, const std::string& port, bool folder_only,
                     Findings& findings) {
  std::error_code error;
  if (port.empty()) {
    findings.Problem(what + " has no port", "name a file or folder as the third field");
    return;
  }
  fs::path path(port);
  if (fs::is_directory(path, error)) {
    if (Writable(path)) {
      findings.Ok(what + " writes into the folder " + port);
    } else {
      findings.Problem(what + ": the folder " + port + " is not writable", "");
    }
    return;
  }
  if (folder_only && fs::exists(path, error)) {
    findings.Problem(what + ": " + port + " is not a folder",
                     "name a folder as the third field; the pictures are written into it");
  } else if (folder_only) {
    findings.Problem(what + ": the folder " + port + " does not exist",
                     "create it: mkdir -p " + port);
  } else if (Writable(FolderOf(path)) || (fs::exists(path, error) && Writable(path))) {
    findings.Ok(what + " writes to " + port);
  } else {
    findings.Problem(what + ": " + port + " cannot be written", "check the folder and its rights");
  }
}

void CheckCupsQueue(const std::string& queue, Findings& findings) {
  ChildResult server = RunChild({"lpstat", "-r"}, 10000);
  if (!server.started) {
    findings.Problem("lpstat could not be run to ask CUPS about " + queue,
                     "install the CUPS client programs (cups-client)");
    return;
  }
  // lpstat -r exits 0 whether the server runs or not: only its words tell.
  std::string running = server.output.substr(0, server.output.find('\n'));
  if (server.timed_out || running != "scheduler is running") {
    findings.Problem("the CUPS server cannot be reached" +
                         (running.empty() ? std::string() : " (lpstat: " + running + ")") +
                         ": every printout on " + queue + " fails",
                     "start CUPS (the cups-daemon package), or point CUPS_SERVER at the server");
    return;
  }
  ChildResult accepting = RunChild({"lpstat", "-a", queue}, 10000);
  std::string said = accepting.output.substr(0, accepting.output.find('\n'));
  // "QUEUE accepting requests since ..." or "QUEUE not accepting requests since ...".
  if (said.rfind(queue + " not accepting", 0) == 0) {
    findings.Problem(
        "the CUPS queue " + queue + " does not accept jobs (" + said + "): closing a receipt fails",
        "run: cupsaccept " + queue);
    return;
  }
  if (accepting.timed_out || accepting.exit_status != 0 ||
      said.rfind(queue + " accepting", 0) != 0) {
    findings.Problem("CUPS does not know the queue " + queue +
                         (said.empty() ? std::string() : " (" + said + ")"),
                     "check the name with lpstat -e, and CUPS_SERVER if you set it");
    return;
  }
  ChildResult state = RunChild({"lpstat", "-p", queue}, 10000);
  if (state.output.find("disabled") != std::string::npos) {
    findings.Problem("the CUPS queue " + queue +
                         " is disabled: receipts are booked, but their jobs wait in the queue "
                         "and nothing is printed",
                     "run: cupsenable " + queue);
    return;
  }
  findings.Ok("the CUPS queue " + queue + " accepts jobs");
}

void CheckPrinter(const PrinterInForce& printer, Findings& findings) {
  if (printer.text.empty()) {
    findings.Problem("no printer is named: every printout fails",
                     "name one: vexla config printer \"Kasa,text,-\" (or pdf, png, cups)");
    return;
  }
  PrinterName name = SplitPrinter(printer.text);
  if (name.driver == "text") {
    if (name.port == "-") {
      findings.Ok("the text device prints on standard output");
    } else {
      CheckOutputPath("the text device", name.port, false, findings);
    }
  } else if (name.driver == "pdf") {
    CheckOutputPath("the PDF device", name.port, false, findings);
  } else if (name.driver == "png") {
    CheckOutputPath("the PNG device", name.port, true, findings);
  } else if (name.driver == "cups") {
    CheckCupsQueue(name.device, findings);
  } else {
    findings.Problem("unknown printer driver \"" + name.driver + "\" in \"" + printer.text + "\"",
                     "use DEVICE,DRIVER,PORT with the driver text, pdf, png or cups");
  }
}

// Names the library writes in CP1250; saved by a UTF-8 editor the library never finds them.
void CheckEncoding(const std::string& file, Findings& findings) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return;
  const std::string header_section = "[Nagłówek paragonu]";
  const std::string width_key = "Szerokość paragonu";
  std::string line;
  int number = 0;
  bool clean = true;
  while (std::getline(in, line)) {
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!LooksLikeUtf8(line)) continue;
    clean = false;
    std::string where = file + " line " + std::to_string(number);
    std::string advice = "save the file in code page 1250: iconv -f UTF-8 -t CP1250 " + file +
                         " > " + file + ".new && mv " + file + ".new " + file;
    std::string trimmed = line.substr(0, line.find_last_not_of(" \t") + 1);
    if (trimmed == header_section) {
      findings.Problem(where + ": the section " + header_section +
                           " is written in UTF-8; the library looks for it in CP1250 and will "
                           "never find it, so no header line is printed",
                       advice + " (or store the lines with: vexla header LINE...)");
    } else if (trimmed.rfind(width_key, 0) == 0) {
      findings.Problem(
          where + ": the key " + width_key + " is written in UTF-8; the library will not find it",
          advice);
    } else {
      findings.Warn(where + " holds UTF-8 text where code page 1250 is expected: \"" + line +
                        "\" will print garbled",
                    advice);
    }
  }
  if (clean) findings.Ok("the settings file holds no UTF-8 text");
}

}  // namespace

void RunConfigPrinter(const Context& context, const std::string& printer_utf8) {
  std::string printer = ToCp1250(printer_utf8, "printer");
  // The print job reads the entry into 79 bytes.
  if (printer.size() > 78) throw Refusal("printer: longer than 78 characters");
  if (!printer.empty() && SplitPrinter(printer).driver.empty()) {
    throw Refusal("printer: \"" + printer_utf8 + "\" names no driver; write DEVICE,DRIVER,PORT");
  }
  SelectSettingsFile(context.options);
  std::string file = SettingsFile();
  ProfileWrite(file, "Drukarka", "Paragony", printer, "the printer");
  std::cout << (printer.empty() ? "printer cleared: the system's default printer is used"
                                : "printer: " + printer_utf8)
            << " (in " << file << ")\n";
}

void RunConfigShow(const Context& context) {
  BooksSettings books = ReadBooksSettings(context);
  PrinterInForce printer = ReadPrinterInForce();
  if (context.json) {
    nlohmann::json shown = {{"settings_file", books.file},
                            {"section", FromCp1250(books.section)},
                            {"printer", printer.text},
                            {"printer_source", printer.source},
                            {"width", books.width},
                            {"feed", books.feed},
                            {"prices", books.gross ? "gross" : "net"},
                            {"date_pattern", books.date_pattern},
                            {"date_order", books.date_order},
                            {"next_receipt", books.next_receipt}};
    std::cout << shown.dump() << '\n';
    return;
  }
  PrintConfiguration(books, printer);
}

int RunDoctor(const Context& context) {
  BooksSettings books = ReadBooksSettings(context);
  PrinterInForce printer = ReadPrinterInForce();
  PrintConfiguration(books, printer);
  std::cout << '\n';
  Findings findings;
  CheckSettingsFile(books.file, findings);
  CheckEncoding(books.file, findings);
  CheckPrinter(printer, findings);
  if (books.width < 37) {
    findings.Problem(
        "a receipt width of " + std::to_string(books.width) + " is too narrow for the item columns",
        "set Szerokość paragonu to 37 or more (40 is usual)");
  }
  std::cout << std::flush;
  if (findings.problems() > 0) {
    std::fprintf(stderr, "vexla: the doctor found %d problem(s)\n", findings.problems());
    return kExitFailure;
  }
  return 0;
}

}  // namespace vexla::cli
