// orx-export under hostile input, faults and signals, with the real plug-in and engine: each
// row is an input a careless or hostile user gives, with the exit status, the message, the
// files left (an earlier file of the output's name byte-identical, no staging file, no partial
// output) and, where it succeeds, what ffprobe reads.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "tests/plugin/plugin_test_fixture.h"
#include "tests/support/ffmpeg.h"
#include "tests/support/orx_test.h"
#include "tests/support/process.h"
#include "tests/support/test_paths.h"

extern char** environ;

namespace orx::plugin::test {
namespace {

using orx::test::ProcessResult;

const char kEarlier[] = "an earlier file the user keeps\n";

std::string ReadAll(const std::string& path) {
  std::string bytes;
  orx::test::ReadFileBytes(path, bytes);
  return bytes;
}

// Every name in the folder, hidden ones too.
std::vector<std::string> FolderNames(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The argument and environment vectors of an orx-export started directly (posix_spawn): the
// registry and processor table of `dir` in place of the caller's own ORX_ variables.
class SpawnVectors {
 public:
  SpawnVectors(std::vector<std::string> args, const std::string& dir) : args_(std::move(args)) {
    env_ = {"ORX_REGISTRY=" + dir + "/registry", "ORX_CPUID_TABLE=" + dir + "/cpuid"};
    for (char** e = environ; *e != nullptr; ++e) {
      if (std::strncmp(*e, "ORX_", 4) != 0) env_.push_back(*e);
    }
    for (std::string& a : args_) argv_.push_back(a.data());
    argv_.push_back(nullptr);
    for (std::string& e : env_) envp_.push_back(e.data());
    envp_.push_back(nullptr);
  }
  SpawnVectors(const SpawnVectors&) = delete;
  SpawnVectors& operator=(const SpawnVectors&) = delete;

  const char* program() const { return argv_[0]; }
  char* const* argv() const { return argv_.data(); }
  char* const* envp() const { return envp_.data(); }

 private:
  std::vector<std::string> args_, env_;
  std::vector<char*> argv_, envp_;
};

class ExportHostile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = orx::test::MakeTempDir("export_hostile");
    std::ofstream(dir_ + "/cpuid") << GatePassingProcessorTableText();
    std::ofstream(dir_ + "/registry")
        << "HKCU\\Software\\ORX\\AdobePluginCS4\\GPUFlags = dword:0x00000000\n";
    options_.setEnv["ORX_REGISTRY"] = dir_ + "/registry";
    options_.setEnv["ORX_CPUID_TABLE"] = dir_ + "/cpuid";
    options_.workingDir = dir_;
    std::ofstream(dir_ + "/out.mpg") << kEarlier;
    // A FIFO, a device node (a FIFO where no device can be made) and a folder under names
    // an output could take.
    ASSERT_EQ(::mkfifo((dir_ + "/fifo.mpg").c_str(), 0644), 0);
    if (::mknod((dir_ + "/device.mpg").c_str(), S_IFCHR | 0644, makedev(1, 7)) != 0) {
      ASSERT_EQ(::mkfifo((dir_ + "/device.mpg").c_str(), 0644), 0);
    }
    ASSERT_TRUE(std::filesystem::create_directory(dir_ + "/folder.mpg"));
    fixtures_ = FolderNames(dir_);
  }

  std::vector<std::string> Command(const std::vector<std::string>& args) const {
    std::vector<std::string> all = {orx::test::ProgramDir() + "/orx-export"};
    all.insert(all.end(), args.begin(), args.end());
    return all;
  }

  // The earlier output is byte-identical and nothing else is left in the folder.
  void ExpectNothingLeft() const {
    EXPECT_EQ(ReadAll(dir_ + "/out.mpg"), kEarlier);
    EXPECT_EQ(FolderNames(dir_), fixtures_);
  }

  // The run's options with the preloaded stand-in for rename and mkstemps raising `signal` at the
  // count-th time of the staging step that `step` names (ORX_TEST_SIGNAL_AT_MOVE,
  // ORX_TEST_SIGNAL_AT_SET_ASIDE or ORX_TEST_SIGNAL_AT_STAGING).
  orx::test::ProcessOptions SignalAtStep(const char* step, const std::string& count, int signal) const {
    orx::test::ProcessOptions options = options_;
    options.setEnv["LD_PRELOAD"] = orx::test::TestLibraryDir() + "/libsignal_at_move_shim.so";
    options.setEnv[step] = count;
    options.setEnv["ORX_TEST_SIGNAL_NUMBER"] = std::to_string(signal);
    return options;
  }

