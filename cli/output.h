// What the program writes on standard output: lines for people, or with --json one JSON
// document and nothing else.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace vexla::cli {

// Keeps standard output for the JSON document alone: whatever else would be written there
// (the text printer "-", a library's output) goes to standard error from now on.
void ReserveStdoutForJson();

// Writes the document, one line, on the real standard output.
void EmitJson(const nlohmann::json& document);
// Writes part of a document that is too long to be held whole, on the real standard output.
void EmitJsonText(const std::string& text);

// A line for people on standard output (after anything the library wrote there).
void Say(const std::string& line);

// Amounts in the program's JSON output: to the hundredth, as the printouts show them.
double Cents(long double amount);
// "12.50"
std::string Money(long double amount);

}  // namespace vexla::cli
