// The block-distance kernel type's copy, sum, predictor and choice programs: their texts
// (register names, resource counts, refusals, head-room) without a runtime, and their results
// on the software runtime compared with plain sums, medians and an exhaustive argmin.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "tests/gcx-soft/soft_gpu.h"
#include "venc/gpu/hbl/motion/ilgen_vector_choice.h"

namespace orx::hbl::motion {
namespace {

using orx::test::gcxsoft::Plane;
using orx::test::gcxsoft::SoftGpu;

constexpr uint32_t kUint32x4 = 6, kUnorm16x4 = 5, kSnorm16x4 = 10, kFloat32 = 11, kFloat32x4 = 13;

// The search resumes one character after the last hit, so overlapping matches count too.
int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(HblVectorChoiceText, RegisterNames) {
  struct Row { int x, y, w; const char* name; };
  // The expected names fit a 2x2 grouping of positions. The parities of x and y pick the component
  // (odd/even x, even/odd y, both odd z, both even w), and the register is 20 + x/2 + (y/2) times
  // a row stride, 4 at width 5 and 6 at width 8. So (3, 2) at width 5 gives 20 + 1 + 4 = 25 with x
  // odd and y even, r25.x.
  const Row rows[] = {{3, 2, 5, "r25.x"}, {2, 3, 5, "r25.y"}, {0, 0, 5, "r20.w"}, {1, 1, 5, "r20.z"},
                      {4, 0, 8, "r22.w"}, {0, 2, 8, "r26.w"}};
  for (const Row& row : rows) {
    char out[16];
    EXPECT_STREQ(ilgen_regname(row.x, row.y, row.w, out), row.name) << row.x << "," << row.y << "," << row.w;
  }
}

TEST(HblVectorChoiceText, SumShapesOtherThanTwoByTwoTwoByOneOneByTwoAreRefused) {
  struct Row { int sx, sy; int result; };
  const Row rows[] = {{2, 2, 0}, {2, 1, 0}, {1, 2, 0}, {1, 1, -1}, {4, 4, -1}, {2, 0, -1}};
  for (const Row& row : rows) {
    std::vector<char> text(2048);
    EXPECT_EQ(ilgen_sum(text.data(), 2048, row.sx, row.sy, 0), row.result) << row.sx << "x" << row.sy;
    std::string s(text.data());
    if (row.result == 0) {
      EXPECT_EQ(s.find(" il_ps_2_0 "), 0u);
      EXPECT_NE(s.find("ret_dyn \n end \n"), std::string::npos);
    } else {
      // Without this check a text shorter than seven characters would make the start position
      // below wrap round, and substr would throw instead of failing the test.
      ASSERT_GE(s.size(), 7u);
      EXPECT_EQ(s.substr(s.size() - 7), "\n ERROR");
    }
  }
}

TEST(HblVectorChoiceText, ChoiceDeclaresOneDistanceResourcePerEightOrFourSads) {
  struct Row { int numSad, normout, distanceResources, constants; };
  // Constants are four fixed ones plus one for two candidate offsets, rounded up. Nine candidates
  // in the eight-SAD form need 2 distance resources and 4 + 5 = 9 constants; five in the four-SAD
  // form need 2 resources and 4 + 3 = 7 constants. The 3 added in the check below stands for the
  // resources i0 to i2, which do not depend on the candidate count.
  const Row rows[] = {{8, 0, 1, 8}, {9, 0, 2, 9}, {1, 0, 1, 5}, {32, 0, 4, 20}, {4, 1, 1, 6}, {5, 1, 2, 7}, {20, 1, 5, 14}};
  for (const Row& row : rows) {
    std::vector<char> text(65536);
    ASSERT_EQ(ilgen_findbestmv(text.data(), 65536, row.numSad, row.normout), 0);
    std::string s(text.data());
    EXPECT_EQ(Count(s, "dcl_resource_id("), 3 + row.distanceResources) << row.numSad;
    EXPECT_NE(s.find("dcl_cb cb0[" + std::to_string(row.constants) + "]"), std::string::npos) << row.numSad;
  }
  // The eight-SAD form takes 1 to 32 candidates, so both neighbours of that range are refused. In
  // the four-SAD form 21 candidates would need 6 distance resources, and with the three fixed ones
  // that makes 9.
  std::vector<char> text(65536);
  EXPECT_EQ(ilgen_findbestmv(text.data(), 65536, 0, 0), -1);
  EXPECT_EQ(ilgen_findbestmv(text.data(), 65536, 33, 0), -1);
  // Programs read at most eight resources: the four-SAD form takes at most 20 candidates.
  EXPECT_EQ(ilgen_findbestmv(text.data(), 65536, 21, 1), -1);
}

// Every generator's text stays inside its buffer: a buffer too small answers -1 and keeps a
// prefix of the full text (the buffers are exactly the size given, so ASan sees any overrun).
TEST(HblVectorChoiceText, ShortBuffersAnswerMinusOneWithAPrefixAndNoOverrun) {
  // The lambdas capture nothing, so they convert to one plain function pointer type and hide the
  // generators' differing extra arguments.
  struct Row { const char* name; int (*generate)(char*, int32_t); };
  const Row rows[] = {
      {"copy", [](char* t, int32_t n) { return ilgen_copy(t, n); }},
      {"sum", [](char* t, int32_t n) { return ilgen_sum(t, n, 2, 2, 1); }},
      {"aggregate", [](char* t, int32_t n) { return ilgen_aggregate(t, n, 3); }},
      {"computemvpred", [](char* t, int32_t n) { return ilgen_computemvpred(t, n, 1, 1); }},
      {"findbestmv", [](char* t, int32_t n) { return ilgen_findbestmv(t, n, 32, 0); }},
  };
  for (const Row& row : rows) {
    std::vector<char> full(65536);
    ASSERT_EQ(row.generate(full.data(), 65536), 0) << row.name;
    const std::string whole(full.data());
    for (int32_t size : {1, 1023, 1100, 1500, 2048, 3000}) {
      std::vector<char> text(static_cast<size_t>(size));
      int result = row.generate(text.data(), size);
      // strnlen stops at the end of the buffer, so a text left without its terminator gives a
      // length equal to the buffer size and fails the next check.
      const std::string s(text.data(), strnlen(text.data(), text.size()));
      ASSERT_LT(s.size(), text.size()) << row.name << " " << size;
      EXPECT_EQ(whole.compare(0, s.size(), s), 0) << row.name << " " << size;
      // A text as long as the buffer leaves no room for the terminator and must be refused. The
      // reverse is not demanded: a generator may also refuse a buffer that would just have held
      // its text, but an answer of 0 must come with the complete text.
      if (static_cast<int32_t>(whole.size()) >= size) {
        EXPECT_EQ(result, -1) << row.name << " " << size;
      }
      if (result == 0) {
        EXPECT_EQ(s, whole) << row.name << " " << size;
      }
    }
  }
  // The choice program passes 1024 characters before its candidates are done.
  std::vector<char> text(2048);
  EXPECT_EQ(ilgen_findbestmv(text.data(), 2048, 8, 0), -1);
}

TEST(HblVectorChoiceText, CopyIsTheOnlyProgramWithoutRetDyn) {
  std::vector<char> text(2048);
  ASSERT_EQ(ilgen_copy(text.data(), 2048), 0);
  std::string s(text.data());
  EXPECT_EQ(s.find(" il_ps_2_0 "), 0u);
  EXPECT_EQ(s.find("ret_dyn"), std::string::npos);
  EXPECT_EQ(s.substr(s.size() - 6), " end \n");
}

// ---- executed on the software runtime ----

uint16_t* Halves(const Plane& p, uint32_t x, uint32_t y) { return reinterpret_cast<uint16_t*>(p.Element(x, y)); }
// Components 0 to 3 are x, y, distance and cost in a vector record. In the predictor plane they
// are the vector's x and y followed by the predictor's x and y.
int16_t* Record(const Plane& p, uint32_t x, uint32_t y) { return reinterpret_cast<int16_t*>(p.Element(x, y)); }
float* Float(const Plane& p, uint32_t x, uint32_t y) { return reinterpret_cast<float*>(p.Element(x, y)); }

TEST(HblVectorChoiceRun, SumsEqualPlainSumsInBothForms) {
  struct Row { int sx, sy; };
  const Row rows[] = {{2, 2}, {2, 1}, {1, 2}};
  // A fixed seed, with the raw output reduced by a remainder, gives the same inputs in every run.
  std::mt19937 random(7);
  for (const Row& row : rows) {
    for (int normout : {0, 1}) {
      SoftGpu gpu;
      // The output has one element per summed group: 2x2 turns 16x12 into 8x6, and 1x2 turns it
      // into 16x6.
      const uint32_t w = 16, h = 12, ow = w / row.sx, oh = h / row.sy;
      const uint32_t format = normout != 0 ? kUnorm16x4 : kUint32x4;
      Plane in = gpu.NewPlane(w, h, format), out = gpu.NewPlane(ow, oh, format);
      // SADs of 4x4 blocks are at most 16 x 255 = 4080; the first two rows hold that bound.
      for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
          for (int c = 0; c < 8; ++c) {
            uint16_t v = y < 2 ? 4080 : static_cast<uint16_t>(random() % 4081);
            // An element of this form has just four halves, so the writes stop at c = 3. Values
            // for the other four are still drawn.
            if (normout != 0 && c < 4) Halves(in, x, y)[c] = v;
            if (normout == 0) Halves(in, x, y)[c] = v;  // two SADs per word, low half first
          }
      std::vector<char> text(2048);
      ASSERT_EQ(ilgen_sum(text.data(), 2048, row.sx, row.sy, normout), 0);
      uint32_t module = gpu.Load(text.data());
      ASSERT_NE(module, 0u);
      gpu.Bind(module, "i0", in);
      gpu.Bind(module, "o0", out);
      ASSERT_EQ(gpu.Run(module, 0, 0, ow, oh), 0);
      for (uint32_t y = 0; y < oh; ++y)
        for (uint32_t x = 0; x < ow; ++x)
          for (int c = 0; c < (normout != 0 ? 4 : 8); ++c) {
            uint32_t sum = 0;
            for (int dy = 0; dy < row.sy; ++dy)
              for (int dx = 0; dx < row.sx; ++dx) sum += Halves(in, x * row.sx + dx, y * row.sy + dy)[c];
            // These inputs stay under the limit, as the largest sum is 4 x 4080 = 16320. In the
            // other form the same bound means that no low half carries into the high half of its
            // word.
            if (normout != 0) sum = std::min(sum, 65535u);  // the four-SAD form saturates at 65535
            ASSERT_EQ(Halves(out, x, y)[c], sum) << row.sx << "x" << row.sy << " form " << normout << " at " << x << "," << y;
          }
      if (row.sx == 2 && row.sy == 2 && normout == 0) {
        // Output (3, 0) covers input columns 6 and 7 of rows 0 and 1, which all hold the bound: 4
        // x 4080 = 16320.
        EXPECT_EQ(Halves(out, 3, 0)[5], 16320);
      }
    }
  }
}

// Vector records in whole units: (x, y, distance, cost).
struct Vec { int x, y, dist, cost; };

void SetRecord(const Plane& p, uint32_t x, uint32_t y, int a, int b, int c, int d) {
  int16_t* r = Record(p, x, y);
  r[0] = static_cast<int16_t>(a), r[1] = static_cast<int16_t>(b), r[2] = static_cast<int16_t>(c), r[3] = static_cast<int16_t>(d);
}

// The mean of the middle two of four (whole: the tests give even sums).
int MiddleMean(int a, int b, int c, int d) { return (a + b + c + d - std::min({a, b, c, d}) - std::max({a, b, c, d})) / 2; }

// Holds the planes, table and constants for the predictor program on an 8x6 picture. A test fills
// records (and the scales in cb if wanted), calls Run(), then reads out and pred. The gpu member
// must stay declared first, because the initialisers of the planes use it and members are
// initialised in declaration order.
struct PredictorRun {
  static constexpr uint32_t w = 8, h = 6;
  static constexpr float lambda = 3.0f, bias = 7.0f;
  SoftGpu gpu;
  Plane records = gpu.NewPlane(w, h, kSnorm16x4), table = gpu.NewPlane(64, 64, kFloat32);
  Plane out = gpu.NewPlane(w, h, kSnorm16x4), pred = gpu.NewPlane(w, h, kSnorm16x4), cb = gpu.NewLinear(4, kFloat32x4);

