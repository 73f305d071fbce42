// What a player reads about the picture of an export (orx-export with the real engine and
// component libraries): for each video codec the exporters write, in each container it goes
// in, at the sizes, display aspects and frame rates a user picks, one ffprobe run per file
// reads the stream and every decoded frame. The shape the player shows (display aspect), the
// field order, the frame rate and the duration are the ones asked for, the colour words name
// the matrix the samples were coded with, and the codec's own headers (a VC-1 sequence header,
// an H.264 VUI in a file format's record) agree with what the container states. An ASF file stated square pixels for every VC-1
// and WMV9 picture, whatever aspect the user chose (a 16:9 NTSC picture showed at 3:2, a 4:3 PAL
// one at 5:4). Interlaced streams are MPEG-2 at 25 and 29.97 frames/s, top field first: no
// setting asks for the other field order. Release only: a table of short encodes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tests/plugin/plugin_test_fixture.h"
#include "tests/support/ffmpeg.h"
#include "tests/support/h264_parameter_sets.h"
#include "tests/support/orx_test.h"
#include "tests/support/process.h"
#include "tests/support/test_paths.h"

namespace orx::plugin::test {
namespace {
// Its own namespace: the test program's files are compiled together, whose helpers share names.
namespace display_road {

using orx::test::ProcessResult;

constexpr int kFrames = 8;

struct DisplayRow {
  const char* name;
  const char* type = "MPG2";           // --type, or --unregistered-type for "F4V_"
  std::vector<const char*> sets = {};  // --set edits, in order
  bool unlisted = false;
  const char* output;
  std::vector<std::string> probeFormat = {};  // ffprobe's input format where it guesses none
  int width = 720, height = 480;
  const char* rate = "29.97";
  const char* aspect = "4:3";  // ORXVideoAspect ("" keeps the exporter's own)
  const char* codec;           // ffprobe's codec_name
  bool interlaced = false;     // coded as top-field-first interlaced frames
  bool timed = true;           // the container states times (its duration is read back)
  bool msTimes = false;        // in whole milliseconds (ASF)
};

// "a/b" or "a:b" as a number; 0 for none.
double Ratio(const std::string& text) {
  const size_t at = text.find_first_of("/:");
  if (at == std::string::npos) return 0;
  const double den = std::atof(text.c_str() + at + 1);
  return den == 0 ? 0 : std::atof(text.substr(0, at).c_str()) / den;
}

// ffprobe's rate of a pattern rate.
std::string StatedRate(const std::string& rate) {
  if (rate == "23.976") return "24000/1001";
  if (rate == "29.97") return "30000/1001";
  if (rate == "59.94") return "60000/1001";
  return rate + "/1";
}

// The display aspect the user asked for: the frame's own shape for square pixels.
double AskedDisplayAspect(const DisplayRow& row) {
  const std::string aspect = row.aspect;
  if (aspect.empty() || aspect == "1:1") return static_cast<double>(row.width) / row.height;
  return Ratio(aspect);
}

std::string Value(const std::map<std::string, std::string>& m, const char* key) {
  auto it = m.find(key);
  return it == m.end() ? "" : it->second;
}

// What a VC-1 advanced-profile sequence header (the first in the file, in the stream or in an
// ASF file's stream properties) states of the picture's shape and rate.
struct Vc1Header {
  bool found = false;
  std::string sampleAspect;  // "w:h", empty when it states none
  double rate = 0;           // frames per second, 0 when it states none
};

Vc1Header ReadVc1Header(const std::string& path) {
  Vc1Header header;
  std::string file;
  if (!orx::test::ReadFileBytes(path, file)) return header;
  const size_t at = file.find(std::string("\0\0\1\x0F", 4));
  if (at == std::string::npos) return header;
  orx::test::RbspBitReader bits = orx::test::HeaderBitsAt(file, at + 4, 32);
  const auto get = [&](int n) { return bits.Bits(n); };
  if (get(2) != 3) return header;  // the advanced profile only
  header.found = true;
  get(3 + 2 + 3 + 5 + 1 + 12 + 12 + 1 + 1 + 1 + 1 + 1 + 1);  // up to DISPLAY_EXT
  if (get(1) == 0) return header;
  get(14 + 14);  // the display size
  if (get(1) != 0) {
    static const char* const kNamed[] = {"1:1",   "12:11", "10:11", "16:11", "40:33", "24:11", "20:11",
                                         "32:11", "80:33", "18:11", "15:11", "64:33", "160:99"};
    const uint32_t code = get(4);
    if (code >= 1 && code <= 13) {
      header.sampleAspect = kNamed[code - 1];
    } else if (code == 15) {
      const uint32_t w = get(8) + 1;
      header.sampleAspect = std::to_string(w) + ":" + std::to_string(get(8) + 1);
    }
  }
  if (get(1) != 0) {
    if (get(1) == 0) {
      static const double kNr[] = {0, 24, 25, 30, 50, 60, 48, 72};
      const uint32_t nr = get(8), dr = get(4);
      if (nr <= 7) header.rate = kNr[nr] * (dr == 2 ? 1000.0 / 1001.0 : 1.0);
    } else {
      header.rate = (get(16) + 1) / 32.0;
    }
  }
  return header;
}

// An H.264 sequence parameter set's VUI: the sample aspect and the frame rate it states (two
// ticks a frame), read from the first "avcC" record of an MP4, QuickTime or F4V file.
struct H264Vui {
  bool found = false;
  std::string sampleAspect;  // "w:h", empty when it states none
  double rate = 0;           // 0 when it states no timing
};

H264Vui ReadH264Vui(const std::string& path) {
  H264Vui vui;
  std::string file;
  if (!orx::test::ReadFileBytes(path, file)) return vui;
  const size_t type = file.find("avcC");
  if (type == std::string::npos || type < 4) return vui;
  const auto* bytes = reinterpret_cast<const uint8_t*>(file.data());
  const size_t boxSize = size_t{bytes[type - 4]} << 24 | size_t{bytes[type - 3]} << 16 | size_t{bytes[type - 2]} << 8 |
                         bytes[type - 1];
  const size_t record = type + 4;
  if (boxSize < 8 || record + boxSize - 8 > file.size()) return vui;
  orx::test::AvcConfiguration config;
  orx::test::H264Sps sps;
  if (!orx::test::ReadAvcConfiguration(bytes + record, boxSize - 8, config) || config.sps.empty() ||
      !orx::test::ParseH264Sps(config.sps[0].data(), config.sps[0].size(), sps)) {
    return vui;
  }
  vui.found = true;
  if (!sps.vuiPresent) return vui;
  constexpr int kExtendedSar = 255;
  if (sps.vui.aspectRatioInfo) {
    static const char* const kNamed[] = {"1:1",   "12:11", "10:11", "16:11", "40:33",  "24:11", "20:11", "32:11",
                                         "80:33", "18:11", "15:11", "64:33", "160:99", "4:3",   "3:2",   "2:1"};
    const int idc = sps.vui.aspectRatioIdc;
    if (idc >= 1 && idc <= 16) {
      vui.sampleAspect = kNamed[idc - 1];
    } else if (idc == kExtendedSar) {
      vui.sampleAspect = std::to_string(sps.vui.sarWidth) + ":" + std::to_string(sps.vui.sarHeight);
    }
  }
  if (sps.vui.timingInfo && sps.vui.numUnitsInTick != 0) {
    vui.rate = static_cast<double>(sps.vui.timeScale) / (2.0 * sps.vui.numUnitsInTick);
  }
  return vui;
}

class ExportDisplay : public orx::test::ExportFolderTest {
 protected:
  ExportDisplay() : ExportFolderTest("export_display", "1") {}

};

TEST_F(ExportDisplay, PlayersShowTheShapeFieldOrderRateAndLengthAskedFor) {
  ORX_RELEASE_ONLY();
  const std::vector<std::string> vc1 = {"-f", "vc1"};
  const DisplayRow rows[] = {
      // MPEG-2: elementary and program stream; 25 and 29.97 frames/s are coded interlaced.
      {.name = "MPEG-2 program 720x480 4:3 29.97", .output = "a.mpg", .codec = "mpeg2video", .interlaced = true},
      {.name = "MPEG-2 program 720x480 16:9 29.97", .output = "a.mpg", .aspect = "16:9", .codec = "mpeg2video",
       .interlaced = true},
      {.name = "MPEG-2 program 720x576 4:3 25", .sets = {"ORXTVStandard=1"}, .output = "a.mpg", .height = 576,
       .rate = "25", .codec = "mpeg2video", .interlaced = true},
      {.name = "MPEG-2 program 720x576 16:9 25", .sets = {"ORXTVStandard=1"}, .output = "a.mpg", .height = 576,
       .rate = "25", .aspect = "16:9", .codec = "mpeg2video", .interlaced = true},
      {.name = "MPEG-2 elementary 720x480 16:9 23.976", .sets = {"ORXMultiplexerContainer=0"}, .output = "a.m2v",
       .rate = "23.976", .aspect = "16:9", .codec = "mpeg2video", .timed = false},
      {.name = "MPEG-2 elementary 640x480 square 59.94", .sets = {"ORXMultiplexerContainer=0"}, .output = "a.m2v",
       .width = 640, .rate = "59.94", .aspect = "1:1", .codec = "mpeg2video", .timed = false},
      {.name = "MPEG-2 program 1280x720 16:9 50", .sets = {"ORXTVStandard=1"}, .output = "a.mpg", .width = 1280,
       .height = 720, .rate = "50", .aspect = "16:9", .codec = "mpeg2video"},
      {.name = "MPEG-2 program 720x480 2.21:1 29.97", .output = "a.mpg", .aspect = "221:100", .codec = "mpeg2video",
       .interlaced = true},
      {.name = "MPEG-2 program 1440x1080 16:9 25", .sets = {"ORXTVStandard=1"}, .output = "a.mpg", .width = 1440,
       .height = 1080, .rate = "25", .aspect = "16:9", .codec = "mpeg2video", .interlaced = true},
      {.name = "MP2B elementary 720x576 16:9 25", .type = "MP2B", .sets = {"ORXTVStandard=1"}, .output = "a.m2v",
       .height = 576, .rate = "25", .aspect = "16:9", .codec = "mpeg2video", .interlaced = true, .timed = false},
      // H.264: elementary, MP4, QuickTime and F4V.
      {.name = "H.264 MP4 720x480 4:3 29.97", .type = "H264", .output = "a.mp4", .codec = "h264"},
      {.name = "H.264 MP4 720x576 16:9 25", .type = "H264", .sets = {"ORXTVStandard=1"}, .output = "a.mp4",
       .height = 576, .rate = "25", .aspect = "16:9", .codec = "h264"},
      {.name = "H.264 QuickTime 720x480 16:9 59.94", .type = "H264", .sets = {"ORXMultiplexerContainer=3"},
       .output = "a.mov", .rate = "59.94", .aspect = "16:9", .codec = "h264"},
      {.name = "H.264 QuickTime 720x576 4:3 50", .type = "H264", .sets = {"ORXTVStandard=1", "ORXMultiplexerContainer=3"},
       .output = "a.mov", .height = 576, .rate = "50", .codec = "h264"},
      {.name = "H.264 MP4 640x480 square 23.976", .type = "H264", .output = "a.mp4", .width = 640, .rate = "23.976",
       .aspect = "1:1", .codec = "h264"},
      {.name = "H.264 MP4 1280x720 16:9 59.94", .type = "H264", .output = "a.mp4", .width = 1280, .height = 720,
       .rate = "59.94", .aspect = "16:9", .codec = "h264"},
      {.name = "H.264 MP4 720x480 2.21:1 29.97", .type = "H264", .output = "a.mp4", .aspect = "221:100", .codec = "h264"},
      // A tall frame's sample aspect (960:161) has terms too large for the stream's fields: the
      // nearest ratio of smaller terms is stated (it was shown 4 % narrow).
      {.name = "H.264 MP4 322x1080 16:9 25", .type = "H264", .output = "a.mp4", .width = 322, .height = 1080,
       .rate = "25", .aspect = "16:9", .codec = "h264"},
      {.name = "H.264 QuickTime 1440x1080 16:9 25", .type = "H264", .sets = {"ORXTVStandard=1", "ORXMultiplexerContainer=3"},
       .output = "a.mov", .width = 1440, .height = 1080, .rate = "25", .aspect = "16:9", .codec = "h264"},
      {.name = "H.264 elementary 720x576 4:3 25", .type = "H264", .sets = {"ORXTVStandard=1", "ORXMultiplexerContainer=0"},
       .output = "a.264", .height = 576, .rate = "25", .codec = "h264", .timed = false},
      {.name = "264B elementary 720x480 16:9 29.97", .type = "264B", .output = "a.264", .aspect = "16:9", .codec = "h264",
       .timed = false},
      {.name = "F4V 640x360 29.97", .type = "F4V_", .sets = {"ORXMultiplexerContainer=6"}, .output = "a.f4v",
       .width = 640, .height = 360, .aspect = "", .codec = "h264"},
      // MPEG-4 Part 2 and VC-1, which no exporter lists.
      {.name = "MPEG-4 Part 2 elementary 720x480 16:9 29.97", .sets = {"ORXVideoCodec=1", "ORXMultiplexerContainer=0"},
       .unlisted = true, .output = "a.m4v", .aspect = "16:9", .codec = "mpeg4", .timed = false},
      {.name = "MPEG-4 Part 2 elementary 720x576 4:3 25",
       .sets = {"ORXTVStandard=1", "ORXVideoCodec=1", "ORXMultiplexerContainer=0"}, .unlisted = true,
       .output = "a.m4v", .height = 576, .rate = "25", .codec = "mpeg4", .timed = false},
      {.name = "MPEG-4 Part 2 MP4 720x480 4:3 23.976", .sets = {"ORXVideoCodec=1", "ORXMultiplexerContainer=2"},
       .unlisted = true, .output = "a.mp4", .rate = "23.976", .codec = "mpeg4"},
      {.name = "VC-1 elementary 720x480 16:9 59.94", .sets = {"ORXVideoCodec=5", "ORXMultiplexerContainer=0"},
       .unlisted = true, .output = "a.vc1", .probeFormat = vc1, .rate = "59.94", .aspect = "16:9", .codec = "vc1",
       .timed = false},
      {.name = "VC-1 ASF 720x576 4:3 25", .sets = {"ORXTVStandard=1", "ORXVideoCodec=5", "ORXMultiplexerContainer=4"},
       .unlisted = true, .output = "a.wmv", .height = 576, .rate = "25", .codec = "vc1", .msTimes = true},
      {.name = "VC-1 ASF 720x480 16:9 29.97", .sets = {"ORXVideoCodec=5", "ORXMultiplexerContainer=4"},
       .unlisted = true, .output = "a.wmv", .aspect = "16:9", .codec = "vc1", .msTimes = true},
      {.name = "VC-1 elementary 720x576 2.21:1 50", .sets = {"ORXTVStandard=1", "ORXVideoCodec=5", "ORXMultiplexerContainer=0"},
       .unlisted = true, .output = "a.vc1", .probeFormat = vc1, .height = 576, .rate = "50", .aspect = "221:100",
       .codec = "vc1", .timed = false},
      {.name = "WMV9 ASF 720x576 4:3 25", .sets = {"ORXTVStandard=1", "ORXVideoCodec=3", "ORXMultiplexerContainer=4"},
       .unlisted = true, .output = "a.wmv", .height = 576, .rate = "25", .codec = "wmv3", .msTimes = true},
      {.name = "WMV9 ASF 720x480 16:9 23.976", .sets = {"ORXVideoCodec=3", "ORXMultiplexerContainer=4"},
       .unlisted = true, .output = "a.wmv", .rate = "23.976", .aspect = "16:9", .codec = "wmv3", .msTimes = true},
  };
  int index = 0;
  for (const DisplayRow& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string rowDir = dir_ + "/row" + std::to_string(index++);
    ASSERT_TRUE(std::filesystem::create_directory(rowDir));
    const std::string output = rowDir + "/" + row.output;
    std::vector<std::string> argv = {orx::test::ProgramDir() + "/orx-export", "export", "--no-progress"};
    if (std::string(row.type) == "F4V_") {
      argv.insert(argv.end(), {"--unregistered-type", "F4V_"});
    } else {
      argv.insert(argv.end(), {"--type", row.type});
    }
    argv.insert(argv.end(), {"--pattern", std::to_string(row.width) + "x" + std::to_string(row.height) + "@" + row.rate,
                             "--frames", std::to_string(kFrames), "--output", output});
    if (row.unlisted) argv.push_back("--unlisted");
    for (const char* set : row.sets) argv.insert(argv.end(), {"--set", set});
    if (*row.aspect != '\0') argv.insert(argv.end(), {"--set", std::string("ORXVideoAspect=") + row.aspect});
    const ProcessResult r = orx::test::RunProcess(argv, options_);
    ASSERT_EQ(r.exitCode, 0) << r.err;

    // One ffprobe run: the video stream, the file and every decoded frame.
    std::vector<std::string> args = row.probeFormat;
    args.insert(args.end(), {"-select_streams", "v:0", "-show_streams", "-show_format", "-show_frames"});
    std::string messages;
    const std::vector<orx::test::ProbeSection> sections = orx::test::ProbeSections(output, args, &messages);
    ASSERT_FALSE(sections.empty()) << messages;
    std::map<std::string, std::string> stream, format;
    std::vector<std::map<std::string, std::string>> frames;
    for (const orx::test::ProbeSection& s : sections) {
      if (s.name == "STREAM" && stream.empty()) stream = s.values;
      if (s.name == "FORMAT") format = s.values;
      if (s.name == "FRAME") frames.push_back(s.values);
    }
    EXPECT_EQ(Value(stream, "codec_name"), row.codec);
    EXPECT_EQ(Value(stream, "width"), std::to_string(row.width));
    EXPECT_EQ(Value(stream, "height"), std::to_string(row.height));
    ASSERT_EQ(frames.size(), static_cast<size_t>(kFrames));

    // The shape: within 3 % of the asked display aspect (a 720-sample line's sample aspect
    // names the 704 samples of the picture's width, 10:11 for 4:3 NTSC, which shows 720 at
    // 15:11, 2.3 % wider than 4:3), the same in the container and in every frame.
    const std::string sar = Value(stream, "sample_aspect_ratio");
    const double shown = Ratio(sar) * row.width / row.height;
    const double asked = AskedDisplayAspect(row);
    EXPECT_NEAR(shown / asked, 1.0, 0.03) << "sample aspect " << sar << ", display aspect "
                                          << Value(stream, "display_aspect_ratio");

    // The field order, in every frame and in the stream.
    const std::string order = Value(stream, "field_order");
    if (row.interlaced) {
      EXPECT_EQ(order, "tt");
    } else {
      EXPECT_TRUE(order == "" || order == "unknown" || order == "progressive") << order;
    }
    for (const auto& frame : frames) {
      EXPECT_EQ(Value(frame, "interlaced_frame"), row.interlaced ? "1" : "0");
      if (row.interlaced) {
        EXPECT_EQ(Value(frame, "top_field_first"), "1");
      }
    }

    // The rate and the length: both rates are the asked one (ASF times the frames in whole
    // milliseconds, 33 ms apart at 29.97 frames/s, so its rates are read to 1.2 %), and a
    // container's frames lie a frame period apart and last as long as the frames do.
    const std::string rate = StatedRate(row.rate);
    const double period = 1.0 / Ratio(rate);
    const double tolerance = row.msTimes ? 0.012 : 0.0003;
    if (row.msTimes) {
      EXPECT_NEAR(Ratio(Value(stream, "r_frame_rate")) * period, 1.0, tolerance) << Value(stream, "r_frame_rate");
    } else {
      EXPECT_EQ(Value(stream, "r_frame_rate"), rate);
    }
    const double average = Ratio(Value(stream, "avg_frame_rate"));
    if (row.timed || average != 0) {
      EXPECT_NEAR(average * period, 1.0, tolerance) << "avg_frame_rate " << Value(stream, "avg_frame_rate");
    }
    if (row.timed) {
      // The frames with a time (ffmpeg's VC-1 decoder gives an ASF stream's last one none).
      std::vector<std::pair<int, double>> timed;
      for (size_t n = 0; n < frames.size(); ++n) {
        const std::string time = Value(frames[n], "best_effort_timestamp_time");
        if (!time.empty() && time != "N/A") timed.emplace_back(static_cast<int>(n), std::atof(time.c_str()));
      }
      ASSERT_GE(timed.size(), static_cast<size_t>(kFrames - 1));
      const auto [firstIndex, first] = timed.front();
      const auto [lastIndex, last] = timed.back();
      EXPECT_NEAR((last - first) / period, lastIndex - firstIndex, 0.5)
          << "frame " << firstIndex << " at " << first << " s, frame " << lastIndex << " at " << last << " s";
      const std::string streamDuration = Value(stream, "duration");
      const double duration =
          std::atof((streamDuration.empty() || streamDuration == "N/A" ? Value(format, "duration") : streamDuration).c_str());
      EXPECT_NEAR(duration / period, kFrames, 0.5) << "duration " << duration << " s";
    }

    // The codec's own header against the container: a VC-1 sequence header and an H.264 VUI in
    // a file format's record state the sample aspect and the rate the container states.
    if (std::string(row.codec) == "h264" && row.timed) {
      const H264Vui vui = ReadH264Vui(output);
      ASSERT_TRUE(vui.found);
      EXPECT_EQ(vui.sampleAspect, sar) << "the VUI's sample aspect against the container's";
      EXPECT_NEAR(vui.rate * period, 1.0, 0.0003) << "the VUI's rate " << vui.rate;
    }
    if (std::string(row.codec) == "vc1") {
      const Vc1Header header = ReadVc1Header(output);
      ASSERT_TRUE(header.found);
      EXPECT_EQ(header.sampleAspect, sar) << "the sequence header's sample aspect against the container's";
      EXPECT_NEAR(header.rate * period, 1.0, 0.001) << "the sequence header's rate " << header.rate;
    }

    // The colour words, where the stream states them: the matrix the samples were coded with
    // (BT.601 up to 576 lines, BT.709 above), studio range (VC-1 has no range flag: never full
    // range), the same in every frame.
    const std::string space = Value(stream, "color_space");
    if (!space.empty() && space != "unknown") {
      if (row.height > 576) {
        EXPECT_EQ(space, "bt709");
      } else {
        EXPECT_TRUE(space == "smpte170m" || space == "bt470bg") << space;
      }
      if (std::string(row.codec) == "vc1") {
        EXPECT_NE(Value(stream, "color_range"), "pc");
      } else {
        EXPECT_EQ(Value(stream, "color_range"), "tv");
      }
      for (const auto& frame : frames) EXPECT_EQ(Value(frame, "color_space"), space);
    }
  }
}

}  // namespace display_road
}  // namespace
}  // namespace orx::plugin::test
