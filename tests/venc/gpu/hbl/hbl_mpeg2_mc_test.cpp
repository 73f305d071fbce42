// MPEG-2 motion compensation on the software runtime: the generator's thread arrangement, the
// kernel's message tables, and every mode against the half-sample prediction of ISO/IEC 13818-2
// (clause 7.6) computed here on random pictures, vectors and residues.
#include <gtest/gtest.h>

#include <algorithm>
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

// Marks a vector as absent when it stands in the x component; the y component is not looked at. It
// lies far outside the -16..16 range of the random vectors, so none of them can equal it by
// chance.
constexpr int16_t kMissing = -32767;

TEST(HblMpeg2McProgram, ThreadArrangement) {
  struct Case {
    int32_t threads, segments, width16, pitch;
    const char* expected;  // a piece of the text, or the error text ending it
    bool fails;
  };
  // The literal holds segments - 1 and threads / segments - 1: 64 / 4 = 16 gives 15 and 32 / 4 = 8
  // gives 7. The refused cases each change one value of the first: threads, segments or width.
  const Case cases[] = {
      {64, 4, 720, 768, " dcl_literal l11, 3, 15, ", false},  // R = 16
      {32, 4, 64, 256, " dcl_literal l11, 3, 7, ", false},
      {48, 4, 720, 768, "ERROR-2: invalid parameters\n", true},
      {64, 3, 720, 768, "ERROR-2: invalid parameters\n", true},
      {8, 4, 720, 768, "ERROR-1: invalid parameters\n", true},
      {64, 4, 8, 768, "ERROR-1: invalid parameters\n", true},
  };
  for (const Case& c : cases) {
    std::vector<char> text(32768, 'x');
    int32_t result = vdec::ilgen_mpeg2_mc(text.data(), 32768, c.width16, c.pitch, 16, c.threads, c.segments, 0);
    std::string s(text.data());
    EXPECT_EQ(result, c.fails ? -1 : 0) << c.threads;
    if (c.fails) {
      // Only the ending is compared, since the error text may follow program text already written.
      // The min avoids a wrapped subtraction when the text is shorter than expected.
      EXPECT_EQ(s.substr(s.size() - std::min(s.size(), std::strlen(c.expected))), c.expected) << c.threads;
    } else {
      EXPECT_NE(s.find(c.expected), std::string::npos) << c.threads;
    }
  }
}

// One picture's planes for one mode: the reconstruction, residues, vectors and references.
struct McPicture {
  int32_t width = 0;  // bytes per row (luma pixels, or interleaved chroma samples)
  int32_t rows = 0;
  std::vector<uint8_t> ref[2];
  std::vector<int16_t> residue;  // width per row
  std::vector<int16_t> vectors;  // per macroblock: v0x, v0y, v1x, v1y
};

// Coordinates outside the plane are clamped to its edge, so a vector pointing out of the picture
// repeats the border samples. Prediction depends on this, as it also reads neighbours it may not
// use.
uint8_t Sample(const std::vector<uint8_t>& plane, int32_t width, int32_t rows, int32_t x, int32_t y) {
  return plane[static_cast<size_t>(std::clamp(y, 0, rows - 1)) * width + std::clamp(x, 0, width - 1)];
}

// The half-sample prediction of one reference at byte (x, y); chroma steps over the other
// component and uses the luma vector halved toward zero.
int32_t Prediction(const McPicture& p, int32_t ref, bool chroma, int32_t x, int32_t y, int32_t vx, int32_t vy) {
  // Division truncates toward zero, unlike the shift below: a luma vector of -3 becomes -1 for
  // chroma, where a shift would give -2.
  if (chroma) vx /= 2, vy /= 2;
  // The shift rounds down and the lowest bit is the half step, which together keep negative
  // vectors right: -3 gives -2 and a half, that is -1.5 samples.
  int32_t ix = vx >> 1, iy = vy >> 1, hx = vx & 1, hy = vy & 1;
  int32_t step = chroma ? 2 : 1;
  int32_t px = x + ix * step, py = y + iy;
  const auto& r = p.ref[ref];
  int32_t a = Sample(r, p.width, p.rows, px, py), b = Sample(r, p.width, p.rows, px + step, py);
  int32_t c = Sample(r, p.width, p.rows, px, py + 1), d = Sample(r, p.width, p.rows, px + step, py + 1);
  // Averages round halves up, as the added 2 and 1 show: samples 1 and 2 give (1 + 2 + 1) >> 1 =
  // 2.
  if (hx && hy) return (a + b + c + d + 2) >> 2;
  if (hx) return (a + b + 1) >> 1;
  if (hy) return (a + c + 1) >> 1;
  return a;
}

