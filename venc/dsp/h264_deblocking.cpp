// The plain H.264 in-loop deblocking kernels of CMBCore (slots 74, 76, 78, 81): the sample
// filters of one edge, line by line across it. Every quarter of the edge takes its own byte of
// the strength word, bS 4 included, so a word mixing the strong filter with others is filtered
// as written (the SIMD variants decide the strong filter once per call and rely on the encoder
// passing bS 4 only as 0x04040404).
//
// The threshold record is a row of the encoder's table: alpha, beta, an unread byte, then tC0
// for strengths 1, 2 and 3 (bytes 3..5).
#include <cstdlib>

#include "venc/dsp/clipping.h"
#include "venc/dsp/mb_core_variants.h"

namespace orx::dsp {
namespace {

// The eight samples across one edge: p[k] is p_k (k steps before the edge), q[k] q_k.
struct EdgeLine {
  uint8_t* p0;
  uint8_t* q0;
  std::ptrdiff_t step;  // from p0 towards p1 is -step, from q0 towards q1 +step
  uint8_t& p(int k) const { return p0[-k * step]; }
  uint8_t& q(int k) const { return q0[k * step]; }
};

// Answers whether the line passes the edge test (both sides close, the step across the edge
// small enough to be blocking rather than a real edge).
bool PassesEdgeTest(const EdgeLine& l, int alpha, int beta) {
  return std::abs(l.p(0) - l.q(0)) < alpha && std::abs(l.p(1) - l.p(0)) < beta &&
         std::abs(l.q(1) - l.q(0)) < beta;
}

// Filters one line with strength bS 1..4; the edge test has passed.
void FilterLine(const EdgeLine& l, int bs, const uint8_t* thresholds, bool chroma) {
  const int alpha = thresholds[0], beta = thresholds[1];
  const int p0 = l.p(0), p1 = l.p(1), q0 = l.q(0), q1 = l.q(1);
  if (chroma) {
    if (bs == 4) {
      l.p(0) = static_cast<uint8_t>((2 * p1 + p0 + q1 + 2) >> 2);
      l.q(0) = static_cast<uint8_t>((2 * q1 + q0 + p1 + 2) >> 2);
      return;
    }
    const int tc = thresholds[2 + bs] + 1;
    const int delta = ClampToRange((((q0 - p0) << 2) + (p1 - q1) + 4) >> 3, tc, -tc);
    l.p(0) = static_cast<uint8_t>(ClipToByte(p0 + delta));
    l.q(0) = static_cast<uint8_t>(ClipToByte(q0 - delta));
    return;
  }
  const int p2 = l.p(2), q2 = l.q(2);
  const bool ap = std::abs(p2 - p0) < beta;
  const bool aq = std::abs(q2 - q0) < beta;
  if (bs == 4) {
    const bool small = std::abs(p0 - q0) < (alpha >> 2) + 2;
    if (ap && small) {
      const int p3 = l.p(3);
      l.p(0) = static_cast<uint8_t>((p2 + 2 * p1 + 2 * p0 + 2 * q0 + q1 + 4) >> 3);
      l.p(1) = static_cast<uint8_t>((p2 + p1 + p0 + q0 + 2) >> 2);
      l.p(2) = static_cast<uint8_t>((2 * p3 + 3 * p2 + p1 + p0 + q0 + 4) >> 3);
    } else {
      l.p(0) = static_cast<uint8_t>((2 * p1 + p0 + q1 + 2) >> 2);
    }
    if (aq && small) {
      const int q3 = l.q(3);
      l.q(0) = static_cast<uint8_t>((p1 + 2 * p0 + 2 * q0 + 2 * q1 + q2 + 4) >> 3);
      l.q(1) = static_cast<uint8_t>((p0 + q0 + q1 + q2 + 2) >> 2);
      l.q(2) = static_cast<uint8_t>((2 * q3 + 3 * q2 + q1 + q0 + p0 + 4) >> 3);
    } else {
      l.q(0) = static_cast<uint8_t>((2 * q1 + q0 + p1 + 2) >> 2);
    }
    return;
  }
  const int tc0 = thresholds[2 + bs];
  const int tc = tc0 + (ap ? 1 : 0) + (aq ? 1 : 0);
  const int delta = ClampToRange((((q0 - p0) << 2) + (p1 - q1) + 4) >> 3, tc, -tc);
  l.p(0) = static_cast<uint8_t>(ClipToByte(p0 + delta));
  l.q(0) = static_cast<uint8_t>(ClipToByte(q0 - delta));
  if (ap) l.p(1) = static_cast<uint8_t>(p1 + ClampToRange((p2 + ((p0 + q0 + 1) >> 1) - (p1 << 1)) >> 1, tc0, -tc0));
  if (aq) l.q(1) = static_cast<uint8_t>(q1 + ClampToRange((q2 + ((p0 + q0 + 1) >> 1) - (q1 << 1)) >> 1, tc0, -tc0));
}

// Filters `lines` lines; line i starts `along` bytes after line i - 1 and takes the strength
// byte i / linesPerQuarter. Answers the mask of the lines that pass the edge test.
int FilterEdge(uint8_t* p0, uint8_t* q0, std::ptrdiff_t across, std::ptrdiff_t along, int lines,
               int linesPerQuarter, uint32_t strengths, const uint8_t* thresholds, bool chroma) {
  const int alpha = thresholds[0], beta = thresholds[1];
  int passed = 0;
  for (int i = 0; i < lines; ++i) {
    const EdgeLine line{p0 + i * along, q0 + i * along, across};
    if (!PassesEdgeTest(line, alpha, beta)) continue;
    passed |= 1 << i;
    const int bs = static_cast<int>((strengths >> (8 * (i / linesPerQuarter))) & 0xFF);
    if (bs != 0) FilterLine(line, bs, thresholds, chroma);
  }
  return passed;
}

}  // namespace

int CMBCore::DeblockLumaHorzEdge(uint8_t* p0, uint8_t* q0, int stride, uint32_t strengths,
                                 const uint8_t* thresholds) {
  return FilterEdge(p0, q0, stride, 1, 16, 4, strengths, thresholds, false);
}

void CMBCore::DeblockChromaHorzEdge(uint8_t* p0, uint8_t* q0, int stride, uint32_t strengths,
                                    const uint8_t* thresholds) {
  // 16 interleaved bytes: each byte is its component's column, a quarter is 4 bytes.
  FilterEdge(p0, q0, stride, 1, 16, 4, strengths, thresholds, true);
}

void CMBCore::DeblockLumaVertEdge(uint8_t* p0, uint8_t* q0, int stride, uint32_t strengths,
                                  const uint8_t* thresholds, int rows) {
  FilterEdge(p0, q0, 1, stride, rows, rows / 4, strengths, thresholds, false);
}

void CMBCore::DeblockChromaVertEdge(uint8_t* p0, uint8_t* q0, int stride, uint32_t strengths,
                                    const uint8_t* thresholds, int rows) {
  // Cb and Cr of a row are separate lines; neighbours of one component lie 2 bytes apart.
  const int rowsPerQuarter = rows / 4;
  for (int component = 0; component < 2; ++component) {
    for (int r = 0; r < rows; ++r) {
      const uint32_t bs = (strengths >> (8 * (r / rowsPerQuarter))) & 0xFF;
      FilterEdge(p0 + component + static_cast<std::ptrdiff_t>(r) * stride,
                 q0 + component + static_cast<std::ptrdiff_t>(r) * stride, 2, stride, 1, 1, bs,
                 thresholds, true);
    }
  }
}

}  // namespace orx::dsp
