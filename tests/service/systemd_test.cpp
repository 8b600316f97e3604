// The system register's systemd units: they verify, and the service runs on a socket handed
// over by socket activation (LISTEN_FDS), as systemd would start it, by the standard helper:
// for the test's own user, and as the units lay it out, for a cashier of the group vexla.

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "exports/service/socket_place.h"
#include "service/register_program.h"
#include "support/private_run.h"
#include "support/temp_dir.h"

namespace vexla::testing {
namespace {

// The units with the service program of this build in place of the installed one.
std::string UnitsIn(const TempDir& dir) {
  const std::string folder = dir.file("units");
  std::filesystem::create_directories(folder);
  const std::string source = std::string(VEXLA_SOURCE_DIR) + "/install/systemd/";
  WriteFile(folder + "/vexla-registerd.socket", ReadFile(source + "vexla-registerd.socket"));
  WriteFile(folder + "/vexla-registerd.service",
            std::regex_replace(ReadFile(source + "vexla-registerd.service"),
                               std::regex("/usr/bin/vexla-registerd"), VEXLA_SERVICE_PROGRAM_PATH));
  return folder;
}

TEST(SystemRegister, TheUnitsVerify) {
  TempDir dir;
  const std::string units = UnitsIn(dir);
  // The verifier opens the unit's Documentation= manual page: this tree's own.
  std::filesystem::create_directories(dir.file("man/man8"));
  WriteFile(dir.file("man/man8/vexla-registerd.8"),
            ReadFile(std::string(VEXLA_SOURCE_DIR) + "/docs/man/vexla-registerd.8"));
  const std::string command = "MANPATH=" + dir.file("man") + " systemd-analyze verify " + units +
                              "/vexla-registerd.socket " + units + "/vexla-registerd.service > " +
                              dir.file("verify.txt") + " 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0) << ReadFile(dir.file("verify.txt"));
  const std::string service = ReadFile(units + "/vexla-registerd.service");
  for (const char* line : {"User=vexla", "RuntimeDirectory=vexla", "StateDirectory=vexla",
                           "SupplementaryGroups=lp dialout"}) {
    EXPECT_NE(service.find(std::string("\n") + line + "\n"), std::string::npos) << line;
  }
  // The service opens the printer, the drawer and the display itself.
  EXPECT_EQ(service.find("\nPrivateDevices=yes"), std::string::npos);
  const std::string socket = ReadFile(units + "/vexla-registerd.socket");
  EXPECT_NE(socket.find("\nListenSequentialPacket=/run/vexla/registerd.sock\n"), std::string::npos);
  EXPECT_NE(socket.find("\nSocketMode=0660\n"), std::string::npos);
}

// The service started on a socket handed over, as the socket unit does: every program that
// names that socket shares its one register, and no socket of the user's own is made.
TEST(SystemRegister, ServesOnTheSocketSystemdHandsOver) {
  TempDir dir;
  const std::string settings = dir.file("vexla.ini");
  const std::string socket = dir.file("registerd.sock");
  const pid_t activator = fork();
  if (activator == 0) {
    execl("/usr/bin/systemd-socket-activate", "systemd-socket-activate", "--seqpacket", "-l",
          socket.c_str(), "-E", "VEXLA_SERVICE_IDLE_MS=500", VEXLA_SERVICE_PROGRAM_PATH,
          "--settings", settings.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  for (int i = 0; i < 200 && !std::filesystem::exists(socket); ++i) usleep(10000);
  ASSERT_TRUE(std::filesystem::is_socket(socket));
  {
    const std::vector<std::string> system = {"VEXLA_SYSTEM_SOCKET=" + socket};
    RegisterProgram first(settings, system), second(settings, system);
    ASSERT_EQ(first.Do("init"), "1");
    ASSERT_EQ(second.Do("init"), "1");
    EXPECT_EQ(first.Do("users"), "2");
    EXPECT_EQ(second.Do("pay 3"), "1");
    EXPECT_EQ(first.Do("cash"), "3.00=0xcp-2");
    EXPECT_EQ(ServicesOf(settings), std::vector<pid_t>{activator}) << "the helper became it";
    EXPECT_NE(first.Do("status").find(" socket " + socket + "|"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(ServiceSocket(settings)));
    second.Do("shutdown");
    first.Do("shutdown");
  }
  int status = 0;
  waitpid(activator, &status, 0);  // idle, it ends
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_NE(ReadFile(settings).find("W kasie=3\n"), std::string::npos) << ReadFile(settings);
}

// A socket handed over that keeps no message boundaries (a unit of ListenStream=) is refused,
// and the reason goes to the service's standard error, systemd's journal.
TEST(SystemRegister, AStreamSocketHandedOverIsRefusedWithItsReason) {
  TempDir dir;
  const std::string socket = dir.file("registerd.sock");
  const std::string log = dir.file("stderr.txt");
  const pid_t activator = fork();
  if (activator == 0) {
    const int err = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (err < 0 || dup2(err, STDERR_FILENO) < 0) _exit(126);
    execl("/usr/bin/systemd-socket-activate", "systemd-socket-activate", "-l", socket.c_str(),
          VEXLA_SERVICE_PROGRAM_PATH, "--settings", dir.file("vexla.ini").c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
  }
  for (int i = 0; i < 200 && !std::filesystem::is_socket(socket); ++i) usleep(10000);
  // The first connection starts the service.
  const int peer = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socket.c_str());
  EXPECT_EQ(connect(peer, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0)
      << std::strerror(errno);
  int status = 0;
  waitpid(activator, &status, 0);
  close(peer);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
  EXPECT_NE(ReadFile(log).find("vexla-registerd: the socket handed over keeps no message "
                               "boundaries (ListenSequentialPacket=)"),
            std::string::npos)
      << ReadFile(log);
}

// The value of the first key= line of a unit ("" when it has none).
std::string UnitKey(const std::string& unit, const std::string& key) {
  std::smatch found;
  if (!std::regex_search(unit, found, std::regex("(^|\n)" + key + "=([^\n]*)"))) return "";
  return found[2];
}

mode_t Octal(const std::string& text) {
  return static_cast<mode_t>(std::strtoul(text.c_str(), nullptr, 8));
}

bool Quietly(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// A user made for the test by useradd and removed by userdel when it goes, however the test
// ends; a user that was there before is used and kept, and so is a group of its name that was
// there before (userdel takes the user's own group with it: it is made again).
class TestUser {
 public:
  TestUser(std::string name, const std::string& options) : name_(std::move(name)) {
    if (getpwnam(name_.c_str()) != nullptr) return;
    if (const group* kept = getgrnam(name_.c_str())) kept_group_ = kept->gr_gid;
    made_ = Quietly("useradd " + options + " " + name_);
  }
  ~TestUser() {
    if (!made_) return;
    std::error_code ignored;
    // The folder the library makes for the user's own services, which a later user of this
    // uid could not use.
    std::filesystem::remove_all("/tmp/vexla-" + std::to_string(uid()), ignored);
    Quietly("userdel " + name_);
    if (kept_group_ && getgrnam(name_.c_str()) == nullptr) {
      Quietly("groupadd --system --gid " + std::to_string(*kept_group_) + " " + name_);
    }
  }
  TestUser(const TestUser&) = delete;
  TestUser& operator=(const TestUser&) = delete;

  bool exists() const { return getpwnam(name_.c_str()) != nullptr; }
  uid_t uid() const { return getpwnam(name_.c_str())->pw_uid; }
  const std::string& name() const { return name_; }

 private:
  std::string name_;
  bool made_ = false;
  std::optional<gid_t> kept_group_;
};

// The system user vexla, made for the test when missing. Its name is fixed: tests of other
// builds on this machine that make it take turns through a lock, so that none removes it
// under another.
class SystemUser {
 public:
  SystemUser()
      : user_("vexla", std::string("--system --no-create-home --home-dir /nonexistent ") +
                           "--shell /usr/sbin/nologin " +
                           (getgrnam("vexla") != nullptr ? "--gid vexla" : "--user-group")) {}
  const TestUser& user() const { return user_; }
  bool taken() const { return turn_.taken; }

 private:
  // Held from before the user is looked for until after it is removed.
  struct Turn {
    int fd = open((std::filesystem::temp_directory_path() / "vexla-system-user-test.lock").c_str(),
                  O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    bool taken = fd >= 0 && flock(fd, LOCK_EX) == 0;
    ~Turn() {
      if (fd >= 0) close(fd);
    }
  } turn_;
  TestUser user_;
};

// What `vexla --settings settings args...` prints (both streams) run by user with the
// programs' environment.
std::string VexlaAs(const TestUser& user, const std::string& settings, const std::string& args) {
  std::string command =
      "setpriv --reuid=" + user.name() + " --regid=" + user.name() + " --init-groups env -i";
  std::vector<std::string> env =
      ProgramEnvironment(std::filesystem::path(settings).parent_path().string(), settings);
  const std::vector<std::string>& extra = OtherUsersEnvironment();
  env.insert(env.end(), extra.begin(), extra.end());
  // Appended in order: GCC 12 at -O3 takes "literal" + std::string for an overlapping copy.
  for (const std::string& entry : env) command.append(" '").append(entry).append("'");
  command.append(" ")
      .append(ForOtherUsers(std::string(VEXLA_BINARY_DIR) + "/vexla"))
      .append(" --settings ")
      .append(settings)
      .append(" ")
      .append(args)
      .append(" 2>&1");
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char chunk[4096];
    for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) {
      out.append(chunk, got);
    }
    pclose(pipe);
  }
  return out;
}

// Whether what (a descriptor, or -1 with errno set) succeeds run by user in a child. A failure
// other than a refused permission fails the test.
bool SucceedsAs(const TestUser& user, const std::function<int()>& what, const std::string& about) {
  gid_t primary = 0;
  const std::vector<gid_t> groups = GroupsOf(user.uid(), primary);
  const pid_t child = fork();
  if (child == 0) {
    if (!BecomeUser(user.uid(), primary, groups)) _exit(2);
    _exit(what() >= 0 ? 0 : errno == EACCES ? 1 : 3);
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) <= 1) << about << ": " << status;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Whether user may open path for writing.
bool MayWrite(const TestUser& user, const std::string& path) {
  return SucceedsAs(
      user, [&] { return open(path.c_str(), O_WRONLY | O_NOFOLLOW); }, path);
}

// Whether user may make a file in folder, and so replace what lies there.
bool MayMakeFileIn(const TestUser& user, const std::string& folder) {
  const std::string planted = folder + "/planted-by-" + user.name();
  return SucceedsAs(
      user, [&] { return open(planted.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600); },
      planted);
}

// Whether a program of user reaches the listener at socket.
bool Reaches(const TestUser& user, const std::string& socket) {
  return SucceedsAs(
      user, [&] { return service::ConnectSocket(socket, 1000); }, socket);
}

// systemd-socket-activate on listen starting the service unit's ExecStart= as its User= and
// Group= (setpriv, as systemd drops to them) with its Environment=, and the state folder at
// state instead of /var/lib/<StateDirectory=>.
std::vector<std::string> ActivationCommand(const std::string& service_unit,
                                           const std::string& listen, const std::string& state_path,
                                           const std::string& state) {
  std::vector<std::string> argv = {"/usr/bin/systemd-socket-activate", "--seqpacket", "-l", listen};
  std::istringstream assignments(UnitKey(service_unit, "Environment"));
  for (std::string assignment; assignments >> assignment;)
    argv.insert(argv.end(), {"-E", assignment});
  // The sanitizers' options, as the copies for other users need them where they differ.
  const std::vector<std::string>& copies = OtherUsersEnvironment();
  for (const std::string& entry : copies) argv.insert(argv.end(), {"-E", entry});
  for (const std::string name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"}) {
    const bool given = std::any_of(copies.begin(), copies.end(), [&](const std::string& entry) {
      return entry.starts_with(name + "=");
    });
    if (!given && std::getenv(name.c_str()) != nullptr) argv.insert(argv.end(), {"-E", name});
  }
  argv.insert(argv.end(), {"/usr/bin/setpriv", "--reuid=" + UnitKey(service_unit, "User"),
                           "--regid=" + UnitKey(service_unit, "Group"), "--init-groups"});
  std::istringstream exec(UnitKey(service_unit, "ExecStart"));
  std::string word;
  exec >> word;  // the installed program: this build's instead
  argv.push_back(ForOtherUsers(VEXLA_SERVICE_PROGRAM_PATH));
  while (exec >> word)
    argv.push_back(std::regex_replace(word, std::regex("^" + state_path), state));
  return argv;
}

// The activation command run under the unit's mask, stopped as systemd stops a service
// (SIGTERM) when it goes, together with any other service left on the books, so that no
// process of a test user outlives the test.
struct Activated {
  Activated(std::vector<std::string> argv, mode_t mask, std::string settings)
      : books(std::move(settings)) {
    std::vector<char*> cargv;
    for (std::string& arg : argv) cargv.push_back(arg.data());
    cargv.push_back(nullptr);
    pid = fork();
    if (pid == 0) {
      umask(mask);
      execv(cargv[0], cargv.data());
      _exit(127);
    }
  }
  ~Activated() { Stop(); }
  void Stop() {
    if (pid > 0 && kill(pid, SIGTERM) == 0) waitpid(pid, nullptr, 0);
    pid = -1;
    for (const pid_t left : ServicesOf(books)) {
      kill(left, SIGKILL);
      waitpid(left, nullptr, 0);
    }
  }
  std::string books;
  pid_t pid = -1;
};

// The system register as its units lay it out, on a machine without a running init: the
// socket's folder as the socket unit makes it and then as RuntimeDirectory= gives it, the
// state folder of StateDirectory= (the books); the socket made by root (systemd-socket-activate, as
// systemd) with the socket unit's owner and mode; the service program dropped to the unit's user
// and group, under the unit's mask and environment. A cashier (a member of the group) books through
// it from the fixed socket path a program of an installed system uses, and the books and the
// printout are the service user's, out of the cashier's reach; a user outside the group is refused
// with a reason and books nothing.
TEST(SystemRegister, ACashierOfTheGroupBooksThroughTheActivatedService) {
  if (geteuid() != 0)
    GTEST_SKIP() << "needs root to make the users vexla, a cashier and a stranger";
  SystemUser system;
  ASSERT_TRUE(system.taken()) << "no turn at the user vexla";
  if (!system.user().exists()) GTEST_SKIP() << "useradd cannot make the user vexla here";
  const std::string suffix = std::to_string(getpid());
  TestUser cashier("vxcashier" + suffix,
                   "--no-create-home --home-dir /nonexistent "
                   "--shell /usr/sbin/nologin --user-group --groups vexla");
  TestUser stranger(
      "vxstranger" + suffix,
      "--no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin --user-group");
  ASSERT_TRUE(cashier.exists() && stranger.exists()) << "useradd failed";
  const TestUser& vexla = system.user();

  TempDir dir;
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  const std::string source = std::string(VEXLA_SOURCE_DIR) + "/install/systemd/";
  const std::string service_unit = ReadFile(source + "vexla-registerd.service");
  const std::string socket_unit = ReadFile(source + "vexla-registerd.socket");
  ASSERT_EQ(UnitKey(service_unit, "User"), "vexla");
  ASSERT_EQ(UnitKey(socket_unit, "SocketGroup"), "vexla");
  const group* unit_group = getgrnam(UnitKey(service_unit, "Group").c_str());
  ASSERT_NE(unit_group, nullptr);
  const gid_t group_id = unit_group->gr_gid;

  // The state folder: the books, as /var/lib/<StateDirectory> with the unit's mode; its
  // settings set by the administrator (root) before, naming a text printer in it.
  const std::string state_path = "/var/lib/" + UnitKey(service_unit, "StateDirectory");
  const std::string state = dir.file("state");
  std::filesystem::create_directories(state);
  ASSERT_EQ(chown(state.c_str(), vexla.uid(), group_id), 0);
  ASSERT_EQ(chmod(state.c_str(), Octal(UnitKey(service_unit, "StateDirectoryMode"))), 0);
  const std::string books = state + "/vexla.ini";
  const std::string paper = state + "/paper.txt";
  WriteNewSettings(books, "[Drukarka]\nParagony=Text,text," + paper + "\n");
  // The runtime folder, where the socket lies, as the socket unit makes it (root's, of its
  // DirectoryMode=) before the service first starts.
  const std::string listen = UnitKey(socket_unit, "ListenSequentialPacket");
  const std::string runtime = dir.file("run") + "/" + UnitKey(service_unit, "RuntimeDirectory");
  ASSERT_EQ(listen, "/run/" + UnitKey(service_unit, "RuntimeDirectory") + "/registerd.sock");
  std::filesystem::create_directories(runtime);
  ASSERT_EQ(chmod(dir.file("run").c_str(), 0755), 0);
  ASSERT_EQ(chmod(runtime.c_str(), Octal(UnitKey(socket_unit, "DirectoryMode"))), 0);

  PrivateRun run(dir.file("run"));
  ASSERT_TRUE(run.ready()) << "no mount namespace of the test's own: " << std::strerror(errno);

  Activated activated(ActivationCommand(service_unit, listen, state_path, state),
                      Octal(UnitKey(service_unit, "UMask")), books);
  const pid_t activator = activated.pid;
  const std::string socket = dir.file("run") + listen.substr(4);
  for (int i = 0; i < 200 && !std::filesystem::is_socket(socket); ++i) usleep(10000);
  ASSERT_TRUE(std::filesystem::is_socket(socket));
  // As systemd gives it the socket unit's owner and mode once it is made.
  const passwd* socket_user = getpwnam(UnitKey(socket_unit, "SocketUser").c_str());
  ASSERT_NE(socket_user, nullptr);
  ASSERT_EQ(chown(socket.c_str(), socket_user->pw_uid, group_id), 0);
  ASSERT_EQ(chmod(socket.c_str(), Octal(UnitKey(socket_unit, "SocketMode"))), 0);
  // The first program's connection is what starts the service: the cashier must reach the
  // socket in the folder as the socket unit made it, and still once the service's start has
  // given the folder to its user (RuntimeDirectory=), where no cashier may replace the socket.
  EXPECT_TRUE(Reaches(cashier, listen)) << "the socket unit's folder keeps the cashier out";
  ASSERT_EQ(chown(runtime.c_str(), vexla.uid(), group_id), 0);
  ASSERT_EQ(chmod(runtime.c_str(), Octal(UnitKey(service_unit, "RuntimeDirectoryMode"))), 0);
  EXPECT_TRUE(Reaches(cashier, listen)) << "the runtime folder keeps the cashier out";
  EXPECT_FALSE(MayMakeFileIn(cashier, runtime)) << "the cashier may replace the socket";
  EXPECT_FALSE(Reaches(stranger, listen));

  {
    RegisterProgram program(books, {}, {}, cashier.uid());
    ASSERT_EQ(program.Do("init"), "1") << program.Do("error");
    EXPECT_EQ(program.Do("open"), "1") << program.Do("error");
    EXPECT_EQ(program.Do("item Chleb 2 4.50 2"), "1") << program.Do("error");
    EXPECT_TRUE(program.Do("close 0").starts_with("1 9.00=")) << program.Do("error");
    EXPECT_EQ(program.Do("pay 3"), "1");
    EXPECT_TRUE(program.Do("cash").starts_with("12.00="));
    const std::string status = program.Do("status");
    EXPECT_NE(status.find("socket " + listen + "|"), std::string::npos) << status;
    EXPECT_NE(status.find("holder pid " + std::to_string(activator) + " "), std::string::npos)
        << status;
    const std::string shown = VexlaAs(cashier, books, "service status");
    EXPECT_NE(shown.find("socket: " + listen + "\n"), std::string::npos) << shown;
    EXPECT_NE(shown.find("holder of the books: pid " + std::to_string(activator) + " "),
              std::string::npos)
        << shown;
    program.Do("shutdown");
  }
  // The cashier's own vexla command closes the shift: it takes no turn on a file it may not
  // make, and the start of the next shift is kept by the service.
  const std::string report = VexlaAs(cashier, books, "shift-report Ala");
  EXPECT_NE(report.find("shift report printed"), std::string::npos) << report;
  EXPECT_EQ(ServicesOf(books), std::vector<pid_t>{activator}) << "only the activated service";
  // A batch of receipts leaves its mark for a run that resumes it: kept by the service too.
  const std::string batch = dir.file("batch.jsonl");
  const std::string receipt_line =
      R"({"items": [{"name": "Woda", "quantity": 1, "price": 2.50, "class": "A"}]})";
  WriteFile(batch, receipt_line + "\n" + receipt_line + "\n");
  chmod(batch.c_str(), 0644);
  const std::string issued = VexlaAs(cashier, books, "receipt --no-date " + batch);
  EXPECT_EQ(issued.find("vexla:"), std::string::npos) << issued;
  EXPECT_NE(ReadFile(books).find("Ostatnia partia="), std::string::npos) << ReadFile(books);

  {
    // It cannot reach the system register, and a service of its own cannot hold these books.
    RegisterProgram outsider(books, {}, {}, stranger.uid());
    EXPECT_EQ(outsider.Do("init"), "0");
    const std::string error = outsider.Do("error");
    EXPECT_NE(error.find(books + " cannot be reached: "), std::string::npos) << error;
    EXPECT_NE(error.find("Permission denied"), std::string::npos) << error;
    EXPECT_EQ(outsider.Do("pay 5"), "0");
  }
  EXPECT_EQ(ServicesOf(books), std::vector<pid_t>{activator}) << "the stranger started none";

  activated.Stop();
  const std::string kept = ReadFile(books);
  EXPECT_NE(kept.find("W kasie=17\n"), std::string::npos) << kept;
  EXPECT_NE(kept.find("Pocz\xB9tek zmiany=12\n"), std::string::npos) << kept;
  EXPECT_NE(ReadFile(paper).find("Chleb"), std::string::npos) << ReadFile(paper);
  // Written by the service's user: the settings file that root made was replaced by it.
  for (const std::string& name : {std::string("vexla.ini"), std::string("paper.txt")}) {
    struct stat file {};
    ASSERT_EQ(lstat((state + "/" + name).c_str(), &file), 0) << name;
    EXPECT_EQ(file.st_uid, vexla.uid()) << name;
  }
  // The cashier books through the service only: no file of the books, the journal or the
  // locks may be written, and no file may be made in their folder to replace one.
  for (const std::filesystem::directory_entry& entry : std::filesystem::directory_iterator(state)) {
    if (entry.is_regular_file()) {
      EXPECT_FALSE(MayWrite(cashier, entry.path().string()))
          << std::oct << static_cast<unsigned>(entry.status().permissions());
    }
  }
  EXPECT_FALSE(MayMakeFileIn(cashier, state)) << "the cashier may replace the books";
  // With the service gone, the cashier still reads the journal the service wrote (its log and
  // index were left beside it), and changes nothing there.
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(state))
    files.push_back(entry.path());
  const std::string receipt = VexlaAs(cashier, books, "journal show 1");
  EXPECT_NE(receipt.find("Chleb"), std::string::npos) << receipt;
  EXPECT_NE(VexlaAs(cashier, books, "journal verify").find("whole"), std::string::npos);
  std::vector<std::string> after;
  for (const auto& entry : std::filesystem::directory_iterator(state))
    after.push_back(entry.path());
  std::sort(files.begin(), files.end());
  std::sort(after.begin(), after.end());
  EXPECT_EQ(after, files);
}

}  // namespace
}  // namespace vexla::testing
