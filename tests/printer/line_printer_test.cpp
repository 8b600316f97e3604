#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/gdi.h"
#include "platform/memory.h"
#include "printer/printer.h"
#include "printer_fixture.h"

namespace vexla::printer {
namespace {

using platform::TA_CENTER;
using Strings = std::vector<std::string>;

// With the default recording printer and width 40: W = 130, HORZRES 2400, line height 70.
constexpr int kCentreX = 1200;
std::string Spaces(std::size_t n) {
  return std::string(n, ' ');
}

// One input line and what it must produce: drawn is the text of every TextOut call, and draws is
// how many such calls are made.
struct LineCase {
  std::string text;
  std::string drawn;
  int draws;  // 3 with emphasis
  bool centred;
};

// A leading \xFE is dropped first, then "!" and "><" are taken once each in either order, so the
// second "!" of "!!abc" is text. The first ">|" splits the line, and spaces fill it to 130: "ab
// >|xyz   " gives 2 + 122 + 6. An overlong left part gives way to the right one, yet without ">|"
// nothing is cut, even at 150. When centring, leading spaces are skipped only after the padding is
// worked out, so "><   ab>|xyz" loses three characters and ends up 127 long.
const LineCase kMarkupCases[] = {
    {"abc", "abc", 1, false},
    {" ", " ", 1, false},
    {"  ", "", 1, false},
    {"", "", 1, false},
    {"abc   ", "abc", 1, false},
    {"  abc", "  abc", 1, false},
    {"!abc", "abc", 3, false},
    {"!!abc", "!abc", 3, false},
    {"!><abc", "abc", 3, true},
    {"><!abc", "abc", 3, true},
    {"!><!abc", "!abc", 3, true},
    {"><><abc", "><abc", 1, true},
    {"><  abc  ", "abc", 1, true},
    {"><", "", 1, true},
    {">< ", "", 1, true},  // one space kept, then skipped as a leading space
    {" !abc", " !abc", 1, false},
    {" ><abc", " ><abc", 1, false},
    {"\xFE!abc", "abc", 3, false},
    {"\xFE><abc", "abc", 1, true},
    {"\xFE\xFE"
     "abc",
     "\xFE"
     "abc",
     1, false},
    {"!\xFE"
     "abc",
     "\xFE"
     "abc",
     3, false},
    {"<>abc", "<>abc", 1, false},
    {"abc>|", "abc" + Spaces(127), 1, false},
    {">|xyz", Spaces(127) + "xyz", 1, false},
    {"ab>|xyz", "ab" + Spaces(125) + "xyz", 1, false},
    {"ab   >|xyz   ", "ab" + Spaces(122) + "xyz   ", 1, false},  // only the left text is trimmed
    {"a>|b>|c", "a" + Spaces(125) + "b>|c", 1, false},
    {"!a>|z", "a" + Spaces(128) + "z", 3, false},
    {std::string(128, 'L') + ">|xyz", std::string(127, 'L') + "xyz", 1, false},
    {std::string(150, 'L'), std::string(150, 'L'), 1, false},
    {std::string(150, 'L') + ">|", std::string(130, 'L'), 1, false},
    {"><ab>|xyz", "ab" + Spaces(125) + "xyz", 1, true},
    {"><   ab>|xyz", "ab" + Spaces(122) + "xyz", 1, true},
    {"!><   ab>|xyz", "ab" + Spaces(122) + "xyz", 3, true},
    {">|!abc", Spaces(126) + "!abc", 1, false},
};

// Each case gets its own job, so the line always lands at y 0 and leaves the counters at 1 and 70,
// even when the drawn text is empty. Emphasis repeats the same text at the same position.
TEST_F(PrinterTest, DrawsTheBodyAsTheMarkUpSays) {
  for (const LineCase& c : kMarkupCases) {
    SCOPED_TRACE("text \"" + c.text + "\"");
    Open();
    ASSERT_EQ(DrukujLinie(c.text), 1);
    auto draws = recording().TextOuts();
    ASSERT_EQ(static_cast<int>(draws.size()), c.draws);
    for (const auto& draw : draws) {
      EXPECT_EQ(draw.text, c.drawn);
      EXPECT_EQ(draw.x, c.centred ? kCentreX : 0);
      EXPECT_EQ(draw.y, 0);
      EXPECT_EQ(draw.align, c.centred ? TA_CENTER : platform::TA_LEFT);
    }
    EXPECT_EQ(Wydruk().LicznikLinii, 1);
    EXPECT_EQ(Wydruk().PozycjaY, 70);
    ZamknijWydruk();
  }
}

// The 140 digits exceed the width of 130 by 10, so the first 10 are dropped and no room is left
// for "left".
TEST_F(PrinterTest, RightPartLongerThanTheWidthKeepsItsLastCharacters) {
  std::string right;
  for (int i = 0; i < 140; ++i) right += static_cast<char>('0' + i % 10);
  Open();
  ASSERT_EQ(DrukujLinie("left>|" + right), 1);
  EXPECT_EQ(recording().Texts(), Strings{right.substr(10)});
}

TEST_F(PrinterTest, RightPartEndsAtTheReceiptWidthWhenItIsWider) {
  Open(150);
  ASSERT_EQ(DrukujLinie("a>|z"), 1);
  EXPECT_EQ(recording().Texts(), Strings{std::string("a").append(Spaces(148)).append("z")});
}

TEST_F(PrinterTest, CentringKeepsTheOtherAlignmentFlagsAndRestoresThem) {
  Open();
  const unsigned before = platform::TA_RIGHT | platform::TA_BASELINE | platform::TA_UPDATECP;
  // This call is recorded too, so the recording is cleared after it to keep the indexes below
  // counting from the line's own GetTextAlign.
  platform::SetTextAlign(Dc(), before);
  recording().Clear();
  ASSERT_EQ(DrukujLinie("><abc"), 1);
  EXPECT_EQ(recording().Operations(),
            (Strings{"GetTextAlign", "GetDeviceCaps", "SetTextAlign", "TextOut", "SetTextAlign"}));
  const auto& calls = recording().calls();
  EXPECT_EQ(calls[1].value, platform::HORZRES);
  EXPECT_EQ(calls[2].align, TA_CENTER | platform::TA_BASELINE | platform::TA_UPDATECP);
  EXPECT_EQ(calls[3].align, TA_CENTER | platform::TA_BASELINE | platform::TA_UPDATECP);
  EXPECT_EQ(calls[4].align, before);
  EXPECT_EQ(platform::GetTextAlign(Dc()), before);
}

// A line that is not centred leaves the alignment alone, so no SetTextAlign appears.
TEST_F(PrinterTest, PlainLineReadsAlignmentAndWidthAndDrawsOnce) {
  Open();
  ASSERT_EQ(DrukujLinie("abc"), 1);
  EXPECT_EQ(recording().Operations(), (Strings{"GetTextAlign", "GetDeviceCaps", "TextOut"}));
}

// The failing call is recorded as well, which gives two texts; the third draw is not attempted.
// The failure hits only the second TextOut, so the next line adds three more and the total is 5.
TEST_F(PrinterTest, FailedEmphasisDrawEndsTheDrawingButNotTheLine) {
  Open();
  recording().FailAt("TextOut", 2);
  EXPECT_EQ(DrukujLinie("!abc"), 1);
  EXPECT_EQ(recording().Texts(), (Strings{"abc", "abc"}));
  EXPECT_EQ(Wydruk().LicznikLinii, 1);
  EXPECT_EQ(Wydruk().PozycjaY, 70);
  EXPECT_EQ(DrukujLinie("!def"), 1);  // later lines draw three times again
  EXPECT_EQ(recording().TextOuts().size(), 5u);
}

// The alignment must be put back even when drawing fails, or the lines after it would inherit the
// centring.
TEST_F(PrinterTest, FailedFirstDrawOfACentredLineStillRestoresTheAlignment) {
  Open();
  recording().FailAt("TextOut", 1);
  EXPECT_EQ(DrukujLinie("!><abc"), 1);
  EXPECT_EQ(recording().Operations(),
            (Strings{"GetTextAlign", "GetDeviceCaps", "SetTextAlign", "TextOut", "SetTextAlign"}));
}

TEST_F(PrinterTest, PageBreaksWhenThePageIsFull) {
  platform::RecordingSetup setup;
  setup.vertres = 210;  // three lines of 70
  // The page height is read while the job is opened, so the recording has to be replaced before
  // Open.
  StartRecording(setup);
  Open();
  ASSERT_EQ(Wydruk().LiniiNaStronie, 3);
  for (const char* line : {"1", "2", "3"}) ASSERT_EQ(DrukujLinie(line), 1);
  // Filling the page does not end it: no EndPage follows the third line. The break comes only when
  // a fourth line needs room, so a receipt that exactly fills a page gets no empty page after it.
  EXPECT_EQ(recording().Operations(),
            (Strings{"GetTextAlign", "GetDeviceCaps", "TextOut", "GetTextAlign", "GetDeviceCaps",
                     "TextOut", "GetTextAlign", "GetDeviceCaps", "TextOut"}));
  std::vector<int> ys;
  for (const auto& draw : recording().TextOuts()) ys.push_back(draw.y);
  EXPECT_EQ(ys, (std::vector<int>{0, 70, 140}));
  recording().Clear();
  ASSERT_EQ(DrukujLinie("4"), 1);
  EXPECT_EQ(recording().Operations(), (Strings{"EndPage", "StartPage", "SetBkMode", "GetTextAlign",
                                               "GetDeviceCaps", "TextOut"}));
  EXPECT_EQ(recording().TextOuts().at(0).y, 0);
  EXPECT_EQ(Wydruk().LicznikLinii, 1);
  EXPECT_EQ(Wydruk().PozycjaY, 70);
}

// The break resets the counters before EndPage is tried, and the skipped line is then counted on
// top of that. The next line therefore finds 1 of 2 lines used and is drawn at y 70 with no second
// attempt at a break.
TEST_F(PrinterTest, FailedPageBreakSkipsTheLineButCountsIt) {
  platform::RecordingSetup setup;
  setup.vertres = 140;  // two lines of 70
  StartRecording(setup);
  Open();
  DrukujLinie("1");
  DrukujLinie("2");
  recording().FailAt("EndPage", 1);
  recording().Clear();
  EXPECT_EQ(DrukujLinie("3"), 0);
  EXPECT_EQ(recording().Operations(), Strings{"EndPage"});
  EXPECT_EQ(Wydruk().LicznikLinii, 1);
  EXPECT_EQ(Wydruk().PozycjaY, 70);
  EXPECT_EQ(DrukujLinie("4"), 1);  // fits on the count restarted by the failed break
  EXPECT_EQ(recording().TextOuts().at(0).y, 70);
  EXPECT_TRUE(messages_.empty());
}

// Without a device context the line is refused before anything else happens: the result is 0, with
// no message, and the counters keep the zeros set by the fixture.
TEST_F(PrinterTest, NoJobDrawsNothingAndCountsNothing) {
  EXPECT_EQ(DrukujLinie("abc"), 0);
  EXPECT_TRUE(recording().calls().empty());
  EXPECT_EQ(Wydruk().LicznikLinii, 0);
  EXPECT_EQ(Wydruk().PozycjaY, 0);
  EXPECT_TRUE(messages_.empty());
}

// Globals, because the allocator is installed as a plain function pointer and has nowhere else to
// keep its state.
int allocations = 0;
int failing_allocation = 0;
// Fails exactly one request, counted from 1: with failing_allocation at 2, the first request gets
// memory, the second gets null and later ones succeed again.
void* CountingAllocator(std::size_t size) {
  return ++allocations == failing_allocation ? nullptr : std::malloc(size);
}

// The page is already full when each case starts, so an empty recording proves that the buffers
// are obtained before the page break. A failed line is not counted either, which leaves the page
// full for the next case.
TEST_F(PrinterTest, MissingWorkingBufferShowsOutOfMemoryAndPrintsNothing) {
  struct Case {
    const char* text;
    int failing;  // the right part's buffer is obtained first
  };
  const Case cases[] = {{"abc", 1}, {"abc>|x", 1}, {"abc>|x", 2}};
  platform::RecordingSetup setup;
  setup.vertres = 70;  // one line to a page: the next line would break the page
  StartRecording(setup);
  Open();
  DrukujLinie("first");
  for (const Case& c : cases) {
    messages_.clear();
    recording().Clear();
    allocations = 0;
    failing_allocation = c.failing;
    platform::SetAllocator(&CountingAllocator);
    EXPECT_EQ(DrukujLinie(c.text), 0) << c.text << " " << c.failing;
    platform::SetAllocator(nullptr);
    EXPECT_TRUE(recording().calls().empty()) << c.text;
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_EQ(messages_[0].text, kOutOfMemory);
    EXPECT_EQ(messages_[0].flags, platform::MB_ICONSTOP);
    EXPECT_EQ(Wydruk().LicznikLinii, 1);
    EXPECT_EQ(Wydruk().PozycjaY, 70);
  }
}

TEST_F(PrinterTest, WorkingBuffersAreSizedFromTheAlignmentWidth) {
  std::vector<std::size_t> sizes;
  // A lambda without captures is needed for conversion to a function pointer, and it can reach the
  // local vector only through a static variable.
  static std::vector<std::size_t>* seen;
  seen = &sizes;
  Open();
  platform::SetAllocator([](std::size_t size) -> void* {
    seen->push_back(size);
    return std::malloc(size);
  });
  DrukujLinie("abc>|" + std::string(200, 'r'));
  DrukujLinie(std::string(300, 'l'));
  platform::SetAllocator(nullptr);
  // The right part takes its length plus 10, 200 + 10. The line buffer takes the alignment width
  // or a longer text, plus 10: 130 + 10 for "abc" and 300 + 10 for the long line.
  EXPECT_EQ(sizes, (std::vector<std::size_t>{210, 140, 310}));
}

TEST_F(PrinterTest, TextEndsAtATerminator) {
  Open();
  // The explicit length of 5 carries the zero byte and "cd" into the call; built from the literal
  // alone, the view would already end at "ab".
  ASSERT_EQ(DrukujLinie(std::string_view("ab\0cd", 5)), 1);
  EXPECT_EQ(recording().Texts(), Strings{"ab"});
}

}  // namespace
}  // namespace vexla::printer
