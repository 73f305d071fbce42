// Whole VC-1 encodes of ffmpeg lavfi sources through the macroblock encoder with the test
// planner, decoded by ffmpeg (RCV files for the simple and main profiles, the advanced profile
// stream as it is): strict decoding, the frame count, and every frame byte for byte against the
// encoder's reconstruction.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/debug_output.h"
#include "tests/support/orx_test.h"
#include "tests/support/process.h"
#include "tests/venc/mbenc/encode_harness.h"
#include "tests/venc/mbenc/stream_tools.h"
#include "tests/venc/mbenc/test_encoders.h"
#include "tests/support/debug_capture.h"

namespace orx::venc::test {
namespace {

struct Vc1Case {
  const char* name;
  EncodeSetup setup;
  bool releaseOnly = false;
  double minimumSourcePsnr = 0;
};

// kAdvancedWrapped: the advanced profile without headers in the stream (escaped pictures with
// no start codes), made readable by the codec-private bytes and frame start codes around it.
enum Profile { kSimple, kMain, kAdvanced, kAdvancedWrapped };

EncodeSetup Setup(Profile profile, int width, int height, int frames, int n, int m, int q,
                  bool loopFilter = true, bool dquant = true) {
  EncodeSetup s = MakeSetup(CODEC_VC1, width, height, frames, n, m, q);
  s.adjustSettings = [profile, loopFilter, dquant](EncoderSettings& settings) {
    if (profile == kSimple) {
      settings.profileLevel = 0x00 | 1;
      settings.vc1MvFlags = 2;  // FASTUVMC only
      settings.vc1Dquant = 0;
      settings.loopFilter = 0;
      return;
    }
    settings.loopFilter = loopFilter ? 1 : 0;
    settings.vc1Dquant = dquant ? 1 : 0;
    if (profile == kAdvanced || profile == kAdvancedWrapped) {
      settings.profileLevel = 0x30 | 1;
      settings.vc1Advanced = profile == kAdvanced ? 1 : 0;
      settings.mpeg4StyleEstimator = 1;
    }
  };
  return s;
}

// Rows marked release-only vary a quantiser, the filters or the GOP structure, or code a
// longer run, over the geometry and the picture and macroblock kinds that other rows take
// under the sanitizers too.
std::vector<Vc1Case> Cases() {
  std::vector<Vc1Case> cases;
  cases.push_back({"main_intra_only_q4", Setup(kMain, 352, 288, 3, 1, 1, 4), false, 36.0});
  cases.push_back({"main_intra_only_q12_overlap", Setup(kMain, 352, 288, 3, 1, 1, 12), true});
  cases.push_back({"main_ippp_q4", Setup(kMain, 352, 288, 8, 15, 1, 4), false, 36.0});
  cases.push_back({"main_ippp_q12_overlap", Setup(kMain, 352, 288, 8, 15, 1, 12)});
  cases.push_back({"main_ippp_q10_overlap", Setup(kMain, 352, 288, 3, 15, 1, 10), true});
  cases.push_back({"main_ippp_no_loop_filter", Setup(kMain, 352, 288, 6, 15, 1, 6, false)});
  cases.push_back({"main_ippp_q12_overlap_no_loop_filter", Setup(kMain, 352, 288, 6, 15, 1, 12, false), true});
  // Coarse quantisers leave black samples in the references, where a decoder's inexact
  // no-rounding average would round the half-sample predictions up: the decode is bit-exact.
  cases.push_back({"main_ippp_q16_no_loop_filter", Setup(kMain, 352, 288, 12, 30, 1, 16, false), true});
  cases.push_back({"main_ippp_q20_no_loop_filter", Setup(kMain, 352, 288, 12, 30, 1, 20, false)});
  cases.push_back({"advanced_intra_only_q4", Setup(kAdvanced, 352, 288, 3, 1, 1, 4), false, 36.0});
  cases.push_back({"advanced_ippp_q4", Setup(kAdvanced, 352, 288, 8, 15, 1, 4), true, 36.0});
  cases.push_back({"advanced_ippp_q12_overlap", Setup(kAdvanced, 352, 288, 8, 15, 1, 12)});
  // A sequence header and an entry point before every GOP.
  cases.push_back({"advanced_three_gops", Setup(kAdvanced, 352, 288, 12, 4, 1, 6)});
  cases.push_back({"advanced_no_loop_filter", Setup(kAdvanced, 352, 288, 6, 15, 1, 10, false)});
  cases.push_back({"advanced_without_stream_headers", Setup(kAdvancedWrapped, 352, 288, 8, 15, 1, 6), true});
  cases.push_back({"advanced_without_stream_headers_ibbp", Setup(kAdvancedWrapped, 176, 144, 10, 6, 3, 4)});
  // B pictures: every BFRACTION position of M 3 and M 8, direct, interpolated and one-way
  // macroblocks, with and without overlap in the anchors.
  cases.push_back({"main_ibbp_q4", Setup(kMain, 352, 288, 10, 9, 3, 4), false, 36.0});
  cases.push_back({"main_ibbp_q12_overlap", Setup(kMain, 352, 288, 10, 9, 3, 12), true});
  cases.push_back({"main_m8_q6", Setup(kMain, 352, 288, 17, 16, 8, 6)});
  cases.push_back({"advanced_ibbp_open_gops", Setup(kAdvanced, 352, 288, 19, 6, 3, 4), false, 36.0});
  {
    EncodeSetup closed = Setup(kAdvanced, 352, 288, 13, 6, 3, 10);
    closed.plan.closedGops = true;
    cases.push_back({"advanced_ibbp_closed_gops", closed, true});
  }
  // Edges: sizes off the macroblock grid, one-macroblock pictures, rows and columns (the third
  // vector candidate of a one-column picture), the quantiser's ends, overlap on either side of 9,
  // repeat pictures, and B-picture vectors pulled back at the picture's borders.
  cases.push_back({"main_200x120", Setup(kMain, 200, 120, 6, 15, 1, 6)});
  cases.push_back({"advanced_200x120_ibbp", Setup(kAdvanced, 200, 120, 7, 6, 3, 6)});
  cases.push_back({"main_72x40_ibbp", Setup(kMain, 72, 40, 7, 6, 3, 5)});
  cases.push_back({"main_16x16_ibbp", Setup(kMain, 16, 16, 7, 6, 3, 4)});
  cases.push_back({"advanced_16x16_ibbp", Setup(kAdvanced, 16, 16, 7, 6, 3, 4)});
  cases.push_back({"advanced_one_row_ibbp", Setup(kAdvanced, 176, 16, 7, 6, 3, 6)});
  cases.push_back({"main_one_column_ibbp", Setup(kMain, 16, 96, 7, 6, 3, 6)});
  cases.push_back({"advanced_one_column_ibbp", Setup(kAdvanced, 16, 96, 7, 6, 3, 6)});
  cases.push_back({"main_q2", Setup(kMain, 176, 144, 4, 15, 1, 2), true});
  cases.push_back({"main_q8_no_overlap_ibbp", Setup(kMain, 176, 144, 4, 15, 3, 8), true});
  cases.push_back({"main_q9_overlap_ibbp", Setup(kMain, 176, 144, 4, 15, 3, 9)});
  cases.push_back({"main_q31_ibbp", Setup(kMain, 176, 144, 4, 15, 3, 31), true});
  cases.push_back({"advanced_q31", Setup(kAdvanced, 176, 144, 4, 15, 1, 31)});
  {
    EncodeSetup repeats = Setup(kMain, 176, 144, 7, 15, 1, 6);
    repeats.plan.repeatPictures = {{2, 1}, {3, 1}};
    cases.push_back({"main_repeat_pictures", repeats});
    // Without the loop filter: decoders filter every block edge of a B picture, so a repeated B
    // picture of a filtered stream is shown filtered, not as an exact copy.
    EncodeSetup bRepeats = Setup(kAdvanced, 176, 144, 7, 15, 3, 6, false);
    bRepeats.plan.repeatPictures = {{1, 1}, {2, 2}, {3, 1}};
    cases.push_back({"advanced_repeat_pictures_ibbp", bRepeats});
    // With the loop filter on, a repeated B picture is coded at quantiser 1, at which the
    // decoder's filter of its block edges leaves every sample as it is.
    for (const Profile profile : {kMain, kAdvanced}) {
      EncodeSetup filtered = Setup(profile, 176, 144, 7, 15, 3, 6);
      filtered.plan.repeatPictures = {{1, 1}, {2, 2}, {4, 2}};
      cases.push_back({profile == kMain ? "main_repeat_pictures_ibbp_loop_filter"
                                        : "advanced_repeat_pictures_ibbp_loop_filter",
                       filtered, profile == kAdvanced});
    }
  }
  for (const Profile profile : {kMain, kAdvanced}) {
    // Intra macroblocks of P pictures side by side at the picture quantiser and the
    // alternative one: AC predictors rescaled between quantisers (2q - 1 in every profile).
    EncodeSetup mixed = Setup(profile, 176, 144, 4, 15, 1, 6);
    mixed.adjustRateControl = [](TestRateControl& rc) {
      rc.macroblockQuantiser = [](const TestRateControl::Position& at) { return at.column % 2 == 0 ? 6 : 14; };
    };
    mixed.script = [](TestPlanner& planner) {
      for (PlannedPicture* p : planner.CodingOrder()) {
        if (p->picture.pictureType != PICTURE_P) continue;
        for (int row = 2; row < 6; ++row) {
          for (int column = 0; column < planner.MbCols(); ++column) {
            MBInfo& mb = p->Mb(column, row, planner.MbCols());
            mb.flags = MBINFO_INTRA;
            mb.mv[0] = MBVectorPair{};
          }
        }
      }
    };
    cases.push_back({profile == kMain ? "main_intra_p_macroblocks_at_two_quantisers"
                                      : "advanced_intra_p_macroblocks_at_two_quantisers",
                     mixed});
    EncodeSetup border = Setup(profile, 64, 48, 4, 15, 3, 6);
    const int unit = profile == kAdvanced ? 2 : 1;  // quarter-pel vectors are twice as long
    border.script = [unit](TestPlanner& planner) {
      // B macroblocks of even rows forward by +10, +3 samples, of odd rows backward by -10, -3:
      // the predictors of the last and first columns reach past the pull-back limits.
      for (PlannedPicture* p : planner.CodingOrder()) {
        if (p->picture.pictureType != PICTURE_B) continue;
        for (int row = 0; row < planner.MbRows(); ++row) {
          for (int column = 0; column < planner.MbCols(); ++column) {
            MBInfo& mb = p->Mb(column, row, planner.MbCols());
            const bool forward = row % 2 == 0;
            mb.flags = forward ? MBINFO_FORWARD : MBINFO_BACKWARD;
            const PackedMV v{static_cast<int16_t>((forward ? 20 : -20) * unit), static_cast<int16_t>((forward ? 6 : -6) * unit)};
            mb.mv[0].forward = forward ? v : PackedMV{};
            mb.mv[0].backward = forward ? PackedMV{} : v;
          }
        }
      }
    };
    cases.push_back({profile == kMain ? "main_b_vectors_at_the_borders" : "advanced_b_vectors_at_the_borders", border});
  }
  // Overflow macroblocks (DC only, with AC prediction the predicted edges): every macroblock of
  // some rows, so that blocks predict from earlier blocks of the same overflow macroblock, in I
  // pictures and among the intra macroblocks of P pictures.
  for (const Profile profile : {kMain, kAdvanced}) {
    for (const int q : {4, 12}) {
      EncodeSetup overflow = Setup(profile, 176, 144, 3, 15, 1, q);
      overflow.adjustRateControl = [](TestRateControl& rc) {
        for (int picture = 0; picture < 3; ++picture) {
          for (int row = 0; row < 9; ++row) {
            if (row % 3 == 2) continue;
            for (int column = 0; column < 11; ++column) rc.overflow.insert({picture, row, column});
          }
        }
      };
      overflow.script = [](TestPlanner& planner) {
        for (PlannedPicture* p : planner.CodingOrder()) {
          if (p->picture.pictureType != PICTURE_P) continue;
          for (int column = 0; column < planner.MbCols(); column += 2) {
            MBInfo& mb = p->Mb(column, 4, planner.MbCols());
            mb.flags = MBINFO_INTRA;
            mb.mv[0] = MBVectorPair{};
          }
        }
      };
      cases.push_back({profile == kMain ? (q == 4 ? "main_overflow_macroblocks_q4" : "main_overflow_macroblocks_q12")
                                        : (q == 4 ? "advanced_overflow_macroblocks_q4"
                                                  : "advanced_overflow_macroblocks_q12"),
                       overflow, q != 4});
    }
  }
  cases.push_back({"simple_ippp", Setup(kSimple, 352, 288, 8, 15, 1, 6)});
  // Longer runs in which pictures end with their last macroblock on a byte boundary (frames 13
  // and 5 here): such a picture needs its zero byte after the macroblocks, or ffmpeg reads the
  // last skipped macroblock as damaged.
  cases.push_back({"simple_qvga_q7_byte_aligned_ends", Setup(kSimple, 320, 240, 20, 15, 1, 7), true});
  cases.push_back({"main_q8_byte_aligned_ends", Setup(kMain, 352, 288, 20, 15, 1, 8), true});
  return cases;
}

void PrintTo(const Vc1Case& c, std::ostream* out) { *out << c.name; }

class Vc1Encodes : public testing::TestWithParam<Vc1Case> {};

TEST_P(Vc1Encodes, DecodeToTheReconstruction) {
  const Vc1Case& c = GetParam();
  if (c.releaseOnly) ORX_RELEASE_ONLY();
  const EncodeRun run = RunEncode(c.setup);
  ASSERT_TRUE(run.initialised);
  EXPECT_TRUE(run.guardsIntact);
  EXPECT_EQ(run.lostBytes, 0u);
  const std::string path = CheckDecodesToReconstruction(run, c.name, 45.0, true);
  // ffprobe reads the planned picture types, in display order.
  std::string planned(run.pictureTypes.size(), '?');
  for (size_t i = 0; i < run.pictureTypes.size(); ++i) {
    planned[static_cast<size_t>(run.displayNumbers[i])] = run.pictureTypes[i];
  }
  const orx::test::ProcessResult probe = orx::test::RunProcess(
      {orx::test::RequireProgram("ffprobe"), "-v", "error", "-f", run.vc1Advanced ? "vc1" : "vc1test", "-show_entries",
       "frame=pict_type", "-of", "csv=p=0", path});
  std::string probed;
  for (char ch : probe.out) {
    if (ch == 'I' || ch == 'P' || ch == 'B') probed += ch;
  }
  EXPECT_EQ(probed, planned);
  if (run.vc1Advanced && !run.vc1CodecPrivate.empty()) {
    // Escaped pictures and nothing else: no start code prefix anywhere in the stream.
    for (size_t i = 0; i + 2 < run.stream.size(); ++i) {
      ASSERT_FALSE(run.stream[i] == 0 && run.stream[i + 1] == 0 && run.stream[i + 2] == 1) << "at " << i;
    }
  } else if (run.vc1Advanced) {
    // An entry point starts every GOP (after the sequence header where it repeats), a frame start
    // code every picture.
    std::map<int, int> startCodes;
    for (size_t i = 0; i + 3 < run.stream.size(); ++i) {
      if (run.stream[i] == 0 && run.stream[i + 1] == 0 && run.stream[i + 2] == 1) ++startCodes[run.stream[i + 3]];
    }
    const int gops = static_cast<int>(std::count(run.pictureTypes.begin(), run.pictureTypes.end(), 'I'));
    EXPECT_GE(startCodes[0x0F], 1);
    EXPECT_LE(startCodes[0x0F], gops);
    EXPECT_EQ(startCodes[0x0E], gops);
    EXPECT_EQ(startCodes[0x0D], static_cast<int>(run.pictureTypes.size()));
    EXPECT_EQ(startCodes.size(), 3u);
  }
  if (c.minimumSourcePsnr > 0) {
    const double psnr = LowestSourcePsnr(run);
    RecordProperty("lowest_source_psnr", std::to_string(psnr));
    EXPECT_GE(psnr, c.minimumSourcePsnr);
  }
}

// MAXBFRAMES carries at most 7 B pictures between anchors and BFRACTION has codes for anchor
// distances up to 8: a longer distance is refused at Init instead of writing B pictures without
// their fraction.
TEST(Vc1Sequence, AnchorDistancesAbove8AreRefused) {
  for (const auto& [m, accepted] : std::vector<std::pair<int, bool>>{{1, true}, {2, true}, {8, true}, {9, false}, {16, false}}) {
    EncoderRig<TestWmv9Encoder> rig(CODEC_VC1, 64, 48);
    rig.settings.anchorDistance = m;
    rig.settings.gopLength = 2 * m;
    EXPECT_EQ(rig.Init(), accepted) << "M " << m;
  }
}

// The simple profile has fast chroma vectors only, no extended vector ranges and no loop
// filter (decoders refuse a sequence header that announces otherwise): settings that ask for
// them are refused at Init with a line that names the fields; the others code streams that
// decode to the reconstruction.
TEST(Vc1Sequence, SimpleProfileRefusesWhatItsHeaderCannotCarry) {
  struct Case {
    const char* name;
    int mvFlags;  // bit 0 EXTENDED_MV, bit 1 FASTUVMC
    int dquant;
    int loopFilter;
    bool accepted;
  };
  const Case cases[] = {
      {"fast_chroma", 2, 0, 0, true},
      {"fast_chroma_dquant", 2, 1, 0, true},
      {"quarter_sample_chroma", 0, 0, 0, false},
      {"extended_vectors", 3, 0, 0, false},
      {"extended_vectors_without_fast_chroma", 1, 0, 0, false},
      {"loop_filter", 2, 0, 1, false},
  };
  std::string debug;
  orx::test::DebugCapture capture(debug);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    debug.clear();
    const auto simple = [c](EncoderSettings& settings) {
      settings.profileLevel = 0x00 | 1;
      settings.vc1MvFlags = c.mvFlags;
      settings.vc1Dquant = c.dquant;
      settings.loopFilter = c.loopFilter;
    };
    EncoderRig<TestWmv9Encoder> rig(CODEC_VC1, 64, 48);
    simple(rig.settings);
    ASSERT_EQ(rig.Init(), c.accepted) << debug;
    if (!c.accepted) {
      EXPECT_NE(debug.find("simple-profile sequence needs FASTUVMC 1, EXTENDED_MV 0 and LOOPFILTER 0"),
                std::string::npos)
          << debug;
      continue;
    }
    EncodeSetup setup = MakeSetup(CODEC_VC1, 64, 48, 3, 15, 1, 6);
    setup.adjustSettings = simple;
    CheckDecodesToReconstruction(RunEncode(setup), c.name, 30.0, true);
  }
}

// The encoder writes the quantiser announcements of DQUANT 1 (VOPDQUANT with DQUANTFRM, MQDIFF
// per macroblock): a sequence asked for with another non-zero DQUANT is refused at Init
// instead of a header whose pictures decoders misread.
TEST(Vc1Sequence, DquantOtherThan0Or1IsRefused) {
  std::string debug;
  orx::test::DebugCapture capture(debug);
  const std::vector<std::pair<int, bool>> cases = {{0, true}, {1, true}, {2, false}, {3, false}};
  for (const auto& [dquant, accepted] : cases) {
    SCOPED_TRACE(dquant);
    debug.clear();
    EncoderRig<TestWmv9Encoder> rig(CODEC_VC1, 64, 48);
    rig.settings.vc1Dquant = dquant;
    ASSERT_EQ(rig.Init(), accepted) << debug;
    if (!accepted) {
      EXPECT_NE(debug.find("DQUANT"), std::string::npos) << debug;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Vc1, Vc1Encodes, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<Vc1Case>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orx::venc::test
