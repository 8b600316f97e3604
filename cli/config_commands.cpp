// Commands that look at the configuration without attaching to the register.

#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>

#include "books.h"
#include "child_process.h"
#include "commands.h"
#include "datetime/datetime.h"
#include "errors.h"
#include "folder_access.h"
#include "output.h"
#include "platform/ascii.h"
#include "platform/encoding.h"
#include "platform/devices/builtin_drivers.h"
#include "platform/files.h"
#include "platform/devices/customer_display.h"
#include "platform/devices/escpos_commands.h"
#include "platform/devices/escpos_device.h"
#include "platform/devices/escpos_port.h"
#include "platform/profile.h"
#include "platform/profile_store.h"
#include "printer/printer.h"
#include "program_settings.h"
#include "receipt_input.h"
#include "register/kasa.h"
#include "register/settings.h"
#include "session.h"
#include "text.h"
#include "vexla/vexla.h"

namespace vexla::cli {
namespace {

namespace fs = std::filesystem;

// The parts of a printer text, in the encoding of the text that was split. port_at and port_end
// are byte offsets into that text, the end excluded, and stay npos when it has no port;
// RunConfigPrinter uses them to swap the port. For "Kasa,pdf,out" they are 9 and 12.
struct PrinterName {
  std::string device, driver, port;
  size_t port_at = std::string::npos;  // where the port begins in the text
  size_t port_end = std::string::npos;
};

// Splits "DEVICE,DRIVER,PORT" with the print job's own splitting.
PrinterName SplitPrinter(const std::string& text) {
  // The splitting works on a writable, terminated copy and hands back pointers. The names are
  // copied into strings before the buffer goes away, and the distance of the port pointer from the
  // buffer's start is its offset in the text.
  std::vector<char> buffer(text.begin(), text.end());
  buffer.push_back('\0');
  printer::PrinterNames names = printer::SplitPrinterText(buffer.data());
  PrinterName name;
  if (names.device != nullptr) name.device = names.device;
  if (names.driver != nullptr) name.driver = names.driver;
  if (names.port != nullptr) {
    name.port = names.port;
    name.port_at = static_cast<size_t>(names.port - buffer.data());
    name.port_end = name.port_at + name.port.size();
  }
  return name;
}

// The driver of that name in the library's device layer (names match ignoring ASCII case).
std::string DriverName(const std::string& driver) {
  for (const char* known : platform::kBuiltinDrivers) {
    // Returns the library's own spelling, not the caller's, so that the callers can compare the
    // result with == "escpos" and the like. An empty result means that no driver has this name.
    if (platform::EqualsIgnoringAsciiCase(driver, known)) return known;
  }
  return "";
}

// The printer text a printout would use now, and where it was found. CheckPrinter takes an empty
// text as no printer named.
struct PrinterInForce {
  std::string text;    // UTF-8
  std::string source;  // "settings", "system", "cups" or ""
};

// The library call takes no file name, so the settings file has to be chosen first, as RunDoctor
// and RunConfigDrawer do with SelectSettingsFile.
PrinterInForce ReadPrinterInForce() {
  char buffer[256];
  const char* source = nullptr;
  int length = vexla_printer_in_force(buffer, static_cast<int>(sizeof buffer), &source);
  PrinterInForce printer;
  // The length returned decides how many bytes are taken. A negative one counts as 0, so a failed
  // call reads as no printer instead of becoming a huge size in the cast.
  printer.text = FromCp1250(std::string(buffer, static_cast<size_t>(length < 0 ? 0 : length)));
  printer.source = source != nullptr ? source : "";
  return printer;
}

// Only the three known sources have words of their own; whatever else comes in, the empty source
// included, reads as no printer found.
std::string DescribeSource(const std::string& source) {
  if (source == "settings") return "from the settings file, [Drukarka] Paragony";
  if (source == "system") return "from the system profile, [windows] device";
  if (source == "cups") return "from the CUPS default destination";
  return "none in the settings file, the system profile or CUPS";
}

std::string SystemProfile() {
  const char* path = vexla_system_profile_file();
  // A null path becomes "", because building a std::string from a null pointer is undefined.
  return path != nullptr ? path : "";
}

// The register section's settings, read with the library's rules.
struct BooksSettings {
  std::string file;
  std::string section;
  Books books;
  std::string rates;       // the stored rates, "" when none are stored
  std::string rates_text;  // the rates in force and where they come from
  std::string date_pattern;  // "" when the system profile has none
  std::string date_order;    // e.g. "day/month/year"
  std::string date_origin;   // where the order comes from
};

// The day, month and year positions of the date stamps, as the library's date module takes
// them when a record is created.
std::string DateOrder() {
  // The order has to be settled before Kolejnosc is read. Its letters are turned into words one by
  // one, y as year, m as month and whatever is left as day, so d, m, y gives "day/month/year".
  datetime::UstalKolejnoscDaty();
  std::string order;
  for (char letter : datetime::Kolejnosc()) {
    if (!order.empty()) order += '/';
    order += letter == 'y' ? "year" : letter == 'm' ? "month" : "day";
  }
  return order;
}

// The LC_TIME locale the environment names, as the C library resolves it.
std::string TimeLocaleName() {
  // The first variable that is set and not empty wins, in the order the C library looks at them.
  // With LC_ALL empty, LC_TIME unset and LANG=pl_PL.UTF-8 the answer is pl_PL.UTF-8.
  for (const char* variable : {"LC_ALL", "LC_TIME", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value != nullptr && *value != '\0') return value;
  }
  return "C";
}

// The date order the library takes when it creates the register record: the system
// profile's [intl] sShortDate, else the LC_TIME locale's, else the default yy/mm/dd.
void ReadDateOrder(BooksSettings& books) {
  // The order itself comes from DateOrder; the steps after it only find out which source to name
  // beside it. They must look in the same sequence as the library does, or the report would credit
  // the wrong source. date_pattern is filled from the system profile alone and stays empty for the
  // locale and the default.
  const std::string profile = SystemProfile();
  books.date_order = DateOrder();
  if (std::optional<std::string> pattern = ProfileReadKey(profile, "intl", "sShortDate")) {
    books.date_pattern = FromCp1250(*pattern);
    books.date_origin = "\"" + books.date_pattern + "\", [intl] sShortDate in " + profile;
    return;
  }
  if (std::string pattern = platform::LocaleShortDatePattern(); !pattern.empty()) {
    books.date_origin =
        "the LC_TIME locale " + TimeLocaleName() + "; no [intl] sShortDate in " + profile;
    return;
  }
  books.date_origin = "the default yy/mm/dd: no [intl] sShortDate in " + profile +
                      " and no regional LC_TIME locale";
}

// An empty file name stands for settings that cannot be read; RunDoctor passes it then. The
// section, the date order and the default rates text are filled in before that early return,
// because they do not depend on the file, and the books keep the initial values of Books.
BooksSettings SettingsOf(const std::string& file, const Context& context) {
  BooksSettings settings;
  settings.file = file;
  settings.section = RegisterSection(context.options.register_number);
  ReadDateOrder(settings);
  settings.rates_text = "23,8,5,0 (the program's default)";
  if (file.empty()) return settings;  // no readable file: what a new record would hold
  settings.books = ReadBooks(settings.file, settings.section);
  // rates is set only when the key is stored. ConfigurationJson relies on that: an empty string
  // there means the default rates and rates_stored false.
  if (std::optional<std::string> stored = ProfileReadKey(file, kProgramSection, kRatesKey)) {
    settings.rates = FromCp1250(*stored);
    settings.rates_text = settings.rates + " ([" + std::string(kProgramSection) + "] " +
                          kRatesKey + ")";
  }
  return settings;
}

// Gives the device layer a way to read one section without knowing about files. The lambda holds
// copies of both strings, so it may outlive the arguments. A missing key and an empty file name
// both answer "", which the callers here treat as not set.
platform::escpos::SettingLookup SectionLookup(const std::string& file, const std::string& section) {
  return [file, section](const char* key) {
    return file.empty() ? std::string() : ProfileReadKey(file, section, key).value_or("");
  };
}

// The counter's hardware as the settings name it: the escpos printer's settings (for an
// escpos printer in force), the cash drawer and the customer display.
struct CounterSettings {
  // True when the printer in force uses the escpos driver. Then either printer is set or
  // printer_problem says why its settings could not be read; for other drivers both stay empty.
  bool escpos = false;
  std::optional<platform::escpos::Settings> printer;
  std::string printer_problem;
  std::string drawer;  // as stored, "" for none
  // The stored drawer text once parsed. When drawer is not empty and this is, drawer_problem holds
  // the reason.
  std::optional<platform::escpos::Drawer> pulse;
  std::string drawer_problem;
  bool drawer_after_receipt = false;
  std::string display;  // UTF-8, "" for none
};

CounterSettings CounterOf(const std::string& file, const PrinterInForce& printer) {
  CounterSettings counter;
  // The printer and drawer keys share the printer section, while the display has a section of its
  // own. The drawer is read whatever the printer's driver is, so that CheckCounter can report a
  // drawer named beside a printer that is not escpos.
  const platform::escpos::SettingLookup setting = SectionLookup(file, reg::kSekcjaDrukarki);
  counter.escpos = DriverName(SplitPrinter(printer.text).driver) == "escpos";
  if (counter.escpos) {
    counter.printer = platform::escpos::ReadSettings(setting, &counter.printer_problem);
  }
  counter.drawer = setting(platform::escpos::kKeyDrawer);
  if (!counter.drawer.empty()) {
    counter.pulse = platform::escpos::ParseDrawer(counter.drawer, &counter.drawer_problem);
  }
  // "1" is what RunConfigDrawer stores for yes. A missing key or another value means that the
  // drawer stays shut after a receipt.
  counter.drawer_after_receipt = setting(platform::escpos::kKeyDrawerAfterReceipt) == "1";
  counter.display = FromCp1250(SectionLookup(file, "Wyswietlacz")("Port"));
  return counter;
}

std::string DescribeEscposSettings(const CounterSettings& counter) {
  // Asked only for an escpos printer, so missing settings mean here that reading them failed, and
  // the reason takes the place of the description.
  if (!counter.printer) return counter.printer_problem;
  const platform::escpos::Settings& settings = *counter.printer;
  return std::string("table ") + platform::EscposTableName(settings.table) + " (ESC t " +
         std::to_string(settings.table_number) + "), " +
         (settings.partial_cut ? "partial" : "full") + " cut, emphasis in " +
         (settings.double_height ? "double height" : "bold");
}

// Tells three states apart: no drawer stored, a stored text that does not parse (its problem is
// shown), and a usable pulse. A stored "5,100,500" reads "pin 5, pulsed 100 ms on and 500 ms off".
std::string DescribeDrawer(const CounterSettings& counter) {
  if (counter.drawer.empty()) return "none";
  if (!counter.pulse) return counter.drawer_problem;
  return "pin " + std::to_string(counter.pulse->pin) + ", pulsed " +
         std::to_string(counter.pulse->on_ms) + " ms on and " +
         std::to_string(counter.pulse->off_ms) + " ms off" +
         (counter.drawer_after_receipt ? ", opened after every booked receipt" : "");
}

// null means that the printer is not escpos, and an object with only "problem" means that its
// settings could not be read, so a program reading the JSON can tell the two apart.
nlohmann::json EscposSettingsJson(const CounterSettings& counter) {
  if (!counter.escpos) return nullptr;
  if (!counter.printer) return {{"problem", counter.printer_problem}};
  const platform::escpos::Settings& settings = *counter.printer;
  return {{"table", platform::EscposTableName(settings.table)},
          {"table_number", settings.table_number},
          {"cut", settings.partial_cut ? "partial" : "full"},
          {"emphasis", settings.double_height ? "double height" : "bold"}};
}

nlohmann::json DrawerJson(const CounterSettings& counter) {
  if (counter.drawer.empty()) return nullptr;
  // The drawer text is kept as stored, in CP1250, so it is converted here: the JSON library
  // refuses to write a string that is not valid UTF-8.
  if (!counter.pulse) return {{"stored", FromCp1250(counter.drawer)}, {"problem", counter.drawer_problem}};
  return {{"pin", counter.pulse->pin},
          {"on_ms", counter.pulse->on_ms},
          {"off_ms", counter.pulse->off_ms},
          {"after_receipt", counter.drawer_after_receipt}};
}

// The section name and the width text are still in CP1250 and are converted as they are printed;
// the printer text, the display and the rates were converted when they were read and must not be
// converted again. A width text is shown beside the width in use when the stored one was not
// usable.
void PrintConfiguration(const BooksSettings& settings, const PrinterInForce& printer,
                        const CounterSettings& counter) {
  const Books& books = settings.books;
  std::cout << "settings file: " << settings.file << '\n'
            << "register section: [" << FromCp1250(settings.section) << "]\n"
            << "printer: " << (printer.text.empty() ? "none" : printer.text) << " ("
            << DescribeSource(printer.source) << ")\n";
  if (counter.escpos) std::cout << "escpos printer: " << DescribeEscposSettings(counter) << '\n';
  std::cout << "cash drawer: " << DescribeDrawer(counter) << '\n'
            << "customer display: " << (counter.display.empty() ? "none" : counter.display) << '\n'
            << "receipt width: " << books.width << " characters"
            << (books.width_text.empty() ? "" : " (stored as \"" + FromCp1250(books.width_text) + "\")")
            << '\n'
            << "paper feed: " << books.feed << " line(s)\n"
            << "prices: " << (books.gross ? "gross" : "net") << '\n'
            << "VAT rates A,B,C,D: " << settings.rates_text << '\n'
            << "date order: " << settings.date_order << " (" << settings.date_origin << ")\n"
            << "next receipt number: " << books.next_receipt << '\n';
}

// The same facts as PrintConfiguration for programs to read. The rates are given even when none
// are stored, with rates_stored telling the difference. RunDoctor adds its findings to the object
// returned here, so the result has to stay a JSON object.
nlohmann::json ConfigurationJson(const BooksSettings& settings, const PrinterInForce& printer,
                                 const CounterSettings& counter) {
  const Books& books = settings.books;
  return {{"settings_file", settings.file},
          {"section", FromCp1250(settings.section)},
          {"printer", printer.text},
          {"printer_source", printer.source},
          {"escpos", EscposSettingsJson(counter)},
          {"drawer", DrawerJson(counter)},
          {"display", counter.display},
          {"width", books.width},
          {"feed", books.feed},
          {"prices", books.gross ? "gross" : "net"},
          {"rates", settings.rates.empty() ? FormatRates(kDefaultRates) : settings.rates},
          {"rates_stored", !settings.rates.empty()},
          {"date_pattern", settings.date_pattern},
          {"date_order", settings.date_order},
          {"next_receipt", books.next_receipt}};
}

// Findings of the doctor, each with the command or step that mends it.
class Findings {
 public:
  void Ok(const std::string& text) { Add("ok", text, ""); }
  void Warn(const std::string& text, const std::string& advice) { Add("warning", text, advice); }
  // Problems are counted and warnings are not: the count alone decides the doctor's exit status,
  // so a finding that should make the command fail has to come through here.
  void Problem(const std::string& text, const std::string& advice) {
    ++problems_;
    Add("problem", text, advice);
  }
  int problems() const { return problems_; }

