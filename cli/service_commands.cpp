// `vexla service status` and the doctor's look at the register service: which programs are
// attached to the register of the settings file, and whether the service can be started.

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "books.h"
#include "commands.h"
#include "errors.h"
#include "output.h"
#include "platform/register_lock.h"
#include "vexla/vexla.h"

namespace vexla::cli {
namespace {

// One "program" line of the service's report. When a number in the line can't be read, the fields
// after it keep these defaults.
struct Program {
  long pid = 0;
  int users = 0;
  std::string name;
};

struct Status {
  bool running = false;
  std::string socket;
  std::string holder;
  std::vector<Program> programs;
  int users = 0;
  long receipt_owner = 0;  // 0: no receipt open
};

// The lines of vexla_service_status: "socket PATH", "settings PATH", "holder TEXT",
// "program PID USERS NAME", "users N", "receipt open PID|none".
Status ReadStatus() {
  std::vector<char> text(65536);
  const int size = vexla_service_status(text.data(), static_cast<int>(text.size()));
  // The library's reason follows.
  if (size < 0) FailWith("the register service cannot be asked");
  Status status;
  status.running = size > 0;
  std::istringstream lines(std::string(text.data(), static_cast<std::size_t>(size)));
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string word;
    words >> word;
    if (word == "program") {
      Program program;
      words >> program.pid >> program.users;
      std::getline(words >> std::ws, program.name);
      status.programs.push_back(program);
    } else if (word == "socket") {
      std::getline(words >> std::ws, status.socket);
    } else if (word == "holder") {
      std::getline(words >> std::ws, status.holder);
    } else if (word == "users") {
      words >> status.users;
    } else if (word == "receipt") {
      words >> word;
      if (word == "open") words >> status.receipt_owner;
    }
  }
  return status;
}

}  // namespace

// Only the exact value "off" keeps the register in each program; an unset or empty variable, or
// "OFF", leaves it shared.
bool RegisterIsShared() {
  const char* mode = std::getenv("VEXLA_SERVICE");
  return mode == nullptr || std::strcmp(mode, "off") != 0;
}

void RunServiceStatus(const Context& context) {
  SelectSettingsFile(context.options);
  const std::string file = SettingsFile();
  Status status = ReadStatus();
  // A mistyped path has no service either: say that the file is missing, not that it is idle.
  // A register whose books are not saved yet has no file, and its service runs all the same.
  if (std::string problem = SettingsFileProblem(file); !problem.empty() && !status.running) {
    FailWith(problem);
  }
  // Without a service the books may still be held, by a program with the register in process.
  if (!status.running) status.holder = platform::RegisterHolder(platform::ResolvedPath(file));
  if (context.json) {
    nlohmann::json programs = nlohmann::json::array();
    for (const Program& program : status.programs) {
      programs.push_back(
          {{"pid", program.pid}, {"program", program.name}, {"users", program.users}});
    }
    EmitJson({{"settings", file},
              {"running", status.running},
              {"socket", status.socket},
              {"holder", status.holder},
              {"programs", programs},
              {"users", status.users},
              {"receipt_open", status.receipt_owner != 0},
              {"receipt_owner", status.receipt_owner}});
    return;
  }
  if (!status.running) {
    std::cout << "register service of " << file << ": not running\n";
    if (!status.holder.empty()) std::cout << "holder of the books: " << status.holder << '\n';
    std::cout << std::flush;
    return;
  }
  std::cout << "register service of " << file << ": running\n"
            << "socket: " << status.socket << '\n'
            << "holder of the books: " << status.holder << '\n';
  for (const Program& program : status.programs) {
    std::cout << "program " << program.pid << " (" << program.name << "): " << program.users
              << (program.users == 1 ? " user\n" : " users\n");
  }
  std::cout << "users: " << status.users << '\n'
            << "receipt: "
            << (status.receipt_owner != 0
                    ? "open (program " + std::to_string(status.receipt_owner) + ")"
                    : std::string("none"))
            << '\n'
            << std::flush;
}

std::optional<ServiceFinding> CheckRegisterService() {
  if (!RegisterIsShared()) return std::nullopt;
  const std::string program = vexla_service_program();
  std::vector<char> text(65536);
  const int size = vexla_service_status(text.data(), static_cast<int>(text.size()));
  if (size < 0) {
    return ServiceFinding{
        true, std::string("the register service cannot be asked: ") + vexla_last_error_text(),
        "do what the reason says; a service that does not answer is stopped with kill (it ends "
        "by itself when no program is attached)"};
  }
  if (access(program.c_str(), X_OK) != 0) {
    return ServiceFinding{true, "the register service program " + program + " cannot be run",
                          "install vexla-registerd beside libvexla.so or name it in "
                          "VEXLA_SERVICE_PROGRAM (VEXLA_SERVICE=off keeps the register in "
                          "each program)"};
  }
  return ServiceFinding{false,
                        size > 0
                            ? "register service: running (" + program + ")"
                            : "register service: starts on the first attachment (" + program + ")",
                        ""};
}

}  // namespace vexla::cli
