/*
 * Writes a processor table and a registry file into a folder and points a child process at them
 * through environment variables. ExportFolderTest does this in a new folder before each case and
 * keeps the options for the test body.
 */
#include "tests/support/exporter_environment.h"

#include <fstream>

#include "tests/support/test_paths.h"

namespace orx::test {

std::string GatePassingProcessorTableText() {
  return "0 0 0000000D 68747541 444D4163 69746E65\n"   // "AuthenticAMD"
         "1 0 00000F00 0 00000001 178BFBFF\n"
         "80000000 0 80000008 0 0 0\n"
         "80000001 0 0 0 000000C0 0\n";               // ECX bits 6 and 7
}

ProcessOptions AllExportersProcessOptions(const std::string& dir) {
  // Each temporary stream closes at the end of its statement, so both files are complete before a
  // child can read them.
  std::ofstream(dir + "/cpuid") << GatePassingProcessorTableText();
  std::ofstream(dir + "/registry") << "HKCU\\Software\\ORX\\AdobePluginCS4\\GPUFlags = dword:0x00000000\n"
                                      "HKCU\\Software\\ORX\\AdobePluginCS4\\ShowOnGUI = dword:0x00060000\n";
  ProcessOptions options;
  options.setEnv["ORX_REGISTRY"] = dir + "/registry";
  options.setEnv["ORX_CPUID_TABLE"] = dir + "/cpuid";
  options.workingDir = dir;
  return options;
}

void ExportFolderTest::SetUp() {
  dir_ = MakeTempDir(tag_);
  options_ = AllExportersProcessOptions(dir_);
  if (!processors_.empty()) options_.setEnv["ORX_PROCESSOR_COUNT"] = processors_;
}

}  // namespace orx::test
