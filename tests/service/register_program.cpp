/*
 * Runs the register client and the vexla command as child processes for tests and finds the
 * services they leave running. A RegisterProgram forks once and then lives on two pipes: Send
 * writes a command line, Answer reads lines through buffer_ until one begins with the command's
 * word, and the destructor closes the pipes and reaps the child. RunVexlaWith instead runs one
 * command to its end and collects its output. Both build their environment from
 * ProgramEnvironment, so the settings file path ties a program, its socket and the processes found
 * in /proc together.
 */
#include "service/register_program.h"

#include "exports/service/socket_place.h"
#include "platform/register_lock.h"

#include "support/other_users.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace vexla::testing {

namespace {

// The service beside the library: a service started by a program of another user is a copy too.
const ProgramsForOtherUsers& OtherUsersPrograms() {
  // Built on first use and shared until the test process exits. The constructor below reaches it
  // before fork, so a child never builds a set of its own.
  static const ProgramsForOtherUsers programs(VEXLA_BINARY_DIR,
                                              {VEXLA_REGISTER_CLIENT, VEXLA_SERVICE_PROGRAM_PATH,
                                               std::string(VEXLA_BINARY_DIR) + "/vexla"});
  return programs;
}

}  // namespace

std::string ForOtherUsers(const std::string& program) {
  return OtherUsersPrograms().Path(program);
}

const std::vector<std::string>& OtherUsersEnvironment() {
  return OtherUsersPrograms().environment();
}

std::vector<gid_t> GroupsOf(uid_t user, gid_t& primary) {
  // Set before the lookup, so that a uid without an entry, say 12345, leaves with group 12345 and
  // an empty list.
  primary = user;
  const passwd* entry = getpwuid(user);
  if (entry == nullptr) return {};
  primary = entry->pw_gid;
  int count = 64;
  std::vector<gid_t> groups(static_cast<std::size_t>(count));
  // When the list is too short, getgrouplist returns -1 and puts the needed size in count: with 70
  // groups the first call fails, count becomes 70 and the second call fills them. With 3 groups,
  // the last resize cuts the 64 slots to 3.
  if (getgrouplist(entry->pw_name, entry->pw_gid, groups.data(), &count) < 0) {
    groups.resize(static_cast<std::size_t>(count));
    getgrouplist(entry->pw_name, entry->pw_gid, groups.data(), &count);
  }
  groups.resize(static_cast<std::size_t>(count));
  return groups;
}

bool BecomeUser(uid_t user, gid_t primary, const std::vector<gid_t>& groups) {
  // The uid goes last: once it is given up, the process may no longer set its groups. A failing
  // step stops the chain, so the uid is not changed with the wrong groups.
  return setgroups(groups.size(), groups.data()) == 0 && setgid(primary) == 0 && setuid(user) == 0;
}

