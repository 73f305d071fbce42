// orx-export with one C library call made to fail (a thread that does not start, a seek or a
// close that fails, a move into place that fails), through the preloaded fault-injection library: each row is the call,
// how it fails and what the export must answer: a clean failure that names its cause and
// leaves nothing behind, or a whole export that ffmpeg decodes with every frame and its audio.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "support/y4m.h"
#include "tests/plugin/plugin_test_fixture.h"
#include "tests/support/ffmpeg.h"
#include "tests/support/orx_test.h"
#include "tests/support/process.h"
#include "tests/support/test_paths.h"

namespace orx::plugin::test {
namespace {

using orx::test::ProcessResult;

constexpr int kFrames = 10;

struct Exporter {
  const char* name;
  std::vector<std::string> args;
  const char* output;
  const char* sideFile;  // the elementary export's audio beside the video, or nullptr
};

const Exporter kProgramStream{"MPG2 program stream", {"--type", "MPG2"}, "out.mpg", nullptr};
const Exporter kElementary{"MPG2 elementary with .mpa",
                           {"--type", "MPG2", "--set", "ORXMultiplexerContainer=0"},
                           "out.m2v", "out.mpa"};
const Exporter kMp4{"H264 MP4 with AAC", {"--type", "H264"}, "out.mp4", nullptr};

struct InjectionRow {
  const char* name;
  const Exporter* exporter;
  const char* function;
  // The call that fails: from the first when positive; 0 is the last call of a run without
  // injection, -1 the one before it.
  long call;
  const char* error;
  int exit;
  const char* message;  // a text of standard error (a failing row's cause)
};

// The calls of each function a run made, as the preloaded library writes them at its end.
std::map<std::string, long> ReadCounts(const std::string& path) {
  std::map<std::string, long> counts;
  std::ifstream in(path);
  std::string function;
  long count = 0;
  while (in >> function >> count) counts[function] = count;
  return counts;
}

// A run ended by a rule outside orx-export and the plug-in when memory is refused: the C and
// OpenMP run-times end the process when refused memory for themselves (a thread-local block,
// the run-time's start), and a presented processor table (ORX_CPUID_TABLE) that could not be
// read presents a processor without the leaves the exporters need, so none registers.
bool EndedByARuleOutsideOurCode(const ProcessResult& r) {
  const std::string last = LastLine(r.err);
  return last.rfind("Fatal glibc error: ", 0) == 0 || last.rfind("libgomp: ", 0) == 0 ||
         (r.exitCode == 3 && r.err.find("not support this hardware profile") != std::string::npos);
}

class ExportFaultInjection : public orx::test::ExportFolderTest {
 protected:
  ExportFaultInjection() : ExportFolderTest("export_fault_injection") {}
  void SetUp() override {
    ExportFolderTest::SetUp();
    options_.setEnv["LD_PRELOAD"] = orx::test::TestLibraryDir() + "/liborx_fault_injection.so";
  }

  ProcessResult Export(const Exporter& exporter, orx::test::ProcessOptions options) const {
    std::vector<std::string> argv = {orx::test::ProgramDir() + "/orx-export",
                                     "export", "--no-progress", "--pattern", "352x240@29.97",
                                     "--frames", std::to_string(kFrames), "--tone",
                                     "--output", dir_ + "/out/" + exporter.output};
    argv.insert(argv.end(), exporter.args.begin(), exporter.args.end());
    std::filesystem::remove_all(dir_ + "/out");
    std::filesystem::create_directory(dir_ + "/out");
    return orx::test::RunProcess(argv, options);
  }

  // The calls of each function an export without injection makes (on the output's folder
  // only for the file functions).
  std::map<std::string, long> Counts(const Exporter& exporter) const {
    orx::test::ProcessOptions options = options_;
    options.setEnv["ORX_INJECT_PATH"] = dir_ + "/out/";
    options.setEnv["ORX_INJECT_COUNTS"] = dir_ + "/counts";
    ProcessResult r = Export(exporter, options);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return ReadCounts(dir_ + "/counts");
  }

  std::vector<std::string> OutputNames() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_ + "/out"))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
};