  PredictorRun() {
    // The table treats its two axes differently, so swapped coordinates show up: (3, 1) holds 11
    // but (1, 3) holds 7.
    for (uint32_t y = 0; y < 64; ++y)
      for (uint32_t x = 0; x < 64; ++x) *Float(table, x, y) = static_cast<float>(x * x + 2 * y);
    // The buffer is four constants of four floats, so floats 12 and 13 are cb0[3].x and cb0[3].y.
    float* c = Float(cb, 0, 0);
    std::fill(c, c + 16, 0.0f);
    c[12] = lambda, c[13] = bias;
  }
  // With scaleMv 0 the scales in cb stay zero and the vectors come out as they went in. Callers
  // that pass 1 must set floats 2 and 3 first.
  void Run(int32_t scaleMv = 0) {
    std::vector<char> text(32768);
    ASSERT_EQ(ilgen_computemvpred(text.data(), 32768, scaleMv, 0), 0);
    uint32_t module = gpu.Load(text.data());
    ASSERT_NE(module, 0u);
    gpu.Bind(module, "i0", records), gpu.Bind(module, "i1", table), gpu.Bind(module, "cb0", cb);
    gpu.Bind(module, "o0", out), gpu.Bind(module, "o1", pred);
    ASSERT_EQ(gpu.Run(module, 0, 0, w, h), 0);
  }
  // Fetches outside the picture fall back on the edge record.
  int At(int x, int y, int c) {
    // For example At(-1, 2, c) reads the record at (0, 2).
    x = std::clamp(x, 0, static_cast<int>(w) - 1), y = std::clamp(y, 0, static_cast<int>(h) - 1);
    return Record(records, x, y)[c];
  }
};

TEST(HblVectorChoiceRun, PredictorOfNeighboursOneFourTwoEightIsThree) {
  PredictorRun run;
  for (uint32_t y = 0; y < run.h; ++y)
    for (uint32_t x = 0; x < run.w; ++x) SetRecord(run.records, x, y, 0, 0, 0, 0);
  // The block at (3, 2) sees 1 above, 4 to the left, 2 to the right and 8 below. Dropping the
  // smallest and largest leaves 4 and 2, whose mean is 3; a plain mean of the four would be 3.75.
  // The block's own record is zero and takes no part.
  SetRecord(run.records, 3, 1, 1, 0, 0, 0), SetRecord(run.records, 2, 2, 4, 0, 0, 0);
  SetRecord(run.records, 4, 2, 2, 0, 0, 0), SetRecord(run.records, 3, 3, 8, 0, 0, 0);
  run.Run();
  EXPECT_EQ(Record(run.pred, 3, 2)[2], 3);
  EXPECT_EQ(Record(run.pred, 3, 2)[3], 0);
}

// Cost = bias + distance + lambda x table(|vector - predictor|), all in whole units (the table
// address is the whole-unit difference, the cost compares with the choice program's costs).
TEST(HblVectorChoiceRun, PredictorIsThePlainMedianAndTheCostIsInWholeUnits) {
  PredictorRun run;
  std::mt19937 random(11);
  // Components are even numbers from -20 to 20, so the middle two always add up to an even sum and
  // halving is exact.
  for (uint32_t y = 0; y < run.h; ++y)
    for (uint32_t x = 0; x < run.w; ++x)
      SetRecord(run.records, x, y, (static_cast<int>(random() % 21) - 10) * 2, (static_cast<int>(random() % 21) - 10) * 2,
                static_cast<int>(random() % 3000), 0);
  run.Run();
  for (int y = 0; y < static_cast<int>(run.h); ++y)
    for (int x = 0; x < static_cast<int>(run.w); ++x) {
      int px = MiddleMean(run.At(x, y - 1, 0), run.At(x - 1, y, 0), run.At(x + 1, y, 0), run.At(x, y + 1, 0));
      int py = MiddleMean(run.At(x, y - 1, 1), run.At(x - 1, y, 1), run.At(x + 1, y, 1), run.At(x, y + 1, 1));
      ASSERT_EQ(Record(run.pred, x, y)[2], px) << x << "," << y;
      ASSERT_EQ(Record(run.pred, x, y)[3], py) << x << "," << y;
      // Vectors and predictors both lie within -20 to 20, so the differences reach at most 40 and
      // stay inside the 64x64 table.
      int tx = std::abs(run.At(x, y, 0) - px), ty = std::abs(run.At(x, y, 1) - py);
      // With differences 2 and 4 and a distance of 100 the cost is 7 + 100 + 3 x (4 + 8) = 143.
      // The largest possible here is 7 + 2999 + 3 x (1600 + 80) = 8046, below the 16-bit limit
      // applied in the check.
      int cost = static_cast<int>(run.bias) + run.At(x, y, 2) + static_cast<int>(run.lambda) * (tx * tx + 2 * ty);
      ASSERT_EQ(Record(run.out, x, y)[3], std::min(cost, 32767)) << x << "," << y;
      ASSERT_EQ(Record(run.out, x, y)[0], run.At(x, y, 0));
      ASSERT_EQ(Record(run.out, x, y)[2], run.At(x, y, 2));
    }
}

// Rescaled vectors that fall between whole units are floored as the distance programs floor
// their positions, so the vector kept and the choice's base are the measured position.
TEST(HblVectorChoiceRun, RescaledVectorsAreFlooredLikeTheDistancePositions) {
  struct Row { float scale; int vector, expected; };
  // Halves and quarters tell flooring from its alternatives: -3 x 0.5 = -1.5 must give -2 where
  // truncation gives -1, and 7 x 0.25 = 1.75 must give 1 where rounding gives 2. The factors 2 and
  // 4 give whole results that must pass through unchanged.
  const Row rows[] = {{0.5f, 3, 1}, {0.5f, -3, -2}, {0.5f, -1, -1}, {0.5f, 6, 3}, {0.25f, 7, 1},
                      {0.25f, -7, -2}, {2.0f, -5, -10}, {4.0f, 3, 12}};
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.vector) + " x " + std::to_string(row.scale));
    PredictorRun run;
    for (uint32_t y = 0; y < run.h; ++y)
      for (uint32_t x = 0; x < run.w; ++x) SetRecord(run.records, x, y, row.vector, -row.vector, 0, 0);
    float* c = Float(run.cb, 0, 0);
    // Floats 2 and 3 are cb0[0].z and cb0[0].w, the scales for x and y.
    c[2] = c[3] = row.scale;
    run.Run(1);
    // The y component carries the negated vector, so a row tests both signs at once: 3 x 0.5 gives
    // 1 in x and -2 in y.
    const int expectedY = static_cast<int>(std::floor(static_cast<float>(-row.vector) * row.scale));
    EXPECT_EQ(Record(run.out, 3, 2)[0], row.expected);
    EXPECT_EQ(Record(run.out, 3, 2)[1], expectedY);
    // The rescaled vector must be the same in both outputs, since the choice program takes its
    // base from the first two components of the predictor plane.
    EXPECT_EQ(Record(run.pred, 3, 2)[0], row.expected);
    EXPECT_EQ(Record(run.pred, 3, 2)[1], expectedY);
  }
}

