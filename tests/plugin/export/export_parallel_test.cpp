// Several orx-export processes at once, as a batch script that starts its exports with '&' or a
// render farm on one shared folder runs them: one working folder, one output folder, one
// registry. Whatever they share (the registry file and its lock, the plug-in's log, the staging,
// temporary and side files beside the outputs) must leave every export as it would be alone:
// each output and side file equal to the same export run by itself, and no file left behind.
#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/registry.h"
#include "tests/plugin/plugin_test_fixture.h"
#include "tests/support/ffmpeg.h"
#include "tests/support/orx_test.h"
#include "tests/support/process.h"
#include "tests/support/test_paths.h"

namespace orx::plugin::test {
namespace {

namespace fs = std::filesystem;
using orx::test::ProcessResult;

// One export of a short SD pattern with a tone.
struct ParallelRow {
  const char* name;
  const char* type;
  std::vector<std::string> sets = {};
  const char* output;
  int frames = 12;
  // The MP4 and QuickTime forms state the second they were written in: their packets, not their
  // bytes, are compared.
  bool statesItsTime = false;
};

// Every file of a folder by name, with its bytes.
using FolderFiles = std::map<std::string, std::string>;

FolderFiles ReadFolder(const fs::path& folder) {
  FolderFiles files;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    std::string bytes;
    orx::test::ReadFileBytes(entry.path().string(), bytes);
    files[entry.path().filename().string()] = std::move(bytes);
  }
  return files;
}

// Every packet of every stream of a file, hashed (the container's own times left out).
std::string PacketHashes(const fs::path& file) {
  const ProcessResult r = orx::test::RunProcess({orx::test::RequireProgram("ffmpeg"), "-nostdin", "-v", "error", "-i",
                                                 file.string(), "-map", "0", "-c", "copy", "-f", "framemd5", "-"});
  EXPECT_EQ(r.exitCode, 0) << file << ": " << r.err;
  return r.out;
}

// True when the file in folder is the one the export left in reference, as the row compares.
bool SameExport(const ParallelRow& row, const fs::path& folder, const fs::path& reference, const std::string& name) {
  if (!row.statesItsTime) {
    std::string bytes, expected;
    return orx::test::ReadFileBytes((folder / name).string(), bytes) &&
           orx::test::ReadFileBytes((reference / name).string(), expected) && bytes == expected;
  }
  const std::string hashes = PacketHashes(folder / name);
  return !hashes.empty() && hashes == PacketHashes(reference / name);
}

class ExportParallel : public orx::test::ExportFolderTest {
 protected:
  ExportParallel() : ExportFolderTest("export_parallel") {}

  // The export of the row into folder (its working folder too), on the case's one registry.
  ProcessResult Export(const ParallelRow& row, const fs::path& folder, const std::string& output) const {
    std::vector<std::string> argv = {orx::test::ProgramDir() + "/orx-export", "export", "--no-progress",
                                     "--type", row.type, "--pattern", "352x240@29.97",
                                     "--frames", std::to_string(row.frames), "--tone", "--output", output};
    for (const std::string& set : row.sets) {
      argv.push_back("--set");
      argv.push_back(set);
    }
    orx::test::ProcessOptions options = options_;
    options.workingDir = folder.string();
    return orx::test::RunProcess(argv, options);
  }

  // Each row alone, in a folder of its own ("alone" and the row's index), which it returns.
  std::vector<fs::path> ExportAlone(const std::vector<ParallelRow>& rows) const {
    std::vector<fs::path> folders;
    for (size_t i = 0; i < rows.size(); ++i) {
      folders.push_back(fs::path(dir_) / ("alone" + std::to_string(i)));
      fs::create_directories(folders.back());
      const ProcessResult r = Export(rows[i], folders.back(), rows[i].output);
      EXPECT_EQ(r.exitCode, 0) << rows[i].name << ": " << r.err;
    }
    return folders;
  }

  // The rows at once, each with its output name, in one folder; the processes' results in order.
  std::vector<ProcessResult> ExportTogether(const std::vector<ParallelRow>& rows,
                                            const std::vector<std::string>& outputs,
                                            const fs::path& folder) const {
    fs::create_directories(folder);
    std::vector<ProcessResult> results(rows.size());
    std::vector<std::thread> threads;
    for (size_t i = 0; i < rows.size(); ++i) {
      threads.emplace_back([&, i] { results[i] = Export(rows[i], folder, outputs[i]); });
    }
    for (std::thread& t : threads) t.join();
    return results;
  }

