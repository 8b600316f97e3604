// The print job on the escpos printer: the line printer's mark-up as the printer's emphasis,
// and a register width that no font of the roll holds refused when the job opens.

#include <string>
#include <vector>

#include "platform/error.h"
#include "printer/printer.h"
#include "printer_fixture.h"
#include "support/escpos_decoder.h"
#include "support/temp_dir.h"

namespace vexla::printer {
namespace {

TEST_F(PrinterTest, TheEscposPrinterPrintsTheEmphasisMarkUpBoldOrDoubleHigh) {
  for (const char* emphasis : {"", "wysokie"}) {
    testing::TempDir dir;
    const std::string spool = dir.file("spool.bin");
    WriteSettings("[Drukarka]\nParagony=Kasa 80mm,escpos," + spool + "\nWyroznienie=" + emphasis + "\n");
    ASSERT_EQ(OtworzWydruk(40), 1) << platform::LastError().text;
    ASSERT_EQ(DrukujLinie("!SUMA PLN>|12.50"), 1);
    ASSERT_EQ(DrukujLinie("><!Dzi\xea" "kujemy"), 1);
    ASSERT_EQ(DrukujLinie("zwyk\xb3y"), 1);
    ASSERT_EQ(ZamknijWydruk(), 1);
    const std::string bytes = testing::ReadFile(spool);
    const testing::EscposPrintout out = testing::DecodeEscpos(bytes);
    // The right part lies at the line printer's alignment column, beyond the roll's 48, and a
    // centred line is centred on the roll.
    EXPECT_EQ(out.rows, (std::vector<std::string>{"SUMA PLN", "                   Dziękujemy", "zwykły"}));
    EXPECT_EQ(out.emphasised,
              (std::vector<testing::EscposSpan>{{0, "SUMA PLN"}, {1, "Dziękujemy"}}));
    const std::string on = *emphasis == '\0' ? std::string("\x1b" "E\x01") : std::string("\x1d!\x01");
    EXPECT_NE(bytes.find(on + "SUMA PLN"), std::string::npos) << emphasis;
  }
}

TEST_F(PrinterTest, AWidthNoFontOfTheRollHoldsOpensNoJob) {
  testing::TempDir dir;
  WriteSettings("[Drukarka]\nParagony=Kasa 58mm,escpos," + dir.file("spool.bin") + "\n");
  platform::ClearError();
  EXPECT_EQ(OtworzWydruk(43), 0);
  EXPECT_FALSE(Wydruk().KontekstDrukarki);
  EXPECT_NE(platform::LastError().text.find("43 characters wide fits no font of the 58 mm roll"),
            std::string::npos)
      << platform::LastError().text;
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_EQ(messages_[0].text, kPrinterError);
  EXPECT_EQ(OtworzWydruk(42), 1);
}

}  // namespace
}  // namespace vexla::printer