// The choice against an exhaustive argmin of lambda x table(|base - predictor + o|) + SAD over
// the incoming vector and the candidates, strictly cheaper winning, in both SAD forms.
TEST(HblVectorChoiceRun, ChoiceEqualsTheExhaustiveArgminInWholeUnits) {
  struct Row { int numSad, normout; };
  // The counts cover a full resource (8, 4), one candidate spilling into a second (9), a partly
  // filled last resource (30, 15) and the largest count of either form (32, 20).
  const Row rows[] = {{8, 0}, {9, 0}, {30, 0}, {32, 0}, {4, 1}, {15, 1}, {20, 1}};
  std::mt19937 random(5);
  for (const Row& row : rows) {
    SoftGpu gpu;
    const uint32_t w = 8, h = 6;
    // Rounded up, so 30 candidates at eight per resource and 15 at four per resource both need 4
    // planes.
    const int resources = row.normout != 0 ? (row.numSad + 3) / 4 : (row.numSad + 7) / 8;
    Plane records = gpu.NewPlane(w, h, kSnorm16x4), preds = gpu.NewPlane(w, h, kSnorm16x4);
    Plane table = gpu.NewPlane(64, 64, kFloat32), out = gpu.NewPlane(w, h, kSnorm16x4);
    Plane cb = gpu.NewLinear(static_cast<uint32_t>((row.numSad + 1) / 2 + 4), kFloat32x4);
    std::vector<Plane> sads;
    for (int k = 0; k < resources; ++k) sads.push_back(gpu.NewPlane(w, h, row.normout != 0 ? kUnorm16x4 : kUint32x4));
    // The table repeats with period 7, so a larger difference can cost less and many differences
    // cost the same.
    for (uint32_t y = 0; y < 64; ++y)
      for (uint32_t x = 0; x < 64; ++x) *Float(table, x, y) = static_cast<float>((x + y) % 7);
    const float lambda = 4.0f;
    float* c = Float(cb, 0, 0);
    std::fill(c, c + 4 * ((row.numSad + 1) / 2 + 4), 0.0f);
    c[12] = lambda;
    std::vector<int> ox(row.numSad), oy(row.numSad);
    for (int i = 0; i < row.numSad; ++i) {
      ox[i] = static_cast<int>(random() % 9) - 4, oy[i] = static_cast<int>(random() % 9) - 4;
      // Offsets start at cb0[4], two pairs to a constant. Candidate 5 uses floats 26 and 27, which
      // are cb0[6].z and cb0[6].w.
      c[16 + 2 * i] = static_cast<float>(ox[i]), c[16 + 2 * i + 1] = static_cast<float>(oy[i]);
    }
    std::vector<int> sad(static_cast<size_t>(w * h * row.numSad));
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x) {
        // Few distinct SADs, so equal costs (ties) are common.
        for (int i = 0; i < row.numSad; ++i) {
          int s = static_cast<int>(random() % 6) * 10;
          sad[(y * w + x) * row.numSad + i] = s;
          // The shift picks the plane and the mask the half within it: candidate 13 is half 1 of
          // plane 3 here, and half 5 of plane 1 in the eight-SAD form.
          if (row.normout != 0) Halves(sads[i >> 2], x, y)[i & 3] = static_cast<uint16_t>(s);
          else Halves(sads[i >> 3], x, y)[i & 7] = static_cast<uint16_t>(s);
        }
        // The incoming distance of 100 lies above all candidate SADs (at most 50), so the output
        // distance shows whether the incoming vector was kept. Incoming costs of 0 to 59 overlap
        // the candidates' 0 to 74, so either side can win.
        SetRecord(records, x, y, static_cast<int>(random() % 9) - 4, static_cast<int>(random() % 9) - 4, 100,
                  static_cast<int>(random() % 60));
        // The first pair is the base to which offsets are added, the second the predictor. The
        // base is drawn apart from the record's vector, so a program that mixes up the two does
        // not match.
        SetRecord(preds, x, y, static_cast<int>(random() % 9) - 4, static_cast<int>(random() % 9) - 4,
                  static_cast<int>(random() % 9) - 4, static_cast<int>(random() % 9) - 4);
      }
    std::vector<char> text(65536);
    ASSERT_EQ(ilgen_findbestmv(text.data(), 65536, row.numSad, row.normout), 0);
    uint32_t module = gpu.Load(text.data());
    ASSERT_NE(module, 0u);
    gpu.Bind(module, "i0", records), gpu.Bind(module, "i1", table), gpu.Bind(module, "i2", preds);
    // Distance planes follow the three fixed inputs, so plane k is bound as i3 + k, in candidate
    // order.
    for (int k = 0; k < resources; ++k) gpu.Bind(module, "i" + std::to_string(3 + k), sads[k]);
    gpu.Bind(module, "cb0", cb), gpu.Bind(module, "o0", out);
    ASSERT_EQ(gpu.Run(module, 0, 0, w, h), 0);
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x) {
        const int16_t* r = Record(records, x, y);
        const int16_t* p = Record(preds, x, y);
        int bx = r[0], by = r[1], bd = r[2], bc = r[3];
        for (int i = 0; i < row.numSad; ++i) {
          // The table address is the candidate's distance from the predictor: base 1, predictor 3
          // and offset -2 give |1 - 3 - 2| = 4. It is at most 12 on either axis.
          int tx = std::abs(p[0] - p[2] + ox[i]), ty = std::abs(p[1] - p[3] + oy[i]);
          int s = sad[(y * w + x) * row.numSad + i];
          int cost = static_cast<int>(lambda) * ((tx + ty) % 7) + s;
          // Slots are tried in rising order and must be strictly cheaper, so the incoming vector
          // wins a tie, then the lower slot. Differences 4 and 5 look up 9 % 7 = 2, and with a SAD
          // of 30 cost 4 x 2 + 30 = 38: that replaces an incoming 40 but not an incoming 38.
          if (cost < bc) bx = p[0] + ox[i], by = p[1] + oy[i], bd = s, bc = cost;
        }
        const int16_t* o = Record(out, x, y);
        ASSERT_EQ(o[0], bx) << row.numSad << "/" << row.normout << " at " << x << "," << y;
        ASSERT_EQ(o[1], by) << row.numSad << "/" << row.normout << " at " << x << "," << y;
        ASSERT_EQ(o[2], bd) << row.numSad << "/" << row.normout << " at " << x << "," << y;
        ASSERT_EQ(o[3], bc) << row.numSad << "/" << row.normout << " at " << x << "," << y;
      }
  }
}

}  // namespace
}  // namespace orx::hbl::motion