  std::string dir_;
  std::vector<std::string> fixtures_;
  orx::test::ProcessOptions options_;
};

struct Row {
  const char* name;
  std::vector<std::string> args;
  int exit;
  const char* message;
};

// A short export of the pattern into out.mpg, then the row's arguments.
std::vector<std::string> ExportArgs(std::vector<std::string> args,
                                    const std::string& output = "out.mpg") {
  std::vector<std::string> all = {"export", "--no-progress", "--output", output,
                                  "--pattern", "64x48@25",   "--frames", "3"};
  all.insert(all.end(), args.begin(), args.end());
  return all;
}

TEST_F(ExportHostile, FailuresNameTheirCauseAndLeaveTheEarlierFileAlone) {
  const Row rows[] = {
      // An earlier file of the output's name survives a failed or cancelled export.
      {.name = "cancel", .args = ExportArgs({"--cancel-at", "1"}), .exit = 6,
       .message = "the export was cancelled; nothing was written to out.mpg (any earlier file of "
                  "that name is untouched)"},
      // The failed write is named as a system error would be; the plug-in's counters stay in
      // the log above (the last line held only them).
      {.name = "failed write", .args = ExportArgs({"--fail-write", "2"}), .exit = 5,
       .message = "the export failed (answer 0x80030002); nothing was written to out.mpg: "
                  "cannot write out.mpg: its write 2 failed (--fail-write 2)\n"},
      {.name = "odd scaled width",
       .args = ExportArgs({"--set", "ORXScaler=1", "--set", "ADBEVideoWidth=721"}), .exit = 1,
       .message = "refused ADBEVideoWidth=721: ORX Encoder: ADBEVideoWidth refused: the frame's "
                  "width and height must be even"},
      {.name = "odd scaled height",
       .args = ExportArgs({"--set", "ORXScaler=1", "--set", "ADBEVideoHeight=479"}), .exit = 1,
       .message = "must be even"},
      // Outputs that are not regular files are refused before anything runs.
      {.name = "FIFO output", .args = ExportArgs({}, "fifo.mpg"), .exit = 1,
       .message = "the output fifo.mpg exists and is not a regular file"},
      {.name = "device output", .args = ExportArgs({}, "device.mpg"), .exit = 1,
       .message = "the output device.mpg exists and is not a regular file"},
      {.name = "folder output", .args = ExportArgs({}, "folder.mpg"), .exit = 1,
       .message = "(a folder)"},
      {.name = "missing folder", .args = ExportArgs({}, "missing/out.mpg"), .exit = 1,
       .message = "cannot write the output missing/out.mpg: No such file or directory"},
      {.name = "name too long", .args = ExportArgs({}, std::string(300, 'n') + ".mpg"),
       .exit = 1, .message = "File name too long"},
      // Runaway frame rates.
      {.name = "one tick per frame", .args = ExportArgs({"--set", "ADBEVideoFPS=1"}), .exit = 1,
       .message = "ADBEVideoFPS takes one of 50050000 (23.976)"},
      {.name = "one tick per frame unlisted",
       .args = ExportArgs({"--unlisted", "--set", "ADBEVideoFPS=1"}), .exit = 1,
       .message = "at most 60 frames per second"},
      {.name = "frame rate above its maximum",
       .args = ExportArgs({"--set", "ADBEVideoFPS=1200000001"}), .exit = 1,
       .message = "ADBEVideoFPS takes a value from 1 to 1200000000, not 1200000001"},
      // A rate off the list that MPEG-2, MPEG-4 Part 2 or VC-1 cannot state was coded at the
      // next rate up (20 frames a second played as 23.976), and the export answered success.
      {.name = "MPEG-2 at 20 fps",
       .args = ExportArgs({"--unlisted", "--set", "ADBEVideoFPS=60000000"}), .exit = 5,
       .message = "the video codec codes 12, 12.5, 14.985, 15, 23.976"},
      {.name = "MPEG-4 Part 2 at 1 fps",
       .args = ExportArgs({"--unlisted", "--set", "ORXVideoCodec=1", "--set", "ADBEVideoFPS=1200000000"}),
       .exit = 5, .message = "choose one of them"},
      // Audio settings that left the export without its audio.
      {.name = "audio rate 0", .args = ExportArgs({"--tone", "--set", "ADBEAudioRatePerSecond=0"}),
       .exit = 1, .message = "ADBEAudioRatePerSecond takes one of 32000"},
      {.name = "audio rate 0 unlisted",
       .args = ExportArgs({"--tone", "--unlisted", "--set", "ADBEAudioRatePerSecond=0"}),
       .exit = 1, .message = "the audio encoder codes 32000, 44100 or 48000 Hz"},
      {.name = "audio rate nan", .args = ExportArgs({"--set", "ADBEAudioRatePerSecond=nan"}),
       .exit = 1, .message = "cannot read \"nan\""},
      {.name = "audio rate inf", .args = ExportArgs({"--set", "ADBEAudioRatePerSecond=inf"}),
       .exit = 1, .message = "cannot read \"inf\""},
      {.name = "audio rate 1e308", .args = ExportArgs({"--set", "ADBEAudioRatePerSecond=1e308"}),
       .exit = 1, .message = "ADBEAudioRatePerSecond takes one of"},
      {.name = "audio codec 0", .args = ExportArgs({"--tone", "--set", "ADBEAudioCodec=0"}),
       .exit = 1, .message = "ADBEAudioCodec takes one of 1"},
      // Usage errors: one line and a pointer to the help.
      {.name = "unknown option", .args = {"export", "--bogus"}, .exit = 1,
       .message = "orx-export: unknown argument --bogus; see orx-export --help\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ProcessResult r = orx::test::RunProcess(Command(row.args), options_);
    EXPECT_EQ(r.exitCode, row.exit) << r.err;
    EXPECT_NE(r.err.find(row.message), std::string::npos) << r.err;
    if (row.exit != 0) {
      // The failure line is the last one.
      std::string last = r.err.substr(r.err.rfind('\n', r.err.size() - 2) + 1);
      EXPECT_EQ(last.rfind("orx-export: ", 0), 0u) << r.err;
    }
    ExpectNothingLeft();
  }
}

// An elementary export's audio side file is refused where its name is taken by something
// other than a regular file, as the output is: a FIFO (a player may be waiting on it) was
// replaced by the export's file and the export answered success; a folder failed only with
// the rename's "Is a directory".
TEST_F(ExportHostile, ASideFileNameHeldByNoRegularFileIsRefused) {
  ASSERT_EQ(::mkfifo((dir_ + "/fifo.mpa").c_str(), 0644), 0);
  ASSERT_TRUE(std::filesystem::create_directory(dir_ + "/folder.mpa"));
  const std::vector<std::string> before = FolderNames(dir_);
  const struct {
    const char* output;
    const char* message;
  } rows[] = {
      {"fifo.m2v", "the export's file fifo.mpa exists and is not a regular file (a FIFO)"},
      {"folder.m2v", "the export's file folder.mpa exists and is not a regular file (a folder)"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.output);
    ProcessResult r = orx::test::RunProcess(
        Command(ExportArgs({"--tone", "--set", "ORXMultiplexerContainer=0"}, row.output)),
        options_);
    EXPECT_EQ(r.exitCode, 5) << r.err;
    EXPECT_NE(r.err.find(row.message), std::string::npos) << r.err;
    EXPECT_EQ(FolderNames(dir_), before);
    EXPECT_EQ(std::filesystem::status(dir_ + "/fifo.mpa").type(), std::filesystem::file_type::fifo);
  }
}

// A file the user may not write (made read-only) is not replaced by the export: the move into
// place went round its mode, so an export over a read-only out.mpg or its side file replaced
// it where writing it would have been refused. The output is refused before the export starts
// (exit 1), a side file when the export's files would be moved (exit 5); both stay as they
// were. Root may write any file, so as root the case runs orx-export as the user "nobody".
TEST_F(ExportHostile, AFileTheUserMayNotWriteIsNotReplaced) {
  std::vector<std::string> asUser;
  if (::geteuid() == 0) {
    const std::string setpriv = orx::test::FindProgram("setpriv");
    if (setpriv.empty()) GTEST_SKIP() << "running as root without setpriv to run as another user";
    asUser = {setpriv, "--reuid=65534", "--regid=65534", "--clear-groups"};
    std::filesystem::permissions(dir_, std::filesystem::perms::all);
    // A clone under a folder only root may enter (such as /root) keeps "nobody" from the
    // program, its libraries or the temporary folder: that says nothing of the export.
    std::vector<std::string> probe = asUser;
    probe.insert(probe.end(), {"/bin/sh", "-c", "test -w \"$1\" && exec \"$2\" --help >/dev/null", "probe", dir_,
                               orx::test::ProgramDir() + "/orx-export"});
    if (orx::test::RunProcess(probe, options_).exitCode != 0) {
      GTEST_SKIP() << "the user nobody cannot run orx-export or write " << dir_ << " from here";
    }
  }
  std::ofstream(dir_ + "/kept.mpg") << kEarlier;
  std::ofstream(dir_ + "/kept.mpa") << kEarlier;
  for (const char* name : {"kept.mpg", "kept.mpa"}) {
    std::filesystem::permissions(dir_ + "/" + name, std::filesystem::perms::owner_read |
                                                        std::filesystem::perms::group_read |
                                                        std::filesystem::perms::others_read);
  }
  const std::vector<std::string> before = FolderNames(dir_);
  const struct {
    const char* name;
    std::vector<std::string> args;
    int exit;
    const char* message;
  } rows[] = {
      {"the output", ExportArgs({}, "kept.mpg"), 1,
       "cannot write the output kept.mpg: Permission denied (it exists and may not be written"},
      {"the audio side file", ExportArgs({"--tone", "--set", "ORXMultiplexerContainer=0"}, "kept.m2v"), 5,
       "cannot write the export's file kept.mpa: Permission denied (it exists and may not be written"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<std::string> command = asUser;
    const std::vector<std::string> orx = Command(row.args);
    command.insert(command.end(), orx.begin(), orx.end());
    ProcessResult r = orx::test::RunProcess(command, options_);
    EXPECT_EQ(r.exitCode, row.exit) << r.err;
    EXPECT_NE(r.err.find(row.message), std::string::npos) << r.err;
    EXPECT_EQ(FolderNames(dir_), before);
    EXPECT_TRUE(ReadAll(dir_ + "/kept.mpg") == kEarlier) << "kept.mpg was replaced";
    EXPECT_TRUE(ReadAll(dir_ + "/kept.mpa") == kEarlier) << "kept.mpa was replaced";
  }
}

// An output given as a symbolic link is written through it: the link stays and its target, in
// the link's folder or another, existing or not, reached through a chain of links, gets the
// export (the staging file renamed over the name replaced the link with a regular file and
// never wrote the target). An elementary export's audio side file takes the target's stem. A
// loop of links is refused and nothing is written.
TEST_F(ExportHostile, AnOutputThatIsALinkIsWrittenThroughIt) {
  ASSERT_TRUE(std::filesystem::create_directory(dir_ + "/sub"));
  std::ofstream(dir_ + "/sub/kept.mpg") << kEarlier;
  fixtures_ = FolderNames(dir_);
  const struct {
    const char* name;
    std::vector<std::pair<std::string, std::string>> links;  // link name, its target as written
    std::vector<std::string> extra;
    std::vector<std::string> written;  // the files the export writes, under dir_
  } rows[] = {
      {"beside the link, replacing an earlier file", {{"link.mpg", "out.mpg"}}, {}, {"out.mpg"}},
      {"into another folder, a missing file", {{"link.mpg", "sub/new.mpg"}}, {}, {"sub/new.mpg"}},
      {"through a chain, an absolute target",
       {{"link.mpg", "sub/hop.mpg"}, {"sub/hop.mpg", dir_ + "/sub/kept.mpg"}}, {}, {"sub/kept.mpg"}},
      {"a relative target from a link in another folder",
       {{"link.mpg", "sub/hop.mpg"}, {"sub/hop.mpg", "../out.mpg"}}, {}, {"out.mpg"}},
      {"an elementary export with its side file", {{"link.m2v", "sub/video.m2v"}},
       {"--set", "ORXMultiplexerContainer=0"}, {"sub/video.m2v", "sub/video.mpa"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    for (const auto& [link, target] : row.links) std::filesystem::create_symlink(target, dir_ + "/" + link);
    const std::vector<std::string> sub = FolderNames(dir_ + "/sub");
    std::vector<std::string> extra = row.extra;
    extra.push_back("--tone");
    ProcessResult r = orx::test::RunProcess(Command(ExportArgs(extra, row.links.front().first)), options_);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    for (const auto& [link, target] : row.links) {
      EXPECT_TRUE(std::filesystem::is_symlink(dir_ + "/" + link)) << link << " was replaced";
      EXPECT_EQ(std::filesystem::read_symlink(dir_ + "/" + link).string(), target);
    }
    std::map<std::string, std::string> v = orx::test::ProbeStream(dir_ + "/" + row.written[0], "v:0", true);
    EXPECT_EQ(v["nb_read_frames"], "3");
    std::map<std::string, std::string> a = orx::test::ProbeStream(dir_ + "/" + row.written.back(), "a:0");
    EXPECT_EQ(a["sample_rate"], "48000");
    // Only the written files are new; no staging file is left in either folder.
    std::vector<std::string> expected = fixtures_, expectedSub = sub;
    for (const auto& [link, target] : row.links) {
      if (link.find('/') == std::string::npos) expected.push_back(link);
    }
    for (const std::string& name : row.written) {
      std::vector<std::string>& in = name.rfind("sub/", 0) == 0 ? expectedSub : expected;
      const std::string base = name.substr(name.rfind('/') + 1);
      if (std::find(in.begin(), in.end(), base) == in.end()) in.push_back(base);
    }
    std::sort(expected.begin(), expected.end());
    std::sort(expectedSub.begin(), expectedSub.end());
    EXPECT_EQ(FolderNames(dir_), expected);
    EXPECT_EQ(FolderNames(dir_ + "/sub"), expectedSub);
    for (const auto& [link, target] : row.links) std::filesystem::remove(dir_ + "/" + link);
    for (const std::string& name : row.written) std::filesystem::remove(dir_ + "/" + name);
    std::ofstream(dir_ + "/out.mpg") << kEarlier;
    std::ofstream(dir_ + "/sub/kept.mpg") << kEarlier;
  }
  std::filesystem::create_symlink("loop.mpg", dir_ + "/loop.mpg");
  const std::vector<std::string> before = FolderNames(dir_);
  ProcessResult r = orx::test::RunProcess(Command(ExportArgs({}, "loop.mpg")), options_);
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_NE(r.err.find("cannot write the output loop.mpg: Too many levels of symbolic links"), std::string::npos)
      << r.err;
  EXPECT_EQ(FolderNames(dir_), before);
  EXPECT_TRUE(std::filesystem::is_symlink(dir_ + "/loop.mpg"));
}

// An ORX_PROCESSOR_COUNT the libraries cannot use leaves them counting the processors, which
// changes the stream (one encoder instance per processor): the export runs and says so. It ran
// without a word.
TEST_F(ExportHostile, AProcessorCountThatCannotBeUsedIsWarnedOf) {
  const struct {
    const char* value;
    bool warned;
  } rows[] = {{"0", true},  {"-1", true}, {"1000", true}, {"abc", true},
              {"4x", true}, {"4", false}, {"32", false}, {"", false}};
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string("ORX_PROCESSOR_COUNT=") + row.value);
    orx::test::ProcessOptions options = options_;
    options.setEnv["ORX_PROCESSOR_COUNT"] = row.value;
    ProcessResult r = orx::test::RunProcess(Command(ExportArgs({})), options);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const std::string warning = std::string("orx-export: warning: ORX_PROCESSOR_COUNT=") +
                                row.value + " is not a count from 1 to 32; the ";
    EXPECT_EQ(r.err.find(warning) != std::string::npos, row.warned) << r.err;
    EXPECT_EQ(FolderNames(dir_), fixtures_);
  }
}

// Every off-range or off-list value of the parameters a user can edit is refused with what the
// parameter takes; strict numbers only.
TEST_F(ExportHostile, ParameterValuesAreTakenAsADialogWouldTakeThem) {
  const struct {
    const char* edit;
    const char* message;
  } rows[] = {
      {"ORXKeyframeSpacing=0", "ORXKeyframeSpacing takes a value from 1 to 15, not 0"},
      {"ORXKeyframeSpacing=-1", "takes a value from 1 to 15, not -1"},
      {"ORXKeyframeSpacing=16", "takes a value from 1 to 15, not 16"},
      {"ORXSubKeySpacing=-1", "ORXSubKeySpacing takes a value from 0 to 3, not -1"},
      {"ORXSubKeySpacing=0", "ORXSubKeySpacing takes one of 1 (None), 3 (3), not 0"},
      {"ORXSubKeySpacing=4", "takes a value from 0 to 3, not 4"},
      {"ORXMultiplexerContainer=-1", "ORXMultiplexerContainer takes a value from 0 to 4"},
      {"ORXMultiplexerContainer=5", "ORXMultiplexerContainer takes a value from 0 to 4, not 5"},
      {"ORXMultiplexerContainer=16", "not 16"},
      {"ORXMultiplexerContainer=3", "ORXMultiplexerContainer takes one of 0"},
      {"ORXVideoAspect=1:0", "cannot read \"1:0\" as a value of ORXVideoAspect"},
      {"ORXVideoAspect=3:2", "ORXVideoAspect takes one of 1:1"},
      {"ADBEAudioNumChannels=-1", "ADBEAudioNumChannels takes one of 1 (Mono), 2 (Stereo)"},
      {"ADBEAudioNumChannels=0", "ADBEAudioNumChannels takes one of"},
      {"ADBEAudioNumChannels=16", "ADBEAudioNumChannels takes one of"},
      {"ORXAudioBitRate=nan", "cannot read \"nan\" as a value of ORXAudioBitRate"},
      {"ORXAudioBitRate=-1", "ORXAudioBitRate takes one of 96000"},
      {"ORXAudioBitRate=1e18", "ORXAudioBitRate takes one of 96000"},
      {"ORXQuality=nan", "cannot read \"nan\" as a value of ORXQuality"},
      {"ORXQuality=inf", "cannot read \"inf\" as a value of ORXQuality"},
      {"ORXQuality=6", "ORXQuality takes a value from 1 to 5, not 6"},
      {"ADBEVideoFPS=0", "ADBEVideoFPS takes a value from 1 to 1200000000, not 0"},
      {"ADBEVideoFPS=-1", "ADBEVideoFPS takes a value from 1 to 1200000000, not -1"},
      {"ORXKeyframeSpacing=0x10", "cannot read \"0x10\" as a value of ORXKeyframeSpacing"},
      {"ORXKeyframeSpacing= 5", "cannot read \" 5\" as a value of ORXKeyframeSpacing"},
      {"ORXKeyframeSpacing=5 ", "cannot read \"5 \""},
      {"ORXAverageBitrate=nan", "cannot read \"nan\" as a value of ORXAverageBitrate"},
      {"ADBEVideoWidth=nan", "cannot read \"nan\" as a value of ADBEVideoWidth"},
      {"ADBEVideoWidth=10000", "ADBEVideoWidth takes a value from 320 to 1920, not 10000"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.edit);
    ProcessResult r = orx::test::RunProcess(Command({"params", "--set", row.edit}), options_);
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_NE(r.err.find(row.message), std::string::npos) << r.err;
    EXPECT_TRUE(r.out.empty()) << r.out;
  }
  // A listed value and a value off the list but inside the range with --unlisted pass. A listed
  // value outside the plug-in's range passes too: the list is what the dialog offers ('MP2B'
  // lists "None (Encore Compatible)", 7, with a container range of 0 to 4).
  for (std::vector<std::string> args :
       {std::vector<std::string>{"params", "--set", "ORXKeyframeSpacing=12"},
        std::vector<std::string>{"params", "--unlisted", "--set", "ORXMultiplexerContainer=3"},
        std::vector<std::string>{"params", "--set", "ORXQuality=2.5e0"},
        std::vector<std::string>{"params", "--type", "MP2B", "--set", "ORXMultiplexerContainer=0", "--set",
                                 "ORXMultiplexerContainer=7"}}) {
    ProcessResult r = orx::test::RunProcess(Command(args), options_);
    EXPECT_EQ(r.exitCode, 0) << args.back() << r.err;
  }
}

// SIGTERM, SIGHUP and SIGQUIT cancel the export as SIGINT does; a second signal ends it at
// once. Either way the earlier file stays and nothing is left beside it.
TEST_F(ExportHostile, SignalsCancelAndLeaveNoPartialOutput) {
  // Two different signals, since a second one of the same kind may merge with the first.
  const struct {
    const char* name;
    std::vector<int> signals;
  } rows[] = {{"SIGTERM", {SIGTERM}},
              {"SIGHUP", {SIGHUP}},
              {"SIGQUIT", {SIGQUIT}},
              {"SIGINT", {SIGINT}},
              {"SIGTERM then SIGINT", {SIGTERM, SIGINT}}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const SpawnVectors spawn(Command({"export", "--no-progress", "--output", dir_ + "/out.mpg", "--pattern",
                                      "176x144@25", "--frames", "100000"}),
                             dir_);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    // The error output goes beside the export's folder (which must end as it began), into a
    // folder of its own: a shared name would let concurrent runs overwrite each other's.
    const std::string errPath = orx::test::MakeTempDir("export_hostile_err") + "/hostile.err";
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, spawn.program(), &actions, nullptr, spawn.argv(), spawn.envp()), 0);
    posix_spawn_file_actions_destroy(&actions);
    // Signalled once the plug-in has written into its staging file: the export is running.
    bool writing = false;
    for (int i = 0; i < 6000 && !writing; ++i) {
      for (const std::string& name : FolderNames(dir_)) {
        std::error_code ec;
        if (name.rfind(".out.orx-", 0) == 0 && std::filesystem::file_size(dir_ + "/" + name, ec) > 0)
          writing = true;
      }
      if (!writing) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(writing);
    for (int signal : row.signals) ::kill(pid, signal);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 6);
    std::string err = ReadAll(errPath);
    EXPECT_NE(err.find(row.signals.size() == 1 ? "the export was cancelled" : "stopped by a signal"),
              std::string::npos)
        << err;
    ExpectNothingLeft();
  }
}

// How a test hands orx-export one of its standard streams, as a shell's `2>&-`,
// `2>&1 | head -1` or `>/dev/full` does.
enum class Handover { kClosed, kReaderGone, kFullDevice };

struct HandedOverRun {
  int status = -1;  // the wait status
  std::string err;  // standard error, unless it was the stream handed over
};

// Runs orx-export with standard input on /dev/null and standard output and error into a
// folder of their own, except for the stream handed over as asked. SIGPIPE takes its default
// action in the program, as under a shell.
HandedOverRun RunWithOneStreamHandedOver(const std::vector<std::string>& command,
                                         const std::string& dir, int stream, Handover how) {
  const SpawnVectors spawn(command, dir);
  const std::string side = orx::test::MakeTempDir("export_hostile_streams");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const std::string sideNames[] = {"/dev/null", side + "/out", side + "/err"};
  for (int other = 0; other < 3; ++other) {
    if (other == stream) continue;
    posix_spawn_file_actions_addopen(&actions, other, sideNames[other].c_str(),
                                     other == 0 ? O_RDONLY : O_WRONLY | O_CREAT | O_TRUNC, 0644);
  }
  int pipeEnds[2] = {-1, -1};
  if (how == Handover::kClosed) {
    posix_spawn_file_actions_addclose(&actions, stream);
  } else if (how == Handover::kFullDevice) {
    posix_spawn_file_actions_addopen(&actions, stream, "/dev/full", O_WRONLY, 0);
  } else {
    EXPECT_EQ(::pipe2(pipeEnds, O_CLOEXEC), 0);
    ::close(pipeEnds[0]);  // the reader is gone before the first write
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], stream);
  }
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, spawn.program(), &actions, &attributes, spawn.argv(), spawn.envp());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (pipeEnds[1] >= 0) ::close(pipeEnds[1]);
  EXPECT_EQ(spawned, 0);
  HandedOverRun run;
  if (spawned == 0) {
    EXPECT_EQ(::waitpid(pid, &run.status, 0), pid);
  }
  if (stream != STDERR_FILENO) run.err = ReadAll(side + "/err");
  return run;
}

