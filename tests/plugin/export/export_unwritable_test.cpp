// orx-export when its files cannot be written whole: each exporter and container exported under
// a file size limit (`ulimit -f`, applied with prlimit) that stops the output half-way, at its
// last bytes (the writes at the end: an MP4 or QuickTime index, a program stream's end), or
// stops only the audio side file of an elementary export. The export must fail with exit
// status 5 on a last line naming the file and the reason, never print a success line, and leave
// the earlier file of the output's name as it was with nothing beside it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/plugin/plugin_test_fixture.h"
#include "tests/support/ffmpeg.h"
#include "tests/support/process.h"
#include "tests/support/test_paths.h"

namespace orx::plugin::test {
namespace {

namespace fs = std::filesystem;
using orx::test::ProcessResult;

const char kEarlierFile[] = "an earlier file the user keeps\n";

struct UnwritableRow {
  const char* name;
  std::vector<std::string> settings;  // --type and --set arguments
  const char* output;                 // in the folder out/
  const char* sideFile = nullptr;     // the elementary export's audio beside the output
};

class ExportUnwritable : public orx::test::ExportFolderTest {
 protected:
  ExportUnwritable() : ExportFolderTest("export_unwritable") {}
  void SetUp() override {
    ExportFolderTest::SetUp();
    fs::create_directory(dir_ + "/out");
  }

  // A 50-frame export of the small pattern with a tone into out/OUTPUT, under a file size limit
  // of limitBytes (none when 0). SIGXFSZ keeps its default action, as under a shell.
  ProcessResult Export(const UnwritableRow& row, uint64_t limitBytes) const {
    std::vector<std::string> command;
    if (limitBytes != 0) {
      command = {orx::test::RequireProgram("prlimit"), "--fsize=" + std::to_string(limitBytes)};
    }
    command.push_back(orx::test::ProgramDir() + "/orx-export");
    for (const char* arg : {"export", "--no-progress", "--pattern", "64x48@25", "--frames", "50", "--tone"})
      command.push_back(arg);
    command.insert(command.end(), row.settings.begin(), row.settings.end());
    command.push_back("--output");
    command.push_back(std::string("out/") + row.output);
    return orx::test::RunProcess(command, options_);
  }