RegisterProgram::RegisterProgram(const std::string& settings_file,
                                 std::vector<std::string> environment,
                                 const std::function<void()>& before_exec,
                                 std::optional<uid_t> user) {
  if (user) {
    const std::vector<std::string>& extra = OtherUsersPrograms().environment();
    // Put in front so that the caller's own entries come later in the loop below and win over
    // these when names repeat.
    environment.insert(environment.begin(), extra.begin(), extra.end());
  }
  int in[2], out[2];
  // Close-on-exec keeps these descriptors out of programs started later; one holding a copy of
  // in[1] would keep this program's stdin from reaching end of file. The dup2 copies in the child
  // do not carry the flag.
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  const std::string folder = settings_file.substr(0, settings_file.rfind('/'));
  std::vector<std::string> env = ProgramEnvironment(folder, settings_file);
  for (std::string& entry : environment) {
    // The prefix includes the '=', so "TZ=UTC-14" replaces "TZ=UTC" but would leave a "TZDIR="
    // entry alone. Each entry must hold an '='.
    const std::string prefix = entry.substr(0, entry.find('=') + 1);
    std::erase_if(env, [&](const std::string& e) { return e.starts_with(prefix); });
    env.push_back(std::move(entry));
  }
  std::vector<char*> cenv;
  // These pointers reach into the strings of env, which must not change from here until execve.
  for (std::string& entry : env) cenv.push_back(entry.data());
  cenv.push_back(nullptr);
  std::string program =
      user ? OtherUsersPrograms().Path(VEXLA_REGISTER_CLIENT) : std::string(VEXLA_REGISTER_CLIENT);
  char* argv[] = {program.data(), nullptr};
  gid_t primary = 0;
  const std::vector<gid_t> groups = user ? GroupsOf(*user, primary) : std::vector<gid_t>();
  pid_ = fork();
  if (pid_ == 0) {
    dup2(in[0], STDIN_FILENO);
    dup2(out[1], STDOUT_FILENO);
    // Runs with stdin and stdout already on the pipes but still under the test's own identity, so
    // it can open files the other user could not.
    if (before_exec) before_exec();
    if (user && !BecomeUser(*user, primary, groups)) _exit(126);
    execve(argv[0], argv, cenv.data());
    _exit(127);
  }
  close(in[0]);
  // While the parent held this write end, ReadLine would never see end of file after the program
  // died.
  close(out[1]);
  to_ = in[1];
  from_ = out[0];
}

RegisterProgram::~RegisterProgram() {
  // Closed before the wait: end of file on its stdin lets a program that reads commands finish,
  // while waiting first could block for good. After Kill, pid_ is -1 and there is nothing left to
  // wait for.
  if (to_ >= 0) close(to_);
  if (from_ >= 0) close(from_);
  if (pid_ > 0) {
    int status;
    waitpid(pid_, &status, 0);
  }
}

void RegisterProgram::Send(const std::string& command) {
  const std::string line = command + "\n";
  if (write(to_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
    throw std::runtime_error("the register program does not read");
  }
}

std::string RegisterProgram::ReadLine() {
  for (;;) {
    // One read may bring several lines or part of one. From "Sklep\nclose 1\n" this call returns
    // "Sklep" and the next returns "close 1" without reading. Text without a line end is not
    // returned when the program ends.
    const std::size_t end = buffer_.find('\n');
    if (end != std::string::npos) {
      std::string line = buffer_.substr(0, end);
      buffer_.erase(0, end + 1);
      return line;
    }
    char chunk[4096];
    const ssize_t got = read(from_, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) throw std::runtime_error("the register program ended");
    buffer_.append(chunk, static_cast<std::size_t>(got));
  }
}

std::string RegisterProgram::Answer(const std::string& command) {
  // For "pay 100" the word is "pay": the line "pay 1" gives "1", a bare "pay" gives "", and other
  // lines go to printed_. An empty result therefore also stands for a program that ended.
  const std::string word = command.substr(0, command.find(' '));
  printed_.clear();
  try {
    for (;;) {
      std::string line = ReadLine();
      if (line == word) return "";
      if (line.starts_with(word + " ")) return line.substr(word.size() + 1);
      printed_ += line + "\n";
    }
  } catch (const std::runtime_error&) {
    return "";
  }
}

std::string RegisterProgram::Do(const std::string& command) {
  Send(command);
  return Answer(command);
}

void RegisterProgram::Kill() {
  kill(pid_, SIGKILL);
  int status;
  waitpid(pid_, &status, 0);
  // Already reaped above, so the destructor must not wait on this pid again. The pipes stay open
  // until then.
  pid_ = -1;
}

std::vector<std::string> ProgramEnvironment(const std::string& folder,
                                            const std::string& settings_file) {
  std::vector<std::string> env = {"VEXLA_INI=" + settings_file,
                                  "VEXLA_WIN_INI=" + folder + "/win.ini",
                                  "CUPS_SERVER=" + folder + "/no-cups.sock",
                                  "HOME=" + folder,
                                  "LANG=C",
                                  "TZ=UTC",
                                  "VEXLA_SERVICE_IDLE_MS=300",
                                  "VEXLA_SERVICE_BUSY_MS=300",
                                  "PATH=/usr/bin:/bin"};
  // The environment is built from nothing, so sanitizer options and the chosen service mode must
  // be copied over by hand.
  for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "VEXLA_SERVICE"}) {
    if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
  }
  return env;
}

