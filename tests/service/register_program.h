// A register program run as a child process (register_client) on a settings file, talked to
// over pipes: one command line in, one answer line out.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vexla::testing {

class RegisterProgram {
 public:
  // environment: extra NAME=VALUE entries over the test's own. before_exec runs in the child;
  // user, when given, is the identity the program runs under (with the groups of that user's
  // entry; a uid without one gets no other group, and its own number as group).
  RegisterProgram(const std::string& settings_file, std::vector<std::string> environment = {},
                  const std::function<void()>& before_exec = {},
                  std::optional<uid_t> user = std::nullopt);
  ~RegisterProgram();
  RegisterProgram(const RegisterProgram&) = delete;
  RegisterProgram& operator=(const RegisterProgram&) = delete;

  // The answer to command without the command word ("" when the program ended); the lines
  // the program printed before it are kept in printed().
  std::string Do(const std::string& command);
  const std::string& printed() const { return printed_; }
  // Sends a command without waiting for its answer; Answer() reads it later.
  void Send(const std::string& command);
  std::string Answer(const std::string& command);

  void Kill();
  pid_t pid() const { return pid_; }

 private:
  std::string ReadLine();
  pid_t pid_ = -1;
  int to_ = -1;
  int from_ = -1;
  std::string buffer_;
  std::string printed_;
};

// What another user runs for one of this build's programs (the register program, the service
// program, vexla), and the NAME=VALUE entries those copies need.
std::string ForOtherUsers(const std::string& program);
const std::vector<std::string>& OtherUsersEnvironment();

// The primary group (primary, set) and every group of user as its entry gives them (none for a
// uid without an entry: then primary is the uid's own number); BecomeUser takes them and the
// uid, in a child before it runs a program.
std::vector<gid_t> GroupsOf(uid_t user, gid_t& primary);
bool BecomeUser(uid_t user, gid_t primary, const std::vector<gid_t>& groups);

// The environment every program of a test shares: settings file, private system profile,
// no CUPS server, a short idle time of the service.
std::vector<std::string> ProgramEnvironment(const std::string& folder,
                                            const std::string& settings_file);

// The socket where this user's service of settings_file listens, as the programs of
// ProgramEnvironment (no XDG_RUNTIME_DIR) look for it.
std::string ServiceSocket(const std::string& settings_file);

struct VexlaResult {
  int status = -1;
  std::string out, err;
};

// `vexla --settings <settings> args...` with the programs' environment and extra entries;
// during(pid) is called while it runs.
VexlaResult RunVexlaWith(const std::string& settings, const std::vector<std::string>& args,
                         const std::function<void(pid_t)>& during,
                         const std::vector<std::string>& extra = {});

// Pids of the running vexla-registerd processes serving settings_file.
std::vector<pid_t> ServicesOf(const std::string& settings_file);

// Waits (up to a few seconds) until no service of settings_file runs; false if one still does.
bool WaitUntilNoService(const std::string& settings_file);

}  // namespace vexla::testing
