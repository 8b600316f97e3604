// The files of a batch, called directly: the outcome list that moves to a file of its own,
// the reading on other threads and the input that notices a change.

#include "batch_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "errors.h"
#include "support/temp_dir.h"

namespace vexla::cli {
namespace {

using vexla::testing::TempDir;

TEST(OutcomeLog, GivesBackEveryReceiptInOrderFromTheFileOrFromMemoryAlone) {
  TempDir dir;
  for (const std::string& folder : {dir.path().string(), std::string("/no/such/folder")}) {
    OutcomeLog log({folder});
    constexpr size_t kCount = 10000;  // past what stays in memory, and not a multiple of it
    for (size_t i = 0; i < kCount; ++i) {
      log.Add({2 * i + 1, {static_cast<int32_t>(i + 7), i * 0.25L, i % 3 == 0}});
    }
    ASSERT_EQ(log.size(), kCount);
    size_t i = 0;
    log.ForEach([&](const IssuedReceipt& issued) {
      if (issued.line != 2 * i + 1 || issued.outcome.number != static_cast<int32_t>(i + 7) ||
          issued.outcome.amount_due != i * 0.25L || issued.outcome.cancelled != (i % 3 == 0)) {
        ADD_FAILURE() << folder << ": receipt " << i << " came back as line " << issued.line;
      }
      ++i;
    });
    EXPECT_EQ(i, kCount) << folder;
  }
}

const std::string kReceipt = R"({"items": [{"name": "Woda", "price": 2.50, "class": "A"}]})";

TEST(ReceiptPrefetch, GivesTheReceiptsFromALineOnThenTheFaultWithItsLine) {
  std::string batch;
  for (int i = 0; i < 100; ++i) batch += kReceipt + "\n";
  std::istringstream good(batch);
  {
    ReceiptPrefetch receipts(good, 41);
    for (size_t line = 41; line <= 100; ++line) {
      std::optional<ReceiptRequest> receipt = receipts.Next();
      ASSERT_TRUE(receipt) << line;
      EXPECT_EQ(receipt->line, line);
    }
    EXPECT_FALSE(receipts.Next());
  }
  std::istringstream bad(batch + "\n{\"items\": 5}\n" + kReceipt + "\n");
  ReceiptPrefetch receipts(bad, 1);
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(receipts.Next());
  try {
    receipts.Next();
    ADD_FAILURE() << "the fault of line 102 was not passed on";
  } catch (const Refusal& refusal) {
    EXPECT_STREQ(refusal.what(), "line 102: \"items\" must be an array");
    EXPECT_EQ(receipts.failed_line(), 102u);
  }
}

// What reading the input one receipt after another gives: the lines of the receipts, then
// the refusal that stopped it ("" for none).
template <typename Reader>
std::pair<std::vector<size_t>, std::string> ReadAll(Reader& reader) {
  std::vector<size_t> lines;
  try {
    while (std::optional<ReceiptRequest> receipt = reader.Next()) lines.push_back(receipt->line);
  } catch (const Refusal& refusal) {
    return {lines, refusal.what()};
  }
  return {lines, ""};
}

TEST(ParallelReceiptReader, ReadsAsOneReaderDoesWhereverTheFaultsLie) {
  // Lines whose receipts are faulty, each of a kind, in parts read at the same time; the
  // first fault in the input is the one told.
  const std::vector<std::vector<size_t>> faults = {
      {}, {1}, {2}, {33}, {40, 5}, {200, 70}, {96, 97}, {299}, {300}};
  for (const std::vector<size_t>& faulty : faults) {
    std::string batch;
    for (size_t line = 1; line <= 300; ++line) {
      const auto fault = std::find(faulty.begin(), faulty.end(), line);
      if (line % 7 == 0) {
        batch += "\n";  // blank
      } else if (fault == faulty.end()) {
        batch += kReceipt + "\n";
      } else {
        batch += (fault - faulty.begin()) % 2 == 0 ? "{\"items\": [\n" : "{\"x\": 1}\n";
      }
    }
    std::istringstream one(batch), parallel(batch);
    ReceiptReader one_reader(one);
    ParallelReceiptReader parallel_reader(parallel);
    const auto expected = ReadAll(one_reader);
    EXPECT_EQ(ReadAll(parallel_reader), expected) << "faults at " << ::testing::PrintToString(faulty);
  }
  // One document is one receipt.
  std::istringstream document("{\n\"items\": [{\"name\": \"a\", \"price\": 1, \"class\": \"A\"}]\n}\n");
  ParallelReceiptReader reader(document);
  EXPECT_EQ(ReadAll(reader), (std::pair<std::vector<size_t>, std::string>{{1}, ""}));
}

TEST(ReceiptPrefetch, StopsWhenLeftBeforeTheEnd) {
  std::string batch;
  for (int i = 0; i < 1000; ++i) batch += kReceipt + "\n";
  std::istringstream input(batch);
  ReceiptPrefetch receipts(input, 1);
  EXPECT_TRUE(receipts.Next());
  // Destroyed with receipts unread: the reading thread ends without being waited for.
}

TEST(BatchInput, ANamedFileIsReadWhereItLiesAndAWriteToItIsNoticed) {
  TempDir dir;
  const std::string file = dir.file("batch.jsonl");
  { std::ofstream(file) << kReceipt << "\n"; }
  BatchInput input(file, {dir.path().string()});
  for (int reading = 0; reading < 2; ++reading) {
    std::string line;
    ASSERT_TRUE(std::getline(input.Rewound(), line)) << reading;
    EXPECT_EQ(line, kReceipt) << reading;
  }
  EXPECT_FALSE(input.Changed());
  { std::ofstream(file, std::ios::app) << kReceipt << "\n"; }
  EXPECT_TRUE(input.Changed());
}

TEST(BatchInput, AMissingFileIsRefusedWithTheReason) {
  try {
    BatchInput input("/no/such/batch.jsonl", {});
    ADD_FAILURE() << "a missing file was opened";
  } catch (const Refusal& refusal) {
    EXPECT_STREQ(refusal.what(), "cannot read /no/such/batch.jsonl: No such file or directory");
  }
}

}  // namespace
}  // namespace vexla::cli
