// What a batch of receipts leaves in the books, so that a run resumed with --from issues the
// rest of that batch only: the input's fingerprint, the line it began at and the receipt
// number it began with, and once it has ended, where it stopped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <optional>
#include <string>

namespace vexla::cli {

struct BatchMark {
  std::string fingerprint;   // BatchInput::Fingerprint
  size_t from = 1;           // the first line the run issued
  int32_t first_number = 1;  // the receipt number the run's first receipt was to take
  // Set when the run ended: the first line it did not issue (0: none was left) and the
  // next receipt number then.
  std::optional<size_t> stopped_at;
  int32_t next_number = 0;
  std::string file;  // the input as the run named it, for the refusals
};

std::optional<BatchMark> ReadBatchMark(const std::string& settings_file,
                                       const std::string& section);
// Keeps the mark in the register section of the attached register; throws Failure when it
// cannot be written.
void WriteBatchMark(const std::string& settings_file, const BatchMark& mark);

// Refuses a run from the line `from` of the input (its fingerprint given) that would issue a
// receipt of the marked batch again, or that resumes another batch than the marked one.
// `next_number` is the receipt number the books give now, `input` the input from its
// beginning, read to tell the lines of the receipts booked when the marked run did not end.
void RefuseResumingBooked(const BatchMark& mark, const std::string& fingerprint,
                          const std::string& file, size_t from, int32_t next_number,
                          std::istream& input);

}  // namespace vexla::cli