// Release only: the address sanitizer's runtime serves the thread functions itself and ends
// the process before the shim's counts are written.
TEST_F(ExportFaultInjection, AFailedCallFailsCleanlyOrIsWorkedAround) {
  ORX_RELEASE_ONLY();
  const InjectionRow rows[] = {
      // The host's renderer could not start its threads: the renderer was used half made (a
      // terminate, exit by SIGABRT, with the staging file left behind) or the thread error
      // crossed the plug-in's entry and left its suites acquired (exit 4).
      {.name = "the renderer's first thread", .exporter = &kProgramStream,
       .function = "pthread_create", .call = 1, .error = "EAGAIN", .exit = 5,
       .message = "ORX Encoder: the host could not make a video renderer"},
      {.name = "the renderer's second thread", .exporter = &kProgramStream,
       .function = "pthread_create", .call = 2, .error = "EAGAIN", .exit = 5,
       .message = "ORX Encoder: the host could not make a video renderer"},
      // The encoder instances are ended on threads of their own at the stream's end; one that
      // does not start ended the process (SIGABRT). The instance is ended on the caller's thread.
      {.name = "the last ending thread", .exporter = &kProgramStream,
       .function = "pthread_create", .call = 0, .error = "EAGAIN", .exit = 0, .message = ""},
      {.name = "the last ending thread, MP4", .exporter = &kMp4, .function = "pthread_create",
       .call = 0, .error = "EAGAIN", .exit = 0, .message = ""},
      // A close that reports a lost write (NFS, delayed allocation on a full disk) was ignored
      // and the export moved into place as done. The output's close is the last but one: the
      // commit's turn on the output folder closes its descriptor last.
      {.name = "the output's close", .exporter = &kProgramStream, .function = "close",
       .call = -1, .error = "EIO", .exit = 5,
       .message = "/out/out.mpg: Input/output error"},
      {.name = "the output's close, MP4", .exporter = &kMp4, .function = "close", .call = -1,
       .error = "ENOSPC", .exit = 5, .message = "No space left on device"},
      // The seek that puts the MP4 file's movie box in its place failed unseen: the box was
      // written at the file's end instead, ffmpeg found no movie box, and the export answered
      // success (exit 0); then it failed with the plug-in's counters as the only cause.
      {.name = "the output's seek, MP4", .exporter = &kMp4, .function = "lseek", .call = 1,
       .error = "EIO", .exit = 5, .message = "/out/out.mp4: Input/output error"},
      // The elementary export writes its audio after its video through the same file object,
      // opened again: a failure there was named as the video's (which was whole), and an open
      // that failed gave only the plug-in's counters, without its reason.
      // (The last open is the commit's turn on the output folder.)
      {.name = "the side file's open", .exporter = &kElementary, .function = "open", .call = -1,
       .error = "ENOSPC", .exit = 5, .message = "/out/out.mpa: No space left on device"},
      {.name = "the side file's last write", .exporter = &kElementary, .function = "write",
       .call = 0, .error = "EIO", .exit = 5, .message = "/out/out.mpa: Input/output error"},
      {.name = "the video's first write", .exporter = &kElementary, .function = "write",
       .call = 1, .error = "EIO", .exit = 5, .message = "/out/out.m2v: Input/output error"},
      // The plug-in's own moves of an elementary export (the video set aside after its pass,
      // the audio to its side file's name, the video back) failed the export with no word of
      // why: the last line was whatever the engine had said last.
      {.name = "the video's move aside", .exporter = &kElementary, .function = "rename",
       .call = 1, .error = "EIO", .exit = 5, .message = "ORX Encoder: cannot move "},
      {.name = "the audio's move to its side file", .exporter = &kElementary,
       .function = "rename", .call = 2, .error = "EIO", .exit = 5,
       .message = ".mpa: Input/output error\n"},
      {.name = "the video's move back", .exporter = &kElementary, .function = "rename",
       .call = 3, .error = "EIO", .exit = 5, .message = ".m2v: Input/output error\n"},
      // The elementary export's audio file was moved beside the video's name before the
      // video's own move failed, and stayed there after the export failed.
      {.name = "the video's move into place", .exporter = &kElementary, .function = "rename",
       .call = 0, .error = "EIO", .exit = 5,
       .message = "cannot move the export into place as"},
  };
  std::map<const Exporter*, std::map<std::string, long>> counts;
  for (const InjectionRow& row : rows) {
    SCOPED_TRACE(row.name);
    if (counts.count(row.exporter) == 0) counts[row.exporter] = Counts(*row.exporter);
    long total = counts[row.exporter][row.function];
    long call = row.call > 0 ? row.call : total + row.call;
    ASSERT_GE(call, 1) << total << " calls of " << row.function;
    orx::test::ProcessOptions options = options_;
    options.setEnv["ORX_INJECT_FUNCTION"] = row.function;
    options.setEnv["ORX_INJECT_CALL"] = std::to_string(call);
    options.setEnv["ORX_INJECT_ERRNO"] = row.error;
    options.setEnv["ORX_INJECT_PATH"] = dir_ + "/out/";
    ProcessResult r = Export(*row.exporter, options);
    ASSERT_NE(r.err.find("orx-inject: failed call"), std::string::npos) << r.err;
    EXPECT_EQ(r.exitCode, row.exit) << r.err;
    EXPECT_NE(r.err.find(row.message), std::string::npos) << r.err;
    if (row.exit != 0) {
      EXPECT_EQ(OutputNames(), std::vector<std::string>{}) << r.err;
      continue;
    }
    std::vector<std::string> expected = {row.exporter->output};
    if (row.exporter->sideFile != nullptr) expected.push_back(row.exporter->sideFile);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(OutputNames(), expected);
    const std::string video = dir_ + "/out/" + row.exporter->output;
    EXPECT_EQ(orx::test::DecodeStrictly(video).exitCode, 0);
    EXPECT_EQ(orx::test::ProbeStream(video, "v:0", true)["nb_read_frames"],
              std::to_string(kFrames));
    const std::string audio =
        row.exporter->sideFile != nullptr ? dir_ + "/out/" + row.exporter->sideFile : video;
    EXPECT_EQ(orx::test::DecodeStrictly(audio).exitCode, 0);
    EXPECT_EQ(orx::test::ProbeStream(audio, "a:0")["codec_type"], "audio");
  }
}

