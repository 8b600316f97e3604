// The settings file as an editor or an administrator may leave it: saved in another encoding,
// in a folder or beside a printer file the user cannot write.

#include <gtest/gtest.h>
#include <iconv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "vexla_process.h"

namespace vexla::testing {
namespace {

namespace fs = std::filesystem;

// UTF-8 text in another encoding, through the C library's converter.
std::string Encoded(const std::string& utf8, const char* encoding) {
  iconv_t cd = iconv_open(encoding, "UTF-8");
  std::string out(utf8.size() * 4 + 8, '\0');
  char* in_ptr = const_cast<char*>(utf8.data());
  size_t in_left = utf8.size();
  char* out_ptr = out.data();
  size_t out_left = out.size();
  EXPECT_NE(iconv(cd, &in_ptr, &in_left, &out_ptr, &out_left), static_cast<size_t>(-1));
  iconv_close(cd);
  out.resize(out.size() - out_left);
  return out;
}

// Books of 500.00 in the drawer and receipt 100 next, with a header in Polish.
std::string Books(const std::string& header, const std::string& line, const std::string& paper) {
  return "[Kasa numer 1]\nW kasie=500\nNumer paragonu=100\n[" + header + "]\nlinia0=" + line +
         "\n[Drukarka]\nParagony=Test,text," + paper + "\n";
}
std::string Utf8Books(const std::string& paper) {
  return Books("Nag\xC5\x82\xC3\xB3wek paragonu", "Sklep \xC5\x81\xC4\x85ka", paper);
}
std::string Cp1250Books(const std::string& paper) {
  return Books("Nag\xB3\xF3wek paragonu", "Sklep \xA3\xB9ka", paper);
}

struct Saved {
  const char* what;
  std::string bytes;
  std::string found;  // what the refusal and the doctor say of it
};
// The books as four editors save them.
std::vector<Saved> Editors(const std::string& paper) {
  const std::string utf8 = Utf8Books(paper);
  return {
      {"UTF-8 with a mark", "\xEF\xBB\xBF" + utf8,
       "begins with a UTF-8 byte-order mark (EF BB BF)"},
      {"UTF-16 LE", "\xFF\xFE" + Encoded(utf8, "UTF-16LE"),
       "begins with a UTF-16 little-endian byte-order mark (FF FE)"},
      {"UTF-16 BE", "\xFE\xFF" + Encoded(utf8, "UTF-16BE"),
       "begins with a UTF-16 big-endian byte-order mark (FE FF)"},
      // "Ł" is C5 81 in UTF-8, and 0x81 is no character of code page 1250.
      {"UTF-8 without a mark", utf8,
       "holds the byte 0x81 on line 5, which code page 1250 does not define (UTF-8 text)"},
  };
}

constexpr const char* kReceipt = R"({"items": [{"name": "Woda", "price": 2.5, "class": "A"}]})";

// Saved by an editor in another encoding, the books are refused, never started again beside the
// old ones; the doctor's command converts the file so that the books go on where they were.
TEST_F(VexlaCli, AFileInAnotherEncodingIsRefusedAndTheDoctorsCommandMendsIt) {
  for (const Saved& saved : Editors(vexla_.paper_file())) {
    SCOPED_TRACE(saved.what);
    WriteNewSettings(vexla_.settings(), saved.bytes);
    WriteFile(vexla_.paper_file(), "");
    VexlaRun run = vexla_.Run({"receipt", "--no-date"}, kReceipt);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(
        run.err.find(vexla_.settings() + " " + saved.found + ": it is not code page 1250 text"),
        std::string::npos)
        << run.err;
    EXPECT_EQ(run.err.find(saved.found), run.err.rfind(saved.found)) << "told once: " << run.err;
    EXPECT_EQ(ReadFile(vexla_.settings()), saved.bytes);
    EXPECT_EQ(vexla_.paper(), "");
    // Nor do the commands that only look show its books as empty books.
    run = vexla_.Run({"cash"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find(saved.found), std::string::npos) << run.err;

    run = vexla_.Run({"doctor"});
    EXPECT_EQ(run.status, 1);
    const std::string finding = "problem: the settings file " + saved.found;
    ASSERT_NE(run.out.find(finding), std::string::npos) << run.out;
    const size_t advice = run.out.find(", or: ", run.out.find(finding));
    ASSERT_NE(advice, std::string::npos) << run.out;
    const std::string command = run.out.substr(advice + 6, run.out.find('\n', advice) - advice - 6);
    ASSERT_EQ(std::system(("cd / && " + command).c_str()), 0) << command;
    EXPECT_EQ(ReadFile(vexla_.settings()), Cp1250Books(vexla_.paper_file())) << command;

    run = vexla_.Run({"receipt", "--no-date"}, kReceipt);
    EXPECT_EQ(run.out, "receipt 100: amount due 2.50\n") << run.err;
    EXPECT_EQ(Ok({"cash"}), "cash in drawer: 502.50\n");
    EXPECT_NE(vexla_.paper().find("Sklep \xC5\x81\xC4\x85ka"), std::string::npos);
  }
}

TEST_F(VexlaCli, ConfigConvertKeepsTheFileAsItWasBeside) {
  int round = 0;
  for (const Saved& saved : Editors(vexla_.paper_file())) {
    SCOPED_TRACE(saved.what);
    WriteFile(vexla_.settings(), saved.bytes);
    std::string backup = vexla_.settings() + ".bak";
    if (round++ > 0) backup.append(".").append(std::to_string(round - 1));
    EXPECT_EQ(Ok({"config", "convert"}), "the settings file " + vexla_.settings() +
                                             " is now code page 1250 text (it " + saved.found +
                                             "); the file as it was is kept in " + backup + "\n");
    EXPECT_EQ(ReadFile(vexla_.settings()), Cp1250Books(vexla_.paper_file()));
    EXPECT_EQ(ReadFile(backup), saved.bytes);
  }
  EXPECT_EQ(Ok({"config", "convert"}),
            "the settings file " + vexla_.settings() + " is code page 1250 text already\n");

  // A character code page 1250 cannot hold is refused, and the file stays as it was.
  const std::string japanese = "\xEF\xBB\xBF[Kasa numer 1]\nW kasie=1\n[x]\nlinia0=\xE6\xBC\xA2\n";
  WriteFile(vexla_.settings(), japanese);
  VexlaRun run = vexla_.Run({"config", "convert"});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err,
            "vexla: convert: line 4 holds \"\xE6\xBC\xA2\", which code page 1250 cannot "
            "hold; nothing was changed\n");
  EXPECT_EQ(ReadFile(vexla_.settings()), japanese);
}

// What a user without the power to pass over permissions is told about places they cannot
// write: the folder or file itself and who may mend it, never the program's own lock file.
TEST_F(VexlaCli, PlacesThatCannotBeWrittenAreNamedWithTheirMend) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give folders to another owner";
  TempDir locked;
  const std::string shared = dir_.file("shared"), printout = dir_.file("printout.txt");
  fs::create_directory(shared);
  ASSERT_EQ(chown(shared.c_str(), 4242, 4242), 0);
  ASSERT_EQ(chmod(shared.c_str(), 0775), 0);
  WriteFile(printout, "");
  ASSERT_EQ(chmod(printout.c_str(), 0444), 0);
  struct Case {
    std::string settings;  // the printer or the books
    std::vector<std::string> args;
    bool locked_folder;  // the settings file lies in a folder nobody may write
    std::string said;    // on standard output (doctor) or error
    std::string never_said;
  } cases[] = {
      {"[Drukarka]\nParagony=Kasa,text," + shared + "/paper.txt\n",
       {"doctor"},
       false,
       "problem: the text device: " + shared +
           "/paper.txt cannot be created: its folder is not "
           "writable\n         join the group ",
       "mkdir"},
      {"[Drukarka]\nParagony=Kasa,text," + printout + "\n",
       {"doctor"},
       false,
       "problem: the text device: " + printout + " cannot be written: every printout fails\n",
       "ok:      the text device"},
      {"[Drukarka]\nParagony=Kasa,text,-\n",
       {"pay-in", "5"},
       true,
       "vexla: the folder " + locked.path().string() +
           " of the settings file cannot be written "
           "(Permission denied): the books are saved there; ",
       ".session"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.said);
    VexlaProgram program(c.locked_folder ? locked : dir_);
    WriteFile(program.settings(), c.settings);
    if (c.locked_folder) chmod(locked.path().c_str(), 0555);
    program.WithoutFilePowers();
    VexlaRun run = program.Run(c.args);
    chmod(locked.path().c_str(), 0755);
    if (run.status == VexlaProgram::kNoPowersDropped) GTEST_SKIP() << "root's file powers stay";
    EXPECT_EQ(run.status, 1);
    const std::string& told = c.args.front() == "doctor" ? run.out : run.err;
    EXPECT_NE(told.find(c.said), std::string::npos) << told;
    EXPECT_EQ(told.find(c.never_said), std::string::npos) << told;
  }
}

}  // namespace
}  // namespace vexla::testing
