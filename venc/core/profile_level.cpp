#include "venc/core/profile_level.h"

#include <algorithm>
#include <iterator>
#include <cmath>

#include "platform/processor_features.h"
#include "venc/common/debug_printf.h"
#include "venc/core/level_tables.h"
#include "venc/core/rounding.h"
#include "venc/core/sequence_checks.h"
#include "venc/core/sequence_header.h"

namespace orx::venc {
namespace {

// Raises a VBV size below an eighth of the level's to that eighth, and caps it at the level's.
void FitVbvToLevel(EncoderSettings& s, int32_t levelVbv, bool quiet) {
  const int32_t lower = levelVbv / 8;
  if (s.vbvBufferSize < lower) {
    WarnVbvTooLow(lower, quiet);
    s.vbvBufferSize = lower;
  }
  s.vbvBufferSize = std::min(s.vbvBufferSize, levelVbv);
}

// Steps the level down while the row below still holds the sequence.
int DropVc1Level(int profileRow, int level, int64_t macroblocksPerSecond, int64_t macroblocks,
                 int64_t bitRate) {
  while (level > 0) {
    const Vc1LevelLimits& below = kVc1Levels[profileRow][level - 1];
    if (macroblocksPerSecond > below.macroblocksPerSecond ||
        macroblocks > below.macroblocksPerFrame ||
        bitRate > static_cast<int64_t>(below.kbitRate) * 1000) {
      break;
    }
    --level;
  }
  return level;
}

// The macroblocks a frame codes: a side that is not a multiple of 16 codes a whole macroblock
// more, which the level limits count.
int64_t CodedMacroblocks(const EncoderSettings& s) {
  return ((static_cast<int64_t>(s.width) + 15) / 16) * ((static_cast<int64_t>(s.height) + 15) / 16);
}

}  // namespace

void WarnVbvTooLow(int32_t vbvBufferSize, bool quiet) {
  if (!quiet) DebugPrintf("warning: vbv_buffer_size too low: setting higher value of %d\n", vbvBufferSize);
}

void SelectMPEG2ProfileLevel(EncoderSettings& s, bool quiet) {
  s.constraintFlags = 0;
  s.profileLevel = 0x48;  // Main profile at Main level
  const double rate = SequenceFrameRate(s);
  if (rate * 1000.0 > 30000.0 || s.width > 720 || s.height > 576 ||
      static_cast<double>(s.width) * s.height * rate > 10368000.0 ||
      (s.maxBitRate > 15000000 && s.streamType != STREAM_TYPE_MPEG1_LARGE &&
       s.streamType != STREAM_TYPE_MPEG2_SD)) {
    s.profileLevel = 0x44;  // Main profile at High level
  }
  const Mpeg2LevelLimits* level = FindMpeg2Level(s.profileLevel & 15);
  FitVbvToLevel(s, level->vbvSize, quiet);
  if (s.maxBitRate > level->bitRate) {
    if (!quiet) DebugPrintf("warning: bit_rate exceeds level limit\n");
    s.maxBitRate = level->bitRate;
  }
  // The sequence header declares bitRate and the rate control aims at maxBitRate: the declared
  // rate may not exceed the level's limit nor the rate actually aimed at.
  s.bitRate = std::min(s.bitRate, s.maxBitRate);
}

void SelectMPEG4ProfileLevel(EncoderSettings& s, bool quiet) {
  (void)quiet;  // the MPEG-4 choice prints nothing
  s.profileLevel = 0xF5;
  s.constraintFlags = 0;
  const double rate = SequenceFrameRate(s);
  const int64_t macroblocks = CodedMacroblocks(s);
  bool fitsARow = false;
  for (int i = static_cast<int>(std::size(kMpeg4Levels)) - 1; i >= 0; --i) {
    const Mpeg4LevelLimits& row = kMpeg4Levels[i];
    const bool fits = s.maxBitRate <= static_cast<int64_t>(row.kbitRate) * 1000 &&
                      macroblocks <= row.maxMacroblocks &&
                      RoundToInt64(static_cast<double>(macroblocks) * rate) <= row.macroblocksPerSecond &&
                      (s.progressiveSequence != 0 || row.interlace != 0) &&
                      !(s.useMpegQuant != 0 && row.code < 16) &&
                      // Simple profile has no B-VOPs.
                      !(s.anchorDistance >= 2 && row.code < 16);
    if (fits) {
      s.profileLevel = row.code;
      s.vbvBufferSize = std::min(s.vbvBufferSize, row.vbvSize);
      fitsARow = true;
    }
  }
  // A sequence beyond every row (1080 lines at 50 frames/s) states the last row's code, which
  // names no level of the profile, rather than Advanced Simple at level 5, whose frame size and
  // macroblock rate it exceeds several times over.
  if (!fitsARow) s.profileLevel = kMpeg4Levels[std::size(kMpeg4Levels) - 1].code;
}

int32_t ChooseLoopFilter(const EncoderSettings& s, int32_t fallback) {
  return (s.loopFilterMode == 0 || s.loopFilterMode == 1) ? s.loopFilterMode : fallback;
}

int32_t SelectVC1ProfileLevel(const EncoderSettings& s) {
  const int64_t macroblocks =
      static_cast<int64_t>((s.height + 15) & ~15) * ((s.width + 15) & ~15) / 256;
  const int64_t rate = RoundToInt64(static_cast<double>(macroblocks) * SequenceFrameRate(s));
  const int64_t bitRate = s.maxBitRate;
  int profile;
  int profileRow;
  int level;
  // The anchor distance the sequence will code with (the checks cap what was asked for), so
  // that the header written before the checks and the one they read back agree. A sequence
  // that carries its headers in the stream (STREAM_TYPE_HD) is advanced at any size: the
  // simple and main profiles have no start codes to carry them.
  const bool headersInStream = s.streamType == STREAM_TYPE_HD;
  if (!headersInStream && SettledAnchorDistance(s) < 2 && s.progressiveSequence != 0 &&
      macroblocks < 397 && rate < 9001 && bitRate < 800001) {
    profile = VC1_PROFILE_SIMPLE;
    profileRow = 0;
    level = 2;
  } else if (s.progressiveSequence != 0 && !headersInStream &&
             macroblocks < 8193 && rate < 245761 && bitRate < 20000001) {
    profile = VC1_PROFILE_MAIN;
    profileRow = 1;
    level = 2;
  } else {
    profile = VC1_PROFILE_ADVANCED;
    profileRow = 2;
    level = 4;
  }
  return profile + DropVc1Level(profileRow, level, rate, macroblocks, bitRate);
}

void SelectVC1ProfileFromHeader(EncoderSettings& s, bool quiet, uint32_t cpuFeatures) {
  uint8_t header[kSequenceHeaderCapacity] = {};
  GetSequenceHeader(s, header, cpuFeatures);
  int profile;
  int headerLevel = 0;
  int32_t headerLoopFilter;
  if (header[1] == 0 && header[2] == 0 && header[3] == 1 && header[4] == 0x0F) {
    // Advanced: sequence header after the zero byte and the start code, then the entry point.
    profile = (header[5] >> 6) * 16;
    headerLevel = (header[5] >> 3) & 7;
    s.constraintFlags = 0;
    const uint8_t* entry = FindVc1EntryPoint(header, sizeof header);
    const uint8_t first = entry != nullptr ? entry[0] : 0;
    const uint8_t second = entry != nullptr ? entry[1] : 0;
    headerLoopFilter = (first >> 3) & 1;
    s.vc1MvFlags = ((first >> 1) & 1) | (((first >> 2) & 1) << 1);
    s.vc1Dquant = (first & 1) * 2 + (second >> 7);
  } else {
    profile = (header[0] >> 6) * 16;
    s.vc1MvFlags = ((header[2] >> 6) & 1) | (((header[2] >> 7) & 1) << 1);
    s.vc1Dquant = (header[2] >> 4) & 3;
    headerLoopFilter = (header[1] >> 3) & 1;
  }
  s.vc1Advanced = 0;
  int profileRow;
  int level;
  if (profile == VC1_PROFILE_SIMPLE) {
    profileRow = 0;
    level = 2;
  } else if (profile == VC1_PROFILE_ADVANCED) {
    profileRow = 2;
    level = std::min(headerLevel, 4);
    s.mpeg4StyleEstimator = 1;
    s.vc1Advanced = s.streamType == STREAM_TYPE_HD;
  } else {
    profile = VC1_PROFILE_MAIN;
    profileRow = 1;
    level = 2;
  }
  // Whole macroblocks, as the codec-private header's level counts them: by area alone 712x580
  // (1613 macroblocks) stated level 1 while it codes 45 x 37 = 1665, beyond its 1620.
  const int64_t macroblocks = CodedMacroblocks(s);
  level = DropVc1Level(profileRow, level, RoundToInt64(static_cast<double>(macroblocks) * SequenceFrameRate(s)),
                       macroblocks, s.maxBitRate);
  FitVbvToLevel(s, kVc1Levels[profileRow][level].vbvSize, quiet);
  s.profileLevel = profile | level;
  // The encoder filters exactly when the header announces it: the header applies the
  // settings' request, except in the simple profile, which has no loop filter.
  s.loopFilter = headerLoopFilter;
}

// The row of level 4.1, the highest level that codes frames of two fields.
constexpr int kH264TopInterlacedLevelIndex = 11;
static_assert(kH264Levels[kH264TopInterlacedLevelIndex].levelIdc == 41);

void SelectH264Level(EncoderSettings& s, bool quiet, uint32_t cpuFeatures) {
  const double rate = SequenceFrameRate(s);
  // The level limits count coded macroblocks: a size that is not a multiple of 16 codes whole
  // macroblocks, and an interlaced frame whole macroblock pairs.
  const int64_t mbCols = (static_cast<int64_t>(s.width) + 15) / 16;
  int64_t mbRows = 0;
  int64_t frameSize = 0;
  auto countMacroblocks = [&] {
    mbRows = (static_cast<int64_t>(s.height) + 15) / 16;
    if (s.progressiveSequence == 0) mbRows = (mbRows + 1) & ~int64_t{1};
    frameSize = mbCols * mbRows;
  };
  countMacroblocks();
  auto holdsPictures = [&](const H264LevelLimits& row) {
    return frameSize <= row.maxFs && mbCols * mbCols <= 8 * row.maxFs &&
           mbRows * mbRows <= 8 * row.maxFs && static_cast<double>(frameSize) * rate <= row.maxMbps;
  };
  // Frames of two fields are coded up to level 4.1 (step 2 below): a sequence whose frame size
  // or macroblock rate that level cannot hold is coded as progressive frames, which the levels
  // above hold, rather than declared at a level it exceeds.
  if (s.progressiveSequence == 0 && !holdsPictures(kH264Levels[kH264TopInterlacedLevelIndex])) {
    if (!quiet) DebugPrintf("Warning: setting progressive_sequence = 1\n");
    s.progressiveSequence = 1;
    countMacroblocks();
  }
  auto fits = [&](const H264LevelLimits& row) {
    return s.maxBitRate <= static_cast<int64_t>(row.maxBr) * 1000 && holdsPictures(row);
  };
  // SelectH264Level, the H.264 profile and level of the sequence:
  // 1. From level 4.2 down while the row below fits; a frame size or macroblock rate beyond
  //    level 4.2 takes the first level above it that holds them (the bit rate alone never
  //    chooses those levels: above level 4.2's MaxBR it is capped there).
  int index = 0;
  while (kH264Levels[index].levelIdc != kH264TopLevelForRate) ++index;
  while (index > 0 && fits(kH264Levels[index - 1])) --index;
  while (index + 1 < static_cast<int>(std::size(kH264Levels)) && !holdsPictures(kH264Levels[index])) {
    ++index;
  }
  // 2. Interlaced sequences stay within levels 2.1 .. 4.1.
  if (s.progressiveSequence == 0) index = std::clamp(index, 5, kH264TopInterlacedLevelIndex);
  const H264LevelLimits& row = kH264Levels[index];
  int32_t levelIdc = row.levelIdc;
  // A rate above level 4.2's MaxBR (interlaced: level 4.1's), or above that of the level a
  // larger frame took, fits no level: the stream aims at and declares the most its level
  // admits, as MPEG-2 caps at its level.
  const int32_t levelRate = row.maxBr * 1000;
  if (s.maxBitRate > levelRate) {
    if (!quiet) DebugPrintf("warning: bit_rate exceeds level limit\n");
    s.maxBitRate = levelRate;
    s.bitRate = std::min(s.bitRate, s.maxBitRate);
  }
  // A stream that declares its decoder buffer (stream type 5) states its rate in whole units of
  // 64 bit/s: it is coded at the rate it states, the whole units at or below the asked one.
  // Coded at a rate between units, a constant-rate stream brought more bits than its declared
  // rate carries, and its buffering periods' delays drifted from the declared buffer.
  if (s.streamType == STREAM_TYPE_HD) {
    s.maxBitRate = std::max<int32_t>(s.maxBitRate / 64 * 64, 64);
    s.bitRate = std::min(s.bitRate, s.maxBitRate);
  }
  // 3-4. Constraint byte and profile.
  s.constraintFlags = 0x60;
  if (s.anchorDistance <= 1 && s.progressiveSequence != 0) s.constraintFlags |= 0x80;
  int32_t profileIdc = (s.constraintFlags & 0x80) != 0 ? 66 : 77;
  if (s.streamType == STREAM_TYPE_HD || s.streamType == STREAM_TYPE_7) {
    profileIdc = 100;
    if (s.width >= 1280 && s.height >= 720) {
      levelIdc = std::max(levelIdc, 40);
    } else if (s.width >= 720 && s.height >= 480) {
      levelIdc = std::max(levelIdc, 30);
    }
  }
  s.profileLevel = (profileIdc << 8) | levelIdc;
  // 5. VBV within the CPB of the row chosen before the High-profile floor.
  const int32_t upper = static_cast<int32_t>(static_cast<int64_t>(row.maxCpb) * 1000 / 16384);
  const int32_t lower = static_cast<int32_t>(static_cast<int64_t>(row.maxCpb) * 1000 / 131072);
  if (s.vbvBufferSize < lower) {
    WarnVbvTooLow(lower, quiet);
    s.vbvBufferSize = lower;
  }
  s.vbvBufferSize = std::min(s.vbvBufferSize, upper);
  // 6. The loop filter and the MPEG-4 style estimator.
  s.loopFilter = ChooseLoopFilter(s, (cpuFeatures & platform::kCpuSse2) != 0 ? 1 : 0);
  s.mpeg4StyleEstimator = 1;
}

}  // namespace orx::venc