namespace orx::hbl::motion {
namespace {

// One block, a zero cost table: the cost is the SAD, so the rows set up exact ties.
TEST(HblVectorChoiceRun, TiesKeepTheIncomingVectorThenTheLowerSlot) {
  struct Row {
    const char* name;
    int sads[8];
    int incomingCost;
    int chosen;  // candidate slot, or -1 for the incoming vector
  };
  // In the second row the cheapest candidates cost 10, the same as the incoming vector, which
  // therefore stays; in the third, 9 in slot 5 is just enough to win. The last row puts the winner
  // in slot 7, the final half of the last distance plane in both forms.
  const Row rows[] = {
      {"candidates 2 and 5 tie lowest", {50, 40, 10, 30, 20, 10, 60, 70}, 100, 2},
      {"a candidate equals the incoming cost", {50, 40, 10, 30, 20, 10, 60, 70}, 10, -1},
      {"one below the incoming cost", {50, 40, 10, 30, 20, 9, 60, 70}, 10, 5},
      {"the last slot", {50, 40, 10, 30, 20, 10, 60, 0}, 1, 7},
  };
  for (int normout : {0, 1}) {
    for (const Row& row : rows) {
      SoftGpu gpu;
      Plane records = gpu.NewPlane(1, 1, kSnorm16x4), preds = gpu.NewPlane(1, 1, kSnorm16x4);
      Plane table = gpu.NewPlane(64, 64, kFloat32), out = gpu.NewPlane(1, 1, kSnorm16x4);
      Plane cb = gpu.NewLinear(8, kFloat32x4);
      std::vector<Plane> sads;
      for (int k = 0; k < (normout != 0 ? 2 : 1); ++k) sads.push_back(gpu.NewPlane(1, 1, normout != 0 ? kUnorm16x4 : kUint32x4));
      for (uint32_t y = 0; y < 64; ++y)
        for (uint32_t x = 0; x < 64; ++x) *Float(table, x, y) = 0.0f;
      float* c = Float(cb, 0, 0);
      std::fill(c, c + 32, 0.0f);
      c[12] = 5.0f;
      for (int i = 0; i < 8; ++i) {
        // Offsets differ in every slot, so the output vector names the winner: slot 5 has offset
        // (6, -5) and from base (1, 2) gives (7, -3).
        c[16 + 2 * i] = static_cast<float>(i + 1), c[16 + 2 * i + 1] = static_cast<float>(-i);
        if (normout != 0) Halves(sads[i >> 2], 0, 0)[i & 3] = static_cast<uint16_t>(row.sads[i]);
        else Halves(sads[0], 0, 0)[i] = static_cast<uint16_t>(row.sads[i]);
      }
      // Neither the vector (3, 4) nor the distance 99 can come from a candidate, so a kept record
      // is recognised by them.
      SetRecord(records, 0, 0, 3, 4, 99, row.incomingCost);
      SetRecord(preds, 0, 0, 1, 2, 0, 0);  // base (1, 2)
      std::vector<char> text(65536);
      ASSERT_EQ(ilgen_findbestmv(text.data(), 65536, 8, normout), 0);
      uint32_t module = gpu.Load(text.data());
      ASSERT_NE(module, 0u);
      gpu.Bind(module, "i0", records), gpu.Bind(module, "i1", table), gpu.Bind(module, "i2", preds);
      for (size_t k = 0; k < sads.size(); ++k) gpu.Bind(module, "i" + std::to_string(3 + k), sads[k]);
      gpu.Bind(module, "cb0", cb), gpu.Bind(module, "o0", out);
      ASSERT_EQ(gpu.Run(module, 0, 0, 1, 1), 0);
      const int16_t* o = Record(out, 0, 0);
      const int ex = row.chosen < 0 ? 3 : 1 + row.chosen + 1, ey = row.chosen < 0 ? 4 : 2 - row.chosen;
      const int ed = row.chosen < 0 ? 99 : row.sads[row.chosen];
      const int ec = row.chosen < 0 ? row.incomingCost : row.sads[row.chosen];
      EXPECT_EQ(o[0], ex) << row.name << " form " << normout;
      EXPECT_EQ(o[1], ey) << row.name << " form " << normout;
      EXPECT_EQ(o[2], ed) << row.name << " form " << normout;
      EXPECT_EQ(o[3], ec) << row.name << " form " << normout;
    }
  }
}

}  // namespace
}  // namespace orx::hbl::motion

