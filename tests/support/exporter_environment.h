#pragma once
// The processor and registry under which orx-export registers every exporter, for tests that
// run it as a child process from any test program.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "tests/support/process.h"

namespace orx::test {

// CPUID leaves of a processor with leaf 0x80000001 ECX bits 6 and 7, as a file for
// ORX_CPUID_TABLE.
std::string GatePassingProcessorTableText();
// How orx-export runs in `dir` with all four exporters registered: the gate-passing processor
// and a registry ("GPUFlags" 0, "ShowOnGUI" 0x60000) written there, `dir` the working folder.
ProcessOptions AllExportersProcessOptions(const std::string& dir);

// A case of export tests: a fresh folder named after `tag` (dir_) and orx-export's options there
// (options_, every exporter registered). `processors`, when given, fixes ORX_PROCESSOR_COUNT,
// which sets how many encoder instances an export runs.
class ExportFolderTest : public ::testing::Test {
 protected:
  explicit ExportFolderTest(std::string tag, std::string processors = "")
      : tag_(std::move(tag)), processors_(std::move(processors)) {}
  void SetUp() override;

  std::string dir_;
  ProcessOptions options_;

 private:
  std::string tag_;
  std::string processors_;
};

}  // namespace orx::test
