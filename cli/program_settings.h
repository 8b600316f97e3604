// What the program keeps in the settings file beside the library's own sections.
#pragma once

namespace vexla::cli {

// The library keeps no VAT rates (every _Init starts without them), so the program keeps the
// shop's rates for every run: "A,B,C,D" in percent.
inline constexpr const char kProgramSection[] = "vexla";
inline constexpr const char kRatesKey[] = "Stawki VAT";

}  // namespace vexla::cli
