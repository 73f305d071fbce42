// The pictures an edit puts into a sequence, coded through libqvavenc.so as an export codes them
// (MPEG-2 and MPEG-4 Part 2 with B pictures, VC-1 advanced profile without) and judged picture by
// picture against the source after ffmpeg's strict decode: hard cuts in the middle of a group,
// on the first picture after an I picture and just before one, a one-picture white flash, a
// fade to black and back, a cross-fade, and a still picture. Every picture comes back in its
// place, none falls far below the others of its sequence, a flat picture comes back flat, and
// the pictures that repeat a still picture keep at least the quality of their group's I picture.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/ffmpeg.h"
#include "tests/support/orx_test.h"
#include "tests/support/test_paths.h"
#include "tests/venc/component/venc_host.h"
#include "tests/venc/mbenc/stream_tools.h"

namespace orx::venc::test {
namespace {

using orx::test::RawVideo;

constexpr int kEditWidth = 352, kEditHeight = 288, kEditFrames = 30, kEditGroup = 12;

// Two unlike scenes, both moving: soft waves panning right, and rings widening about a point.
uint8_t WavesAt(int f, int plane, int x, int y) {
  const double u = x + 0.7 * f, v = y + 0.3 * f;
  const double s = plane == 0 ? 128 + 70 * std::sin(u * 0.11) * std::cos(v * 0.07) + 30 * std::sin((u + v) * 0.31)
                              : 128 + (plane == 1 ? 40 : -30) * std::cos(u * 0.05 + v * 0.04);
  return static_cast<uint8_t>(std::lround(std::clamp(s, 16.0, 235.0)));
}

uint8_t RingsAt(int f, int plane, int x, int y) {
  const int scale = plane == 0 ? 1 : 2;
  const double dx = x * scale - 200.0, dy = y * scale - 130.0;
  const double r = std::sqrt(dx * dx + dy * dy);
  const double s = plane == 0 ? 120 + 80 * std::sin(r * 0.2 - f * 0.4) : 128 + (plane == 1 ? -45 : 50) * std::sin(r * 0.03);
  return static_cast<uint8_t>(std::lround(std::clamp(s, 16.0, 235.0)));
}

// The planar pictures of a scene, drawn once for every row and codec.
using SceneFormula = uint8_t (*)(int, int, int, int);
const std::vector<uint8_t>& ScenePicture(SceneFormula formula, int f) {
  static std::vector<std::vector<uint8_t>> scenes[2];
  std::vector<std::vector<uint8_t>>& scene = scenes[formula == WavesAt ? 0 : 1];
  if (scene.empty()) {
    for (int frame = 0; frame < kEditFrames; ++frame) {
      std::vector<uint8_t> picture;
      for (int plane = 0; plane < 3; ++plane) {
        const int w = plane ? kEditWidth / 2 : kEditWidth, h = plane ? kEditHeight / 2 : kEditHeight;
        for (int y = 0; y < h; ++y) {
          for (int x = 0; x < w; ++x) picture.push_back(formula(frame, plane, x, y));
        }
      }
      scene.push_back(std::move(picture));
    }
  }
  return scene[static_cast<size_t>(f)];
}

uint8_t SceneA(int f, int i) { return ScenePicture(WavesAt, f)[static_cast<size_t>(i)]; }
uint8_t SceneB(int f, int i) { return ScenePicture(RingsAt, f)[static_cast<size_t>(i)]; }

uint8_t EditBlend(uint8_t a, uint8_t b, double weightOfB) {
  return static_cast<uint8_t>(std::lround(a * (1 - weightOfB) + b * weightOfB));
}

uint8_t EditBlack(int plane) { return plane == 0 ? 16 : 128; }

// plane 0 luma, 1 Cb, 2 Cr; i the sample's index in the planar picture.
using EditFormula = std::function<uint8_t(int frame, int plane, int i)>;

struct EditRow {
  const char* name;
  EditFormula pixel;
  int cut = -1;          // the first picture of the second scene
  int flat = -1;         // a flat picture (the flash)
  bool still = false;    // every picture the same
};

const std::vector<EditRow>& EditRows() {
  static const std::vector<EditRow> rows = {
      // With groups of 12: picture 7 lies in the middle of the first group, 13 follows the I
      // picture at 12, and 11 is the picture before it.
      {"cut_mid_group", [](int f, int, int i) { return f < 7 ? SceneA(f, i) : SceneB(f, i); }, 7},
      {"cut_after_i", [](int f, int, int i) { return f < 13 ? SceneA(f, i) : SceneB(f, i); }, 13},
      {"cut_before_i", [](int f, int, int i) { return f < 11 ? SceneA(f, i) : SceneB(f, i); }, 11},
      {"white_flash", [](int f, int p, int i) -> uint8_t { return f == 10 ? (p ? 128 : 235) : SceneA(f, i); },
       -1, 10},
      {"fade_to_black_and_back",
       [](int f, int p, int i) {
         const double w = f < 5 ? 0 : f < 15 ? (f - 4) / 10.0 : f < 25 ? (25 - f) / 10.0 : 0;
         return EditBlend(SceneA(f, i), EditBlack(p), w);
       }},
      {"cross_fade",
       [](int f, int, int i) {
         const double w = std::clamp((f - 7) / 13.0, 0.0, 1.0);
         return EditBlend(SceneA(f, i), SceneB(f, i), w);
       }},
      {"still", [](int, int, int i) { return SceneA(0, i); }, -1, -1, true},
  };
  return rows;
}

RawVideo DrawEdit(const EditFormula& pixel) {
  RawVideo video;
  video.width = kEditWidth;
  video.height = kEditHeight;
  const int luma = kEditWidth * kEditHeight;
  for (int f = 0; f < kEditFrames; ++f) {
    std::vector<uint8_t> frame(video.FrameBytes());
    for (int i = 0; i < static_cast<int>(frame.size()); ++i) {
      frame[static_cast<size_t>(i)] = pixel(f, i < luma ? 0 : i < luma * 5 / 4 ? 1 : 2, i);
    }
    video.frames.push_back(std::move(frame));
  }
  return video;
}

struct EditCodec {
  const char* name;
  uint32_t subtype;
  uint32_t anchorDistance;
  std::vector<std::string> input;  // ffmpeg's input options
};

const EditCodec kEditCodecs[] = {
    {"mpeg2", QVA_MSUBTYPE_MPV2, 3, {"-f", "mpegvideo"}},
    {"mpeg4", QVA_MSUBTYPE_MPV4, 3, {"-f", "m4v"}},
    {"vc1", QVA_MSUBTYPE_VC1, 1, {"-f", "vc1"}},
};

double EditLumaPsnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  return orx::test::PlanePsnr(a.data(), b.data(), static_cast<size_t>(kEditWidth) * kEditHeight);
}

double EditChromaPsnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  const size_t luma = static_cast<size_t>(kEditWidth) * kEditHeight;
  return orx::test::PlanePsnr(a.data() + luma, b.data() + luma, a.size() - luma);
}

