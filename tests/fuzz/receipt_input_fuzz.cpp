// The JSON receipt reader of the register program: any input is either refused with a reason
// or gives receipts that the library can take as they are.

#include <cmath>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

#include "errors.h"
#include "receipt_input.h"
#include "support/fuzz_support.h"

namespace {

using vexla::fuzz::Require;

// A NUL inside a line would end it early once it is passed on as a C string, so such a line is as
// unusable as an empty one.
bool UsableLine(const std::string& line) {
  return !line.empty() && line.find('\0') == std::string::npos;
}

void CheckReceipt(const vexla::cli::ReceiptRequest& receipt) {
  Require(receipt.discount >= 0 && receipt.discount <= 100, "a discount outside 0..100 was taken");
  for (const std::string& line : receipt.header) Require(UsableLine(line), "an empty or cut header line");
  for (const std::string& line : receipt.footer) Require(UsableLine(line), "an empty or cut footer line");
  for (const vexla::cli::ReceiptItem& item : receipt.items) {
    Require(item.vat_class >= 0 && item.vat_class <= 4, "a VAT class outside A..E was taken");
    // An infinite price would pass the test for a negative one below, so finiteness is tested on
    // its own. The quantity has no lower bound here: a negative one is let through.
    Require(std::isfinite(item.quantity) && std::isfinite(item.price), "a number that is not finite was taken");
    Require(item.price >= 0, "a negative price was taken");
    Require(item.name.find('\0') == std::string::npos, "an item name that the library would cut");
  }
  // Rates are optional in a receipt and are checked only when it brings them.
  if (receipt.rates) {
    for (long double rate : *receipt.rates) Require(std::isfinite(rate) && rate >= 0, "a bad VAT rate was taken");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  try {
    for (const vexla::cli::ReceiptRequest& receipt : vexla::cli::ParseReceipts(input)) CheckReceipt(receipt);
  } catch (const vexla::cli::Refusal& refusal) {
    // A refusal is a valid outcome for bad input, but it must carry a text that can be shown.
    Require(*refusal.what() != '\0', "a refusal without a reason");
  } catch (const std::exception& error) {
    vexla::fuzz::Broken(std::string("an exception other than a refusal: ") + error.what());
  }
  try {
    // The same bytes are tried as a rates argument. The result is dropped, because only the kind
    // of exception matters here.
    vexla::cli::ParseRates(input);
  } catch (const vexla::cli::Refusal&) {
  } catch (const std::exception& error) {
    vexla::fuzz::Broken(std::string("--rates: an exception other than a refusal: ") + error.what());
  }
  return 0;
}
