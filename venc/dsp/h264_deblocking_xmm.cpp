// Integer-SSE H.264 in-loop deblocking of CMBCoreXMM (slots 74, 76, 78, 81) on the 64-bit
// multimedia registers, any alignment: eight lines across an edge at a time, one byte lane per
// line, filtered in two groups of four 16-bit lanes. Horizontal edges are read straight from
// their rows; the luma vertical edge is transposed (the eight samples p3..q3 of eight rows into
// eight registers) and back; the chroma vertical edge gathers the two Cb/Cr pairs either side
// of the edge of four rows into lanes and writes p0 and q0 back through the scratch area.
//
// As in the SSE2 class the strong filter is chosen once per call: only a word of 0x04040404
// takes it. Any other word is filtered by the normal filter per quarter, a bS-4 quarter with
// the record's seventh byte as tC0 (the encoder passes bS 4 only as the whole word). Every body
// ends with _mm_empty().
#include <xmmintrin.h>

#include <cstring>

#include "venc/dsp/mb_core_variants.h"
#include "venc/dsp/mmx_lanes.h"

namespace orx::dsp {
namespace {

constexpr uint32_t kAllStrong = 0x04040404;

inline __m64 AbsDiff(__m64 a, __m64 b) { return _mm_max_pi16(_mm_sub_pi16(a, b), _mm_sub_pi16(b, a)); }
inline __m64 Below(__m64 a, __m64 b) { return _mm_cmpgt_pi16(b, a); }  // a < b per lane
inline __m64 Clamp(__m64 v, __m64 limit) {
  return _mm_min_pi16(_mm_max_pi16(v, _mm_sub_pi16(_mm_setzero_si64(), limit)), limit);
}
inline __m64 Widen(__m64 bytes, int half) {
  return half == 0 ? LowBytesToLanes(bytes) : HighBytesToLanes(bytes);
}

// The eight sample rows across an edge for eight lines, one byte lane per line (p3, q3 only
// read by the luma strong filter, p2, q2 only by luma).
struct EdgeRows {
  __m64 p3, p2, p1, p0, q0, q1, q2, q3;
};

// Per-lane settings of eight lines (lanes 0-3 and 4-7): tC0 (0 where bS is 0) and whether the
// line's bS is non-zero.
struct LaneStrengths {
  __m64 tc0[2];
  __m64 active[2];
};

// Line i of the eight is line `first` + i of the edge and takes the strength byte
// (first + i) / linesPerQuarter; bS 1..4 take tC0 from record bytes 3..6.
LaneStrengths SpreadStrengths(uint32_t strengths, int first, int linesPerQuarter, const uint8_t* thresholds) {
  int16_t tc0[8], active[8];
  for (int i = 0; i < 8; ++i) {
    const int quarter = (first + i) / linesPerQuarter;
    const uint32_t bs = quarter < 4 ? (strengths >> (8 * quarter)) & 0xFF : 0;
    tc0[i] = bs >= 1 && bs <= 4 ? thresholds[2 + bs] : 0;
    active[i] = bs != 0 ? -1 : 0;
  }
  LaneStrengths s;
  for (int h = 0; h < 2; ++h) {
    s.tc0[h] = Load64(tc0 + 4 * h);
    s.active[h] = Load64(active + 4 * h);
  }
  return s;
}

// Filters four lines (one half of the lanes) in 16-bit lanes into result (p2 p1 p0 q0 q1 q2);
// answers the edge-test mask.
template <bool chroma, bool strong>
__m64 FilterHalf(const EdgeRows& in, int half, const LaneStrengths& s, const uint8_t* thresholds,
                 __m64 result[6]) {
  const __m64 alpha = _mm_set1_pi16(thresholds[0]);
  const __m64 beta = _mm_set1_pi16(thresholds[1]);
  const __m64 p1 = Widen(in.p1, half), p0 = Widen(in.p0, half);
  const __m64 q0 = Widen(in.q0, half), q1 = Widen(in.q1, half);
  const __m64 pass = _mm_and_si64(Below(AbsDiff(p0, q0), alpha),
                                  _mm_and_si64(Below(AbsDiff(p1, p0), beta), Below(AbsDiff(q1, q0), beta)));
  const __m64 apply = _mm_and_si64(pass, s.active[half]);
  const __m64 two = _mm_set1_pi16(2), four = _mm_set1_pi16(4);
  __m64 p2 = p1, q2 = q1;
  if constexpr (!chroma) {
    p2 = Widen(in.p2, half);
    q2 = Widen(in.q2, half);
  }
  result[0] = p2;
  result[1] = p1;
  result[4] = q1;
  result[5] = q2;
  // The three-tap p0 and q0 of the strong filter (chroma, and luma where the edge is not smooth
  // enough for the wider one).
  const __m64 p0Short = _mm_srli_pi16(_mm_add_pi16(_mm_add_pi16(_mm_add_pi16(p1, p1), p0), _mm_add_pi16(q1, two)), 2);
  const __m64 q0Short = _mm_srli_pi16(_mm_add_pi16(_mm_add_pi16(_mm_add_pi16(q1, q1), q0), _mm_add_pi16(p1, two)), 2);
  if constexpr (strong && chroma) {
    result[2] = Select16(apply, p0Short, p0);
    result[3] = Select16(apply, q0Short, q0);
    return pass;
  }
  if constexpr (strong && !chroma) {
    const __m64 ap = Below(AbsDiff(p2, p0), beta), aq = Below(AbsDiff(q2, q0), beta);
    const __m64 small = Below(AbsDiff(p0, q0), _mm_add_pi16(_mm_srli_pi16(alpha, 2), two));
    const __m64 p3 = Widen(in.p3, half), q3 = Widen(in.q3, half);
    const __m64 pq0 = _mm_add_pi16(p0, q0);
    const __m64 pWide = _mm_and_si64(apply, _mm_and_si64(ap, small));
    const __m64 qWide = _mm_and_si64(apply, _mm_and_si64(aq, small));
    // p0' = (p2 + 2p1 + 2p0 + 2q0 + q1 + 4) >> 3 and its mirror.
    const __m64 p0Long =
        _mm_srli_pi16(_mm_add_pi16(_mm_add_pi16(p2, _mm_slli_pi16(_mm_add_pi16(p1, pq0), 1)), _mm_add_pi16(q1, four)), 3);
    const __m64 q0Long =
        _mm_srli_pi16(_mm_add_pi16(_mm_add_pi16(q2, _mm_slli_pi16(_mm_add_pi16(q1, pq0), 1)), _mm_add_pi16(p1, four)), 3);
    const __m64 p1Long = _mm_srli_pi16(_mm_add_pi16(_mm_add_pi16(p2, p1), _mm_add_pi16(pq0, two)), 2);
    const __m64 q1Long = _mm_srli_pi16(_mm_add_pi16(_mm_add_pi16(q2, q1), _mm_add_pi16(pq0, two)), 2);
    // p2' = (2p3 + 3p2 + p1 + p0 + q0 + 4) >> 3 and its mirror.
    const __m64 p2Long = _mm_srli_pi16(
        _mm_add_pi16(_mm_add_pi16(_mm_slli_pi16(_mm_add_pi16(p3, p2), 1), _mm_add_pi16(p2, p1)), _mm_add_pi16(pq0, four)), 3);
    const __m64 q2Long = _mm_srli_pi16(
        _mm_add_pi16(_mm_add_pi16(_mm_slli_pi16(_mm_add_pi16(q3, q2), 1), _mm_add_pi16(q2, q1)), _mm_add_pi16(pq0, four)), 3);
    result[0] = Select16(pWide, p2Long, p2);
    result[1] = Select16(pWide, p1Long, p1);
    result[2] = Select16(apply, Select16(pWide, p0Long, p0Short), p0);
    result[3] = Select16(apply, Select16(qWide, q0Long, q0Short), q0);
    result[4] = Select16(qWide, q1Long, q1);
    result[5] = Select16(qWide, q2Long, q2);
    return pass;
  }
  // The normal filter: delta = clip3(-tc, tc, (((q0 - p0) << 2) + (p1 - q1) + 4) >> 3).
  const __m64 base =
      _mm_srai_pi16(_mm_add_pi16(_mm_add_pi16(_mm_slli_pi16(_mm_sub_pi16(q0, p0), 2), _mm_sub_pi16(p1, q1)), four), 3);
  const __m64 tc0 = s.tc0[half];
  if constexpr (chroma) {
    const __m64 delta = _mm_and_si64(Clamp(base, _mm_add_pi16(tc0, _mm_set1_pi16(1))), apply);
    result[2] = _mm_add_pi16(p0, delta);
    result[3] = _mm_sub_pi16(q0, delta);
    return pass;
  }
  const __m64 ap = Below(AbsDiff(p2, p0), beta), aq = Below(AbsDiff(q2, q0), beta);
  // tc = tC0 + ap + aq (the masks are -1 where true).
  const __m64 delta = _mm_and_si64(Clamp(base, _mm_sub_pi16(_mm_sub_pi16(tc0, ap), aq)), apply);
  result[2] = _mm_add_pi16(p0, delta);
  result[3] = _mm_sub_pi16(q0, delta);
  const __m64 average = _mm_srli_pi16(_mm_add_pi16(_mm_add_pi16(p0, q0), _mm_set1_pi16(1)), 1);
  const __m64 p1Delta = Clamp(_mm_srai_pi16(_mm_sub_pi16(_mm_add_pi16(p2, average), _mm_slli_pi16(p1, 1)), 1), tc0);
  const __m64 q1Delta = Clamp(_mm_srai_pi16(_mm_sub_pi16(_mm_add_pi16(q2, average), _mm_slli_pi16(q1, 1)), 1), tc0);
  result[1] = _mm_add_pi16(p1, _mm_and_si64(p1Delta, _mm_and_si64(apply, ap)));
  result[4] = _mm_add_pi16(q1, _mm_and_si64(q1Delta, _mm_and_si64(apply, aq)));
  return pass;
}

// Filters the eight lanes of `rows` in place; answers the edge-test mask (bit i for lane i).
template <bool chroma, bool strong>
int FilterRowsOf(EdgeRows& rows, const LaneStrengths& s, const uint8_t* thresholds) {
  __m64 low[6], high[6];
  const __m64 passLow = FilterHalf<chroma, strong>(rows, 0, s, thresholds, low);
  const __m64 passHigh = FilterHalf<chroma, strong>(rows, 1, s, thresholds, high);
  const int pass = _mm_movemask_pi8(_mm_packs_pi16(passLow, passHigh));
  if (pass == 0) return 0;
  // The unsigned pack clips the normal filter's p0 + delta and q0 - delta to 0..255.
  rows.p2 = _mm_packs_pu16(low[0], high[0]);
  rows.p1 = _mm_packs_pu16(low[1], high[1]);
  rows.p0 = _mm_packs_pu16(low[2], high[2]);
  rows.q0 = _mm_packs_pu16(low[3], high[3]);
  rows.q1 = _mm_packs_pu16(low[4], high[4]);
  rows.q2 = _mm_packs_pu16(low[5], high[5]);
  return pass;
}

int FilterRows(EdgeRows& rows, const LaneStrengths& s, const uint8_t* thresholds, bool chroma, bool strong) {
  if (chroma) {
    return strong ? FilterRowsOf<true, true>(rows, s, thresholds) : FilterRowsOf<true, false>(rows, s, thresholds);
  }
  return strong ? FilterRowsOf<false, true>(rows, s, thresholds) : FilterRowsOf<false, false>(rows, s, thresholds);
}

// Transposes eight registers of eight bytes (its own inverse).
void Transpose8x8(__m64 v[8]) {
  __m64 a[8], b[8];
  for (int k = 0; k < 4; ++k) {
    a[2 * k] = _mm_unpacklo_pi8(v[2 * k], v[2 * k + 1]);  // columns 0-3 of rows 2k, 2k + 1
    a[2 * k + 1] = _mm_unpackhi_pi8(v[2 * k], v[2 * k + 1]);
  }
  for (int g = 0; g < 2; ++g) {  // rows 0-3, then 4-7
    b[4 * g + 0] = _mm_unpacklo_pi16(a[4 * g], a[4 * g + 2]);  // columns 0, 1
    b[4 * g + 1] = _mm_unpackhi_pi16(a[4 * g], a[4 * g + 2]);  // columns 2, 3
    b[4 * g + 2] = _mm_unpacklo_pi16(a[4 * g + 1], a[4 * g + 3]);
    b[4 * g + 3] = _mm_unpackhi_pi16(a[4 * g + 1], a[4 * g + 3]);
  }
  for (int k = 0; k < 4; ++k) {
    v[2 * k] = _mm_unpacklo_pi32(b[k], b[4 + k]);
    v[2 * k + 1] = _mm_unpackhi_pi32(b[k], b[4 + k]);
  }
}

// A horizontal edge of 16 bytes (luma columns, or interleaved Cb/Cr bytes): two groups of eight.
int FilterHorizontalEdge(uint8_t* p0, uint8_t* q0, std::ptrdiff_t stride, uint32_t strengths,
                         const uint8_t* thresholds, bool chroma) {
  const bool strong = strengths == kAllStrong;
  int passed = 0;
  for (int g = 0; g < 2; ++g) {
    uint8_t* p = p0 + 8 * g;
    uint8_t* q = q0 + 8 * g;
    EdgeRows rows;
    rows.p1 = Load64(p - stride);
    rows.p0 = Load64(p);
    rows.q0 = Load64(q);
    rows.q1 = Load64(q + stride);
    rows.p3 = rows.p2 = rows.p1;
    rows.q3 = rows.q2 = rows.q1;
    if (!chroma) {
      rows.p2 = Load64(p - 2 * stride);
      rows.q2 = Load64(q + 2 * stride);
      if (strong) {
        rows.p3 = Load64(p - 3 * stride);
        rows.q3 = Load64(q + 3 * stride);
      }
    }
    const int pass = FilterRows(rows, SpreadStrengths(strengths, 8 * g, 4, thresholds), thresholds, chroma, strong);
    if (pass == 0) continue;
    passed |= pass << (8 * g);
    Store64(p, rows.p0);
    Store64(q, rows.q0);
    if (!chroma) {
      Store64(p - 2 * stride, rows.p2);
      Store64(p - stride, rows.p1);
      Store64(q + stride, rows.q1);
      Store64(q + 2 * stride, rows.q2);
    }
  }
  _mm_empty();
  return passed;
}

}  // namespace

int CMBCoreXMM::DeblockLumaHorzEdge(uint8_t* p0, uint8_t* q0, int stride, uint32_t strengths,
                                    const uint8_t* thresholds) {
  if (thresholds[0] == 0) return 0;
  return FilterHorizontalEdge(p0, q0, stride, strengths, thresholds, false);
}

void CMBCoreXMM::DeblockChromaHorzEdge(uint8_t* p0, uint8_t* q0, int stride, uint32_t strengths,
                                       const uint8_t* thresholds) {
  if (thresholds[0] == 0) return;
  FilterHorizontalEdge(p0, q0, stride, strengths, thresholds, true);
}

void CMBCoreXMM::DeblockLumaVertEdge(uint8_t* p0, uint8_t* q0, int stride, uint32_t strengths,
                                     const uint8_t* thresholds, int rows) {
  if (thresholds[0] == 0) return;
  const bool strong = strengths == kAllStrong;
  const std::ptrdiff_t s = stride;
  // Eight rows at a time: row r's p3..p0 q0..q3 become lane r of eight registers.
  for (int first = 0; first < rows; first += 8) {
    __m64 v[8];
    for (int r = 0; r < 8; ++r) {
      v[r] = _mm_unpacklo_pi32(Load32(p0 - 3 + (first + r) * s), Load32(q0 + (first + r) * s));
    }
    Transpose8x8(v);
    EdgeRows e{v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]};
    if (FilterRows(e, SpreadStrengths(strengths, first, rows / 4, thresholds), thresholds, false, strong) == 0) {
      continue;
    }
    v[1] = e.p2;
    v[2] = e.p1;
    v[3] = e.p0;
    v[4] = e.q0;
    v[5] = e.q1;
    v[6] = e.q2;
    Transpose8x8(v);
    for (int r = 0; r < 8; ++r) {
      Store32(p0 - 3 + (first + r) * s, v[r]);
      Store32(q0 + (first + r) * s, _mm_srli_si64(v[r], 32));
    }
  }
  _mm_empty();
}

