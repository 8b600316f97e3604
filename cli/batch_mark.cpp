#include "batch_mark.h"

#include <sstream>

#include "errors.h"
#include "receipt_input.h"
#include "register/settings.h"
#include "session.h"
#include "vexla/vexla.h"

namespace vexla::cli {

std::optional<BatchMark> ReadBatchMark(const std::string& settings_file,
                                       const std::string& section) {
  const std::optional<std::string> text =
      ProfileReadKey(settings_file, section, reg::kKluczOstatniejPartii);
  if (!text) return std::nullopt;
  // "FINGERPRINT FROM FIRST_NUMBER STOPPED_AT|- NEXT_NUMBER|- FILE"
  std::istringstream fields(*text);
  BatchMark mark;
  std::string stopped, next;
  if (!(fields >> mark.fingerprint >> mark.from >> mark.first_number >> stopped >> next)) {
    return std::nullopt;
  }
  if (stopped != "-") {
    try {
      mark.stopped_at = std::stoul(stopped);
      mark.next_number = static_cast<int32_t>(std::stol(next));
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }
  std::getline(fields >> std::ws, mark.file);
  return mark;
}

void WriteBatchMark(const std::string& settings_file, const BatchMark& mark) {
  std::string text = mark.fingerprint + " " + std::to_string(mark.from) + " " +
                     std::to_string(mark.first_number) + " ";
  text += mark.stopped_at
              ? std::to_string(*mark.stopped_at) + " " + std::to_string(mark.next_number)
              : std::string("- -");
  // The name is only told back; a line break would end the value.
  std::string file = mark.file;
  for (char& c : file) {
    if (c == '\n' || c == '\r') c = '?';
  }
  // Kept by the register's holder: a cashier of the system register may not write the file.
  if (vexla_keep_batch_mark((text + " " + file.substr(0, 512)).c_str()) == 0) {
    FailWith("the mark of the batch could not be written to " + settings_file);
  }
}

namespace {

// The first line of the marked batch that the books do not hold: where the run stopped when
// it said so, else (a run that was killed) the line after its receipts that the receipt
// numbers booked since it began account for. 0 when none is left.
size_t FirstLineNotBooked(const BatchMark& mark, int32_t next_number, std::istream& input) {
  if (mark.stopped_at) return *mark.stopped_at;
  int64_t booked = static_cast<int64_t>(next_number) - mark.first_number;
  ReceiptReader reader(input);
  while (std::optional<ReceiptRequest> receipt = reader.Next()) {
    if (receipt->line < mark.from) continue;
    if (booked <= 0) return receipt->line;
    if (!receipt->cancel) --booked;
  }
  return 0;
}

}  // namespace

void RefuseResumingBooked(const BatchMark& mark, const std::string& fingerprint,
                          const std::string& file, size_t from, int32_t next_number,
                          std::istream& input) {
  const std::string option = "--from " + std::to_string(from);
  if (mark.fingerprint != fingerprint) {
    throw Refusal(option + ": " + file + " is not the batch last issued on this register (" +
                  mark.file +
                  "), and --from resumes that batch only; a new batch starts without --from");
  }
  const size_t rest = FirstLineNotBooked(mark, next_number, input);
  if (rest == 0) {
    throw Refusal(option + ": every receipt of " + file + " was issued already");
  }
  // The first receipt the run would issue; lines without one before it do not count.
  input.clear();
  input.seekg(0);
  ReceiptReader reader(input);
  std::optional<size_t> first;
  while ((first = reader.SkipReceipt()) && *first < from) {
  }
  if (first && *first < rest) {
    throw Refusal(option + ": the receipt on line " + std::to_string(*first) + " of " + file +
                  " was issued already; the rest begins at line " + std::to_string(rest) +
                  " (--from " + std::to_string(rest) + ")");
  }
}

}  // namespace vexla::cli
