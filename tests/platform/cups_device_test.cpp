/*
 * Prints to queues of a private CUPS server and checks what arrives there: job titles, the PDF a
 * queue writes, the spooled bytes, or the error when nothing can arrive. The usual path is to add
 * a queue that writes to a file, open a device context on it, draw, wait for the queue's jobs and
 * only then read the file. Tests of a failure break the queue or the server between opening the
 * context and ending the document.
 */
#include "platform/devices/cups_device.h"

#include <cups/cups.h>
#include <gtest/gtest.h>

#include <algorithm>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/devices/cairo_device.h"
#include "platform/error.h"
#include "platform/gdi.h"
#include "support/cupsd.h"
#include "support/escpos_decoder.h"
#include "support/device_helpers.h"
#include "support/temp_dir.h"

namespace vexla::platform {
namespace {

using vexla::testing::DrawLine;
using vexla::testing::PdfLayoutText;
using vexla::testing::PrintDocument;
using vexla::testing::PrivateCupsd;
using vexla::testing::ReadFile;
using vexla::testing::RunCommand;
using vexla::testing::ShellQuote;
using vexla::testing::TempDir;

using vexla::testing::kCairoCharPoints;
using vexla::testing::kCairoMarginPoints;

// Points libcups of this process at a server for one test.
class ScopedCupsServer {
 public:
  explicit ScopedCupsServer(const std::string& server) {
    // The variable must be set before the reset: passing null makes libcups forget the server name
    // it holds, and the next lookup reads CUPS_SERVER again.
    setenv("CUPS_SERVER", server.c_str(), 1);
    cupsSetServer(nullptr);
  }
  ~ScopedCupsServer() {
    unsetenv("CUPS_SERVER");
    cupsSetServer(nullptr);
  }
  ScopedCupsServer(const ScopedCupsServer&) = delete;
  ScopedCupsServer& operator=(const ScopedCupsServer&) = delete;
};

TEST(CupsWithoutServerTest, MissingSocketNamesNoPrinterAndOpensNoQueue) {
  TempDir dir;
  ScopedCupsServer server(dir.file("no/such/cups.sock"));
  EXPECT_EQ(CupsDefaultPrinter(), "");
  EXPECT_EQ(CreateDC("cups", "testq", nullptr, nullptr), nullptr);
}

class CupsDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp keeps the test body from running, so a machine where no private cupsd starts
    // reports skipped tests, not failures.
    if (!cupsd_.ready()) GTEST_SKIP() << "no private cupsd: " << cupsd_.why_not();
  }

  // Reads whatever the queue wrote last, so call it after WaitForJobs. The page size is in points:
  // 595.276 x 841.89 is A4.
  std::string PdfText(double width_points, double height_points) {
    return PdfLayoutText(output_, kCairoCharPoints, kCairoMarginPoints, width_points,
                         height_points);
  }

  PrivateCupsd cupsd_;
  // Declared after cupsd_ because its initialiser asks that server for its folder; members are
  // initialised in the order of declaration.
  std::string output_ = cupsd_.dir().file("out.pdf");
};

TEST_F(CupsDeviceTest, SubmitsTheDocumentAsOnePdfJobTitledWithItsName) {
  ASSERT_TRUE(cupsd_.AddQueue("testq", output_)) << cupsd_.Log();
  DeviceContext dc(CreateDC("cups", "testq", nullptr, nullptr));
  ASSERT_TRUE(dc) << cupsd_.Log();
  // 210 mm at 300 units an inch are 2480 units; 30 units of margin on both sides leave 2420.
  EXPECT_EQ(GetDeviceCaps(dc.get(), HORZRES), 2420);  // A4 less the margins
  ASSERT_TRUE(PrintDocument(dc.get(), {"PARAGON FISKALNY", "",
                                       "  Chleb \xB3\xB9"
                                       "ka  1,00"}));
  ASSERT_TRUE(cupsd_.WaitForJobs("testq")) << cupsd_.Log();
  EXPECT_EQ(cupsd_.CompletedJobTitles("testq"), std::vector<std::string>{"Vexla"});
  // The CP1250 bytes B3 B9 come back as UTF-8 C5 82 and C4 85, the empty line keeps its row, and
  // pdftotext closes the page with a form feed.
  EXPECT_EQ(PdfText(595.276, 841.89), "PARAGON FISKALNY\n\n  Chleb \xC5\x82\xC4\x85ka  1,00\n\f");
}

