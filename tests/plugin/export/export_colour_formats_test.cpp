// Colours through every pixel format the host renders, as orx-export writes them with the real
// engine and component libraries. The source is a chart of flat patches: colour bars at 100% and
// 75%, skin tones and saturated colours (RGB-defined, coded with the matrix a player assumes for
// the source's size: BT.601 up to 576 lines, BT.709 above), the range ends (16 and 235, 0 and
// 255, and chroma at its ends) and a staircase per channel (YCbCr-defined), with a one-pixel
// coloured line across and one down. MPEG-2, H.264, MPEG-4 Part 2 and VC-1 exports at SD and HD
// sizes, at the source's size and resized (by the host, also from odd sizes and across the line
// between the BT.601 and BT.709 sizes, or by the engine's scaler within one matrix), are each
// decoded strictly to 4:2:0 and held to:
// - every patch's mean within 2 code values of the source's (luma and both chroma planes; across
//   the line between the matrices, of the source's colour coded with the new one), where
//   the format can carry it: 'bgra' is studio-range RGB, so luma is clamped to 16..235 there and
//   chroma the RGB cube cannot hold is left out;
// - the colour description the stream states: BT.601 (bt470bg or smpte170m) up to 576 lines,
//   BT.709 above, never full range; decoded to RGB with it, the RGB-defined patches within 3
//   code values of their RGB;
// - the coloured lines' chroma on the sample that covers their luma pixel, in every format (a
//   shift of a chroma line or column shows as the line's colour one sample off).
// Release only: a table of short exports, some of them in high definition.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/plugin/plugin_test_fixture.h"
#include "tests/support/ffmpeg.h"
#include "tests/support/orx_test.h"
#include "tests/support/process.h"
#include "tests/support/studio_range.h"
#include "tests/support/test_paths.h"