// The parameters orx-export shows or exports with are the plug-in's whole set or none: an
// allocation that failed while the plug-in built them answered an error that orx-export did not
// read, and it went on with the part built (an empty or cut list, a frame rate of 23.976 where
// 29.97 was asked, 12 frames exported of 15, exit 0); one refused to orx-export's own code ended
// it by abort (SIGABRT) where it now exits 2 with one line. Calls spread over a run of `params`,
// which makes no thread, so each call number names the same allocation every run.
TEST_F(ExportFaultInjection, AnAllocationThatFailsNeverLeavesAPartParameterSet) {
  ORX_RELEASE_ONLY();
  const std::vector<std::string> argv = {orx::test::ProgramDir() + "/orx-export", "params",
                                         "--json", "--type", "MPG2"};
  orx::test::ProcessOptions options = options_;
  options.setEnv["ORX_INJECT_COUNTS"] = dir_ + "/counts";
  ProcessResult whole = orx::test::RunProcess(argv, options);
  ASSERT_EQ(whole.exitCode, 0) << whole.err;
  const long total = ReadCounts(dir_ + "/counts")["malloc"];
  ASSERT_GT(total, 100);
  options.setEnv["ORX_INJECT_FUNCTION"] = "malloc";
  int failedCleanly = 0;
  for (long call = 1; call <= total; call += total / 120) {
    SCOPED_TRACE("allocation " + std::to_string(call) + " of " + std::to_string(total));
    options.setEnv["ORX_INJECT_CALL"] = std::to_string(call);
    ProcessResult r = orx::test::RunProcess(argv, options);
    if (r.exitCode == 0) {
      EXPECT_EQ(r.out, whole.out) << r.err;
    } else if (!EndedByARuleOutsideOurCode(r)) {
      // The plug-in answered an error (its start-up, its instance or its parameters), or
      // orx-export itself was refused memory, and orx-export says so last (a refused memory
      // ended it by abort).
      EXPECT_EQ(r.exitCode, 2) << r.err;
      EXPECT_EQ(LastLine(r.err).rfind("orx-export: ", 0), 0u) << r.err;
      if (r.err.find("the plug-in could not set up its parameters") != std::string::npos)
        ++failedCleanly;
    }
  }
  // The plug-in's own set-up is reached: some of its allocations are among the calls.
  EXPECT_GT(failedCleanly, 0);
}

