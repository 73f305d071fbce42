// Startup: registration by "ShowOnGUI", the processor gate, the selector table.
#include <cpuid.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>

#include "platform/host_sdk/utf16_text.h"
#include "plugin/startup/capability_probe.h"
#include "plugin/params/exporter_file_type.h"
#include "plugin/startup/component_search_folder.h"
#include "plugin/startup/exporter_startup.h"
#include "plugin/startup/gcx_probe.h"
#include "plugin/startup/install_folder.h"
#include "tests/plugin/plugin_test_fixture.h"
#include "tests/support/process.h"
#include "tests/support/test_paths.h"

namespace orx::plugin::test {
namespace {

using host_sdk::ExporterInfoRecord;

// One startup call as the tests compare it: its answer and the exporter it registered, if any.
struct Registered {
  int32_t answer;
  std::string fileType;  // "" when nothing was registered
};

// Reads the code from its highest byte down, so 0x4D504732 gives "MPG2".
std::string FourCc(uint32_t code) {
  std::string s;
  for (int shift = 24; shift >= 0; shift -= 8) s += static_cast<char>((code >> shift) & 0xFF);
  return s;
}

// Fixture for startup calls made in this process. RunStartup returns one entry for each call, so a
// full run holds the exporters, the call that ended registration and one repeated call.
class Startup : public PluginTest {
 protected:
  // Calls startup until it stops answering 16, and once more.
  std::vector<Registered> RunStartup() {
    std::vector<Registered> seen;
    // The bound keeps a plug-in that goes on answering 16 from looping forever. The longest
    // sequence expected here takes five calls: four exporters and the end.
    for (int i = 0; i < 8; ++i) {
      // A zeroed record for each call, so a file type found afterwards was written by that call
      // and is not left from the one before.
      ExporterInfoRecord info{};
      int32_t answer = Call(host_sdk::kSelStartup, &info);
      seen.push_back({answer, info.fileType ? FourCc(info.fileType) : ""});
      // Checked after the push, so the answer that ends registration is in the list too.
      if (answer != host_sdk::kResultExporterFollows) break;
    }
    ExporterInfoRecord again{};
    seen.push_back({Call(host_sdk::kSelStartup, &again), again.fileType ? FourCc(again.fileType) : ""});
    return seen;
  }
};

// The rows show that 0x20000 selects the MPEG-2 pair and 0x40000 the H.264 pair, and 0x60000 both.
// In the second row 0x100 becomes 0x20110, which holds 0x20000. 0x80000 fills the high half, so
// nothing is added to it, and it selects neither pair.
TEST_F(Startup, ShowOnGuiSelectsTheExporters) {
  struct Row {
    bool present;
    uint32_t showOnGui;
    std::vector<std::string> registered;
  };
  const Row rows[] = {
      {false, 0, {"MPG2", "MP2B"}},
      {true, 0x100, {"MPG2", "MP2B"}},  // high half empty: 0x20010 is added
      {true, 0x40000, {"H264", "264B"}},
      {true, 0x60000, {"MPG2", "MP2B", "H264", "264B"}},
      {true, 0x80000, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.showOnGui);
    // Startup remembers that registration has ended and then answers 17. Without this reset, the
    // rows after the first would register nothing.
    ResetStartupStateForTest();
    if (row.present) SetDword("Software\\ORX\\AdobePluginCS4", "ShowOnGUI", row.showOnGui);
    else RemoveValue("Software\\ORX\\AdobePluginCS4", "ShowOnGUI");
    std::vector<Registered> seen = RunStartup();
    // Two more than the exporters: the ending call and the repeated one. This must be an ASSERT,
    // because the checks below index by the row's size.
    ASSERT_EQ(seen.size(), row.registered.size() + 2);
    for (size_t i = 0; i < row.registered.size(); ++i) {
      EXPECT_EQ(seen[i].answer, 16);
      EXPECT_EQ(seen[i].fileType, row.registered[i]);
    }
    // The end of registration, and a repeated startup: 17 without an exporter.
    EXPECT_EQ(seen[row.registered.size()].answer, 17);
    EXPECT_EQ(seen[row.registered.size()].fileType, "");
    EXPECT_EQ(seen.back().answer, 17);
    EXPECT_EQ(seen.back().fileType, "");
  }
  // Even the row that registers nothing shows no message box; the box belongs to the processor
  // gate, not to an empty selection.
  EXPECT_TRUE(boxes_.empty());
}

// The end of registration sets the installation folder: the registry's "InstallPath" (a
// separator added when it has none) is where the engine looks for its components and the GPU
// probe for its runtime; an empty value names no folder and leaves the plug-in's own.
TEST_F(Startup, TheInstallPathNamesTheComponentFolder) {
  struct Row {
    bool present;
    const char* installPath;
    std::string folder;  // the component search folder afterwards ("" for the plug-in's own)
  };
  const Row rows[] = {
      {true, "/opt/orx", "/opt/orx/"},
      {true, "/opt/orx/", "/opt/orx/"},
      {true, "", ""},
      {false, "", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.installPath);
    ResetStartupStateForTest();
    // A marker folder that no row expects. If startup left the search folder alone, the rows
    // without a path would find "/before/" here instead of the plug-in's own folder.
    SetComponentSearchFolder("/before/");
    if (row.present) SetString("Software\\ORX\\AdobePluginCS4", "InstallPath", row.installPath);
    else RemoveValue("Software\\ORX\\AdobePluginCS4", "InstallPath");
    // The whole sequence has to run, since the folder is set by the call that ends registration
    // and not by the first one.
    RunStartup();
    const std::string expected = row.folder.empty() ? PluginModuleFolder() : row.folder;
    EXPECT_EQ(ComponentSearchFolder(), expected);
    // One registry value steers both places, so the GPU runtime folder must be the same string,
    // separator included.
    if (!row.folder.empty()) {
      EXPECT_EQ(std::string(GcxRuntimeFolder()), expected);
    }
  }
}

TEST_F(Startup, RegistrationRecordHoldsNameExtensionAndFlags) {
  struct Expected {
    const char* name;
    const char* extension;
  };
  // 0x60000 selects both pairs, so four calls go through all the exporters in the order of the
  // table below.
  SetDword("Software\\ORX\\AdobePluginCS4", "ShowOnGUI", 0x60000);
  const Expected expected[] = {{"ORX Fast MPEG2", "mpg"},
                               {"ORX Fast MPEG2 Blu-ray", "mpg"},
                               {"ORX Fast H.264", "mp4"},
                               {"ORX Fast H.264 Blu-ray", "264"}};
  // Each call moves on to the next exporter, so the rows must stay in registration order.
  for (const Expected& e : expected) {
    ExporterInfoRecord info{};
    info.exportRequestIndex = 5;  // the host's values of these four are overwritten with 0
    info.hideInUi = 1;
    ASSERT_EQ(Call(host_sdk::kSelStartup, &info), 16);
    EXPECT_EQ(host_sdk::Utf16ToUtf8(info.fileTypeName), e.name);
    EXPECT_EQ(host_sdk::Utf16ToUtf8(info.defaultExtension), e.extension);
    // The bytes 4F 52 58 20 spell "ORX " with a trailing space, the same for all four exporters.
    EXPECT_EQ(info.classId, 0x4F525820u);
    EXPECT_EQ(info.exportRequestIndex, 0);
    EXPECT_EQ(info.wantsNoProgressBar, 0);
    EXPECT_EQ(info.hideInUi, 0);
    EXPECT_EQ(info.doesNotSupportAudioOnly, 0);
    EXPECT_EQ(info.canExportVideo, 1);
    EXPECT_EQ(info.canExportAudio, 1);
    EXPECT_EQ(info.interfaceVersion, 2);
  }
}

// The record is passed whatever the selector, so a selector that strayed into the registration
// code would leave a file type in it.
TEST_F(Startup, UnsupportedSelectorsAnswerMinus100) {
  for (int32_t selector : {1, 11, 12, 14, -1, 9999}) {
    ExporterInfoRecord untouched{};
    EXPECT_EQ(Call(selector, &untouched), -100) << selector;
    EXPECT_EQ(untouched.fileType, 0u);
  }
}

// The gate needs both bit 6 and bit 7 of ECX in leaf 0x80000001 (0x40 + 0x80 = 0xC0), and a
// highest extended leaf that reaches 0x80000001. A passing row gives 16 twice, for the two
// exporters registered here, before its 17s; a refused one answers 17 from the first call.
TEST_F(Startup, ProcessorGate) {
  const std::string kText =
      "ORX Accelerated Encoders do\nnot support this hardware profile.\n\n"
      "Removing it from the list of supported formats.";
  struct Row {
    const char* what;
    uint32_t highestExtendedLeaf;
    uint32_t leaf80000001Ecx;
    std::vector<int32_t> answers;  // startup answers, then a repeated startup
  };
  const Row rows[] = {
      {"bits 6 and 7", 0x80000008, 0xC0, {16, 16, 17, 17}},
      {"bit 6 only", 0x80000008, 0x40, {17, 17}},
      {"bit 7 only", 0x80000008, 0x80, {17, 17}},
      // The leaf's bits are there in the table, but the processor says it has no such leaf.
      {"no leaf 0x80000001", 0x80000000, 0xC0, {17, 17}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ResetStartupStateForTest();
    // The probe keeps its result between calls. Without this reset the later rows would be judged
    // by the first row's processor.
    ResetCapabilityProbeForTest();
    // Boxes and debug text pile up over the rows; cleared, they can be counted for this row alone.
    boxes_.clear();
    debugText_.clear();
    // Starts from a processor that passes and changes only two registers, so a refusal can come
    // from nothing else.
    std::vector<platform::CpuidTableEntry> table = GatePassingProcessor();
    for (auto& e : table) {
      if (e.leaf == 0x80000000) e.regs.eax = row.highestExtendedLeaf;
      if (e.leaf == 0x80000001) e.regs.ecx = row.leaf80000001Ecx;
    }
    platform::SetCpuidTable(table);
    std::vector<int32_t> answers;
    // Only the number of expected answers is used here. The lists are compared whole afterwards,
    // so a mismatch prints both sequences.
    for (int32_t expected : row.answers) {
      (void)expected;
      ExporterInfoRecord info{};
      answers.push_back(Call(host_sdk::kSelStartup, &info));
      if (answers.back() == 17) {
        EXPECT_EQ(info.fileType, 0u);
      }
    }
    EXPECT_EQ(answers, row.answers);
    // Passing rows end in 17 as well, so the first answer is the one that tells a refusal.
    bool refused = row.answers.front() == 17;
    ASSERT_EQ(boxes_.size(), refused ? 1u : 0u);  // one box, also after the repeated startup
    if (refused) {
      EXPECT_EQ(boxes_[0].owner, nullptr);
      EXPECT_EQ(boxes_[0].text, kText);
      EXPECT_EQ(boxes_[0].caption, "Error loading Encoder");
      EXPECT_EQ(boxes_[0].flags, 0x1040u);
      EXPECT_EQ(debugText_, "ORXAdobePlugin: No supported hardware found\n");
    } else {
      EXPECT_EQ(debugText_, "");
    }
  }
}

TEST_F(Startup, RealProcessorFeatureWordMatchesAnIndependentProbe) {
  // With an empty table the probe reads the real processor, which is what __get_cpuid below reads
  // too.
  platform::SetCpuidTable({});
  unsigned a = 0, b = 0, c = 0, d = 0;
  uint32_t expected = 0;
  ASSERT_TRUE(__get_cpuid(1, &a, &b, &c, &d));
  if (d & (1u << 23)) expected |= 0x1;
  if (d & (1u << 25)) expected |= 0x100;
  if (d & (1u << 26)) expected |= 0x200;
  if (c & 1u) expected |= 0x400;
  // __get_cpuid returns 0 when the processor does not report the leaf, and the extended bits then
  // stay out of the expected word.
  if (__get_cpuid(0x80000001, &a, &b, &c, &d)) {
    if (d & (1u << 22)) expected |= 0x2;
    if (d & (1u << 31)) expected |= 0x10;
    if (d & (1u << 30)) expected |= 0x20;
    if (c & (1u << 6)) expected |= 0x2000;
    if (c & (1u << 7)) expected |= 0x4000;
    if (c & (1u << 11)) expected |= 0x10000;
  }
  CapabilityRecord record;
  EXPECT_EQ(ProbeCpu(&record, 0), 0);
  EXPECT_EQ(record.cpuFeatures, expected);
  EXPECT_EQ(record.valid & kProbedCpu, kProbedCpu);
  EXPECT_EQ(record.cpuCount, 4u);  // the presented processors
}

// Each record bit from its own leaf and bit, and leaf 1 only when leaf 0 reports it.
TEST_F(Startup, ProbeCpuFeatureBitsFromPresentedTables) {
  struct Row {
    const char* what;
    const char* table;
    uint32_t expected;
  };
  // The first row adds up as follows: EDX 06800000 has bits 23, 25 and 26, giving 0x301, and ECX
  // bit 0 adds 0x400. Extended EDX C0400000 adds 0x32 and ECX 8C0 adds 0x16000, in all 0x16733. In
  // the third row the extended leaf still counts although leaf 1 does not. The last row clears the
  // bits that are read and sets those beside them, so a shift that is off by one gives a nonzero
  // word.
  const Row rows[] = {
      {.what = "every bit the record holds",
       .table = "0 0 1 0 0 0\n1 0 0 0 00000001 06800000\n80000000 0 80000001 0 0 0\n"
                "80000001 0 0 0 000008C0 C0400000\n",
       .expected = 0x16733},
      {.what = "leaf 1 bits only",
       .table = "0 0 1 0 0 0\n1 0 0 0 00000001 06800000\n",
       .expected = 0x701},
      {.what = "leaf 0 reports no leaf 1",
       .table = "0 0 0 0 0 0\n1 0 0 0 00000001 06800000\n80000000 0 80000001 0 0 0\n"
                "80000001 0 0 0 000000C0 0\n",
       .expected = 0x6000},
      {.what = "the neighbouring bits",
       .table = "0 0 1 0 0 0\n1 0 0 0 FFFFFFFE E97FFFFF\n80000000 0 80000001 0 0 0\n"
                "80000001 0 0 0 FFFFF73F 3FBFFFFF\n",
       .expected = 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    std::vector<platform::CpuidTableEntry> table;
    ASSERT_TRUE(platform::ParseCpuidTable(row.table, table));
    platform::SetCpuidTable(table);
    // The call below does not ask for a fresh probe, so the word kept from the previous row must
    // be dropped here.
    ResetCapabilityProbeForTest();
    CapabilityRecord record;
    EXPECT_EQ(ProbeCpu(&record, 0), 0);
    EXPECT_EQ(record.cpuFeatures, row.expected) << std::hex << record.cpuFeatures;
  }
}

TEST_F(Startup, ProbeCpuResetReadsTheFeaturesOfTheProcessorPresentedNow) {
  // The gate-passing processor first, then one with the leaf 1 bits only: the reset probe
  // answers the second's word, without the first's extended bits.
  CapabilityRecord record;
  ProbeCpu(&record, 0);
  EXPECT_EQ(record.cpuFeatures & kRegistrationFeatures, kRegistrationFeatures);
  std::vector<platform::CpuidTableEntry> table;
  ASSERT_TRUE(platform::ParseCpuidTable("0 0 1 0 0 0\n1 0 0 0 00000001 06800000\n", table));
  platform::SetCpuidTable(table);
  // The second argument 1 makes the probe read again; with 0 it would answer the word it kept from
  // the first processor.
  ProbeCpu(&record, 1);
  EXPECT_EQ(record.cpuFeatures, 0x701u) << std::hex << record.cpuFeatures;
}

int g_cpuidCalls = 0;
// Counts the call and passes it on to the hardware, so the probe under test still sees real
// answers.
platform::CpuidRegs CountingCpuid(uint32_t leaf, uint32_t subleaf) {
  ++g_cpuidCalls;
  return platform::HardwareCpuid(leaf, subleaf);
}

TEST_F(Startup, ProbeCpuRunsOnceUnlessReset) {
  platform::SetCpuidHook(&CountingCpuid);
  g_cpuidCalls = 0;
  CapabilityRecord first;
  ProbeCpu(&first, 0);
  // How many leaves are asked is left open; the later checks only compare against this count.
  int afterFirst = g_cpuidCalls;
  EXPECT_GT(afterFirst, 0);
  CapabilityRecord second;
  ProbeCpu(&second, 0);
  EXPECT_EQ(g_cpuidCalls, afterFirst);  // asked the CPU layer nothing
  EXPECT_EQ(std::memcmp(&first, &second, sizeof(first)), 0);
  ProbeCpu(&second, 1);
  EXPECT_GT(g_cpuidCalls, afterFirst);

  // A record whose size field the probe does not accept is left as it was, yet the answer is still
  // 0. The caller can tell only from the valid field, which stays 0.
  CapabilityRecord wrongSize;
  wrongSize.size = 56;
  wrongSize.cpuFeatures = 0x12345678;
  EXPECT_EQ(ProbeCpu(&wrongSize, 0), 0);
  EXPECT_EQ(wrongSize.size, 56u);
  EXPECT_EQ(wrongSize.cpuFeatures, 0x12345678u);
  EXPECT_EQ(wrongSize.valid, 0u);
}

// The built plug-in through the host: its registration sequences, and its refusal.
class HostList : public PluginTest {
 protected:
  // Runs the host's list command in a process of its own, which gets the registry and the
  // processor table through files in the test's folder. Values must be set before this call.
  orx::test::ProcessResult List(const std::string& cpuTable) {
    std::string tablePath = dir_ + "/cpuid";
    // The temporary stream closes at the end of this statement, so the table is complete on disk
    // before the host starts.
    std::ofstream(tablePath) << cpuTable;
    orx::test::ProcessOptions options;
    options.setEnv["ORX_REGISTRY"] = dir_ + "/registry";
    options.setEnv["ORX_CPUID_TABLE"] = tablePath;
    // A variable inherited from the developer's shell must not change the output compared below.
    options.unsetEnv.push_back("ORX_DEBUG");
    return orx::test::RunProcess({orx::test::ProgramDir() + "/orx-export", "list"}, options);
  }
};

TEST_F(HostList, ListsTheRegistrationSequence) {
  SetDword("Software\\ORX\\AdobePluginCS4", "ShowOnGUI", 0x60000);
  orx::test::ProcessResult r = List(GatePassingProcessorTableText());
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out,
            "MPG2  \"ORX Fast MPEG2\"  extension mpg  (answer 16)\n"
            "MP2B  \"ORX Fast MPEG2 Blu-ray\"  extension mpg  (answer 16)\n"
            "H264  \"ORX Fast H.264\"  extension mp4  (answer 16)\n"
            "264B  \"ORX Fast H.264 Blu-ray\"  extension 264  (answer 16)\n"
            "registration done (answer 17)\n");
}

TEST_F(HostList, RefusedProcessorExitsWithStatus3) {
  std::string table = GatePassingProcessorTableText();
  // Both strings are eight digits, so the table keeps its layout. If the text were not found,
  // replace would throw and the test would fail.
  table.replace(table.find("000000C0"), 8, "00000040");  // bit 6 only
  orx::test::ProcessResult r = List(table);
  EXPECT_EQ(r.exitCode, 3);
  EXPECT_EQ(r.out, "registration done (answer 17)\n");
  EXPECT_NE(r.err.find("[message box] Error loading Encoder: ORX Accelerated Encoders do\nnot "
                       "support this hardware profile."),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("orx-export: the plug-in registered no exporter"), std::string::npos);
}

TEST_F(HostList, ACpuidTableThatIsAFifoIsRefusedWithoutWaiting) {
  // The table is read when the plug-in loads: a FIFO kept it waiting for a writer forever. It is
  // now a table that cannot be read, which presents a processor answering zeros.
  const std::string fifo = dir_ + "/cpuid-fifo";
  // Nobody opens the FIFO for writing, so a plain blocking open for reading would never return.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  orx::test::ProcessOptions options;
  options.setEnv["ORX_REGISTRY"] = dir_ + "/registry";
  options.setEnv["ORX_CPUID_TABLE"] = fifo;
  options.unsetEnv.push_back("ORX_DEBUG");
  // The timeout program ends a host that hangs and exits with 124, so the test fails instead of
  // stalling the run. An all-zero processor reports no extended leaf, so the gate refuses it with
  // status 3.
  orx::test::ProcessResult r = orx::test::RunProcess(
      {orx::test::RequireProgram("timeout"), "20", orx::test::ProgramDir() + "/orx-export", "list"},
      options);
  EXPECT_EQ(r.exitCode, 3) << "124: still waiting after 20 s\n" << r.err;
  EXPECT_NE(r.err.find("not support this hardware profile"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace orx::plugin::test
