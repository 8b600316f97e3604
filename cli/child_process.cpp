/*
 * Starts a helper program with its standard output and standard error joined in one pipe, gathers
 * what it writes until the pipe ends or the time is up, then reaps it. Failures come back in the
 * ChildResult: started stays false when the pipe or the spawn fails, and exit_status stays -1
 * after a timeout or a death by signal.
 */
#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string_view>

#include "platform/unique_fd.h"

extern char** environ;

namespace vexla::cli {
namespace {

class SpawnActions {
 public:
  SpawnActions() { posix_spawn_file_actions_init(&actions_); }
  ~SpawnActions() { posix_spawn_file_actions_destroy(&actions_); }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

}  // namespace

ChildResult RunChild(const std::vector<std::string>& argv, int timeout_ms) {
  ChildResult result;
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return result;
  platform::UniqueFd read_end(ends[0]);
  platform::UniqueFd write_end(ends[1]);

  SpawnActions actions;
  // dup2 leaves close-on-exec off on the copies, so the child keeps the pipe as descriptors 1 and
  // 2 while both originals close at its exec.
  posix_spawn_file_actions_adddup2(actions.get(), write_end.get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(actions.get(), write_end.get(), STDERR_FILENO);
  posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);

  // The child speaks the C locale: its words are read, and lpstat translates them.
  std::vector<char*> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string_view variable(*entry);
    if (!variable.starts_with("LC_ALL=") && !variable.starts_with("LC_MESSAGES=") &&
        !variable.starts_with("LANG=") && !variable.starts_with("LANGUAGE=")) {
      environment.push_back(*entry);
    }
  }
  char c_locale[] = "LC_ALL=C";
  environment.push_back(c_locale);
  environment.push_back(nullptr);

  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, args[0], actions.get(), nullptr, args.data(), environment.data()) != 0)
    return result;
  result.started = true;
  // Our own writing end must go, or read would never see the end of the output once the child has
  // exited.
  write_end.reset();

  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  char buffer[4096];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      result.timed_out = true;
      kill(pid, SIGKILL);
      break;
    }
    pollfd watch{read_end.get(), POLLIN, 0};
    // A poll that times out or is interrupted goes back to the top, where the deadline is looked
    // at again.
    if (poll(&watch, 1, static_cast<int>(left.count())) <= 0) continue;
    ssize_t got = read(read_end.get(), buffer, sizeof buffer);
    if (got <= 0) break;
    result.output.append(buffer, static_cast<size_t>(got));
  }
  int status = 0;
  // A killed child is reaped too, so that it leaves no zombie.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!result.timed_out && WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
  return result;
}

}  // namespace vexla::cli