std::string ServiceSocket(const std::string& settings_file) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  // Copied because the pointer from getenv may not outlive unsetenv. The variable is missing from
  // the whole process until it is restored.
  const std::string saved = runtime != nullptr ? runtime : "";
  unsetenv("XDG_RUNTIME_DIR");
  std::string why;
  std::string socket = service::UserSocket(platform::ResolvedPath(settings_file), why);
  if (runtime != nullptr) setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
  return socket;
}

VexlaResult RunVexlaWith(const std::string& settings, const std::vector<std::string>& args,
                         const std::function<void(pid_t)>& during,
                         const std::vector<std::string>& extra) {
  int out[2], err[2];
  if (pipe(out) != 0 || pipe(err) != 0) return {};
  std::vector<std::string> env =
      ProgramEnvironment(settings.substr(0, settings.rfind('/')), settings);
  // Appended without replacing, unlike in RegisterProgram: an extra entry should have a name the
  // shared environment lacks, such as XDG_RUNTIME_DIR.
  env.insert(env.end(), extra.begin(), extra.end());
  std::vector<std::string> argv = {std::string(VEXLA_BINARY_DIR) + "/vexla", "--settings",
                                   settings};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> cargv, cenv;
  for (std::string& arg : argv) cargv.push_back(arg.data());
  for (std::string& entry : env) cenv.push_back(entry.data());
  cargv.push_back(nullptr);
  cenv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], STDOUT_FILENO);
    dup2(err[1], STDERR_FILENO);
    close(out[0]);
    close(err[0]);
    execve(cargv[0], cargv.data(), cenv.data());
    _exit(127);
  }
  close(out[1]);
  close(err[1]);
  // Nothing is read until during returns, so a command that prints more than a pipe holds waits
  // for it.
  during(pid);
  VexlaResult result;
  char chunk[4096];
  for (ssize_t got; (got = read(out[0], chunk, sizeof chunk)) > 0;) {
    result.out.append(chunk, static_cast<std::size_t>(got));
  }
  for (ssize_t got; (got = read(err[0], chunk, sizeof chunk)) > 0;) {
    result.err.append(chunk, static_cast<std::size_t>(got));
  }
  close(out[0]);
  close(err[0]);
  int status;
  waitpid(pid, &status, 0);
  // A command ended by a signal has no exit code and reports -1.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

std::vector<pid_t> ServicesOf(const std::string& settings_file) {
  std::vector<pid_t> found;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return found;
  while (dirent* entry = readdir(proc)) {
    const pid_t pid = std::atoi(entry->d_name);
    if (pid <= 0) continue;
    std::ifstream in("/proc/" + std::string(entry->d_name) + "/cmdline");
    std::stringstream text;
    text << in.rdbuf();
    std::string cmdline = text.str();
    for (char& c : cmdline) {
      // Arguments in cmdline each end in a null byte, so the last one gets a trailing space too.
      // The space closing the search text thus matches there, and keeps "vexla.ini" from matching
      // "vexla.ini.other".
      if (c == '\0') c = ' ';
    }
    if (cmdline.find("vexla-registerd --settings " + settings_file + " ") != std::string::npos) {
      // A zombie has no command line; a stopped service still counts.
      found.push_back(pid);
    }
  }
  closedir(proc);
  return found;
}

bool WaitUntilNoService(const std::string& settings_file) {
  // 100 tries 50 ms apart give about 5 seconds, well beyond the 300 ms idle time of
  // ProgramEnvironment.
  for (int i = 0; i < 100; ++i) {
    if (ServicesOf(settings_file).empty()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

}  // namespace vexla::testing
