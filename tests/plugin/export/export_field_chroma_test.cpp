// The colour of each field of an interlaced export. Each source field is flat in its own colour
// (the two fields of a frame are two instants), and the host renders it in a packed format with
// every line in its field's colour. MPEG-2 at 29.97 and 25 frames/s is coded as fields, so each
// chroma row of the coded picture belongs to one field and must carry that field's colour: the
// conversion to 4:2:0 took chroma rows of one field for both (BGRA), or averaged lines of both
// fields (VUYA, YUY2), and a player showed each field in the colour of the other, or of both.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/plugin/export/export_readback.h"
#include "tests/support/exporter_environment.h"
#include "tests/support/ffmpeg.h"
#include "tests/support/orx_test.h"
#include "tests/support/process.h"
#include "tests/support/test_paths.h"

namespace orx::plugin::test {
namespace {
namespace field_chroma {

constexpr int kWidth = 720, kFrames = 6;

struct FieldColour {
  int y, cb, cr;
};
// Top field, bottom field: far apart in both chroma planes, inside the RGB range.
constexpr FieldColour kColours[2] = {{120, 100, 160}, {100, 160, 100}};

// kFrames top-field-first frames of `height` lines, each field flat in its own colour. A chroma
// row of an interlaced 4:2:0 picture belongs to field (row & 1).
std::string WriteSource(const std::string& path, int height, int rateNum, int rateDen) {
  orx::test::RawVideo video;
  video.width = kWidth;
  video.height = height;
  std::vector<uint8_t> frame(video.FrameBytes());
  const size_t luma = static_cast<size_t>(kWidth) * height;
  const size_t chromaWidth = kWidth / 2, chromaPlane = chromaWidth * (height / 2);
  for (int y = 0; y < height; ++y) {
    std::fill_n(frame.begin() + static_cast<std::ptrdiff_t>(y) * kWidth, kWidth, kColours[y & 1].y);
  }
  for (int k = 0; k < height / 2; ++k) {
    uint8_t* cb = frame.data() + luma + k * chromaWidth;
    std::fill_n(cb, chromaWidth, kColours[k & 1].cb);
    std::fill_n(cb + chromaPlane, chromaWidth, kColours[k & 1].cr);
  }
  video.frames.assign(kFrames, frame);
  return orx::test::WriteY4mFile(path, video, rateNum, rateDen, 't', 10, 11) ? "" : "cannot write " + path;
}

struct FieldChromaRow {
  const char* pixelFormat;
  int height, rateNum, rateDen;
};

TEST(ExportFieldChroma, EachFieldOfAnInterlacedExportKeepsItsOwnColourInEveryPixelFormat) {
  const std::string dir = orx::test::MakeTempDir("export_field_chroma");
  const orx::test::ProcessOptions options = orx::test::AllExportersProcessOptions(dir);
  const FieldChromaRow rows[] = {
      {"bgra", 480, 30000, 1001}, {"vuya", 480, 30000, 1001}, {"yuy2", 480, 30000, 1001},
      {"yv12", 480, 30000, 1001}, {"bgra", 576, 25, 1},       {"vuya", 576, 25, 1},
      {"yuy2", 576, 25, 1},
  };
  for (const FieldChromaRow& row : rows) {
    const std::string name = std::string(row.pixelFormat) + "_" + std::to_string(row.height);
    SCOPED_TRACE(name);
    const std::string source = dir + "/" + name + ".y4m";
    const std::string output = dir + "/" + name + ".m2v";
    ASSERT_EQ(WriteSource(source, row.height, row.rateNum, row.rateDen), "");
    const orx::test::ProcessResult r = orx::test::RunProcess(
        {orx::test::ProgramDir() + "/orx-export", "export", "--no-progress", "--input", source, "--type", "MPG2",
         "--set", "ORXMultiplexerContainer=0", "--pixel-format", row.pixelFormat, "--output", output},
        options);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    orx::test::RawVideo decoded;
    std::string log;
    ASSERT_TRUE(orx::test::DecodeVideo(output, decoded, {}, &log)) << log;
    ASSERT_EQ(decoded.frames.size(), static_cast<size_t>(kFrames));
    ASSERT_EQ(decoded.width, kWidth);
    ASSERT_EQ(decoded.height, row.height);
    const int chromaWidth = kWidth / 2, chromaRows = row.height / 2;
    for (int n = 0; n < kFrames; ++n) {
      const uint8_t* y = decoded.frames[n].data();
      const uint8_t* cb = y + static_cast<size_t>(kWidth) * row.height;
      const uint8_t* cr = cb + static_cast<size_t>(chromaWidth) * chromaRows;
      for (int field = 0; field < 2; ++field) {
        SCOPED_TRACE("frame " + std::to_string(n) + (field == 0 ? " top field" : " bottom field"));
        EXPECT_NEAR(FieldMean(y, kWidth, row.height, field), kColours[field].y, 3);
        EXPECT_NEAR(FieldMean(cb, chromaWidth, chromaRows, field), kColours[field].cb, 3);
        EXPECT_NEAR(FieldMean(cr, chromaWidth, chromaRows, field), kColours[field].cr, 3);
      }
    }
  }
}

}  // namespace field_chroma
}  // namespace
}  // namespace orx::plugin::test
