// Issuing a checked receipt through the library.
#pragma once

#include <cstdint>
#include <string>

#include "receipt_input.h"

namespace vexla::cli {

struct ReceiptOutcome {
  int32_t number = 0;
  long double amount_due = 0;  // 0 for a cancelled receipt
  bool cancelled = false;
  bool answer_lost = false;  // booked, as the journal told after the service went unanswering
};

class RegisterSession;

// After a booking call whose answer was lost with the register service (its outcome unknown,
// its reason in the error channel): attaches again when there is a session, and asks the
// journal by the id the library gave the call. Booked, the receipt's number (0 for a payment);
// otherwise a Failure that says not_booked, or that the journal cannot tell.
int32_t BookedAfterLostAnswer(RegisterSession* session, const std::string& not_booked);

// The footer line that stamps a receipt with the date and time of its printing.
inline constexpr const char kDateLine[] = "d:";

// Prints and books one receipt (or prints its cancellation) on the register attached now;
// `dated` adds kDateLine to the footer when no header or footer line carries a stamp.
// Throws Failure when the library reports one; a receipt left open by a failed item line is
// cancelled first, so nothing stays half printed. A closing whose answer was lost with the
// register service (its outcome unknown) is looked up in the journal by its call's id, after
// attaching again when there is a session: booked, it is an outcome like any (with the number
// the journal holds); not booked, a Failure that says so.
ReceiptOutcome IssueReceipt(const ReceiptRequest& receipt, const VatRates& rates, bool dated,
                            RegisterSession* session = nullptr);

}  // namespace vexla::cli
