// CPreprocessor's whole-picture road without the estimator: conversion of every input kind into
// the picture store's planes with black outside the input, and the macroblock measures (field or
// frame structure, the few-field rule, repeated pictures, the row window, H.264 pairs), and the
// same road with the MMX core of a processor presented with MMX only.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "platform/cpuid.h"
#include "tests/venc/common/settings_fixture.h"
#include "venc/common/frame_store.h"
#include "venc/core/preprocessor.h"
#include "venc/core/sequence_setup.h"
#include "venc/dsp/core_factories.h"
#include "venc/dsp/cpu_features.h"
#include "venc/dsp/packed_422_samples.h"
#include "venc/dsp/preproc_core.h"
#include "venc/dsp/preproc_core_variants.h"

namespace orx::venc {
namespace {

class Preprocessing : public ::testing::Test {
 protected:
  void Open(EncoderSettings s, uint32_t flags = PREPROC_NO_ESTIMATOR) {
    settings = s;
    store = std::make_unique<CFrameStore>(0, 0);
    ASSERT_TRUE(store->Init(&settings, 4, nullptr));
    preprocessor.SetFlags(flags);
    ASSERT_TRUE(preprocessor.Init(&settings, nullptr));
  }
  // A picture on source buffer `buffer` over an input frame.
  CPicture* Picture(const std::vector<uint8_t>& input, uint32_t fourcc, int width, int height, int buffer,
                    bool progressive) {
    CPicture* p = nullptr;
    EXPECT_TRUE(store->GetPicture(&p));
    p->SetSourceBuffer(buffer);
    p->inputData = input.data();
    p->inputFourcc = fourcc;
    p->inputWidth = width;
    p->inputHeight = height;
    p->progressiveFrame = progressive ? 1 : 0;
    p->topFieldFirst = 1;
    p->framePredFrameDct = progressive ? 1 : 0;
    p->pictureType = PICTURE_I;
    return p;
  }

