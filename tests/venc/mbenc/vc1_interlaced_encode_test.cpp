// Whole VC-1 interlaced encodes (advanced profile, frame pictures with frame and field
// macroblocks) through the macroblock encoder with the test planner, from lavfi sources whose
// two fields are two moments (50 fields a second woven into 25 frames), decoded by ffmpeg:
// strict decoding, the frame count, every frame byte for byte against the encoder's
// reconstruction, and ffprobe's interlacing flags and frame durations.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/orx_test.h"
#include "tests/support/process.h"
#include "tests/venc/mbenc/encode_harness.h"
#include "tests/venc/mbenc/test_encoders.h"
#include "venc/mbenc/mb_encoder_vc1_interlaced.h"

namespace orx::venc::test {
namespace {

// Which macroblocks are field macroblocks: the planner's marks (field where the lines of one
// field differ less than neighbouring lines), all, or none.
enum class FieldMarks { kPlanner, kAllField, kAllFrame };

// What the B pictures' macroblocks are made to be: as planned, or by turns interpolated, direct,
// intra and one way (forward or backward with the vector the planner found).
enum class BMacroblocks { kPlanned, kMixed };

struct InterlacedCase {
  const char* name;
  int width = 720;
  int height = 576;
  int frames = 6;
  int n = 15;
  int m = 1;
  int quantiser = 6;
  const char* source = "testsrc2";
  FieldMarks marks = FieldMarks::kPlanner;
  BMacroblocks bMacroblocks = BMacroblocks::kPlanned;
  bool topFieldFirst = true;
  // The 3:2 pattern of field order and repeated first fields (from picture 0: top first and
  // repeated, bottom first, bottom first and repeated, top first).
  bool pulldown = false;
  bool loopFilter = true;
  bool dquant = true;
  bool fastUvmc = true;
  bool inStreamHeaders = true;
  bool closedGops = false;
  // Macroblock quantisers alternate between the picture's and a coarser one.
  bool twoQuantisers = false;
  // Macroblocks of the picture's edges get vectors that point out of it.
  bool borderVectors = false;
  std::map<int, int> repeatPictures = {};
  // Display numbers of pictures marked progressive (coded as progressive frames).
  std::vector<int> progressiveFrames = {};
  // ffprobe's interlacing flags and durations of every frame are checked.
  bool probeFrames = false;
  bool releaseOnly = false;
  // Against the source: vectors forced out of small pictures code them coarsely.
  double minimumSourcePsnr = 30.0;
};

using InterlacedEncoder = InjectableEncoder<CMBEncoder_WMVAI>;

// lavfi frames of 50 fields a second woven into frames, the earlier field on top unless the
// bottom field comes first.
// The clips are made once per source and cut to each row's length.
constexpr int kClipFrames = 14;
const orx::test::RawVideo& InterlacedSource(const std::string& source, int width, int height, int frames,
                                            bool topFieldFirst) {
  static std::map<std::string, std::unique_ptr<orx::test::RawVideo>> clips;
  static std::map<std::string, std::unique_ptr<orx::test::RawVideo>> cuts;
  const std::string graph = source + "=size=" + std::to_string(width) + "x" + std::to_string(height) +
                            ":rate=50,tinterlace=" + (topFieldFirst ? "interleave_top" : "interleave_bottom");
  auto& clip = clips[graph];
  if (!clip) {
    clip = std::make_unique<orx::test::RawVideo>();
    std::string log;
    EXPECT_TRUE(orx::test::GenerateLavfiVideo(graph, std::max(frames, kClipFrames), *clip, &log)) << log;
  }
  auto& cut = cuts[graph + "/" + std::to_string(frames)];
  if (!cut) {
    cut = std::make_unique<orx::test::RawVideo>(*clip);
    cut->frames.resize(std::min(cut->frames.size(), static_cast<size_t>(frames)));
  }
  return *cut;
}

// B macroblocks by turns interpolated, direct (both vectors the co-located forward vector scaled
// by the picture's fraction), intra, and one way.
void MixBMacroblocks(PlannedPicture& p, int m, int cols) {
  Vc1Code code;
  int scale = 0;
  ASSERT_TRUE(Vc1BFractionCode(p.display - p.forward->display, m, &code, &scale));
  for (size_t i = 0; i < p.mbs.size(); ++i) {
    MBInfo& mb = p.mbs[i];
    const uint32_t field = mb.flags & MBINFO_FIELD;
    switch ((i + i / static_cast<size_t>(cols)) % 4) {
      case 1: {
        const MBInfo& colocated = p.backward->mbs[i];
        PackedMV c{};
        if (!(colocated.flags & MBINFO_INTRA) && (colocated.flags & MBINFO_FORWARD)) c = colocated.mv[0].forward;
        const auto scaled = [](int v, int s) { return static_cast<int16_t>((v * s + 128) >> 8); };
        mb.flags = field | MBINFO_BIDIRECTIONAL;
        mb.mv[0].forward = {scaled(c.x, scale), scaled(c.y, scale)};
        mb.mv[0].backward = {scaled(c.x, scale - 256), scaled(c.y, scale - 256)};
        break;
      }
      case 2:
        mb.flags = field | MBINFO_INTRA;
        mb.mv[0] = MBVectorPair{};
        break;
      case 3:
        if (mb.flags & MBINFO_BIDIRECTIONAL) {
          const bool forward = (i / 4) % 2 == 0;
          mb.flags = (mb.flags & ~MBINFO_BIDIRECTIONAL) | (forward ? MBINFO_FORWARD : MBINFO_BACKWARD);
          (forward ? mb.mv[0].backward : mb.mv[0].forward) = PackedMV{};
        }
        break;
      default:
        // Interpolated, with zero vectors or the planned one (a zero one for the direction it
        // had none): still areas give skipped macroblocks, flat ones vectors without coded
        // blocks.
        if (mb.flags & MBINFO_INTRA) break;
        mb.flags |= MBINFO_BIDIRECTIONAL;
        if ((i / 4) % 2 == 0) mb.mv[0] = MBVectorPair{};
        break;
    }
  }
}

void PointOutOfThePicture(PlannedPicture& p, int cols, int rows) {
  for (int row = 0; row < rows; ++row) {
    for (int col = 0; col < cols; ++col) {
      const int outX = col == 0 ? -1 : col == cols - 1 ? 1 : 0;
      const int outY = row == 0 ? -1 : row == rows - 1 ? 1 : 0;
      if (outX == 0 && outY == 0) continue;
      // Up to ten samples beyond the edge, at every quarter-sample phase.
      MBInfo& mb = p.Mb(col, row, cols);
      const PackedMV v{static_cast<int16_t>(outX * (37 + row % 4)), static_cast<int16_t>(outY * (29 + col % 4))};
      const bool forward = p.picture.pictureType == PICTURE_P || (row + col) % 3 != 1;
      const bool backward = p.picture.pictureType == PICTURE_B && (row + col) % 3 != 0;
      mb.flags = (mb.flags & MBINFO_FIELD) | (forward ? MBINFO_FORWARD : 0) | (backward ? MBINFO_BACKWARD : 0);
      mb.mv[0].forward = forward ? v : PackedMV{};
      mb.mv[0].backward = backward ? PackedMV{static_cast<int16_t>(v.x + 2), static_cast<int16_t>(v.y - 3)} : PackedMV{};
    }
  }
}

EncodeSetup SetupOf(const InterlacedCase& c) {
  EncodeSetup s = MakeSetup(CODEC_VC1, c.width, c.height, c.frames, c.n, c.m, c.quantiser);
  s.video = &InterlacedSource(c.source, c.width, c.height, c.frames, c.topFieldFirst);
  s.plan.interlaced = true;
  s.plan.searchRange = 8;  // the sources move a few samples a field
  s.plan.topFieldFirst = c.topFieldFirst;
  s.plan.pulldown = c.pulldown;
  s.plan.closedGops = c.closedGops;
  s.plan.repeatPictures = c.repeatPictures;
  s.makeEncoder = [] { return std::make_unique<InterlacedEncoder>(); };
  s.adjustSettings = [c](EncoderSettings& settings) {
    settings.profileLevel = 0x30 | 3;
    settings.vc1Advanced = c.inStreamHeaders ? 1 : 0;
    settings.mpeg4StyleEstimator = 1;
    settings.loopFilter = c.loopFilter ? 1 : 0;
    settings.vc1Dquant = c.dquant ? 1 : 0;
    settings.vc1MvFlags = c.fastUvmc ? 3 : 1;  // EXTENDED_MV, FASTUVMC
  };
  if (c.twoQuantisers) {
    const int coarse = c.quantiser + 6;
    s.adjustRateControl = [coarse, fine = c.quantiser](TestRateControl& rc) {
      rc.macroblockQuantiser = [coarse, fine](const TestRateControl::Position& at) {
        return (at.column + at.row) % 3 == 0 ? coarse : fine;
      };
    };
  }
  s.script = [c](TestPlanner& planner) {
    const int cols = planner.MbCols();
    for (PlannedPicture* p : planner.CodingOrder()) {
      for (int d : c.progressiveFrames) {
        if (p->display == d) p->picture.progressiveFrame = 1;
      }
      if (c.bMacroblocks == BMacroblocks::kMixed && p->picture.pictureType == PICTURE_B) MixBMacroblocks(*p, c.m, cols);
      if (c.borderVectors && p->picture.pictureType != PICTURE_I && p->picture.copyMode == COPY_NONE) {
        PointOutOfThePicture(*p, cols, planner.MbRows());
        planner.UpdateFCodes(*p);
      }
      int fieldMbs = 0;
      for (MBInfo& mb : p->mbs) {
        if (c.marks == FieldMarks::kAllField) mb.flags |= MBINFO_FIELD;
        if (c.marks == FieldMarks::kAllFrame) mb.flags &= ~MBINFO_FIELD;
        if (mb.flags & MBINFO_FIELD) ++fieldMbs;
      }
      p->picture.fieldMbCount = fieldMbs;
    }
  };
  return s;
}

std::vector<InterlacedCase> InterlacedCases() {
  return {
      // The sanitized builds run these (standard definition, at most 30 frames).
      {.name = "ipp", .probeFrames = true},
      {.name = "ibbp_three_open_gops", .frames = 13, .n = 6, .m = 3, .probeFrames = true},
      {.name = "ibbp_overlap_q12", .frames = 7, .n = 6, .m = 3, .quantiser = 12},
      {.name = "progressive_marks_ibbp", .frames = 8, .m = 3, .progressiveFrames = {1, 3, 6}, .probeFrames = true},
      // Direct B macroblocks across the two frame kinds: interlaced B pictures (1, 2) whose
      // co-located vectors come from a progressive P picture (3), a progressive B picture (4)
      // whose anchor (6) is interlaced, and one (5) where both are interlaced. Progressive
      // frames of an interlaced sequence count vectors in quarter samples as interlaced ones do,
      // so each direct vector scales the co-located one by the one quarter-sample rule.
      {.name = "progressive_anchor_b_macroblock_kinds", .frames = 8, .m = 3, .bMacroblocks = BMacroblocks::kMixed,
       .progressiveFrames = {3, 4}, .probeFrames = true},
      {.name = "vectors_out_of_the_picture", .frames = 4, .n = 6, .m = 3, .borderVectors = true},
      // An odd count of macroblock rows (5) is coded and shown as 6: the lines under the
      // picture's own 80 are coded lines that references keep as decoded, for interlaced
      // frames and for frames marked progressive alike.
      {.name = "odd_macroblock_rows", .width = 112, .height = 80, .frames = 8, .n = 6, .m = 3},
      {.name = "odd_macroblock_rows_progressive_marks", .width = 112, .height = 80, .frames = 8, .n = 6, .m = 3,
       .progressiveFrames = {2, 3, 5}},
      // Heights of 2 mod 4 (an odd count of chroma lines, so each chroma field ends on a line
      // of its own) with an odd (78, 46) and an even (94, 62) count of macroblock rows, and a
      // height of 0 mod 4 (92) beside them, vectors pointing below the picture.
      {.name = "height_78_vectors_out", .width = 112, .height = 78, .frames = 5, .n = 6, .m = 2,
       .borderVectors = true, .minimumSourcePsnr = 12},
      {.name = "height_46_vectors_out", .width = 96, .height = 46, .frames = 5, .n = 6, .m = 2,
       .borderVectors = true, .minimumSourcePsnr = 12},
      {.name = "height_94_vectors_out", .width = 112, .height = 94, .frames = 5, .n = 6, .m = 2,
       .borderVectors = true, .minimumSourcePsnr = 12},
      {.name = "height_62_vectors_out", .width = 96, .height = 62, .frames = 5, .n = 6, .m = 2,
       .borderVectors = true, .minimumSourcePsnr = 12},
      {.name = "height_92_vectors_out", .width = 112, .height = 92, .frames = 5, .n = 6, .m = 2,
       .borderVectors = true, .minimumSourcePsnr = 12},
      {.name = "height_78_progressive_marks", .width = 112, .height = 78, .frames = 5, .n = 6, .m = 2,
       .borderVectors = true, .progressiveFrames = {1, 2}, .minimumSourcePsnr = 12},
      // The rest in release builds.
      {.name = "intra_only_all_field", .frames = 3, .n = 1, .marks = FieldMarks::kAllField, .releaseOnly = true},
      {.name = "ibbp_all_field", .frames = 4, .n = 6, .m = 3, .marks = FieldMarks::kAllField, .releaseOnly = true},
      {.name = "ibbp_all_frame", .frames = 4, .n = 6, .m = 3, .marks = FieldMarks::kAllFrame, .releaseOnly = true},
      {.name = "ibbp_three_closed_gops_q10", .frames = 7, .n = 3, .m = 3, .quantiser = 10, .closedGops = true,
       .releaseOnly = true},
      {.name = "ibbp_bottom_field_first", .frames = 4, .n = 6, .m = 3, .topFieldFirst = false, .probeFrames = true,
       .releaseOnly = true},
      {.name = "ibbp_overlap_no_loop_filter", .frames = 4, .n = 6, .m = 3, .quantiser = 12, .loopFilter = false,
       .releaseOnly = true},
      {.name = "ibbp_no_loop_filter_overlap_dquant_fast_chroma", .frames = 4, .n = 6, .m = 3, .loopFilter = false,
       .dquant = false, .fastUvmc = false, .releaseOnly = true},
      // The longest anchor distance: seven B pictures between the anchors, every fraction from
      // 1/8 to 7/8 (direct vectors scaled by each).
      {.name = "m8_b_macroblock_kinds", .frames = 10, .n = 15, .m = 8, .bMacroblocks = BMacroblocks::kMixed,
       .probeFrames = true, .releaseOnly = true},
      // Field order and repeated first fields of the 3:2 pattern go with every picture.
      {.name = "pulldown_ibbp", .frames = 8, .n = 6, .m = 3, .pulldown = true, .probeFrames = true,
       .releaseOnly = true},
      {.name = "ibbp_two_quantisers", .frames = 4, .n = 6, .m = 3, .twoQuantisers = true, .releaseOnly = true},
      {.name = "ibbp_b_macroblock_kinds", .frames = 4, .n = 6, .m = 3, .bMacroblocks = BMacroblocks::kMixed,
       .releaseOnly = true},
      // Repeat pictures: a P picture under the loop filter is coded as a progressive frame (an
      // interlaced one would be shown filtered); B pictures are shown filtered in any case, so
      // they repeat exactly without it.
      {.name = "repeat_anchor", .frames = 4, .n = 15, .m = 3, .repeatPictures = {{3, 1}}, .probeFrames = true,
       .releaseOnly = true},
      {.name = "repeat_pictures_no_loop_filter", .frames = 4, .n = 15, .m = 3, .loopFilter = false,
       .repeatPictures = {{1, 1}, {2, 2}, {3, 1}}, .releaseOnly = true},
      {.name = "ntsc_ibbp", .width = 720, .height = 480, .frames = 4, .n = 6, .m = 3, .releaseOnly = true},
      {.name = "ibbp_without_in_stream_headers", .frames = 4, .n = 6, .m = 3, .inStreamHeaders = false,
       .releaseOnly = true},
      // Fractal detail that moves between the fields: the planner marks some macroblocks field
      // and some frame in every picture.
      {.name = "mandelbrot_ibbp", .frames = 4, .n = 6, .m = 3, .source = "mandelbrot", .releaseOnly = true},
      // 1080 lines are 34 macroblock pairs, shown at 1080 lines: the lines under them repeat the
      // last line of each field.
      {.name = "hd1080_vectors_out_of_the_picture", .width = 1920, .height = 1080, .frames = 3, .n = 6, .m = 2,
       .source = "mandelbrot", .borderVectors = true, .releaseOnly = true},
  };
}

void PrintTo(const InterlacedCase& c, std::ostream* out) { *out << c.name; }

class Vc1InterlacedEncodes : public testing::TestWithParam<InterlacedCase> {};

TEST_P(Vc1InterlacedEncodes, DecodeToTheReconstruction) {
  const InterlacedCase& c = GetParam();
  if (c.releaseOnly) ORX_RELEASE_ONLY();
  const EncodeRun run = RunEncode(SetupOf(c));
  ASSERT_TRUE(run.initialised);
  EXPECT_TRUE(run.guardsIntact);
  EXPECT_EQ(run.lostBytes, 0u);
  const std::string path = CheckDecodesToReconstruction(run, c.name, 45.0, true);
  RecordProperty("lowest_source_psnr", std::to_string(LowestSourcePsnr(run)));
  if (c.repeatPictures.empty()) {
    EXPECT_GE(LowestSourcePsnr(run), c.minimumSourcePsnr);
  }

  if (c.marks == FieldMarks::kPlanner) {
    // The planner's marks make a mixed pattern: some interlaced picture holds field and frame
    // macroblocks side by side.
    bool mixed = false;
    for (const std::vector<MBInfo>& plan : run.plans) {
      const auto field =
          std::count_if(plan.begin(), plan.end(), [](const MBInfo& mb) { return (mb.flags & MBINFO_FIELD) != 0; });
      mixed = mixed || (field > 0 && field < static_cast<std::ptrdiff_t>(plan.size()));
    }
    EXPECT_TRUE(mixed);
  }

  if (c.bMacroblocks == BMacroblocks::kMixed) {
    // Every kind of B macroblock is written, skipped and with coded blocks, and every B
    // picture (whatever frame kind it and its anchor are) writes direct macroblocks.
    std::map<std::string, int> kinds;
    for (size_t i = 0; i < run.plans.size(); ++i) {
      if (run.pictureTypes[i] != 'B') continue;
      EXPECT_TRUE(std::any_of(run.plans[i].begin(), run.plans[i].end(),
                              [](const MBInfo& mb) { return (mb.flags & MBINFO_DIRECT) != 0; }))
          << "B picture " << run.displayNumbers[i];
      for (const MBInfo& mb : run.plans[i]) {
        const uint32_t both = mb.flags & MBINFO_BIDIRECTIONAL;
        const std::string kind = (mb.flags & MBINFO_INTRA)    ? "intra"
                                 : (mb.flags & MBINFO_DIRECT) ? "direct"
                                 : both == MBINFO_BIDIRECTIONAL ? "interpolated"
                                 : both == MBINFO_FORWARD       ? "forward"
                                                                : "backward";
        ++kinds[kind + ((mb.flags & MBINFO_PATTERN) ? " coded" : (mb.flags & MBINFO_SKIPPED) ? " skipped" : "")];
      }
    }
    for (const char* kind : {"intra", "intra coded", "direct skipped", "direct coded", "interpolated skipped",
                             "interpolated", "interpolated coded", "forward skipped", "forward", "forward coded",
                             "backward skipped", "backward", "backward coded"}) {
      EXPECT_GT(kinds[kind], 0) << kind;
    }
  }
  if (!c.probeFrames) return;
  // Every picture is shown as one frame (no repeat counts read from the field flags), interlaced
  // unless marked progressive, with its planned field order.
  const orx::test::ProcessResult probe = orx::test::RunProcess(
      {orx::test::RequireProgram("ffprobe"), "-v", "error", "-f", "vc1", "-show_entries",
       "frame=interlaced_frame,top_field_first,repeat_pict,pkt_duration_time", "-of", "csv=p=0", path});
  std::vector<std::string> frames;
  std::string line;
  for (char ch : probe.out) {
    if (ch != '\n') {
      line += ch;
    } else if (!line.empty()) {
      frames.push_back(line);
      line.clear();
    }
  }
  ASSERT_EQ(frames.size(), static_cast<size_t>(c.frames));
  std::vector<bool> progressive(static_cast<size_t>(c.frames), false);
  for (int d : c.progressiveFrames) progressive[static_cast<size_t>(d)] = true;
  for (size_t i = 0; i < run.pictureTypes.size(); ++i) {
    const int d = run.displayNumbers[i];
    if (run.pictureTypes[i] == 'P' && c.loopFilter && c.repeatPictures.count(d) != 0) {
      progressive[static_cast<size_t>(d)] = true;
    }
  }
  for (int d = 0; d < c.frames; ++d) {
    // Under the 3:2 pattern the decoder reads each picture's own field order and repeated
    // field (one extra field, never a count of repeated frames); the sequence header states the
    // rate (25 frames/s), so a picture with a repeated field lasts three fields.
    static constexpr bool kPulldownTopFirst[4] = {true, false, false, true};
    static constexpr bool kPulldownRepeat[4] = {true, false, true, false};
    const bool topFirst = c.pulldown ? kPulldownTopFirst[d % 4] : c.topFieldFirst;
    const bool repeat = c.pulldown && kPulldownRepeat[d % 4];
    const std::string flags = std::string(progressive[static_cast<size_t>(d)] ? "0" : "1") + "," +
                              (topFirst ? "1" : "0") + "," + (repeat ? "1" : "0");
    EXPECT_EQ(frames[static_cast<size_t>(d)], (repeat ? "0.060000," : "0.040000,") + flags) << "frame " << d;
  }
}

INSTANTIATE_TEST_SUITE_P(Vc1Interlaced, Vc1InterlacedEncodes, testing::ValuesIn(InterlacedCases()),
                         [](const testing::TestParamInfo<InterlacedCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orx::venc::test