  // Checks that the rows, exported together into folder under their own names, left there the
  // files each left alone, equal, and nothing else.
  void ExpectEachAsAlone(const std::vector<ParallelRow>& rows, const std::vector<fs::path>& alone,
                         const fs::path& folder) const {
    std::set<std::string> expected;
    for (size_t i = 0; i < rows.size(); ++i) {
      for (const fs::directory_entry& entry : fs::directory_iterator(alone[i])) {
        const std::string name = entry.path().filename().string();
        expected.insert(name);
        EXPECT_TRUE(fs::exists(folder / name)) << rows[i].name << ": " << name << " is missing";
        if (fs::exists(folder / name)) {
          EXPECT_TRUE(SameExport(rows[i], folder, alone[i], name))
              << rows[i].name << ": " << name << " differs from the same export alone";
        }
      }
    }
    for (const auto& [name, bytes] : ReadFolder(folder)) EXPECT_EQ(expected.count(name), 1u) << name << " was left behind";
  }
};

// Each exporter, in one pass and in two (the video first, then its audio into a side file),
// with audio.
const std::vector<ParallelRow>& EveryExporterRows() {
  static const std::vector<ParallelRow> rows = {
      {.name = "MPEG-2 program stream", .type = "MPG2", .output = "mpg2.mpg"},
      {.name = "MPEG-2 elementary, Layer II side file", .type = "MPG2", .sets = {"ORXMultiplexerContainer=0"},
       .output = "mpg2es.m2v"},
      {.name = "MPEG-2 elementary, Layer III side file", .type = "MPG2",
       .sets = {"ORXMultiplexerContainer=0", "ADBEAudioCodec=2"}, .output = "mpg2l3.m2v"},
      {.name = "Blu-ray MPEG-2, side file", .type = "MP2B", .output = "mp2b.m2v"},
      {.name = "H.264 MP4", .type = "H264", .output = "h264.mp4", .statesItsTime = true},
      {.name = "Blu-ray H.264, side file", .type = "264B", .output = "b264.264"},
  };
  return rows;
}

std::vector<std::string> OutputsOf(const std::vector<ParallelRow>& rows) {
  std::vector<std::string> outputs;
  for (const ParallelRow& row : rows) outputs.push_back(row.output);
  return outputs;
}

// Six exports at once into one folder, sharing its working folder and the registry.
TEST_F(ExportParallel, ExportsAtOnceIntoOneFolderGiveTheFilesEachGivesAlone) {
  const std::vector<ParallelRow>& rows = EveryExporterRows();
  const std::vector<fs::path> alone = ExportAlone(rows);
  const fs::path together = fs::path(dir_) / "together";
  const std::vector<ProcessResult> results = ExportTogether(rows, OutputsOf(rows), together);
  for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(results[i].exitCode, 0) << rows[i].name << ": " << results[i].err;
  ExpectEachAsAlone(rows, alone, together);
}

// Two exports at once to one output name, of different lengths: the output (and a side file)
// is whole, as one of them left it alone, and no staging file stays.
TEST_F(ExportParallel, TwoExportsToOneNameLeaveOneWholeFile) {
  const ParallelRow pairs[][2] = {
      {{.name = "program stream, 10 frames", .type = "MPG2", .output = "same.mpg", .frames = 10},
       {.name = "program stream, 14 frames", .type = "MPG2", .output = "same.mpg", .frames = 14}},
      {{.name = "elementary with side file, 10 frames", .type = "MPG2", .sets = {"ORXMultiplexerContainer=0"},
        .output = "same.m2v", .frames = 10},
       {.name = "elementary with side file, 14 frames", .type = "MPG2", .sets = {"ORXMultiplexerContainer=0"},
        .output = "same.m2v", .frames = 14}},
  };
  int index = 0;
  for (const auto& pair : pairs) {
    SCOPED_TRACE(pair[0].name);
    const std::vector<ParallelRow> rows = {pair[0], pair[1]};
    const fs::path base = fs::path(dir_) / ("pair" + std::to_string(index++));
    fs::create_directories(base);
    std::vector<fs::path> alone;
    for (size_t i = 0; i < rows.size(); ++i) {
      alone.push_back(base / ("alone" + std::to_string(i)));
      fs::create_directories(alone.back());
      ASSERT_EQ(Export(rows[i], alone.back(), rows[i].output).exitCode, 0);
    }
    const fs::path folder = base / "together";
    const std::vector<ProcessResult> results = ExportTogether(rows, OutputsOf(rows), folder);
    EXPECT_TRUE(results[0].exitCode == 0 || results[1].exitCode == 0) << results[0].err << results[1].err;
    // The names either export leaves alone, each file as one of them left it.
    std::set<std::string> names;
    for (const fs::path& reference : alone) {
      for (const fs::directory_entry& entry : fs::directory_iterator(reference)) names.insert(entry.path().filename());
    }
    for (const std::string& name : names) {
      EXPECT_TRUE(SameExport(rows[0], folder, alone[0], name) || SameExport(rows[1], folder, alone[1], name))
          << name << " is neither export's whole file";
    }
    for (const auto& [name, bytes] : ReadFolder(folder)) EXPECT_EQ(names.count(name), 1u) << name << " was left behind";
  }
}

// A process's state letter in /proc ('T' stopped), or 0 when it is gone.
char ProcessState(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const size_t close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() ? text[close + 2] : 0;
}

// Whether a process waits for a lock another holds (its pid on a blocked line of /proc/locks).
bool WaitsForALock(pid_t pid) {
  std::ifstream locks("/proc/locks");
  std::string line;
  const std::string id = " " + std::to_string(pid) + " ";
  while (std::getline(locks, line)) {
    if (line.find("->") != std::string::npos && line.find(id) != std::string::npos) return true;
  }
  return false;
}

// The pid a command started through "sh -c 'echo $$ > FILE; exec ...'" wrote, once written.
pid_t PidIn(const fs::path& file) {
  for (int i = 0; i < 6000; ++i) {
    std::ifstream in(file);
    pid_t pid = 0;
    if (in >> pid && pid > 0) return pid;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return 0;
}

// Two exports of one name whose moves into place cross: the first is stopped after moving its
// side file, the second runs to its own moves, then the first goes on. Each export's output and
// side file stay together: they take turns, and the files are all the last one's. (Both moved
// at once before, and the folder was left with the first's video beside the second's audio.)
TEST_F(ExportParallel, ExportsOfOneNameMoveTheirFilesInTurns) {
  ORX_RELEASE_ONLY();
  const ParallelRow first = {.name = "10 frames", .type = "MPG2", .sets = {"ORXMultiplexerContainer=0"},
                             .output = "same.m2v", .frames = 10};
  const ParallelRow second = {.name = "14 frames", .type = "MPG2", .sets = {"ORXMultiplexerContainer=0"},
                              .output = "same.m2v", .frames = 14};
  const std::vector<fs::path> alone = ExportAlone({first, second});
  const fs::path folder = fs::path(dir_) / "together";
  fs::create_directories(folder);
  // Each export through a shell that writes its pid first; the first stops itself (SIGSTOP)
  // right after its first move into place.
  ProcessResult firstResult, secondResult;
  const auto start = [&](const ParallelRow& row, const std::string& pidFile, bool stopAtFirstMove,
                         ProcessResult& result) {
    std::string command = "echo $$ > " + pidFile + "; exec '" + orx::test::ProgramDir() +
                          "/orx-export' export --no-progress --type " + row.type +
                          " --pattern 352x240@29.97 --frames " + std::to_string(row.frames) +
                          " --tone --output " + row.output;
    for (const std::string& set : row.sets) command += " --set " + set;
    orx::test::ProcessOptions options = options_;
    options.workingDir = folder.string();
    if (stopAtFirstMove) {
      options.setEnv["LD_PRELOAD"] = orx::test::TestLibraryDir() + "/libsignal_at_move_shim.so";
      options.setEnv["ORX_TEST_SIGNAL_AT_MOVE"] = "1";
      options.setEnv["ORX_TEST_SIGNAL_NUMBER"] = std::to_string(SIGSTOP);
    }
    return std::thread([command, options, &result] { result = orx::test::RunProcess({"sh", "-c", command}, options); });
  };
  std::thread firstRun = start(first, "first.pid", true, firstResult);
  const pid_t firstPid = PidIn(folder / "first.pid");
  ASSERT_NE(firstPid, 0);
  while (ProcessState(firstPid) != 'T' && ProcessState(firstPid) != 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(ProcessState(firstPid), 'T') << "the first export did not stop at its first move";
  std::thread secondRun = start(second, "second.pid", false, secondResult);
  const pid_t secondPid = PidIn(folder / "second.pid");
  ASSERT_NE(secondPid, 0);
  // The second export either ends (its files moved past the stopped one's) or waits its turn.
  while (ProcessState(secondPid) != 0 && ProcessState(secondPid) != 'Z' && !WaitsForALock(secondPid)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(firstPid, SIGCONT);
  firstRun.join();
  secondRun.join();
  EXPECT_EQ(firstResult.exitCode, 0) << firstResult.err;
  EXPECT_EQ(secondResult.exitCode, 0) << secondResult.err;
  fs::remove(folder / "first.pid");
  fs::remove(folder / "second.pid");
  const bool firstsVideo = SameExport(first, folder, alone[0], "same.m2v");
  const bool secondsVideo = SameExport(second, folder, alone[1], "same.m2v");
  ASSERT_TRUE(firstsVideo || secondsVideo) << "same.m2v is neither export's whole file";
  EXPECT_TRUE(SameExport(firstsVideo ? first : second, folder, alone[firstsVideo ? 0 : 1], "same.mpa"))
      << "same.mpa is not from the export whose video same.m2v is";
  for (const auto& [name, bytes] : ReadFolder(folder)) {
    EXPECT_TRUE(name == "same.m2v" || name == "same.mpa") << name << " was left behind";
  }
}

// Exports that start and run while other processes rewrite the registry, value after value:
// the exporters the registry enables register in each export, every export gives what it gives
// alone, and the registry keeps every value written (none lost to another writer's rewrite).
TEST_F(ExportParallel, ExportsWhileTheRegistryIsRewrittenLoseNoValue) {
  const std::vector<ParallelRow> rows = {EveryExporterRows()[0], EveryExporterRows()[4], EveryExporterRows()[5]};
  const std::vector<fs::path> alone = ExportAlone(rows);
  const orx::test::ScopedEnv registry("ORX_REGISTRY", options_.setEnv.at("ORX_REGISTRY").c_str());
  constexpr char kPlugInKey[] = "HKCU\\Software\\ORX\\AdobePluginCS4";
  constexpr char kWriterKey[] = "HKCU\\Software\\ORX\\ParallelWriter";
  constexpr int kWriters = 2;
  constexpr int kLeastValuesEach = 40;
  std::atomic<bool> exportsDone{false};
  std::vector<int> written(kWriters, 0);
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      for (int i = 0; i < kLeastValuesEach || !exportsDone.load(); ++i) {
        // The plug-in's own values, rewritten as they are, between values of the writer's.
        EXPECT_TRUE(platform::RegistryWriteDword(kPlugInKey, "ShowOnGUI", 0x60000));
        EXPECT_TRUE(platform::RegistryWriteDword(kWriterKey, "Value" + std::to_string(w) + "_" + std::to_string(i),
                                                 static_cast<uint32_t>(i)));
        written[w] = i + 1;
      }
    });
  }
  const fs::path together = fs::path(dir_) / "together";
  const std::vector<ProcessResult> results = ExportTogether(rows, OutputsOf(rows), together);
  exportsDone = true;
  for (std::thread& t : writers) t.join();
  for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(results[i].exitCode, 0) << rows[i].name << ": " << results[i].err;
  ExpectEachAsAlone(rows, alone, together);

  uint32_t value = 0;
  EXPECT_TRUE(platform::RegistryReadDword(kPlugInKey, "GPUFlags", value));
  EXPECT_TRUE(platform::RegistryReadDword(kPlugInKey, "ShowOnGUI", value) && value == 0x60000u);
  for (int w = 0; w < kWriters; ++w) {
    for (int i = 0; i < written[w]; ++i) {
      const std::string name = "Value" + std::to_string(w) + "_" + std::to_string(i);
      EXPECT_TRUE(platform::RegistryReadDword(kWriterKey, name, value) && value == static_cast<uint32_t>(i))
          << name << " was lost";
    }
  }
}

}  // namespace
}  // namespace orx::plugin::test