TEST_F(CupsDeviceTest, PageTakesTheQueuesDefaultMedia) {
  struct Case {
    const char* media;
    int horzres;
    int char_width;  // a receipt roll gets a smaller font, so that 40 columns fit
    const char* pdf_size;
  };
  // Letter: 8.5 inches are 2550 units, less 60 of margin 2490. The roll: 226.998 points are 945.8
  // units, taken as 946, less 60 gives 886; 886 / 40 is 22.15, so a character gets 22 units.
  const Case cases[] = {
      {"Letter", 2490, kCairoCharAdvanceUnits, "612 x 792 pts"},
      {"X80MMY200MM", 886, 22, "226.998 x 567.014 pts"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.media);
    std::string queue = std::string("q") + c.media;
    ASSERT_TRUE(cupsd_.AddQueue(queue, output_, c.media)) << cupsd_.Log();
    DeviceContext dc(CreateDC("cups", queue.c_str(), nullptr, nullptr));
    ASSERT_TRUE(dc);
    EXPECT_EQ(GetDeviceCaps(dc.get(), HORZRES), c.horzres);
    TEXTMETRIC metrics;
    ASSERT_TRUE(GetTextMetrics(dc.get(), &metrics));
    EXPECT_EQ(metrics.tmAveCharWidth, c.char_width);
    EXPECT_LE(kCairoMinimumColumns * metrics.tmAveCharWidth, c.horzres);
    ASSERT_TRUE(PrintDocument(dc.get(), {"Kasa 1"}));
    // Both queues write to the same file, so without the wait pdfinfo could read the previous
    // case's page.
    ASSERT_TRUE(cupsd_.WaitForJobs(queue)) << cupsd_.Log();
    std::string info = RunCommand("pdfinfo " + ShellQuote(output_));
    EXPECT_NE(info.find(c.pdf_size), std::string::npos) << info;
  }
}

TEST_F(CupsDeviceTest, RefusedJobOrVanishedQueueFailsEndDoc) {
  ASSERT_TRUE(cupsd_.AddQueue("testq", output_)) << cupsd_.Log();
  ASSERT_TRUE(cupsd_.AddQueue("gone", cupsd_.dir().file("gone.pdf"))) << cupsd_.Log();
  // Both contexts are opened while their queues still take jobs; the commands below break the
  // queues afterwards, so the failure has to surface while printing.
  DeviceContext refused(CreateDC("cups", "testq", nullptr, nullptr));
  DeviceContext vanished(CreateDC("cups", "gone", nullptr, nullptr));
  ASSERT_TRUE(refused && vanished);
  ASSERT_TRUE(cupsd_.Admin("cupsdisable testq") && cupsd_.Admin("cupsreject testq"));
  ASSERT_TRUE(cupsd_.Admin("lpadmin -x gone"));
  ClearError();
  EXPECT_FALSE(PrintDocument(refused.get(), {"Kasa 1"}));
  // The server's own reason.
  EXPECT_NE(LastError().text.find("not accepting jobs"), std::string::npos) << LastError().text;
  EXPECT_FALSE(PrintDocument(vanished.get(), {"Kasa 1"}));
  EXPECT_EQ(CreateDC("cups", "gone", nullptr, nullptr), nullptr);
  EXPECT_EQ(ReadFile(output_), "");
}