// One coded row: its source and the stream's file.
struct EditCoded {
  std::string tag;
  const EditRow* row = nullptr;
  const RawVideo* source = nullptr;
  std::string path;
};

void JudgeEdit(const EditCoded& coded, const orx::test::DecodedVideo& decode) {
  SCOPED_TRACE(coded.tag);
  const EditRow& row = *coded.row;
  const RawVideo& source = *coded.source;
  const RawVideo& decoded = decode.video;
  ASSERT_TRUE(decode.ok) << decode.log;
  ASSERT_EQ(decoded.frames.size(), source.frames.size());
  std::vector<double> luma(kEditFrames), chroma(kEditFrames);
  for (int f = 0; f < kEditFrames; ++f) {
    luma[f] = EditLumaPsnr(decoded.frames[f], source.frames[f]);
    chroma[f] = EditChromaPsnr(decoded.frames[f], source.frames[f]);
  }
  std::vector<double> sorted = luma;
  std::sort(sorted.begin(), sorted.end());
  const double median = sorted[kEditFrames / 2];
  for (int f = 0; f < kEditFrames; ++f) {
    EXPECT_GE(luma[f], 30.0) << "luma of picture " << f;
    EXPECT_GE(chroma[f], 34.0) << "chroma of picture " << f;
    // A picture far below the others of its sequence: a picture after a cut left broken.
    EXPECT_GE(luma[f], median - 8.0) << "picture " << f << " against the median " << median;
  }
  if (row.cut > 0) {
    // Each side of the cut shows its own scene: the pictures next to the cut lie nearer their
    // own source than the picture across the cut.
    for (int f : {row.cut - 2, row.cut - 1, row.cut, row.cut + 1}) {
      const int across = f < row.cut ? row.cut : row.cut - 1;
      EXPECT_GT(luma[f], EditLumaPsnr(decoded.frames[f], source.frames[across]) + 10.0) << "picture " << f;
    }
  }
  if (row.flat >= 0) {
    int worst = 0;
    for (size_t i = 0; i < source.frames[row.flat].size(); ++i) {
      worst = std::max(worst, std::abs(decoded.frames[row.flat][i] - source.frames[row.flat][i]));
    }
    EXPECT_LE(worst, 24) << "the flat picture " << row.flat;
  }
  if (row.still) {
    // The pictures that repeat the still picture add to the I picture of their group or keep
    // it: they never bring its quality down.
    for (int f = 0; f < kEditFrames; ++f) {
      const int groupStart = f / kEditGroup * kEditGroup;
      EXPECT_GE(luma[f], luma[groupStart] - 0.5) << "picture " << f << " of the group at " << groupStart;
    }
  }
}