// Computes the expected picture independently of the kernel. Odd modes are chroma. Modes 0 and 1
// use the first vector only, 2 and 3 may use both, and from 4 on no vector is read, so the residue
// is added to 128.
std::vector<uint8_t> Reconstruct(const McPicture& p, int32_t mode) {
  const bool chroma = (mode & 1) != 0;
  std::vector<uint8_t> out(static_cast<size_t>(p.width) * p.rows);
  for (int32_t y = 0; y < p.rows; ++y) {
    for (int32_t x = 0; x < p.width; ++x) {
      // A macroblock covers 16 bytes of a row in both cases, because the two chroma components are
      // interleaved, but only 8 rows of chroma.
      int32_t mb = (y / (chroma ? 8 : 16)) * (p.width / 16) + x / 16;
      const int16_t* v = &p.vectors[static_cast<size_t>(mb) * 4];
      int32_t pred = 128;
      if (mode < 4) {
        bool first = v[0] != kMissing, second = mode >= 2 && v[2] != kMissing;
        int32_t a = first ? Prediction(p, 0, chroma, x, y, v[0], v[1]) : 0;
        int32_t b = second ? Prediction(p, 1, chroma, x, y, v[2], v[3]) : 0;
        // Both predictions are already rounded when they are averaged, and the average rounds up
        // again. Combining the steps into one sum would give different values.
        if (first && second) pred = (a + b + 1) >> 1;
        else if (first) pred = a;
        else if (second) pred = b;
      }
      int32_t residue;
      if (chroma) {
        // Chroma pixels alternate between the components, but the residue stores eight samples of
        // one and then eight of the other within each 16. For x = 19 the segment is 1 and o is 3,
        // so the residue is at 16 + 8 + 1 = 25.
        int32_t segment = x / 16, o = x % 16;
        residue = p.residue[static_cast<size_t>(y) * p.width + segment * 16 + (o & 1) * 8 + o / 2];
      } else {
        residue = p.residue[static_cast<size_t>(y) * p.width + x];
      }
      out[static_cast<size_t>(y) * p.width + x] = static_cast<uint8_t>(std::clamp(pred + residue, 0, 255));
    }
  }
  return out;
}

// Each test makes its own kernel and destroys it at the end; the base class provides job_ and the
// Buffer helper. Fill loads the input planes, the job runs one mode, and the destination is read
// once the job has ended.
class HblMpeg2Mc : public HblJobFixture {
 protected:
  template <typename T>
  void Fill(HblBuf* buf, const std::vector<T>& values, int32_t perRow) {
    // perRow counts values of T, while the pitch counts whole elements: a residue row of 48
    // samples is 12 elements of four. Rows are copied one at a time because the pitch can be
    // larger than the width.
    auto* base = static_cast<uint8_t*>(buf->GetCpuAddr(buf, 0));
    size_t rowBytes = static_cast<size_t>(buf->GetPitch(buf, 0)) * buf->GetBytesPerComp(buf, 0) * buf->GetNumComps(buf, 0);
    for (size_t row = 0; row < values.size() / perRow; ++row)
      std::memcpy(base + row * rowBytes, &values[row * perRow], perRow * sizeof(T));
  }

};

