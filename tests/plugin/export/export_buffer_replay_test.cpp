// Our exports' video elementary streams replayed through the decoder buffer their own headers
// state (es_buffer_replay.h): every exported video codec at the lowest, the default and the
// highest rate the exporters take, at CIF and standard definition, of hard content (noise with
// scene cuts, made here) and of the real clip. Short CIF and SD rows run in every
// configuration; HD and long rows in release only. ffmpeg's own streams of the same codecs are
// the replay's sanity check.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "tests/plugin/export/es_buffer_replay.h"
#include "tests/plugin/plugin_test_fixture.h"
#include "tests/support/ffmpeg.h"
#include "tests/support/orx_test.h"
#include "tests/support/process.h"
#include "tests/support/test_paths.h"

namespace orx::plugin::test {
namespace {

using orx::test::ProcessResult;

std::vector<uint8_t> FileBytes(const std::string& path) {
  std::string text;
  EXPECT_TRUE(orx::test::ReadFileBytes(path, text)) << path;
  return {text.begin(), text.end()};
}

// Pictures a rate control finds hard: scenes of eight frames that cut between full-scale noise
// (new every frame), a flat grey field and coarse noise blocks moving a block a frame.
void WriteHardContent(const std::string& path, int width, int height, int rateNum, int rateDen, int frames) {
  std::ofstream out(path, std::ios::binary);
  out << "YUV4MPEG2 W" << width << " H" << height << " F" << rateNum << ":" << rateDen << " Ip A1:1 C420jpeg\n";
  std::mt19937 random(20261216);
  std::vector<uint8_t> frame(static_cast<size_t>(width) * height * 3 / 2);
  std::vector<uint8_t> blocks(static_cast<size_t>((width / 16 + 2) * (height / 16 + 2)));
  for (uint8_t& b : blocks) b = static_cast<uint8_t>(random());
  for (int f = 0; f < frames; ++f) {
    const int scene = (f / 8) % 3;
    for (size_t i = 0; i < frame.size(); ++i) {
      const bool luma = i < static_cast<size_t>(width) * height;
      if (scene == 0) {
        frame[i] = static_cast<uint8_t>(random());
      } else if (scene == 1) {
        frame[i] = luma ? 128 : 128;
      } else {
        const int w = luma ? width : width / 2;
        const size_t at = luma ? i : (i - static_cast<size_t>(width) * height) % (static_cast<size_t>(w) * height / 2);
        const int x = static_cast<int>(at % w) * (luma ? 1 : 2), y = static_cast<int>(at / w) * (luma ? 1 : 2);
        frame[i] = blocks[static_cast<size_t>(((x / 16 + f) % (width / 16 + 2)) + (y / 16) * (width / 16 + 2))];
      }
    }
    out << "FRAME\n";
    out.write(reinterpret_cast<const char*>(frame.data()), static_cast<std::streamsize>(frame.size()));
  }
}

enum class Content { kPattern, kHard, kFootage };

struct ExportRow {
  const char* name;
  const char* type;       // the exporter
  int codecChoice = -1;   // ORXVideoCodec for the unlisted MPEG-4 Part 2 and VC-1 choices
  const char* pattern;    // size and rate
  const char* rate;       // ORXAverageBitrate (Mbit/s for the disc exporters)
  Content content = Content::kHard;
  int frames = 30;
  int instances = 4;      // MULTIVENC's encoder instances (the processors presented)
};

EsCodec CodecOf(const ExportRow& row) {
  if (row.codecChoice == 1) return EsCodec::kMpeg4Part2;
  if (row.codecChoice == 5) return EsCodec::kVc1Advanced;
  const std::string type = row.type;
  return type == "H264" || type == "264B" ? EsCodec::kH264 : EsCodec::kMpegVideo;
}

class ExportBufferReplay : public orx::test::ExportFolderTest {
 protected:
  ExportBufferReplay() : ExportFolderTest("export_buffer_replay") {}