// Every row coded by every codec first, then decoded in one start of ffmpeg, then judged.
TEST(VencEdits, EveryPictureComesBackInItsPlace) {
  VencLibrary library;
  ASSERT_TRUE(library.Loaded()) << library.Error();
  const std::string dir = orx::test::MakeTempDir("venc_edits");
  std::vector<RawVideo> sources;
  sources.reserve(EditRows().size());
  std::vector<EditCoded> coded;
  std::vector<orx::test::VideoDecode> decodes;
  for (const EditRow& row : EditRows()) {
    sources.push_back(DrawEdit(row.pixel));
    for (const EditCodec& codec : kEditCodecs) {
      const std::string tag = std::string(codec.name) + "_" + row.name;
      SCOPED_TRACE(tag);
      HostEncode setup;
      setup.input = PlanarFormat(QVA_MSUBTYPE_YUV420, kEditWidth, kEditHeight, 25000);
      setup.output = Mpeg2Format(kEditWidth, kEditHeight, 25000, 1500000);
      setup.output.subtype = codec.subtype;
      setup.params = ExportParams(kEditGroup, codec.anchorDistance, 1500000, 1);
      const HostResult result = EncodeThroughHost(library, setup, sources.back().frames);
      ASSERT_TRUE(result.ended) << "no end marker came out";
      EXPECT_TRUE(result.errors.empty());
      const std::string path = dir + "/" + tag;
      ASSERT_TRUE(WriteBytes(path, result.stream));
      orx::test::DecodeOptions options;
      options.inputArgs = {"-err_detect", "explode"};
      options.inputArgs.insert(options.inputArgs.end(), codec.input.begin(), codec.input.end());
      coded.push_back({tag, &row, &sources.back(), path});
      decodes.push_back({path, options});
    }
  }
  const std::vector<orx::test::DecodedVideo> decoded = orx::test::DecodeVideos(decodes);
  ASSERT_EQ(decoded.size(), coded.size());
  for (size_t i = 0; i < coded.size(); ++i) JudgeEdit(coded[i], decoded[i]);
}

}  // namespace
}  // namespace orx::venc::test
