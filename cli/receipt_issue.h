// Issuing a checked receipt through the library.
#pragma once

#include <cstdint>

#include "receipt_input.h"

namespace vexla::cli {

struct ReceiptOutcome {
  int32_t number = 0;
  long double amount_due = 0;  // 0 for a cancelled receipt
  bool cancelled = false;
};

// Prints and books one receipt (or prints its cancellation) on the register attached now.
// Throws Failure when the library reports one; a receipt left open by a failed item line is
// cancelled first, so nothing stays half printed.
ReceiptOutcome IssueReceipt(const ReceiptRequest& receipt, const VatRates& rates);

}  // namespace vexla::cli
