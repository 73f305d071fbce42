// The MPEG-2 inverse transform on the software runtime: generator and run refusals, DC-only
// blocks, packed-row layouts and their positions, mismatch control (ISO/IEC 13818-2 clause
// 7.4.4) and the accuracy of IEEE 1180 against a double-precision reference.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <deque>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "tests/venc/gpu/hbl/hbl_test_support.h"
#include "venc/gpu/hbl/basic/hbl_basic.h"
#include "venc/gpu/hbl/core/hbl.h"
#include "venc/gpu/hbl/vdec/hbl_vdec.h"

namespace orx::hbl::test {
namespace {

using Block = std::array<int32_t, 64>;

// On refusal the generator returns -1 and leaves its error text at the end of the output buffer,
// possibly after program text, so only the ending is compared. The buffer starts full of 'x', so
// the string ends where the generator put its own terminator.
TEST(HblMpeg2IdctProgram, Refusals) {
  struct Case {
    int32_t threads;
    uint32_t flags;
    int32_t mode;
    const char* ending;  // null: generated
  };
  // Flag 8 is refused in mode 0 but accepted in mode 1, so support depends on the pair. The thread
  // counts 48 and 8 are both refused, by different checks with different error numbers.
  const Case cases[] = {
      {64, 1, 7, "ERROR-3: mode = 7 is not supported\n"}, {64, 8, 0, "ERROR-4: iQUANT is not supported\n"},
      {64, 8, 1, nullptr},                                 {48, 1, 0, "ERROR-2: invalid parameters\n"},
      {8, 1, 0, "ERROR-1: invalid parameters\n"},          {64, 7, 6, nullptr},
  };
  for (const Case& c : cases) {
    std::vector<char> text(32768, 'x');
    int32_t groups = 0;
    int32_t result = vdec::ilgen_mpeg2_idct(text.data(), 32768, 720, 480, 48, c.threads, &groups, c.flags, c.mode);
    std::string s(text.data());
    if (c.ending == nullptr) {
      EXPECT_EQ(result, 0) << c.mode;
      EXPECT_GT(groups, 0);
    } else {
      EXPECT_EQ(result, -1) << c.ending;
      // The min keeps the subtraction from wrapping when the text is shorter than the expected
      // ending; the whole text is then compared.
      EXPECT_EQ(s.substr(s.size() - std::min(s.size(), std::strlen(c.ending))), c.ending);
    }
  }
}

// 8x8 transforms in double precision, separable: C(u) / 2 cos((2x + 1) u pi / 16) per axis.
const std::array<double, 64>& Basis() {
  // Built once, on first use. The row index is the sample x and the column index the frequency u,
  // and acos(-1) supplies pi. The sqrt(0.5) on u = 0 makes the matrix orthonormal, which is why
  // its transpose undoes it and one table serves both directions.
  static const std::array<double, 64> table = [] {
    std::array<double, 64> t{};
    for (int32_t x = 0; x < 8; ++x)
      for (int32_t u = 0; u < 8; ++u)
        t[x * 8 + u] = (u == 0 ? std::sqrt(0.5) : 1.0) * std::cos((2 * x + 1) * u * std::acos(-1.0) / 16.0) / 2.0;
    return t;
  }();
  return table;
}

// inverse: out[y][x] = sum_v sum_u B[y][v] B[x][u] in[v][u]; forward: the transpose.
std::array<double, 64> Transform2D(const Block& in, bool inverse) {
  const auto& B = Basis();
  // Swapping the two indices selects the transpose, so the loops below are the same for both
  // directions.
  auto weight = [&](int32_t a, int32_t b) { return inverse ? B[a * 8 + b] : B[b * 8 + a]; };
  std::array<double, 64> rows{}, out{};
  // The first pass works along each row and the second along each column of its result. The values
  // in between stay in double precision, so rounding happens only once, in the callers.
  for (int32_t r = 0; r < 8; ++r)
    for (int32_t a = 0; a < 8; ++a)
      for (int32_t b = 0; b < 8; ++b) rows[r * 8 + a] += weight(a, b) * in[r * 8 + b];
  for (int32_t c = 0; c < 8; ++c)
    for (int32_t a = 0; a < 8; ++a)
      for (int32_t b = 0; b < 8; ++b) out[a * 8 + c] += weight(a, b) * rows[b * 8 + c];
  return out;
}

// Adding 0.5 and taking the floor rounds halves upward for negative values too: -12.5 becomes -12.
// The result is clamped to the 12-bit coefficient range.
Block ForwardReference(const Block& f) {
  std::array<double, 64> F = Transform2D(f, false);
  Block out{};
  for (int32_t i = 0; i < 64; ++i) out[i] = std::clamp(static_cast<int32_t>(std::floor(F[i] + 0.5)), -2048, 2047);
  return out;
}

// Uses the same rounding as the forward direction but clamps to -256..255, the range of a 9-bit
// sample. This is the value the kernel's output is measured against.
Block InverseReference(const Block& F) {
  std::array<double, 64> f = Transform2D(F, true);
  Block out{};
  for (int32_t i = 0; i < 64; ++i) out[i] = std::clamp(static_cast<int32_t>(std::floor(f[i] + 0.5)), -256, 255);
  return out;
}

// Shared steps of the transform tests: Idct makes a kernel, a test fills a coefficient plane
// directly or with PutBlocks, Run submits the job and sees it finished, and Residue or GetBlock
// reads the output. Reading before Run has returned would race with the job.
class HblMpeg2Idct : public HblJobFixture {
 protected:
  HblKern* Idct(uint32_t flags, int32_t width, int32_t height) {
    kernelConfigs_.push_back(std::make_unique<Mpeg2IdctConfig>(Mpeg2IdctConfig{flags, width, height, 0}));
    HblKern* k = Kernel(HBL_KERN_MPEG2_IDCT, kernelConfigs_.back().get());
    // The config goes in with threads set to 0 and the creation writes the group size it chose
    // back into it.
    EXPECT_EQ(kernelConfigs_.back()->threads, 64);
    return k;
  }
  void Run(HblKern* kern, HblBuf* coef, HblBuf* residue, int32_t parval) {
    Mpeg2IdctParams params{coef, residue, 0, 0};
    // EXPECT_ is used within the lambda because an ASSERT_ there would leave only the lambda. The
    // outer ASSERT_ checks that the run printed nothing.
    ASSERT_EQ(StderrOf([&] { EXPECT_EQ(HblJobRun(&job_, kern, &params, parval), 0); }), "");
    ASSERT_EQ(HblJobEnd(&job_), 0);
    ASSERT_EQ(HblJobIsDone(&job_), 1);
  }
  // Sample (x, y) of a residue plane.
  static int32_t Residue(HblBuf* residue, int32_t x, int32_t y) {
    auto* s = static_cast<const int16_t*>(residue->GetCpuAddr(residue, 0));
    // The pitch counts elements of four 16-bit samples, hence the factor 4.
    return s[static_cast<size_t>(y) * residue->GetPitch(residue, 0) * 4 + x];
  }
  // Full blocks, block (bx, by) of a picture `across` blocks wide, into a type 8 plane.
  static void PutBlocks(HblBuf* coef, const std::vector<Block>& blocks, int32_t across) {
    auto* s = static_cast<int16_t*>(coef->GetCpuAddr(coef, 0));
    size_t rowSamples = static_cast<size_t>(coef->GetPitch(coef, 0)) * 4;
    // b / across and b % across give the block's row and column, i / 8 and i % 8 the place within
    // it. With across = 8, b = 9 and i = 10 the sample lands in row 1 * 8 + 1 = 9, column 1 * 8 +
    // 2 = 10.
    for (size_t b = 0; b < blocks.size(); ++b)
      for (int32_t i = 0; i < 64; ++i)
        s[(b / across * 8 + i / 8) * rowSamples + b % across * 8 + i % 8] = static_cast<int16_t>(blocks[b][i]);
  }
  static Block GetBlock(HblBuf* residue, int32_t bx, int32_t by) {
    Block out{};
    for (int32_t i = 0; i < 64; ++i) out[i] = Residue(residue, bx * 8 + i % 8, by * 8 + i / 8);
    return out;
  }

