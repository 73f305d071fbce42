// The field order of an interlaced source against the export's. Each source field is flat, one
// grey step brighter than the field before it in time, so a decoded frame read in the stream's
// field order must step up field after field. A bottom-field-first source (NTSC DV, the Y4M tag
// `Ib`) exported where the exporter codes top field first is handed over one line down, its
// earlier field on the top lines; before, its fields were coded in swapped moments, and a
// player showed each frame's motion backwards. A source the host resizes keeps each line
// within its field.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "host/field_order.h"
#include "tests/plugin/export/export_readback.h"
#include "tests/support/exporter_environment.h"
#include "tests/support/ffmpeg.h"
#include "tests/support/orx_test.h"
#include "tests/support/process.h"
#include "tests/support/test_paths.h"

namespace orx::plugin::test {
namespace {
namespace field_order {

constexpr int kWidth = 720, kHeight = 480, kFrames = 12;
constexpr int kFirstLevel = 40, kFieldStep = 6;

// The grey level of a field by its place in time: field 2n is frame n's first.
int Level(int fieldInTime) { return kFirstLevel + kFieldStep * fieldInTime; }

// kFrames frames of `height` lines whose fields come in the order `interlace` names ('p' is
// taken as top first).
std::string WriteSource(const std::string& path, char interlace, int rateNum, int rateDen, int height) {
  orx::test::RawVideo video;
  video.width = kWidth;
  video.height = height;
  const int firstParity = interlace == 'b' ? 1 : 0;
  for (int n = 0; n < kFrames; ++n) {
    std::vector<uint8_t> frame(video.FrameBytes(), 128);
    for (int y = 0; y < height; ++y) {
      const int level = Level(2 * n + ((y & 1) == firstParity ? 0 : 1));
      std::fill_n(frame.begin() + static_cast<std::ptrdiff_t>(y) * kWidth, kWidth, static_cast<uint8_t>(level));
    }
    video.frames.push_back(std::move(frame));
  }
  return orx::test::WriteY4mFile(path, video, rateNum, rateDen, interlace, 10, 11) ? "" : "cannot write " + path;
}

struct FieldOrderRow {
  const char* name;
  char interlace;
  std::vector<std::string> settings;
  int rateNum, rateDen;
  const char* output;
  // Whether the frames reach the encoder one line down (their bottom field on the top lines).
  // A progressive export is not in the table: its coding smooths the two fields together, and
  // the host hands its frames over as they are (FieldOrderShift with order 0).
  bool movedDown;
  // A source of another height is resized by the host to the export's kHeight lines.
  int sourceHeight = kHeight;
};

TEST(ExportFieldOrder, AnInterlacedSourceIsRenderedInTheFieldOrderTheExportCodes) {
  const std::string dir = orx::test::MakeTempDir("export_field_order");
  const orx::test::ProcessOptions options = orx::test::AllExportersProcessOptions(dir);
  const FieldOrderRow rows[] = {
      // MPEG-2 at 29.97 and 25 is coded top field first: a bottom-first source moves down.
      {"MPG2 29.97 bottom first", 'b', {"--type", "MPG2", "--set", "ORXMultiplexerContainer=0"}, 30000, 1001, "b.m2v", true},
      {"MPG2 25 bottom first", 'b', {"--type", "MPG2", "--set", "ORXMultiplexerContainer=0"}, 25, 1, "b25.m2v", true},
      {"MPG2 29.97 top first", 't', {"--type", "MPG2", "--set", "ORXMultiplexerContainer=0"}, 30000, 1001, "t.m2v", false},
      {"MPG2 29.97 progressive", 'p', {"--type", "MPG2", "--set", "ORXMultiplexerContainer=0"}, 30000, 1001, "p.m2v", false},
      // A host's tick duration one frame per 1000 s off 25 (24.999) is coded at 25, top field
      // first, so the output settings state that order too: they said progressive, and the
      // bottom-first source went over unmoved, each frame's later field shown first.
      {"MPG2 24.999 bottom first", 'b',
       {"--type", "MPG2", "--set", "ORXMultiplexerContainer=0", "--unlisted", "--set", "ADBEVideoFPS=48001920"}, 25, 1,
       "b24999.m2v", true},
      // Resized from 576 lines, each line taken from its own field (the row ratio alone mixed
      // the two moments' lines).
      {"MPG2 29.97 bottom first from 576 lines", 'b',
       {"--type", "MPG2", "--set", "ORXMultiplexerContainer=0", "--set", "ADBEVideoHeight=480"}, 30000, 1001,
       "b576.m2v", true, 576},
  };
  for (const FieldOrderRow& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string source = dir + "/" + row.output + ".y4m";
    ASSERT_EQ(WriteSource(source, row.interlace, row.rateNum, row.rateDen, row.sourceHeight), "");
    std::vector<std::string> command = {orx::test::ProgramDir() + "/orx-export", "export", "--no-progress",
                                        "--input", source};
    command.insert(command.end(), row.settings.begin(), row.settings.end());
    command.insert(command.end(), {"--output", dir + "/" + row.output});
    const orx::test::ProcessResult r = orx::test::RunProcess(command, options);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    orx::test::RawVideo decoded;
    std::string log;
    ASSERT_TRUE(orx::test::DecodeVideo(dir + "/" + row.output, decoded, {}, &log)) << log;
    ASSERT_EQ(decoded.frames.size(), static_cast<size_t>(kFrames));
    ASSERT_EQ(decoded.width, kWidth);
    ASSERT_EQ(decoded.height, kHeight);
    for (int n = 0; n < kFrames; ++n) {
      // Where the source's earlier field lies in the frame the encoder got.
      const int sourceFirstParity = row.interlace == 'b' ? 1 : 0;
      const int earlierParity = row.movedDown ? 1 - sourceFirstParity : sourceFirstParity;
      EXPECT_NEAR(FieldMean(decoded.frames[n].data(), kWidth, kHeight, earlierParity), Level(2 * n), 1.5) << "frame " << n;
      EXPECT_NEAR(FieldMean(decoded.frames[n].data(), kWidth, kHeight, 1 - earlierParity), Level(2 * n + 1), 1.5) << "frame " << n;
    }
  }
}

// Each plane moves by one of its own lines; the line left open takes the nearest line of the
// field that now lies there, so no field borrows a line of the other moment.
TEST(HostFieldOrder, LinesMoveWithinTheirFieldsInEveryPlane) {
  EXPECT_EQ(orx::host::FieldOrderShift('b', 1), 1);
  EXPECT_EQ(orx::host::FieldOrderShift('t', 2), -1);
  for (char interlace : {'p', 't', 'b', 'm', '?'}) {
    for (int order : {0, 1, 2}) {
      if ((interlace == 'b' && order == 1) || (interlace == 't' && order == 2)) continue;
      EXPECT_EQ(orx::host::FieldOrderShift(interlace, order), 0) << interlace << order;
    }
  }
  // 4x6 luma, 2x3 chroma: each line holds its index (chroma +100, +200).
  constexpr int w = 4, h = 6;
  const auto picture = [] {
    std::vector<uint8_t> p;
    for (int y = 0; y < h; ++y) p.insert(p.end(), w, static_cast<uint8_t>(y));
    for (int plane : {100, 200}) {
      for (int y = 0; y < h / 2; ++y) p.insert(p.end(), w / 2, static_cast<uint8_t>(plane + y));
    }
    return p;
  };
  const auto lines = [](const std::vector<uint8_t>& p) {
    std::vector<int> first;
    for (int y = 0; y < h; ++y) first.push_back(p[static_cast<size_t>(y) * w]);
    for (int c = 0; c < 2; ++c) {
      for (int y = 0; y < h / 2; ++y) first.push_back(p[w * h + c * (w / 2) * (h / 2) + y * (w / 2)]);
    }
    return first;
  };
  std::vector<uint8_t> down = picture();
  orx::host::ShiftPictureLines(down.data(), w, h, 1);
  EXPECT_EQ(lines(down), (std::vector<int>{1, 0, 1, 2, 3, 4, 101, 100, 101, 201, 200, 201}));
  std::vector<uint8_t> up = picture();
  orx::host::ShiftPictureLines(up.data(), w, h, -1);
  EXPECT_EQ(lines(up), (std::vector<int>{1, 2, 3, 4, 5, 4, 101, 102, 101, 201, 202, 201}));
  std::vector<uint8_t> kept = picture();
  orx::host::ShiftPictureLines(kept.data(), w, h, 0);
  EXPECT_EQ(kept, picture());
}

}  // namespace field_order
}  // namespace
}  // namespace orx::plugin::test