  std::string Source(const ExportRow& row) {
    const std::string pattern = row.pattern;
    const size_t x = pattern.find('x'), at = pattern.find('@');
    const int width = std::stoi(pattern.substr(0, x));
    const int height = std::stoi(pattern.substr(x + 1, at - x - 1));
    const std::string rate = pattern.substr(at + 1);
    const std::string path = dir_ + "/source.y4m";
    if (row.content == Content::kHard) {
      int num = std::stoi(rate) * 1000, den = 1000;
      if (rate == "29.97") num = 30000, den = 1001;
      if (rate == "23.976") num = 24000, den = 1001;
      if (rate == "59.94") num = 60000, den = 1001;
      WriteHardContent(path, width, height, num, den, row.frames);
    } else {
      const ProcessResult r = orx::test::RunProcess(
          {"ffmpeg", "-v", "error", "-y", "-i", orx::test::MediaPath("box.mp4"), "-vf",
           "scale=" + std::to_string(width) + ":" + std::to_string(height) + ",fps=" + rate, "-frames:v",
           std::to_string(row.frames), "-pix_fmt", "yuv420p", path});
      EXPECT_EQ(r.exitCode, 0) << r.err;
    }
    return path;
  }

  bool Export(const ExportRow& row, const std::string& output) {
    std::vector<std::string> args = {orx::test::ProgramDir() + "/orx-export", "export", "--type", row.type,
                                     "--no-progress", "--frames", std::to_string(row.frames)};
    if (row.codecChoice >= 0) {
      args.insert(args.end(), {"--unlisted", "--set", "ORXVideoCodec=" + std::to_string(row.codecChoice)});
    }
    args.insert(args.end(), {"--set", "ORXMultiplexerContainer=0", "--output", output});
    if (row.rate[0] != '\0') args.insert(args.end(), {"--set", std::string("ORXAverageBitrate=") + row.rate});
    if (row.content == Content::kPattern) {
      args.insert(args.end(), {"--pattern", row.pattern});
    } else {
      args.insert(args.end(), {"--input", Source(row)});
    }
    orx::test::ProcessOptions options = options_;
    options.setEnv["ORX_PROCESSOR_COUNT"] = std::to_string(row.instances);
    const ProcessResult r = orx::test::RunProcess(args, options);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return r.exitCode == 0;
  }

