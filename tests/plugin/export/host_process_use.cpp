/*
 * Drives one export through a host session and measures what the process still holds, so that
 * tests can compare outputs and resource use between exports. The fixture prepares a folder and
 * environment overrides that last from SetUp to TearDown. The measuring helpers only read process
 * state and count through /proc, the dynamic linker and malloc.
 */
#include "tests/plugin/export/host_process_use.h"

#include <dirent.h>
#include <link.h>
#include <malloc.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "host/basic_suite.h"
#include "host/param_store.h"

namespace orx::plugin::test {

void LoadedPluginHostTest::SetUp() {
  PluginTest::SetUp();
  SetDword("Software\\ORX\\AdobePluginCS4", "ShowOnGUI", showOnGui_);
  std::ofstream(dir_ + "/cpuid") << GatePassingProcessorTableText();
  cpuidEnv_ = std::make_unique<orx::test::ScopedEnv>("ORX_CPUID_TABLE", (dir_ + "/cpuid").c_str());
  processorsEnv_ = std::make_unique<orx::test::ScopedEnv>("ORX_PROCESSOR_COUNT", "4");
  std::filesystem::create_directory(dir_ + "/alone");
  std::filesystem::create_directory(dir_ + "/kept");
}

void LoadedPluginHostTest::TearDown() {
  processorsEnv_.reset();
  cpuidEnv_.reset();
  PluginTest::TearDown();
}

void RunExportAndEndSession(host::ExporterSession& session, const host::SourceDescription& source,
                            const host::ExportOptions& options, uint32_t exporterId, const std::string& label,
                            host::ExportOutcome& outcome) {
  std::string error;
  // A failed export is recorded without returning, so the session is still ended and its store
  // dropped before the blocks are counted.
  EXPECT_TRUE(host::RunHostExport(session, source, options, outcome, error)) << label << ": " << error;
  EXPECT_EQ(session.End(), 0) << label;
  host::DropStore(exporterId);
  EXPECT_EQ(host::SuiteRegistry::Instance().liveBlocks(), 0) << label;
}

std::string FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string WithoutMp4Times(std::string bytes) {
  for (const char* box : {"mvhd", "tkhd", "mdhd"}) {
    // `at` is the box type: version and flags take four bytes, so times start at `at + 8`. The
    // bound of 24 covers the longer case, 8 + 16.
    for (size_t at = bytes.find(box); at != std::string::npos && at + 24 <= bytes.size();
         at = bytes.find(box, at + 4)) {
      const size_t timeBytes = bytes[at + 4] == 0 ? 8 : 16;  // version 0: 32-bit times
      bytes.replace(at + 8, timeBytes, timeBytes, '\0');
    }
  }
  return bytes;
}

std::string SidePath(const std::string& path, const char* ending) {
  // "a/out.mp4" with "wav" gives "a/out.wav"; without any dot, rfind's npos + 1 wraps to 0 and
  // only `ending` remains.
  return path.substr(0, path.rfind('.') + 1) + ending;
}

int EntriesIn(const char* folder) {
  int count = 0;
  // For /proc/self/fd the count includes the descriptor opened here, equally in each measurement.
  // A folder that cannot be opened counts 0.
  if (DIR* dir = ::opendir(folder)) {
    while (const dirent* entry = ::readdir(dir)) {
      if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..") ++count;
    }
    ::closedir(dir);
  }
  return count;
}

int LoadedObjects() {
  int count = 0;
  ::dl_iterate_phdr(
      [](dl_phdr_info*, size_t, void* n) {
        ++*static_cast<int*>(n);
        // A nonzero value would stop the iteration early.
        return 0;
      },
      &count);
  return count;
}

ProcessUse MeasureProcess() {
  return {EntriesIn("/proc/self/fd"), EntriesIn("/proc/self/task"), LoadedObjects(),
          ::mallinfo2().uordblks};
}

}  // namespace orx::plugin::test