TEST_F(HblMpeg2Mc, EveryModeMatchesTheHalfSamplePrediction) {
  const int32_t width = 48, height = 32;
  Mpeg2McConfig config{width, height};
  HblKern kern{};
  kern.iType = HBL_KERN_MPEG2_MC;
  kern.pConfig = &config;
  ASSERT_EQ(StderrOf([&] { EXPECT_EQ(HblKernCreate(&kern), 0); }), "");
  std::mt19937 random(2024);
  for (int32_t mode = 0; mode < kHblMpeg2McModes; ++mode) {
    // Round 0 mixes present and absent vectors. Round 1 removes each first vector, so modes 0 and
    // 1 fall back to 128 everywhere and modes 2 and 3 rest on the second reference alone.
    for (int32_t round = 0; round < 2; ++round) {
      McPicture p;
      p.width = width;
      // Interleaved chroma has half the rows but the same number of bytes in a row as luma.
      p.rows = (mode & 1) != 0 ? height / 2 : height;
      for (auto& r : p.ref) {
        r.resize(static_cast<size_t>(p.width) * p.rows);
        for (auto& s : r) s = static_cast<uint8_t>(random());
      }
      p.residue.resize(static_cast<size_t>(p.width) * p.rows);
      // Residues from -300 to 300 go beyond the pixel range, so clamping at both 0 and 255 is
      // exercised.
      for (auto& r : p.residue) r = static_cast<int16_t>(static_cast<int32_t>(random() % 601) - 300);
      int32_t mbs = (width / 16) * (height / 16);
      p.vectors.resize(static_cast<size_t>(mbs) * 4);
      // Vectors are in half samples, so -16..16 moves up to 8 pixels. In a picture of 48x32 many
      // blocks then reach over the edge and test the clamping.
      for (auto& v : p.vectors) v = static_cast<int16_t>(static_cast<int32_t>(random() % 33) - 16);
      // Missing predictors: the first of macroblock 1, the second of 2, both of 3 (round 1: all firsts).
      p.vectors[4] = kMissing, p.vectors[10] = kMissing, p.vectors[12] = kMissing, p.vectors[14] = kMissing;
      if (round == 1)
        for (int32_t m = 0; m < mbs; ++m) p.vectors[static_cast<size_t>(m) * 4] = kMissing;
      HblBuf* dst = Buffer(3, 1, width, p.rows, 0x1, 0x1);
      HblBuf* residue = Buffer(8, 1, width / 4, p.rows, 0x1, 0);
      Fill(residue, p.residue, p.width);
      HblBuf* ref0 = Buffer(3, 1, width, p.rows, 0x1, 0);
      HblBuf* ref1 = Buffer(3, 1, width, p.rows, 0x1, 0);
      Fill(ref0, p.ref[0], p.width);
      Fill(ref1, p.ref[1], p.width);
      bool two = mode == 2 || mode == 3;
      // One vector needs an element of two components and two vectors need four, so the buffer
      // type follows the mode. mvWords is packed to match.
      HblBuf* mv = Buffer(two ? 8 : 7, 1, width / 16, height / 16, 0x1, 0);
      std::vector<int16_t> mvWords;
      for (int32_t m = 0; m < mbs; ++m)
        for (int32_t c = 0; c < (two ? 4 : 2); ++c) mvWords.push_back(p.vectors[static_cast<size_t>(m) * 4 + c]);
      Fill(mv, mvWords, (width / 16) * (two ? 4 : 2));
      // The modes from 4 on get null for the vectors and references, which shows that they run
      // without them. The second reference is passed only where two vectors are.
      Mpeg2McParams params{dst, residue, mode < 4 ? mv : nullptr, mode < 4 ? ref0 : nullptr, two ? ref1 : nullptr,
                           0, 0, 0, 0, 0};
      ASSERT_EQ(StderrOf([&] { EXPECT_EQ(HblJobRun(&job_, &kern, &params, mode), 0); }), "");
      ASSERT_EQ(HblJobEnd(&job_), 0);
      ASSERT_EQ(HblJobIsDone(&job_), 1);
      std::vector<uint8_t> want = Reconstruct(p, mode);
      auto* got = static_cast<const uint8_t*>(dst->GetCpuAddr(dst, 0));
      int32_t pitch = dst->GetPitch(dst, 0);
      // Only the picture's own width is compared, as bytes between the width and the pitch are not
      // part of the output.
      for (int32_t y = 0; y < p.rows; ++y)
        for (int32_t x = 0; x < p.width; ++x)
          ASSERT_EQ(got[static_cast<size_t>(y) * pitch + x], want[static_cast<size_t>(y) * p.width + x])
              << "mode " << mode << " round " << round << " at " << x << "," << y;
    }
  }
  EXPECT_EQ(HblKernDestroy(&kern), 0);
}

TEST_F(HblMpeg2Mc, AMissingVectorPredicts128) {
  Mpeg2McConfig config{16, 16};
  HblKern kern{};
  kern.iType = HBL_KERN_MPEG2_MC;
  kern.pConfig = &config;
  ASSERT_EQ(HblKernCreate(&kern), 0);
  HblBuf* dst = Buffer(3, 1, 16, 16, 0x1, 0x1);
  HblBuf* residue = Buffer(8, 1, 4, 16, 0x1, 0);
  Fill(residue, std::vector<int16_t>(16 * 16, 0), 16);
  HblBuf* ref = Buffer(3, 1, 16, 16, 0x1, 0);
  // The reference is 7 everywhere and the residue 0, so a result of 128 cannot have come from the
  // reference.
  Fill(ref, std::vector<uint8_t>(16 * 16, 7), 16);
  HblBuf* mv = Buffer(7, 1, 1, 1, 0x1, 0);
  // The y component holds an ordinary value, which shows that x alone marks the vector as absent.
  Fill(mv, std::vector<int16_t>{kMissing, 4}, 2);
  Mpeg2McParams params{dst, residue, mv, ref, nullptr, 0, 0, 0, 0, 0};
  ASSERT_EQ(HblJobRun(&job_, &kern, &params, 0), 0);
  ASSERT_EQ(HblJobEnd(&job_), 0);
  auto* got = static_cast<const uint8_t*>(dst->GetCpuAddr(dst, 0));
  for (int32_t y = 0; y < 16; ++y)
    for (int32_t x = 0; x < 16; ++x) ASSERT_EQ(got[y * dst->GetPitch(dst, 0) + x], 128) << x << "," << y;
  EXPECT_EQ(HblKernDestroy(&kern), 0);
}

