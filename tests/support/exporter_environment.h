#pragma once
// The processor and registry under which orx-export registers every exporter, for tests that
// run it as a child process from any test program.
#include <string>

#include "tests/support/process.h"

namespace orx::test {

// CPUID leaves of a processor with leaf 0x80000001 ECX bits 6 and 7, as a file for
// ORX_CPUID_TABLE.
std::string GatePassingProcessorTableText();
// How orx-export runs in `dir` with all four exporters registered: the gate-passing processor
// and a registry ("GPUFlags" 0, "ShowOnGUI" 0x60000) written there, `dir` the working folder.
ProcessOptions AllExportersProcessOptions(const std::string& dir);

}  // namespace orx::test
