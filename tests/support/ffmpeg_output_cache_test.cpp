#include "tests/support/ffmpeg_output_cache.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/support/ffmpeg.h"
#include "tests/support/test_paths.h"

namespace orx::test {
namespace {

namespace fs = std::filesystem;

std::vector<fs::path> KeptFiles() {
  std::vector<fs::path> files;
  if (!fs::exists(FfmpegOutputFolder())) return files;
  for (const auto& entry : fs::directory_iterator(FfmpegOutputFolder())) files.push_back(entry.path());
  return files;
}

// One grey 16x16 frame as raw bytes: 384 bytes of output.
const std::vector<std::string> kGrey = {"-nostdin", "-v", "error", "-f", "lavfi", "-i", "color=c=gray:s=16x16",
                                        "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "yuv420p", "-"};

// Each test keeps its outputs in a folder of its own.
class FfmpegOutputCache : public testing::Test {
 protected:
  FfmpegOutputCache() : folder_("ORX_FFMPEG_OUTPUTS", (MakeTempDir("kept") + "/outputs").c_str()) {}
  ScopedEnv folder_;
};

TEST_F(FfmpegOutputCache, ASecondRunIsAnsweredFromTheKeptOutput) {
  const ProcessResult first = RunReusableFfmpeg(kGrey);
  ASSERT_EQ(first.exitCode, 0) << first.err;
  ASSERT_EQ(first.out.size(), 384u);
  const std::vector<fs::path> kept = KeptFiles();
  ASSERT_EQ(kept.size(), 1u);  // whole, under its final name

  // The kept bytes, changed in place, are what the next run answers.
  std::string bytes;
  ASSERT_TRUE(ReadFileBytes(kept[0].string(), bytes));
  const size_t last = bytes.size() - 1;  // the output's last byte (the log is empty)
  bytes[last] = static_cast<char>(bytes[last] ^ 0xFF);
  std::ofstream(kept[0], std::ios::binary | std::ios::trunc) << bytes;
  const ProcessResult second = RunReusableFfmpeg(kGrey);
  EXPECT_EQ(second.exitCode, 0);
  EXPECT_EQ(second.out.substr(0, 383), first.out.substr(0, 383));
  EXPECT_NE(second.out[383], first.out[383]);

  // Streamed to a callback like a process's output.
  std::string streamed;
  ProcessOptions options;
  options.onOutput = [&](const char* data, size_t size) { streamed.append(data, size); };
  const ProcessResult third = RunReusableFfmpeg(kGrey, options);
  EXPECT_EQ(third.exitCode, 0);
  EXPECT_TRUE(third.out.empty());
  EXPECT_EQ(streamed, second.out);
}

TEST_F(FfmpegOutputCache, CutAndForeignEntriesAreMadeAgain) {
  const ProcessResult first = RunReusableFfmpeg(kGrey);
  ASSERT_EQ(first.exitCode, 0) << first.err;
  const std::vector<fs::path> kept = KeptFiles();
  ASSERT_EQ(kept.size(), 1u);
  std::string bytes;
  ASSERT_TRUE(ReadFileBytes(kept[0].string(), bytes));
  struct Damage {
    const char* name;
    std::string bytes;
  };
  std::string otherKey = bytes;
  otherKey[otherKey.find("color=c=gray") + 6] = 'X';  // another run's key under this name
  for (const Damage& d : {Damage{"cut short", bytes.substr(0, bytes.size() - 10)}, Damage{"empty", ""},
                          Damage{"another key", otherKey}, Damage{"not an entry", std::string(bytes.size(), 'x')}}) {
    SCOPED_TRACE(d.name);
    std::ofstream(kept[0], std::ios::binary | std::ios::trunc) << d.bytes;
    const ProcessResult again = RunReusableFfmpeg(kGrey);
    EXPECT_EQ(again.exitCode, 0);
    EXPECT_EQ(again.out, first.out);
    std::string now;
    ASSERT_TRUE(ReadFileBytes(kept[0].string(), now));
    EXPECT_EQ(now, bytes);  // made again
  }
}

TEST_F(FfmpegOutputCache, FailuresAndChangedInputsAreNotAnsweredFromEarlierRuns) {
  const std::vector<std::string> broken = {"-nostdin", "-v", "error", "-f", "lavfi", "-i", "no_such_source",
                                           "-f", "rawvideo", "-"};
  for (int run = 0; run < 2; ++run) {
    const ProcessResult r = RunReusableFfmpeg(broken);
    EXPECT_NE(r.exitCode, 0);
    EXPECT_FALSE(r.err.empty());
  }
  EXPECT_TRUE(KeptFiles().empty());

  // An input file's content is part of what is kept: a file rewritten with other bytes of the
  // same size and the same time stamp is read again, the first bytes again meet their output.
  const std::string input = MakeTempDir("kept_input") + "/frame.yuv";
  const std::vector<std::string> convert = {"-nostdin", "-v", "error", "-f", "rawvideo", "-pix_fmt", "gray",
                                            "-s", "4x2", "-i", input, "-f", "rawvideo", "-"};
  std::ofstream(input, std::ios::binary) << std::string(8, 'a');
  const auto written = fs::last_write_time(input);
  EXPECT_EQ(RunReusableFfmpeg(convert).out, std::string(8, 'a'));
  std::ofstream(input, std::ios::binary | std::ios::trunc) << std::string(8, 'b');
  fs::last_write_time(input, written);
  EXPECT_EQ(RunReusableFfmpeg(convert).out, std::string(8, 'b'));
  EXPECT_EQ(KeptFiles().size(), 2u);
  std::ofstream(input, std::ios::binary | std::ios::trunc) << std::string(8, 'a');
  EXPECT_EQ(RunReusableFfmpeg(convert).out, std::string(8, 'a'));
  EXPECT_EQ(KeptFiles().size(), 2u);
}

// Frames of a lavfi source come back the same from a kept output (one: the single pass both
// sizes the frames and decodes them).
TEST_F(FfmpegOutputCache, GeneratedClipsComeBackTheSame) {
  RawVideo made, kept;
  std::string log;
  ASSERT_TRUE(GenerateLavfiVideo("testsrc2=size=64x48:rate=25", 3, made, &log)) << log;
  ASSERT_EQ(KeptFiles().size(), 1u);
  ASSERT_TRUE(GenerateLavfiVideo("testsrc2=size=64x48:rate=25", 3, kept, &log)) << log;
  EXPECT_EQ(kept.width, 64);
  EXPECT_EQ(kept.height, 48);
  EXPECT_EQ(kept.frames, made.frames);
  EXPECT_EQ(KeptFiles().size(), 1u);
}

// Decodes of the shared media are kept; a copy of the same file elsewhere (where a test could
// rewrite it) is decoded each time.
TEST_F(FfmpegOutputCache, DecodesOfTheSharedMediaAreKept) {
  DecodeOptions options;
  options.outputArgs = {"-frames:v", "2", "-vf", "scale=64:48"};
  const std::string media = MediaPath("tree.avi");
  ASSERT_TRUE(IsMediaFile(media));
  RawVideo first, second;
  std::string log;
  ASSERT_TRUE(DecodeVideo(media, first, options, &log)) << log;
  ASSERT_EQ(KeptFiles().size(), 1u);  // the one pass that sizes and decodes
  ASSERT_TRUE(DecodeVideo(media, second, options, &log)) << log;
  EXPECT_EQ(second.frames, first.frames);
  EXPECT_EQ(KeptFiles().size(), 1u);

  const std::string copy = MakeTempDir("kept_copy") + "/tree.avi";
  fs::copy_file(media, copy);
  EXPECT_FALSE(IsMediaFile(copy));
  RawVideo copied;
  ASSERT_TRUE(DecodeVideo(copy, copied, options, &log)) << log;
  EXPECT_EQ(copied.frames, first.frames);
  EXPECT_EQ(KeptFiles().size(), 1u);
}

}  // namespace
}  // namespace orx::test