namespace orx::hbl::motion {
namespace {

// Element (X, Y) of plane `index` lands at X x cb0[2].x + Y x cb0[2].y + index x cb0[2].z +
// cb0[2].w of the global buffer; nothing else there changes.
TEST(HblVectorChoiceRun, AggregateWritesEachElementAtItsGlobalIndex) {
  struct Row { int index; float size, pitch, planePitch, offset; };
  // The first row packs the elements into units 0 to 11. The last leaves gaps between elements and
  // rows: element (3, 2) lands at 3 x 2 + 2 x 9 + 1 x 30 + 3 = 57. All targets are distinct and
  // below the 128 units of the buffer.
  const Row rows[] = {{0, 1, 4, 12, 0}, {2, 1, 4, 12, 5}, {1, 2, 9, 30, 3}};
  for (const Row& row : rows) {
    SoftGpu gpu;
    Plane in = gpu.NewPlane(4, 3, kUint32x4), global = gpu.NewLinear(128, kUint32x4), cb = gpu.NewLinear(3, kFloat32x4);
    for (uint32_t y = 0; y < 3; ++y)
      for (uint32_t x = 0; x < 4; ++x)
        for (int c = 0; c < 4; ++c) reinterpret_cast<uint32_t*>(in.Element(x, y))[c] = 0x01000000u * (c + 1) + y * 16 + x;
    // Input words have a top byte of 1 to 4, so this fill pattern cannot be mistaken for a written
    // element.
    std::memset(global.data, 0xEE, 128 * 16);
    float* c = Float(cb, 0, 0);
    std::fill(c, c + 12, 0.0f);
    c[8] = row.size, c[9] = row.pitch, c[10] = row.planePitch, c[11] = row.offset;
    std::vector<char> text(2048);
    // The plane index is fixed in the program text, while size, pitches and offset come from the
    // constants at run time.
    ASSERT_EQ(ilgen_aggregate(text.data(), 2048, row.index), 0);
    uint32_t module = gpu.Load(text.data());
    ASSERT_NE(module, 0u);
    gpu.Bind(module, "i0", in), gpu.Bind(module, "cb0", cb), gpu.Bind(module, "g[]", global);
    ASSERT_EQ(gpu.Run(module, 0, 0, 4, 3), 0);
    // Maps a global unit back to the element expected there, stored as y x 4 + x, so 6 means (2,
    // 1). Units left at -1 must still hold the fill pattern.
    std::vector<int> source(128, -1);
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 4; ++x)
        source[static_cast<size_t>(x * row.size + y * row.pitch + row.index * row.planePitch + row.offset)] = y * 4 + x;
    // The whole buffer is walked, not just the targets, so a stray write fails the test too.
    for (int g = 0; g < 128; ++g) {
      const uint32_t* e = reinterpret_cast<const uint32_t*>(global.data + g * 16);
      for (int k = 0; k < 4; ++k) {
        uint32_t expected = source[g] < 0 ? 0xEEEEEEEEu
                                          : reinterpret_cast<const uint32_t*>(in.Element(source[g] % 4, source[g] / 4))[k];
        ASSERT_EQ(e[k], expected) << "index " << row.index << " unit " << g;
      }
    }
  }
}

}  // namespace
}  // namespace orx::hbl::motion