// Memory refused anywhere in an export's set-up (orx-export's own code, or the plug-in's inside
// a selector, whose entry answers 7) ends in a failure that names itself, with nothing left
// acquired and no file behind. A std::bad_alloc in orx-export's own code ended it by abort
// (SIGABRT, its staging file left when the staging names were refused); one inside the export
// selector left the host's suites and renderers acquired (exit 4); an error answer at the
// plug-in's start-up was reported as a processor that registers no exporter (exit 3), and one
// while it validated a --set as a value it refused (exit 1, a usage error). The calls before
// the first thread starts are the same calls every run, so each number names one allocation.
TEST_F(ExportFaultInjection, AnAllocationRefusedBeforeTheExportsThreadsFailsCleanly) {
  ORX_RELEASE_ONLY();
  orx::test::ProcessOptions options = options_;
  options.setEnv["ORX_INJECT_COUNTS"] = dir_ + "/counts";
  ASSERT_EQ(Export(kElementary, options).exitCode, 0);
  const long total = ReadCounts(dir_ + "/counts")["malloc_before_threads"];
  ASSERT_GT(total, 100);
  options.setEnv.erase("ORX_INJECT_COUNTS");
  options.setEnv["ORX_INJECT_FUNCTION"] = "malloc";
  options.setEnv["ORX_INJECT_ERRNO"] = "ENOMEM";
  std::map<int, int> exits;
  for (long call = 1; call <= total; call += std::max(1L, total / 150)) {
    SCOPED_TRACE("allocation " + std::to_string(call) + " of " + std::to_string(total));
    options.setEnv["ORX_INJECT_CALL"] = std::to_string(call);
    ProcessResult r = Export(kElementary, options);
    if (r.exitCode != 0) {
      EXPECT_EQ(OutputNames(), std::vector<std::string>{}) << r.err;
    }
    if (EndedByARuleOutsideOurCode(r)) continue;
    ++exits[r.exitCode];
    // 2: the plug-in answered an error outside the export, or orx-export was refused memory
    // there; 5: the export failed. Never a usage error (1), no exporter (3), a host check (4) or
    // a signal.
    EXPECT_TRUE(r.exitCode == 0 || r.exitCode == 2 || r.exitCode == 5) << r.exitCode << "\n" << r.err;
    if (r.exitCode != 0) {
      EXPECT_EQ(LastLine(r.err).rfind("orx-export: ", 0), 0u) << r.err;
    }
  }
  // Both sides are reached: the export selector's failures and those before it.
  EXPECT_GT(exits[5], 0);
  EXPECT_GT(exits[2], 0);
}

