#include "service/register_program.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace vexla::testing {

namespace {

namespace fs = std::filesystem;

// Whether every folder above path lets other users pass.
bool OthersMayReach(const fs::path& path) {
  for (fs::path folder = path.parent_path();; folder = folder.parent_path()) {
    struct stat status {};
    if (stat(folder.c_str(), &status) != 0 || (status.st_mode & S_IXOTH) == 0) return false;
    if (folder == folder.root_path()) return true;
  }
}

// The programs a test runs under another user. A build tree inside a private folder is out of
// that user's reach, so then the client, the library, its printers' module and the service are
// copied into a folder anyone may enter, with the sanitizers' suppressions they are told of;
// the copies go when the tests end.
class ProgramsForOtherUsers {
 public:
  ProgramsForOtherUsers() {
    if (OthersMayReach(VEXLA_REGISTER_CLIENT) && OthersMayReach(SuppressionsFile())) {
      client_ = VEXLA_REGISTER_CLIENT;
      return;
    }
    std::string name = (fs::temp_directory_path() / "vexla-programs-XXXXXX").string();
    if (mkdtemp(name.data()) == nullptr) throw std::runtime_error("mkdtemp");
    folder_ = name;
    fs::permissions(folder_, fs::perms(0755));
    const fs::path binaries = VEXLA_BINARY_DIR;
    for (const fs::path& file :
         {fs::path(VEXLA_REGISTER_CLIENT), binaries / "libvexla.so", binaries / "libvexla-devices.so",
          fs::path(VEXLA_SERVICE_PROGRAM_PATH)}) {
      fs::copy_file(file, folder_ / file.filename());
      fs::permissions(folder_ / file.filename(), fs::perms(0755));
    }
    client_ = folder_ / fs::path(VEXLA_REGISTER_CLIENT).filename();
    environment_.push_back("LD_LIBRARY_PATH=" + folder_.string());
    if (const std::string suppressions = SuppressionsFile(); !suppressions.empty()) {
      const fs::path copy = folder_ / "lsan.supp";
      fs::copy_file(suppressions, copy);
      fs::permissions(copy, fs::perms(0644));
      std::string options = std::getenv("LSAN_OPTIONS");
      options.replace(options.find(suppressions), suppressions.size(), copy.string());
      environment_.push_back("LSAN_OPTIONS=" + options);
    }
  }
  ~ProgramsForOtherUsers() {
    std::error_code ignored;
    if (!folder_.empty()) fs::remove_all(folder_, ignored);
  }

  const fs::path& client() const { return client_; }
  const std::vector<std::string>& environment() const { return environment_; }

 private:
  // The suppressions file named in LSAN_OPTIONS, or "".
  static std::string SuppressionsFile() {
    const char* options = std::getenv("LSAN_OPTIONS");
    if (options == nullptr) return "";
    const std::string text = options;
    const std::size_t at = text.find("suppressions=");
    if (at == std::string::npos) return "";
    const std::size_t start = at + std::strlen("suppressions=");
    return text.substr(start, text.find(':', start) - start);
  }

  fs::path folder_;
  fs::path client_;
  std::vector<std::string> environment_;
};

const ProgramsForOtherUsers& OtherUsersPrograms() {
  static const ProgramsForOtherUsers programs;
  return programs;
}

}  // namespace

RegisterProgram::RegisterProgram(const std::string& settings_file,
                                 std::vector<std::string> environment,
                                 const std::function<void()>& before_exec,
                                 std::optional<uid_t> user) {
  if (user) {
    const std::vector<std::string>& extra = OtherUsersPrograms().environment();
    environment.insert(environment.begin(), extra.begin(), extra.end());
  }
  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  const std::string folder = settings_file.substr(0, settings_file.rfind('/'));
  std::vector<std::string> env = ProgramEnvironment(folder, settings_file);
  for (std::string& entry : environment) {
    const std::string prefix = entry.substr(0, entry.find('=') + 1);
    std::erase_if(env, [&](const std::string& e) { return e.starts_with(prefix); });
    env.push_back(std::move(entry));
  }
  std::vector<char*> cenv;
  for (std::string& entry : env) cenv.push_back(entry.data());
  cenv.push_back(nullptr);
  std::string program = user ? OtherUsersPrograms().client().string() : VEXLA_REGISTER_CLIENT;
  char* argv[] = {program.data(), nullptr};
  pid_ = fork();
  if (pid_ == 0) {
    dup2(in[0], STDIN_FILENO);
    dup2(out[1], STDOUT_FILENO);
    if (before_exec) before_exec();
    if (user && (setgroups(0, nullptr) != 0 || setgid(*user) != 0 || setuid(*user) != 0)) {
      _exit(126);
    }
    execve(argv[0], argv, cenv.data());
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  to_ = in[1];
  from_ = out[0];
}

RegisterProgram::~RegisterProgram() {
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
                                  "PATH=/usr/bin:/bin"};
  for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "VEXLA_SERVICE"}) {
    if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
  }
  return env;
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
  for (int i = 0; i < 100; ++i) {
    if (ServicesOf(settings_file).empty()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

}  // namespace vexla::testing