// The kept connection that a restarted server closed is noticed before the next job is
// sent: that job goes through on a new connection, once.
TEST_F(CupsDeviceTest, ConnectionClosedByARestartedServerIsMadeAnewForTheNextJob) {
  ASSERT_TRUE(cupsd_.AddQueue("testq", output_)) << cupsd_.Log();
  auto print = [](const char* title) {
    DeviceContext dc(CreateDC("cups", "testq", nullptr, nullptr));
    DOCINFO info;
    info.lpszDocName = title;
    return dc && StartDoc(dc.get(), &info) > 0 && StartPage(dc.get()) > 0 &&
           DrawLine(dc.get(), 0, title) && EndDoc(dc.get()) > 0;
  };
  ASSERT_TRUE(print("pierwszy")) << cupsd_.Log();
  ASSERT_TRUE(cupsd_.WaitForJobs("testq")) << cupsd_.Log();
  ASSERT_TRUE(cupsd_.Restart()) << cupsd_.Log();
  ASSERT_TRUE(print("drugi")) << cupsd_.Log();
  ASSERT_TRUE(cupsd_.WaitForJobs("testq")) << cupsd_.Log();
  const std::vector<std::string> titles = cupsd_.CompletedJobTitles("testq");
  // Two would mean the job was sent twice, none that it was lost. The first title is left out of
  // the check.
  EXPECT_EQ(std::count(titles.begin(), titles.end(), "drugi"), 1) << ::testing::PrintToString(titles);
  EXPECT_EQ(PdfText(595.276, 841.89), "drugi\n\f");
}

TEST_F(CupsDeviceTest, ServerGoneByEndDocFailsIt) {
  ASSERT_TRUE(cupsd_.AddQueue("testq", output_)) << cupsd_.Log();
  DeviceContext dc(CreateDC("cups", "testq", nullptr, nullptr));
  ASSERT_TRUE(dc);
  // Stopped after the context was opened, so the open succeeds and the printing is what meets the
  // missing server.
  cupsd_.Stop();
  EXPECT_FALSE(PrintDocument(dc.get(), {"Kasa 1"}));
  EXPECT_EQ(CupsDefaultPrinter(), "");
}

TEST_F(CupsDeviceTest, DefaultDestinationIsTheDefaultPrinter) {
  ASSERT_TRUE(cupsd_.AddQueue("testq", output_)) << cupsd_.Log();
  EXPECT_EQ(CupsDefaultPrinter(), "");  // a server without a default destination
  ASSERT_TRUE(cupsd_.Admin("lpadmin -d testq"));
  EXPECT_EQ(CupsDefaultPrinter(), "testq,cups");
}

TEST_F(CupsDeviceTest, AnEscposPrinterOnACupsPortSendsEachPrintoutAsOneRawJob) {
  ASSERT_TRUE(cupsd_.AddQueue("rawq", output_)) << cupsd_.Log();
  ClearError();
  EXPECT_EQ(CreateDC("escpos", "Kasa 80mm", "cups:noq", nullptr), nullptr);
  EXPECT_NE(LastError().text.find("no CUPS queue noq"), std::string::npos) << LastError().text;
  DeviceContext dc(CreateDC("escpos", "Kasa 80mm", "cups:rawq", nullptr));
  ASSERT_TRUE(dc) << LastError().text;
  ASSERT_TRUE(PrintDocument(dc.get(), {"PARAGON", "Chleb \xB3\xB9" "ka  1,00"}));
  ASSERT_TRUE(cupsd_.WaitForJobs("rawq")) << cupsd_.Log();
  // The spool file holds the document as cupsd received it. Its name counts on this being the
  // server's first job: the refused open of noq above made none.
  const std::string bytes = ReadFile(cupsd_.dir().file("spool/d00001-001"));  // job 1's document
  EXPECT_NE(cupsd_.Log().find("[Job 1] File of type application/vnd.cups-raw queued"),
            std::string::npos);
  EXPECT_EQ(bytes.substr(0, 2), "\x1b@");
  EXPECT_EQ(testing::DecodeEscpos(bytes).rows,
            (std::vector<std::string>{"PARAGON", "Chleb \xC5\x82\xC4\x85ka  1,00"}));
}

}  // namespace
}  // namespace vexla::platform
