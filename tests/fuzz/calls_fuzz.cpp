// Random sequences of exported calls with random arguments on the recording printer and a
// settings file of its own, some device calls made to fail. After every call: the record
// equals the file, a receipt is booked exactly when its printout was published, the books
// move only by a receipt or a payment, and the error channel agrees with the result.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "platform/devices/recording_device.h"
#include "support/books.h"
#include "support/fuzz_support.h"
#include "vexla/vexla.h"

namespace {

using vexla::fuzz::Require;
using vexla::testing::Books;

// Reads the input a byte at a time; past its end every read gives 0.
class Bytes {
 public:
  // Keeps only a pointer to the input, so a Bytes must not outlive the buffer it was made from.
  Bytes(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool empty() const { return at_ >= size_; }
  std::uint8_t Next() { return at_ < size_ ? data_[at_++] : 0; }
  // The first byte gives the length, 0 to 47, and a zero byte turns into a blank, since callers
  // pass the text on as a C string and a zero would cut it short: 3, 'a', 0, 'b' gives "a b". The
  // text ends early when the input does, instead of being padded with blanks.
  std::string Text() {
    std::string text;
    for (std::size_t n = Next() % 48; n > 0 && !empty(); --n) text += static_cast<char>(Next() == 0 ? ' ' : data_[at_ - 1]);
    return text;
  }
  long double Number() {
    static const long double kSpecial[] = {0.0L, -0.0L, 1.0L, -1.0L, 2.5L, 0.01L, 1e9L, -1e9L, 1e30L,
                                           std::numeric_limits<long double>::infinity(),
                                           std::numeric_limits<long double>::quiet_NaN(),
                                           std::numeric_limits<long double>::denorm_min(), 42949672.95L};
    const std::uint8_t pick = Next();
    // 104 of the 256 picks choose a special value, eight for each: 17 % 13 is 4, which is 2.5. The
    // rest read two more bytes as signed hundredths, from -327.68 to 327.67, so FF FF is -0.01.
    if (pick < 13 * 8) return kSpecial[pick % 13];
    return static_cast<long double>(static_cast<int16_t>(Next() | Next() << 8)) / 100;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

const char* const kDeviceCalls[] = {"CreateDC", "StartDoc", "TextOut", "EndPage", "EndDoc"};

// The state one input runs against. A single instance serves the whole process, so Start has to
// undo what the previous input left behind.
struct Run {
  vexla::platform::Recording recording;
  std::string settings = vexla::fuzz::Folder() + "/vexla.ini";
  int nr_kasy = 1;

  std::string Section() const { return "Kasa numer " + std::to_string(nr_kasy); }

  // Detaches in a loop because an earlier input may have called _Init several times, then
  // truncates the settings file so that nothing stored before survives.
  void Start() {
    while (_UsersNo() > 0) _DF_Shutdown();
    _Reset();
    FILE* out = std::fopen(settings.c_str(), "w");
    Require(out != nullptr, "cannot write the settings file");
    std::fputs("[Kasa numer 1]\nW kasie=3\nNumer paragonu=5\n[Drukarka]\nParagony=Test,recording,port\n", out);
    std::fclose(out);
    Require(vexla_set_settings_file(settings.c_str()) == 1, "the settings file was not taken");
  }

  // Counts the EndDoc calls that succeeded from index `from` on. A printout that was begun but
  // whose EndDoc failed counts as nothing.
  int Published(std::size_t from) const {
    int published = 0;
    for (std::size_t i = from; i < recording.calls().size(); ++i) {
      published += recording.calls()[i].operation == "EndDoc" && !recording.calls()[i].failed ? 1 : 0;
    }
    return published;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Run run;
  run.Start();
  run.recording.Clear();
  Bytes in(data, size);
  // The check for empty input matters: past the end each byte reads as 0, and the remaining steps
  // would all be _Init with empty texts.
  for (int step = 0; step < 64 && !in.empty(); ++step) {
    const std::uint8_t op = in.Next() % 19;
    const Books before = vexla::testing::BooksInFile(run.settings, run.Section());
    const std::size_t calls_before = run.recording.calls().size();
    // Read before the call, since _Init and _DF_Shutdown change the answer.
    const bool attached = _Inited() != 0;
    long long result = 1;
    int code = -1;  // taken right after the call: the checks below make calls of their own
    bool flag = true;  // the result is a success flag whose 0 must come with a reason
    switch (op) {
      case 0: {
        const std::string shift = in.Text();
        const int nr = 1 + in.Next() % 2;
        result = _Init(shift.c_str(), 0, static_cast<int16_t>(nr), in.Text().c_str());
        // Only an _Init that really attaches chooses the section to compare; one made while
        // already attached leaves it alone, whatever number it passed.
        if (!attached && result != 0) run.nr_kasy = nr;
        break;
      }
      case 1:
        _DF_Shutdown();
        flag = false;
        break;
      case 2: {
        std::vector<std::string> lines = {in.Text(), in.Text()};
        const char* const list[] = {lines[0].c_str(), lines[1].c_str(), nullptr};
        result = _NowyParagon(in.Next() % 2 ? list : nullptr);
        break;
      }
      case 3:
      case 4:
      case 5: {
        const std::string name = in.Text();
        const long double ilosc = in.Number();
        const int8_t klasa = static_cast<int8_t>(in.Next() % 7 - 1);
        result = _Pozycja(name.c_str(), ilosc, klasa, in.Number());
        break;
      }
      case 6: {
        const std::string footer = in.Text();
        const char* const list[] = {footer.c_str(), nullptr};
        long double due = 0;
        const std::uint8_t rabat = in.Next();
        // Odd bytes give a discount from 0 to 100 (151 becomes 50); even ones go in raw and wrap
        // as signed, so 200 arrives as -56.
        result = _KlientPlaci(0, &due, list, static_cast<int8_t>(rabat % 2 ? rabat % 101 : rabat));
        code = vexla_last_error();
        Require((result != 0) == (run.Published(calls_before) > 0), "a receipt was booked but not published, or the other way");
        const Books after = vexla::testing::BooksInFile(run.settings, run.Section());
        const long long moved =
            vexla::testing::AmountsOf(after).numer - vexla::testing::AmountsOf(before).numer;
        Require(moved == (result != 0 ? 1 : 0), "the receipt number moved by " + std::to_string(moved));
        if (result == 0) Require(after == before, "a refused receipt moved the books");
        break;
      }
      case 7:
        result = _AnulujParagon();
        break;
      case 8: {
        result = _Wplata(0, in.Number());
        code = vexla_last_error();
        const Books after = vexla::testing::BooksInFile(run.settings, run.Section());
        if (result == 0) Require(after == before, "a refused payment moved the books");
        break;
      }
      case 9:
        result = _DrukujStanKasy();
        break;
      case 10:
        result = _RaportZmiany(in.Text().c_str());
        break;
      case 11:
        result = _PTU(in.Number(), in.Number(), in.Number(), in.Number());
        break;
      case 12:
        // The remainder keeps the sign, so the argument runs from -7 to 7: byte FD is -3.
        result = _UstawWysow(static_cast<int16_t>(static_cast<int8_t>(in.Next()) % 8));
        break;
      case 13:
        result = _LadnieDrukuj(in.Next());
        break;
      case 14: {
        // _UstawNaglowek cuts the text in place, so it gets a writable buffer.
        std::string text = in.Text();
        result = _UstawNaglowek(text.data());
        break;
      }
      case 15:
        result = _Reset();
        break;
      case 16:
        run.recording.FailAt(kDeviceCalls[in.Next() % 5], 1 + in.Next() % 40);
        // Skips the checks below: no exported call was made, and the last error would still be
        // that of an earlier step.
        continue;
      case 17:
        _NumerParagonu();
        _StanKasy();
        flag = false;
        break;
      default: {
        long double a, b, c, d, e;
        result = _Obroty(&a, &b, &c, &d, &e);
        break;
      }
    }
    // -1 means the case did not take the code itself.
    if (code < 0) code = vexla_last_error();
    if (flag) {
      Require((result != 0) == (code == VEXLA_ERROR_NONE),
              "result " + std::to_string(result) + " with error " + std::to_string(code) + " (op " +
                  std::to_string(op) + ": " + vexla_last_error_text() + ")");
    }
    // Receipts and payments were checked in their own cases. _Init is exempt because it may switch
    // Section() to another register, leaving `before` read from a different section.
    if (op != 6 && op != 8) {
      Require(vexla::testing::BooksInFile(run.settings, run.Section()) == before || (op == 1 && !attached) ||
                  op == 0,
              "the books moved without a receipt or a payment (op " + std::to_string(op) + ")");
    }
    // With no record there is nothing to compare. Section() is read afresh, so after _Init this
    // looks at the newly attached register.
    if (const std::optional<Books> record = vexla::testing::BooksOfRecord()) {
      Require(*record == vexla::testing::BooksInFile(run.settings, run.Section()),
              "the record is not what the file holds (op " + std::to_string(op) + ")");
    }
  }
  return 0;
}
