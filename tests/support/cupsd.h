// A private cupsd for one test, and the command-line tools the device tests read their
// output with (pdftotext, pdfinfo, lpadmin...).
//
// PrivateCupsd starts cupsd in the foreground with its own configuration, socket, spool, logs
// and state in a temporary folder, points libcups of this process at it (CUPS_SERVER, with
// LPDEST and PRINTER removed) and stops it when destroyed. It needs root (cupsd refuses
// private configurations otherwise) and an installed cupsd: ready() says whether it runs and
// why_not() why not, for GTEST_SKIP.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/devices/cairo_device.h"
#include "support/temp_dir.h"

namespace vexla::testing {

// Runs a shell command; its standard output (standard error goes to the test's log). *status
// is the exit status, or -1 when it did not exit normally.
std::string RunCommand(const std::string& command, int* status = nullptr);
// Quotes a word for the shell.
std::string ShellQuote(const std::string& word);
// The cairo devices' character advance and page margin in points, the unit pdftotext measures in.
inline constexpr double kCairoCharPoints =
    platform::kCairoCharAdvanceUnits * 72.0 / platform::kCairoUnitsPerInch;
inline constexpr double kCairoMarginPoints =
    platform::kCairoMarginUnits * 72.0 / platform::kCairoUnitsPerInch;

// The text of a PDF as `pdftotext -layout` gives it for a page in fixed columns of
// char_points, cropped by margin_points on every side of a page_width x page_height page
// (in points).
std::string PdfLayoutText(const std::string& pdf, double char_points, double margin_points,
                          double page_width_points, double page_height_points);

class PrivateCupsd {
 public:
  // log_level is cupsd's LogLevel: "debug" for tests, whose failures show the server's log;
  // a benchmark takes "warn", the level a server is installed with, so that it measures what a
  // shop's cupsd does with a job rather than the debug log.
  explicit PrivateCupsd(std::string log_level = "debug");
  ~PrivateCupsd();
  PrivateCupsd(const PrivateCupsd&) = delete;
  PrivateCupsd& operator=(const PrivateCupsd&) = delete;

  bool ready() const { return pid_ > 0; }
  const std::string& why_not() const { return why_not_; }
  const std::string& socket() const { return socket_; }
  const TempDir& dir() const { return dir_; }

  // Adds an enabled queue accepting jobs that writes every job to output (a file: device),
  // passing PDF through unchanged; its default media is the PPD size name media
  // (e.g. "A4", "Letter", "X80MMY200MM" as declared by the queue's PPD).
  bool AddQueue(const std::string& name, const std::string& output,
                const std::string& media = "A4");
  // Runs an administration tool against this server (e.g. "cupsreject testq").
  bool Admin(const std::string& command_line);
  // Waits (a bounded time) until every job of queue has left the queue; true when all
  // completed.
  bool WaitForJobs(const std::string& queue);
  // Titles of the completed jobs of queue.
  std::vector<std::string> CompletedJobTitles(const std::string& queue);
  // The server's error log, for failure messages.
  std::string Log() const;
  // Stops the server (SIGTERM, then waits for it); the destructor does it too.
  void Stop();
  // Stops the server and starts it again on the same socket, queues and jobs; true when it
  // is up. The clients' connections to it are closed.
  bool Restart();

 private:
  bool WriteConfiguration();
  void Launch();
  bool WaitForSocket();

  TempDir dir_;
  std::string log_level_;
  std::string socket_;
  std::string why_not_;
  std::string cupsd_;
  pid_t pid_ = -1;
};

}  // namespace vexla::testing