  void ExpectRowsKeepTheirBuffers(const std::vector<ExportRow>& rows) {
    for (const ExportRow& row : rows) {
      SCOPED_TRACE(row.name);
      const std::string path = dir_ + "/replay.es";
      if (!Export(row, path)) continue;
      const BufferReplay replay = ReplayElementaryStream(FileBytes(path), CodecOf(row));
      ASSERT_TRUE(replay.stated) << replay.model;
      EXPECT_GE(replay.units, row.frames) << replay.Summary();
      EXPECT_EQ(replay.Problems(), 0) << replay.Summary();
    }
  }
};

// The lowest rate each exporter takes, its default for the size, and its highest; the MPEG-2
// and H.264 exporters, and MPEG-4 Part 2 through the unlisted codec choice; hard content, CIF
// and standard definition, 30 frames. MPEG-1/2 and MPEG-4 Part 2 rows code one open stream on
// one instance, where every picture's vbv_delay names its decoding time (a stream joined from
// several instances' batches states the start-up delay at each batch, which holds only where
// the batch before ended at that level); H.264 rows on four instances.
TEST_F(ExportBufferReplay, ShortExportsKeepTheBufferTheyState) {
  ExpectRowsKeepTheirBuffers({
      {.name = "MPG2 CIF lowest (pattern)", .type = "MPG2", .pattern = "352x288@25", .rate = "250",
       .content = Content::kPattern, .instances = 1},
      {.name = "MPG2 CIF default", .type = "MPG2", .pattern = "352x288@25", .rate = "", .instances = 1},
      {.name = "MPG2 CIF highest", .type = "MPG2", .pattern = "352x288@25", .rate = "50000", .instances = 1},
      {.name = "MPG2 SD lowest (pattern)", .type = "MPG2", .pattern = "720x480@29.97", .rate = "250",
       .content = Content::kPattern, .instances = 1},
      {.name = "MPG2 SD default", .type = "MPG2", .pattern = "720x480@29.97", .rate = "", .instances = 1},
      {.name = "MPG2 SD highest", .type = "MPG2", .pattern = "720x480@29.97", .rate = "50000", .instances = 1},
      {.name = "MP2B SD lowest (pattern)", .type = "MP2B", .pattern = "720x480@29.97", .rate = "0.25",
       .content = Content::kPattern, .instances = 1},
      {.name = "MP2B SD highest", .type = "MP2B", .pattern = "720x480@29.97", .rate = "50", .instances = 1},
      {.name = "H264 CIF lowest", .type = "H264", .pattern = "352x288@25", .rate = "250"},
      {.name = "H264 CIF default", .type = "H264", .pattern = "352x288@25", .rate = ""},
      {.name = "H264 SD highest", .type = "H264", .pattern = "720x480@29.97", .rate = "50000"},
      {.name = "264B SD lowest", .type = "264B", .pattern = "720x480@29.97", .rate = "0.25"},
      {.name = "264B SD default", .type = "264B", .pattern = "720x480@29.97", .rate = ""},
      {.name = "264B SD highest", .type = "264B", .pattern = "720x480@29.97", .rate = "50"},
      {.name = "MPEG-4 CIF lowest (pattern)", .type = "MPG2", .codecChoice = 1, .pattern = "352x288@25",
       .rate = "250", .content = Content::kPattern, .instances = 1},
      {.name = "MPEG-4 CIF default", .type = "MPG2", .codecChoice = 1, .pattern = "352x288@25", .rate = "",
       .instances = 1},
      {.name = "MPEG-4 SD highest", .type = "MPG2", .codecChoice = 1, .pattern = "720x480@29.97",
       .rate = "50000", .instances = 1},
  });
}

// A stream joined from four instances' batches: every batch's encoder starts the buffer at the
// start-up level and states the start-up vbv_delay again, which holds only where the batch
// before it left the buffer at that level. The real clip's groups end where stuffing holds them.
TEST_F(ExportBufferReplay, JoinedExportsKeepTheBufferTheyState) {
  ExpectRowsKeepTheirBuffers({
      {.name = "joined footage MPG2 CIF default", .type = "MPG2", .pattern = "352x288@25", .rate = "",
       .content = Content::kFootage},
  });
}

// The real clip, and HD; release only.
TEST_F(ExportBufferReplay, FootageAndHdExportsKeepTheBufferTheyState) {
  ORX_RELEASE_ONLY();
  ExpectRowsKeepTheirBuffers({
      {.name = "footage MPG2 SD lowest", .type = "MPG2", .pattern = "720x480@29.97", .rate = "250",
       .content = Content::kFootage, .frames = 90, .instances = 1},
      {.name = "footage MPG2 SD default", .type = "MPG2", .pattern = "720x480@29.97", .rate = "",
       .content = Content::kFootage, .frames = 90, .instances = 1},
      {.name = "footage MPEG-4 SD lowest", .type = "MPG2", .codecChoice = 1, .pattern = "720x480@29.97",
       .rate = "250", .content = Content::kFootage, .frames = 90, .instances = 1},
      {.name = "footage H264 CIF lowest", .type = "H264", .pattern = "352x288@25", .rate = "250",
       .content = Content::kFootage, .frames = 90},
      {.name = "MPG2 1080 default", .type = "MPG2", .pattern = "1920x1080@29.97", .rate = "", .instances = 1},
      {.name = "MPG2 1080 highest", .type = "MPG2", .pattern = "1920x1080@29.97", .rate = "50000", .instances = 1},
      {.name = "264B 1080 lowest", .type = "264B", .pattern = "1920x1080@29.97", .rate = "0.25"},
      {.name = "MPEG-4 1080 default", .type = "MPG2", .codecChoice = 1, .pattern = "1920x1080@29.97", .rate = "",
       .instances = 1},
  });
}

// VC-1 states no decoder buffer (its sequence header sets no HRD parameters): nothing to
// replay, as the replay says.
TEST_F(ExportBufferReplay, Vc1StatesNoBuffer) {
  const ExportRow row{.name = "VC-1 CIF", .type = "MPG2", .codecChoice = 5, .pattern = "352x288@25", .rate = "",
                      .frames = 10};
  const std::string path = dir_ + "/replay.vc1";
  ASSERT_TRUE(Export(row, path));
  const BufferReplay replay = ReplayElementaryStream(FileBytes(path), EsCodec::kVc1Advanced);
  EXPECT_FALSE(replay.stated);
  EXPECT_EQ(replay.model, "VC-1 sequence header without HRD parameters");
}

// ffmpeg's own streams with a stated buffer: of the real clip they pass the replay; of full-scale
// noise at CIF its MPEG-2 encoder reports "rc buffer underflow" itself, and the replay finds the
// late pictures.
TEST_F(ExportBufferReplay, FfmpegStreamsPassTheReplayWhereFfmpegKeepsItsBuffer) {
  const std::string footage = dir_ + "/footage.y4m";
  ProcessResult r = orx::test::RunProcess({"ffmpeg", "-v", "error", "-y", "-i", orx::test::MediaPath("box.mp4"),
                                           "-vf", "scale=352:288,fps=25", "-frames:v", "30", "-pix_fmt",
                                           "yuv420p", footage});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::string noise = dir_ + "/noise.y4m";
  WriteHardContent(noise, 352, 288, 25, 1, 24);
  struct OracleRow {
    const char* name;
    const std::string& source;
    std::vector<std::string> args;
    EsCodec codec;
    bool late;  // ffmpeg reports its own buffer underflow
  };
  const std::vector<std::string> mpeg2Cbr = {"-c:v", "mpeg2video", "-b:v", "2M", "-minrate", "2M",
                                             "-maxrate", "2M", "-bufsize", "1835008"};
  const OracleRow rows[] = {
      {"mpeg2video, its constant rate stated as variable", footage, mpeg2Cbr, EsCodec::kMpegVideo, false},
      {"mpeg1video, constant rate with vbv_delay",
       footage,
       {"-c:v", "mpeg1video", "-b:v", "1M", "-minrate", "1M", "-maxrate", "1M", "-bufsize", "327680"},
       EsCodec::kMpegVideo,
       false},
      {"libx264 nal-hrd=cbr",
       footage,
       {"-c:v", "libx264", "-b:v", "500k", "-maxrate", "500k", "-bufsize", "500k", "-x264-params", "nal-hrd=cbr"},
       EsCodec::kH264,
       false},
      {"mpeg2video on noise", noise, mpeg2Cbr, EsCodec::kMpegVideo, true},
  };
  for (const OracleRow& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string out = dir_ + "/oracle.es";
    std::vector<std::string> argv = {"ffmpeg", "-v", "error", "-y", "-i", row.source};
    argv.insert(argv.end(), row.args.begin(), row.args.end());
    argv.insert(argv.end(), {"-f", row.codec == EsCodec::kH264 ? "h264" : "mpeg2video", out});
    r = orx::test::RunProcess(argv);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err.find("rc buffer underflow") != std::string::npos, row.late) << r.err;
    const BufferReplay replay = ReplayElementaryStream(FileBytes(out), row.codec);
    ASSERT_TRUE(replay.stated) << replay.model;
    EXPECT_GE(replay.units, 8);
    EXPECT_EQ(replay.underflows > 0, row.late) << replay.Summary();
    EXPECT_EQ(replay.overflows + replay.delayMismatches, 0) << replay.Summary();
  }
}

// The model itself on units timed by hand: the faults it is there to find.
TEST(BufferReplayModel, FindsLateUnitsAndAnOverfullBuffer) {
  struct Row {
    const char* name;
    std::vector<TimedUnit> units;
    bool constantRate;
    int underflows, overflows;
  };
  const Row rows[] = {
      {"constant rate, a second's bits a second", {{1000, 1}, {1000, 2}, {1000, 3}}, true, 0, 0},
      {"constant rate, a unit larger than what came", {{1000, 1}, {2500, 2}, {500, 3}}, true, 2, 0},
      {"constant rate, small units fill the buffer", {{1000, 1}, {10, 2}, {10, 3}, {10, 4}, {3000, 5}}, true, 0, 2},
      {"variable rate, small units wait for room", {{1000, 1}, {10, 2}, {10, 3}, {1900, 4}}, false, 0, 0},
      {"variable rate, a unit larger than the buffer", {{1000, 1}, {10, 2}, {2500, 3}}, false, 1, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    BufferReplay replay;
    replay.bitRate = 1000;
    replay.size = 2000;
    replay.constantRate = row.constantRate;
    ReplayUnits(row.units, replay);
    EXPECT_EQ(replay.underflows, row.underflows) << replay.Summary();
    EXPECT_EQ(replay.overflows, row.overflows) << replay.Summary();
  }
}

}  // namespace
}  // namespace orx::plugin::test