// A read of a source file that fails (an I/O error of a failing disk or a network file system)
// is no end of the file: the export is refused, or failed, with the read's error, never taken
// as shorter or whole. The Y4M file is indexed as it is opened and its frames read later; the
// WAV's header is read as it is opened and its samples as the export asks for them. Before, a
// read that failed while the Y4M file was indexed ended the index there: at its end the file
// was exported whole (exit 0), inside a frame header it was exported without its last frame as
// if cut short, and in its header it was called no Y4M file; one in the WAV's header called it
// a WAV without a format chunk.
TEST_F(ExportFaultInjection, ASourceReadThatFailsIsNoEndOfTheFile) {
  ORX_RELEASE_ONLY();
  constexpr int kSourceFrames = 6;
  const std::string in = dir_ + "/in";
  std::filesystem::create_directory(in);
  const std::string y4m = in + "/clip.y4m";
  const std::string wav = in + "/clip.wav";
  support::Y4mHeader header;
  header.width = 64;
  header.height = 48;
  header.rateNum = 25;
  header.rateDen = 1;
  support::Y4mWriter writer;
  ASSERT_TRUE(writer.Open(y4m, header));
  for (int i = 0; i < kSourceFrames; ++i) {
    const std::vector<uint8_t> frame(header.FrameBytes(), static_cast<uint8_t>(16 + 30 * i));
    ASSERT_TRUE(writer.WriteFrame(frame.data(), frame.size()));
  }
  ASSERT_TRUE(writer.Close());
  {
    // 16-bit stereo at 48 kHz, 0.3 s of a quiet square wave.
    auto le = [](uint32_t v, int bytes) {
      std::string text;
      for (int i = 0; i < bytes; ++i) text.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
      return text;
    };
    const uint32_t dataBytes = 14400 * 4;
    std::string text = "RIFF" + le(36 + dataBytes, 4) + "WAVEfmt " + le(16, 4) + le(1, 2) + le(2, 2) +
                       le(48000, 4) + le(48000 * 4, 4) + le(4, 2) + le(16, 2) + "data" + le(dataBytes, 4);
    for (uint32_t n = 0; n < dataBytes / 2; ++n) text += le((n / 48) % 2 != 0 ? 2000 : 0xF830, 2);
    std::ofstream(wav, std::ios::binary) << text;
  }
  const std::vector<std::string> argv = {orx::test::ProgramDir() + "/orx-export", "export", "--no-progress",
                                         "--type", "MPG2", "--input", y4m, "--audio", wav,
                                         "--output", dir_ + "/out/out.mpg"};
  struct ReadRow {
    const char* name;
    const std::string* file;  // the only file whose reads are counted
    const char* function;
    long call;  // from the first when positive; 0 the last call of a run without injection
    int exit;
    std::string message;
  };
  const std::string y4mUnread = "cannot read " + y4m + ": Input/output error";
  const std::string wavUnread = "cannot read " + wav + ": Input/output error";
  const ReadRow rows[] = {
      {"the Y4M header", &y4m, "fgetc", 3, 1, y4mUnread},
      // The read that would have found the end of the file after the last frame.
      {"the Y4M file's end", &y4m, "fgetc", 0, 1, y4mUnread},
      {"the last Y4M frame header", &y4m, "fgetc", -3, 1, y4mUnread},
      {"a Y4M frame's picture", &y4m, "read", 2, 5, "Input/output error"},
      {"the WAV header", &wav, "fread", 2, 1, wavUnread},
      {"the WAV's samples", &wav, "read", 1, 5, "--audio " + wav + ": " + wavUnread},
  };
  std::map<const std::string*, std::map<std::string, long>> counts;
  for (const ReadRow& row : rows) {
    SCOPED_TRACE(row.name);
    orx::test::ProcessOptions options = options_;
    options.setEnv["ORX_INJECT_PATH"] = *row.file;
    if (counts.count(row.file) == 0) {
      options.setEnv["ORX_INJECT_COUNTS"] = dir_ + "/counts";
      std::filesystem::remove_all(dir_ + "/out");
      std::filesystem::create_directory(dir_ + "/out");
      const ProcessResult whole = orx::test::RunProcess(argv, options);
      ASSERT_EQ(whole.exitCode, 0) << whole.err;
      counts[row.file] = ReadCounts(dir_ + "/counts");
      options.setEnv.erase("ORX_INJECT_COUNTS");
    }
    const long total = counts[row.file][row.function];
    const long call = row.call > 0 ? row.call : total + row.call;
    ASSERT_GE(call, 1) << total << " calls of " << row.function;
    options.setEnv["ORX_INJECT_FUNCTION"] = row.function;
    options.setEnv["ORX_INJECT_CALL"] = std::to_string(call);
    options.setEnv["ORX_INJECT_ERRNO"] = "EIO";
    std::filesystem::remove_all(dir_ + "/out");
    std::filesystem::create_directory(dir_ + "/out");
    const ProcessResult r = orx::test::RunProcess(argv, options);
    ASSERT_NE(r.err.find("orx-inject: failed call"), std::string::npos) << r.err;
    EXPECT_EQ(r.exitCode, row.exit) << r.err;
    EXPECT_NE(r.err.find(row.message), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("ends inside"), std::string::npos) << r.err;
    EXPECT_EQ(OutputNames(), std::vector<std::string>{}) << r.err;
  }
}

}  // namespace
}  // namespace orx::plugin::test
