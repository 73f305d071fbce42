/*
 * Replays the recorded inputs of one corpus folder, each as a call sequence against a single
 * loaded and initialised component library, and reports every fault found as a failure of the
 * calling test.
 */
#include "tests/support/call_sequence_replay.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "tests/support/component_library.h"
#include "tests/support/test_paths.h"

namespace orx::test {

void ReplayCallSequences(SequenceTarget target, const std::string& corpusFolder) {
  namespace fs = std::filesystem;
  ComponentLibrary library(SequenceLibraryName(target));
  ASSERT_TRUE(library.Loaded());
  ASSERT_EQ(library.libInit(), QVA_SUCCESS);
  const fs::path folder = fs::path(SourceDir()) / "tests" / "fuzz" / "corpus" / corpusFolder;
  std::vector<fs::path> inputs;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    if (entry.is_regular_file()) inputs.push_back(entry.path());
  }
  // Directory iteration has no fixed order; sorting makes the runs repeatable.
  std::sort(inputs.begin(), inputs.end());
  // Without this check an empty folder would pass with nothing replayed.
  ASSERT_FALSE(inputs.empty()) << "no recorded inputs in " << folder;
  for (const fs::path& path : inputs) {
    SCOPED_TRACE(path.filename().string());
    std::ifstream file(path, std::ios::binary);
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    const CallSequenceResult result = RunCallSequence(target, library.create, library.release, bytes.data(), bytes.size());
    // ADD_FAILURE does not return, so the remaining faults and inputs are still reported.
    for (const std::string& fault : result.faults) ADD_FAILURE() << fault;
  }
}

}  // namespace orx::test