  EncoderSettings settings{};
  std::unique_ptr<CFrameStore> store;
  CPreprocessor preprocessor;
};

std::vector<uint8_t> RandomBytes(size_t n, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<uint8_t> bytes(n);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
  return bytes;
}

// The interleaved 4:2:0 picture an input frame should give (luma and Cb/Cr of each position),
// from the frame by its kind.
struct Sample {
  int y, cb, cr;
};
Sample InputSample(const std::vector<uint8_t>& in, uint32_t fourcc, int w, int h, int x, int y) {
  const size_t area = static_cast<size_t>(w) * h;
  if (fourcc == FOURCC_UYVY || fourcc == FOURCC_YUY2) {
    // Progressive frames: chroma is the rounded average of the row pair (mode 2).
    const bool uyvy = fourcc == FOURCC_UYVY;
    auto at = [&](int row, int byte) { return in[static_cast<size_t>(row) * 2 * w + byte]; };
    const int pair = 2 * (x / 2) * 2;
    const int cbByte = pair + (uyvy ? 0 : 1), crByte = pair + (uyvy ? 2 : 3);
    const int r0 = y & ~1;
    return {at(y, 2 * x + (uyvy ? 1 : 0)), (at(r0, cbByte) + at(r0 + 1, cbByte) + 1) >> 1,
            (at(r0, crByte) + at(r0 + 1, crByte) + 1) >> 1};
  }
  const int luma = in[static_cast<size_t>(y) * w + x];
  if (fourcc == FOURCC_NV12) {
    const size_t c = area + static_cast<size_t>(y / 2) * w + 2 * (x / 2);
    return {luma, in[c], in[c + 1]};
  }
  const size_t quarter = static_cast<size_t>(w / 2) * (h / 2);
  const size_t c = static_cast<size_t>(y / 2) * (w / 2) + x / 2;
  const bool yv12 = fourcc == FOURCC_YV12;
  return {luma, in[area + (yv12 ? quarter : 0) + c], in[area + (yv12 ? 0 : quarter) + c]};
}

// Every input kind and an input smaller than the coded picture (widths that end in part of a
// 16-column group included): inside the input the samples, outside black (luma 0, chroma 128).
TEST_F(Preprocessing, ConvertsEveryKindWithBlackOutside) {
  Open(test::Mpeg2Settings(720, 576));
  struct Size {
    int w, h;
  };
  for (uint32_t fourcc : {FOURCC_I420, FOURCC_YV12, FOURCC_NV12, FOURCC_UYVY, FOURCC_YUY2}) {
    for (const Size size : {Size{720, 576}, Size{704, 560}, Size{718, 570}, Size{354, 288}}) {
      SCOPED_TRACE(std::string(reinterpret_cast<const char*>(&fourcc), 4) + " " + std::to_string(size.w) + "x" +
                   std::to_string(size.h));
      const bool packed = fourcc == FOURCC_UYVY || fourcc == FOURCC_YUY2;
      const size_t bytes = packed ? static_cast<size_t>(2) * size.w * size.h
                                  : static_cast<size_t>(size.w) * size.h + 2 * (size.w / 2) * (size.h / 2);
      const std::vector<uint8_t> input = RandomBytes(bytes, fourcc ^ size.w);
      CPicture* p = Picture(input, fourcc, size.w, size.h, 0, true);
      std::memset(p->srcLuma, 0x55, settings.stride * 576);
      std::memset(p->srcChroma, 0x55, settings.stride * 288);
      preprocessor.ProcessPicture(p);
      int wrong = 0;
      for (int y = 0; y < 576 && wrong < 5; ++y) {
        for (int x = 0; x < 720 && wrong < 5; ++x) {
          const bool inside = x < size.w && y < size.h;
          const Sample want = inside ? InputSample(input, fourcc, size.w, size.h, x, y) : Sample{0, 128, 128};
          const int luma = p->srcLuma[y * settings.stride + x];
          const uint8_t* pair = p->srcChroma + (y / 2) * settings.stride + 2 * (x / 2);
          if (luma != want.y || pair[0] != want.cb || pair[1] != want.cr) {
            ADD_FAILURE() << "at " << x << "," << y << ": " << luma << "/" << int(pair[0]) << "/" << int(pair[1])
                          << " for " << want.y << "/" << want.cb << "/" << want.cr;
            ++wrong;
          }
        }
      }
      p->Release();
    }
  }
}

// Beyond the picture's own size, inside its last partial macroblocks: a VC-1 advanced profile
// picture repeats its last column and line (of each field in an interlaced frame), as the
// decoder's references do, so that motion from them meets what was there; other codecs keep
// black there. (Black under the repeated references made every edge macroblock of a P picture
// cost the unseen samples, and the estimator coded the bottom row of a 352x280 sequence intra.)
TEST_F(Preprocessing, Vc1AdvancedRepeatsTheEdgesPastItsSizeOthersKeepBlack) {
  struct Case {
    const char* name;
    int codec;
    int profileLevel;
    int width, height;
    bool interlaced;
    bool repeats;
  };
  const Case cases[] = {
      {"VC-1 advanced 200x120", CODEC_VC1, 0x31, 200, 120, false, true},
      {"VC-1 advanced 352x280", CODEC_VC1, 0x31, 352, 280, false, true},
      {"VC-1 advanced interlaced 352x280", CODEC_VC1, 0x33, 352, 280, true, true},
      // 141 chroma lines: the last line of the top field's chroma is 140, of the bottom's 139.
      {"VC-1 advanced interlaced 352x282", CODEC_VC1, 0x33, 352, 282, true, true},
      // 17 macroblock rows, coded and shown as 18: the lines under the picture repeat its last
      // line pair.
      {"VC-1 advanced interlaced 352x270", CODEC_VC1, 0x33, 352, 270, true, true},
      {"VC-1 main 200x120", CODEC_VC1, 0x21, 200, 120, false, false},
      {"MPEG-4 200x120", CODEC_MPEG4, 0xF5, 200, 120, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EncoderSettings s = test::Mpeg2Settings(c.width, c.height);
    s.codec = c.codec;
    s.profileLevel = c.profileLevel;
    s.progressiveSequence = c.interlaced ? 0 : 1;
    SetCodedGeometry(s);
    Open(s);
    const int w = c.width, h = c.height;
    const std::vector<uint8_t> input = RandomBytes(static_cast<size_t>(w) * h * 3 / 2, static_cast<unsigned>(w + h));
    CPicture* p = Picture(input, FOURCC_I420, w, h, 0, !c.interlaced);
    preprocessor.ProcessPicture(p);
    const int stride = settings.stride;
    // Where each coded sample comes from: the nearest column inside, the last line (of its
    // field: the last line of the same parity).
    const auto sourceLine = [&](int y, int lines) {
      if (y < lines) return y;
      const int last = lines - 1;
      return c.interlaced && (last - y) % 2 != 0 ? last - 1 : last;
    };
    int wrong = 0;
    for (int y = 0; y < settings.codedHeight && wrong < 5; ++y) {
      for (int x = 0; x < settings.codedWidth && wrong < 5; ++x) {
        if (x < w && y < h) continue;
        const int luma = p->srcLuma[y * stride + x];
        const uint8_t* pair = p->srcChroma + (y / 2) * stride + 2 * (x / 2);
        Sample want{0, 128, 128};
        if (c.repeats) {
          const int fromY = sourceLine(y, h);
          const int fromChromaY = sourceLine(y / 2, h / 2);
          want = {p->srcLuma[fromY * stride + std::min(x, w - 1)],
                  p->srcChroma[fromChromaY * stride + 2 * std::min(x / 2, w / 2 - 1)],
                  p->srcChroma[fromChromaY * stride + 2 * std::min(x / 2, w / 2 - 1) + 1]};
          // The repeated samples are the input's own.
          const Sample in = InputSample(input, FOURCC_I420, w, h, std::min(x, w - 1), fromY);
          EXPECT_EQ(want.y, in.y);
        }
        if (luma != want.y || pair[0] != want.cb || pair[1] != want.cr) {
          ADD_FAILURE() << "at " << x << "," << y << ": " << luma << "/" << int(pair[0]) << "/" << int(pair[1])
                        << " for " << want.y << "/" << want.cb << "/" << want.cr;
          ++wrong;
        }
      }
    }
    p->Release();
  }
}

// The picture a geometry of the settings should give, computed sample by sample from the input:
// the crop offsets pick the input's origin, vertical mode 1 reads every second row from there
// (one field), and halving and vertical mode 2 average each pair of samples (rounding up; a 2x2
// group in one step). What lies beyond the input or the settings' size is black before the
// averaging.
struct Geometry {
  const char* name;
  uint32_t fourcc;
  int inputWidth, inputHeight;
  int width, height;  // the settings' picture size
  int cropX = 0, cropY = 0;
  int halving = 0, verticalMode = 0;
};

class GeometryReference {
 public:
  // Packed pixels share their chroma in pairs: a crop starts at a pair.
  GeometryReference(const Geometry& g, const std::vector<uint8_t>& input) : g_(g), input_(input) {
    if (g.fourcc == FOURCC_UYVY || g.fourcc == FOURCC_YUY2) g_.cropX &= ~1;
  }
  int Luma(int x, int y) const {
    return Average([&](int cx, int cy) { return ConvertedLuma(cx, cy); }, x, y);
  }
  // Component 0 Cb, 1 Cr of chroma pair x of chroma row y.
  int Chroma(int x, int y, int component) const {
    return Average([&](int cx, int cy) { return ConvertedChroma(cx, cy, component); }, x, y);
  }

 private:
  int Hs() const { return g_.halving != 0 ? 2 : 1; }
  int Vs() const { return g_.verticalMode == 2 ? 2 : 1; }
  int RowStep() const { return g_.verticalMode == 1 ? 2 : 1; }
  // A sample of the full-resolution (converted) picture: conversion coordinates.
  // The input is taken in whole chroma units: pixel pairs of row pairs.
  bool Inside(int cx, int cy) const {
    const int x0 = cx & ~1, x1 = cx | 1, y0 = cy & ~1, y1 = cy | 1;
    return x1 < g_.width * Hs() && y1 < g_.height * Vs() && g_.cropX + x0 >= 0 && g_.cropX + x1 < g_.inputWidth &&
           g_.cropY + RowStep() * y0 >= 0 && g_.cropY + RowStep() * y1 < g_.inputHeight;
  }
  int ConvertedLuma(int cx, int cy) const {
    if (!Inside(cx, cy)) return 0;
    return InputSample(input_, g_.fourcc, g_.inputWidth, g_.inputHeight, g_.cropX + cx, g_.cropY + RowStep() * cy).y;
  }
  int ConvertedChroma(int pair, int row, int component) const {
    const int cx = 2 * pair, cy = 2 * row;
    if (!Inside(cx, cy)) return 128;
    const int ix = g_.cropX + cx;
    const int iy = g_.cropY + RowStep() * cy;
    auto pick = [&](const Sample& s) { return component == 0 ? s.cb : s.cr; };
    const bool packed = g_.fourcc == FOURCC_UYVY || g_.fourcc == FOURCC_YUY2;
    if (!packed) return pick(InputSample(input_, g_.fourcc, g_.inputWidth, g_.inputHeight, ix, iy));
    // Packed rows: the two converted rows' own chroma, averaged rounding up.
    auto own = [&](int r) {
      const bool uyvy = g_.fourcc == FOURCC_UYVY;
      const int byte = 4 * (ix / 2) + (uyvy ? 0 : 1) + 2 * component;
      return static_cast<int>(input_[static_cast<size_t>(r) * 2 * g_.inputWidth + byte]);
    };
    return (own(iy) + own(iy + RowStep()) + 1) >> 1;
  }
  template <typename At>
  int Average(At at, int x, int y) const {
    const int hs = Hs(), vs = Vs();
    if (hs == 1 && vs == 1) return at(x, y);
    if (hs == 2 && vs == 2) return (at(2 * x, 2 * y) + at(2 * x + 1, 2 * y) + at(2 * x, 2 * y + 1) + at(2 * x + 1, 2 * y + 1) + 2) >> 2;
    if (hs == 2) return (at(2 * x, y) + at(2 * x + 1, y) + 1) >> 1;
    return (at(x, 2 * y) + at(x, 2 * y + 1) + 1) >> 1;
  }

  Geometry g_;
  const std::vector<uint8_t>& input_;
};

TEST_F(Preprocessing, CropHalvingAndVerticalModesTakeTheRightSamples) {
  const Geometry geometries[] = {
      {.name = "crop", .fourcc = FOURCC_I420, .inputWidth = 736, .inputHeight = 592, .width = 720, .height = 576,
       .cropX = 16, .cropY = 8},
      {.name = "crop NV12", .fourcc = FOURCC_NV12, .inputWidth = 736, .inputHeight = 592, .width = 720, .height = 576,
       .cropX = 10, .cropY = 6},
      {.name = "crop YV12 beyond the input", .fourcc = FOURCC_YV12, .inputWidth = 720, .inputHeight = 576,
       .width = 720, .height = 576, .cropX = 24, .cropY = 20},
      {.name = "crop UYVY", .fourcc = FOURCC_UYVY, .inputWidth = 736, .inputHeight = 592, .width = 720,
       .height = 576, .cropX = 6, .cropY = 4},
      {.name = "odd crop NV12", .fourcc = FOURCC_NV12, .inputWidth = 736, .inputHeight = 592, .width = 720,
       .height = 576, .cropX = 5, .cropY = 3},
      {.name = "odd crop I420", .fourcc = FOURCC_I420, .inputWidth = 736, .inputHeight = 592, .width = 720,
       .height = 576, .cropX = 5, .cropY = 3},
      {.name = "odd crop YUY2", .fourcc = FOURCC_YUY2, .inputWidth = 736, .inputHeight = 592, .width = 720,
       .height = 576, .cropX = 5, .cropY = 2},
      {.name = "negative crop", .fourcc = FOURCC_I420, .inputWidth = 720, .inputHeight = 576, .width = 720,
       .height = 576, .cropX = -16, .cropY = -8},
      {.name = "negative odd crop NV12", .fourcc = FOURCC_NV12, .inputWidth = 720, .inputHeight = 576, .width = 720,
       .height = 576, .cropX = -3, .cropY = -5},
      {.name = "negative crop UYVY", .fourcc = FOURCC_UYVY, .inputWidth = 720, .inputHeight = 576, .width = 720,
       .height = 576, .cropX = -32, .cropY = -2},
      {.name = "negative crop, vertical mode 1", .fourcc = FOURCC_I420, .inputWidth = 720, .inputHeight = 576,
       .width = 720, .height = 288, .cropX = -2, .cropY = -6, .verticalMode = 1},
      {.name = "halving", .fourcc = FOURCC_I420, .inputWidth = 720, .inputHeight = 576, .width = 360, .height = 576,
       .halving = 1},
      {.name = "halving YUY2 cropped", .fourcc = FOURCC_YUY2, .inputWidth = 720, .inputHeight = 576, .width = 352,
       .height = 576, .cropX = 8, .cropY = 2, .halving = 1},
      {.name = "vertical mode 1", .fourcc = FOURCC_I420, .inputWidth = 720, .inputHeight = 576, .width = 720,
       .height = 288, .verticalMode = 1},
      {.name = "vertical mode 1 cropped", .fourcc = FOURCC_I420, .inputWidth = 720, .inputHeight = 576,
       .width = 704, .height = 272, .cropX = 8, .cropY = 32, .verticalMode = 1},
      {.name = "vertical mode 1 NV12", .fourcc = FOURCC_NV12, .inputWidth = 720, .inputHeight = 576, .width = 720,
       .height = 288, .verticalMode = 1},
      {.name = "vertical mode 2", .fourcc = FOURCC_I420, .inputWidth = 720, .inputHeight = 576, .width = 720,
       .height = 288, .verticalMode = 2},
      {.name = "vertical mode 2 cropped NV12", .fourcc = FOURCC_NV12, .inputWidth = 720, .inputHeight = 576,
       .width = 704, .height = 280, .cropX = 16, .cropY = 16, .verticalMode = 2},
      {.name = "halving and vertical mode 2", .fourcc = FOURCC_I420, .inputWidth = 720, .inputHeight = 576,
       .width = 360, .height = 288, .halving = 1, .verticalMode = 2},
      {.name = "halving and vertical mode 2, odd size", .fourcc = FOURCC_YV12, .inputWidth = 706, .inputHeight = 570,
       .width = 353, .height = 285, .halving = 1, .verticalMode = 2},
  };
  for (const Geometry& g : geometries) {
    SCOPED_TRACE(g.name);
    EncoderSettings s = test::Mpeg2Settings(g.width, g.height);
    s.cropX = g.cropX;
    s.cropY = g.cropY;
    s.horizontalHalving = g.halving;
    s.verticalMode = g.verticalMode;
    Open(s);
    const bool packed = g.fourcc == FOURCC_UYVY || g.fourcc == FOURCC_YUY2;
    const size_t area = static_cast<size_t>(g.inputWidth) * g.inputHeight;
    const std::vector<uint8_t> input =
        RandomBytes(packed ? 2 * area : area + 2 * static_cast<size_t>(g.inputWidth / 2) * (g.inputHeight / 2), 77);
    CPicture* p = Picture(input, g.fourcc, g.inputWidth, g.inputHeight, 0, true);
    preprocessor.ProcessPicture(p);
    const GeometryReference want(g, input);
    int wrong = 0;
    for (int y = 0; y < settings.codedHeight && wrong < 5; ++y) {
      for (int x = 0; x < settings.codedWidth && wrong < 5; ++x) {
        const int luma = p->srcLuma[y * settings.stride + x];
        if (luma != want.Luma(x, y)) {
          ADD_FAILURE() << "luma at " << x << "," << y << ": " << luma << " for " << want.Luma(x, y);
          ++wrong;
        }
      }
    }
    for (int y = 0; y < settings.codedHeight / 2 && wrong < 5; ++y) {
      for (int x = 0; x < settings.codedWidth / 2 && wrong < 5; ++x) {
        const uint8_t* pair = p->srcChroma + y * settings.stride + 2 * x;
        if (pair[0] != want.Chroma(x, y, 0) || pair[1] != want.Chroma(x, y, 1)) {
          ADD_FAILURE() << "chroma pair " << x << " of row " << y << ": " << int(pair[0]) << "/" << int(pair[1])
                        << " for " << want.Chroma(x, y, 0) << "/" << want.Chroma(x, y, 1);
          ++wrong;
        }
      }
    }
    p->Release();
  }
}

// The noise filter leaves a flat picture flat and touches only the region its word names: a
// noisy input stays as it came outside the region (and in the rows above and below a horizontal
// half) and is changed inside it. Both modes, several pictures so that mode 2 filters against
// the previous one.
TEST_F(Preprocessing, NoiseFilterKeepsFlatAreasAndItsRegion) {
  struct Case {
    const char* name;
    int mode;
    int region;  // 0 the whole picture, 1 left, 2 right, 3 upper, 4 lower half
    bool interlaced = false;  // filtered field by field
    int codec = CODEC_MPEG2;
  };
  const Case cases[] = {{"mode 1", 1, 0},
                        {"mode 2", 2, 0},
                        {"mode 1 left", 1, 1},
                        {"mode 2 right", 2, 2},
                        {"mode 1 upper", 1, 3},
                        {"mode 2 lower", 2, 4},
                        {"mode 2 interlaced", 2, 0, true},
                        {"mode 1 interlaced H.264, right", 1, 2, true, CODEC_H264}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EncoderSettings s = test::Mpeg2Settings(352, 288);
    s.noiseFilterMode = c.mode;
    s.noiseFilterLevel = 100;
    s.noiseFilterRegion = c.region;
    s.codec = c.codec;
    Open(s);
    const int w = 352, h = 288;
    for (int picture = 0; picture < 4; ++picture) {
      const bool flat = picture % 2 == 0;
      std::vector<uint8_t> input(static_cast<size_t>(w) * h * 3 / 2, 128);
      if (!flat) input = RandomBytes(input.size(), 40 + picture);
      CPicture* p = Picture(input, FOURCC_I420, w, h, picture % 4, !c.interlaced);
      p->displayNumber = picture;
      preprocessor.ProcessPicture(p);
      int changedInside = 0;
      int changedOutside = 0;
      for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
          const bool inRegion = (c.region != 1 || x < w / 2 - 16) && (c.region != 2 || x >= w / 2) &&
                                (c.region != 3 || y < h / 2 - 16) && (c.region != 4 || y >= h / 2 + 16);
          const bool mayChange = (c.region != 1 || x < w / 2) && (c.region != 3 || y < h / 2) &&
                                 (c.region != 4 || y >= h / 2);
          const bool changed = p->srcLuma[y * settings.stride + x] != input[static_cast<size_t>(y) * w + x];
          if (changed && inRegion) ++changedInside;
          if (changed && !mayChange) ++changedOutside;
        }
      }
      EXPECT_EQ(changedOutside, 0) << "picture " << picture;
      if (flat) {
        EXPECT_EQ(changedInside, 0) << "picture " << picture;
        const uint8_t* chroma = p->srcChroma;
        EXPECT_TRUE(std::all_of(chroma, chroma + settings.stride * h / 2, [](uint8_t v) { return v == 128; }));
      } else {
        EXPECT_GT(changedInside, 1000) << "picture " << picture;
      }
      p->Release();
    }
  }
}

// Input whose two fields lie at two pointers: the first field gives the even rows of luma, the
// second the odd ones, and with vertical mode 1 the first field alone is the picture. Planar
// chroma rows alternate between the fields as luma rows do. Packed chroma of an interlaced frame
// comes from each field's row pairs (the first field's weighted to its first row into the even
// chroma rows, the second's to its second row into the odd ones); of a frame marked progressive,
// from the first field's rows one by one.
TEST_F(Preprocessing, SeparateFieldsInterleaveOrGiveTheFirstField) {
  const int w = 720, fieldRows = 288;
  struct Case {
    uint32_t fourcc;
    int verticalMode;
    bool progressive;
  };
  const Case cases[] = {{FOURCC_I420, 0, false}, {FOURCC_YV12, 0, false}, {FOURCC_NV12, 0, false},
                        {FOURCC_I420, 1, false}, {FOURCC_NV12, 1, false}, {FOURCC_UYVY, 0, false},
                        {FOURCC_YUY2, 0, false}, {FOURCC_UYVY, 0, true},  {FOURCC_YUY2, 1, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(reinterpret_cast<const char*>(&c.fourcc), 4) + " vertical mode " +
                 std::to_string(c.verticalMode) + (c.progressive ? " progressive" : " interlaced"));
    EncoderSettings s = test::Mpeg2Settings(w, c.verticalMode == 1 ? fieldRows : 2 * fieldRows);
    s.verticalMode = c.verticalMode;
    s.reorderPictures = 0;
    Open(s);
    const bool packed = c.fourcc == FOURCC_UYVY || c.fourcc == FOURCC_YUY2;
    const size_t bytes = static_cast<size_t>(w) * fieldRows * (packed ? 4 : 3) / 2;
    const std::vector<uint8_t> fields[2] = {RandomBytes(bytes, 3), RandomBytes(bytes, 4)};
    CPicture* p = Picture(fields[0], c.fourcc, w, fieldRows, 0, c.progressive);
    p->inputDataWord = reinterpret_cast<uintptr_t>(fields[1].data());
    preprocessor.ProcessPicture(p);
    const int lumaByte = c.fourcc == FOURCC_UYVY ? 1 : 0;
    // Chroma byte `component` of pixel x in row `row` of a packed field.
    auto packedChroma = [&](int field, int row, int x, int component) {
      return static_cast<int>(fields[field][static_cast<size_t>(row) * 2 * w + 4 * (x / 2) + 2 * component + 1 - lumaByte]);
    };
    int wrong = 0;
    for (int y = 0; y < settings.height && wrong < 5; ++y) {
      const int field = c.verticalMode == 1 ? 0 : y % 2;
      const int row = c.verticalMode == 1 ? y : y / 2;
      const int chromaRow = y / 2;
      for (int x = 0; x < w && wrong < 5; ++x) {
        int want[3];
        if (!packed) {
          want[0] = InputSample(fields[field], c.fourcc, w, fieldRows, x, row).y;
          // Chroma row k of the frame is chroma row k / 2 of field k % 2 (the first field alone in
          // vertical mode 1).
          const int chromaField = c.verticalMode == 1 ? 0 : chromaRow % 2;
          const int fieldRow = c.verticalMode == 1 ? 2 * chromaRow : 2 * (chromaRow / 2);
          const Sample chroma = InputSample(fields[chromaField], c.fourcc, w, fieldRows, x, fieldRow);
          want[1] = chroma.cb;
          want[2] = chroma.cr;
        } else {
          want[0] = fields[field][static_cast<size_t>(row) * 2 * w + 2 * x + lumaByte];
          for (int component = 0; component < 2; ++component) {
            if (c.verticalMode == 1) {
              // The first field as a progressive frame: its row pairs averaged.
              want[1 + component] = dsp::packed422::CombineChroma(2, packedChroma(0, 2 * chromaRow, x, component),
                                                                 packedChroma(0, 2 * chromaRow + 1, x, component));
            } else if (c.progressive) {
              want[1 + component] = packedChroma(0, chromaRow, x, component);
            } else {
              const int chromaField = chromaRow % 2, pair = 2 * (chromaRow / 2);
              want[1 + component] =
                  dsp::packed422::CombineChroma(chromaField == 0 ? 3 : 4, packedChroma(chromaField, pair, x, component),
                                                packedChroma(chromaField, pair + 1, x, component));
            }
          }
        }
        const uint8_t* pair = p->srcChroma + chromaRow * settings.stride + 2 * (x / 2);
        const int got[3] = {p->srcLuma[y * settings.stride + x], pair[0], pair[1]};
        if (got[0] != want[0] || got[1] != want[1] || got[2] != want[2]) {
          ADD_FAILURE() << "at " << x << "," << y << ": " << got[0] << "/" << got[1] << "/" << got[2] << " for "
                        << want[0] << "/" << want[1] << "/" << want[2];
          ++wrong;
        }
      }
    }
    p->Release();
  }
}

// A macroblock whose rows alternate between dark and light is field-structured.
void StripeMacroblock(std::vector<uint8_t>& frame, int w, int mbX, int mbY) {
  for (int y = 0; y < 16; ++y) {
    std::memset(frame.data() + static_cast<size_t>(16 * mbY + y) * w + 16 * mbX, (y & 1) ? 200 : 40, 16);
  }
}

std::vector<uint8_t> FlatFrame(int w, int h) {
  std::vector<uint8_t> frame(static_cast<size_t>(w) * h * 3 / 2, 128);
  // A gentle texture so that frame macroblocks have some activity.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) frame[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(100 + ((x / 4 + y / 4) & 3));
  return frame;
}

// The few-field rule: an interlaced MPEG-2 picture with at most macroblocks / 16 field macroblocks
// (I; / 8 for P) becomes progressive, its field macroblocks plain intra ones with their activity
// raised to at least 3 x (smallest deviation + 310); one more keeps it interlaced.
TEST_F(Preprocessing, FewFieldMacroblocksMakeTheMpeg2PictureProgressive) {
  Open(test::Mpeg2Settings(720, 576));
  const int mbs = settings.mbCols * settings.mbRows;  // 1620
  struct Case {
    int type;
    int fields;
    bool progressive;
  };
  for (const Case c : {Case{PICTURE_I, mbs / 16, true}, Case{PICTURE_I, mbs / 16 + 1, false},
                       Case{PICTURE_P, mbs / 8, true}, Case{PICTURE_P, mbs / 8 + 1, false}}) {
    SCOPED_TRACE(std::to_string(c.type) + " with " + std::to_string(c.fields));
    std::vector<uint8_t> frame = FlatFrame(720, 576);
    for (int i = 0; i < c.fields; ++i) StripeMacroblock(frame, 720, i % settings.mbCols, i / settings.mbCols);
    CPicture* p = Picture(frame, FOURCC_I420, 720, 576, 0, false);
    p->pictureType = c.type;
    preprocessor.ProcessPicture(p);
    EXPECT_EQ(p->framePredFrameDct != 0, c.progressive);
    EXPECT_EQ(p->fieldMbCount, c.progressive ? 0 : c.fields);
    const MBInfo& striped = p->mbInfo[0];
    if (c.progressive) {
      EXPECT_EQ(striped.flags, MBINFO_INTRA);
      EXPECT_GE(striped.intraActivity, 3 * (striped.minBlockDeviation + 310));
    } else {
      EXPECT_EQ(striped.flags, MBINFO_INTRA | MBINFO_FIELD);
    }
    EXPECT_EQ(p->mbInfo[mbs - 1].flags, MBINFO_INTRA);
    p->Release();
  }
}

// A picture marked progressive is never measured for field structure.
TEST_F(Preprocessing, ProgressivePictureIsNotFieldAnalysed) {
  Open(test::Mpeg2Settings(720, 576));
  std::vector<uint8_t> frame = FlatFrame(720, 576);
  for (int i = 0; i < 300; ++i) StripeMacroblock(frame, 720, i % settings.mbCols, i / settings.mbCols);
  CPicture* p = Picture(frame, FOURCC_I420, 720, 576, 0, true);
  preprocessor.ProcessPicture(p);
  EXPECT_EQ(p->fieldMbCount, 0);
  for (int i = 0; i < settings.mbCols * settings.mbRows; ++i) ASSERT_EQ(p->mbInfo[i].flags, MBINFO_INTRA) << i;
  // The activity is the frame measure of the core.
  std::unique_ptr<dsp::CPreprocCore> core;
  dsp::CPreprocCore* made = nullptr;
  ASSERT_TRUE(dsp::CreatePreprocCore(&made));
  core.reset(made);
  int smallest = 0;
  EXPECT_EQ(p->mbInfo[0].intraActivity, core->BlockDeviation(p->srcLuma, p->srcLuma + 8 * settings.stride,
                                                              settings.stride, &smallest, nullptr));
  EXPECT_EQ(p->mbInfo[0].minBlockDeviation, smallest);
  p->Release();
}

// A repeated picture copies its linked picture's measures and statistics instead of converting.
TEST_F(Preprocessing, RepeatedPictureCopiesItsLinkedMeasures) {
  Open(test::Mpeg2Settings(720, 576));
  std::vector<uint8_t> frame = FlatFrame(720, 576);
  for (int i = 0; i < 200; ++i) StripeMacroblock(frame, 720, (3 * i) % settings.mbCols, i / 15);
  CPicture* first = Picture(frame, FOURCC_I420, 720, 576, 0, false);
  preprocessor.ProcessPicture(first);
  CPicture* repeat = Picture(std::vector<uint8_t>(frame.size(), 0), FOURCC_I420, 720, 576, 0, false);
  repeat->SetLink(first);
  repeat->repeatIndex = 1;
  preprocessor.ProcessPicture(repeat);
  for (int i = 0; i < settings.mbCols * settings.mbRows; ++i) {
    ASSERT_EQ(repeat->mbInfo[i].intraActivity, first->mbInfo[i].intraActivity) << i;
    ASSERT_EQ(repeat->mbInfo[i].interCost, first->mbInfo[i].intraActivity) << i;
    ASSERT_EQ(repeat->mbInfo[i].minBlockDeviation, first->mbInfo[i].minBlockDeviation) << i;
    ASSERT_EQ(repeat->mbInfo[i].flags, (first->mbInfo[i].flags & MBINFO_FIELD) | MBINFO_INTRA) << i;
  }
  EXPECT_EQ(repeat->intraCostSum, first->intraCostSum);
  EXPECT_EQ(repeat->fieldMbCount, first->fieldMbCount);
  EXPECT_EQ(repeat->minRowDeviationSum, first->minRowDeviationSum);
  repeat->Release();
  first->Release();
}

// With the row window only its rows are converted and counted.
TEST_F(Preprocessing, RowWindowLimitsConversionAndSums) {
  const uint32_t first = 3, count = 4;
  Open(test::Mpeg2Settings(720, 576), PREPROC_NO_ESTIMATOR | PREPROC_ROW_WINDOW | first | (count << 24));
  const std::vector<uint8_t> frame = RandomBytes(720 * 576 * 3 / 2, 5);
  CPicture* p = Picture(frame, FOURCC_I420, 720, 576, 0, true);
  std::memset(p->srcLuma, 0x55, settings.stride * 576);
  preprocessor.ProcessPicture(p);
  for (int row = 0; row < settings.mbRows; ++row) {
    const bool inside = row >= 3 && row < 7;
    const uint8_t* luma = p->srcLuma + 16 * row * settings.stride;
    EXPECT_EQ(std::memcmp(luma, frame.data() + 16 * row * 720, 720) == 0, inside) << row;
    if (!inside) {
      EXPECT_EQ(luma[0], 0x55) << row;
    }
  }
  int expected = 0;
  for (int row = 3; row < 7; ++row) {
    int sum = 1;
    for (int col = 0; col < settings.mbCols; ++col) sum += p->mbInfo[row * settings.mbCols + col].intraActivity;
    expected += sum;
  }
  EXPECT_EQ(p->intraCostSum, expected);
  EXPECT_EQ(p->intraMbCount, static_cast<int>(count) * settings.mbCols);
  p->Release();
}

// H.264: 16x16 intra measures by 4x4 means; in an interlaced picture macroblock pairs are frame
// or field pairs together, measured over their own lines or their fields.
TEST_F(Preprocessing, H264MacroblockPairs) {
  EncoderSettings s = test::Mpeg2Settings(720, 576);
  s.codec = CODEC_H264;
  Open(s);
  std::unique_ptr<dsp::CPreprocCore> core;
  dsp::CPreprocCore* made = nullptr;
  ASSERT_TRUE(dsp::CreatePreprocCore(&made));
  core.reset(made);
  std::vector<uint8_t> frame = FlatFrame(720, 576);
  StripeMacroblock(frame, 720, 0, 0);  // a striped pair at column 0, rows 0 and 1
  StripeMacroblock(frame, 720, 0, 1);
  for (bool progressive : {true, false}) {
    SCOPED_TRACE(progressive ? "progressive" : "interlaced");
    CPicture* p = Picture(frame, FOURCC_I420, 720, 576, 0, progressive);
    preprocessor.ProcessPicture(p);
    const int stride = settings.stride;
    const MBInfo& upper = p->mbInfo[0];
    const MBInfo& lower = p->mbInfo[settings.mbCols];
    const MBInfo& flatUpper = p->mbInfo[1];
    const MBInfo& flatLower = p->mbInfo[settings.mbCols + 1];
    int smallest = 0;
    if (progressive) {
      EXPECT_EQ(upper.flags, MBINFO_PART_16X16 | MBINFO_INTRA);
      EXPECT_EQ(lower.flags, MBINFO_PART_16X16 | MBINFO_INTRA);
      EXPECT_EQ(upper.intraActivity, core->SubBlockMeans4x4(p->srcLuma, stride, &smallest, nullptr));
      EXPECT_EQ(p->fieldMbCount, 0);
    } else {
      EXPECT_EQ(upper.flags, MBINFO_PART_16X16 | MBINFO_INTRA | MBINFO_FIELD);
      EXPECT_EQ(lower.flags, MBINFO_INTRA | MBINFO_FIELD);
      EXPECT_EQ(upper.intraActivity, core->SubBlockMeans4x4(p->srcLuma, 2 * stride, &smallest, nullptr));
      EXPECT_EQ(lower.intraActivity, core->SubBlockMeans4x4(p->srcLuma + stride, 2 * stride, &smallest, nullptr));
      EXPECT_EQ(flatUpper.flags, MBINFO_PART_16X16 | MBINFO_INTRA);
      EXPECT_EQ(flatLower.flags, MBINFO_INTRA);
      EXPECT_EQ(p->fieldMbCount, 2);
    }
    p->Release();
  }
}


// The preprocessor with its core built from a given feature word.
class CoreWordPreprocessor : public CPreprocessor {
 public:
  explicit CoreWordPreprocessor(uint32_t word) : word_(word) {}
  const dsp::CPreprocCore* made = nullptr;