// A closed standard stream or one whose reader went away changes nothing in the export: the
// output is the one an export with every stream open writes, and nothing else is left. A
// closed stream's number went to the first file the export opened, which then took the
// progress bar or the engine's lines; a gone reader's SIGPIPE ended the export mid-way.
TEST_F(ExportHostile, ClosedOrAbandonedStandardStreamsLeaveTheExportWhole) {
  const std::string output = dir_ + "/out.mpg";
  const std::vector<std::string> command = Command({"export", "--output", output, "--pattern",
                                                    "64x48@25", "--frames", "3", "--tone"});
  ProcessResult reference = orx::test::RunProcess(command, options_);
  ASSERT_EQ(reference.exitCode, 0) << reference.err;
  const std::string expected = ReadAll(output);
  ASSERT_FALSE(expected.empty());
  const struct {
    const char* name;
    int stream;
    Handover how;
  } rows[] = {{"standard input closed", STDIN_FILENO, Handover::kClosed},
              {"standard output closed", STDOUT_FILENO, Handover::kClosed},
              {"standard error closed", STDERR_FILENO, Handover::kClosed},
              {"standard output's reader gone", STDOUT_FILENO, Handover::kReaderGone},
              {"standard error's reader gone", STDERR_FILENO, Handover::kReaderGone},
              {"standard output on a full device", STDOUT_FILENO, Handover::kFullDevice},
              {"standard error on a full device", STDERR_FILENO, Handover::kFullDevice}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_TRUE(std::filesystem::remove(output));
    const int status = RunWithOneStreamHandedOver(command, dir_, row.stream, row.how).status;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
    const std::string written = ReadAll(output);
    EXPECT_TRUE(written == expected) << "the output holds " << written.size() << " bytes, not the "
                                     << expected.size() << " of the export with every stream open";
    EXPECT_EQ(FolderNames(dir_), fixtures_);
  }
}

// A command whose answer is what it prints fails when standard output cannot take it (a full
// disk), and says so; it answered 0 with its listing lost. A reader that went away took what
// it wanted: that is no failure.
TEST_F(ExportHostile, AListingStandardOutputCannotTakeFails) {
  const struct {
    const char* name;
    std::vector<std::string> args;
    Handover how;
    int exit;
  } rows[] = {
      {.name = "params", .args = {"params"}, .how = Handover::kFullDevice, .exit = 1},
      {.name = "params --json", .args = {"params", "--json"}, .how = Handover::kFullDevice,
       .exit = 1},
      {.name = "list", .args = {"list"}, .how = Handover::kFullDevice, .exit = 1},
      {.name = "--help", .args = {"--help"}, .how = Handover::kFullDevice, .exit = 1},
      {.name = "params, reader gone", .args = {"params"}, .how = Handover::kReaderGone, .exit = 0},
      {.name = "params --json, reader gone", .args = {"params", "--json"},
       .how = Handover::kReaderGone, .exit = 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    HandedOverRun run = RunWithOneStreamHandedOver(Command(row.args), dir_, STDOUT_FILENO, row.how);
    EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == row.exit)
        << "wait status " << run.status << "\n" << run.err;
    if (row.exit != 0) {
      EXPECT_NE(run.err.find("orx-export: cannot write standard output"), std::string::npos)
          << run.err;
    }
    ExpectNothingLeft();
  }
}

