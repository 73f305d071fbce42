#include "venc/core/aspect_ratio.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "venc/common/sample_aspect.h"
#include "venc/core/fraction.h"

namespace orx::venc {
namespace {

// ISO/IEC 11172-2 pel aspect ratios, codes 1..14.
constexpr float kMpeg1PelAspect[14] = {1.0f,    0.6735f, 0.7031f, 0.7615f, 0.8055f,
                                       0.8437f, 0.8935f, 0.9157f, 0.9815f, 1.0255f,
                                       1.0695f, 1.0950f, 1.1575f, 1.2015f};

struct SampleAspect {
  int w;
  int h;
  int code;
};
// The near ratios H.264 also takes for the named sample aspects.
constexpr SampleAspect kH264NearAspects[] = {
    {8, 9, 3}, {16, 15, 2}, {64, 45, 4}, {32, 29, 5}, {32, 27, 5},
};

int32_t Mpeg1AspectCode(const EncoderSettings& s, int x, int y) {
  const float ratio = static_cast<float>(int64_t{s.mbCols} * y) / static_cast<float>(int64_t{s.mbRows} * x);
  float best = 1000.0f;
  int32_t code = 1;
  for (int i = 0; i < 14; ++i) {
    const float distance = std::fabs(ratio - kMpeg1PelAspect[i]);
    if (distance < best) {
      best = distance;
      code = i + 1;
    }
  }
  return code;
}

// Replaces w:h by the ratio of terms 1..99 nearest to it, the smallest such terms on a tie, so
// that the extended sample aspect fits its fields. Halving both terms until they fit instead
// lost the ratio whenever one term reached 1 first: 120:1 (16:9 on 16x1080) became 60:1, half
// the display width asked.
void NearestSmallRatio(int64_t* w, int64_t* h) {
  const double ratio = static_cast<double>(*w) / static_cast<double>(*h);
  double bestError = std::numeric_limits<double>::infinity();
  for (int64_t denominator = 1; denominator < 100; ++denominator) {
    const int64_t numerator = std::clamp<int64_t>(std::llround(ratio * static_cast<double>(denominator)), 1, 99);
    const double error = std::fabs(static_cast<double>(numerator) / static_cast<double>(denominator) - ratio);
    if (error < bestError) {
      bestError = error;
      *w = numerator;
      *h = denominator;
    }
  }
}

int32_t SampleAspectCode(const EncoderSettings& s, int x, int y) {
  const bool h264 = s.codec == CODEC_H264;
  // In 64 bits: a display aspect of large terms times the picture size passes 2^31.
  int64_t w64 = int64_t{s.height} * x;
  int64_t h64 = int64_t{s.width} * y;
  ReduceFraction(&w64, &h64);
  if (w64 >= 100 || h64 >= 100) NearestSmallRatio(&w64, &h64);
  const int w = std::max(static_cast<int>(w64), 1);
  const int h = std::max(static_cast<int>(h64), 1);
  const int lastCode = h264 ? 13 : 5;
  if (const int code = NamedSampleAspectCode(w, h, lastCode); code != 0) return code;
  if (h264) {
    for (const SampleAspect& a : kH264NearAspects) {
      if (a.w == w && a.h == h) return a.code;
    }
  }
  return (h << 16) | (w << 8) | (h264 ? 255 : 15);
}

int32_t DisplayAspectCode(const EncoderSettings& s, int x, int y) {
  const float ratio = static_cast<float>(y) / static_cast<float>(x);
  float best =
      std::fabs(ratio - static_cast<float>(s.height) / static_cast<float>(s.width)) + 0.05f;
  int32_t code = 1;
  const float candidates[3] = {0.75f, 0.5625f, 1.0f / 2.21f};
  for (int i = 0; i < 3; ++i) {
    const float distance = std::fabs(ratio - candidates[i]);
    if (distance <= best) {
      best = distance;
      code = i + 2;
    }
  }
  return code;
}

}  // namespace

void SetAspectRatio(EncoderSettings& s, int x, int y) {
  ReduceFraction(&x, &y);
  s.aspectX = x;
  s.aspectY = y;
  if (x < 1 || y < 1) {
    s.aspectCode = 1;
    return;
  }
  switch (s.codec) {
    case CODEC_MPEG1: s.aspectCode = Mpeg1AspectCode(s, x, y); break;
    case CODEC_MPEG4:
    case CODEC_H264: s.aspectCode = SampleAspectCode(s, x, y); break;
    default: s.aspectCode = DisplayAspectCode(s, x, y); break;
  }
}

}  // namespace orx::venc
