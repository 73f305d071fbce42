// Which source frame each exported picture is, on every road a frame takes through orx-export:
// every exporter and container, the codecs no exporter lists, B pictures and their reordering,
// shuffled completions with a late frame, several encoder instances, a piped source, a source
// at another frame rate (its frames taken by time: at each output time the source frame shown
// then), an interlaced source, resizing by the host or by the engine's scaler, and an export
// shorter than its file. A frame count and an average PSNR do not see a dropped frame beside a
// repeated one; the numbers each source frame shows, read back from ffmpeg's decode, do. Where
// a container carries presentation times, they step by one frame at the export's rate.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "support/y4m.h"
#include "tests/support/exporter_environment.h"
#include "tests/support/ffmpeg.h"
#include "tests/support/numbered_frames.h"
#include "tests/support/orx_test.h"
#include "tests/support/process.h"
#include "tests/support/test_paths.h"

namespace orx::plugin::test {
namespace {

// The host's and the frame-rate parameter's ticks.
constexpr int64_t kTicksPerSecond = 1200000000;

int64_t TicksPerFrame(int rateNum, int rateDen) { return kTicksPerSecond / rateNum * rateDen; }

// The source frame at each output time of an export at exportRate from `frames` source frames
// at sourceRate: the frame shown at that time, the earlier one where an output time falls
// between two source frames.
std::vector<int> FramesTakenByTime(int frames, int sourceNum, int sourceDen, int exportNum, int exportDen) {
  const int64_t source = TicksPerFrame(sourceNum, sourceDen), output = TicksPerFrame(exportNum, exportDen);
  const int64_t end = frames * source - 1;
  std::vector<int> taken;
  for (int64_t t = 0; t <= end; t += output) taken.push_back(static_cast<int>(t / source));
  return taken;
}

struct Road {
  const char* name;
  const char* type;
  const char* output;
  std::vector<std::string> args;
  int sourceFrames = 24;
  int sourceNum = 30000, sourceDen = 1001;
  char interlace = 'p';
  int exportNum = 30000, exportDen = 1001;
  int exportFrames = -1;  // --frames, when shorter than the source
  bool piped = false;
  const char* processors = "4";
  std::vector<std::string> decodeInput = {};
};

class ExportFrameIdentity : public orx::test::ExportFolderTest {
 protected:
  ExportFrameIdentity() : ExportFolderTest("export_frame_identity") {}

  std::string NumberedSource(const Road& road, int width, int height) {
    support::Y4mHeader header;
    header.width = width;
    header.height = height;
    header.rateNum = road.sourceNum;
    header.rateDen = road.sourceDen;
    header.interlace = road.interlace;
    const std::string path = dir_ + "/" + road.name + ".y4m";
    support::Y4mWriter writer;
    EXPECT_TRUE(writer.Open(path, header));
    for (int i = 0; i < road.sourceFrames; ++i) {
      const std::vector<uint8_t> picture = orx::test::NumberedPicture(width, height, i);
      EXPECT_TRUE(writer.WriteFrame(picture.data(), picture.size()));
    }
    EXPECT_TRUE(writer.Close());
    return path;
  }

  // Exports every road's numbered source; answers the outputs of the exports that succeeded.
  std::vector<std::string> ExportAll(const std::vector<Road>& roads) {
    std::vector<std::string> outputs;
    for (const Road& road : roads) {
      const std::string source = NumberedSource(road, 352, 288);
      const std::string output = dir_ + "/" + road.output;
      const int frames = road.exportFrames > 0 ? road.exportFrames : road.sourceFrames;
      std::vector<std::string> argv = {orx::test::ProgramDir() + "/orx-export", "export", "--no-progress",
                                       "--type", road.type, "--frames", std::to_string(frames),
                                       "--output", output};
      orx::test::ProcessOptions options = options_;
      options.setEnv["ORX_PROCESSOR_COUNT"] = road.processors;
      argv.push_back("--input");
      if (road.piped) {
        argv.push_back("-");
        EXPECT_TRUE(orx::test::ReadFileBytes(source, options.input));
      } else {
        argv.push_back(source);
      }
      argv.insert(argv.end(), road.args.begin(), road.args.end());
      const orx::test::ProcessResult r = orx::test::RunProcess(argv, options);
      EXPECT_EQ(r.exitCode, 0) << road.name << ": " << r.err;
      outputs.push_back(r.exitCode == 0 ? output : std::string());
    }
    return outputs;
  }