// A signal that arrives while the export's files are moved into place (the side file already
// under its name, the output not yet, or both) cannot take the export back: the move finishes
// and the export ends as a success, with the output and its side file whole. The handler
// removed the staged files and ended the process there, which left the new side file beside
// no output, or a complete output with "no output was written". (The signal is raised by a
// preloaded stand-in for rename, which the sanitizers' run-time cannot have before it.)
TEST_F(ExportHostile, ASignalWhileTheExportMovesIntoPlaceLetsTheMoveFinish) {
  ORX_RELEASE_ONLY();
  const struct {
    const char* name;
    int signal;
    const char* afterMove;
  } rows[] = {{"SIGTERM after the side file's move", SIGTERM, "1"},
              {"SIGINT after the output's move", SIGINT, "2"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const orx::test::ProcessOptions options = SignalAtStep("ORX_TEST_SIGNAL_AT_MOVE", row.afterMove, row.signal);
    ProcessResult r = orx::test::RunProcess(
        Command(ExportArgs({"--tone", "--set", "ORXMultiplexerContainer=0"}, "moved.m2v")),
        options);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("exported 3 frames to moved.m2v"), std::string::npos) << r.err;
    std::vector<std::string> expected = fixtures_;
    expected.insert(expected.end(), {"moved.m2v", "moved.mpa"});
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(FolderNames(dir_), expected);
    EXPECT_EQ(orx::test::ProbeStream(dir_ + "/moved.m2v", "v:0", true)["nb_read_frames"], "3");
    EXPECT_EQ(orx::test::ProbeStream(dir_ + "/moved.mpa", "a:0")["sample_rate"], "48000");
    std::filesystem::remove(dir_ + "/moved.m2v");
    std::filesystem::remove(dir_ + "/moved.mpa");
  }
}

// A signal that arrives while the plug-in still runs, after its last progress report, cancels the
// export as one before it does: nothing is left, the earlier output stays, and orx-export ends
// with 6. A two-pass export sets its video aside, names its audio side file and takes its video
// back after its passes: the cancel the signal asked for reached no report, and the export
// answered success and kept both files. (Raised by the preloaded stand-in for rename.)
TEST_F(ExportHostile, ASignalWhileThePluginFinishesCancelsTheExport) {
  ORX_RELEASE_ONLY();
  const struct {
    const char* name;
    int signal;
    const char* afterSetAside;
  } rows[] = {{"SIGHUP as the video is set aside, between the passes", SIGHUP, "1"},
              {"SIGTERM as the audio side file is named", SIGTERM, "2"},
              {"SIGINT as the video is taken back", SIGINT, "3"}};
  std::ofstream(dir_ + "/out.mpa") << kEarlier;
  fixtures_ = FolderNames(dir_);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const orx::test::ProcessOptions options =
        SignalAtStep("ORX_TEST_SIGNAL_AT_SET_ASIDE", row.afterSetAside, row.signal);
    ProcessResult r = orx::test::RunProcess(
        Command(ExportArgs({"--tone", "--set", "ORXMultiplexerContainer=0"})), options);
    EXPECT_EQ(r.exitCode, 6) << r.err;
    EXPECT_NE(r.err.find("the export was cancelled; nothing was written to out.mpg"), std::string::npos)
        << r.err;
    ExpectNothingLeft();
    EXPECT_TRUE(ReadAll(dir_ + "/out.mpa") == kEarlier) << "the earlier side file was replaced";
  }
}

// A signal that arrives as the staging file is made, before the export starts, ends orx-export
// with the staging file removed. Taken between the file's creation and the moment its handler
// could learn the file's name, it ended the process and left the file behind. (The signal is
// raised by a preloaded stand-in for mkstemps, which the sanitizers' run-time cannot have
// before it.)
TEST_F(ExportHostile, ASignalAsTheStagingFileIsMadeLeavesNothingBehind) {
  ORX_RELEASE_ONLY();
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(signal);
    const orx::test::ProcessOptions options = SignalAtStep("ORX_TEST_SIGNAL_AT_STAGING", "1", signal);
    ProcessResult r = orx::test::RunProcess(Command(ExportArgs({"--tone"})), options);
    EXPECT_EQ(r.exitCode, 6) << r.err;
    EXPECT_NE(r.err.find("orx-export: stopped by a signal; no output was written"), std::string::npos)
        << r.err;
    ExpectNothingLeft();
  }
}

