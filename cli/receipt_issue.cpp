/*
 * Takes one receipt through the library's calls in a fixed order: VAT rates, head, items, then
 * either the cancellation or the payment with the footer. A step that returns 0 ends in FailWith,
 * except a payment whose outcome is unknown, which is settled by asking the journal. That lookup
 * also serves other booking calls, so the caller supplies the words for what was not booked.
 */
#include "receipt_issue.h"

#include <string>
#include <vector>

#include "session.h"
#include "vexla/vexla.h"

namespace vexla::cli {
namespace {

// The pointers borrow from lines, which must outlive the list and stay unchanged while it is used;
// the closing nullptr marks the end, so no lines give a list of just nullptr.
std::vector<const char*> LineList(const std::vector<std::string>& lines) {
  std::vector<const char*> list;
  for (const auto& line : lines) list.push_back(line.c_str());
  list.push_back(nullptr);
  return list;
}

}  // namespace

int32_t BookedAfterLostAnswer(RegisterSession* session, const std::string& not_booked) {
  // Copied first, because the calls below can put another error in the channel.
  const std::string lost = vexla_last_error_text();
  if (session != nullptr) session->Reattach();
  int32_t number = 0;
  char id[VEXLA_CALL_ID_SIZE] = "";
  const int outcome = vexla_booking_outcome(nullptr, &number, id, sizeof id);
  if (outcome < 0) {
    FailWith("the outcome is unknown: " + lost +
             "; the journal could not tell: " + vexla_last_error_text());
  }
  if (outcome == 0) {
    FailWith(
        "the register service went before it answered; the journal holds no booking of "
        "its call " +
        std::string(id) + ", so " + not_booked + " (" + lost + ")");
  }
  return number;
}

ReceiptOutcome IssueReceipt(const ReceiptRequest& receipt, const VatRates& rates, bool dated,
                            RegisterSession* session) {
  MessageLog::Instance().Clear();
  if (_PTU(rates[0], rates[1], rates[2], rates[3]) == 0) FailWith("the VAT rates were refused");

  // The number the head will show: the one after the last receipt issued.
  ReceiptOutcome outcome;
  // Kept only for a cancelled receipt; a booked one takes the number that the payment or the
  // journal gives.
  outcome.number = _NumerParagonu() + 1;

  std::vector<const char*> header = LineList(receipt.header);
  if (_NowyParagon(header.data()) == 0) FailWith("the printer could not be started");

  for (size_t i = 0; i < receipt.items.size(); ++i) {
    const ReceiptItem& item = receipt.items[i];
    if (_Pozycja(item.name.c_str(), item.quantity, item.vat_class, item.price) == 0) {
      _AnulujParagon();
      FailWith("item " + std::to_string(i + 1) +
               " could not be printed; the receipt was cancelled and nothing was booked");
    }
  }

  if (receipt.cancel) {
    if (_AnulujParagon() == 0) FailWith("the cancellation could not be printed");
    outcome.cancelled = true;
    return outcome;
  }

  std::vector<std::string> footer_lines = receipt.footer;
  // Added before LineList runs, since a later push_back could move the strings and leave its
  // pointers dangling.
  if (dated && !receipt.HasDateLine()) footer_lines.push_back(kDateLine);
  std::vector<const char*> footer = LineList(footer_lines);
  long double due = 0;
  // A receipt whose books could not be saved is not released to the printer: 0, and the
  // error channel says why.
  int32_t number = _KlientPlaci(0, &due, footer.data(), receipt.discount);
  // A 0 alone does not prove that nothing was booked; the error code tells the two cases apart.
  // Here amount_due stays 0.
  if (number == 0 && vexla_last_error() == VEXLA_ERROR_OUTCOME_UNKNOWN) {
    outcome.number = BookedAfterLostAnswer(session, "this one was not booked");
    outcome.answer_lost = true;
    return outcome;
  }
  if (number == 0) FailWith("the receipt could not be finished; nothing was booked");
  outcome.number = number;
  outcome.amount_due = due;
  return outcome;
}

}  // namespace vexla::cli
