/*
 * Runs a separate cupsd out of a temporary folder and drives it through shell tools and libcups.
 * Construction finds the program, writes two configuration files and launches it; a restart
 * repeats only the launch, so what the server keeps in that folder carries over. The process id is
 * the shared state: positive while a child is held, -1 otherwise, with a stored reason when a
 * start fails. A test adds a queue, prints to it, then waits for its jobs before it reads the
 * output or the titles.
 */
#include "support/cupsd.h"

#include <cups/cups.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <utility>

namespace vexla::testing {

namespace {

// Bounds on waiting for the server: generous, since a loaded machine running tests in
// parallel may be slow; a healthy server needs well under a second for each.
constexpr auto kStartLimit = std::chrono::seconds(30);
constexpr auto kJobLimit = std::chrono::seconds(60);
constexpr auto kStopLimit = std::chrono::seconds(10);
// The pause between two looks in the start, stop and job loops, so each notices a change at most
// about this much late.
constexpr auto kPollInterval = std::chrono::milliseconds(50);

// The administration tools live in sbin, which a test's PATH may lack.
constexpr const char kToolPath[] = "PATH=\"$PATH:/usr/sbin:/sbin:/usr/local/sbin\" ";

// The shell's own lookup prints the path and a newline; the newline must go, because the path is
// later handed to execl as it is. Empty when nothing is found.
std::string FindCupsd() {
  std::string found = RunCommand(std::string(kToolPath) + "command -v cupsd");
  while (!found.empty() && (found.back() == '\n' || found.back() == ' ')) found.pop_back();
  return found;
}

// Copies the job's PDF to the device unchanged. cupsd writes nothing to a file: device when
// no filter runs at all, so a pass-through must be a program of its own; this one needs no
// filter package installed.
constexpr const char kPassThroughFilter[] =
    "#!/bin/sh\n"
    "# cupsd runs a filter as: job user title copies options [file]\n"
    "if [ -n \"$6\" ]; then exec cat \"$6\"; else exec cat; fi\n";

// A PostScript printer description whose one filter hands a PDF job to the device through
// the pass-through filter, and three page sizes to choose the default from.
std::string PassThroughPpd(const std::string& filter, const std::string& media) {
  struct Size {
    const char* name;
    int width;
    int height;
  };
  // Sizes are in whole points, 72 to the inch: 80 mm is 226.8 and becomes 227, 200 mm is 566.9 and
  // becomes 567. The media argument is not checked against these names.
  const Size sizes[] = {{"A4", 595, 842}, {"Letter", 612, 792}, {"X80MMY200MM", 227, 567}};
  std::string ppd =
      "*PPD-Adobe: \"4.3\"\n"
      "*FormatVersion: \"4.3\"\n"
      "*FileVersion: \"1.0\"\n"
      "*LanguageVersion: English\n"
      "*LanguageEncoding: ISOLatin1\n"
      "*PCFileName: \"VEXLATST.PPD\"\n"
      "*Manufacturer: \"Vexla\"\n"
      "*Product: \"(Vexla Test)\"\n"
      "*ModelName: \"Vexla Test PDF\"\n"
      "*ShortNickName: \"Vexla Test PDF\"\n"
      "*NickName: \"Vexla Test PDF\"\n"
      "*PSVersion: \"(3010.000) 0\"\n"
      "*LanguageLevel: \"3\"\n"
      "*ColorDevice: False\n"
      "*DefaultColorSpace: Gray\n"
      "*FileSystem: False\n"
      "*Throughput: \"1\"\n"
      "*LandscapeOrientation: Plus90\n"
      "*TTRasterizer: Type42\n"
      "*cupsFilter2: \"application/pdf application/vnd.vexla-pdf 0 " +
      filter + "\"\n";
  // The four size sections grow side by side in one loop and are joined at the end, because each
  // OpenUI group must hold all its choices before its CloseUI.
  std::string page_size =
      "*OpenUI *PageSize/Media Size: PickOne\n*OrderDependency: 10 AnySetup *PageSize\n"
      "*DefaultPageSize: " +
      media + "\n";
  std::string page_region =
      "*OpenUI *PageRegion: PickOne\n*OrderDependency: 10 AnySetup *PageRegion\n"
      "*DefaultPageRegion: " +
      media + "\n";
  std::string area = "*DefaultImageableArea: " + media + "\n";
  std::string dimension = "*DefaultPaperDimension: " + media + "\n";
  for (const Size& size : sizes) {
    std::string name = size.name;
    std::string w = std::to_string(size.width);
    std::string h = std::to_string(size.height);
    std::string code = "\"<</PageSize[" + w + " " + h + "]/ImagingBBox null>>setpagedevice\"\n";
    page_size += "*PageSize " + name + ": " + code;
    page_region += "*PageRegion " + name + ": " + code;
    area += "*ImageableArea " + name + ": \"0 0 " + w + " " + h + "\"\n";
    dimension += "*PaperDimension " + name + ": \"" + w + " " + h + "\"\n";
  }
  page_size += "*CloseUI: *PageSize\n";
  page_region += "*CloseUI: *PageRegion\n";
  return ppd + page_size + page_region + area + dimension;
}

}  // namespace

// Reads the pipe to its end before pclose, so a command with much output cannot block on a full
// pipe while it is being waited for.
std::string RunCommand(const std::string& command, int* status) {
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) {
    if (status != nullptr) *status = -1;
    return output;
  }
  char buffer[4096];
  std::size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, got);
  int result = pclose(pipe);
  // A command ended by a signal has no exit code and gives -1, the same value as a failed popen.
  if (status != nullptr) *status = WIFEXITED(result) ? WEXITSTATUS(result) : -1;
  return output;
}