  std::vector<std::string> OutNames() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_ + "/out")) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(ExportUnwritable, AnOutputStoppedByTheFileSizeLimitFailsTheExportNamingIt) {
  const UnwritableRow rows[] = {
      {.name = "MPG2 program stream", .settings = {"--type", "MPG2"}, .output = "o.mpg"},
      {.name = "MPG2 elementary", .settings = {"--type", "MPG2", "--set", "ORXMultiplexerContainer=0"},
       .output = "o.m2v", .sideFile = "o.mpa"},
      {.name = "MP2B program stream", .settings = {"--type", "MP2B"}, .output = "o.mpg"},
      {.name = "MP2B Encore", .settings = {"--type", "MP2B", "--set", "ORXMultiplexerContainer=7"},
       .output = "o.mpg", .sideFile = "o.mpa"},
      {.name = "H264 MP4", .settings = {"--type", "H264"}, .output = "o.mp4"},
      {.name = "H264 QuickTime", .settings = {"--type", "H264", "--set", "ORXMultiplexerContainer=3"},
       .output = "o.mov"},
      {.name = "H264 elementary", .settings = {"--type", "H264", "--set", "ORXMultiplexerContainer=0"},
       .output = "o.264", .sideFile = "o.aac"},
      {.name = "264B elementary", .settings = {"--type", "264B", "--set", "ORXMultiplexerContainer=0"},
       .output = "o.264", .sideFile = "o.mpa"},
      {.name = "264B Encore", .settings = {"--type", "264B"}, .output = "o.264", .sideFile = "o.mpa"},
  };
  int sideFilesStopped = 0;
  for (const UnwritableRow& row : rows) {
    SCOPED_TRACE(row.name);
    // The whole export, for the sizes its files reach.
    const ProcessResult whole = Export(row, 0);
    ASSERT_EQ(whole.exitCode, 0) << whole.err;
    const std::string output = dir_ + "/out/" + row.output;
    const uint64_t outputBytes = fs::file_size(output);
    const uint64_t sideBytes = row.sideFile != nullptr ? fs::file_size(dir_ + "/out/" + row.sideFile) : 0;
    fs::remove_all(dir_ + "/out");
    fs::create_directory(dir_ + "/out");
    std::ofstream(output) << kEarlierFile;
    const std::vector<std::string> before = OutNames();

    struct Limit {
      const char* name;
      uint64_t bytes;
      std::string failedFile;  // as the failure line names it
    };
    const std::string named = std::string("out/") + row.output;
    std::vector<Limit> limits = {{"half-way", outputBytes / 2, named},
                                 {"at the last bytes", outputBytes - 1, named}};
    // The video is written first: a limit between its size and a larger side file's stops the
    // side file alone, which the line names (it named the video, which was whole).
    if (sideBytes > outputBytes + 1) {
      limits.push_back({"the side file only", outputBytes + (sideBytes - outputBytes) / 2,
                        std::string("the audio side file out/") + row.sideFile});
      ++sideFilesStopped;
    }
    for (const Limit& limit : limits) {
      SCOPED_TRACE(std::string(limit.name) + ", limit " + std::to_string(limit.bytes));
      const ProcessResult r = Export(row, limit.bytes);
      // Ended by SIGXFSZ (exit 153) the program said nothing and left its staging file.
      EXPECT_EQ(r.exitCode, 5) << r.err;
      const std::string last = LastLine(r.err);
      EXPECT_EQ(last.rfind("orx-export: the export failed", 0), 0u) << r.err;
      EXPECT_NE(last.find("cannot write " + limit.failedFile + ": File too large"), std::string::npos) << last;
      EXPECT_EQ(r.err.find("orx-export: exported"), std::string::npos) << r.err;
      std::string kept;
      orx::test::ReadFileBytes(output, kept);
      EXPECT_EQ(kept, kEarlierFile);
      EXPECT_EQ(OutNames(), before);
    }
    fs::remove_all(dir_ + "/out");
    fs::create_directory(dir_ + "/out");
  }
  // The pattern's small pictures take less room than the tone: some side file is stopped alone.
  EXPECT_GT(sideFilesStopped, 0);
}

// The output's folder is removed while the export writes into it (a user's clean-up): the
// export fails naming what was lost. The file it wrote was gone when the export ended, and the
// failure said "nothing was written to out/o.mpg", as if the exporter had written nothing. The
// source comes through a FIFO, so the folder goes only once the export has taken frames past
// its read-ahead of the stream: its file is then open and being written.
TEST_F(ExportUnwritable, AnOutputWhoseFolderIsRemovedMidExportFailsNamingTheLoss) {
  constexpr int kFramesBeforeRemoval = 60;  // past the 48 frames a stream is read ahead
  constexpr int kFrames = 70;
  const std::string fifo = dir_ + "/in.y4m";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // 176x144: a frame larger than half a pipe, so the pipe holds little of what was written.
  const std::string header = "YUV4MPEG2 W176 H144 F25:1 Ip A1:1 C420jpeg\n";
  const std::string frame = "FRAME\n" + std::string(176 * 144 * 3 / 2, '\x80');
  std::thread writer([&] {
    const int fd = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
    auto put = [fd](const std::string& bytes) {
      for (size_t done = 0; done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
      }
      return true;
    };
    bool open = fd >= 0 && put(header);
    for (int i = 0; open && i < kFrames; ++i) {
      if (i == kFramesBeforeRemoval) fs::remove_all(dir_ + "/out");
      open = put(frame);
    }
    if (fd >= 0) ::close(fd);
  });
  const ProcessResult r = orx::test::RunProcess(
      {orx::test::ProgramDir() + "/orx-export", "export", "--no-progress", "--input", fifo, "--frames",
       std::to_string(kFrames), "--type", "MPG2", "--output", "out/o.mpg"},
      options_);
  // A run that ended before it opened the FIFO leaves the writer waiting for a reader.
  const int release = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (release >= 0) ::close(release);
  writer.join();
  EXPECT_EQ(r.exitCode, 5) << r.err;
  const std::string last = LastLine(r.err);
  EXPECT_EQ(last.rfind("orx-export: the export failed", 0), 0u) << r.err;
  EXPECT_NE(last.find("cannot write out/o.mpg: the file the export wrote"), std::string::npos) << last;
  EXPECT_NE(last.find("was removed while it ran: No such file or directory"), std::string::npos) << last;
  EXPECT_FALSE(fs::exists(dir_ + "/out")) << "the export made its folder again";
}

}  // namespace
}  // namespace orx::plugin::test