namespace orx::plugin::test {
namespace {
// Its own namespace: the test program's files are compiled together, whose helpers share names.
namespace colour_formats {

using orx::test::ProcessResult;
using orx::test::RawVideo;

struct Rgb {
  int r, g, b;
};
using Ycc = orx::test::StudioYcc;

Ycc Code(const Rgb& c, bool bt709) { return orx::test::CodeStudioRange(c.r, c.g, c.b, bt709); }

// One patch of the chart: an RGB colour, or YCbCr values as they stand.
struct Patch {
  std::string name;
  bool rgbDefined;
  Rgb rgb;
  Ycc ycc;
};

std::vector<Patch> Chart() {
  std::vector<Patch> patches;
  const auto rgb = [&patches](const std::string& name, int r, int g, int b) {
    patches.push_back({name, true, {r, g, b}, {}});
  };
  const auto ycc = [&patches](const char* name, double y, double cb, double cr) {
    patches.push_back({name, false, {}, {y, cb, cr}});
  };
  // Bars at 100% and 75%, in their order.
  const char* bars[] = {"white", "yellow", "cyan", "green", "magenta", "red", "blue", "black"};
  const Rgb bar[] = {{1, 1, 1}, {1, 1, 0}, {0, 1, 1}, {0, 1, 0}, {1, 0, 1}, {1, 0, 0}, {0, 0, 1}, {0, 0, 0}};
  for (int level : {255, 191}) {
    for (int i = 0; i < 8; ++i) {
      rgb(std::string(level == 255 ? "100% " : "75% ") + bars[i], bar[i].r * level, bar[i].g * level,
          bar[i].b * level);
    }
  }
  rgb("light skin", 224, 172, 140);
  rgb("dark skin", 141, 85, 36);
  rgb("pale skin", 250, 220, 190);
  rgb("orange", 240, 120, 20);
  rgb("teal", 40, 170, 170);
  // The range ends: studio black and white, the code's own ends, chroma at its ends.
  ycc("Y 16", 16, 128, 128);
  ycc("Y 235", 235, 128, 128);
  ycc("Y 0", 0, 128, 128);
  ycc("Y 255", 255, 128, 128);
  ycc("Cb 16 Cr 240", 128, 16, 240);
  ycc("Cb 240 Cr 16", 128, 240, 16);
  ycc("Cb 0 Cr 255", 128, 0, 255);
  ycc("Cb 255 Cr 0", 128, 255, 0);
  // A staircase per channel, the others mid-scale.
  static const char* steps[3][6] = {{"Y 20", "Y 60", "Y 100", "Y 140", "Y 180", "Y 220"},
                                    {"Cb 20", "Cb 60", "Cb 100", "Cb 140", "Cb 180", "Cb 220"},
                                    {"Cr 20", "Cr 60", "Cr 100", "Cr 140", "Cr 180", "Cr 220"}};
  for (int channel = 0; channel < 3; ++channel) {
    for (int s = 0; s < 6; ++s) {
      const double v = 20 + 40 * s;
      ycc(steps[channel][s], channel == 0 ? v : 128, channel == 1 ? v : 128, channel == 2 ? v : 128);
    }
  }
  return patches;
}

constexpr int kColumns = 8;
constexpr int kRows = 7;
constexpr int kFrames = 2;
// The coloured lines, in the chart's last row of cells (which holds no patch).
constexpr Ycc kLineColour = {81, 90, 240};  // red

struct Rect {
  int x, y, w, h;
};
// A patch's cell: on 16-sample boundaries of the source, kColumns across, kRows down.
Rect Cell(int index, int width, int height) {
  const int w = (width / kColumns) & ~15, h = (height / kRows) & ~15;
  return {(index % kColumns) * w, (index / kColumns) * h, w, h};
}

// The YCbCr a patch is coded with in a source of the given matrix.
Ycc SourceColour(const Patch& p, bool bt709) {
  if (!p.rgbDefined) return p.ycc;
  const Ycc c = Code(p.rgb, bt709);
  return {std::round(c.y), std::round(c.cb), std::round(c.cr)};
}

// Where the coloured lines lie: the vertical one on an odd luma column (its chroma on the
// sample that covers it), the horizontal one on an odd row, both over mid-grey.
struct Lines {
  int column, row;  // luma column of the vertical line, luma row of the horizontal one
  Rect area;        // the grey cell they cross
};
Lines LinesOf(int width, int height) {
  const Rect a = Cell(kColumns * (kRows - 1) + 2, width, height);
  return {a.x + a.w / 2 + 1, a.y + a.h / 2 + 1, a};
}

// The chart at width x height, coded with the matrix of its size.
RawVideo ChartVideo(int width, int height) {
  const bool bt709 = height > 576;
  const std::vector<Patch> patches = Chart();
  const int cw = (width + 1) / 2, ch = (height + 1) / 2;
  RawVideo video;
  video.width = width;
  video.height = height;
  std::vector<uint8_t> frame(video.FrameBytes(), 128);
  uint8_t* y = frame.data();
  uint8_t* cb = y + static_cast<size_t>(width) * height;
  uint8_t* cr = cb + static_cast<size_t>(cw) * ch;
  const auto paint = [&](const Rect& r, const Ycc& c) {
    for (int row = r.y; row < r.y + r.h; ++row) {
      for (int x = r.x; x < r.x + r.w; ++x) y[static_cast<size_t>(row) * width + x] = static_cast<uint8_t>(c.y);
    }
    for (int row = r.y / 2; row < (r.y + r.h + 1) / 2; ++row) {
      for (int x = r.x / 2; x < (r.x + r.w + 1) / 2; ++x) {
        cb[static_cast<size_t>(row) * cw + x] = static_cast<uint8_t>(c.cb);
        cr[static_cast<size_t>(row) * cw + x] = static_cast<uint8_t>(c.cr);
      }
    }
  };
  for (size_t i = 0; i < patches.size(); ++i) paint(Cell(static_cast<int>(i), width, height), SourceColour(patches[i], bt709));
  const Lines lines = LinesOf(width, height);
  // Luma one pixel wide; chroma on the one sample that covers it.
  for (int row = lines.area.y; row < lines.area.y + lines.area.h; ++row) {
    y[static_cast<size_t>(row) * width + lines.column] = static_cast<uint8_t>(kLineColour.y);
    cb[static_cast<size_t>(row / 2) * cw + lines.column / 2] = static_cast<uint8_t>(kLineColour.cb);
    cr[static_cast<size_t>(row / 2) * cw + lines.column / 2] = static_cast<uint8_t>(kLineColour.cr);
  }
  for (int x = lines.area.x; x < lines.area.x + lines.area.w; ++x) {
    y[static_cast<size_t>(lines.row) * width + x] = static_cast<uint8_t>(kLineColour.y);
    cb[static_cast<size_t>(lines.row / 2) * cw + x / 2] = static_cast<uint8_t>(kLineColour.cb);
    cr[static_cast<size_t>(lines.row / 2) * cw + x / 2] = static_cast<uint8_t>(kLineColour.cr);
  }
  video.frames.assign(kFrames, frame);
  return video;
}

// A colour coded with one matrix, coded with the other for the same RGB (clamped to the codes).
Ycc Recode(const Ycc& c, bool fromBt709, bool toBt709) {
  if (fromBt709 == toBt709) return c;
  double rgb[3];
  orx::test::DecodeStudioRange(c, fromBt709, rgb);
  const Ycc r = orx::test::CodeStudioRange(rgb[0], rgb[1], rgb[2], toBt709);
  return {std::clamp(r.y, 0.0, 255.0), std::clamp(r.cb, 0.0, 255.0), std::clamp(r.cr, 0.0, 255.0)};
}

// Whether the host's 'bgra' frame, studio-range RGB, holds a colour: its RGB lies in the cube.
bool RgbHolds(const Ycc& c) {
  double rgb[3];
  orx::test::DecodeStudioRange(c, false, rgb);
  return std::all_of(std::begin(rgb), std::end(rgb), [](double v) { return v > -1 && v < 256; });
}

// The colour a format hands on: 'bgra' clamps luma to the studio range, the YCbCr formats keep it.
Ycc CarriedColour(const Ycc& c, bool bgra) {
  if (!bgra) return c;
  return {std::clamp(c.y, 16.0, 235.0), std::clamp(c.cb, 16.0, 240.0), std::clamp(c.cr, 16.0, 240.0)};
}

// The nearest-neighbour source index of output index i (the host's and the engine's scaling).
int SourceIndex(int i, int in, int out) { return static_cast<int>(static_cast<int64_t>(i) * in / out); }

struct FormatRow {
  const char* name;
  const char* type;
  std::vector<const char*> sets = {};
  bool unlisted = false;
  const char* output;
  std::vector<std::string> inputFormat = {};  // ffmpeg's arguments before -i
  int width, height;
  const char* pixelFormat;  // --pixel-format, "" for the host's choice
  int outWidth = 0, outHeight = 0;  // the export's size; 0 keeps the source's
  bool engineScaler = false;        // ORXScaler=1: the engine scales instead of the host
};

std::string Field(const std::map<std::string, std::string>& m, const char* key) {
  auto it = m.find(key);
  return it == m.end() ? "" : it->second;
}

// The matrix a stream's colour description names, as ffprobe reports it ("" for none).
std::string DeclaredMatrix(const std::map<std::string, std::string>& probe) {
  const std::string space = Field(probe, "color_space");
  if (space == "bt709") return "bt709";
  if (space == "bt470bg" || space == "smpte170m") return "bt601";
  return space == "unknown" ? "" : space;
}

class ExportColourFormats : public orx::test::ExportFolderTest {
 protected:
  ExportColourFormats() : ExportFolderTest("export_colour_formats", "1") {}

};

// A table of the five formats the host renders, by four codecs, at SD and HD, at the source's
// size and resized: by the host, also across the line between the matrices, or by the engine's
// scaler within one matrix.
std::vector<FormatRow> Rows() {
  const std::vector<std::string> vc1 = {"-f", "vc1"};
  std::vector<FormatRow> rows;
  const char* formats[] = {"", "yv12", "yvi2", "vuya", "bgra", "yuy2"};
  for (const char* format : formats) {
    rows.push_back({.name = "MPEG-2 720x480", .type = "MPG2", .output = "a.mpg", .width = 720, .height = 480,
                    .pixelFormat = format});
    rows.push_back({.name = "H.264 1280x720", .type = "H264", .output = "a.mp4", .width = 1280, .height = 720,
                    .pixelFormat = format});
  }
  rows.push_back({.name = "VC-1 1280x720", .type = "MPG2", .sets = {"ORXVideoCodec=5", "ORXMultiplexerContainer=0"},
                  .unlisted = true, .output = "a.vc1", .inputFormat = vc1, .width = 1280, .height = 720,
                  .pixelFormat = ""});
  for (const char* format : {"vuya", "bgra", "yuy2"}) {
    rows.push_back({.name = "MPEG-2 1920x1080", .type = "MPG2", .sets = {"ORXMultiplexerContainer=0"},
                    .output = "a.m2v", .width = 1920, .height = 1080, .pixelFormat = format});
    rows.push_back({.name = "H.264 720x576", .type = "H264", .output = "a.mp4", .width = 720, .height = 576,
                    .pixelFormat = format});
    rows.push_back({.name = "MPEG-4 Part 2 720x576", .type = "MPG2",
                    .sets = {"ORXVideoCodec=1", "ORXMultiplexerContainer=0"}, .unlisted = true, .output = "a.m4v",
                    .width = 720, .height = 576, .pixelFormat = format});
    rows.push_back({.name = "MPEG-4 Part 2 1280x720", .type = "MPG2",
                    .sets = {"ORXVideoCodec=1", "ORXMultiplexerContainer=0"}, .unlisted = true, .output = "a.m4v",
                    .width = 1280, .height = 720, .pixelFormat = format});
    rows.push_back({.name = "VC-1 720x480", .type = "MPG2", .sets = {"ORXVideoCodec=5", "ORXMultiplexerContainer=0"},
                    .unlisted = true, .output = "a.vc1", .inputFormat = vc1, .width = 720, .height = 480,
                    .pixelFormat = format});
    // Resized, by the host and by the engine's scaler (which takes no 'yuy2').
    rows.push_back({.name = "MPEG-2 720x576 to 704x480 by the host", .type = "MPG2", .output = "a.mpg",
                    .width = 720, .height = 576, .pixelFormat = format, .outWidth = 704, .outHeight = 480});
    rows.push_back({.name = "H.264 1920x1080 to 1280x720 by the host", .type = "H264", .output = "a.mp4",
                    .width = 1920, .height = 1080, .pixelFormat = format, .outWidth = 1280, .outHeight = 720});
    rows.push_back({.name = "MPEG-2 odd 721x481 to 720x480 by the host", .type = "MPG2", .output = "a.mpg",
                    .width = 721, .height = 481, .pixelFormat = format, .outWidth = 720, .outHeight = 480});
    rows.push_back({.name = "H.264 odd 355x287 to 352x288 by the host", .type = "H264", .output = "a.mp4",
                    .width = 355, .height = 287, .pixelFormat = format, .outWidth = 352, .outHeight = 288});
    // Resized by the host across the line between the BT.601 and BT.709 sizes, either way.
    rows.push_back({.name = "MPEG-2 1920x1080 to 720x480 by the host", .type = "MPG2", .output = "a.mpg",
                    .width = 1920, .height = 1080, .pixelFormat = format, .outWidth = 720, .outHeight = 480});
    rows.push_back({.name = "H.264 720x576 to 1280x720 by the host", .type = "H264", .output = "a.mp4",
                    .width = 720, .height = 576, .pixelFormat = format, .outWidth = 1280, .outHeight = 720});
    if (std::string(format) != "yuy2") {
      rows.push_back({.name = "MPEG-2 352x288 to 720x576 by the scaler", .type = "MPG2", .output = "a.mpg",
                      .width = 352, .height = 288, .pixelFormat = format, .outWidth = 720, .outHeight = 576,
                      .engineScaler = true});
      rows.push_back({.name = "H.264 1280x720 to 1920x1080 by the scaler", .type = "H264", .output = "a.mp4",
                      .width = 1280, .height = 720, .pixelFormat = format, .outWidth = 1920, .outHeight = 1080,
                      .engineScaler = true});
    }
  }
  return rows;
}

TEST_F(ExportColourFormats, PatchesLinesAndTheStatedMatrixHoldInEveryFormat) {
  ORX_RELEASE_ONLY();
  const std::vector<FormatRow> rows = Rows();
  const std::vector<Patch> patches = Chart();
  std::map<std::pair<int, int>, std::string> sources;  // one Y4M per size
  struct Export {
    const FormatRow* row;
    std::string label;
    int w, h;
    std::string output, matrix, rgbPath, picturesPath;
  };
  std::vector<Export> exports;
  for (size_t index = 0; index < rows.size(); ++index) {
    const FormatRow& row = rows[index];
    const std::string label = std::string(row.name) + ", " + (*row.pixelFormat ? row.pixelFormat : "the host's choice");
    SCOPED_TRACE(label);
    const int w = row.outWidth != 0 ? row.outWidth : row.width, h = row.outWidth != 0 ? row.outHeight : row.height;
    const auto size = std::make_pair(row.width, row.height);
    if (sources.count(size) == 0) {
      const std::string path = dir_ + "/chart" + std::to_string(sources.size()) + ".y4m";
      ASSERT_TRUE(orx::test::WriteY4mFile(path, ChartVideo(row.width, row.height), 25, 1));
      sources[size] = path;
    }
    const std::string rowDir = dir_ + "/row" + std::to_string(index);
    ASSERT_TRUE(std::filesystem::create_directory(rowDir));
    const std::string output = rowDir + "/" + row.output;
    std::vector<std::string> argv = {orx::test::ProgramDir() + "/orx-export", "export", "--no-progress", "--type",
                                     row.type, "--input", sources[size], "--frames", std::to_string(kFrames),
                                     "--output", output};
    if (row.unlisted) argv.push_back("--unlisted");
    if (*row.pixelFormat != '\0') argv.insert(argv.end(), {"--pixel-format", row.pixelFormat});
    for (const char* set : row.sets) argv.insert(argv.end(), {"--set", set});
    if (row.outWidth != 0) {
      argv.insert(argv.end(), {"--set", "ADBEVideoWidth=" + std::to_string(w), "--set",
                               "ADBEVideoHeight=" + std::to_string(h)});
    }
    if (row.engineScaler) argv.insert(argv.end(), {"--set", "ORXScaler=1"});
    const ProcessResult r = orx::test::RunProcess(argv, options_);
    ASSERT_EQ(r.exitCode, 0) << r.err;

    // The colour description: the matrix of the export's size, studio range (an elementary
    // VC-1 stream states it in its sequence header's display extension).
    const std::string want = h > 576 ? "bt709" : "bt601";
    const auto probe = orx::test::ProbeStream(output, "v:0");
    std::string matrix = DeclaredMatrix(probe);
    // A DVD-form MPEG-2 stream carries no colour description; a player takes BT.601 for it.
    if (matrix.empty() && want == "bt601") matrix = want;
    EXPECT_EQ(matrix, want) << "declared " << Field(probe, "color_space");
    EXPECT_NE(Field(probe, "color_range"), "pc");
    if (matrix.empty()) matrix = "bt601";
    exports.push_back({&row, label, w, h, output, matrix, rowDir + "/rgb.raw", rowDir + "/pictures.y4m"});
  }

  std::vector<orx::test::FileDecode> decodes;
  for (const Export& e : exports) {
    orx::test::FileDecode decode{e.output, e.row->inputFormat, orx::test::PicturesOutput("0:v:0", e.picturesPath)};
    decode.outputArgs.insert(decode.outputArgs.end(),
                             {"-map", "0:v:0", "-frames:v", "1", "-vf",
                              "scale=in_color_matrix=" + e.matrix + ":in_range=tv", "-pix_fmt", "rgb24", "-f",
                              "rawvideo", e.rgbPath});
    decodes.push_back(std::move(decode));
  }
  const std::vector<ProcessResult> decoded = orx::test::DecodeFilesStrictly(decodes);

  const auto checkRow = [&](const Export& e, const ProcessResult& decode) {
    ASSERT_EQ(decode.exitCode, 0) << decode.err;
    const FormatRow& row = *e.row;
    const bool bgra = std::string(row.pixelFormat) == "bgra";
    const bool bt709 = row.height > 576;
    const int sw = row.width, sh = row.height, w = e.w, h = e.h;
    RawVideo pictures;
    std::string log;
    ASSERT_TRUE(orx::test::ReadDecodedPictures(e.picturesPath, pictures, &log)) << log;
    ASSERT_EQ(pictures.width, w);
    ASSERT_EQ(pictures.height, h);
    std::string rgb;
    ASSERT_TRUE(orx::test::ReadFileBytes(e.rgbPath, rgb));
    ASSERT_EQ(rgb.size(), static_cast<size_t>(w) * h * 3);
    const int cw = (w + 1) / 2, ch = (h + 1) / 2;
    const uint8_t* y = pictures.frames[0].data();
    const uint8_t* cb = y + static_cast<size_t>(w) * h;
    const uint8_t* cr = cb + static_cast<size_t>(cw) * ch;

    // Patches: the mean of each one's inside, 6 output samples in from its edges.
    for (size_t i = 0; i < patches.size(); ++i) {
      const Patch& patch = patches[i];
      const Rect s = Cell(static_cast<int>(i), sw, sh);
      const Rect p = {s.x * w / sw + 6, s.y * h / sh + 6, s.w * w / sw - 12, s.h * h / sh - 12};
      double sum[3] = {0, 0, 0}, sumRgb[3] = {0, 0, 0};
      long count = 0, chromaCount = 0;
      for (int r = p.y; r < p.y + p.h; ++r) {
        for (int x = p.x; x < p.x + p.w; ++x, ++count) {
          sum[0] += y[static_cast<size_t>(r) * w + x];
          for (int c = 0; c < 3; ++c) sumRgb[c] += static_cast<uint8_t>(rgb[(static_cast<size_t>(r) * w + x) * 3 + c]);
        }
      }
      for (int r = (p.y + 1) / 2; r < (p.y + p.h) / 2; ++r) {
        for (int x = (p.x + 1) / 2; x < (p.x + p.w) / 2; ++x, ++chromaCount) {
          sum[1] += cb[static_cast<size_t>(r) * cw + x];
          sum[2] += cr[static_cast<size_t>(r) * cw + x];
        }
      }
      // Resized across the line between the matrices, the colour is recoded into the new one.
      const Ycc source = SourceColour(patch, bt709);
      const Ycc shown = Recode(source, bt709, h > 576);
      if (bgra && (!RgbHolds(source) || !RgbHolds(shown))) continue;  // beyond studio-range RGB
      const Ycc want = CarriedColour(shown, bgra);
      EXPECT_NEAR(sum[0] / count, want.y, 2.0) << patch.name << ": Y";
      EXPECT_NEAR(sum[1] / chromaCount, want.cb, 2.0) << patch.name << ": Cb";
      EXPECT_NEAR(sum[2] / chromaCount, want.cr, 2.0) << patch.name << ": Cr";
      if (patch.rgbDefined) {
        EXPECT_NEAR(sumRgb[0] / count, patch.rgb.r, 3.0) << patch.name << ": red";
        EXPECT_NEAR(sumRgb[1] / count, patch.rgb.g, 3.0) << patch.name << ": green";
        EXPECT_NEAR(sumRgb[2] / count, patch.rgb.b, 3.0) << patch.name << ": blue";
      }
    }

    // The lines: across the middle half of the grey cell, the luma column (row) that stands
    // out most, and the chroma column (row) that does, must be where the scaling puts the
    // source's, the chroma on the sample that covers the line's luma.
    const Lines lines = LinesOf(sw, sh);
    const Rect a = {lines.area.x * w / sw, lines.area.y * h / sh, lines.area.w * w / sw, lines.area.h * h / sh};
    const auto peak = [](const uint8_t* plane, int pitch, int first, int count, bool columns, int across0,
                         int across1, int level) {
      int best = first;
      double bestSum = -1;
      for (int i = first; i < first + count; ++i) {
        double s = 0;
        for (int j = across0; j < across1; ++j) {
          s += std::abs((columns ? plane[static_cast<size_t>(j) * pitch + i] : plane[static_cast<size_t>(i) * pitch + j]) - level);
        }
        if (s > bestSum) {
          bestSum = s;
          best = i;
        }
      }
      return best;
    };
    // Vertical line: look along the rows above the horizontal line.
    const int lumaColumn = peak(y, w, a.x + 2, a.w - 4, true, a.y + 2, a.y + a.h / 2 - 4, 128);
    const int chromaColumn = peak(cr, cw, a.x / 2 + 1, a.w / 2 - 2, true, a.y / 2 + 1, a.y / 2 + a.h / 4 - 2, 128);
    // A line the scaling takes no sample of (shrinking drops lines and columns) is not looked for.
    const auto expectAt = [](int found, int in, int out, int want, const char* what) {
      bool sampled = false;
      for (int i = 0; i < out && !sampled; ++i) sampled = SourceIndex(i, in, out) == want;
      if (sampled) {
        EXPECT_EQ(SourceIndex(found, in, out), want) << what;
      }
    };
    expectAt(lumaColumn, sw, w, lines.column, "the vertical line's luma");
    expectAt(chromaColumn, (sw + 1) / 2, cw, lines.column / 2, "the vertical line's chroma");
    const int lumaRow = peak(y, w, a.y + 2, a.h - 4, false, a.x + 2, a.x + a.w / 2 - 4, 128);
    const int chromaRow = peak(cr, cw, a.y / 2 + 1, a.h / 2 - 2, false, a.x / 2 + 1, a.x / 2 + a.w / 4 - 2, 128);
    expectAt(lumaRow, sh, h, lines.row, "the horizontal line's luma");
    // An MPEG-2 export at 25 frames/s codes fields: the packed frames the host renders are brought
    // to 4:2:0 field by field, each chroma row from its own field's lines, so a one-line mark's
    // chroma lies on its field's row, not on the row of its line pair (ExportFieldChroma checks
    // the fields' colour). Planar frames keep the source's chroma rows.
    const std::string format = row.pixelFormat;
    const bool fieldChroma = std::string(row.name).rfind("MPEG-2", 0) == 0 && !row.engineScaler &&
                             (format == "vuya" || format == "bgra" || format == "yuy2");
    if (!fieldChroma) expectAt(chromaRow, (sh + 1) / 2, ch, lines.row / 2, "the horizontal line's chroma");
  };
  for (size_t i = 0; i < exports.size(); ++i) {
    SCOPED_TRACE(exports[i].label);
    checkRow(exports[i], decoded[i]);
    for (const std::string& path : {exports[i].rgbPath, exports[i].picturesPath}) std::remove(path.c_str());
  }
}

}  // namespace colour_formats
}  // namespace
}  // namespace orx::plugin::test
