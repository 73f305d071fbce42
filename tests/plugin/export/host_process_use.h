// What the export tests of a long-running host share: the end of one export in the process,
// an output's bytes (with the MP4 header times that differ from run to run zeroed), the files
// beside it, and what the process holds (descriptors, threads, loaded objects, heap) between
// exports.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <memory>

#include "host/export_command.h"
#include "tests/plugin/plugin_test_fixture.h"
#include "tests/support/orx_test.h"

namespace orx::plugin::test {

// A host that keeps the built plug-in's library loaded: the exporters the "ShowOnGUI" word
// registers, a processor table that passes the plug-in's gate and four processors, both read
// from the environment (the fixture's hooks reach only the plug-in linked into the test), and
// the folders "alone" and "kept" for the outputs of fresh processes and of this one.
class LoadedPluginHostTest : public PluginTest {
 protected:
  explicit LoadedPluginHostTest(uint32_t showOnGui) : showOnGui_(showOnGui) {}
  void SetUp() override;
  void TearDown() override;

 private:
  uint32_t showOnGui_;
  std::unique_ptr<orx::test::ScopedEnv> cpuidEnv_;
  std::unique_ptr<orx::test::ScopedEnv> processorsEnv_;
};

// Runs the session's export and ends the session, dropping the exporter's parameter store; the
// host may then hold no memory block of the plug-in's (`label` names the export in a failure).
void RunExportAndEndSession(host::ExporterSession& session, const host::SourceDescription& source,
                            const host::ExportOptions& options, uint32_t exporterId, const std::string& label,
                            host::ExportOutcome& outcome);

// The whole file; empty when it cannot be read.
std::string FileBytes(const std::string& path);

// The MP4 file with the creation and modification times of its movie, track and media headers
// zeroed: they hold the second the file was written, and nothing else may differ.
std::string WithoutMp4Times(std::string bytes);

// The file beside `path` with its extension replaced by `ending`.
std::string SidePath(const std::string& path, const char* ending);

// Entries of a folder, "." and ".." left out.
int EntriesIn(const char* folder);

// Shared objects loaded in this process.
int LoadedObjects();

struct ProcessUse {
  int descriptors;
  int threads;
  int libraries;
  size_t heapBytes;
};

ProcessUse MeasureProcess();

}  // namespace orx::plugin::test
