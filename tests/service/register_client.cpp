// A register program for the service tests: it loads libvexla.so like any program and runs
// the commands it reads, one a line, answering each with one line on standard output.
//   init [N] | shutdown | users | inited | pay AMOUNT | cash | open [LINE] |
//   item NAME QUANTITY PRICE CLASS | close DISCOUNT | cancel | number | turnover | error |
//   status | blad | outcome (of the last booking call: result, number, id) |
//   setenv NAME VALUE | unsetenv NAME | cd FOLDER
//   | putenv NAME=VALUE (into one buffer given to putenv once, written over in place after)
//   | fork COMMAND;COMMAND... (a child runs them and exits; their answers, joined by ';')
//   | fork-in-call COMMAND;... (the same, forked while another thread's call shows a message)
// Amounts are printed exactly (%La) after their two-decimal form.

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

#include "vexla/vexla.h"

namespace {

std::string Exact(long double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.2Lf=%La", value, value);
  return text;
}

std::string Run(const std::string& line);

// The child runs the commands as this program would and ends with exit(), as a program's
// helper process does; the parent gets their answers.
std::string RunInChild(const std::string& commands) {
  int answers[2];
  if (pipe(answers) != 0) return "no pipe";
  std::fflush(stdout);
  const pid_t child = fork();
  if (child == 0) {
    alarm(5);  // a child that hangs ends, its answers empty
    close(answers[0]);
    std::string joined;
    std::istringstream in(commands);
    for (std::string command; std::getline(in, command, ';');) {
      if (!joined.empty()) joined += ';';
      joined += Run(command);
    }
    (void)!write(answers[1], joined.data(), joined.size());
    std::exit(0);
  }
  close(answers[1]);
  std::string joined;
  char chunk[4096];
  for (ssize_t got; (got = read(answers[0], chunk, sizeof chunk)) > 0;) {
    joined.append(chunk, static_cast<std::size_t>(got));
  }
  close(answers[0]);
  int status = 0;
  waitpid(child, &status, 0);
  return joined;
}

// RunInChild while another thread is in a call: its message handler (which runs within the call)
// tells this thread to fork and then holds the call a while.
std::string RunInChildDuringACall(const std::string& commands) {
  static int in_call[2];
  if (pipe(in_call) != 0) return "no pipe";
  vexla_set_message_handler(
      [](const char*, unsigned, void*) {
        (void)!write(in_call[1], "m", 1);
        usleep(300 * 1000);
      },
      nullptr);
  // A receipt whose printer cannot start shows a message.
  std::thread caller([] { _NowyParagon(nullptr); });
  char byte;
  std::string answers = read(in_call[0], &byte, 1) == 1 ? RunInChild(commands) : "no message";
  caller.join();
  vexla_set_message_handler(nullptr, nullptr);
  close(in_call[0]);
  close(in_call[1]);
  return answers;
}

std::string Run(const std::string& line) {
  std::istringstream in(line);
  std::string command;
  in >> command;
  std::ostringstream out;
  out << command;
  if (command == "init") {
    int number = 1;
    in >> number;
    out << ' ' << int{_Init("Rano", 0, static_cast<int16_t>(number), "K1")};
  } else if (command == "shutdown") {
    _DF_Shutdown();
  } else if (command == "users") {
    out << ' ' << _UsersNo();
  } else if (command == "inited") {
    out << ' ' << _Inited();
  } else if (command == "pay") {
    std::string amount;
    in >> amount;
    out << ' ' << int{_Wplata(0, std::strtold(amount.c_str(), nullptr))};
  } else if (command == "cash") {
    out << ' ' << Exact(_StanKasy());
  } else if (command == "open") {
    std::string text;
    std::getline(in >> std::ws, text);
    const char* lines[] = {text.c_str(), nullptr};
    out << ' ' << int{_NowyParagon(lines)};
  } else if (command == "item") {
    std::string name, quantity, price;
    int klasa = 0;
    in >> name >> quantity >> price >> klasa;
    out << ' '
        << int{_Pozycja(name.c_str(), std::strtold(quantity.c_str(), nullptr),
                        static_cast<int8_t>(klasa), std::strtold(price.c_str(), nullptr))};
  } else if (command == "close") {
    int discount = 0;
    in >> discount;
    long double due = -1;
    const char* footer[] = {
        "Dzi\xEA"
        "kujemy",
        nullptr};
    const int32_t number = _KlientPlaci(0, &due, footer, static_cast<int8_t>(discount));
    out << ' ' << number << ' ' << Exact(due);
  } else if (command == "header") {
    std::string text;
    std::getline(in >> std::ws, text);
    out << ' ' << int{_UstawNaglowek(text.data())};
  } else if (command == "cancel") {
    out << ' ' << int{_AnulujParagon()};
  } else if (command == "number") {
    out << ' ' << _NumerParagonu();
  } else if (command == "turnover") {
    long double classes[5] = {-1, -1, -1, -1, -1};
    out << ' ' << int{_Obroty(&classes[0], &classes[1], &classes[2], &classes[3], &classes[4])};
    for (long double value : classes) out << ' ' << Exact(value);
  } else if (command == "blad") {
    // _PobierzBlad into a buffer of its documented 15 bytes with guard bytes after it: the
    // result, the text, and whether the guard is whole.
    char buffer[15 + 64];
    std::memset(buffer, 'G', sizeof buffer);
    char* text = buffer;
    const int result = _PobierzBlad(&text);
    bool guard = true;
    for (std::size_t i = 15; i < sizeof buffer; ++i) guard = guard && buffer[i] == 'G';
    out << ' ' << result << ' ' << (guard ? "guard" : "overrun");
  } else if (command == "outcome") {
    int32_t number = -1;
    char id[VEXLA_CALL_ID_SIZE];
    out << ' ' << vexla_booking_outcome(nullptr, &number, id, sizeof id) << ' ' << number << ' '
        << id;
  } else if (command == "error") {
    out << ' ' << vexla_last_error() << ' ' << vexla_last_error_text();
  } else if (command == "status") {
    char text[4096];
    const int size = vexla_service_status(text, sizeof text);
    out << ' ' << size;
    if (size > 0) {
      std::string lines(text, static_cast<std::size_t>(size));
      for (char& c : lines) {
        if (c == '\n') c = '|';
      }
      out << ' ' << lines;
    }
  } else if (command == "setenv") {
    std::string name, value;
    in >> name >> value;
    out << ' ' << (setenv(name.c_str(), value.c_str(), 1) == 0 ? 1 : 0);
  } else if (command == "putenv") {
    // The environment holds the buffer itself: a later putenv writes over the text it points
    // to, as a program that keeps its variable in a buffer of its own does.
    static char buffer[256];
    std::string entry;
    in >> entry;
    const bool first = buffer[0] == '\0';
    std::snprintf(buffer, sizeof buffer, "%s", entry.c_str());
    out << ' ' << (!first || putenv(buffer) == 0 ? 1 : 0);
  } else if (command == "unsetenv") {
    std::string name;
    in >> name;
    out << ' ' << (unsetenv(name.c_str()) == 0 ? 1 : 0);
  } else if (command == "cd") {
    std::string folder;
    in >> folder;
    out << ' ' << (chdir(folder.c_str()) == 0 ? 1 : 0);
  } else if (command == "fork") {
    std::string commands;
    std::getline(in >> std::ws, commands);
    out << ' ' << RunInChild(commands);
  } else if (command == "fork-in-call") {
    std::string commands;
    std::getline(in >> std::ws, commands);
    out << ' ' << RunInChildDuringACall(commands);
  } else {
    out << " unknown";
  }
  return out.str();
}

}  // namespace

int main() {
  std::string line;
  while (std::getline(std::cin, line)) {
    const std::string answer = Run(line);
    std::fflush(stdout);  // what the library printed on standard output comes first
    std::cout << answer << std::endl;
  }
  return 0;
}
