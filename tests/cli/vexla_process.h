// Runs the built `vexla` program as a child process with a private settings file, a private
// system profile and a CUPS server that does not exist, so no test touches the machine's
// printers or another test's books.
#pragma once

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/other_users.h"
#include "support/temp_dir.h"

namespace vexla::testing {

struct VexlaRun {
  int status = -1;
  std::string out;
  std::string err;
};

class VexlaProgram {
 public:
  // The settings file lies in `folder`; its printer is the text device writing to paper().
  explicit VexlaProgram(const TempDir& folder) : folder_(folder) {}

  std::string settings() const { return folder_.file("vexla.ini"); }
  std::string paper_file() const { return folder_.file("paper.txt"); }
  std::string paper() const { return ReadFile(paper_file()); }
  void UseTextPrinter() const {
    // New books: the journal of earlier ones goes with them.
    WriteNewSettings(settings(), "[Drukarka]\nParagony=Test,text," + paper_file() + "\n");
  }

  // Limits the size of every file the program writes (its printouts among them): a write
  // beyond it fails as on a full device.
  void LimitFileSize(rlim_t bytes) { file_size_limit_ = bytes; }
  // Runs the program without the power to pass over file permissions, as root has it: a file
  // or folder without write permission is then read-only for it too. A run whose powers could
  // not be dropped ends with kNoPowersDropped.
  void WithoutFilePowers() { without_file_powers_ = true; }
  static constexpr int kNoPowersDropped = 123;

  // Runs the program in this folder instead of the test's own.
  void RunIn(const std::string& folder) { working_folder_ = folder; }

  // Sets a variable of the program's environment (e.g. CUPS_SERVER for a private cupsd).
  void SetEnv(const std::string& name, const std::string& value) {
    overrides_.push_back(name + "=" + value);
  }

  // Runs the program as another user, whose group has the same number, as root only.
  void RunAsUser(uid_t user) { user_ = user; }

  // Runs `vexla --settings <file> args...` (or without --settings when with_settings is false).
  VexlaRun Run(const std::vector<std::string>& args, const std::string& input = "",
               bool with_settings = true) const {
    return Wait(Start(args, input, with_settings));
  }

  // Starts the program as Run does, without waiting for it: Wait takes its outcome.
  pid_t Start(const std::vector<std::string>& args, const std::string& input = "",
              bool with_settings = true) const {
    std::string in = folder_.file("stdin"), out = folder_.file("stdout"),
                err = folder_.file("stderr");
    WriteFile(in, input);
    const std::string program = std::string(VEXLA_BINARY_DIR) + "/vexla";
    std::vector<std::string> argv = {user_ != 0 ? OtherUsersPrograms(program).Path(program) : program};
    if (with_settings) argv.insert(argv.end(), {"--settings", settings()});
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> env = {
        "VEXLA_WIN_INI=" + folder_.file("win.ini"), "CUPS_SERVER=" + folder_.file("no-cups.sock"),
        "HOME=" + folder_.path().string(), "LANG=C", "PATH=/usr/bin:/bin"};
    for (const std::string& entry : overrides_) {
      std::string prefix = entry.substr(0, entry.find('=') + 1);
      std::erase_if(env, [&](const std::string& e) { return e.starts_with(prefix); });
      env.push_back(entry);
    }
    // The sanitizers' settings of the test run apply to the program too, and so does where
    // the register lives (VEXLA_SERVICE).
    for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "VEXLA_SERVICE"}) {
      if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
    }
    if (user_ != 0) {
      for (const std::string& entry : OtherUsersPrograms(program).environment()) {
        const std::string prefix = entry.substr(0, entry.find('=') + 1);
        std::erase_if(env, [&](const std::string& e) { return e.starts_with(prefix); });
        env.push_back(entry);
      }
    }

    pid_t pid = fork();
    if (pid == 0) {
      Redirect(in, STDIN_FILENO, O_RDONLY);
      Redirect(out, STDOUT_FILENO, O_WRONLY | O_CREAT | O_TRUNC);
      Redirect(err, STDERR_FILENO, O_WRONLY | O_CREAT | O_TRUNC);
      if (file_size_limit_ != RLIM_INFINITY) {
        signal(SIGXFSZ, SIG_IGN);  // the write fails with EFBIG instead of ending the program
        const rlimit limit = {file_size_limit_, file_size_limit_};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(125);
      }
      if (!working_folder_.empty() && chdir(working_folder_.c_str()) != 0) _exit(124);
      if (without_file_powers_) {
        // Dropped from the bounding set, they are not granted again when root executes.
        for (int power : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER}) {
          if (getuid() == 0 && prctl(PR_CAPBSET_DROP, power, 0, 0, 0) != 0) _exit(kNoPowersDropped);
        }
      }
      if (user_ != 0 && (setgid(user_) != 0 || setuid(user_) != 0)) _exit(123);
      std::vector<char*> cargs, cenv;
      for (auto& a : argv) cargs.push_back(a.data());
      for (auto& e : env) cenv.push_back(e.data());
      cargs.push_back(nullptr);
      cenv.push_back(nullptr);
      execve(cargs[0], cargs.data(), cenv.data());
      _exit(127);
    }
    return pid;
  }

  // What the started program wrote so far on standard output.
  std::string OutputSoFar() const { return ReadFile(folder_.file("stdout")); }

  // Waits for the program Start started; a program ended by a signal has the status -1.
  VexlaRun Wait(pid_t pid) const {
    const std::string out = folder_.file("stdout"), err = folder_.file("stderr");
    VexlaRun run;
    int status = 0;
    if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) {
      run.status = WEXITSTATUS(status);
    }
    run.out = ReadFile(out);
    run.err = ReadFile(err);
    return run;
  }

 private:
  // The program and the service it may start, where another user can run them.
  static const ProgramsForOtherUsers& OtherUsersPrograms(const std::string& program) {
    static const ProgramsForOtherUsers programs(
        VEXLA_BINARY_DIR, {program, std::string(VEXLA_BINARY_DIR) + "/vexla-registerd"});
    return programs;
  }

  static void Redirect(const std::string& path, int target, int flags) {
    int fd = open(path.c_str(), flags, 0600);
    if (fd < 0 || dup2(fd, target) < 0) _exit(126);
    close(fd);
  }

  const TempDir& folder_;
  std::vector<std::string> overrides_;
  rlim_t file_size_limit_ = RLIM_INFINITY;
  std::string working_folder_;
  bool without_file_powers_ = false;
  uid_t user_ = 0;
};

// A register with the text printer writing to paper(), for tests of whole commands.
class VexlaCli : public ::testing::Test {
 protected:
  void SetUp() override { vexla_.UseTextPrinter(); }

  // Runs a command that must succeed and gives its standard output.
  std::string Ok(const std::vector<std::string>& args, const std::string& input = "") {
    VexlaRun run = vexla_.Run(args, input);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    return run.out;
  }

  TempDir dir_;
  VexlaProgram vexla_{dir_};
};

}  // namespace vexla::testing