TEST_F(HblMpeg2Mc, MessageTables) {
  Mpeg2McConfig config{32, 16};
  HblKern kern{};
  kern.iType = HBL_KERN_MPEG2_MC;
  int32_t result = 0;
  EXPECT_EQ(StderrOf([&] { result = HblKernCreate(&kern); }),
            "ERROR: [HBLVDEC_KERN_MPEG2_MC]Create: 'iType = 0x00000201' pConfig is NULL\n"
            "ERROR: HblKernCreate: pfnKernCreate('iType = 0x00000201') => 0xffffffff\n");
  kern.pConfig = &config;
  ASSERT_EQ(HblKernCreate(&kern), 0);
  HblBuf* dst = Buffer(3, 1, 32, 16, 0x1, 0x1);
  HblBuf* residue = Buffer(8, 1, 8, 16, 0x1, 0);
  HblBuf* bytes = Buffer(3, 1, 32, 16, 0x1, 0);
  HblBuf* one = Buffer(7, 1, 2, 1, 0x1, 0);
  HblBuf* two = Buffer(8, 1, 2, 1, 0x1, 0);
  HblBuf none{};
  const std::string prefix = "ERROR: [HBLVDEC_KERN_MPEG2_MC]Run: 'iType = 0x00000201' ";
  struct Case {
    Mpeg2McParams params;
    int32_t mode;
    const char* text;
  };
  // The pointers are checked for the mode in use before the types: a mode 2 run without ref1 is
  // reported as such. The last entry has valid buffers and types, and a 1 among the trailing
  // numbers makes the request for a memory handle fail.
  const Case cases[] = {
      {{dst, residue, one, bytes, nullptr, 0, 0, 0, 0, 0}, 6, "invalid parameters"},
      {{dst, &none, one, bytes, nullptr, 0, 0, 0, 0, 0}, 0, "invalid parameters: residue/recon buffers"},
      {{dst, residue, nullptr, bytes, nullptr, 0, 0, 0, 0, 0}, 1, "invalid parameters: mv/ref0 buffers"},
      {{dst, residue, two, bytes, nullptr, 0, 0, 0, 0, 0}, 2, "invalid parameters: ref1 buffer"},
      {{bytes, one, one, bytes, nullptr, 0, 0, 0, 0, 0}, 4, "invalid buffer types used for residue/recon"},
      {{dst, residue, two, bytes, nullptr, 0, 0, 0, 0, 0}, 0, "invalid buffer types used for MV"},
      {{dst, residue, one, residue, nullptr, 0, 0, 0, 0, 0}, 0, "invalid buffer types used for ref0"},
      {{dst, residue, two, bytes, residue, 0, 0, 0, 0, 0}, 3, "invalid buffer types used for ref1"},
      {{dst, residue, one, bytes, nullptr, 0, 1, 0, 0, 0}, 0, "pfnGetMem() returned invalid"},
  };
  // The case is copied because the run takes a non-const pointer to the parameters.
  for (Case c : cases) {
    EXPECT_EQ(StderrOf([&] { result = HblJobRun(&job_, &kern, &c.params, c.mode); }), prefix + c.text + "\n") << c.text;
    EXPECT_EQ(result, -1);
  }
  // A device without compute programs cannot create the type at all.
  GcxDeviceAttribs* attribs = HblDevGetAttribs(0);
  // The pointer leads to the attributes the library itself consults, so clearing the field changes
  // the answer at once. It is set back to 1 before the kernel is destroyed, so nothing after this
  // sees the changed device.
  attribs->memExport = 0;
  EXPECT_EQ(HblKernIsSupported(0, HBL_KERN_MPEG2_MC), 0);
  attribs->memExport = 1;
  EXPECT_EQ(HblKernDestroy(&kern), 0);
}

}  // namespace
}  // namespace orx::hbl::test