// Inside single quotes the shell takes everything literally except the quote itself, so that one
// closes the word, adds an escaped quote and opens it again: it's becomes 'it'\''s'. An empty word
// becomes '' and still counts as an argument.
std::string ShellQuote(const std::string& word) {
  std::string quoted = "'";
  for (char c : word) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

// pdftotext crops in pixels at 72 to the inch by default, so points can be passed directly. The
// casts drop fractions: a margin of 28.8 on a page 595 wide gives -x 28 and -W 537 (from 537.4).
// The final dash sends the text to standard output, where RunCommand collects it.
std::string PdfLayoutText(const std::string& pdf, double char_points, double margin_points,
                          double page_width_points, double page_height_points) {
  char crop[160];
  std::snprintf(crop, sizeof crop, "-fixed %.4f -x %d -y %d -W %d -H %d", char_points,
                static_cast<int>(margin_points), static_cast<int>(margin_points),
                static_cast<int>(page_width_points - 2 * margin_points),
                static_cast<int>(page_height_points - 2 * margin_points));
  return RunCommand("pdftotext -layout " + std::string(crop) + " " + ShellQuote(pdf) + " -");
}

// The socket path is built from dir_, so dir_ must stay declared before socket_ in the class. An
// early return leaves pid_ at -1 and the reason in why_not_. cupsd_ is set only once the
// configuration is written, which is how Restart() knows there is something to launch.
PrivateCupsd::PrivateCupsd(std::string log_level)
    : log_level_(std::move(log_level)), socket_(dir_.file("cups.sock")) {
  if (geteuid() != 0) {
    why_not_ = "the private cupsd needs root (CI runs the CUPS tests as root)";
    return;
  }
  std::string cupsd = FindCupsd();
  if (cupsd.empty()) {
    why_not_ = "cupsd is not installed (Debian package cups-daemon)";
    return;
  }
  if (!WriteConfiguration()) {
    why_not_ = "cannot write the private cupsd configuration";
    return;
  }
  cupsd_ = cupsd;
  Launch();
}

bool PrivateCupsd::Restart() {
  Stop();
  if (cupsd_.empty()) return false;
  Launch();
  return ready();
}

// The -f option keeps cupsd in the foreground, so the forked child stays the server and pid_ can
// be used to signal it and wait for it.
void PrivateCupsd::Launch() {
  const std::string& cupsd = cupsd_;
  std::string conf = dir_.file("conf/cupsd.conf");
  std::string files = dir_.file("conf/cups-files.conf");
  std::string out = dir_.file("log/cupsd.out");
  pid_ = fork();
  if (pid_ == 0) {
    int null_in = open("/dev/null", O_RDONLY);
    // Opened for appending, so the output of a restarted server follows that of the earlier run.
    int log = open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (null_in >= 0) dup2(null_in, 0);
    if (log >= 0) {
      dup2(log, 1);
      dup2(log, 2);
    }
    execl(cupsd.c_str(), "cupsd", "-f", "-c", conf.c_str(), "-s", files.c_str(),
          static_cast<char*>(nullptr));
    // Reached only when execl fails. _exit skips the exit handlers and stream buffers copied from
    // the test process, which must not run twice.
    _exit(127);
  }
  if (pid_ < 0) {
    why_not_ = "cannot start cupsd";
    return;
  }
  if (!WaitForSocket()) {
    why_not_ = "cupsd did not start: " + Log();
    Stop();
    return;
  }
  // Set only after the server has answered; commands this process starts later inherit it too.
  setenv("CUPS_SERVER", socket_.c_str(), 1);
  unsetenv("LPDEST");
  unsetenv("PRINTER");
  // libcups keeps the server it read first; make it read the variable again.
  cupsSetServer(nullptr);
}

PrivateCupsd::~PrivateCupsd() {
  Stop();
  unsetenv("CUPS_SERVER");
  cupsSetServer(nullptr);
}

bool PrivateCupsd::WriteConfiguration() {
  namespace fs = std::filesystem;
  std::error_code error;
  // Filters run as the unprivileged "lp" user and must reach the spool inside the folder.
  fs::permissions(dir_.path(), fs::perms(0755), error);
  // Parents come before their subfolders. The folders must exist before the launch, since the
  // configuration below names them.
  for (const char* sub :
       {"conf", "conf/ppd", "conf/ssl", "spool", "spool/tmp", "cache", "state", "log"}) {
    fs::create_directories(dir_.path() / sub, error);
    if (error) return false;
  }
  const std::string root = dir_.path().string();
  // FileDevice Yes lets queues use file: devices, which AddQueue() depends on.
  WriteFile(dir_.file("conf/cups-files.conf"),
            "ServerRoot " + root + "/conf\n" + "RequestRoot " + root + "/spool\n" + "TempDir " +
                root + "/spool/tmp\n" + "CacheDir " + root + "/cache\n" + "StateDir " + root +
                "/state\n" + "ErrorLog " + root + "/log/error_log\n" + "AccessLog " + root +
                "/log/access_log\n" + "PageLog " + root + "/log/page_log\n" + "Printcap " + root +
                "/state/printcap\n" +
                "FileDevice Yes\n"
                "SystemGroup root\n");
  // MaxLogSize 0 turns log rotation off, so error_log keeps everything Log() may need to show.
  WriteFile(dir_.file("conf/cupsd.conf"),
            "LogLevel " + log_level_ +
                "\n"
                "MaxLogSize 0\n"
                // A job's document stays in the spool, where a test reads what a raw job
                // carried: cupsd writes nothing of it to a file: device.
                "PreserveJobFiles Yes\n"
                "Listen " +
                socket_ +
                "\n"
                "Browsing No\n"
                "BrowseLocalProtocols none\n"
                "DefaultShared No\n"
                "WebInterface No\n"
                "DefaultAuthType None\n"
                "<Location />\n"
                "  Order allow,deny\n"
                "  Allow all\n"
                "</Location>\n"
                "<Policy default>\n"
                "  <Limit All>\n"
                "    Order deny,allow\n"
                "  </Limit>\n"
                "</Policy>\n");
  return fs::exists(dir_.path() / "conf/cupsd.conf", error);
}

// True once a connection succeeds. A server that exits early is noticed at the next look instead
// of after the whole limit; waitpid has then reaped it, so pid_ is cleared and a following Stop()
// does nothing.
bool PrivateCupsd::WaitForSocket() {
  auto deadline = std::chrono::steady_clock::now() + kStartLimit;
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return false;
    }
    // The socket file can exist before anyone listens on it, so finding it is not enough: a real
    // connection, given 1000 ms, has to succeed.
    struct stat info {};
    if (stat(socket_.c_str(), &info) == 0 && S_ISSOCK(info.st_mode)) {
      http_t* http = httpConnect2(socket_.c_str(), 0, nullptr, AF_UNSPEC, HTTP_ENCRYPTION_NEVER, 1,
                                  1000, nullptr);
      if (http != nullptr) {
        httpClose(http);
        return true;
      }
    }
    std::this_thread::sleep_for(kPollInterval);
  }
  return false;
}