  void Print() const {
    for (const nlohmann::json& finding : findings_) {
      const std::string kind = finding["kind"];
      // "ok:" is padded to the eight characters of "problem:" and "warning:", so with the blank
      // each text starts in the tenth column, where the advice below it starts too.
      std::cout << (kind == "ok" ? std::string("ok:     ") : kind + ":") << ' '
                << finding["text"].get<std::string>() << '\n';
      if (finding.contains("advice")) {
        std::cout << "         " << finding["advice"].get<std::string>() << '\n';
      }
    }
  }
  const nlohmann::json& json() const { return findings_; }

 private:
  void Add(const char* kind, const std::string& text, const std::string& advice) {
    nlohmann::json finding = {{"kind", kind}, {"text", text}};
    // Without advice the key is left out altogether; Print tests for its presence, not for an
    // empty string.
    if (!advice.empty()) finding["advice"] = advice;
    findings_.push_back(std::move(finding));
  }
  // Starts as an array, so that a run without findings would give [] in the JSON and not null.
  nlohmann::json findings_ = nlohmann::json::array();
  int problems_ = 0;
};

bool Writable(const fs::path& path) {
  // access judges by the real user of the process. A path that does not exist answers false as
  // well, so callers that need to tell the two cases apart test for existence first.
  return access(path.c_str(), W_OK) == 0;
}

fs::path ParentOrCurrent(const fs::path& file) {
  fs::path folder = file.parent_path();
  // A bare name such as "kasa.ini" has an empty parent path, which the folder tests would not
  // recognise as a folder; "." stands for it.
  return folder.empty() ? fs::path(".") : folder;
}

// Returns false when the settings file cannot be read as the books.
bool CheckSettingsFile(const std::string& file, Findings& findings) {
  std::error_code error;
  // symlink_status does not follow links, so a link whose target is gone counts as existing here
  // and is left for SettingsFileProblem to judge.
  if (!fs::exists(fs::symlink_status(file, error))) {
    findings.Problem("the settings file " + file + " does not exist: nothing was ever booked there",
                     "check --settings and VEXLA_INI; a new register starts with: vexla config "
                     "printer \"Kasa,text,-\"");
    return false;
  }
  if (std::string problem = SettingsFileProblem(file); !problem.empty()) {
    findings.Problem(problem, fs::is_directory(file, error)
                                  ? "choose a file, not a folder: --settings FILE or VEXLA_INI"
                                  : "give the user read access: chmod u+r " + file);
    return false;
  }
  const fs::path folder = ParentOrCurrent(file);
  // Both the file and its folder have to be writable. When both are not, the advice is about the
  // folder. The function still returns true after this problem, since the file can be read and the
  // remaining checks have something to work on.
  if (!Writable(file) || !Writable(folder)) {
    findings.Problem(
        "the settings file or its folder is not writable: cash, turnover and receipt "
        "numbers would not be saved (looking at them works)",
        WriteAccessAdvice(Writable(folder) ? fs::path(file) : folder));
  } else {
    findings.Ok("the settings file is a readable and writable file");
  }
  return true;
}

// Builds a command to paste that keeps the device and the driver and changes the port alone.
std::string PrinterCommand(const PrinterName& name, const std::string& port) {
  return "vexla config printer \"" + name.device + "," + name.driver + "," + port + "\"";
}

// Judges the port of the text, pdf and png devices as a path and records exactly one finding. The
// questions build on each other: is there a port, is it absolute, is it a folder, does it exist,
// and can its folder take a new file. folder_only is set for the png device, which needs a folder.
void CheckOutputPath(const std::string& what, const PrinterName& name, bool folder_only,
                     Findings& findings) {
  std::error_code error;
  const std::string& port = name.port;
  if (port.empty()) {
    findings.Problem(what + " has no port",
                     "name a file or folder: " + PrinterCommand(name, "/ABSOLUTE/PATH"));
    return;
  }
  fs::path path(port);
  // The advice spells out where the port would lead from the current folder: "out" looked at from
  // /srv/kasa is offered as /srv/kasa/out.
  if (path.is_relative()) {
    findings.Problem(what + ": the port " + port +
                         " is relative, so each run writes into the folder it runs in",
                     "name it from the root: " +
                         PrinterCommand(name, fs::absolute(path).lexically_normal().string()));
    return;
  }
  if (fs::is_directory(path, error)) {
    if (Writable(path)) {
      findings.Ok(what + " writes into the folder " + port);
    } else {
      findings.Problem(what + ": the folder " + port + " is not writable",
                       WriteAccessAdvice(path));
    }
    return;
  }
  // Folders have been dealt with above, so what exists at this point is something else and cannot
  // take the pictures.
  if (folder_only && fs::exists(path, error)) {
    findings.Problem(what + ": " + port + " is not a folder",
                     "name a folder; the pictures are written into it: " +
                         PrinterCommand(name, "/ABSOLUTE/FOLDER"));
  } else if (folder_only) {
    findings.Problem(what + ": the folder " + port + " does not exist",
                     "create it: mkdir -p " + port);
  } else if (fs::exists(path, error)) {
    // An existing file is written as it is: its own permission decides, not its folder's.
    if (Writable(path)) {
      findings.Ok(what + " writes to " + port);
    } else {
      findings.Problem(what + ": " + port + " cannot be written: every printout fails",
                       WriteAccessAdvice(path));
    }
  } else if (!fs::is_directory(ParentOrCurrent(path), error)) {
    // There is no file yet, so its folder decides: it has to exist and, in the next branch, be
    // writable for the file to be created.
    findings.Problem(what + ": the folder of " + port + " does not exist",
                     "create it: mkdir -p " + ShellWord(ParentOrCurrent(path).string()));
  } else if (Writable(ParentOrCurrent(path))) {
    findings.Ok(what + " writes to " + port);
  } else {
    findings.Problem(what + ": " + port + " cannot be created: its folder is not writable",
                     WriteAccessAdvice(ParentOrCurrent(path)));
  }
}

// Asks three questions in turn: does the server run, does it accept jobs for the queue, is the
// queue enabled. The first bad answer ends the check, because the later ones mean nothing without
// it. Each lpstat gets up to ten seconds.
void CheckCupsQueue(const std::string& queue, Findings& findings) {
  ChildResult server = RunChild({"lpstat", "-r"}, 10000);
  if (!server.started) {
    findings.Problem("lpstat could not be run to ask CUPS about " + queue,
                     "install the CUPS client programs (cups-client)");
    return;
  }
  // lpstat -r exits 0 whether the server runs or not: only its words tell.
  std::string running = server.output.substr(0, server.output.find('\n'));
  // The comparison with exact English words works because RunChild puts the child in the C locale.
  // Without a line end in the output, find gives npos and the whole output is compared.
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
  // A zero exit status is not enough: the line must also begin with this queue's name and
  // "accepting".
  if (accepting.timed_out || accepting.exit_status != 0 ||
      said.rfind(queue + " accepting", 0) != 0) {
    findings.Problem("CUPS does not know the queue " + queue +
                         (said.empty() ? std::string() : " (" + said + ")"),
                     "check the name with lpstat -e, and CUPS_SERVER if you set it");
    return;
  }
  // A disabled queue can go on accepting jobs, so the answer above does not cover this state and
  // it is asked for separately.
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

// Where a serial or device port needs the user in a group, the advice to give.
std::string PortAdvice(const std::string& port) {
  // The advice follows from the form of the port: /dev/usb/lp0 leads to the group lp, /dev/ttyUSB0
  // to the group dialout, and a port of no known form to the documentation.
  if (port.starts_with("tcp:")) return "check the printer's address and that it is on the network";
  if (port.find("/usb/lp") != std::string::npos) {
    return "the user needs the group lp: sudo usermod -aG lp $USER (see docs/printers.md)";
  }
  if (port.find("/tty") != std::string::npos) {
    return "the user needs the group dialout: sudo usermod -aG dialout $USER (see docs/printers.md)";
  }
  return "see docs/printers.md";
}

// Why an escpos printer text cannot print the register's receipts, "" when it can: its roll
// and font, its port's form and, for a device or serial line, that the device exists.
std::string EscposProblem(const PrinterName& name, int width) {
  // One string collects the reason from whichever step fails. Unlike CheckEscposPrinter, nothing
  // is opened here: RunConfigPrinter can store a printer that is switched off, as long as its text
  // makes sense.
  std::string reason;
  const std::string device = FromCp1250(name.device);
  if (!platform::EscposFont(device.c_str(), width, &reason)) return reason;
  const std::string port = FromCp1250(name.port);
  const std::optional<platform::EscposPortAddress> address = platform::ParseEscposPort(port, &reason);
  if (!address) return reason;
  std::error_code error;
  // A serial line has to be there already, since it is a device and not something a printout could
  // create.
  if (address->kind == platform::EscposPortAddress::Kind::kSerial && !fs::exists(address->path, error)) {
    return "the serial line " + address->path + " does not exist";
  }
  // A plain path may name a file that does not exist yet, provided its folder does. Making it
  // absolute first gives a bare name a parent folder to test.
  if (address->kind == platform::EscposPortAddress::Kind::kPath && !fs::exists(address->path, error) &&
      !fs::is_directory(fs::absolute(address->path).parent_path(), error)) {
    return "neither the device nor the folder of " + address->path + " exists";
  }
  return "";
}

// The escpos printer: its roll and font, its settings, its port and the state it answers.
void CheckEscposPrinter(const PrinterName& name, int width, Findings& findings) {
  const std::string device = FromCp1250(name.device);
  const std::string port = FromCp1250(name.port);
  std::string reason;
  // A font that does not fit and settings that do not parse are recorded without stopping, so one
  // run of the doctor names them together with the state of the port. Only a port that does not
  // open, or one that cannot answer, ends the check early.
  const std::optional<platform::escpos::Font> font = platform::EscposFont(device.c_str(), width, &reason);
  if (!font) {
    findings.Problem("the escpos printer cannot print receipts " + std::to_string(width) +
                         " characters wide: " + reason,
                     "name a wider roll or a narrower width: vexla config width 40");
  } else {
    findings.Ok("the escpos printer prints " + std::to_string(width) + " characters in font " +
                (font->number == 0 ? "A" : "B") + " (" + std::to_string(font->columns) +
                " columns)");
  }
  const std::optional<platform::escpos::Settings> settings =
      platform::escpos::ReadSettings(SectionLookup(SettingsFile(), reg::kSekcjaDrukarki), &reason);
  if (!settings) {
    findings.Problem(reason, "see the settings in docs/printers.md");
  } else {
    findings.Ok(std::string("the printer's character table is ") +
                platform::EscposTableName(settings->table) + ", selected as ESC t " +
                std::to_string(settings->table_number) +
                " (check it against the printer's self-test page)");
  }
  // The port is really opened, not just looked at, and stays open until the function returns,
  // because the status question below goes through it.
  std::unique_ptr<platform::EscposPort> opened = platform::OpenEscposPort(port, &reason);
  if (!opened) {
    findings.Problem(reason, PortAdvice(port));
    return;
  }
  findings.Ok("the printer port " + port + " opens");
  if (!opened->CanAnswer()) {
    findings.Warn("the port " + port + " cannot answer: the printer's state (paper, cover) is "
                  "not asked before a printout",
                  "a network, serial or USB printer port answers");
    return;
  }
  const platform::escpos::Status status = platform::escpos::AskStatus(*opened);
  // The order matters: without an answer the other status fields say nothing, and a problem that
  // stops printing outranks paper that is merely running low, which is a warning and leaves the
  // exit status alone.
  if (!status.answered) {
    findings.Warn("the printer on " + port + " did not answer its status request",
                  "check that it is switched on and speaks ESC/POS");
  } else if (std::string problem = platform::escpos::StatusProblem(status); !problem.empty()) {
    findings.Problem(problem, "mend the printer before the next receipt");
  } else if (status.paper_near_end) {
    findings.Warn("the printer's paper is near its end", "put in a new roll soon");
  } else {
    findings.Ok("the printer answers: ready");
  }
}

// The cash drawer and the customer display, where they are named.
void CheckCounter(const CounterSettings& counter, Findings& findings) {
  // A counter without a drawer or display gives no finding at all, since neither is required.
  if (!counter.drawer.empty()) {
    if (!counter.pulse) {
      findings.Problem(counter.drawer_problem, "vexla config drawer 2");
    } else if (!counter.escpos) {
      // The text of the drawer is well formed at this point, but the drawer is driven through an
      // escpos printer, so with another driver in force it could not be opened.
      findings.Problem("a cash drawer is named, but the printer is no escpos printer",
                       "vexla config printer \"Kasa 80mm,escpos,/dev/usb/lp0\"");
    } else {
      findings.Ok("the cash drawer is on pin " + counter.drawer);
    }
  }
  if (!counter.display.empty()) {
    std::string reason;
    // Only whether the port opens matters: the port returned is a temporary and is closed again as
    // soon as the condition has been evaluated.
    if (!platform::OpenEscposPort(counter.display, &reason)) {
      findings.Problem("the customer display: " + reason, PortAdvice(counter.display));
    } else {
      findings.Ok("the customer display's port " + counter.display + " opens");
    }
  }
}

void CheckPrinter(const PrinterInForce& printer, int width, Findings& findings) {
  if (printer.text.empty()) {
    findings.Problem("no printer is named: every printout fails",
                     "name one: vexla config printer \"Kasa,text,-\" (or pdf, png, cups)");
    return;
  }
  // The driver is reduced to the library's spelling and picks the check to run. Text, pdf and png
  // share the path check, cups asks the server about the device name, and escpos needs the receipt
  // width as well to choose a font.
  PrinterName name = SplitPrinter(printer.text);
  const std::string driver = DriverName(name.driver);
  if (driver == "text") {
    // "-" has to be caught before CheckOutputPath, which would report it as a relative path.
    if (name.port == "-") {
      findings.Ok("the text device prints on standard output");
    } else {
      CheckOutputPath("the text device", name, false, findings);
    }
  } else if (driver == "pdf") {
    CheckOutputPath("the PDF device", name, false, findings);
  } else if (driver == "png") {
    CheckOutputPath("the PNG device", name, true, findings);
  } else if (driver == "cups") {
    CheckCupsQueue(name.device, findings);
  } else if (driver == "escpos") {
    CheckEscposPrinter(name, width, findings);
  } else {
    findings.Problem("unknown printer driver \"" + name.driver + "\" in \"" + printer.text + "\"",
                     "use DEVICE,DRIVER,PORT with the driver text, pdf, png, cups or escpos: vexla "
                     "config printer \"Kasa,text,-\"");
  }
}

void CheckWidth(const Books& books, Findings& findings) {
  // A text here means that the stored width was not usable and books.width is not what the file
  // says, so this is tested before the number itself.
  if (!books.width_text.empty()) {
    findings.Problem("the receipt width \"" + FromCp1250(books.width_text) +
                         "\" is not a width from 1 to 200: receipts print " +
                         std::to_string(books.width) + " characters wide",
                     "vexla config width 40");
  } else if (books.width < 40) {
    // The name column is the width less 37: a width of 39 leaves it 2 characters, and 37 or less
    // leaves none.
    findings.Problem("a receipt width of " + std::to_string(books.width) +
                         " leaves the item names " +
                         (books.width <= 37 ? "no column" : "too short a column"),
                     "vexla config width 40");
  } else {
    findings.Ok("the receipt width is " + std::to_string(books.width));
  }
}

// The shell command that turns the file's text of the encoding found into CP1250 in place,
// the byte-order mark dropped (iconv would keep it as a character CP1250 cannot hold).
std::string ConversionCommand(const std::string& given, const platform::TextCheck& check) {
  // From the root, so that the command works in any folder.
  const std::string file = fs::absolute(given).lexically_normal().string();
  const std::string word = ShellWord(file), next = ShellWord(file + ".new");
  // The callers pass only encodings that were recognised, so what is neither form of UTF-16 is
  // UTF-8 here.
  const char* from = check.encoding == platform::TextEncoding::kUtf16Le   ? "UTF-16LE"
                     : check.encoding == platform::TextEncoding::kUtf16Be ? "UTF-16BE"
                                                                          : "UTF-8";
  // Length of the byte-order mark in bytes: 3 in UTF-8, 2 in UTF-16 and 0 when there is none.
  const int mark = !check.byte_order_mark ? 0
                   : check.encoding == platform::TextEncoding::kUtf8 ? 3
                                                                      : 2;
  // tail counts bytes from 1, so skipping a mark of 3 bytes means starting at byte 4: "tail -c
  // +4".
  const std::string source =
      mark > 0 ? "tail -c +" + std::to_string(mark + 1) + " " + word + " | iconv -f " + from
               : std::string("iconv -f ") + from + " " + word;
  // The result goes to a second file first, because redirecting straight into the source would
  // empty it before it was read. Writing it back with cat keeps the file's owner and mode, and the
  // && leaves the original alone when iconv fails.
  return source + " -t CP1250 > " + next + " && cat " + next + " > " + word + " && rm " + next;
}

std::string ReadWhole(std::ifstream& in) {
  // Stream buffer iterators hand over the raw bytes, blanks and line ends included, which the
  // encoding check needs.
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A file that is not CP1250 text as a whole (a byte-order mark, a NUL, a byte the code page
// leaves undefined): the library refuses to attach to it. False when it is CP1250 text.
bool CheckWholeFileEncoding(const std::string& file, const std::string& content,
                            Findings& findings) {
  const platform::TextCheck check = platform::CheckCp1250Text(content);
  if (check.encoding == platform::TextEncoding::kCp1250) return false;
  std::string advice = "convert it, keeping a copy: vexla --settings " +
                       ShellWord(fs::absolute(file).lexically_normal().string()) + " config convert";
  // The shell command needs a source encoding to name. When it is unknown, the advice is replaced
  // and not extended, since there is nothing to convert from.
  if (check.encoding != platform::TextEncoding::kUnknown) {
    advice += ", or: " + ConversionCommand(file, check);
  } else {
    advice = "restore a copy saved in code page 1250: the encoding of this file is not known";
  }
  // check.found is worded to follow "the settings file" in a sentence; RunConfigConvert uses it
  // the same way after "it".
  findings.Problem("the settings file " + check.found +
                       ": it is not code page 1250 text, so the register refuses to attach to it",
                   advice);
  return true;
}

// Names the library writes in CP1250; saved by a UTF-8 editor the library never finds them.
void CheckEncoding(const std::string& file, Findings& findings) {
  // Works in two passes. The whole file is judged first; only when its bytes pass as CP1250 is it
  // read again line by line for UTF-8 text, which can pass for CP1250 because many byte pairs are
  // valid in both.
  std::ifstream whole(file, std::ios::binary);
  if (!whole) return;
  if (CheckWholeFileEncoding(file, ReadWhole(whole), findings)) return;
  std::ifstream in(file, std::ios::binary);
  if (!in) return;
  // These two literals are UTF-8 and are compared with the raw bytes of the file, so they match
  // just the lines saved in that encoding; a correct CP1250 line does not equal them.
  const std::string header_section = "[Nagłówek paragonu]";
  const std::string width_key = "Szerokość paragonu";
  std::string line;
  int number = 0;
  bool clean = true;
  while (std::getline(in, line)) {
    ++number;
    // getline leaves the carriage return of a CRLF line end in place; it would spoil the
    // comparison with the section name.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!LooksLikeUtf8(line)) continue;
    clean = false;
    std::string where = file + " line " + std::to_string(number);
    std::string advice = "save the file in code page 1250: " +
                         ConversionCommand(file, platform::TextCheck{platform::TextEncoding::kUtf8, false, ""});
    // Cuts blanks and tabs at the end. For a line of nothing else find_last_not_of gives npos, and
    // adding 1 wraps it to 0, which yields an empty string.
    std::string trimmed = line.substr(0, line.find_last_not_of(" \t") + 1);
    if (trimmed == header_section) {
      findings.Problem(where + ": the section " + header_section +
                           " is written in UTF-8; the library looks for it in CP1250 and will "
                           "never find it, so no header line is printed",
                       advice + " (or store the lines with: vexla header LINE...)");
    } else if (trimmed.rfind(width_key, 0) == 0) {
      // The key is matched as a beginning of the line, because the equals sign and the value
      // follow it.
      findings.Problem(
          where + ": the key " + width_key + " is written in UTF-8; the library will not find it",
          advice);
    } else {
      // Other UTF-8 text counts as a warning and not as a problem, so on its own it does not make
      // the doctor fail.
      findings.Warn(where + " holds UTF-8 text where code page 1250 is expected: \"" + line +
                        "\" will print garbled",
                    advice);
    }
  }
  if (clean) findings.Ok("the settings file holds no UTF-8 text");
}

// Writes content to the first free name of FILE.bak, FILE.bak.1, ... and flushes it to disk;
// the name, or a Failure.
std::string KeepBackup(const std::string& file, const std::string& content) {
  // Tries FILE.bak, then FILE.bak.1 up to FILE.bak.999, and gives up after those 1000 names.
  for (int number = 0; number < 1000; ++number) {
    const std::string name = file + ".bak" + (number == 0 ? "" : "." + std::to_string(number));
    // O_EXCL makes the test for a free name and the creation one step, so an earlier copy is never
    // overwritten, even when two runs choose at once. The mode lets only the owner read the copy.
    const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) throw Failure("the copy " + name + " could not be created: " + std::strerror(errno));
    // The copy has to be on the disk before the caller lets the original be replaced, hence the
    // fsync as part of success. errno is saved next because close may change it.
    const bool kept = platform::WriteAll(fd, content.data(), content.size()) && fsync(fd) == 0;
    const int error = errno;
    close(fd);
    if (!kept) {
      // A partial copy is removed, so that it is not mistaken later for the full file.
      unlink(name.c_str());
      throw Failure("the copy " + name + " could not be written: " + std::strerror(error));
    }
    return name;
  }
  throw Failure("no free name for a copy of " + file);
}

// The settings file's folder must exist; a run creates the file itself.
void RequireFolderOf(const std::string& file) {
  std::error_code error;
  // Refused here with a plain reason, before WriteSetting takes its locks and tries to create the
  // file.
  if (!fs::is_directory(ParentOrCurrent(file), error)) {
    throw Refusal("the folder of the settings file " + file + " does not exist");
  }
}

// Writes one value of the settings file, taking the register's turn so that no run that is
// attached now writes its older copy over it when it detaches, and holding the register so
// that no other program does.
void WriteSetting(const Context& context, const std::string& section, const std::string& key,
                  const std::string& value, const std::string& what) {
  // The file is chosen first because SettingsFile depends on it. The session lock comes before the
  // register hold, as in RunConfigConvert; keep the same order in both, or two commands could wait
  // for each other. Both are held until the write is done and released in reverse order on return.
  SelectSettingsFile(context.options);
  const std::string file = SettingsFile();
  RequireFolderOf(file);
  SessionLock lock(file, context.options.quiet);
  RegisterHold hold(file);
  ProfileWrite(file, section, key, value, what);
}

// JSON output is given even in a quiet run; quiet silences only the sentence. The document is
// taken by value because the settings file's name is added to it.
void ConfirmSetting(const Context& context, const std::string& line, nlohmann::json document) {
  if (context.json) {
    document["settings_file"] = SettingsFile();
    EmitJson(document);
  } else if (!context.options.quiet) {
    std::cout << line << " (in " << SettingsFile() << ")\n";
  }
}

// Why CUPS cannot take jobs for the queue, "" when it can.
std::string QueueProblem(const std::string& queue) {
  ChildResult accepting = RunChild({"lpstat", "-a", queue}, 10000);
  if (!accepting.started) return "lpstat could not be run to ask CUPS about the queue";
  std::string said = accepting.output.substr(0, accepting.output.find('\n'));
  // The blank after the name keeps the queue "Kasa" from matching a line about "Kasa2". A queue
  // that exists but does not accept jobs passes too, since its line also begins with its name.
  if (accepting.exit_status == 0 && said.rfind(queue + " ", 0) == 0) return "";
  return "CUPS does not know the queue " + queue + (said.empty() ? "" : " (" + said + ")");
}

// The port made absolute, or a Refusal saying what is wrong with it for the driver.
std::string CheckedPort(const std::string& driver, const std::string& port) {
  std::error_code error;
  // "-" means standard output and must stay as it is; made absolute, it would become a file of
  // that name in the current folder.
  if (driver == "text" && port == "-") return port;
  if (port.empty()) {
    throw Refusal("printer: the " + driver + " device needs a port: " +
                  (driver == "png" ? "a folder" : driver == "pdf" ? "a file or a folder" : "a file or -"));
  }
  // The port arrives in CP1250 as the settings file keeps it, but the file system is asked in
  // UTF-8, so it is converted here and back again on return.
  const std::string utf8 = FromCp1250(port);
  // Stored absolute, so that a later run from another folder writes to the same place:
  // "out/../a.pdf" given in /srv becomes /srv/a.pdf.
  const fs::path path = fs::absolute(fs::path(utf8)).lexically_normal();
  const bool folder = fs::is_directory(path, error);
  if (driver == "png" && !folder) {
    throw Refusal("printer: the png device writes into a folder, and " + path.string() +
                  " is none (mkdir -p " + path.string() + ")");
  }
  if (driver == "text" && folder) {
    throw Refusal("printer: the text device writes to a file, and " + path.string() +
                  " is a folder");
  }
  // A file need not exist yet, but the folder it goes into must. The pdf device may name either a
  // file or a folder, so it has no test of its own above.
  if (!folder && !fs::is_directory(path.parent_path(), error)) {
    throw Refusal("printer: the folder " + path.parent_path().string() + " does not exist");
  }
  return ToCp1250(path.string(), "printer port");
}

}  // namespace

void RunConfigPrinter(const Context& context, const std::string& printer_utf8) {
  // Converted before it is split, since the print job reads the text in CP1250 and the offsets and
  // the length limit count those bytes. An empty text skips the checks and is stored as it is,
  // which clears the printer.
  std::string printer = ToCp1250(printer_utf8, "printer");
  if (!printer.empty()) {
    PrinterName name = SplitPrinter(printer);
    if (name.driver.empty()) {
      throw Refusal("printer: \"" + printer_utf8 + "\" names no driver; write DEVICE,DRIVER,PORT");
    }
    const std::string driver = DriverName(name.driver);
    if (driver.empty()) {
      throw Refusal("printer: unknown driver \"" + FromCp1250(name.driver) +
                    "\"; the drivers are text, pdf, png, cups and escpos");
    }
    if (driver == "cups") {
      // The cups and escpos branches only check: their text is stored as given, because their
      // device or port is not a plain output path to be made absolute.
      if (std::string problem = QueueProblem(FromCp1250(name.device)); !problem.empty()) {
        throw Refusal("printer: " + problem);
      }
    } else if (driver == "escpos") {
      SelectSettingsFile(context.options);
      // The receipt width in force decides whether the roll named has a font that fits, so the
      // settings file must be chosen before this reading.
      const int width = SettingsOf(SettingsFile(), context).books.width;
      if (std::string problem = EscposProblem(name, width); !problem.empty()) {
        throw Refusal("printer: " + problem);
      }
    } else {
      // The test for blanks and commas that follows looks at the absolute port, not at the one
      // typed, because the name of the current folder can bring one in.
      const std::string port = CheckedPort(driver, name.port);
      // The print job ends the port at a blank or a comma.
      if (port.find_first_of(" ,") != std::string::npos) {
        throw Refusal("printer: the port " + FromCp1250(port) + " holds a blank or a comma");
      }
      // Swaps the port and keeps the text before and after it: "Kasa,pdf,a.pdf" given in /srv is
      // stored as "Kasa,pdf,/srv/a.pdf".
      printer = name.port_at == std::string::npos
                    ? printer + (printer.back() == ',' ? "" : ",") + port
                    : printer.substr(0, name.port_at) + port + printer.substr(name.port_end);
    }
  }
  // One byte of the print job's buffer is left for the terminator. The length is tested after the
  // port was made absolute, since that can make a short text too long.
  const size_t limit = printer::kBuforNazwyDrukarki - 1;
  if (printer.size() > limit) {
    throw Refusal("printer: \"" + FromCp1250(printer) + "\" is longer than " +
                  std::to_string(limit) + " characters, which the print job reads");
  }
  WriteSetting(context, reg::kSekcjaDrukarki, reg::kKluczParagony, printer, "the printer");
  const std::string shown = FromCp1250(printer);
  ConfirmSetting(context,
                 printer.empty() ? "printer cleared: the system's default printer is used"
                                 : "printer: " + shown,
                 {{"printer", shown}});
}

void RunConfigWidth(const Context& context, const std::string& text) {
  long double width = 0;
  // Comparing with the truncated value refuses fractions such as 40.5. The lower bound is stricter
  // than the 1 to 200 that reading accepts: a narrower width already in the file is still used,
  // but cannot be set here.
  if (!ParseDecimal(text, width) || width != std::truncl(width) || width < 40 ||
      width > reg::kMaksymalnaSzerokosc) {
    throw Refusal("width: \"" + text + "\" is not a width from 40 to 200: the item lines need " +
                  "40 characters (below, the name column has width - 37 characters, none at 37)");
  }
  // The range has been checked, so the cast loses nothing, and storing the integer puts plain
  // digits into the file.
  const int value = static_cast<int>(width);
  WriteSetting(context, RegisterSection(context.options.register_number), reg::kKluczSzerokosc,
               std::to_string(value), "the receipt width");
  ConfirmSetting(context, "receipt width: " + std::to_string(value) + " characters",
                 {{"width", value}});
}

void RunConfigPrices(const Context& context, const std::string& prices) {
  if (prices != "gross" && prices != "net") {
    throw Refusal("prices: \"" + prices + "\" is neither gross nor net");
  }
  // The file keeps a yes or no under the gross key and not the words of the command line: gross is
  // stored as "Tak", net as "Nie".
  const bool gross = prices == "gross";
  WriteSetting(context, RegisterSection(context.options.register_number), reg::kKluczBrutto,
               gross ? "Tak" : "Nie", "the price mode");
  ConfirmSetting(context, "prices: " + prices, {{"prices", prices}});
}

void RunConfigRates(const Context& context, const std::string& text) {
  // Parsed and formatted again, so that the rates are stored and echoed in the program's own
  // spelling, not as typed. They go into the program's section and not a register's, so they hold
  // for each register number in this file.
  const std::string rates = FormatRates(ParseRates(text, "rates"));
  WriteSetting(context, kProgramSection, kRatesKey, rates, "the VAT rates");
  ConfirmSetting(context, "VAT rates A,B,C,D: " + rates, {{"rates", rates}});
}

void RunConfigConvert(const Context& context) {
  SelectSettingsFile(context.options);
  const std::string file = SettingsFile();
  // An unusable file fails here, before there is a wait for the locks.
  if (std::string problem = SettingsFileProblem(file); !problem.empty()) throw Failure(problem);
  SessionLock lock(file, context.options.quiet);
  RegisterHold hold(file);
  std::string found, backup;
  // Set inside the callback and read after it: looked tells that the file was there, converted
  // that a new text was handed back for writing.
  bool looked = false, converted = false;
  // Carries a refusal out of the callback, to be thrown after ReplaceFile has returned and not
  // through it.
  std::optional<Refusal> refusal;
  // Converted under the settings file's own lock, from the content it holds then.
  const bool replaced = platform::ReplaceFile(
      file, [&](const platform::ProfileIndex& current, bool exists,
                const std::string&) -> std::optional<std::string> {
        looked = exists;
        if (!exists) return std::nullopt;
        const std::string& content = current.content();
        const platform::TextCheck check = platform::CheckCp1250Text(content);
        // Returning nothing leaves the file alone. This is the ordinary end for a file already in
        // CP1250, with neither a refusal nor converted set.
        if (check.encoding == platform::TextEncoding::kCp1250) return std::nullopt;
        found = check.found;
        std::string utf8, cp1250, offending;
        if (!platform::DecodeToUtf8(content, check, utf8)) {
          refusal.emplace("convert: the settings file " + found +
                          ", and no encoding known here reads it whole; nothing was changed");
          return std::nullopt;
        }
        if (!platform::Utf8ToCp1250(utf8, cp1250, &offending)) {
          const size_t at = utf8.find(offending);
          refusal.emplace("convert: line " +
                          std::to_string(1 + std::count(utf8.begin(), utf8.begin() + at, '\n')) +
                          " holds \"" + offending +
                          "\", which code page 1250 cannot hold; nothing was changed");
          return std::nullopt;
        }
        // The copy is made last, when the conversion is known to work, so a refused file leaves no
        // stray copies. If making it fails, the exception leaves before the new text is handed
        // over.
        backup = KeepBackup(file, content);
        converted = true;
        return cp1250;
      });
  if (refusal) throw *refusal;
  // A change left undone counts as not replaced: only a conversion that did not land fails.
  if (!replaced && (converted || !looked)) {
    throw Failure("the converted settings file could not be written to " + file + ": " +
                  std::strerror(errno) + (backup.empty() ? "" : "; the copy " + backup + " stays"));
  }
  if (context.json) {
    // The JSON has the same keys whether or not something was converted; found and backup are
    // empty strings when the file was CP1250 already.
    EmitJson({{"converted", converted}, {"settings_file", file}, {"found", found},
              {"backup", backup}});
  } else if (!converted) {
    if (!context.options.quiet) Say("the settings file " + file + " is code page 1250 text already");
  } else if (!context.options.quiet) {
    Say("the settings file " + file + " is now code page 1250 text (it " + found +
        "); the file as it was is kept in " + backup);
  }
}

void RunConfigShow(const Context& context) {
  // Has to live until the end of the function: it waits for a run that holds the register, and the
  // settings, the printer and the counter are read while it exists, so that they belong together.
  BooksReader reader(context.options);
  BooksSettings settings = SettingsOf(reader.file(), context);
  PrinterInForce printer = ReadPrinterInForce();
  const CounterSettings counter = CounterOf(reader.file(), printer);
  if (context.json) {
    EmitJson(ConfigurationJson(settings, printer, counter));
    return;
  }
  PrintConfiguration(settings, printer, counter);
}

int RunDoctor(const Context& context) {
  // The file is chosen and checked by hand and not through BooksReader, which fails on an
  // unreadable file; the doctor has to go on and report it together with its other findings.
  SelectSettingsFile(context.options);
  const std::string file = SettingsFile();
  Findings findings;
  const bool readable = CheckSettingsFile(file, findings);
  // With an unreadable file the initial values are examined in its place. The real name is put
  // back on the next line, so that the report still says which file was meant.
  BooksSettings settings = SettingsOf(readable ? file : "", context);
  settings.file = file;
  PrinterInForce printer = ReadPrinterInForce();
  if (readable) CheckEncoding(file, findings);
  // Checked even without a readable settings file, since the printer in force can come from the
  // system profile or from CUPS.
  CheckPrinter(printer, settings.books.width, findings);
  CheckWidth(settings.books, findings);
  const CounterSettings counter = CounterOf(readable ? file : "", printer);
  CheckCounter(counter, findings);
  // In the embedded mode there is no service and nothing is returned, so the report does not
  // mention it.
  if (const std::optional<ServiceFinding> service = CheckRegisterService()) {
    if (service->problem) {
      findings.Problem(service->text, service->advice);
    } else {
      findings.Ok(service->text);
    }
  }
  if (context.json) {
    nlohmann::json document = ConfigurationJson(settings, printer, counter);
    document["findings"] = findings.json();
    document["problems"] = findings.problems();
    EmitJson(document);
  } else {
    PrintConfiguration(settings, printer, counter);
    std::cout << '\n';
    findings.Print();
    // Flushed so that the report stands before the closing line, which goes to standard error.
    std::cout << std::flush;
  }
  // Only problems change the exit status; a run with nothing worse than warnings returns 0.
  if (findings.problems() > 0) {
    std::fprintf(stderr, "vexla: the doctor found %d problem(s)\n", findings.problems());
    return kExitFailure;
  }
  return 0;
}

void RunConfigDrawer(const Context& context, const std::string& drawer,
                     const std::string& after_receipt) {
  // "off" is stored as an empty value, which CounterOf reads as no drawer. All the checks come
  // before the first write, so a refusal leaves the file as it was.
  std::string value = drawer == "off" ? "" : drawer;
  std::string reason;
  if (!value.empty() && !platform::escpos::ParseDrawer(value, &reason)) {
    throw Refusal("drawer: " + reason + "; write PIN[,ON_MS[,OFF_MS]], e.g. 2 or 5,100,500");
  }
  if (after_receipt != "" && after_receipt != "yes" && after_receipt != "no") {
    throw Refusal("drawer: --after-receipt takes yes or no, not \"" + after_receipt + "\"");
  }
  // Naming a drawer needs an escpos printer in force; switching it off does not, so that a drawer
  // left over from an earlier printer can still be removed.
  if (!value.empty()) {
    SelectSettingsFile(context.options);
    PrinterName name = SplitPrinter(ToCp1250(ReadPrinterInForce().text, "printer"));
    if (DriverName(name.driver) != "escpos") {
      throw Refusal("drawer: the cash drawer hangs on an escpos printer, and the printer in "
                    "force is none (vexla config printer \"Kasa 80mm,escpos,PORT\")");
    }
  }
  WriteSetting(context, reg::kSekcjaDrukarki, platform::escpos::kKeyDrawer, value, "the cash drawer");
  // A key of its own, written only when the option was given, so changing the pin keeps the stored
  // choice. Each WriteSetting takes and releases the locks separately.
  if (!after_receipt.empty()) {
    WriteSetting(context, reg::kSekcjaDrukarki, platform::escpos::kKeyDrawerAfterReceipt,
                 after_receipt == "yes" ? "1" : "0", "the cash drawer");
  }
  ConfirmSetting(context,
                 value.empty() ? "cash drawer: none" : "cash drawer: pin " + value +
                     (after_receipt == "yes" ? ", opened after every receipt" : ""),
                 {{"drawer", value}, {"after_receipt", after_receipt == "yes"}});
}

void RunConfigDisplay(const Context& context, const std::string& port_utf8) {
  // "off" becomes an empty value, which needs no check and is read back as no display.
  const std::string port = port_utf8 == "off" ? "" : port_utf8;
  std::string reason;
  if (!port.empty()) {
    const std::optional<platform::EscposPortAddress> address =
        platform::ParseEscposPort(port, &reason);
    if (!address) throw Refusal("display: " + reason);
    std::error_code error;
    // The kind is tested first, so a network address is refused without its path being looked at;
    // a serial line or device must exist at the time it is set.
    if (address->kind == platform::EscposPortAddress::Kind::kTcp || !fs::exists(address->path, error)) {
      throw Refusal("display: the customer display is on a serial line or device that exists, "
                    "e.g. /dev/ttyUSB0:9600, and " + port + " is none");
    }
  }
  // The port is converted for the file, and CounterOf converts it back when it reads this section
  // and key; the names in both places have to agree.
  WriteSetting(context, "Wyswietlacz", "Port", ToCp1250(port, "display port"), "the display");
  ConfirmSetting(context, port.empty() ? "customer display: none" : "customer display: " + port,
                 {{"display", port}});
}

}  // namespace vexla::cli
