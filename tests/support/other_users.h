// Programs a test runs under another user. A build tree inside a private folder (a home
// folder, a work folder of 0700) is out of that user's reach: then the programs and the
// build's libvexla libraries are copied into a folder anyone may enter, together with the
// sanitizers' suppressions file the test run names, and removed when the tests end.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace vexla::testing {

class ProgramsForOtherUsers {
 public:
  // binary_dir: the build folder that holds libvexla*; programs: the programs to be run.
  ProgramsForOtherUsers(const std::string& binary_dir, const std::vector<std::string>& programs);
  ~ProgramsForOtherUsers();
  ProgramsForOtherUsers(const ProgramsForOtherUsers&) = delete;
  ProgramsForOtherUsers& operator=(const ProgramsForOtherUsers&) = delete;

  // What to run for one of the programs given at construction.
  std::string Path(const std::string& program) const;
  // NAME=VALUE entries the programs need on top of their environment.
  const std::vector<std::string>& environment() const { return environment_; }

 private:
  std::filesystem::path folder_;  // empty: the build tree is within reach
  std::vector<std::string> environment_;
};

}  // namespace vexla::testing