void CMBCoreXMM::DeblockChromaVertEdge(uint8_t* p0, uint8_t* q0, int stride, uint32_t strengths,
                                       const uint8_t* thresholds, int rows) {
  if (thresholds[0] == 0) return;
  const bool strong = strengths == kAllStrong;
  const std::ptrdiff_t s = stride;
  // Four rows at a time; each row gives p1 p0 | q0 q1 as four Cb/Cr words, and lane 2r + c of
  // the gathered registers is component c of row r.
  for (int first = 0; first < rows; first += 4) {
    __m64 line[4];
    for (int r = 0; r < 4; ++r) {
      line[r] = _mm_unpacklo_pi32(Load32(p0 - 2 + (first + r) * s), Load32(q0 + (first + r) * s));
    }
    const __m64 a = _mm_unpacklo_pi16(line[0], line[1]), b = _mm_unpackhi_pi16(line[0], line[1]);
    const __m64 c = _mm_unpacklo_pi16(line[2], line[3]), d = _mm_unpackhi_pi16(line[2], line[3]);
    EdgeRows e;
    e.p1 = _mm_unpacklo_pi32(a, c);
    e.p0 = _mm_unpackhi_pi32(a, c);
    e.q0 = _mm_unpacklo_pi32(b, d);
    e.q1 = _mm_unpackhi_pi32(b, d);
    e.p3 = e.p2 = e.p1;
    e.q3 = e.q2 = e.q1;
    // A quarter is two rows of an 8-row edge (four lanes) or one row of a 4-row edge (two).
    if (FilterRows(e, SpreadStrengths(strengths, 2 * first, rows / 2, thresholds), thresholds, true, strong) == 0) {
      continue;
    }
    // Back: the p0 and q0 words of every row through the scratch area.
    Store64(scratch, e.p0);
    Store64(scratch + 8, e.q0);
    for (int r = 0; r < 4; ++r) {
      std::memcpy(p0 + (first + r) * s, scratch + 2 * r, 2);
      std::memcpy(q0 + (first + r) * s, scratch + 8 + 2 * r, 2);
    }
  }
  _mm_empty();
}

}  // namespace orx::dsp