// Does nothing without a child, so it can be called repeatedly and again from the destructor.
void PrivateCupsd::Stop() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  auto deadline = std::chrono::steady_clock::now() + kStopLimit;
  int status = 0;
  while (waitpid(pid_, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() >= deadline) {
      // SIGKILL cannot be ignored, so the blocking wait after it ends and leaves no zombie.
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
      break;
    }
    std::this_thread::sleep_for(kPollInterval);
  }
  pid_ = -1;
}

// The command line goes to the shell as it stands, so callers quote its words themselves. The
// CUPS_SERVER prefix reaches only the first command in it.
bool PrivateCupsd::Admin(const std::string& command_line) {
  int status = -1;
  // The tools' words (lpadmin warns that drivers are deprecated) go to the log.
  RunCommand(std::string(kToolPath) + "CUPS_SERVER=" + ShellQuote(socket_) + " " + command_line +
                 " >>" + ShellQuote(dir_.file("log/admin.log")) + " 2>&1",
             &status);
  return status == 0;
}

bool PrivateCupsd::AddQueue(const std::string& name, const std::string& output,
                            const std::string& media) {
  std::string filter = dir_.file("pdf-passthrough");
  WriteFile(filter, kPassThroughFilter);
  std::error_code error;
  // cupsd executes the filter as a program, so the script needs its execute bits.
  std::filesystem::permissions(filter, std::filesystem::perms(0755), error);
  if (error) return false;
  std::string ppd = dir_.file(name + ".ppd");
  WriteFile(ppd, PassThroughPpd(filter, media));
  // The -E must follow -p: there it enables the queue, while before it lpadmin reads it as a
  // request for encryption. The chain stops at the first command that fails.
  return Admin("lpadmin -p " + ShellQuote(name) + " -E -v " + ShellQuote("file:" + output) +
               " -P " + ShellQuote(ppd)) &&
         Admin("cupsenable " + ShellQuote(name)) && Admin("cupsaccept " + ShellQuote(name));
}

