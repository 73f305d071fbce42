// The worked values of the dataflow kernels, one table, each row run on the CPU form and on the
// IL text through the software runtime.
#include <gtest/gtest.h>

#include <functional>

#include "tests/venc/gpu/kernel_inputs.h"
#include "tests/venc/gpu/kernel_runner.h"
#include "venc/gpu/dataflow/dataflow_kernels.h"

namespace orx::test::gpu {
namespace {

using namespace orx::dataflow;

// The rows take no arguments, so the device reaches them through this global: WorkedValues sets it
// before its loop and Run reads it at each kernel call.
Device g_device = Device::kCpu;

// ASSERT_EQ needs a function returning void, and a failure returns from Run alone. The row that
// called it still goes on to its own expectations, so one failed run can bring further failures
// behind it.
void Run(int kernel, std::vector<float4> constants, std::vector<const Plane*> inputs, std::vector<Plane*> outputs) {
  KernelRun run;
  run.kernel = kernel;
  run.constants = std::move(constants);
  run.inputs = std::move(inputs);
  run.outputs = std::move(outputs);
  KernelRunner& runner = KernelRunner::Get();
  ASSERT_EQ(runner.Run(g_device, run), 0) << runner.LastError();
}

// The values go in row by row from the top left: with w = 6, the seventh value is the first sample
// of the second row. There must be no more than w * h of them.
Plane Samples(uint32_t w, uint32_t h, std::vector<int> values) {
  Plane p(w, h, kDataflowU8x1);
  for (size_t i = 0; i < values.size(); ++i) p.bytes[i] = static_cast<uint8_t>(values[i]);
  return p;
}

Plane Filled(uint32_t w, uint32_t h, uint8_t value) {
  Plane p(w, h, kDataflowU8x1);
  std::fill(p.bytes.begin(), p.bytes.end(), value);
  return p;
}

Plane Records(uint32_t w, uint32_t h, const float4& each) {
  Plane p(w, h, kDataflowF32x4);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) p.SetF4(x, y, each);
  return p;
}

void ExpectF4(const float4& v, float x, float y, float z, float w) {
  EXPECT_EQ(v.x, x);
  EXPECT_EQ(v.y, y);
  EXPECT_EQ(v.z, z);
  EXPECT_EQ(v.w, w);
}

// The expected words are given as unsigned values, so a word holding -1 is written 65535. Exactly
// the first four entries are read, so the list needs at least four.
void ExpectWords(const Plane& p, uint32_t x, uint32_t y, std::vector<int> expected) {
  uint16_t w[4];
  p.Words(x, y, w);
  for (int k = 0; k < 4; ++k) EXPECT_EQ(w[k], expected[static_cast<size_t>(k)]) << "word " << k;
}

// The MvSelect4x4 row around a macroblock of a quarter picture: current and reference given.
Plane MvSelect4x4(const Plane& current, const Plane& reference) {
  const uint32_t columns = current.width / 4, rows = current.height / 4;
  Plane out(columns, rows, kDataflowF32x4);
  // The constant is the top left sample of the last 4x4 block, which bounds the search: a 16x12
  // picture gives (12, 8). The output has one record for each 4x4 block.
  Run(kKernelMvSelect4x4, {float4((columns - 1) * 4.0f, (rows - 1) * 4.0f, 0, 0)}, {&current, &reference}, {&out});
  return out;
}

struct ValueRow {
  const char* name;
  // The check holds its own inputs and expectations and captures nothing, so the same row can run
  // again on the other device.
  std::function<void()> check;
};

// The table is built on the first call and shared by both devices. No row may keep state between
// runs, or the second device would start from what the first left.
const std::vector<ValueRow>& Rows() {
  static const std::vector<ValueRow> rows = {
      {"Decimate rounds the mean of the square",
       [] {
         // The three squares are 10, 11, 12, 13 with mean 11.5, rounded to 12; 0, 0, 0, 1 with
         // mean 0.25, rounded to 0; and 255, 255, 255, 254 with mean 254.75, rounded to 255.
         const Plane in = Samples(6, 2, {10, 11, 0, 0, 255, 255, 12, 13, 0, 1, 255, 254});
         Plane out(3, 1, kDataflowU8x1);
         Run(kKernelDecimate, {}, {&in}, {&out});
         EXPECT_EQ(out.U8(0, 0), 12);
         EXPECT_EQ(out.U8(1, 0), 0);
         EXPECT_EQ(out.U8(2, 0), 255);
       }},
      {"InterpolateBiH rounds halves up and repeats the right edge",
       [] {
         // Sample 0 averages 10 and 11 to 10.5, which gives 11; sample 4 averages 0 and 255 to
         // 127.5, which gives 128. Sample 6 has no right neighbour, so 77 is averaged with itself.
         const Plane in = Samples(7, 1, {10, 11, 10, 10, 0, 255, 77});
         Plane out(7, 1, kDataflowU8x1);
         Run(kKernelInterpolateBiH, {float4(0, 0, 0, 0)}, {&in}, {&out});
         EXPECT_EQ(out.U8(0, 0), 11);
         EXPECT_EQ(out.U8(2, 0), 10);
         EXPECT_EQ(out.U8(4, 0), 128);
         EXPECT_EQ(out.U8(6, 0), 77);
       }},
      {"InterpolateBiHV rounds the mean of four",
       [] {
         // The square at x = 0 is 1, 2, 2, 2 with mean 1.75, which gives 2; the one at x = 2 is 1,
         // 1, 1, 2 with mean 1.25, which gives 1.
         const Plane in = Samples(4, 2, {1, 2, 1, 1, 2, 2, 1, 2});
         Plane out(4, 2, kDataflowU8x1);
         Run(kKernelInterpolateBiHV, {float4(0, 0, 0, 0)}, {&in}, {&out});
         EXPECT_EQ(out.U8(0, 0), 2);
         EXPECT_EQ(out.U8(2, 0), 1);
       }},
      {"MvCpy2Gpu and back: 65535 is -0.5, 32767 is 16383.5",
       [] {
         Plane words(1, 1, kDataflowU16x4);
         // The first two words become floats unchanged, while the last two are read as signed half
         // samples and halved: 65535 is -1 and gives -0.5, and 32767 gives 16383.5.
         const uint16_t w[4] = {1, 7, 65535, 32767};
         words.SetWords(0, 0, w);
         Plane record(1, 1, kDataflowF32x4), back(1, 1, kDataflowU16x4);
         Run(kKernelMvCpy2Gpu, {}, {&words}, {&record});
         ExpectF4(record.F4(0, 0), 1, 7, -0.5f, 16383.5f);
         // The way back doubles the vector, so every half sample survives the round trip exactly.
         Run(kKernelMvCpy2Cpu, {}, {&record}, {&back});
         ExpectWords(back, 0, 0, {1, 7, 65535, 32767});
       }},
      {"MvCpy2Cpu clamps costs and writes negative vectors as two's complement",
       [] {
         Plane records(3, 1, kDataflowF32x4), words(3, 1, kDataflowU16x4);
         // A cost below zero becomes 0. The vector part is doubled first: -3.5 becomes -7, stored
         // as 65536 - 7 = 65529.
         records.SetF4(0, 0, float4(2, -16, -3.5f, 0));
         records.SetF4(1, 0, float4(3, 70000, 0, 0));
         // 65535 is the largest cost that passes unclamped. The same word in the last place means
         // something else: -0.5 doubled is -1.
         records.SetF4(2, 0, float4(3, 65535, 0.5f, -0.5f));
         Run(kKernelMvCpy2Cpu, {}, {&records}, {&words});
         ExpectWords(words, 0, 0, {2, 0, 65529, 0});
         ExpectWords(words, 1, 0, {3, 65535, 0, 0});
         ExpectWords(words, 2, 0, {3, 65535, 1, 65535});
       }},
      {"MemCpy with the offset (16, 8) copies texel (16, 8) to (0, 0)",
       [] {
         KernelInputs in(5);
         const Plane picture = in.Picture(40, 20, false);
         Plane out(8, 4, kDataflowU8x1);
         Run(kKernelMemCpy, {float4(16, 8, 0, 0)}, {&picture}, {&out});
         for (uint32_t y = 0; y < 4; ++y)
           for (uint32_t x = 0; x < 8; ++x) EXPECT_EQ(out.U8(x, y), picture.U8(16 + x, 8 + y));
       }},
      {"MemCpy over its own input reads only old values",
       [] {
         Plane plane(6, 1, kDataflowF32x4);
         for (uint32_t x = 0; x < 6; ++x) plane.SetF4(x, 0, float4(static_cast<float>(x)));
         // One plane is both input and output. Texel 3 must get 4, the old value of texel 4,
         // although texel 4 itself becomes 5. Texel 5 would read beyond the right edge and gets
         // the last texel again, so it stays 5.
         Run(kKernelMemCpy, {float4(1, 0, 0, 0)}, {&plane}, {&plane});
         for (uint32_t x = 0; x < 6; ++x) EXPECT_EQ(plane.F4(x, 0).x, x < 5 ? x + 1.0f : 5.0f);
       }},
      {"MvSelect4x4 on identical pictures keeps every vector at cost -16",
       [] {
         KernelInputs in(9);
         const Plane picture = in.Picture(16, 12, false);
         // The unmoved SAD is 0 and the unmoved vector has a bonus of 16, hence the cost of -16.
         // MvCpy2Cpu later clamps such a negative cost to 0.
         const Plane out = MvSelect4x4(picture, picture);
         for (uint32_t y = 0; y < 3; ++y)
           for (uint32_t x = 0; x < 4; ++x) ExpectF4(out.F4(x, y), 1, -16, 0, 0);
       }},
      {"MvSelect4x4 searches from an unmoved SAD of 33, not of 32",
       [] {
         // At 32 the block keeps its vector and costs 32 - 16 = 16. At 33 the search runs and
         // finds a SAD of 0 one sample to the right, recorded as 4 because vectors count samples
         // of the full picture, four for each sample here.
         for (int delta : {33, 32}) {
           const Plane current = Filled(8, 4, 100);
           Plane reference = Filled(8, 4, 100);
           reference.SetU8(0, 0, static_cast<uint8_t>(100 + delta));  // the only difference at (0, 0)
           // One column to the right the blocks match exactly: a search finds it first.
           const float4 out = MvSelect4x4(current, reference).F4(0, 0);
           EXPECT_EQ(out.z, delta == 33 ? 4.0f : 0.0f);
           EXPECT_NEAR(out.y, delta == 33 ? 0.0 : 16.0, 1e-3);
         }
       }},
      {"MvSelect4x4 never leaves the picture at the left and right columns",
       [] {
         // The first block is all 100, but the reference has 100 in column 0 only, so staying put
         // costs 3 columns * 4 rows * 100 = 1200, less the bonus of 16. Stepping left would read
         // repeated edge columns and cost 0, so 1184 shows that those positions are blocked. The
         // last block mirrors this.
         Plane current = Filled(16, 4, 0), reference = Filled(16, 4, 0);
         for (uint32_t y = 0; y < 4; ++y) {
           for (uint32_t x : {0u, 1u, 2u, 3u, 12u, 13u, 14u, 15u}) current.SetU8(x, y, 100);
           reference.SetU8(0, y, 100);
           reference.SetU8(15, y, 100);
         }
         // Outside the picture the edge columns repeat and would match exactly.
         const Plane out = MvSelect4x4(current, reference);
         ExpectF4(out.F4(0, 0), 1, 1184, 0, 0);
         ExpectF4(out.F4(3, 0), 1, 1184, 0, 0);
       }},
      {"MvSelect4x4 ties go to the first in loop order: smaller dx, earlier triple, rows dy, dy + 2, dy + 1",
       [] {
         Plane current = Filled(16, 12, 0), reference = Filled(16, 12, 0);
         for (uint32_t y = 0; y < 8; ++y)
           for (uint32_t x = 8; x < 12; ++x) {
             // A block of 10 against black costs 16 * 10 = 160, while staying on the bright block
             // costs 16 * 245 = 3920. The many displacements that tie at 160 leave the loop order
             // to decide.
             current.SetU8(x, y, 10);
             reference.SetU8(x, y, 255);
           }
         // Every displacement clear of the bright blocks costs 160.
         const Plane out = MvSelect4x4(current, reference);
         // This block starts at sample (8, 4). The winner is dx = -7 and dy = -4, the highest row
         // still inside the picture; times 4 that is (-28, -16).
         ExpectF4(out.F4(2, 1), 1, 160, -28, -16);
         // This block starts at row 0. In the triple from dy = -1, the first row is blocked, and
         // dy + 2 = 1 is tried before dy + 1 = 0, so 1 wins and is recorded as 4.
         ExpectF4(out.F4(2, 0), 1, 160, -28, 4);  // rows above the picture blocked: dy + 2 before dy + 1
       }},
      {"MvSelect8x8 ties: candidate 1, the unmoved vector's bonus of 32, blocked sides",
       [] {
         // Each macroblock adds up a 2x2 square of cost entries, so every candidate costs 4 * 100
         // = 400 unless a row changes it.
         Plane costs[4] = {Records(8, 8, float4(100)), Records(8, 8, float4(100)), Records(8, 8, float4(100)),
                           Records(8, 8, float4(100))};
         // For macroblock (0, 0) the first three components now add up to 40 instead of 400. They
         // would win if the picture edge did not rule them out.
         for (uint32_t y = 0; y < 2; ++y)
           for (uint32_t x = 0; x < 2; ++x) costs[0].SetF4(x, y, float4(10, 10, 10, 100));
         Plane records = Records(4, 4, float4(1, 0, 0, 0));
         // Only this macroblock starts from a moved vector, so it gets no bonus and all its
         // candidates tie at 400. The others keep the zero vector at 400 - 32 = 368.
         records.SetF4(1, 1, float4(1, 0, 6, 6));
         Plane out(4, 4, kDataflowF32x4);
         // The constant is the origin of the last macroblock, (4 - 1) * 16 = 48 in both
         // directions. The four cost planes come first and the records last.
         Run(kKernelMvSelect8x8, {float4(48, 48, 0, 0)}, {&costs[0], &costs[1], &costs[2], &costs[3], &records}, {&out});
         ExpectF4(out.F4(1, 1), 2, 400, 4, 4);
         ExpectF4(out.F4(2, 1), 2, 368, 0, 0);
         ExpectF4(out.F4(0, 0), 2, 368, 0, 0);  // the cheaper candidates 1 to 3 lie left and above
       }},
      {"MvSelect16x16D: level 2 always moves, level 3 only to a cheaper neighbour",
       [] {
         Plane sums = Records(8, 8, float4(250));
         // The second component is the left neighbour. Its sum falls to 249 + 3 * 250 = 999, just
         // below the recorded 1000; the other sums stay at 1000.
         sums.SetF4(4, 2, float4(250, 249, 250, 250));  // the left neighbour of macroblock (2, 1) is 999
         Plane records = Records(4, 4, float4(3, 1000, 0, 0));
         // A level 2 record with cost 5 still moves to a neighbour costing 1000, since its old
         // cost is not compared. The neighbours tie and the first, up, wins.
         records.SetF4(1, 1, float4(2, 5, 0, 0));
         Plane out(4, 4, kDataflowF32x4);
         Run(kKernelMvSelect16x16D, {float4(48, 48, 0, 0)}, {&sums, &records}, {&out});
         ExpectF4(out.F4(1, 1), 3, 1000, 0, -1);
         // At level 3 a neighbour must be strictly cheaper, so a tie at 1000 leaves the vector
         // alone.
         ExpectF4(out.F4(1, 2), 3, 1000, 0, 0);
         ExpectF4(out.F4(2, 1), 3, 999, -1, 0);
       }},
      {"MvSelect16x16D on a one-macroblock picture keeps its vector",
       [] {
         // Any neighbour would cost 4 * 1 = 4 and beat the recorded 7, so keeping the vector shows
         // that all four sides are blocked.
         const Plane sums = Records(2, 2, float4(1));
         for (float level : {1.0f, 3.0f}) {
           const Plane records = Records(1, 1, float4(level, 7, 0, 0));
           Plane out(1, 1, kDataflowF32x4);
           Run(kKernelMvSelect16x16D, {float4(0, 0, 0, 0)}, {&sums, &records}, {&out});
           // With nowhere to move, a level 3 record keeps its cost, while level 1 leaves with
           // 65535. The level written is 3 in both cases.
           ExpectF4(out.F4(0, 0), 3, level == 3 ? 7.0f : 65535.0f, 0, 0);
         }
       }},
      {"MvSelect16x16B keeps a cheaper record",
       [] {
         const Plane sums0 = Records(8, 8, float4(125)), sums1 = Records(8, 8, float4(125));
         // The candidates add up to 4 * 125 = 500 against a recorded cost of 10. The old cost
         // counts here even at level 2, unlike in MvSelect16x16D; only the level changes, to 3.
         const Plane records = Records(4, 4, float4(2, 10, 1.5f, 2));
         Plane out(4, 4, kDataflowF32x4);
         Run(kKernelMvSelect16x16B, {float4(48, 48, 0, 0)}, {&sums0, &sums1, &records}, {&out});
         ExpectF4(out.F4(1, 1), 3, 10, 1.5f, 2);
       }},
      {"Sad4x4Of16x16D and B with the vector (-3.5, 2.5) measure around Q = (4X - 4, 4Y + 2)",
       [] {
         KernelInputs in(21);
         // Q rounds the vector down to whole samples, (-4, 2). For the entry at (1, 1), whose
         // current block starts at (4, 4), Q is (0, 6).
         const Plane records = Records(2, 2, float4(1, 0, -3.5f, 2.5f));
         // Reference rows of one value each: only the rows under Q + (0, -1) give 0 for "up".
         Plane rows(32, 32, kDataflowU8x1), columns(32, 32, kDataflowU8x1);
         for (uint32_t y = 0; y < 32; ++y)
           for (uint32_t x = 0; x < 32; ++x) {
             // The largest value is 31 * 7 + 3 = 220, so nothing wraps in a byte and no two rows
             // or columns are alike. A cost of 0 therefore pins the exact position read.
             rows.SetU8(x, y, static_cast<uint8_t>(y * 7 + 3));
             columns.SetU8(x, y, static_cast<uint8_t>(x * 7 + 3));
           }
         Plane current(32, 32, kDataflowU8x1);
         for (uint32_t y = 0; y < 4; ++y)
           for (uint32_t x = 0; x < 4; ++x) current.SetU8(4 + x, 4 + y, rows.U8(0, 5 + y));  // rows 5.. = 4Y + 2 - 1
         Plane out(8, 8, kDataflowF32x4);
         Run(kKernelSad4x4Of16x16D, {}, {&records, &current, &rows}, {&out});
         EXPECT_EQ(out.F4(1, 1).x, 0.0f);
         EXPECT_GT(out.F4(1, 1).w, 0.0f);
         // Columns of one value: "left" starts at Q.x - 1 = -1, whose column repeats column 0.
         for (uint32_t y = 0; y < 4; ++y)
           for (uint32_t x = 0; x < 4; ++x) current.SetU8(4 + x, 4 + y, columns.U8(x == 0 ? 0 : x - 1, 0));
         // The current block now holds reference columns 0, 0, 1 and 2, which is what x = -1 to 2
         // gives when the edge column repeats.
         Run(kKernelSad4x4Of16x16D, {}, {&records, &current, &columns}, {&out});
         // Q.x = 0: the left candidate starts at -1, which repeats column 0.
         EXPECT_EQ(out.F4(1, 1).y, 0.0f);
         EXPECT_GT(out.F4(1, 1).z, 0.0f);
         // B: with rows of one value the horizontal half samples are the rows under Q itself.
         for (uint32_t y = 0; y < 4; ++y)
           for (uint32_t x = 0; x < 4; ++x) current.SetU8(4 + x, 4 + y, rows.U8(0, 6 + y));
         Plane out1(8, 8, kDataflowF32x4);
         // The current block now holds rows 6 to 9. Averaging two neighbours in a row of one value
         // changes nothing, so both horizontal half positions cost 0, while the third component
         // reads between or beyond those rows and cannot.
         Run(kKernelSad4x4Of16x16B, {}, {&records, &current, &rows}, {&out, &out1});
         EXPECT_EQ(out.F4(1, 1).x, 0.0f);
         EXPECT_EQ(out.F4(1, 1).y, 0.0f);
         EXPECT_GT(out.F4(1, 1).z, 0.0f);
       }},
      {"Sad4x4Of16x16H and V write 65535 in w",
       [] {
         KernelInputs in(3);
         const Plane records = in.Records(2, 2, 8), current = in.Picture(32, 32, true), reference = in.Picture(32, 32, true);
         for (int kernel : {kKernelSad4x4Of16x16H, kKernelSad4x4Of16x16V}) {
           Plane out(8, 8, kDataflowF32x4);
           Run(kernel, {float4(0, 0, 0, 0)}, {&records, &current, &reference}, {&out});
           for (uint32_t y = 0; y < 8; ++y)
             for (uint32_t x = 0; x < 8; ++x) EXPECT_EQ(out.F4(x, y).w, 65535.0f);
         }
       }},
      {"Sum2x2 of 1, 2, 3, 4 is 10",
       [] {
         Plane in(2, 2, kDataflowF32x4);
         // A float4 made from one number has it in all four components, and the kernel adds each
         // component on its own, so all four come out as 10.
         in.SetF4(0, 0, float4(1));
         in.SetF4(1, 0, float4(2));
         in.SetF4(0, 1, float4(3));
         in.SetF4(1, 1, float4(4));
         Plane out(1, 1, kDataflowF32x4);
         Run(kKernelSum2x2, {}, {&in}, {&out});
         ExpectF4(out.F4(0, 0), 10, 10, 10, 10);
       }},
      {"TweakAllCreate pairs macroblocks 4 and 5 and marks the cost unmeasured",
       [] {
         Plane records = Records(6, 1, float4(2, 50, 0, 0));
         // The pair gets the mean of its vectors: (3 + 4) / 2 = 3.5 and (0 + 1) / 2 = 0.5. Each
         // record keeps its own level, but the old costs of 50 and 60 no longer fit the new
         // vector.
         records.SetF4(4, 0, float4(2, 50, 3, 0));
         records.SetF4(5, 0, float4(1, 60, 4, 1));
         Plane out(6, 1, kDataflowF32x4);
         Run(kKernelTweakAllCreate, {float4(1, -4, 0, 1)}, {&records}, {&out});
         ExpectF4(out.F4(4, 0), 2, 65535, 3.5f, 0.5f);
         ExpectF4(out.F4(5, 0), 1, 65535, 3.5f, 0.5f);
       }},
      {"TweakAllSad bands: 1, 2, 3, and 1 for (-0.5, 0); left of column 0 costs 65535",
       [] {
         Plane records(4, 1, kDataflowF32x4);
         // The fractional parts choose the band: a half in x reads band 1, a half in y band 2, and
         // both band 3. The negative -0.5 must count as a half in x too.
         records.SetF4(0, 0, float4(1, 0, 2.5f, 1));
         records.SetF4(1, 0, float4(1, 0, 2, 1.5f));
         records.SetF4(2, 0, float4(1, 0, 2.5f, 1.5f));
         records.SetF4(3, 0, float4(1, 0, -0.5f, 0));
         const uint32_t stride = 20;
         // The bands lie under one another, 20 rows apart, and hold 10, 20, 30 and 40. Against a
         // black current picture a 4x4 block costs 16 times the value, so 320, 480 and 640 name
         // bands 1, 2 and 3.
         Plane bands(64, 4 * stride, kDataflowU8x1);
         for (uint32_t y = 0; y < 4 * stride; ++y)
           for (uint32_t x = 0; x < 64; ++x) bands.SetU8(x, y, static_cast<uint8_t>(10 * (y / stride + 1)));
         const Plane current = Filled(64, 16, 0);
         Plane out(16, 4, kDataflowF32x4);
         Run(kKernelTweakAllSad, {float4(1000, 1000, 0, 0), float4(0, stride, 0, 0)}, {&records, &current, &bands}, {&out});
         EXPECT_EQ(out.F4(1, 1).x, 320.0f);
         EXPECT_EQ(out.F4(5, 1).x, 480.0f);
         EXPECT_EQ(out.F4(9, 1).x, 640.0f);
         EXPECT_EQ(out.F4(13, 1).x, 320.0f);
         EXPECT_EQ(out.F4(12, 1).x, 320.0f);
         Plane first(4, 1, kDataflowF32x4);
         // In macroblock 0 the vector -0.5 starts one sample left of the picture. The same vector
         // in macroblock 3 starts at x = 47 and is measured normally.
         first.SetF4(0, 0, float4(1, 0, -0.5f, 0));
         Run(kKernelTweakAllSad, {float4(1000, 1000, 0, 0), float4(0, stride, 0, 0)}, {&first, &current, &bands}, {&out});
         ExpectF4(out.F4(0, 1), 65535, 65535, 65535, 65535);
       }},
      {"TweakAllSelect with shared vectors accepts only when neither cost grows; the rest keep their records",
       [] {
         Plane records = Records(6, 1, float4(1, 100, 2, 2));
         Plane costs(6, 1, kDataflowF32x4);
         // Against recorded costs of 100, the first pair falls on both sides and is taken. The
         // second has 110 and 95, so the gain of one partner is given up with the loss of the
         // other. The third is equal, and its records read the same whichever is kept.
         const float newCosts[6] = {90, 95, 110, 95, 100, 100};
         for (uint32_t x = 0; x < 6; ++x) costs.SetF4(x, 0, float4(newCosts[x]));
         // The records are both input and output, so a decision on one macroblock must use its
         // partner's old cost, not one already replaced.
         Run(kKernelTweakAllSelect, {float4(1, -4, 0, 1)}, {&records, &costs}, {&records});
         ExpectF4(records.F4(0, 0), 1, 90, 2, 2);
         ExpectF4(records.F4(1, 0), 1, 95, 2, 2);
         ExpectF4(records.F4(2, 0), 1, 100, 2, 2);  // discarded: its cost would grow
         ExpectF4(records.F4(3, 0), 1, 100, 2, 2);  // discarded: its partner's would
         ExpectF4(records.F4(4, 0), 1, 100, 2, 2);
         ExpectF4(records.F4(5, 0), 1, 100, 2, 2);
       }},
  };
  return rows;
}

class KernelValues : public testing::TestWithParam<Device> {};

TEST_P(KernelValues, WorkedValues) {
  ASSERT_EQ(KernelRunner::Get().Problem(), "");
  g_device = GetParam();
  for (const ValueRow& row : Rows()) {
    // The trace adds the row's name to each failure inside it, since the line numbers in the
    // shared helpers do not tell the rows apart.
    SCOPED_TRACE(row.name);
    row.check();
  }
}

// The suffixes must be distinct and made of letters, digits or underscores, as GoogleTest builds
// the test names from them.
INSTANTIATE_TEST_SUITE_P(BothWays, KernelValues, testing::Values(Device::kCpu, Device::kIl),
                         [](const testing::TestParamInfo<Device>& info) {
                           return info.param == Device::kCpu ? std::string("CpuForm") : std::string("IlText");
                         });

}  // namespace
}  // namespace orx::test::gpu
