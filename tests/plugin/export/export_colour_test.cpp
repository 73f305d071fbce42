// Colours and sample positions from the host's frame to a standard decoder's picture, as
// orx-export writes them with the real engine and component libraries. The source holds flat
// patches (saturated primaries, skin, cyan, black, near-black, white) in its top half, coded
// with the matrix a player assumes for the stream's size (BT.601 up to 576 lines, BT.709
// above), and ffmpeg's moving test picture in its bottom half. ffmpeg decodes the export to RGB
// as a player would, with the matrix and range the stream declares (its default, BT.601, when
// it declares none): every patch's mean is within 2.5 code values of the source's RGB; and the
// decoded planes lie on the source's, luma and both chroma planes, with no shift of a line or a
// sample. Rows whose export is scaled by the plug-in's scaler (ORXScaler) to another size of
// the same matrix are held to ffmpeg's scaling of the source: no shift either, and the patches,
// where the scaling puts them, keep their colours. Release only: a table of encodes, some of
// them in high definition.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <tuple>
#include <utility>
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
namespace colour_road {

using orx::test::ProcessResult;
using orx::test::RawVideo;

struct Rgb {
  int r, g, b;
};

// Colours whose BT.601 and BT.709 codings both stay inside the RGB cube when read with the
// other matrix, so that a host's frame in either matrix holds them unclipped, while a matrix
// taken for the other one moves the coloured ones by 5 to 19 code values.
constexpr Rgb kPatches[] = {{190, 50, 50},   {50, 170, 60}, {50, 60, 190}, {224, 172, 140},
                            {40, 170, 170},  {0, 0, 0},     {24, 24, 24},  {255, 255, 255}};
constexpr int kPatchColumns = 4;
constexpr int kFrames = 3;

struct Ycc {
  int y, cb, cr;
};

// Studio-range coding of a colour with the luma weights of BT.601 or BT.709, to whole code values.
Ycc Code(const Rgb& c, bool bt709) {
  const orx::test::StudioYcc exact = orx::test::CodeStudioRange(c.r, c.g, c.b, bt709);
  return {static_cast<int>(std::lround(exact.y)), static_cast<int>(std::lround(exact.cb)),
          static_cast<int>(std::lround(exact.cr))};
}

// A patch's rectangle in the top half: columns and rows on 16-sample boundaries.
struct Rect {
  int x, y, w, h;
};
Rect PatchRect(int index, int width, int height) {
  const int w = (width / kPatchColumns) & ~15, h = (height / 4) & ~15;
  return {(index % kPatchColumns) * w, (index / kPatchColumns) * h, w, h};
}

// The test picture with the patches painted over its top half.
RawVideo Source(int width, int height, bool bt709) {
  RawVideo video;
  std::string log;
  EXPECT_TRUE(orx::test::GenerateLavfiVideo("testsrc2=size=" + std::to_string(width) + "x" +
                                                std::to_string(height) + ":rate=25",
                                            kFrames, video, &log))
      << log;
  const int cw = width / 2;
  for (auto& frame : video.frames) {
    uint8_t* y = frame.data();
    uint8_t* cb = y + static_cast<size_t>(width) * height;
    uint8_t* cr = cb + static_cast<size_t>(cw) * (height / 2);
    for (int row = 0; row < height / 2; ++row) {
      std::fill_n(y + static_cast<size_t>(row) * width, width, 16);
      if (row % 2 == 0) {
        std::fill_n(cb + static_cast<size_t>(row / 2) * cw, cw, 128);
        std::fill_n(cr + static_cast<size_t>(row / 2) * cw, cw, 128);
      }
    }
    for (int i = 0; i < static_cast<int>(std::size(kPatches)); ++i) {
      const Rect p = PatchRect(i, width, height);
      const Ycc c = Code(kPatches[i], bt709);
      for (int row = p.y; row < p.y + p.h; ++row) {
        std::fill_n(y + static_cast<size_t>(row) * width + p.x, p.w, c.y);
        if (row % 2 == 0) {
          std::fill_n(cb + static_cast<size_t>(row / 2) * cw + p.x / 2, p.w / 2, c.cb);
          std::fill_n(cr + static_cast<size_t>(row / 2) * cw + p.x / 2, p.w / 2, c.cr);
        }
      }
    }
  }
  return video;
}

// The shift (dx, dy) of a decoded plane against the source's that gives the smallest sum of
// differences over the middle of the bottom (textured) half, within two samples each way.
std::pair<int, int> BestShift(const uint8_t* source, const uint8_t* decoded, int width, int height) {
  long best = -1;
  std::pair<int, int> at{0, 0};
  for (int dy = -2; dy <= 2; ++dy) {
    for (int dx = -2; dx <= 2; ++dx) {
      long sum = 0;
      for (int row = height * 5 / 8; row < height * 7 / 8; ++row) {
        for (int x = width / 4; x < width * 3 / 4; ++x) {
          sum += std::abs(source[static_cast<size_t>(row + dy) * width + x + dx] -
                          decoded[static_cast<size_t>(row) * width + x]);
        }
      }
      if (best < 0 || sum < best) {
        best = sum;
        at = {dx, dy};
      }
    }
  }
  return at;
}

struct ColourRow {
  const char* name;
  const char* type;
  std::vector<const char*> sets = {};
  bool unlisted = false;
  const char* output;
  std::vector<std::string> inputFormat = {};  // ffmpeg's arguments before -i
  int width, height;
  const char* pixelFormat;  // --pixel-format, "" for the host's choice
  int outWidth = 0, outHeight = 0;  // the scaler's output size; 0 keeps the source's
};

class ExportColour : public orx::test::ExportFolderTest {
 protected:
  ExportColour() : ExportFolderTest("export_colour", "1") {}

};

std::string Field(const std::map<std::string, std::string>& m, const char* key) {
  auto it = m.find(key);
  return it == m.end() ? "" : it->second;
}

TEST_F(ExportColour, FlatPatchesKeepTheirColourAndTheTextureItsPlace) {
  ORX_RELEASE_ONLY();
  const std::vector<std::string> vc1 = {"-f", "vc1"};
  const ColourRow rows[] = {
      {.name = "MPEG-2 720x480 planar", .type = "MPG2", .output = "a.mpg", .width = 720, .height = 480, .pixelFormat = ""},
      {.name = "MPEG-2 720x480 bgra", .type = "MPG2", .output = "a.mpg", .width = 720, .height = 480, .pixelFormat = "bgra"},
      {.name = "MPEG-2 720x576 vuya", .type = "MPG2", .output = "a.mpg", .width = 720, .height = 576, .pixelFormat = "vuya"},
      {.name = "MPEG-2 640x480 bgra", .type = "MPG2", .sets = {"ORXMultiplexerContainer=0"}, .output = "a.m2v",
       .width = 640, .height = 480, .pixelFormat = "bgra"},
      {.name = "MPEG-2 1280x720 yuy2", .type = "MPG2", .output = "a.mpg", .width = 1280, .height = 720, .pixelFormat = "yuy2"},
      {.name = "MPEG-2 1920x1080 planar", .type = "MPG2", .sets = {"ORXMultiplexerContainer=0"}, .output = "a.m2v",
       .width = 1920, .height = 1080, .pixelFormat = ""},
      {.name = "H.264 MP4 720x480 bgra", .type = "H264", .output = "a.mp4", .width = 720, .height = 480, .pixelFormat = "bgra"},
      {.name = "H.264 QuickTime 720x576 yuy2", .type = "H264", .sets = {"ORXMultiplexerContainer=3"}, .output = "a.mov",
       .width = 720, .height = 576, .pixelFormat = "yuy2"},
      {.name = "H.264 elementary 1280x720 vuya", .type = "H264", .sets = {"ORXMultiplexerContainer=0"}, .output = "a.264",
       .width = 1280, .height = 720, .pixelFormat = "vuya"},
      {.name = "H.264 MP4 1920x1080 yvi2", .type = "H264", .output = "a.mp4", .width = 1920, .height = 1080, .pixelFormat = "yvi2"},
      {.name = "MPEG-4 Part 2 720x480 bgra", .type = "MPG2", .sets = {"ORXVideoCodec=1", "ORXMultiplexerContainer=0"},
       .unlisted = true, .output = "a.m4v", .width = 720, .height = 480, .pixelFormat = "bgra"},
      {.name = "MPEG-4 Part 2 720x576 planar", .type = "MPG2", .sets = {"ORXVideoCodec=1", "ORXMultiplexerContainer=0"},
       .unlisted = true, .output = "a.m4v", .width = 720, .height = 576, .pixelFormat = ""},
      {.name = "MPEG-4 Part 2 1280x720 vuya", .type = "MPG2", .sets = {"ORXVideoCodec=1", "ORXMultiplexerContainer=0"},
       .unlisted = true, .output = "a.m4v", .width = 1280, .height = 720, .pixelFormat = "vuya"},
      {.name = "VC-1 720x480 yuy2", .type = "MPG2", .sets = {"ORXVideoCodec=5", "ORXMultiplexerContainer=0"},
       .unlisted = true, .output = "a.vc1", .inputFormat = vc1, .width = 720, .height = 480, .pixelFormat = "yuy2"},
      {.name = "MPEG-2 720x576 planar scaled to 720x480", .type = "MPG2", .output = "a.mpg", .width = 720,
       .height = 576, .pixelFormat = "", .outWidth = 720, .outHeight = 480},
      {.name = "H.264 1920x1080 bgra scaled to 1280x720", .type = "H264", .output = "a.mp4", .width = 1920,
       .height = 1080, .pixelFormat = "bgra", .outWidth = 1280, .outHeight = 720},
      {.name = "VC-1 720x576 bgra", .type = "MPG2", .sets = {"ORXVideoCodec=5", "ORXMultiplexerContainer=0"},
       .unlisted = true, .output = "a.vc1", .inputFormat = vc1, .width = 720, .height = 576, .pixelFormat = "bgra"},
  };
  // The sources, one per size and matrix (several rows share one), each with its file.
  struct SourceFile {
    RawVideo video;
    std::string path;
  };
  std::map<std::tuple<int, int, bool>, SourceFile> sources;
  // Each row's export, and what it must decode to.
  struct Export {
    const ColourRow* row;
    const SourceFile* source;
    int w, h;
    std::string output;
    const char* matrix;  // the matrix its stream declares, as a player reads it
    std::string rgbPath, picturesPath, referencePath;  // referencePath: ffmpeg's scaling of the source
  };
  std::vector<Export> exports;
  // Exports a row and reads what its stream declares; the decodes come later, in one start of
  // ffmpeg for all the rows.
  const auto exportRow = [&](const ColourRow& row, size_t index) {
    const bool scaled = row.outWidth != 0;
    const int sw = row.width, sh = row.height;
    const int w = scaled ? row.outWidth : sw, h = scaled ? row.outHeight : sh;
    // A player reads a stream that declares no matrix with BT.601 (ffmpeg's default); the
    // streams above 576 lines declare BT.709.
    const bool bt709 = h > 576;
    const auto key = std::make_tuple(sw, sh, bt709);
    if (sources.count(key) == 0) {
      SourceFile source{Source(sw, sh, bt709), dir_ + "/source" + std::to_string(sources.size()) + ".y4m"};
      ASSERT_EQ(source.video.frames.size(), static_cast<size_t>(kFrames));
      ASSERT_TRUE(orx::test::WriteY4mFile(source.path, source.video, sh == 576 ? 25 : 30000, sh == 576 ? 1 : 1001));
      sources.emplace(key, std::move(source));
    }
    const SourceFile& source = sources.at(key);
    const std::string rowDir = dir_ + "/row" + std::to_string(index);
    ASSERT_TRUE(std::filesystem::create_directory(rowDir));
    const std::string output = rowDir + "/" + row.output;
    std::vector<std::string> argv = {orx::test::ProgramDir() + "/orx-export", "export", "--no-progress",
                                     "--type", row.type, "--input", source.path, "--frames",
                                     std::to_string(kFrames), "--output", output};
    if (row.unlisted) argv.push_back("--unlisted");
    if (*row.pixelFormat != '\0') argv.insert(argv.end(), {"--pixel-format", row.pixelFormat});
    for (const char* set : row.sets) argv.insert(argv.end(), {"--set", set});
    if (scaled) {
      argv.insert(argv.end(), {"--set", "ADBEVideoWidth=" + std::to_string(w), "--set",
                               "ADBEVideoHeight=" + std::to_string(h), "--set", "ORXScaler=1"});
    }
    const ProcessResult r = orx::test::RunProcess(argv, options_);
    ASSERT_EQ(r.exitCode, 0) << r.err;

    // What the stream declares: the matrix a player decodes its colours with.
    std::map<std::string, std::string> probe;
    if (row.inputFormat.empty()) {
      probe = orx::test::ProbeStream(output, "v:0");
    }
    const std::string space = Field(probe, "color_space");
    const char* matrix = space == "bt709" ? "bt709" : "bt601";
    EXPECT_EQ(std::string(matrix), bt709 ? "bt709" : "bt601") << "declared " << space;
    EXPECT_NE(Field(probe, "color_range"), "pc");
    exports.push_back({&row, &source, w, h, output, matrix, rowDir + "/rgb.raw", rowDir + "/pictures.y4m",
                       scaled ? rowDir + "/reference.y4m" : ""});
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(rows[i].name);
    exportRow(rows[i], i);
  }

  // Every export's strict decodes in one start of ffmpeg: its pictures, and its first picture
  // as RGB, as a player shows it with what the stream declares; for a scaled row, ffmpeg's
  // scaling of the source too.
  std::vector<orx::test::FileDecode> decodes;
  for (const Export& e : exports) {
    orx::test::FileDecode decode{e.output, e.row->inputFormat, orx::test::PicturesOutput("0:v:0", e.picturesPath)};
    decode.outputArgs.insert(decode.outputArgs.end(),
                             {"-map", "0:v:0", "-frames:v", "1", "-vf",
                              std::string("scale=in_color_matrix=") + e.matrix + ":in_range=tv", "-pix_fmt",
                              "rgb24", "-f", "rawvideo", e.rgbPath});
    decodes.push_back(std::move(decode));
    if (!e.referencePath.empty()) {
      orx::test::FileDecode scaling{e.source->path, {}, {"-vf", "scale=" + std::to_string(e.w) + ":" +
                                                                    std::to_string(e.h) + ":flags=bicubic"}};
      const std::vector<std::string> pictures = orx::test::PicturesOutput("0:v:0", e.referencePath);
      scaling.outputArgs.insert(scaling.outputArgs.end(), pictures.begin(), pictures.end());
      decodes.push_back(std::move(scaling));
    }
  }
  const std::vector<ProcessResult> decoded = orx::test::DecodeFilesStrictly(decodes);

  // Each row's checks, on its decodes.
  size_t next = 0;
  const auto checkRow = [&](const Export& e) {
    const ProcessResult& decode = decoded[next++];
    const ProcessResult* scaling = e.referencePath.empty() ? nullptr : &decoded[next++];
    const int w = e.w, h = e.h;
    const int sw = e.row->width, sh = e.row->height;
    ASSERT_EQ(decode.exitCode, 0) << decode.err;

    // Sample positions: every plane of every frame on the source's (on ffmpeg's scaling of it).
    RawVideo reference = e.source->video;
    std::string log;
    if (scaling != nullptr) {
      ASSERT_EQ(scaling->exitCode, 0) << scaling->err;
      ASSERT_TRUE(orx::test::ReadDecodedPictures(e.referencePath, reference, &log)) << log;
      ASSERT_EQ(reference.frames.size(), static_cast<size_t>(kFrames));
    }
    RawVideo pictures;
    ASSERT_TRUE(orx::test::ReadDecodedPictures(e.picturesPath, pictures, &log)) << log;
    ASSERT_EQ(pictures.frames.size(), static_cast<size_t>(kFrames));
    ASSERT_EQ(pictures.width, w);
    ASSERT_EQ(pictures.height, h);
    for (int f = 0; f < kFrames; ++f) {
      const uint8_t* s = reference.frames[f].data();
      const uint8_t* d = pictures.frames[f].data();
      const size_t luma = static_cast<size_t>(w) * h, chroma = luma / 4;
      EXPECT_EQ(BestShift(s, d, w, h), std::make_pair(0, 0)) << "luma, frame " << f;
      EXPECT_EQ(BestShift(s + luma, d + luma, w / 2, h / 2), std::make_pair(0, 0)) << "Cb, frame " << f;
      EXPECT_EQ(BestShift(s + luma + chroma, d + luma + chroma, w / 2, h / 2), std::make_pair(0, 0))
          << "Cr, frame " << f;
    }

    // Colours: RGB as a player shows them, with what the stream declares.
    std::string rgb;
    ASSERT_TRUE(orx::test::ReadFileBytes(e.rgbPath, rgb));
    // Read, the decodes leave the folder (they are most of its bytes when a row fails).
    for (const std::string& path : {e.rgbPath, e.picturesPath, e.referencePath}) std::remove(path.c_str());
    ASSERT_EQ(rgb.size(), static_cast<size_t>(w) * h * 3);
    for (int i = 0; i < static_cast<int>(std::size(kPatches)); ++i) {
      const Rect q = PatchRect(i, sw, sh);
      const Rect p = {q.x * w / sw, q.y * h / sh, q.w * w / sw, q.h * h / sh};
      double sum[3] = {0, 0, 0};
      long count = 0;
      for (int row2 = p.y + 8; row2 < p.y + p.h - 8; ++row2) {
        for (int x = p.x + 8; x < p.x + p.w - 8; ++x, ++count) {
          for (int c = 0; c < 3; ++c) sum[c] += static_cast<uint8_t>(rgb[(static_cast<size_t>(row2) * w + x) * 3 + c]);
        }
      }
      const Rgb& want = kPatches[i];
      const double got[3] = {sum[0] / count, sum[1] / count, sum[2] / count};
      EXPECT_NEAR(got[0], want.r, 2.5) << "patch " << i << " red";
      EXPECT_NEAR(got[1], want.g, 2.5) << "patch " << i << " green";
      EXPECT_NEAR(got[2], want.b, 2.5) << "patch " << i << " blue";
    }
  };
  for (const Export& e : exports) {
    SCOPED_TRACE(e.row->name);
    const size_t first = next;
    checkRow(e);
    next = first + (e.referencePath.empty() ? 1 : 2);  // past this row's decodes, also after a failed assertion
  }
}

}  // namespace colour_road
}  // namespace
}  // namespace orx::plugin::test