// Polls until no job is active, then judges the whole history of the queue. A negative count, a
// failed query, keeps the loop polling until the limit.
bool PrivateCupsd::WaitForJobs(const std::string& queue) {
  auto deadline = std::chrono::steady_clock::now() + kJobLimit;
  while (std::chrono::steady_clock::now() < deadline) {
    cups_job_t* jobs = nullptr;
    int active = cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, queue.c_str(), 0, CUPS_WHICHJOBS_ACTIVE);
    cupsFreeJobs(active > 0 ? active : 0, jobs);
    if (active == 0) break;
    std::this_thread::sleep_for(kPollInterval);
  }
  cups_job_t* jobs = nullptr;
  int count = cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, queue.c_str(), 0, CUPS_WHICHJOBS_ALL);
  // A queue without jobs gives false, and so does one cancelled, aborted or still unfinished job
  // among completed ones.
  bool completed = count > 0;
  for (int i = 0; i < count; ++i) {
    if (jobs[i].state != IPP_JSTATE_COMPLETED) completed = false;
  }
  cupsFreeJobs(count > 0 ? count : 0, jobs);
  return completed;
}

std::vector<std::string> PrivateCupsd::CompletedJobTitles(const std::string& queue) {
  std::vector<std::string> titles;
  cups_job_t* jobs = nullptr;
  int count = cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, queue.c_str(), 0, CUPS_WHICHJOBS_COMPLETED);
  for (int i = 0; i < count; ++i) {
    // CUPS counts cancelled and aborted jobs as completed in this query, so the state is checked
    // again for each job.
    if (jobs[i].state == IPP_JSTATE_COMPLETED && jobs[i].title != nullptr) {
      titles.emplace_back(jobs[i].title);
    }
  }
  cupsFreeJobs(count > 0 ? count : 0, jobs);
  return titles;
}

// The tools' messages come first, then the server's console output, then its error log.
std::string PrivateCupsd::Log() const {
  return ReadFile(dir_.file("log/admin.log")) + ReadFile(dir_.file("log/cupsd.out")) +
         ReadFile(dir_.file("log/error_log"));
}

}  // namespace vexla::testing