  void ExpectRoads(const std::vector<Road>& roads) {
    const std::vector<std::string> outputs = ExportAll(roads);
    std::vector<orx::test::VideoDecode> decodes;
    std::vector<const Road*> decoded;
    for (size_t i = 0; i < roads.size(); ++i) {
      if (outputs[i].empty()) continue;
      orx::test::DecodeOptions options;
      options.inputArgs = roads[i].decodeInput;
      decodes.push_back({outputs[i], options});
      decoded.push_back(&roads[i]);
    }
    const std::vector<orx::test::DecodedVideo> videos = orx::test::DecodeVideos(decodes);
    for (size_t i = 0; i < decoded.size(); ++i) {
      const Road& road = *decoded[i];
      SCOPED_TRACE(road.name);
      ASSERT_TRUE(videos[i].ok) << videos[i].log;
      const int frames = road.exportFrames > 0 ? road.exportFrames : road.sourceFrames;
      EXPECT_EQ(orx::test::ReadFrameNumbers(videos[i].video),
                FramesTakenByTime(frames, road.sourceNum, road.sourceDen, road.exportNum, road.exportDen));
      ExpectFrameTimes(road, decodes[i].path);
    }
  }

  // A container's presentation times: one frame apart at the export's rate, no stamp repeated
  // or skipped; an MP4 or QuickTime file's first picture at 0 and every picture stamped. A
  // program stream stamps the first picture that starts in each packet, so a picture sharing a
  // packet with an earlier one may be left without a time where ffprobe cannot infer one.
  void ExpectFrameTimes(const Road& road, const std::string& path) {
    const std::string output = road.output;
    const auto endsWith = [&output](const std::string& ending) {
      return output.size() >= ending.size() && output.compare(output.size() - ending.size(), ending.size(), ending) == 0;
    };
    const bool isobmff = endsWith(".mp4") || endsWith(".mov");
    if (!isobmff && !endsWith(".mpg")) return;  // an elementary stream carries no times
    const orx::test::ProcessResult r =
        orx::test::RunProcess({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                               "frame=best_effort_timestamp_time", "-of", "csv=p=0", path});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::vector<std::string> times;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) {
      if (!line.empty()) times.push_back(line.substr(0, line.find(',')));
    }
    ASSERT_FALSE(times.empty());
    ASSERT_NE(times[0], "N/A");
    const double first = std::atof(times[0].c_str());
    if (isobmff) {
      EXPECT_NEAR(first, 0.0, 1e-6);
    }
    const double duration = static_cast<double>(road.exportDen) / road.exportNum;
    for (size_t k = 0; k < times.size(); ++k) {
      if (times[k] == "N/A") {
        EXPECT_FALSE(isobmff) << "picture " << k << " has no time";
        continue;
      }
      EXPECT_NEAR(std::atof(times[k].c_str()) - first, static_cast<double>(k) * duration, 0.0015) << "picture " << k;
    }
  }

};

const std::vector<std::string> kElementary = {"--set", "ORXMultiplexerContainer=0"};

std::vector<std::string> Join(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST_F(ExportFrameIdentity, EveryRoadTakesEachSourceFrameOnceInOrder) {
  const std::vector<std::string> bPictures = {"--set", "ORXSubKeySpacing=3"};
  std::vector<Road> roads;
  const auto add = [&roads](Road road) { roads.push_back(std::move(road)); };
  add({.name = "program", .type = "MPG2", .output = "program.mpg", .args = bPictures});
  add({.name = "elementary", .type = "MPG2", .output = "elementary.m2v", .args = Join(kElementary, bPictures)});
  add({.name = "bluray", .type = "MP2B", .output = "bluray.m2v", .args = {}});
  add({.name = "h264", .type = "H264", .output = "h264.mp4", .args = bPictures});
  add({.name = "h264_quicktime", .type = "H264", .output = "h264.mov", .args = {"--set", "ORXMultiplexerContainer=3"}});
  add({.name = "h264_bluray", .type = "264B", .output = "bluray.264", .args = {}});
  add({.name = "mpeg4_part2", .type = "MPG2", .output = "part2.m4v",
       .args = Join({"--unlisted", "--set", "ORXVideoCodec=1"}, kElementary)});
  add({.name = "vc1", .type = "MPG2", .output = "advanced.vc1",
       .args = Join({"--unlisted", "--set", "ORXVideoCodec=5"}, kElementary), .decodeInput = {"-f", "vc1"}});
  add({.name = "shuffled_late", .type = "MPG2", .output = "shuffled.mpg",
       .args = Join({"--render-threads", "3", "--completion", "shuffle", "--late-frame", "5"}, bPictures)});
  add({.name = "piped", .type = "MPG2", .output = "piped.mpg", .args = {}, .piped = true});
  add({.name = "shorter_than_file", .type = "MPG2", .output = "shorter.mpg", .args = {}, .exportFrames = 17});
  add({.name = "resized_by_host", .type = "MPG2", .output = "host_size.mpg",
       .args = {"--set", "ADBEVideoWidth=720", "--set", "ADBEVideoHeight=480"}});
  add({.name = "resized_by_scaler", .type = "MPG2", .output = "scaler_size.mpg",
       .args = {"--set", "ADBEVideoWidth=720", "--set", "ADBEVideoHeight=480", "--set", "ORXScaler=1"}});
  add({.name = "interlaced", .type = "MPG2", .output = "interlaced.mpg", .args = {}, .sourceNum = 25,
       .sourceDen = 1, .interlace = 't', .exportNum = 25, .exportDen = 1});
  // Rates the exporter does not list, or a rate the user chose: frames taken by time.
  add({.name = "61_to_29.97", .type = "MPG2", .output = "from61.mpg", .args = {}, .sourceFrames = 30,
       .sourceNum = 61, .sourceDen = 1});
  add({.name = "25_to_29.97", .type = "MPG2", .output = "from25.mpg", .args = {"--set", "ADBEVideoFPS=40040000"},
       .sourceNum = 25, .sourceDen = 1});
  add({.name = "23.976_to_29.97_piped", .type = "MPG2", .output = "from23.976.mpg",
       .args = {"--set", "ADBEVideoFPS=40040000"}, .sourceNum = 24000, .sourceDen = 1001, .piped = true});
  add({.name = "50_to_25_h264", .type = "H264", .output = "from50.mp4", .args = {"--set", "ADBEVideoFPS=48000000"},
       .sourceFrames = 30, .sourceNum = 50, .sourceDen = 1, .exportNum = 25, .exportDen = 1});
  ExpectRoads(roads);
}

// Batches of groups dealt to several encoder instances are joined back in their order, with
// B pictures and with frames that complete out of order.
TEST_F(ExportFrameIdentity, SeveralInstancesJoinTheirBatchesInOrder) {
  ORX_RELEASE_ONLY();
  const std::vector<std::string> shuffled = {"--render-threads", "4", "--completion", "shuffle:16", "--set",
                                             "ORXSubKeySpacing=3"};
  std::vector<Road> roads;
  roads.push_back({.name = "mpeg2_eight", .type = "MPG2", .output = "eight.mpg", .args = shuffled,
                   .sourceFrames = 100, .processors = "8"});
  roads.push_back({.name = "h264_eight", .type = "H264", .output = "eight.mp4", .args = shuffled,
                   .sourceFrames = 100, .processors = "8"});
  roads.push_back({.name = "25_to_29.97_eight", .type = "MPG2", .output = "from25_eight.mpg",
                   .args = Join({"--set", "ADBEVideoFPS=40040000"}, shuffled), .sourceFrames = 100, .sourceNum = 25,
                   .sourceDen = 1, .piped = true, .processors = "8"});
  ExpectRoads(roads);
}

}  // namespace
}  // namespace orx::plugin::test
