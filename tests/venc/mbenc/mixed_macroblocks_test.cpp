// VC-1 and MPEG-4 Part 2 pictures of mixed macroblocks: intra, forward, backward and
// interpolated macroblocks side by side in seeded random order with random vectors (near ones,
// and far ones that need the larger vector ranges), a random quantiser asked for every
// macroblock, overflow macroblocks, and picture quantisers from 1 to 31, in every VC-1 profile
// and in VC-1 interlaced frames of frame and field macroblocks, both MPEG-4 quantisation types,
// progressive and interlaced MPEG-4 with field DCT and the alternate scan, at sizes off the
// macroblock grid. So intra blocks predict their DC and AC across quantisers and from inter or
// skipped neighbours, vector predictors meet intra neighbours and the picture's edges, and B
// macroblocks of every kind follow one another. Each stream is decoded strictly by ffmpeg:
// VC-1 to the reconstruction byte for byte, MPEG-4 (whose decoder's inverse DCT differs) within
// the usual PSNR. Release only: a table of encodes.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "tests/support/orx_test.h"
#include "tests/venc/mbenc/encode_harness.h"
#include "tests/venc/mbenc/test_encoders.h"
#include "venc/mbenc/mb_encoder_vc1_interlaced.h"

namespace orx::venc::test::mixed_macroblocks {
namespace {

constexpr int kFrames = 7;  // I P B B with N 6 and M 3: B pictures before a P and before an I

// A macroblock quantiser asked for at each position: anything from 1 to 31.
int RandomQuantiser(unsigned seed, const TestRateControl::Position& at) {
  std::minstd_rand r(seed * 7919u + static_cast<unsigned>(at.picture * 1000 + at.row * 64 + at.column));
  return 1 + static_cast<int>(r() % 31);
}

// Three overflow macroblocks per picture in its first rows.
void ScatterOverflow(TestRateControl& rc, unsigned seed) {
  for (int picture = 0; picture < kFrames; ++picture) {
    std::minstd_rand r(seed + 17u * static_cast<unsigned>(picture));
    for (int i = 0; i < 3; ++i) rc.overflow.insert({picture, static_cast<int>(r() % 5), static_cast<int>(r() % 8)});
  }
}

struct Mix {
  unsigned seed = 0;
  int unit = 2;  // vector units per sample
  int reachX = 12, reachY = 12;  // largest vector components, in samples
  bool intraInB = true;
  bool fieldMarks = false;  // field DCT / field transform on half the macroblocks
};

// Replaces the decisions of every P and B picture: per macroblock intra, no vector (P), the zero
// vector, a random forward, backward or interpolated one, or the planner's own choice. Vectors
// keep the prediction within 8 samples of the picture.
void MixMacroblocks(TestPlanner& planner, const Mix& mix) {
  std::mt19937 r(mix.seed);
  const int cols = planner.MbCols(), rows = planner.MbRows();
  const int unit = mix.unit;
  const auto pick = [&](int low, int high) {
    return static_cast<int16_t>(low + static_cast<int>(r() % static_cast<unsigned>(high - low + 1)));
  };
  const auto vector = [&](int column, int row) {
    const int lowX = std::max(-mix.reachX, -8 - 16 * column) * unit;
    const int highX = std::min(mix.reachX, 16 * (cols - column - 1) + 8) * unit;
    const int lowY = std::max(-mix.reachY, -8 - 16 * row) * unit;
    const int highY = std::min(mix.reachY, 16 * (rows - row - 1) + 8) * unit;
    return PackedMV{pick(lowX, highX), pick(lowY, highY)};
  };
  for (PlannedPicture* p : planner.CodingOrder()) {
    if (p->picture.pictureType == PICTURE_I) continue;
    const bool b = p->picture.pictureType == PICTURE_B;
    for (int row = 0; row < rows; ++row) {
      for (int column = 0; column < cols; ++column) {
        MBInfo& mb = p->Mb(column, row, cols);
        const int kind = static_cast<int>(r() % 8);
        if (kind == 7) continue;  // as planned
        const uint32_t field = mix.fieldMarks && (r() & 1) ? MBINFO_FIELD : 0;
        mb.mv[0] = MBVectorPair{};
        if (kind <= 1 && (!b || mix.intraInB)) {
          mb.flags = MBINFO_INTRA | field;
        } else if (kind == 2 && !b) {
          mb.flags = field;
        } else if (kind <= 3 || !b) {
          mb.flags = MBINFO_FORWARD | field;
          if (kind != 2) mb.mv[0].forward = vector(column, row);
        } else if (kind == 4) {
          mb.flags = MBINFO_BACKWARD | field;
          mb.mv[0].backward = vector(column, row);
        } else {
          mb.flags = MBINFO_BIDIRECTIONAL | field;
          mb.mv[0].forward = vector(column, row);
          mb.mv[0].backward = vector(column, row);
        }
      }
    }
    int fieldMbs = 0;
    for (const MBInfo& mb : p->mbs) fieldMbs += (mb.flags & MBINFO_FIELD) ? 1 : 0;
    p->picture.fieldMbCount = fieldMbs;
    planner.UpdateFCodes(*p);
  }
}

// ---- VC-1 ----

enum class Profile { kSimple, kMain, kAdvanced, kInterlaced };

struct Vc1Case {
  std::string name;
  Profile profile;
  int width, height;
  std::vector<int> quantisers;  // picture quantisers in coding order (cycled)
  int spread;                   // the two-level quantiser's step
  unsigned seed;
  int reachX = 12, reachY = 12;
  int mvFlags = -1;  // EXTENDED_MV and FASTUVMC when set (else the profile's)
};

void PrintTo(const Vc1Case& c, std::ostream* out) { *out << c.name; }

EncodeSetup Vc1Setup(const Vc1Case& c) {
  EncodeSetup s = MakeSetup(CODEC_VC1, c.width, c.height, kFrames, 6, 3, c.quantisers[0]);
  const Profile profile = c.profile;
  const int mvFlags = c.mvFlags;
  s.adjustSettings = [profile, mvFlags](EncoderSettings& settings) {
    if (mvFlags >= 0) settings.vc1MvFlags = mvFlags;
    if (profile == Profile::kSimple) {
      settings.profileLevel = 0x01;
      settings.vc1MvFlags = mvFlags >= 0 ? mvFlags : 2;
      settings.vc1Dquant = 0;
      settings.loopFilter = 0;
      return;
    }
    settings.loopFilter = 1;
    settings.vc1Dquant = 1;
    if (profile == Profile::kAdvanced || profile == Profile::kInterlaced) {
      settings.profileLevel = 0x31;
      settings.vc1Advanced = 1;
      settings.mpeg4StyleEstimator = 1;
    }
  };
  const std::vector<int> quantisers = c.quantisers;
  const int spread = c.spread;
  const unsigned seed = c.seed;
  s.adjustRateControl = [quantisers, spread, seed](TestRateControl& rc) {
    auto count = std::make_shared<size_t>(0);
    rc.activityQuantiser = [quantisers, count](const CPicture&) { return quantisers[(*count)++ % quantisers.size()]; };
    rc.activitySpread = [spread](const CPicture&) { return spread; };
    rc.macroblockQuantiser = [seed](const TestRateControl::Position& at) { return RandomQuantiser(seed, at); };
    ScatterOverflow(rc, seed);
  };
  Mix mix;
  mix.seed = c.seed;
  mix.unit = profile == Profile::kAdvanced || profile == Profile::kInterlaced ? 4 : 2;  // quarter or half samples
  if (profile == Profile::kInterlaced) {
    // Interlaced frames of frame and field macroblocks.
    s.plan.interlaced = true;
    s.makeEncoder = [] { return std::make_unique<InjectableEncoder<CMBEncoder_WMVAI>>(); };
    mix.fieldMarks = true;
  }
  mix.reachX = c.reachX;
  mix.reachY = c.reachY;
  s.script = [mix](TestPlanner& planner) { MixMacroblocks(planner, mix); };
  return s;
}

std::vector<Vc1Case> Vc1Cases() {
  std::vector<Vc1Case> cases;
  const std::vector<std::vector<int>> quantiserSets = {{1, 2, 3}, {4, 31, 9}, {8, 5, 20}, {2, 12, 31}};
  for (const Profile profile : {Profile::kSimple, Profile::kMain, Profile::kAdvanced, Profile::kInterlaced}) {
    const std::string name = profile == Profile::kSimple   ? "simple"
                             : profile == Profile::kMain   ? "main"
                             : profile == Profile::kAdvanced ? "advanced"
                                                           : "interlaced";
    for (unsigned set = 0; set < quantiserSets.size(); ++set) {
      const bool odd = set % 2 == 1;
      cases.push_back({name + "_quantisers_" + std::to_string(set), profile, odd ? 88 : 120, odd ? 72 : 40,
                       quantiserSets[set], static_cast<int>(2 * set + 1), 31 * set + static_cast<unsigned>(profile)});
    }
    // Without FASTUVMC (which the simple profile requires): chroma vectors at quarter samples,
    // from the main profile's half-pel vectors too.
    if (profile == Profile::kMain || profile == Profile::kAdvanced) {
      for (unsigned set = 0; set < 2; ++set) {
        Vc1Case exact{name + "_quarter_sample_chroma_" + std::to_string(set), profile, set == 0 ? 120 : 88,
                      set == 0 ? 40 : 72, quantiserSets[2 * set], 3, 41 * set + 7 + static_cast<unsigned>(profile)};
        exact.mvFlags = 1;
        cases.push_back(exact);
      }
    }
    // Vectors up to 170 x 90 samples: the extended vector ranges.
    if (profile == Profile::kSimple) continue;
    for (unsigned set = 0; set < 2; ++set) {
      cases.push_back({name + "_far_vectors_" + std::to_string(set), profile, 336, 176, quantiserSets[set], 3,
                       37 * set + 5, 170, 90});
    }
  }
  return cases;
}

class Vc1MixedMacroblocks : public testing::TestWithParam<Vc1Case> {};

TEST_P(Vc1MixedMacroblocks, DecodeToTheReconstruction) {
  ORX_RELEASE_ONLY();
  const Vc1Case& c = GetParam();
  const EncodeRun run = RunEncode(Vc1Setup(c));
  ASSERT_TRUE(run.initialised);
  EXPECT_TRUE(run.guardsIntact);
  CheckDecodesToReconstruction(run, "vc1_mixed_" + c.name, 45.0, true);
}

INSTANTIATE_TEST_SUITE_P(Vc1, Vc1MixedMacroblocks, testing::ValuesIn(Vc1Cases()),
                         [](const testing::TestParamInfo<Vc1Case>& info) { return info.param.name; });

// ---- MPEG-4 Part 2 ----

struct Mpeg4Case {
  std::string name;
  bool mpegQuant;
  bool interlaced;
  int width, height, quantiser;
  unsigned seed;
  int reachX = 12, reachY = 12;
};

void PrintTo(const Mpeg4Case& c, std::ostream* out) { *out << c.name; }

std::vector<Mpeg4Case> Mpeg4Cases() {
  std::vector<Mpeg4Case> cases;
  unsigned seed = 5;
  for (const bool mpegQuant : {false, true}) {
    for (const bool interlaced : {false, true}) {
      const std::string name = std::string(mpegQuant ? "mpeg_quant" : "h263") + (interlaced ? "_interlaced" : "_progressive");
      cases.push_back({name, mpegQuant, interlaced, interlaced ? 120 : 88, interlaced ? 48 : 72, 1 + static_cast<int>(seed % 31), seed});
      seed += 13;
    }
    cases.push_back({std::string(mpegQuant ? "mpeg_quant" : "h263") + "_far_vectors", mpegQuant, !mpegQuant, 336, 176, 9,
                     seed, 170, 90});
    seed += 13;
  }
  return cases;
}

class Mpeg4MixedMacroblocks : public testing::TestWithParam<Mpeg4Case> {};

TEST_P(Mpeg4MixedMacroblocks, DecodeToTheReconstruction) {
  ORX_RELEASE_ONLY();
  const Mpeg4Case& c = GetParam();
  EncodeSetup s = MakeSetup(CODEC_MPEG4, c.width, c.height, kFrames, 6, 3, c.quantiser);
  s.plan.interlaced = c.interlaced;
  const bool mpegQuant = c.mpegQuant;
  s.adjustSettings = [mpegQuant](EncoderSettings& settings) { settings.useMpegQuant = mpegQuant ? 1 : 0; };
  const unsigned seed = c.seed;
  const bool alternate = c.interlaced && (seed & 2) != 0;
  s.adjustRateControl = [seed, alternate](TestRateControl& rc) {
    rc.alternateScan = alternate ? 1 : 0;
    rc.rowQuantiser = [seed](int picture, int row) {
      std::minstd_rand r(seed * 31u + static_cast<unsigned>(picture * 100 + row));
      return 1 + static_cast<int>(r() % 31);
    };
    rc.macroblockQuantiser = [seed](const TestRateControl::Position& at) { return RandomQuantiser(seed, at); };
    ScatterOverflow(rc, seed);
  };
  Mix mix;
  mix.seed = seed;
  mix.reachX = c.reachX;
  mix.reachY = c.reachY;
  mix.intraInB = false;  // a B-VOP has no intra macroblocks
  mix.fieldMarks = c.interlaced;
  s.script = [mix](TestPlanner& planner) { MixMacroblocks(planner, mix); };
  const EncodeRun run = RunEncode(s);
  ASSERT_TRUE(run.initialised);
  EXPECT_TRUE(run.guardsIntact);
  CheckDecodesToReconstruction(run, "mpeg4_mixed_" + c.name);
}

INSTANTIATE_TEST_SUITE_P(Mpeg4, Mpeg4MixedMacroblocks, testing::ValuesIn(Mpeg4Cases()),
                         [](const testing::TestParamInfo<Mpeg4Case>& info) { return info.param.name; });

}  // namespace
}  // namespace orx::venc::test::mixed_macroblocks