  // Each config has its own allocation, so the pointers handed to Kernel stay valid when this
  // vector grows.
  std::vector<std::unique_ptr<Mpeg2IdctConfig>> kernelConfigs_;
};

TEST_F(HblMpeg2Idct, DcOnlyBlocks) {
  HblKern* kern = Idct(kHblIdctTransform, 32, 16);
  HblBuf* words = Buffer(15, 1, 256, 1, 0x1, 0);
  HblBuf* residue = Buffer(8, 1, 8, 16, 0x1, 0x1);
  auto* w = static_cast<uint32_t*>(words->GetCpuAddr(words, 0));
  // Every thread of the group names a block: unused ones a position past the picture.
  for (int32_t t = 0; t < 256; ++t) w[t] = 0xffff;
  // The coefficient sits in the upper 16 bits and the block position in the lower 16. A DC value
  // of 100 gives 100 / 8 = 12.5 for each sample, which rounds up to 13.
  w[0] = (100u << 16) | 0;                                     // block 0: 13 everywhere
  // The mask keeps the sign bits of -100 inside its 16-bit field. -100 / 8 = -12.5 rounds upward
  // to -12. Position 5 is block 5 & 3 = 1 of macroblock 5 >> 2 = 1, so its samples start at x = 16
  // + 8 = 24.
  w[1] = (static_cast<uint32_t>(-100 & 0xffff) << 16) | 5;     // macroblock 1, block 1: -12
  Run(kern, words, residue, 1);
  for (int32_t i = 0; i < 64; ++i) {
    ASSERT_EQ(Residue(residue, i % 8, i / 8), 13) << i;
    ASSERT_EQ(Residue(residue, 24 + i % 8, i / 8), -12) << i;
  }
}

TEST_F(HblMpeg2Idct, PackedRowsLandAtTheirPositions) {
  // No transform: the output is the coefficients as unpacked (rows that are not sent are 0).
  struct Case {
    int32_t mode;
    int32_t rows;
    uint32_t flags;
  };
  // Each thread supplies 1, 2 or 8 rows of eight coefficients. Modes 2, 3 and 5 carry the block
  // position inside the first row, while mode 6 has none and uses the thread's own index.
  for (Case c : {Case{2, 1, 0}, Case{3, 2, 0}, Case{5, 8, kHblIdctChroma}, Case{6, 8, 0}}) {
    HblKern* kern = Idct(c.flags, 32, 32);
    HblBuf* rows = Buffer(17, 1, 256, 4, 0x1, 0);
    HblBuf* residue = Buffer(8, 1, 8, 32, 0x1, 0x1);
    std::mt19937 random(c.mode);
    auto* w = static_cast<uint32_t*>(rows->GetCpuAddr(rows, 0));
    // A 32x32 picture has four macroblocks, each with four luma blocks or two chroma blocks.
    const int32_t blocks = (c.flags & kHblIdctChroma) != 0 ? 8 : 16;
    std::vector<Block> sent(64), want(64);
    for (int32_t t = 0; t < 64; ++t) {
      // 5 shares no factor with 8 or 16, so each position is named exactly once: 0, 5, 10, 15, 4
      // and so on for 16 blocks. The remaining threads name a position past the picture and must
      // write nothing into it.
      int32_t position = t < blocks ? (t * 5) % blocks : 0xffff;  // a scattered order
      for (int32_t r = 0; r < c.rows; ++r) {
        for (int32_t word = 0; word < 4; ++word) {
          // The first two words of the first row give up 8 bits each to the position, so their
          // coefficients have only 12 bits and are drawn from -2047..2047. Other words hold two
          // full 16-bit values.
          bool carriesPosition = c.mode != 6 && r == 0 && word < 2;
          int32_t lo = carriesPosition ? static_cast<int32_t>(random() % 4095) - 2047 : static_cast<int32_t>(random() % 65535) - 32767;
          int32_t hi = carriesPosition ? static_cast<int32_t>(random() % 4095) - 2047 : static_cast<int32_t>(random() % 65535) - 32767;
          // In a word with a position, hi takes bits 20 to 31, lo bits 8 to 19, and the lowest
          // byte is part of the position: its low byte in word 0 and its high byte in word 1.
          uint32_t value = carriesPosition ? ((static_cast<uint32_t>(hi) << 20) | ((static_cast<uint32_t>(lo) & 0xfff) << 8) |
                                              ((position >> (8 * word)) & 0xff))
                                           : ((static_cast<uint32_t>(hi) << 16) | (static_cast<uint32_t>(lo) & 0xffff));
          // Thread 3, row 1 of mode 3 is element 3 * 2 + 1 = 7. With 8 rows a thread there are 512
          // elements, so they run on into the second plane row of 256.
          int32_t element = t * c.rows + r;  // rows of consecutive threads follow each other
          w[static_cast<size_t>(element / 256) * rows->GetPitch(rows, 0) * 4 + (element % 256) * 4 + word] = value;
          sent[t][r * 8 + 2 * word] = lo;
          sent[t][r * 8 + 2 * word + 1] = hi;
        }
      }
      // Threads 16 to 63 then name blocks past the picture, so their rows are not expected
      // anywhere.
      if (c.mode == 6) position = t;
      if (position < blocks) want[position] = sent[t];
    }
    Run(kern, rows, residue, c.mode);
    for (int32_t p = 0; p < blocks; ++p) {
      // Two macroblocks lie side by side. Luma position 13 is macroblock 3, block 1, so bx = 2 * 1
      // + 1 = 3 and by = 2 * 1 + 0 = 2; chroma position 5 is macroblock 2, so bx = 1 and by = 1.
      int32_t mb = (c.flags & kHblIdctChroma) != 0 ? p >> 1 : p >> 2;
      int32_t bx = 2 * (mb % 2) + (p & 1);
      int32_t by = (c.flags & kHblIdctChroma) != 0 ? mb / 2 : 2 * (mb / 2) + ((p >> 1) & 1);
      EXPECT_EQ(GetBlock(residue, bx, by), want[p]) << "mode " << c.mode << " position " << p;
    }
  }
}

TEST_F(HblMpeg2Idct, MismatchControlMakesTheSumOdd) {
  // Without the transform flag the output is the coefficients themselves, after saturation and
  // mismatch control.
  HblKern* kern = Idct(kHblIdctMismatch | kHblIdctSaturate, 64, 16);
  HblBuf* coef = Buffer(8, 1, 32, 16, 0x1, 0);
  HblBuf* residue = Buffer(8, 1, 16, 16, 0x1, 0x1);
  std::mt19937 random(5);
  std::vector<Block> blocks(16);
  for (auto& b : blocks)
    for (auto& v : b) v = static_cast<int32_t>(random() % 7) - 3;
  // An all-zero block has an even sum, so its last coefficient must become 1. Block 1 sums to 4
  // and its last goes from 2 to 3; block 2 sums to -2 and its last goes from -3 to -4.
  blocks[0].fill(0);
  blocks[1].fill(0), blocks[1][63] = 2, blocks[1][0] = 2;
  blocks[2].fill(0), blocks[2][63] = -3, blocks[2][5] = 1;
  // This case fixes the order of the steps: 2047 + 1 is even, so the last coefficient changes to
  // 0, whereas 3000 + 1 is odd and would leave it alone.
  blocks[3].fill(0), blocks[3][0] = 3000, blocks[3][63] = 1;  // saturates to 2047 first
  PutBlocks(coef, blocks, 8);
  Run(kern, coef, residue, 0);
  for (int32_t b = 0; b < 16; ++b) {
    Block in = blocks[b];
    for (auto& v : in) v = std::clamp(v, -2048, 2047);
    int32_t sum = 0;
    for (int32_t v : in) sum += v;
    // This flips the lowest bit of the last coefficient, which changes the sum by one and cannot
    // leave the range: 2047 becomes 2046 and -2048 becomes -2047.
    if (sum % 2 == 0) in[63] += (in[63] & 1) != 0 ? -1 : 1;
    Block out = GetBlock(residue, b % 8, b / 8);
    EXPECT_EQ(out, in) << "block " << b;
    int32_t outSum = 0;
    for (int32_t v : out) outSum += v;
    // Compared with 0 rather than 1, because % gives -1 for a negative odd sum.
    EXPECT_NE(outSum % 2, 0) << "block " << b;
  }
}

TEST_F(HblMpeg2Idct, MeetsTheIeee1180Accuracy) {
  const int32_t across = 64, down = 40;  // 2560 blocks a run, four runs a condition
  HblKern* kern = Idct(kHblIdctTransform | kHblIdctSaturate, across * 8, down * 8);
  HblBuf* coef = Buffer(8, 1, across * 2, down * 8, 0x1, 0);
  HblBuf* residue = Buffer(8, 1, across * 2, down * 8, 0x1, 0x1);
  struct Range {
    int32_t low, high;
  };
  std::mt19937 random(1180);
  for (Range range : {Range{-256, 255}, Range{-5, 5}, Range{-300, 300}}) {
    for (int32_t sign : {1, -1}) {
      std::array<double, 64> errorSum{}, squareSum{};
      int32_t peak = 0, blocksTested = 0;
      for (int32_t run = 0; run < 4; ++run) {
        std::vector<Block> blocks(static_cast<size_t>(across) * down);
        std::vector<Block> reference(blocks.size());
        for (size_t b = 0; b < blocks.size(); ++b) {
          Block f;
          for (auto& v : f) v = sign * (range.low + static_cast<int32_t>(random() % (range.high - range.low + 1)));
          // The coefficients come from random samples through the exact forward transform. The
          // reference inverts the same rounded coefficients, so the rounding of the forward step
          // does not count as an error of the kernel.
          blocks[b] = ForwardReference(f);
          reference[b] = InverseReference(blocks[b]);
        }
        PutBlocks(coef, blocks, across);
        Run(kern, coef, residue, 0);
        for (size_t b = 0; b < blocks.size(); ++b) {
          Block got = GetBlock(residue, static_cast<int32_t>(b % across), static_cast<int32_t>(b / across));
          for (int32_t i = 0; i < 64; ++i) {
            int32_t e = got[i] - reference[b][i];
            peak = std::max(peak, std::abs(e));
            // The signed sum shows a bias, which opposite errors cancel out of; the squares show
            // the size of the errors whatever their sign.
            errorSum[i] += e;
            squareSum[i] += static_cast<double>(e) * e;
          }
        }
        blocksTested += static_cast<int32_t>(blocks.size());
      }
      double overallSquare = 0, overallError = 0;
      for (int32_t i = 0; i < 64; ++i) {
        // Four runs make 10240 blocks. As errors of at most 1 are allowed, 0.06 permits 614 wrong
        // samples at one position, and 0.015 a surplus of 153 in one direction.
        EXPECT_LE(squareSum[i] / blocksTested, 0.06) << "position " << i;
        EXPECT_LE(std::abs(errorSum[i]) / blocksTested, 0.015) << "position " << i;
        overallSquare += squareSum[i], overallError += errorSum[i];
      }
      EXPECT_LE(peak, 1) << range.low << ".." << range.high << " sign " << sign;
      EXPECT_LE(overallSquare / (64.0 * blocksTested), 0.02);
      EXPECT_LE(std::abs(overallError) / (64.0 * blocksTested), 0.0015);
    }
  }
  // An all-zero block gives all zeros.
  PutBlocks(coef, std::vector<Block>(static_cast<size_t>(across) * down), across);
  Run(kern, coef, residue, 0);
  EXPECT_EQ(GetBlock(residue, 3, 5), Block{});
}

TEST_F(HblMpeg2Idct, RunRefusals) {
  HblKern* kern = Idct(kHblIdctTransform, 16, 16);
  HblBuf* coef = Buffer(8, 1, 4, 16, 0x1, 0);
  HblBuf* words = Buffer(15, 1, 256, 1, 0x1, 0);
  HblBuf* residue = Buffer(8, 1, 4, 16, 0x1, 0x1);
  // Never created, so it has no type for the run to recognise.
  HblBuf none{};
  const std::string prefix = "ERROR: [HBLVDEC_KERN_MPEG2_IDCT]Run: 'iType = 0x00000200' ";
  struct Case {
    Mpeg2IdctParams params;
    int32_t parval;
    std::string text;
  };
  // Each entry departs from a valid call in one respect, so the message identifies the check that
  // stopped it.
  const Case cases[] = {
      {{coef, residue, 0, 0}, 7, "invalid parameter parval=7"},
      {{coef, nullptr, 0, 0}, 0, "invalid parameters"},
      {{coef, &none, 0, 0}, 0, "unsupported buffer types used"},
      {{coef, words, 0, 0}, 0, "unsupported buffer types used"},
      {{words, residue, 0, 0}, 0, "unsupported DCT buffer type used for mode = 0"},
      {{coef, residue, 0, 0}, 1, "unsupported DCT buffer type used for mode = 1"},
      {{coef, residue, 1, 0}, 0, "pfnGetMem() returned invalid"},
  };
  for (Case c : cases) {
    int32_t result = 0;
    EXPECT_EQ(StderrOf([&] { result = HblJobRun(&job_, kern, &c.params, c.parval); }), prefix + c.text + "\n") << c.text;
    EXPECT_EQ(result, -1);
  }
  // A group count above the mode byte replaces the mode's own.
  Mpeg2IdctParams params{coef, residue, 0, 0};
  // Earlier records are dropped so that the grid call found below can only come from this run.
  ClearRecordedCalls();
  // The low byte is mode 0 and the bits above it hold the group count, 3, which must arrive
  // unchanged as an argument of the grid call.
  ASSERT_EQ(HblJobRun(&job_, kern, &params, 0 | (3 << 8)), 0);
  const gcx::standin::GcxStandInCall* grid = LastRecordedCall("gcxCtxRunProgramGrid");
  ASSERT_NE(grid, nullptr);
  EXPECT_EQ(grid->args[4], 3u);
  // Creation refusals.
  HblKern k{};
  k.iType = HBL_KERN_MPEG2_IDCT;
  int32_t result = 0;
  EXPECT_EQ(StderrOf([&] { result = HblKernCreate(&k); }),
            "ERROR: [HBLVDEC_KERN_MPEG2_IDCT]Create: 'iType = 0x00000200' pConfig is NULL\n"
            "ERROR: HblKernCreate: pfnKernCreate('iType = 0x00000200') => 0xffffffff\n");
  // The same flag combination is fine for some modes, but creation generates mode 0 as well, and
  // that failure makes the whole creation fail.
  Mpeg2IdctConfig quantise{kHblIdctQuantise | kHblIdctTransform, 16, 16, 0};
  k.pConfig = &quantise;
  EXPECT_EQ(StderrOf([&] { result = HblKernCreate(&k); }),
            "ERROR: [HBLVDEC_KERN_MPEG2_IDCT]Create: 'iType = 0x00000200' MPEG-2 IDCT IL code generation failed for "
            "mode=0\n"
            "ERROR: HblKernCreate: pfnKernCreate('iType = 0x00000200') => 0xffffffff\n");
}

}  // namespace
}  // namespace orx::hbl::test
