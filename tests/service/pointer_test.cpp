// What travels through the pointers of the C interface: null pointers, texts changed in place,
// out-parameters written or left alone, the library's own buffer. The same calls run in this
// process and through the service must leave the same bytes.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "exports/service/client.h"
#include "exports/service/protocol.h"
#include "service/register_program.h"
#include "support/temp_dir.h"
#include "vexla/vexla.h"

namespace vexla::testing {
namespace {

std::string Bytes(const void* data, std::size_t size) {
  std::string text;
  char hex[4];
  for (std::size_t i = 0; i < size; ++i) {
    std::snprintf(hex, sizeof hex, "%02x", static_cast<const unsigned char*>(data)[i]);
    text += hex;
  }
  return text;
}

std::string Real(long double value) {
  return Bytes(&value, 10);
}

struct Step {
  const char* name;
  std::function<std::string()> run;  // what the call left: result, out-parameters, texts
};

// Sets a header of four long lines, size bytes in all, and shows what the call left of it.
std::string LongHeader(std::size_t size) {
  std::string text(size, 'x');
  for (std::size_t line = 1; line < 4; ++line) text[line * size / 4] = '\n';
  const int result = _UstawNaglowek(text.data());
  return std::to_string(result) + " " + std::to_string(std::hash<std::string>()(text)) + " " +
         std::to_string(text.size());
}

const std::vector<Step>& Steps() {
  static const std::vector<Step> steps = {
      {"Init with null texts", [] { return std::to_string(_Init(nullptr, 0, 2, nullptr)); }},
      {"UstawNaglowek splits the caller's text in place",
       [] {
         char text[] = "Sklep\r\nul. Polna\n\nKasa";
         const int result = _UstawNaglowek(text);
         return std::to_string(result) + " " + Bytes(text, sizeof text);
       }},
      {"UstawNaglowek of null", [] { return std::to_string(_UstawNaglowek(nullptr)); }},
      {"PobierzBlad into the caller's buffer",
       [] {
         char buffer[40];
         std::memset(buffer, 'x', sizeof buffer);
         char* text = buffer;
         const int result = _PobierzBlad(&text);
         return std::to_string(result) + " " + std::to_string(text == buffer) + " " +
                Bytes(buffer, sizeof buffer);
       }},
      {"PobierzBlad into the library's buffer",
       [] {
         char* text = nullptr;
         const int result = _PobierzBlad(&text);
         return std::to_string(result) + " " + (text != nullptr ? std::string(text) : "null");
       }},
      {"PobierzBlad of null", [] { return std::to_string(_PobierzBlad(nullptr)); }},
      {"Wplata of an amount with all 64 bits",
       [] { return std::to_string(_Wplata(7, 0.1L + 1e-18L)) + " " + Real(_StanKasy()); }},
      {"Obroty writes the pointers given and passes over null ones",
       [] {
         long double a = -1, c = -3, e = -5;
         const int result = _Obroty(&a, nullptr, &c, nullptr, &e);
         return std::to_string(result) + " " + Real(a) + Real(c) + Real(e);
       }},
      {"Pozycja with a null name", [] { return std::to_string(_Pozycja(nullptr, 1, 0, 1)); }},
      {"NowyParagon with a null list", [] { return std::to_string(_NowyParagon(nullptr)); }},
      {"Pozycja", [] { return std::to_string(_Pozycja("Chleb", 1.5L, 2, 3.33L)); }},
      {"KlientPlaci with no amount due and a list ended by an empty text",
       [] {
         const char* footer[] = {
             "Dzi\xEA"
             "kujemy",
             "", "not printed", nullptr};
         return std::to_string(_KlientPlaci(0, nullptr, footer, 5));
       }},
      {"NowyParagon",
       [] {
         const char* header[] = {"Kasa 1", nullptr};
         return std::to_string(_NowyParagon(header));
       }},
      {"KlientPlaci writes the amount due",
       [] {
         long double due = -1;
         return std::to_string(_KlientPlaci(0, &due, nullptr, 0)) + " " + Real(due);
       }},
      {"RaportZmiany with a null cashier", [] { return std::to_string(_RaportZmiany(nullptr)); }},
      // A header text of half a frame travels whole, there and back.
      {"UstawNaglowek of a long text", [] { return LongHeader(service::kMaxCall / 2); }},
      {"set_shift_start", [] { return std::to_string(vexla_set_shift_start(12.5L)); }},
      {"set_settings_file while attached",
       [] { return std::to_string(vexla_set_settings_file("/nonexistent/vexla.ini")); }},
      {"DF_Shutdown",
       [] {
         _DF_Shutdown();
         return std::to_string(_UsersNo()) + std::to_string(_Inited());
       }},
  };
  return steps;
}

// Runs every step on books of their own, printing as text into a file; the answers, the
// paper and the books.
std::vector<std::string> RunSteps(bool service) {
  TempDir dir;
  const std::string settings = dir.file("vexla.ini");
  // A relative port, so that both runs' books read alike; the paper lands in the folder.
  WriteFile(settings, "[Drukarka]\nParagony=Text,text,paper.txt\n");
  const std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  setenv("VEXLA_SERVICE_PROGRAM", VEXLA_SERVICE_PROGRAM_PATH, 1);
  setenv("VEXLA_SERVICE_IDLE_MS", "300", 1);
  EXPECT_EQ(vexla_set_settings_file(settings.c_str()), 1);
  service::client_enabled = service;
  std::vector<std::string> seen;
  for (const Step& step : Steps()) seen.push_back(step.name + std::string(": ") + step.run());
  EXPECT_TRUE(service::ReleaseConnection());
  service::client_enabled = false;
  std::filesystem::current_path(previous);
  EXPECT_TRUE(WaitUntilNoService(settings));
  seen.push_back(ReadFile(dir.file("paper.txt")));
  seen.push_back(ReadFile(settings));
  return seen;
}

TEST(ServicePointers, EveryPointerComesBackAsInProcess) {
  const std::vector<std::string> in_process = RunSteps(false);
  const std::vector<std::string> through_service = RunSteps(true);
  ASSERT_EQ(through_service.size(), in_process.size());
  for (std::size_t i = 0; i < in_process.size(); ++i) {
    EXPECT_EQ(through_service[i], in_process[i]);
  }
  // What the steps show, so that two runs alike in doing nothing would not pass.
  EXPECT_EQ(in_process[1].substr(in_process[1].find(": ") + 2, 2), "1 ");
  EXPECT_NE(in_process[1].find(Bytes("Sklep\0\nul. Polna\0\nKasa", 23)), std::string::npos)
      << in_process[1];
  EXPECT_EQ(in_process[4],
            "PobierzBlad into the library's buffer: 1 Nieznany b\xB3\xB9"
            "d!");
  EXPECT_NE(in_process[in_process.size() - 2].find("PARAGON NR. /2"), std::string::npos)
      << in_process[in_process.size() - 2];
}

}  // namespace
}  // namespace vexla::testing
