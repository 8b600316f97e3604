// `vexla demo`: a sample shop receipt on books of its own, so it runs with no configuration.

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "commands.h"
#include "errors.h"
#include "output.h"
#include "receipt_input.h"
#include "receipt_issue.h"
#include "session.h"
#include "text.h"
#include "journal/journal.h"

namespace vexla::cli {
namespace {

namespace fs = std::filesystem;

constexpr const char* kDemoPrinter = "Demo,text,-";

ReceiptItem Item(const char* name, long double quantity, char vat_class, long double price) {
  return {ToCp1250(name, "demo item"), quantity, price, static_cast<int8_t>(vat_class - 'A')};
}

// Four rates in use (23, 8, 5 and 0 percent), an exempt item, a discount and a dated footer.
ReceiptRequest DemoReceipt() {
  ReceiptRequest receipt;
  receipt.header = {ToCp1250("d:Sprzedaż", "demo header")};
  receipt.items = {
      Item("Kawa ziarnista", 1, 'A', 32.49L),    Item("Herbata zielona", 2, 'A', 9.99L),
      Item("Sok jabłkowy", 3, 'B', 4.29L),       Item("Chleb żytni", 1, 'C', 6.80L),
      Item("Pomidory", 0.75L, 'C', 12.40L),      Item("Masło extra", 2, 'C', 7.95L),
      Item("Książka kucharska", 1, 'D', 39.00L), Item("Znaczek pocztowy", 2, 'E', 3.10L),
  };
  receipt.discount = 5;
  receipt.footer = {ToCp1250("Dziękujemy za zakupy!", "demo footer"),
                    ToCp1250("d:Kasjer: Łucja", "demo footer")};
  return receipt;
}

std::string ReadBytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw Failure("cannot read the demo books " + file.string());
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Creates the demo's settings file on the first run: the printer and the shop's header.
void PrepareBooks(const std::string& file) {
  if (fs::exists(file)) return;
  RegisterHold hold(file);
  ProfileWrite(file, "Drukarka", "Paragony", kDemoPrinter, "the demo printer");
  const std::string section = ToCp1250("Nagłówek paragonu", "section");
  const char* lines[] = {"Sklep „Pod Lipą”", "ul. Źródlana 7", "90-001 Łódź"};
  for (size_t i = 0; i < std::size(lines); ++i) {
    ProfileWrite(file, section, "linia" + std::to_string(i), ToCp1250(lines[i], "demo header"),
                 "the demo header");
  }
}

// A copy of the books, removed at the end: a picture of the receipt is printed on it, so the
// real books are booked once however many pictures are asked for.
class BooksCopy {
 public:
  BooksCopy(const fs::path& folder, const std::string& content) {
    std::string pattern = (folder / ".vexla-copy-XXXXXX.ini").string();
    int fd = mkstemps(pattern.data(), 4);
    if (fd < 0) throw Failure("cannot create a copy of the demo books in " + folder.string());
    close(fd);
    path_ = pattern;
    // A copy cut short would print the pictures with another receipt's number.
    std::ofstream out(path_, std::ios::binary);
    if (!(out << content) || !out.flush()) {
      Remove();
      throw Failure("cannot write a copy of the demo books in " + folder.string());
    }
  }
  ~BooksCopy() { Remove(); }
  BooksCopy(const BooksCopy&) = delete;
  BooksCopy& operator=(const BooksCopy&) = delete;
  const std::string& path() const { return path_; }

 private:
  void Remove() const {
    std::error_code ignored;
    fs::remove(path_, ignored);
    // The lock files beside the copy (the library's, the register's and the session's);
    // nobody else knows the copy's name.
    for (const char* suffix : {".lock", ".session", ".register.lock"}) {
      fs::remove(path_ + suffix, ignored);
    }
    for (const char* suffix : {"", "-wal", "-shm"}) {
      fs::remove(vexla::journal::JournalPathFor(path_) + suffix, ignored);
    }
  }

