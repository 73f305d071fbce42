// The WMA-style coder's tables and set-up values, and its frame-level rules, checked against the
// code tables kept as CSV and against the values the coder's design gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "aenc/wma/wma_coder.h"
#include "tests/aenc/aac_test_support.h"
#include "tests/aenc/code_table_csv.h"
#include "tests/aenc/memory_bitstream.h"
#include "tests/aenc/wma_test_support.h"

namespace orx::test {
namespace {

// Indexed by the same t as kWmaCoefTables and kFacts, so the order of the names must follow
// theirs. Each name is also part of a CSV file name: index 0 reads coef-set1-main.csv and
// runs-per-level-set1-main.csv.
const char* const kTableNames[aenc::kWmaCoefTableCount] = {"set1-main", "set1-side", "set2-main",
                                                           "set2-side", "set3-main", "set3-side"};

// Rows 0 and 1 of a table are the escape and end-of-block codes, and `levelOne` holds rows 2 to 5,
// the first codes of level 1. `runs` holds the first eight entries of runsPerLevel, and `longest`
// is a length in bits.
struct TableFacts {
  int entries;
  int levels;
  int longest;
  aenc::WmaCode escape, endOfBlock;
  aenc::WmaCode levelOne[4];
  int runs[8];
};
// What the coder's design says of each table: sizes, longest codes and the telling rows.
const TableFacts kFacts[aenc::kWmaCoefTableCount] = {
    {666, 60, 20, {0x258, 11}, {0x3D, 6}, {{0x0, 2}, {0x5, 3}, {0x8, 4}, {0x8, 5}}, {317, 92, 62, 60, 19, 17, 10, 7}},
    {555, 40, 19, {0x115, 9}, {0x2, 5}, {{0x1, 2}, {0x0, 4}, {0xD, 4}, {0x7, 5}}, {311, 91, 61, 28, 10, 6, 5, 2}},
    {1336, 340, 22, {0x3E6, 11}, {0xF6, 9}, {{0x0, 2}, {0x2, 3}, {0x6, 4}, {0xF, 4}}, {181, 110, 78, 63, 61, 62, 60, 61}},
    {1072, 180, 20, {0x1B2, 9}, {0x69, 7}, {{0x0, 2}, {0x4, 3}, {0x6, 4}, {0xE, 4}}, {351, 122, 76, 61, 41, 42, 24, 30}},
    {476, 70, 21, {0xF01, 12}, {0x1E, 6}, {{0x0, 2}, {0x4, 3}, {0x6, 4}, {0xD, 4}}, {113, 68, 49, 42, 40, 32, 27, 15}},
    {435, 40, 18, {0x347, 10}, {0xB, 4}, {{0x1, 2}, {0x1, 4}, {0xC, 4}, {0x4, 5}}, {214, 72, 42, 40, 18, 4, 4, 2}},
};

// Both fields must match, because the same value at another length is another codeword: set1-main
// has 0x8 in 4 bits and 0x8 in 5 bits.
bool SameCode(const aenc::WmaCode& a, const aenc::WmaCode& b) { return a.code == b.code && a.length == b.length; }

TEST(WmaTables, MatchTheirCsv) {
  const std::string dir = CodeTableDir("wma");
  if (!std::filesystem::exists(dir)) GTEST_SKIP() << "no WMA tables at " << dir;
  for (int t = 0; t < aenc::kWmaCoefTableCount; ++t) {
    const aenc::WmaCoefTable& table = aenc::kWmaCoefTables[t];
    const auto codes = ReadCodeTableCsv(dir, std::string("coef-") + kTableNames[t] + ".csv");
    const auto runs = ReadCodeTableCsv(dir, std::string("runs-per-level-") + kTableNames[t] + ".csv");
    // The sizes are asserted before the loops because the CSV's own index column addresses the
    // arrays below. Rows may therefore come in any order.
    ASSERT_EQ(static_cast<int>(codes.size()), table.count) << kTableNames[t];
    ASSERT_EQ(static_cast<int>(runs.size()), table.levels) << kTableNames[t];
    for (const auto& r : codes) {
      const int i = std::stoi(r[0]);
      // The code column is hexadecimal, the length column decimal.
      EXPECT_EQ(table.codes[i].code, std::stoul(r[1], nullptr, 16)) << kTableNames[t] << " " << i;
      EXPECT_EQ(table.codes[i].length, std::stoul(r[2])) << kTableNames[t] << " " << i;
    }
    // Levels count from 1 in the CSV and from 0 in the array, so level 1 is runsPerLevel[0].
    for (const auto& r : runs) EXPECT_EQ(table.runsPerLevel[std::stoi(r[0]) - 1], std::stoi(r[1])) << kTableNames[t];
  }
  const auto book = ReadCodeTableCsv(CodeTableDir("aac"), "scalefactor-codebook.csv");
  ASSERT_EQ(static_cast<int>(book.size()), aenc::kWmaExponentCodeCount);
  for (const auto& r : book) {
    // The CSV gives a signed difference. Adding 60 turns it into an array index, so -60 is entry 0
    // and no change is entry 60.
    const aenc::WmaCode code = aenc::kWmaExponentCodes[std::stoi(r[1]) + 60];
    EXPECT_EQ(code.length, std::stoul(r[2])) << r[1];
    // This column spells the codeword as binary digits, hence base 2, unlike the hexadecimal
    // coefficient tables.
    EXPECT_EQ(code.code, std::stoul(r[4], nullptr, 2)) << r[1];
  }
}

TEST(WmaTables, HoldWhatTheDesignSays) {
  // The encoder is built only for its levelStarts. They are checked for every table, although this
  // configuration codes with set 3.
  aenc::AudioEncoderConfig config = WmaConfig(44100, 2, 128000);
  EncoderPtr e = MakeEncoder(config);
  ASSERT_TRUE(e);
  const aenc::WmaState& st = *e->wmaState.get();
  for (int t = 0; t < aenc::kWmaCoefTableCount; ++t) {
    SCOPED_TRACE(kTableNames[t]);
    const aenc::WmaCoefTable& table = aenc::kWmaCoefTables[t];
    const TableFacts& facts = kFacts[t];
    EXPECT_EQ(table.count, facts.entries);
    EXPECT_EQ(table.levels, facts.levels);
    EXPECT_TRUE(SameCode(table.codes[0], facts.escape));
    EXPECT_TRUE(SameCode(table.codes[1], facts.endOfBlock));
    for (int r = 0; r < 4; ++r) EXPECT_TRUE(SameCode(table.codes[2 + r], facts.levelOne[r])) << r;
    for (int l = 0; l < 8; ++l) EXPECT_EQ(table.runsPerLevel[l], facts.runs[l]) << l;
    // levelStarts built from the runs per level addresses every entry exactly once, in order.
    EXPECT_EQ(st.levelStarts[t][1], 2);
    // The slot after the last level marks the end of the table. For set1-main, two special rows
    // and the runs of 60 levels add up to 666; level 1 alone has 317 runs, so level 2 starts at
    // 319.
    EXPECT_EQ(st.levelStarts[t][table.levels + 1], table.count);
    // A prefix code: Kraft sum at most 1 and no codeword the prefix of another.
    double kraft = 0;
    uint32_t longest = 0;
    std::vector<std::pair<uint64_t, uint32_t>> words;
    for (int i = 0; i < table.count; ++i) {
      kraft += std::ldexp(1.0, -static_cast<int>(table.codes[i].length));
      longest = std::max(longest, table.codes[i].length);
      // Codewords are shifted to the top of 32 bits so that sorting them as numbers sorts them as
      // bit strings. 0x5 in 3 bits becomes 0xA0000000. A codeword then lands directly before the
      // words that begin with it.
      words.emplace_back(static_cast<uint64_t>(table.codes[i].code) << (32 - table.codes[i].length), table.codes[i].length);
    }
    EXPECT_LE(kraft, 1.0);
    EXPECT_EQ(static_cast<int>(longest), facts.longest);
    std::sort(words.begin(), words.end());
    // Comparing neighbours is enough: any word sorted between a prefix and its extension begins
    // with that prefix too, so a clash always shows in an adjacent pair.
    for (size_t i = 1; i < words.size(); ++i) {
      const uint32_t shorter = std::min(words[i - 1].second, words[i].second);
      // Only the leading bits that both words have are compared. Equal bits mean that one is a
      // prefix of the other, or that the two are duplicates.
      EXPECT_NE(words[i - 1].first >> (32 - shorter), words[i].first >> (32 - shorter)) << i;
    }
  }
}

struct LayoutCase {
  int rate;
  int64_t bitrate;
  int samples;
  int bytes;
};

// At 44100 Hz and 128000 bit/s, 2048 x 128000 / 44100 rounds to 5944 bits, which is 743 bytes. The
// rates 22050 and 22051 sit on either side of the step from 1024 to 2048 samples. Bit rate 1
// rounds to zero bits but still expects 2 bytes, while a zero rate or bit rate gives an empty
// layout.
TEST(WmaSetup, FrameLayout) {
  const LayoutCase cases[] = {
      {44100, 128000, 2048, 743}, {16000, 64000, 512, 256},   {22050, 64000, 1024, 372},
      {22051, 64000, 2048, 743},  {8000, 1, 512, 2},          {0, 128000, 0, 0},
      {44100, 0, 0, 0},           {44100, 2000000, 2048, 11610},  // N x bit rate beyond 32 bits
  };
  for (const LayoutCase& c : cases) {
    const aenc::WmaBlockLayout layout = aenc::WmaFrameLayout(c.rate, c.bitrate);
    EXPECT_EQ(layout.samples, c.samples) << c.rate << " " << c.bitrate;
    EXPECT_EQ(layout.bytes, c.bytes) << c.rate << " " << c.bitrate;
  }
}

TEST(WmaSetup, DerivedValuesAt44kStereo128k) {
  aenc::AudioEncoderConfig config = WmaConfig(44100, 2, 128000);
  EncoderPtr e = MakeEncoder(config);
  ASSERT_TRUE(e);
  const aenc::WmaState& st = *e->wmaState.get();
  EXPECT_EQ(st.frameLen, 2048);
  EXPECT_EQ(e->frameBytes, 743);
  EXPECT_EQ(config.maxFrameBytes, 748u);
  // 128000 / (44100 x 2) is 1.451 bits per sample, and 1.6 times that for stereo is 2.322.
  EXPECT_NEAR(st.weightedBitsPerSample, 2.322, 0.001);
  EXPECT_EQ(st.tableSet, 3);
  EXPECT_EQ(st.noiseRowFlag, 1);
  EXPECT_FLOAT_EQ(st.noiseFraction, 0.955f);
  EXPECT_EQ(st.codedLines, 1864);
  EXPECT_EQ(st.bandCount, 25);
}

TEST(WmaSetup, BandEdgesAtEveryRate) {
  struct Case {
    int rate;
    int bands;
  };
  for (const Case c : {Case{8000, 0}, Case{22050, 0}, Case{32000, 25}, Case{44100, 25}, Case{48000, 25}}) {
    aenc::AudioEncoderConfig config = WmaConfig(c.rate, 1, 64000);
    EncoderPtr e = MakeEncoder(config);
    ASSERT_TRUE(e);
    const aenc::WmaState& st = *e->wmaState.get();
    // A count of 0 in the case list means that the number of bands is not pinned for that rate.
    // The edge rules below still apply to it.
    if (c.bands) {
      EXPECT_EQ(st.bandCount, c.bands) << c.rate;
    }
    EXPECT_EQ(st.edges[0], 0);
    // The bands must cover all the lines of the frame, whose length changes with the rate: 512
    // lines at 8000 Hz, 1024 at 22050 Hz and 2048 at the higher rates here.
    EXPECT_EQ(st.edges[st.bandCount], st.frameLen) << c.rate;
    for (int b = 0; b < st.bandCount; ++b) {
      // Strictly rising edges mean that no band is empty.
      EXPECT_GT(st.edges[b + 1], st.edges[b]) << c.rate << " band " << b;
      if (b + 1 < st.bandCount) {
        // Inner edges fall on multiples of four lines. The last edge is left out because it is
        // fixed by the frame length.
        EXPECT_EQ(st.edges[b + 1] % 4, 0) << c.rate;
      }
    }
  }
}

TEST(WmaSetup, TableSetsAndWeights) {
  struct Case {
    int rate, channels, bitrate, tableSet;
  };
  // With the stereo factor of 1.6 the weighted values are 0.533, 0.871, 1.0 (mono, no factor),
  // 1.741 and 1.161. Set 2 therefore has to begin between 0.533 and 0.871, and set 3 between 1.0
  // and 1.161; the last case sits closest to a limit.
  for (const Case c : {Case{48000, 2, 32000, 1}, Case{44100, 2, 48000, 2}, Case{48000, 1, 48000, 2},
                       Case{44100, 2, 96000, 3}, Case{22050, 2, 32000, 3}}) {
    aenc::AudioEncoderConfig config = WmaConfig(c.rate, c.channels, c.bitrate);
    EncoderPtr e = MakeEncoder(config);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->wmaState.get()->tableSet, c.tableSet) << c.rate << " " << c.bitrate;
  }
  // 48 kHz stereo 128 kbit/s: weighted 2.133, so 0.3 / 1.0 / 0.6.
  aenc::AudioEncoderConfig config = WmaConfig(48000, 2, 128000);
  EncoderPtr e = MakeEncoder(config);
  const aenc::WmaState& st = *e->wmaState.get();
  // Bands 0 to 4 weigh 0.3, bands 5 to 21 weigh 1.0 and bands 22 to 24 weigh 0.6.
  for (int b = 0; b < 25; ++b) EXPECT_FLOAT_EQ(st.balanceWeight[b], b <= 4 ? 0.3f : b <= 21 ? 1.0f : 0.6f) << b;
  // Line weights: flat below 5 kHz, flat from 18 kHz.
  EXPECT_NEAR(st.lineWeight[0], 1.0253, 1e-4);
  EXPECT_NEAR(st.lineWeight[100], 1.0253, 1e-4);
  EXPECT_NEAR(st.lineWeight[2047], 0.0217, 1e-4);
  EXPECT_FLOAT_EQ(st.lineWeight[1600], st.lineWeight[2047]);  // 18.75 kHz
  for (int b = 0; b < st.bandCount; ++b) {
    EXPECT_GE(st.bandFloor[b], 4.13f) << b;
    EXPECT_LE(st.bandFloor[b], 4.40f) << b;
  }
}

TEST(WmaAnalysis, SilentChannelAndFirstFrame) {
  aenc::AudioEncoderConfig config = WmaConfig(44100, 1, 64000);
  EncoderPtr e = MakeEncoder(config);
  aenc::WmaState& st = *e->wmaState.get();
  // The mask arrays have room for 32 bands, more than the 25 in use at this rate. All-zero
  // previous masks are what make a call count as the first frame.
  std::vector<float> silent(2048, 0.0f), previous(32, 0.0f), masks(32), masksAgain(32);
  aenc::WmaBandMasking(st, previous.data(), masks.data(), silent.data(), 2048, aenc::WmaSmoothingTable(st));
  // A silent channel's energies are the floors; the first frame's masks are unsmoothed, so a
  // second run from zero previous masks gives the same.
  aenc::WmaBandMasking(st, previous.data(), masksAgain.data(), silent.data(), 2048, aenc::WmaSmoothingTable(st));
  for (int b = 0; b < st.bandCount; ++b) {
    // The factor 0.999 leaves room for float rounding just under the floor.
    EXPECT_GE(masks[b], st.bandFloor[b] * 0.999f) << b;
    // Exact equality is intended: both runs do the same arithmetic on the same input, so a
    // difference would mean that the first call left something behind.
    EXPECT_EQ(masks[b], masksAgain[b]) << b;
  }
  // A loud line reaches levels beyond the level table (direct power) without failing.
  std::vector<float> loud(2048, 0.0f);
  loud[10] = 6e7f;
  aenc::WmaBandMasking(st, previous.data(), masks.data(), loud.data(), 2048, aenc::WmaSmoothingTable(st));
  for (int b = 0; b < st.bandCount; ++b) EXPECT_TRUE(std::isfinite(masks[b]) && masks[b] > 0) << b;
}

// Stereo frames as the coder leaves them: with one silent channel the frame is left/right, the
// silent channel uncoded and the other's band values finite; a mid/side frame leaves both
// channels with identical band values.
TEST(WmaAnalysis, StereoFrames) {
  struct Case {
    const char* name;
    double rightScale;  // right = left x this
    bool midSide;
  };
  // With the right channel at 0.9 of the left, the difference is 0.1 of the left against a sum of
  // 1.9, so mid/side pays. With a silent right channel, sum and difference both equal the left,
  // and left/right leaves one channel empty.
  for (const Case& c : {Case{"right silent", 0.0, false}, Case{"right close to left", 0.9, true}}) {
    SCOPED_TRACE(c.name);
    aenc::AudioEncoderConfig config = WmaConfig(44100, 2, 128000);
    EncoderPtr e = MakeEncoder(config);
    ASSERT_TRUE(e);
    aenc::WmaState& st = *e->wmaState.get();
    MemoryBitstream out;
    e->Init(&out);
    std::vector<int16_t> pcm(2 * 2048);
    for (int frame = 0; frame < 3; ++frame) {
      for (int i = 0; i < 2048; ++i) {
        // The phase runs on across frames, so no click appears at a block edge. The two amplitudes
        // add up to at most 15000, within 16 bits.
        const double left = 12000 * std::sin(2 * M_PI * 1000 * (frame * 2048 + i) / 44100.0) +
                            3000 * std::sin(2 * M_PI * 7300 * (frame * 2048 + i) / 44100.0);
        pcm[2 * i] = static_cast<int16_t>(left);
        pcm[2 * i + 1] = static_cast<int16_t>(left * c.rightScale);
      }
      e->EncodeFrame(pcm.data());
    }
    // The state keeps the values of the last frame encoded, so these checks describe the third
    // frame, when the history already holds signal.
    ASSERT_EQ(st.msStereo, c.midSide ? 1 : 0);
    for (int b = 0; b < st.bandCount; ++b) {
      ASSERT_TRUE(std::isfinite(st.channel[0].bandValues[b]) && st.channel[0].bandValues[b] > 0) << b;
      if (c.midSide) {
        EXPECT_EQ(st.channel[0].bandValues[b], st.channel[1].bandValues[b]) << b;
      }
    }
    EXPECT_EQ(st.channel[0].coded, 1);
    // For the mid/side case, whether the weak side channel is coded is left open.
    if (!c.midSide) {
      EXPECT_EQ(st.channel[1].coded, 0);
    }
  }
}

TEST(WmaQuantizer, ThresholdsAndOverflow) {
  aenc::AudioEncoderConfig config = WmaConfig(44100, 1, 128000);
  EncoderPtr e = MakeEncoder(config);
  aenc::WmaState& st = *e->wmaState.get();
  aenc::WmaChannel& ch = st.channel[0];
  // The step, level limit and overflow flag are set by hand, so WmaRunLevel can run without the
  // gain search. Clearing the flag first ensures that a 1 can only come from the run under test.
  st.step = 4.0f;
  st.maxLevel = 511;
  st.overflow = 0;
  ch.lineCount = 6;
  // A level is the magnitude divided by the step, rounded with halves going up: 1.99 gives 0, 2.0
  // gives 1, 5.99 gives 1 and 6.0 gives 2.
  const float values[6] = {1.99f, 2.0f, -5.99f, 6.0f, 0.0f, 0.0f};  // half 2, step + half 6
  std::copy(values, values + 6, ch.normalized);
  e->WmaRunLevel(&st, &ch);
  ASSERT_EQ(ch.runLevels[0], 8);
  // Pairs of zero run and level, with bit 15 set for positive values. One zero then +1 is {1,
  // 0x8001}, -1 is {0, 0x0001} and +2 is {0, 0x8002}. The two zeros at the end close the list as
  // run 2 with level 0. runLevels[0] counts these eight words, not the pairs.
  const uint16_t expected[8] = {1, 0x8001, 0, 0x0001, 0, 0x8002, 2, 0};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(ch.runLevels[1 + i], expected[i]) << i;
  // This is a flag, not a count: three lines are nonzero here.
  EXPECT_EQ(ch.nonZero, 1);
  EXPECT_EQ(st.overflow, 0);
  ch.normalized[0] = 4.0f * 600;  // level 600 > 511
  e->WmaRunLevel(&st, &ch);
  EXPECT_EQ(st.overflow, 1);
  // After an overflow the list length is zero, so no partial list is left to be written.
  EXPECT_EQ(ch.runLevels[0], 0);
}

// A loud pure tone leaves bits to spare, so the level limit, not the bit count, decides the
// gain: every coded frame holds no level above `maxLevel`, and one gain step lower would.
TEST(WmaQuantizer, GainSearchMovesUpPastALevelAboveTheLimit) {
  aenc::AudioEncoderConfig config = WmaConfig(44100, 1, 192000);
  EncoderPtr e = MakeEncoder(config);
  MemoryBitstream out;
  e->Init(&out);
  aenc::WmaState& st = *e->wmaState.get();
  const int n = st.frameLen;
  std::vector<int16_t> tone(static_cast<size_t>(n));
  int boundByLevel = 0;
  for (int f = 0; f < 4; ++f) {
    for (int i = 0; i < n; ++i) {
      const double t = static_cast<double>(f * n + i);
      // 32000 is close to full scale, which makes the peak line large enough to meet the level
      // limit.
      tone[static_cast<size_t>(i)] = static_cast<int16_t>(std::lrint(32000.0 * std::sin(2.0 * M_PI * 1000.5 * t / 44100.0)));
    }
    e->EncodeFrame(tone.data());
    if (f == 0) continue;  // the first frame holds half a window of silence
    aenc::WmaChannel& ch = st.channel[0];
    ASSERT_EQ(ch.coded, 1) << f;
    EXPECT_EQ(st.overflow, 0) << f;
    // The chosen gain is read before the state is changed for the trial below.
    const int chosen = st.totalGain;
    // The same lines one gain step lower.
    st.step = static_cast<float>(std::pow(10.0, (chosen - 1) * 0.05));
    // The level limit is derived from the gain too, so it must be recomputed along with the step.
    // Nine level bits, for example, allow levels up to 511.
    st.levelBits = aenc::WmaLevelBits(chosen - 1);
    st.maxLevel = (1 << st.levelBits) - 1;
    st.overflow = 0;
    // This reuses the normalized lines that EncodeFrame left in the channel. The trial's step,
    // limits and overflow flag stay in the state, so the next EncodeFrame has to set them again;
    // the overflow check at the top of the loop would show if it did not.
    e->WmaRunLevel(&st, &ch);
    boundByLevel += st.overflow;
  }
  // Three is every frame after the skipped first one, each adding 1 when the lower gain overflows.
  EXPECT_EQ(boundByLevel, 3) << "the tone should be held back by the level limit, not by the bit count";
  EXPECT_EQ(out.frames.size(), 4u);
}

TEST(WmaWriters, SilenceAndGainChunks) {
  for (int channels : {1, 2}) {
    aenc::AudioEncoderConfig config = WmaConfig(44100, channels, 128000);
    EncoderPtr e = MakeEncoder(config);
    MemoryBitstream out;
    e->Init(&out);
    std::vector<int16_t> silence(static_cast<size_t>(2048 * channels), 0);
    for (int f = 0; f < 3; ++f) e->EncodeFrame(silence.data());
    ASSERT_EQ(out.frames.size(), 3u);
    for (const auto& frame : out.frames) {
      // The size is the same for mono and stereo, because it follows from the sample rate and the
      // total bit rate. Even silence fills the whole block.
      ASSERT_EQ(frame.size(), 743u);
      // ms_stereo (mid/side on silence) then the uncoded channels, then zero bytes.
      EXPECT_EQ(frame[0], channels == 2 ? 0x80 : 0x00) << channels;
      EXPECT_TRUE(std::all_of(frame.begin() + 1, frame.end(), [](uint8_t b) { return b == 0; }));
    }
  }
  // Total gain 128: 127 then 0, in 14 bits.
  aenc::AudioEncoderConfig config = WmaConfig(44100, 1, 128000);
  EncoderPtr e = MakeEncoder(config);
  aenc::WmaState& st = *e->wmaState.get();
  // The header writer is called directly, so everything it reads is set by hand: a coded channel,
  // its exponents, the gain and the write position.
  st.channel[0].coded = 1;
  std::fill(st.channel[0].exponents, st.channel[0].exponents + st.bandCount, 36);
  std::vector<uint8_t> bytes(64, 0);
  e->frameStart = e->writePtr = bytes.data();
  // Eight free bits in the current byte means that writing starts on an empty byte.
  e->bitsLeft = 8;
  st.totalGain = 128;
  const int written = e->WriteWmaHeader();
  BitReader reader(bytes);
  EXPECT_EQ(reader.Read(1), 1u);
  // The 7-bit chunks add up to the gain less one. A full chunk of 127 says that another follows,
  // so a zero chunk is needed to end the field.
  EXPECT_EQ(reader.Read(7), 127u);
  EXPECT_EQ(reader.Read(7), 0u);
  // One coded flag and 14 gain bits make 15. Each band then takes the code for no change, entry
  // 60, the first band included, so coding starts from an exponent of 36. With 25 bands and a
  // one-bit code that is 40 bits.
  EXPECT_EQ(written, 15 + st.bandCount * static_cast<int>(aenc::kWmaExponentCodes[60].length));
  // `bytes` is destroyed before the encoder, which was declared earlier, so the borrowed pointers
  // are cleared first.
  e->frameStart = e->writePtr = nullptr;
}

}  // namespace
}  // namespace orx::test