// An output whose audio side file (its stem and a three-letter extension) would have a longer
// name than its folder takes is refused before the export, by name; the export ran to its end
// and failed only as its files were moved into place. Without audio, or with the side file's
// name within the limit, or with the audio in the output itself, such an output is written.
TEST_F(ExportHostile, AnOutputWithoutRoomForItsSideFilesNameIsRefusedFirst) {
  const std::string elementary = "ORXMultiplexerContainer=0";
  const struct {
    const char* name;
    std::string output;
    std::vector<std::string> args;
    int exit;
    std::vector<std::string> written;
  } rows[] = {
      {.name = "252 bytes, no extension", .output = std::string(252, 'n'),
       .args = {"--tone", "--set", elementary}, .exit = 1, .written = {}},
      {.name = "255 bytes, no extension", .output = std::string(255, 'n'),
       .args = {"--tone", "--set", elementary}, .exit = 1, .written = {}},
      {.name = "a one-letter extension", .output = std::string(252, 'n') + ".v",
       .args = {"--tone", "--set", elementary}, .exit = 1, .written = {}},
      {.name = "251 bytes, no extension", .output = std::string(251, 'n'),
       .args = {"--tone", "--set", elementary}, .exit = 0,
       .written = {std::string(251, 'n'), std::string(251, 'n') + ".mpa"}},
      {.name = "255 bytes without audio", .output = std::string(255, 'n'),
       .args = {"--set", elementary}, .exit = 0, .written = {std::string(255, 'n')}},
      // A multiplexed export carries its audio inside the output: no side file to make room for.
      {.name = "255 bytes with audio in a program stream", .output = std::string(255, 'n'),
       .args = {"--tone"}, .exit = 0, .written = {std::string(255, 'n')}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ProcessResult r = orx::test::RunProcess(Command(ExportArgs(row.args, row.output)), options_);
    EXPECT_EQ(r.exitCode, row.exit) << r.err;
    std::vector<std::string> expected = fixtures_;
    expected.insert(expected.end(), row.written.begin(), row.written.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(FolderNames(dir_), expected);
    if (row.exit != 0) {
      const std::string stem = row.output.substr(0, row.output.rfind(".v"));
      EXPECT_NE(r.err.find("orx-export: cannot write the output " + row.output + ": its audio side file " +
                           stem + ".mpa"),
                std::string::npos)
          << r.err;
      EXPECT_NE(r.err.find("File name too long"), std::string::npos) << r.err;
    } else {
      EXPECT_EQ(orx::test::ProbeStream(dir_ + "/" + row.output, "v:0", true)["nb_read_frames"], "3");
    }
    for (const std::string& name : row.written) std::filesystem::remove(dir_ + "/" + name);
  }
}

// A 4:2:0 Y4M of the given rate (as its header's F tag reads) with frames grey pictures.
std::string Y4mText(const char* rate, int frames, int width = 64, int height = 48) {
  std::string text = std::string("YUV4MPEG2 W") + std::to_string(width) + " H" +
                     std::to_string(height) + " F" + rate + " Ip A1:1 C420jpeg\n";
  // 4:2:0: each chroma plane covers the odd last column and row too.
  const size_t frameBytes =
      static_cast<size_t>(width) * height + 2 * static_cast<size_t>((width + 1) / 2) * ((height + 1) / 2);
  for (int i = 0; i < frames; ++i) {
    text += "FRAME\n";
    text += std::string(frameBytes, static_cast<char>(16 + 20 * i));
  }
  return text;
}

// A 16-bit PCM WAV header and samples (the header's fields as given, so damaged ones too).
std::string WavText(uint32_t rate, uint16_t channels, const std::vector<int16_t>& samples) {
  auto le = [](uint32_t v, int bytes) {
    std::string s;
    for (int i = 0; i < bytes; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    return s;
  };
  const uint32_t dataBytes = static_cast<uint32_t>(samples.size() * 2);
  std::string text = "RIFF" + le(36 + dataBytes, 4) + "WAVEfmt " + le(16, 4) + le(1, 2) +
                     le(channels, 2) + le(rate, 4) + le(rate * channels * 2u, 4) +
                     le(channels * 2u, 2) + le(16, 2) + "data" + le(dataBytes, 4);
  for (int16_t v : samples) text += le(static_cast<uint16_t>(v), 2);
  return text;
}

// A stereo 1 kHz tone of the given length.
std::vector<int16_t> ToneSamples(uint32_t rate, double seconds) {
  std::vector<int16_t> samples;
  for (int64_t n = 0; n < static_cast<int64_t>(rate * seconds); ++n) {
    auto v = static_cast<int16_t>(std::lround(12000.0 * std::sin(2.0 * M_PI * 1000.0 * n / rate)));
    samples.push_back(v);
    samples.push_back(v);
  }
  return samples;
}

// Sources a user gives: slow, runaway and streamed video, audio at every rate and damaged WAVs.
TEST_F(ExportHostile, SourcesAreRenderedAtTheExportsRatesOrRefused) {
  std::ofstream(dir_ + "/one-fps.y4m", std::ios::binary) << Y4mText("1:1", 5);
  std::ofstream(dir_ + "/slow.y4m", std::ios::binary) << Y4mText("1:999999", 3);
  std::ofstream(dir_ + "/slowest.y4m", std::ios::binary) << Y4mText("1:2147483647", 3);
  std::ofstream(dir_ + "/fast.y4m", std::ios::binary) << Y4mText("1001:1", 3);
  std::ofstream(dir_ + "/clip.y4m", std::ios::binary) << Y4mText("25:1", 10);
  // 25 frames per second written as fractions not reduced, whose numerators exceed the host's
  // ticks per second or come near them.
  std::ofstream(dir_ + "/unreduced.y4m", std::ios::binary) << Y4mText("700000000:28000000", 10);
  std::ofstream(dir_ + "/unreduced-large.y4m", std::ios::binary) << Y4mText("1500000000:60000000", 10);
  // Four frames whose second frame header is damaged.
  std::string damaged = Y4mText("25:1", 4);
  damaged.replace(damaged.find("FRAME", damaged.find("FRAME") + 5), 5, "FRAMX");
  std::ofstream(dir_ + "/damaged.y4m", std::ios::binary) << damaged;
  // Four frames whose second frame header runs on past any frame header's length.
  std::string longHeader = Y4mText("25:1", 4);
  longHeader.insert(longHeader.find("FRAME", longHeader.find("FRAME") + 5) + 5, " X" + std::string(5000, 'x'));
  std::ofstream(dir_ + "/long-header.y4m", std::ios::binary) << longHeader;
  // Four frames whose last is cut short: it is no frame, and the export says it is missing.
  // Then the same cut inside the fourth frame's header, and a file whose only frame is cut.
  const std::string four = Y4mText("25:1", 4);
  const std::string cut = four.substr(0, four.size() - 100);
  const std::string cutInHeader = four.substr(0, four.rfind("FRAME") + 3);
  std::ofstream(dir_ + "/cut.y4m", std::ios::binary) << cut;
  std::ofstream(dir_ + "/cut-header.y4m", std::ios::binary) << cutInHeader;
  std::ofstream(dir_ + "/cut-only.y4m", std::ios::binary) << Y4mText("25:1", 1).substr(0, Y4mText("25:1", 1).size() - 1);
  std::ofstream(dir_ + "/header-only.y4m", std::ios::binary) << Y4mText("25:1", 0);
  std::ofstream(dir_ + "/notes.y4m", std::ios::binary) << "four frames of 64x48\n";
  std::string chroma422 = Y4mText("25:1", 2);
  chroma422.replace(chroma422.find("C420jpeg"), 8, "C422");
  std::ofstream(dir_ + "/422.y4m", std::ios::binary) << chroma422;
  std::filesystem::create_directory(dir_ + "/folder.y4m");
  for (uint32_t rate : {8000u, 22050u}) {
    std::ofstream(dir_ + "/tone" + std::to_string(rate) + ".wav", std::ios::binary)
        << WavText(rate, 2, ToneSamples(rate, 0.4));
  }
  std::ofstream(dir_ + "/none.wav", std::ios::binary) << WavText(48000, 0, {0, 0});
  std::ofstream(dir_ + "/many.wav", std::ios::binary) << WavText(48000, 65535, {0, 0});
  // A WAV whose data chunk says 0.4 s and holds its first 0.2 s (on standard input 0.4 s of
  // 44.1 kHz mono, cut to 0.2 s).
  const std::string wholeWav = WavText(48000, 2, ToneSamples(48000, 0.4));
  std::ofstream(dir_ + "/cut.wav", std::ios::binary) << wholeWav.substr(0, 44 + 38400);
  const std::string cutStdinWav = WavText(44100, 1, std::vector<int16_t>(17640, 1000)).substr(0, 44 + 17640);
  // 0.8 s of 44.1 kHz mono cut at 0.5 s: past the 0.4 s of clip.y4m, inside the second a
  // conversion to 48 kHz reads beyond the sequence.
  std::ofstream(dir_ + "/cut-late.wav", std::ios::binary)
      << WavText(44100, 1, std::vector<int16_t>(35280, 1000)).substr(0, 44 + 2 * 22050);
  fixtures_ = FolderNames(dir_);
  struct SourceRow {
    const char* name;
    std::vector<std::string> args;
    std::string standardInput = "";
    int exit = 0;
    const char* message = "";
    int frames = 0;          // the video frames ffprobe counts, when it succeeds
    const char* rate = "";   // the video stream's rate
    bool audio = false;      // a 48 kHz audio stream
    double audioSeconds = 0;  // the audio stream's length, when given
    const char* warning = "";  // a frame the source lost, said besides the message
  };
  const SourceRow rows[] = {
      {.name = "1 fps", .args = {"--input", "one-fps.y4m"}, .exit = 0,
       .message = "exported 120 frames", .frames = 120, .rate = "24000/1001"},
      {.name = "F1:999999", .args = {"--input", "slow.y4m"}, .exit = 1,
       .message = "the source's frame rate 1/999999 is outside what the host renders"},
      {.name = "F1:2147483647", .args = {"--input", "slowest.y4m"}, .exit = 1,
       .message = "outside what the host renders (1 frame per 10 s to 1000 frames per second)"},
      {.name = "F1001:1", .args = {"--input", "fast.y4m"}, .exit = 1,
       .message = "the source's frame rate 1001/1 is outside"},
      // Every frame once at 25 frames per second. The frame duration was the ticks per second
      // divided by the numerator, truncated, times the denominator: the first was taken as 42.9
      // frames per second (6 of its 10 frames exported), the second refused as too fast.
      {.name = "F700000000:28000000", .args = {"--input", "unreduced.y4m"}, .exit = 0,
       .message = "exported 10 frames", .frames = 10, .rate = "25/1"},
      {.name = "F1500000000:60000000", .args = {"--input", "unreduced-large.y4m"}, .exit = 0,
       .message = "exported 10 frames", .frames = 10, .rate = "25/1"},
      {.name = "stdin", .args = {"--input", "-", "--frames", "10"},
       .standardInput = Y4mText("25:1", 10), .exit = 0, .message = "exported 10 frames",
       .frames = 10, .rate = "25/1"},
      // A stream that ends before --frames ends the video there: no frame is repeated.
      {.name = "stdin ending early", .args = {"--input", "-", "--frames", "12"},
       .standardInput = Y4mText("25:1", 4), .exit = 0, .message = "exported 4 frames",
       .frames = 4, .rate = "25/1"},
      {.name = "stdin ending early with audio", .args = {"--input", "-", "--frames", "12", "--tone"},
       .standardInput = Y4mText("25:1", 4), .exit = 0, .message = "exported 4 frames",
       .frames = 4, .rate = "25/1", .audio = true},
      // The audio of the frames the stream did not bring (40 s) is more than the queues hold:
      // the multiplexer must not wait for their video (the export hung).
      {.name = "stdin ending long before --frames with audio",
       .args = {"--input", "-", "--frames", "1000", "--tone"},
       .standardInput = Y4mText("25:1", 4), .exit = 0, .message = "exported 4 frames",
       .frames = 4, .rate = "25/1", .audio = true, .audioSeconds = 40.0},
      // A damaged frame header is no end: the frames after it would be lost, so the stream is
      // refused as the file is (before, the stream's export succeeded with its first frame).
      {.name = "damaged file", .args = {"--input", "damaged.y4m"}, .exit = 1,
       .message = "damaged.y4m: damaged frame header after frame 1"},
      // Before: a file was taken as cut inside its second frame (one frame and a warning).
      {.name = "a file with a frame header too long", .args = {"--input", "long-header.y4m"}, .exit = 1,
       .message = "long-header.y4m: damaged frame header after frame 1"},
      {.name = "stdin with a frame header too long", .args = {"--input", "-", "--frames", "4"},
       .standardInput = longHeader, .exit = 5,
       .message = "nothing was written to out.mpg: --input -: damaged frame header after frame 1"},
      {.name = "stdin with a damaged frame header", .args = {"--input", "-", "--frames", "4"},
       .standardInput = damaged, .exit = 5,
       .message = "nothing was written to out.mpg: --input -: damaged frame header after frame 1"},
      // A frame cut short is left out, and said to be: before, it was lost without a word.
      {.name = "a file whose last frame is cut short", .args = {"--input", "cut.y4m"}, .exit = 0,
       .message = "exported 3 frames", .frames = 3, .rate = "25/1",
       .warning = "orx-export: warning: --input cut.y4m ends inside frame 4: 4508 of its 4608 bytes are "
                  "there; that frame is left out, and the video ends with the frame before it\n"},
      {.name = "a file cut inside its last frame header", .args = {"--input", "cut-header.y4m"}, .exit = 0,
       .message = "exported 3 frames", .frames = 3, .rate = "25/1",
       .warning = "orx-export: warning: --input cut-header.y4m ends inside frame 4: 0 of its 4608 bytes"},
      {.name = "stdin whose last frame is cut short", .args = {"--input", "-", "--frames", "4"},
       .standardInput = cut, .exit = 0, .message = "exported 3 frames", .frames = 3, .rate = "25/1",
       .warning = "orx-export: warning: --input - ends inside frame 4: 4508 of its 4608 bytes are there"},
      {.name = "stdin cut inside its last frame header", .args = {"--input", "-", "--frames", "4"},
       .standardInput = cutInHeader, .exit = 0, .message = "exported 3 frames", .frames = 3, .rate = "25/1",
       .warning = "orx-export: warning: --input - ends inside frame 4: 0 of its 4608 bytes"},
      // The frames asked for end before the cut one: nothing is missing, nothing to say.
      {.name = "a cut file's whole frames", .args = {"--input", "cut.y4m", "--frames", "3"}, .exit = 0,
       .message = "exported 3 frames", .frames = 3, .rate = "25/1"},
      {.name = "a file whose only frame is cut short", .args = {"--input", "cut-only.y4m"}, .exit = 1,
       .message = "cut-only.y4m has no whole frame: it ends inside frame 1: 4607 of its 4608 bytes are there"},
      {.name = "a file without a frame", .args = {"--input", "header-only.y4m"}, .exit = 1,
       .message = "header-only.y4m has no frames"},
      {.name = "a file that is no Y4M", .args = {"--input", "notes.y4m"}, .exit = 1,
       .message = "notes.y4m is not a Y4M file: not a YUV4MPEG2 stream"},
      {.name = "4:2:2", .args = {"--input", "422.y4m"}, .exit = 1,
       .message = "422.y4m: only 4:2:0 Y4M files are read"},
      {.name = "a folder", .args = {"--input", "folder.y4m"}, .exit = 1,
       .message = "cannot read folder.y4m: Is a directory"},
      {.name = "stdin without a frame", .args = {"--input", "-", "--frames", "12"},
       .standardInput = Y4mText("25:1", 0), .exit = 1, .message = "--input - has no frames"},
      {.name = "stdin without --frames", .args = {"--input", "-"},
       .standardInput = Y4mText("25:1", 3), .exit = 1,
       .message = "--input - is a pipe or FIFO: give its length with --frames N"},
      {.name = "8 kHz WAV", .args = {"--input", "clip.y4m", "--audio", "tone8000.wav"}, .exit = 0,
       .message = "exported 10 frames", .frames = 10, .rate = "25/1", .audio = true},
      {.name = "22.05 kHz WAV", .args = {"--input", "clip.y4m", "--audio", "tone22050.wav"},
       .exit = 0, .message = "exported 10 frames", .frames = 10, .rate = "25/1", .audio = true},
      {.name = "WAV on stdin", .args = {"--input", "clip.y4m", "--audio", "-"},
       .standardInput = WavText(44100, 1, std::vector<int16_t>(17640, 1000)), .exit = 0,
       .message = "exported 10 frames", .frames = 10, .rate = "25/1", .audio = true},
      // Standard input is one stream: a second reader would take the first one's bytes.
      {.name = "Y4M and WAV on stdin", .args = {"--input", "-", "--frames", "10", "--audio", "-"},
       .standardInput = Y4mText("25:1", 10), .exit = 1,
       .message = "--input - and --audio - cannot both read standard input"},
      {.name = "WAV and Y4M on stdin", .args = {"--audio", "-", "--input", "-", "--frames", "10"},
       .standardInput = WavText(44100, 1, std::vector<int16_t>(17640, 1000)), .exit = 1,
       .message = "--input - and --audio - cannot both read standard input"},
      // Samples cut short are silence after the cut, and said to be: before, without a word.
      {.name = "a WAV cut short", .args = {"--input", "clip.y4m", "--audio", "cut.wav"}, .exit = 0,
       .message = "exported 10 frames", .frames = 10, .rate = "25/1", .audio = true,
       .warning = "orx-export: warning: --audio cut.wav ends inside its samples: 38400 of their 76800 bytes are "
                  "there; the audio is silent after them\n"},
      {.name = "a WAV on stdin cut short", .args = {"--input", "clip.y4m", "--audio", "-"},
       .standardInput = cutStdinWav, .exit = 0, .message = "exported 10 frames", .frames = 10,
       .rate = "25/1", .audio = true,
       .warning = "orx-export: warning: --audio - ends inside its samples: 17640 of their 35280 bytes are there"},
      // The export ends before the cut: nothing is missing, nothing to say.
      {.name = "a cut WAV's whole samples", .args = {"--input", "clip.y4m", "--frames", "4", "--audio", "cut.wav"},
       .exit = 0, .message = "exported 4 frames", .frames = 4, .rate = "25/1", .audio = true},
      // Converted to 48 kHz, the file is read on past the sequence's end: a cut there is in audio
      // the export does not use (before: the cut's warning).
      {.name = "a WAV cut past the export's end", .args = {"--input", "clip.y4m", "--audio", "cut-late.wav"},
       .exit = 0, .message = "exported 10 frames", .frames = 10, .rate = "25/1", .audio = true},
      {.name = "WAV of no channels", .args = {"--audio", "none.wav"}, .exit = 1,
       .message = "none.wav: 0 channels (1 to 8 are read)"},
      {.name = "WAV of 65535 channels", .args = {"--audio", "many.wav"}, .exit = 1,
       .message = "many.wav: 65535 channels"},
  };
  for (const SourceRow& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<std::string> args = {"export", "--no-progress", "--output", "out.mpg"};
    args.insert(args.end(), row.args.begin(), row.args.end());
    orx::test::ProcessOptions options = options_;
    options.input = row.standardInput;
    ProcessResult r = orx::test::RunProcess(Command(args), options);
    EXPECT_EQ(r.exitCode, row.exit) << r.err;
    EXPECT_NE(r.err.find(row.message), std::string::npos) << r.err;
    if (*row.warning != '\0') {
      EXPECT_NE(r.err.find(row.warning), std::string::npos) << r.err;
    } else if (row.exit == 0) {
      EXPECT_EQ(r.err.find("ends inside"), std::string::npos) << r.err;
    }
    if (row.exit != 0) {
      ExpectNothingLeft();
      continue;
    }
    std::map<std::string, std::string> v = orx::test::ProbeStream(dir_ + "/out.mpg", "v:0", true);
    EXPECT_EQ(v["nb_read_frames"], std::to_string(row.frames));
    EXPECT_EQ(v["r_frame_rate"], row.rate);
    std::map<std::string, std::string> a = orx::test::ProbeStream(dir_ + "/out.mpg", "a:0");
    EXPECT_EQ(a["sample_rate"], row.audio ? "48000" : "");
    if (row.audioSeconds > 0) {
      EXPECT_NEAR(std::atof(a["duration"].c_str()), row.audioSeconds, 0.1);
    }
    EXPECT_EQ(FolderNames(dir_), fixtures_);
    std::ofstream(dir_ + "/out.mpg") << kEarlier;
  }
}

// Standard input on a stream whose read fails part way (a socket whose peer went away with
// bytes of ours unread: the reads after its data fail with ECONNRESET) has not ended: the frames
// after the failure are lost, so the export is not taken and the message names the input and
// the failure. Before, a failure inside a frame was taken as a cut (the video ended there with a
// warning, exit 0). The same socket closed without unread bytes ends cleanly: a cut inside a
// frame keeps its warning.
TEST_F(ExportHostile, AStreamWhoseReadFailsFailsTheExport) {
  const std::string four = Y4mText("25:1", 4);
  const std::string three = Y4mText("25:1", 3);
  const struct {
    const char* name;
    std::string sent;  // the socket's data before its peer goes
    bool reset;        // the peer leaves a byte unread, so the reads after the data fail
    int exit;
    const char* message;
    // The source standard input is given as.
    std::vector<std::string> source = {"--input", "-", "--frames", "10"};
  } rows[] = {
      {"failed inside frame 4", four.substr(0, four.size() - 2304), true, 5,
       "out.mpg: --input -: reading frame 4 failed after 2304 of its 4608 bytes: Connection reset by peer"},
      {"failed after frame 3", three, true, 5,
       "--input -: reading frame 4 failed after 0 of its 4608 bytes: Connection reset by peer"},
      {"failed in the header", "YUV4MPEG2 W64", true, 1, "cannot read -: Connection reset by peer"},
      {"cut inside frame 4", four.substr(0, four.size() - 2304), false, 0,
       "orx-export: warning: --input - ends inside frame 4: 2304 of its 4608 bytes are there"},
      // Before: "- has no format chunk".
      {"failed in a WAV header", WavText(48000, 2, {}).substr(0, 16), true, 1,
       "cannot read -: Connection reset by peer", {"--audio", "-"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    int ends[2] = {-1, -1};
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    // Everything is in the socket before the export starts (a few frames of 64x48 fit its
    // buffer), and the peer is gone: what the export reads does not depend on timing.
    if (row.reset) {
      ASSERT_EQ(::send(ends[1], "x", 1, MSG_NOSIGNAL), 1);
    }
    ASSERT_EQ(::send(ends[0], row.sent.data(), row.sent.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(row.sent.size()));
    ::close(ends[0]);
    std::vector<std::string> args = {"export", "--no-progress", "--output", dir_ + "/out.mpg"};
    args.insert(args.end(), row.source.begin(), row.source.end());
    const SpawnVectors spawn(Command(args), dir_);
    const std::string errPath = orx::test::MakeTempDir("export_hostile_err") + "/hostile.err";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ends[1], 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, spawn.program(), &actions, nullptr, spawn.argv(), spawn.envp());
    posix_spawn_file_actions_destroy(&actions);
    ::close(ends[1]);
    ASSERT_EQ(spawned, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    const std::string err = ReadAll(errPath);
    ASSERT_TRUE(WIFEXITED(status)) << status << "\n" << err;
    EXPECT_EQ(WEXITSTATUS(status), row.exit) << err;
    EXPECT_NE(err.find(row.message), std::string::npos) << err;
    if (row.exit != 0) {
      EXPECT_EQ(err.find("ends inside frame"), std::string::npos) << err;
      ExpectNothingLeft();
      continue;
    }
    EXPECT_EQ(orx::test::ProbeStream(dir_ + "/out.mpg", "v:0", true)["nb_read_frames"], "3");
    std::ofstream(dir_ + "/out.mpg") << kEarlier;
  }
}

// A video the encoders cannot code beside audio ends the export at once with the reason: a
// frame narrower than 16 pixels, which the H.264 exporters' video encoder refused on its first
// picture while the audio flowed, is refused before the pass starts.
TEST_F(ExportHostile, AFailingEncoderWithAudioFlowingFailsAtOnce) {
  std::ofstream(dir_ + "/registry")
      << "HKCU\\Software\\ORX\\AdobePluginCS4\\GPUFlags = dword:0x00000000\n"
      << "HKCU\\Software\\ORX\\AdobePluginCS4\\ShowOnGUI = dword:00060000\n";
  std::ofstream(dir_ + "/clip.y4m", std::ios::binary) << Y4mText("25:1", 10, 8, 48);
  std::ofstream(dir_ + "/tone.wav", std::ios::binary) << WavText(48000, 2, ToneSamples(48000, 0.4));
  fixtures_ = FolderNames(dir_);
  ProcessResult r = orx::test::RunProcess(
      Command({"export", "--no-progress", "--type", "H264", "--output", "out.mpg", "--input",
               "clip.y4m", "--audio", "tone.wav"}),
      options_);
  EXPECT_EQ(r.exitCode, 5) << r.err;
  EXPECT_NE(r.err.find("the export failed (answer 0x80030002); nothing was written to out.mpg: "
                       "ORX Encoder: the frame size 8x48 cannot be coded"),
            std::string::npos)
      << r.err;
  ExpectNothingLeft();
}

// The strongest frequency of a decoded stereo stream near 1 kHz, to a tenth of a hertz: a
// Hann-windowed Fourier sum over the middle second, scanned from 990 to 1010 Hz.
double PeakNear1kHz(const std::vector<int16_t>& stereo, double rate) {
  const size_t frames = stereo.size() / 2;
  const size_t length = static_cast<size_t>(rate);
  if (frames < length) return 0.0;
  const size_t first = (frames - length) / 2;
  std::vector<double> windowed(length);
  for (size_t i = 0; i < length; ++i)
    windowed[i] = (0.5 - 0.5 * std::cos(2.0 * M_PI * i / length)) * stereo[2 * (first + i)];
  double best = 0.0, bestHz = 0.0;
  for (double hz = 990.0; hz <= 1010.0; hz += 0.1) {
    // The Fourier sum at hz by a rotating phasor, renormalised now and then.
    const std::complex<double> step = std::polar(1.0, -2.0 * M_PI * hz / rate);
    std::complex<double> phasor = 1.0, sum = 0.0;
    for (size_t i = 0; i < length; ++i) {
      sum += windowed[i] * phasor;
      phasor *= step;
      if ((i & 1023) == 1023) phasor /= std::abs(phasor);
    }
    if (std::norm(sum) > best) best = std::norm(sum), bestHz = hz;
  }
  return bestHz;
}

// WAVs at 8, 22.05, 44.1 and 96 kHz go into the program stream as 48 kHz Layer II that ffmpeg
// decodes strictly, and their 1 kHz tone is still 1 kHz.
TEST_F(ExportHostile, WavsAtAnyRateBecomeFortyEightKilohertzAudioOfTheSamePitch) {
  for (uint32_t rate : {8000u, 22050u, 44100u, 96000u}) {
    SCOPED_TRACE(rate);
    const std::string wav = dir_ + "/tone" + std::to_string(rate) + ".wav";
    std::ofstream(wav, std::ios::binary) << WavText(rate, 2, ToneSamples(rate, 2.0));
    const std::string output = dir_ + "/tone" + std::to_string(rate) + ".mpg";
    ProcessResult r = orx::test::RunProcess(
        Command({"export", "--no-progress", "--output", output, "--pattern", "64x48@25",
                 "--frames", "50", "--audio", wav}),
        options_);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::map<std::string, std::string> a = orx::test::ProbeStream(output, "a:0");
    EXPECT_EQ(a["codec_name"], "mp2");
    EXPECT_EQ(a["sample_rate"], "48000");
    const std::string raw = output + ".s16";
    ProcessResult d = orx::test::DecodeStrictly(output, {}, {"-map", "0:a:0", "-f", "s16le", "-y", raw});
    ASSERT_EQ(d.exitCode, 0) << d.err;
    std::string bytes = ReadAll(raw);
    std::vector<int16_t> decoded(bytes.size() / 2);
    std::memcpy(decoded.data(), bytes.data(), decoded.size() * 2);
    EXPECT_NEAR(PeakNear1kHz(decoded, 48000.0), 1000.0, 2.0);
  }
}

// A FIFO as the input works like a file when a writer feeds it; without a writer the export
// waits for one, and a signal still ends it, as it does while the export waits on a writer that
// stalls.
TEST_F(ExportHostile, AFifoInputWorksAndAWaitingOneStillStops) {
  ::signal(SIGPIPE, SIG_IGN);
  ASSERT_EQ(::mkfifo((dir_ + "/feed.y4m").c_str(), 0644), 0);
  fixtures_ = FolderNames(dir_);
  std::thread writer([this] {
    std::ofstream(dir_ + "/feed.y4m", std::ios::binary) << Y4mText("25:1", 6);
  });
  ProcessResult r = orx::test::RunProcess(
      Command({"export", "--no-progress", "--output", "out.mpg", "--input", "feed.y4m",
               "--frames", "6"}),
      options_);
  writer.join();
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(orx::test::ProbeStream(dir_ + "/out.mpg", "v:0", true)["nb_read_frames"], "6");
  std::ofstream(dir_ + "/out.mpg") << kEarlier;

  // A WAV whose data runs to the stream's end (the size a recorder gives), of a tenth of a second
  // so far.
  std::string endlessWav = WavText(48000, 2, ToneSamples(48000, 0.1));
  endlessWav.replace(40, 4, std::string(4, '\xFF'));
  const struct {
    const char* name;
    std::vector<std::string> args;  // the FIFO follows
    std::string sent;               // what a writer sends before it stalls; "" for no writer
  } rows[] = {
      {"video, no writer", {"--frames", "3", "--input"}, ""},
      {"audio, no writer", {"--frames", "3", "--audio"}, ""},
      // A signal while a frame or the audio waits on a stalled writer was only seen once the
      // writer went on: for ever if it never did.
      {"video, writer stalled", {"--frames", "50", "--input"}, Y4mText("25:1", 2)},
      {"audio, writer stalled", {"--pattern", "64x48@25", "--frames", "50", "--audio"}, endlessWav},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<std::string> args = Command({"export", "--no-progress", "--output", dir_ + "/out.mpg"});
    args.insert(args.end(), row.args.begin(), row.args.end());
    args.push_back(dir_ + "/feed.y4m");
    const SpawnVectors spawn(std::move(args), dir_);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, spawn.program(), nullptr, nullptr, spawn.argv(), spawn.envp()), 0);
    // The writer holds the FIFO open, sending nothing more, until the export has ended.
    std::atomic<bool> ended{false};
    std::thread stalledWriter;
    if (!row.sent.empty()) {
      stalledWriter = std::thread([&] {
        std::ofstream feed(dir_ + "/feed.y4m", std::ios::binary);
        feed << row.sent << std::flush;
        while (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      });
    }
    // Sent once the host's read-ahead of the FIFO waits for a writer that never comes, or, with
    // a writer, once the export has begun and the read-ahead waits for more (a stop that comes
    // before the export's own read of the stalled stream begins is seen by that read).
    auto waiting = [&] {
      if (!row.sent.empty()) {
        bool staged = false;
        for (const std::string& name : FolderNames(dir_)) staged |= name.rfind(".out.orx-", 0) == 0;
        if (!staged) return false;
      }
      std::error_code ec;
      for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        const std::string wchan = ReadAll(task.path().string() + "/wchan");
        if (wchan.find("poll") != std::string::npos) return true;
      }
      return false;
    };
    bool seen = false;
    for (int i = 0; i < 3000 && !(seen = waiting()); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(seen);
    ::kill(pid, SIGINT);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ended = true;
    if (stalledWriter.joinable()) stalledWriter.join();
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 6);
    ExpectNothingLeft();
  }
}

// One program writing the video and the audio, interleaved by time, as ffmpeg with two outputs
// does: it opens each FIFO for writing (which waits for a reader) before it writes either
// header, and it waits on whichever pipe is full. `videoLead` seconds of video go before the
// audio of the same time.
struct InterleavedWriter {
  enum class Opens { kVideoFirst, kAudioFirst };
  Opens opens = Opens::kVideoFirst;
  double videoLead = 0.0;
  int videoPipe = -1;  // the write end of standard input's pipe for the video, or -1: its FIFO
};

// Forks the writer of y4m into videoPath (or its pipe) and wav into audioPath; the pieces are
// laid out before the fork, so that the child only opens, writes and exits.
pid_t StartInterleavedWriter(const InterleavedWriter& how, const std::string& y4m, double rate,
                             const std::string& wav, const std::string& videoPath,
                             const std::string& audioPath) {
  struct Piece {
    double time;
    int stream;  // 0 video, 1 audio
    size_t offset, size;
  };
  std::vector<Piece> pieces;
  const size_t y4mHeader = y4m.find('\n') + 1;
  const size_t frameBytes = y4m.find("FRAME", y4mHeader + 1) - y4mHeader;
  for (size_t at = y4mHeader, i = 0; at < y4m.size(); at += frameBytes, ++i)
    pieces.push_back({static_cast<double>(i) / rate - how.videoLead, 0, at, frameBytes});
  constexpr size_t kWavHeader = 44;
  constexpr size_t kAudioPiece = 1920;  // 10 ms of 48 kHz 16-bit stereo
  for (size_t at = kWavHeader, k = 0; at < wav.size(); at += kAudioPiece, ++k)
    pieces.push_back({static_cast<double>(k) * 0.01, 1, at, std::min(kAudioPiece, wav.size() - at)});
  std::stable_sort(pieces.begin(), pieces.end(),
                   [](const Piece& a, const Piece& b) { return a.time < b.time; });
  const std::string* texts[2] = {&y4m, &wav};
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, nullptr);
  int fds[2] = {how.videoPipe, -1};
  const bool videoFirst = how.opens == InterleavedWriter::Opens::kVideoFirst;
  for (int stream : {videoFirst ? 0 : 1, videoFirst ? 1 : 0}) {
    if (fds[stream] < 0) fds[stream] = ::open(stream == 0 ? videoPath.c_str() : audioPath.c_str(), O_WRONLY);
    if (fds[stream] < 0) ::_exit(2);
  }
  auto writeAll = [&](int stream, size_t offset, size_t size) {
    for (size_t done = 0; done < size;) {
      const ssize_t n = ::write(fds[stream], texts[stream]->data() + offset + done, size - done);
      if (n <= 0) ::_exit(0);  // the reader has gone
      done += static_cast<size_t>(n);
    }
  };
  writeAll(0, 0, y4mHeader);
  writeAll(1, 0, kWavHeader);
  for (const Piece& piece : pieces) writeAll(piece.stream, piece.offset, piece.size);
  ::_exit(0);
}

// One writer feeding both FIFOs (or the video on standard input and the audio in a FIFO), in
// either order of opening and with the video well ahead of the audio: the export ends with every
// frame and all the audio, the bytes of the same export from files. Before, orx-export read the
// video's header before it opened the audio, while the writer waited in the audio's open, and
// later read one pipe while the writer waited on the other, full: it hung for ever.
TEST_F(ExportHostile, OneWriterFeedingBothFifosIsReadToTheEnd) {
  ORX_RELEASE_ONLY();
  ::signal(SIGPIPE, SIG_IGN);
  constexpr int kFrames = 75;  // 3 s at 25 fps
  const std::string y4m = Y4mText("25:1", kFrames, 720, 576);
  const std::string wav = WavText(48000, 2, ToneSamples(48000, 3.0));
  std::ofstream(dir_ + "/clip.y4m", std::ios::binary) << y4m;
  std::ofstream(dir_ + "/clip.wav", std::ios::binary) << wav;
  const std::vector<std::string> common = {"export", "--no-progress", "--type", "MPG2", "--frames",
                                           std::to_string(kFrames), "--output"};
  auto exportArgs = [&](const std::string& output, const std::string& video, const std::string& audio) {
    std::vector<std::string> args = common;
    args.insert(args.end(), {output, "--input", video, "--audio", audio});
    return Command(args);
  };
  ProcessResult fromFiles = orx::test::RunProcess(exportArgs("files.mpg", "clip.y4m", "clip.wav"), options_);
  ASSERT_EQ(fromFiles.exitCode, 0) << fromFiles.err;
  const std::string expected = ReadAll(dir_ + "/files.mpg");
  EXPECT_EQ(orx::test::ProbeStream(dir_ + "/files.mpg", "v:0", true)["nb_read_frames"], std::to_string(kFrames));
  // 3 s of 48 kHz audio in Layer II frames of 1152 samples.
  EXPECT_GE(std::stoi(orx::test::ProbeStream(dir_ + "/files.mpg", "a:0", true)["nb_read_frames"]), 125);

  using Opens = InterleavedWriter::Opens;
  const struct {
    const char* name;
    Opens opens;
    double videoLead;
    bool videoOnStandardInput;
  } rows[] = {
      {"video opened first", Opens::kVideoFirst, 0.0, false},
      {"audio opened first", Opens::kAudioFirst, 0.0, false},
      {"video 1.5 s ahead of the audio", Opens::kVideoFirst, 1.5, false},
      {"audio 1.5 s ahead of the video", Opens::kAudioFirst, -1.5, false},
      {"video on standard input", Opens::kVideoFirst, 0.0, true},
  };
  const std::string errFolder = orx::test::MakeTempDir("export_hostile_fifos");
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    for (const char* name : {"/feed.y4m", "/feed.wav", "/fifo-out.mpg"}) ::unlink((dir_ + name).c_str());
    ASSERT_EQ(::mkfifo((dir_ + "/feed.y4m").c_str(), 0644), 0);
    ASSERT_EQ(::mkfifo((dir_ + "/feed.wav").c_str(), 0644), 0);
    int videoPipe[2] = {-1, -1};
    if (row.videoOnStandardInput) {
      ASSERT_EQ(::pipe2(videoPipe, O_CLOEXEC), 0);
    }
    const SpawnVectors spawn(
        exportArgs(dir_ + "/fifo-out.mpg", row.videoOnStandardInput ? "-" : dir_ + "/feed.y4m", dir_ + "/feed.wav"),
        dir_);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (row.videoOnStandardInput) posix_spawn_file_actions_adddup2(&actions, videoPipe[0], 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    const std::string errPath = errFolder + "/export.err";
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t exporter = 0;
    ASSERT_EQ(posix_spawn(&exporter, spawn.program(), &actions, nullptr, spawn.argv(), spawn.envp()), 0);
    posix_spawn_file_actions_destroy(&actions);
    if (videoPipe[0] >= 0) ::close(videoPipe[0]);
    InterleavedWriter how;
    how.opens = row.opens;
    how.videoLead = row.videoLead;
    how.videoPipe = videoPipe[1];
    const pid_t writer = StartInterleavedWriter(how, y4m, 25.0, wav, dir_ + "/feed.y4m", dir_ + "/feed.wav");
    ASSERT_GT(writer, 0);
    if (videoPipe[1] >= 0) ::close(videoPipe[1]);
    // A hang fails the row here, well before CTest's limit.
    int status = 0;
    bool ended = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!(ended = ::waitpid(exporter, &status, WNOHANG) == exporter) &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!ended) {
      ::kill(exporter, SIGKILL);
      ::waitpid(exporter, &status, 0);
    }
    // The writer may still wait in an open or a write that nobody reads any more.
    ::kill(writer, SIGKILL);
    ::waitpid(writer, nullptr, 0);
    ASSERT_TRUE(ended) << "orx-export hung: " << ReadAll(errPath);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << ": " << ReadAll(errPath);
    EXPECT_EQ(orx::test::ProbeStream(dir_ + "/fifo-out.mpg", "v:0", true)["nb_read_frames"],
              std::to_string(kFrames));
    EXPECT_TRUE(ReadAll(dir_ + "/fifo-out.mpg") == expected) << "the export differs from the files' export";
  }
}

// The program stream is the DVD form: settings that cannot make a DVD-compliant stream are
// written as asked, with one warning naming what is not compliant.
TEST_F(ExportHostile, ProgramStreamsThatCannotBeDvdFormSaySo) {
  const struct {
    const char* name;
    std::vector<std::string> args;
    const char* warning;  // "" for none
    bool registryScaler = false;  // "SourceScaler" 1 in the registry
  } rows[] = {
      {"NTSC defaults", {"--frames", "3", "--tone"}, ""},
      {"PAL", {"--pattern", "720x576@25", "--frames", "3", "--tone"}, ""},
      {"small frame", {"--pattern", "64x48@25", "--frames", "3"}, "the frame size 64x48 is no DVD size"},
      {"44.1 kHz audio",
       {"--pattern", "720x576@25", "--frames", "3", "--tone", "--set",
        "ADBEAudioRatePerSecond=44100"},
       "the audio is not at 48 kHz"},
      {"PAL size at 29.97", {"--pattern", "720x576@29.97", "--frames", "3"},
       "the frame rate does not belong to the frame size's system"},
      {"30 fps", {"--frames", "3", "--set", "ADBEVideoFPS=40000000"},
       "the frame rate is not 25 or 29.97 frames per second"},
      // The export codes 23.976 without the repeated fields a DVD needs at that rate.
      {"23.976 fps", {"--pattern", "720x480@23.976", "--frames", "3"},
       "the frame rate is 23.976 frames per second, which a DVD takes only with pulldown"},
      {"elementary stream", {"--pattern", "64x48@25", "--frames", "3", "--set",
                             "ORXMultiplexerContainer=0"}, ""},
      // The plug-in's scaler writes the export's size; the frames are rendered at the
      // sequence's, which the output settings give.
      {"scaled from 1280x720 by the registry's choice", {"--pattern", "1280x720@29.97", "--frames", "3",
        "--set", "ADBEVideoWidth=720", "--set", "ADBEVideoHeight=480"}, "", true},
      {"scaled from 1280x720 by the scaling method", {"--pattern", "1280x720@29.97", "--frames", "3",
        "--set", "ORXScaler=1", "--set", "ADBEVideoWidth=720", "--set", "ADBEVideoHeight=480"}, ""},
      {"scaled to 320x240", {"--pattern", "720x480@29.97", "--frames", "3", "--set", "ORXScaler=1",
        "--set", "ADBEVideoWidth=320", "--set", "ADBEVideoHeight=240"}, "the frame size 320x240 is no DVD size"},
  };
  const std::string registry = ReadAll(dir_ + "/registry");
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::ofstream(dir_ + "/registry")
        << registry << (row.registryScaler ? "HKCU\\Software\\ORX\\AdobePluginCS4\\SourceScaler = dword:0x00000001\n" : "");
    std::vector<std::string> args = {"export", "--no-progress", "--output", "dvd.mpg"};
    args.insert(args.end(), row.args.begin(), row.args.end());
    ProcessResult r = orx::test::RunProcess(Command(args), options_);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const std::string prefix = "orx-export: warning: the program stream will not be DVD-compliant";
    if (*row.warning == '\0') {
      EXPECT_EQ(r.err.find(prefix), std::string::npos) << r.err;
    } else {
      EXPECT_NE(r.err.find(prefix + ": " + row.warning), std::string::npos) << r.err;
      EXPECT_EQ(r.err.find(prefix), r.err.rfind(prefix)) << r.err;
    }
  }
}

// A pattern without a size is refused by that one message: the DVD warning named a size the
// user never gave (the plug-in's own 1440x48 for 0x48).
TEST_F(ExportHostile, APatternWithoutASizeIsRefusedWithoutADvdWarning) {
  for (const char* pattern : {"0x48@25", "64x0@25", "0x0@25"}) {
    SCOPED_TRACE(pattern);
    ProcessResult r = orx::test::RunProcess(
        Command({"export", "--no-progress", "--output", "dvd.mpg", "--pattern", pattern}), options_);
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_EQ(r.err, "orx-export: the pattern needs a frame size\n");
    EXPECT_EQ(FolderNames(dir_), fixtures_);
  }
}

// A successful export replaces the earlier file and leaves nothing beside it.
TEST_F(ExportHostile, ASuccessfulExportReplacesTheEarlierFile) {
  ProcessResult r = orx::test::RunProcess(Command(ExportArgs({"--tone"})), options_);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::map<std::string, std::string> v = orx::test::ProbeStream(dir_ + "/out.mpg", "v:0", true);
  EXPECT_EQ(v["nb_read_frames"], "3");
  std::map<std::string, std::string> a = orx::test::ProbeStream(dir_ + "/out.mpg", "a:0");
  EXPECT_EQ(a["sample_rate"], "48000");
  EXPECT_EQ(FolderNames(dir_), fixtures_);
  struct stat st {};
  ASSERT_EQ(::stat((dir_ + "/out.mpg").c_str(), &st), 0);
  mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
}

// An output whose name is as long as the file system allows is written under that name: the
// staging name beside it is longer than the output's, so it has to fit in another way.
TEST_F(ExportHostile, OutputNamesAtTheFileSystemsLongestAreWritten) {
  std::string accented;
  for (int i = 0; i < 125; ++i) accented += "\xc3\xa9";  // 250 bytes of two-byte characters
  const struct {
    const char* name;
    std::string output;
    std::vector<std::string> extra;
    std::vector<std::string> written;
  } rows[] = {
      {"program stream", std::string(251, 'p') + ".mpg", {}, {std::string(251, 'p') + ".mpg"}},
      {"two-byte characters", accented + "x.mpg", {}, {accented + "x.mpg"}},
      {"elementary stream and its side file",
       std::string(251, 'e') + ".m2v",
       {"--set", "ORXMultiplexerContainer=0"},
       {std::string(251, 'e') + ".m2v", std::string(251, 'e') + ".mpa"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<std::string> extra = row.extra;
    extra.push_back("--tone");
    ProcessResult r = orx::test::RunProcess(Command(ExportArgs(extra, row.output)), options_);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::map<std::string, std::string> v = orx::test::ProbeStream(dir_ + "/" + row.written[0], "v:0", true);
    EXPECT_EQ(v["nb_read_frames"], "3");
    std::map<std::string, std::string> a = orx::test::ProbeStream(dir_ + "/" + row.written.back(), "a:0");
    EXPECT_EQ(a["sample_rate"], "48000");
    std::vector<std::string> expected = fixtures_;
    expected.insert(expected.end(), row.written.begin(), row.written.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(FolderNames(dir_), expected);
    for (const std::string& name : row.written) std::filesystem::remove(dir_ + "/" + name);
  }
}

// The statistics levels a user sets in the registry: 1 counts, 2 and above also start the
// watchdog and the components' event traces, which the export's end writes as em_*.log files
// into the working folder. None of them changes a byte of the export.
TEST_F(ExportHostile, StatisticsLevelsLeaveTheExportAsItIs) {
  struct LevelRow {
    uint32_t level;
    bool eventLogs;
  } rows[] = {{0, false}, {1, false}, {2, true}, {5, true}};
  std::string plain;
  for (const LevelRow& row : rows) {
    SCOPED_TRACE("level " + std::to_string(row.level));
    char level[16];
    std::snprintf(level, sizeof level, "0x%08X", row.level);
    const std::string key = "HKCU\\Software\\ORX\\AdobePluginCS4\\";
    std::ofstream(dir_ + "/registry") << key << "GPUFlags = dword:0x00000000\n"
                                      << key << "StatsLevel = dword:" << level << "\n"
                                      << key << "StatsHistory = dword:0x00000040\n";
    ProcessResult r = orx::test::RunProcess(
        Command({"export", "--no-progress", "--output", "stats.mpg", "--pattern", "176x144@25", "--frames", "6",
                 "--tone"}),
        options_);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::map<std::string, std::string> v = orx::test::ProbeStream(dir_ + "/stats.mpg", "v:0", true);
    EXPECT_EQ(v["nb_read_frames"], "6");
    const std::string written = ReadAll(dir_ + "/stats.mpg");
    if (row.level == 0) plain = written;
    EXPECT_EQ(written, plain);
    std::vector<std::string> logs;
    for (const std::string& name : FolderNames(dir_)) {
      if (name.rfind("em_", 0) != 0) continue;
      logs.push_back(name);
      std::string header;
      std::getline(std::ifstream(dir_ + "/" + name) >> std::ws, header);
      EXPECT_EQ(header.rfind("ev_id,ev_time,", 0), 0u) << name;
      std::filesystem::remove(dir_ + "/" + name);
    }
    EXPECT_EQ(!logs.empty(), row.eventLogs);
    if (row.eventLogs) {
      EXPECT_NE(std::find(logs.begin(), logs.end(), "em_AENC0.log"), logs.end());
    }
    std::filesystem::remove(dir_ + "/stats.mpg");
  }
}

// The progress bar reaches its end only for an export that is taken: one the host's own checks
// fail after the plug-in answered success (a frame header damaged in the middle of the stream)
// ends short of it, where it drew 100 % just before the line that the export failed.
TEST_F(ExportHostile, OnlyATakenExportFillsTheProgressBar) {
  std::string damaged = Y4mText("25:1", 4);
  damaged.replace(damaged.find("FRAME", damaged.find("FRAME") + 5), 5, "FRAMX");
  struct Row {
    const char* name;
    std::string standardInput;
    int exit;
  };
  const Row rows[] = {
      {.name = "whole stream", .standardInput = Y4mText("25:1", 4), .exit = 0},
      {.name = "damaged frame header", .standardInput = damaged, .exit = 5},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    orx::test::ProcessOptions options = options_;
    options.input = row.standardInput;
    ProcessResult r = orx::test::RunProcess(
        Command({"export", "--output", "out.mpg", "--input", "-", "--frames", "4"}), options);
    EXPECT_EQ(r.exitCode, row.exit) << r.err;
    EXPECT_NE(r.err.find("%  "), std::string::npos) << r.err;  // the bar was drawn
    EXPECT_EQ(r.err.find("100.0%") != std::string::npos, row.exit == 0) << r.err;
  }
}

}  // namespace
}  // namespace orx::plugin::test