  std::string path_;
};

// The printer text (CP1250) of a picture's device: an 80 mm receipt roll, as a shop's receipt
// printer prints it. Refused before anything is printed when the print job could not read it
// back whole.
std::string PicturePrinter(const std::string& driver, const fs::path& port) {
  std::string port_text =
      ToCp1250(fs::absolute(port).lexically_normal().string(), "--" + driver + " path");
  std::string printer = "Demo 80mm," + driver + "," + port_text;
  // The print job ends the port at a blank or a comma and reads 78 characters at most.
  if (port_text.find_first_of(" ,") != std::string::npos || printer.size() > 78) {
    throw Refusal(port.string() + ": the path must hold no blank or comma and be short (" +
                  std::to_string(78 - printer.size() + port_text.size()) + " characters at most)");
  }
  return printer;
}

// Creates the folder a picture goes to; refused when it cannot be one.
void PrepareFolder(const fs::path& folder, const std::string& option) {
  std::error_code error;
  fs::create_directories(folder, error);
  if (!fs::is_directory(folder, error)) {
    throw Refusal(option + " " + folder.string() + ": not a folder, and none can be made there");
  }
}

void PrintPicture(const Context& context, const fs::path& folder, const std::string& books,
                  const std::string& driver, const std::string& printer, const fs::path& port) {
  BooksCopy copy(folder, books);
  ProfileWrite(copy.path(), "Drukarka", "Paragony", printer, "the printer");
  RegisterOptions options = context.options;
  options.settings_file = copy.path();
  RegisterSession session(options);
  try {
    IssueReceipt(DemoReceipt(), kDefaultRates, false);
  } catch (const Failure& failure) {
    throw Failure("the " + driver + " picture (" + port.string() + "): " + failure.what());
  }
}

}  // namespace

void RunDemo(const Context& context, const DemoOptions& demo) {
  if (!context.options.settings_file.empty()) {
    throw Refusal("demo keeps its own books in " + demo.folder +
                  "/vexla.ini; --settings does not apply");
  }
  fs::path folder = fs::absolute(demo.folder);
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) throw Failure("cannot create " + folder.string() + ": " + error.message());
  std::string file = (folder / "vexla.ini").string();
  // The pictures' places are checked before the sale, which is booked once it is printed.
  std::string pdf_printer, png_printer;
  if (!demo.pdf_file.empty()) {
    pdf_printer = PicturePrinter("pdf", demo.pdf_file);
    PrepareFolder(fs::absolute(demo.pdf_file).parent_path(), "--pdf");
  }
  if (!demo.png_folder.empty()) {
    png_printer = PicturePrinter("png", demo.png_folder);
    PrepareFolder(demo.png_folder, "--png");
  }
  PrepareBooks(file);

  std::string books_before = ReadBytes(file);
  RegisterOptions options = context.options;
  options.settings_file = file;
  ReceiptOutcome outcome;
  {
    RegisterSession session(options);
    outcome = IssueReceipt(DemoReceipt(), kDefaultRates, false);
  }
  std::cout << "receipt " << outcome.number << " issued on the books in "
            << (fs::path(demo.folder) / "vexla.ini").string()
            << "; run the demo again for the next one\n"
            << std::flush;

  if (!demo.pdf_file.empty()) {
    PrintPicture(context, folder, books_before, "pdf", pdf_printer, demo.pdf_file);
    std::cout << "PDF copy: " << demo.pdf_file << '\n' << std::flush;
  }
  if (!demo.png_folder.empty()) {
    PrintPicture(context, folder, books_before, "png", png_printer, demo.png_folder);
    std::cout << "PNG picture in: " << demo.png_folder << '\n' << std::flush;
  }
  if (context.json) {
    EmitJson({{"number", outcome.number},
              {"amount_due", Cents(outcome.amount_due)},
              {"settings_file", file},
              {"pdf", demo.pdf_file},
              {"png", demo.png_folder}});
  }
}

}  // namespace vexla::cli