 protected:
  bool CreateCore(dsp::CPreprocCore** core) override {
    const bool created = dsp::CreatePreprocCore(core, word_);
    made = *core;
    return created;
  }

 private:
  uint32_t word_;
};

// UYVY frames through the whole-picture road with the MMX core (the word of a processor
// presented with MMX only) and with the running core: the luma planes and the macroblock
// measures are the same bytes; the MMX core has no averaging instruction, so each chroma row
// is one source row's chroma unchanged: the first row of each pair of a progressive frame
// (its mode 2 is its mode 3), and of an interlaced frame the first row of the top field's pair
// (mode 3) and the second row of the bottom field's pair (mode 4).
TEST(PreprocessingCores, UyvyWithTheMmxCoreKeepsLumaAndTakesOneRowsChroma) {
  platform::SetCpuidTable({{1, 0, {0x600, 0, 0, 1u << 23}}});
  const uint32_t mmxWord = dsp::DetectCpuFeatures();
  platform::SetCpuidTable({});
  ASSERT_EQ(mmxWord, dsp::kCpuMmx);
  EncoderSettings settings = test::Mpeg2Settings(720, 576);
  CFrameStore store(0, 0);
  ASSERT_TRUE(store.Init(&settings, 4, nullptr));
  CoreWordPreprocessor mmx(mmxWord);
  CPreprocessor running;
  for (CPreprocessor* p : {static_cast<CPreprocessor*>(&mmx), &running}) {
    p->SetFlags(PREPROC_NO_ESTIMATOR);
    ASSERT_TRUE(p->Init(&settings, nullptr));
  }
  ASSERT_NE(dynamic_cast<const dsp::CPreprocCoreMMX*>(mmx.made), nullptr);
  ASSERT_EQ(dynamic_cast<const dsp::CPreprocCoreXMM*>(mmx.made), nullptr);
  const int w = 720, h = 576, stride = settings.stride;
  for (const bool progressive : {true, false}) {
    SCOPED_TRACE(progressive ? "progressive" : "interlaced");
    const std::vector<uint8_t> input = RandomBytes(static_cast<size_t>(2) * w * h, progressive ? 11 : 12);
    CPicture* pictures[2] = {};
    for (int i = 0; i < 2; ++i) {
      CPicture*& p = pictures[i];
      ASSERT_TRUE(store.GetPicture(&p));
      p->SetSourceBuffer(i);
      p->inputData = input.data();
      p->inputFourcc = FOURCC_UYVY;
      p->inputWidth = w;
      p->inputHeight = h;
      p->progressiveFrame = progressive ? 1 : 0;
      p->topFieldFirst = 1;
      p->framePredFrameDct = progressive ? 1 : 0;
      p->pictureType = PICTURE_I;
      (i == 0 ? static_cast<CPreprocessor&>(mmx) : running).ProcessPicture(p);
    }
    const CPicture& m = *pictures[0];
    const CPicture& r = *pictures[1];
    for (int y = 0; y < h; ++y) {
      ASSERT_EQ(std::memcmp(m.srcLuma + static_cast<size_t>(y) * stride, r.srcLuma + static_cast<size_t>(y) * stride, w),
                0)
          << "luma row " << y;
    }
    for (int i = 0; i < settings.mbCols * settings.mbRows; ++i) {
      ASSERT_EQ(m.mbInfo[i].intraActivity, r.mbInfo[i].intraActivity) << "macroblock " << i;
      ASSERT_EQ(m.mbInfo[i].minBlockDeviation, r.mbInfo[i].minBlockDeviation) << "macroblock " << i;
      ASSERT_EQ(m.mbInfo[i].flags, r.mbInfo[i].flags) << "macroblock " << i;
    }
    EXPECT_EQ(m.intraCostSum, r.intraCostSum);
    int wrong = 0;
    for (int row = 0; row < h / 2 && wrong < 5; ++row) {
      // Progressive: the pair (2 row, 2 row + 1). Interlaced: even chroma rows from the top
      // field's pair (4k, 4k + 2), odd ones from the bottom field's (4k + 1, 4k + 3).
      const int source = progressive ? 2 * row : row % 2 == 0 ? 2 * row : 2 * row + 1;
      const uint8_t* in = input.data() + static_cast<size_t>(source) * 2 * w;
      const uint8_t* out = m.srcChroma + static_cast<size_t>(row) * stride;
      for (int x = 0; x < w && wrong < 5; x += 2) {
        if (out[x] != in[2 * x] || out[x + 1] != in[2 * x + 2]) {
          ADD_FAILURE() << "chroma row " << row << " pair " << x / 2 << ": " << int(out[x]) << "/" << int(out[x + 1])
                        << " for source row " << source << "'s " << int(in[2 * x]) << "/" << int(in[2 * x + 2]);
          ++wrong;
        }
      }
    }
    for (CPicture* p : pictures) p->Release();
  }
}

}  // namespace
}  // namespace orx::venc
