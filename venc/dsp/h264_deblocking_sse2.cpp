// SSE2 H.264 in-loop deblocking of CMBCoreXMM2 (slots 74, 76, 78, 81; CMBCoreXMM3 inherits
// them). Sixteen lines across an edge are filtered at once in 16-bit lanes: the horizontal
// edges straight from their rows, the 16-row luma vertical edge through a transposition into
// eight 16-byte rows of the scratch area and the object's own horizontal kernel, the chroma
// vertical edge by gathering the two pairs either side of the edge of every row into lanes.
//
// The strong filter is chosen once per call: only a word of 0x04040404 takes it. Any other
// word is filtered by the normal filter per quarter, a bS-4 quarter with the record's seventh
// byte as tC0 (the encoder passes bS 4 only as the whole word).
#include <emmintrin.h>

#include <cstring>

#include "venc/dsp/mb_core_variants.h"

namespace orx::dsp {
namespace {

constexpr uint32_t kAllStrong = 0x04040404;

inline __m128i Load4(const uint8_t* p) {
  int32_t v;
  std::memcpy(&v, p, 4);
  return _mm_cvtsi32_si128(v);
}
inline void Store4(uint8_t* p, __m128i v) {
  const int32_t w = _mm_cvtsi128_si32(v);
  std::memcpy(p, &w, 4);
}
inline __m128i LoadRow(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void StoreRow(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

inline __m128i AbsDiff(__m128i a, __m128i b) { return _mm_max_epi16(_mm_sub_epi16(a, b), _mm_sub_epi16(b, a)); }
inline __m128i Select(__m128i mask, __m128i a, __m128i b) {
  return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b));
}
inline __m128i Clamp(__m128i v, __m128i limit) {
  return _mm_min_epi16(_mm_max_epi16(v, _mm_sub_epi16(_mm_setzero_si128(), limit)), limit);
}

// The eight sample rows across an edge, one byte lane per line (p3, q3 only read by the luma
// strong filter, p2, q2 only by luma).
struct EdgeRows {
  __m128i p3, p2, p1, p0, q0, q1, q2, q3;
};

// Per-lane settings of one call: tC0 (0 where bS is 0) and whether the lane's bS is non-zero.
struct LaneStrengths {
  __m128i tc0[2];
  __m128i active[2];
};

// Lane i of 16 takes strength byte i / lanesPerQuarter of the word (4 or 2; with 2 the lanes
// past the eighth take bytes 4..7, which are 0).
LaneStrengths SpreadStrengths(uint32_t strengths, int lanesPerQuarter, const uint8_t* thresholds) {
  const __m128i word = _mm_cvtsi32_si128(static_cast<int>(strengths));
  // Each byte twice as 16-bit lanes: bS of quarter k in lanes 2k, 2k + 1.
  const __m128i pairs = _mm_unpacklo_epi8(word, _mm_setzero_si128());
  __m128i low, high;
  if (lanesPerQuarter == 4) {
    const __m128i doubled = _mm_unpacklo_epi16(pairs, pairs);  // quarter k in 32-bit lane k
    low = _mm_unpacklo_epi32(doubled, doubled);
    high = _mm_unpackhi_epi32(doubled, doubled);
  } else {
    low = _mm_unpacklo_epi16(pairs, pairs);
    high = _mm_setzero_si128();
  }
  const __m128i t1 = _mm_set1_epi16(thresholds[3]), t2 = _mm_set1_epi16(thresholds[4]);
  const __m128i t3 = _mm_set1_epi16(thresholds[5]), t4 = _mm_set1_epi16(thresholds[6]);
  LaneStrengths s;
  const __m128i bs[2] = {low, high};
  for (int h = 0; h < 2; ++h) {
    const __m128i tc = _mm_or_si128(
        _mm_or_si128(_mm_and_si128(_mm_cmpeq_epi16(bs[h], _mm_set1_epi16(1)), t1),
                     _mm_and_si128(_mm_cmpeq_epi16(bs[h], _mm_set1_epi16(2)), t2)),
        _mm_or_si128(_mm_and_si128(_mm_cmpeq_epi16(bs[h], _mm_set1_epi16(3)), t3),
                     _mm_and_si128(_mm_cmpeq_epi16(bs[h], _mm_set1_epi16(4)), t4)));
    s.tc0[h] = tc;
    s.active[h] = _mm_xor_si128(_mm_cmpeq_epi16(bs[h], _mm_setzero_si128()), _mm_set1_epi16(-1));
  }
  return s;
}

inline __m128i Widen(__m128i bytes, int half) {
  return half == 0 ? _mm_unpacklo_epi8(bytes, _mm_setzero_si128()) : _mm_unpackhi_epi8(bytes, _mm_setzero_si128());
}

// Filters eight lanes (one half of the rows) in 16-bit lanes; answers the edge-test mask. The
// plane and the filter are template arguments, so each body holds only its own arithmetic.
template <bool chroma, bool strong>
inline __m128i FilterHalf(const EdgeRows& in, int half, const LaneStrengths& s, const uint8_t* thresholds,
                          __m128i result[8]) {
  const __m128i alpha = _mm_set1_epi16(thresholds[0]);
  const __m128i beta = _mm_set1_epi16(thresholds[1]);
  const __m128i p1 = Widen(in.p1, half), p0 = Widen(in.p0, half);
  const __m128i q0 = Widen(in.q0, half), q1 = Widen(in.q1, half);
  const __m128i pass = _mm_and_si128(_mm_cmplt_epi16(AbsDiff(p0, q0), alpha),
                                     _mm_and_si128(_mm_cmplt_epi16(AbsDiff(p1, p0), beta),
                                                   _mm_cmplt_epi16(AbsDiff(q1, q0), beta)));
  const __m128i apply = _mm_and_si128(pass, s.active[half]);
  const __m128i two = _mm_set1_epi16(2), four = _mm_set1_epi16(4);
  // result: p2 p1 p0 q0 q1 q2 as 16-bit lanes (p2, q2 only for luma).
  __m128i p2 = p1, q2 = q1;
  if constexpr (!chroma) {
    p2 = Widen(in.p2, half);
    q2 = Widen(in.q2, half);
  }
  result[0] = p2;
  result[1] = p1;
  result[2] = p0;
  result[3] = q0;
  result[4] = q1;
  result[5] = q2;
  // The three-tap p0 and q0 of the strong filter (the chroma strong filter, and luma where the
  // edge is not smooth enough for the wider one).
  const __m128i p0Short = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(_mm_add_epi16(p1, p1), p0), _mm_add_epi16(q1, two)), 2);
  const __m128i q0Short = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(_mm_add_epi16(q1, q1), q0), _mm_add_epi16(p1, two)), 2);
  if constexpr (chroma) {
    if constexpr (strong) {
      result[2] = Select(apply, p0Short, p0);
      result[3] = Select(apply, q0Short, q0);
    } else {
      const __m128i tc = _mm_add_epi16(s.tc0[half], _mm_set1_epi16(1));
      const __m128i base = _mm_srai_epi16(
          _mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(_mm_sub_epi16(q0, p0), 2), _mm_sub_epi16(p1, q1)), four), 3);
      const __m128i delta = _mm_and_si128(Clamp(base, tc), apply);
      result[2] = _mm_add_epi16(p0, delta);
      result[3] = _mm_sub_epi16(q0, delta);
    }
    return pass;
  }
  const __m128i ap = _mm_cmplt_epi16(AbsDiff(p2, p0), beta);
  const __m128i aq = _mm_cmplt_epi16(AbsDiff(q2, q0), beta);
  if constexpr (strong) {
    const __m128i small = _mm_cmplt_epi16(AbsDiff(p0, q0), _mm_add_epi16(_mm_srli_epi16(alpha, 2), two));
    const __m128i p3 = Widen(in.p3, half), q3 = Widen(in.q3, half);
    const __m128i pq0 = _mm_add_epi16(p0, q0);
    const __m128i pWide = _mm_and_si128(apply, _mm_and_si128(ap, small));
    const __m128i qWide = _mm_and_si128(apply, _mm_and_si128(aq, small));
    // p0' = (p2 + 2p1 + 2p0 + 2q0 + q1 + 4) >> 3 and its mirror.
    const __m128i p0Long = _mm_srli_epi16(
        _mm_add_epi16(_mm_add_epi16(p2, _mm_slli_epi16(_mm_add_epi16(p1, pq0), 1)), _mm_add_epi16(q1, four)), 3);
    const __m128i q0Long = _mm_srli_epi16(
        _mm_add_epi16(_mm_add_epi16(q2, _mm_slli_epi16(_mm_add_epi16(q1, pq0), 1)), _mm_add_epi16(p1, four)), 3);
    const __m128i p1Long = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(p2, p1), _mm_add_epi16(pq0, two)), 2);
    const __m128i q1Long = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(q2, q1), _mm_add_epi16(pq0, two)), 2);
    // p2' = (2p3 + 3p2 + p1 + p0 + q0 + 4) >> 3 and its mirror.
    const __m128i p2Long = _mm_srli_epi16(
        _mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(_mm_add_epi16(p3, p2), 1), _mm_add_epi16(p2, p1)), _mm_add_epi16(pq0, four)), 3);
    const __m128i q2Long = _mm_srli_epi16(
        _mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(_mm_add_epi16(q3, q2), 1), _mm_add_epi16(q2, q1)), _mm_add_epi16(pq0, four)), 3);
    result[0] = Select(pWide, p2Long, p2);
    result[1] = Select(pWide, p1Long, p1);
    result[2] = Select(apply, Select(pWide, p0Long, p0Short), p0);
    result[3] = Select(apply, Select(qWide, q0Long, q0Short), q0);
    result[4] = Select(qWide, q1Long, q1);
    result[5] = Select(qWide, q2Long, q2);
    return pass;
  }
  const __m128i tc0 = s.tc0[half];
  // tC = tC0 + ap + aq (the masks are -1 where true).
  const __m128i tc = _mm_sub_epi16(_mm_sub_epi16(tc0, ap), aq);
  const __m128i base = _mm_srai_epi16(
      _mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(_mm_sub_epi16(q0, p0), 2), _mm_sub_epi16(p1, q1)), four), 3);
  const __m128i delta = _mm_and_si128(Clamp(base, tc), apply);
  result[2] = _mm_add_epi16(p0, delta);
  result[3] = _mm_sub_epi16(q0, delta);
  const __m128i average = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(p0, q0), _mm_set1_epi16(1)), 1);
  const __m128i p1Delta = Clamp(_mm_srai_epi16(_mm_sub_epi16(_mm_add_epi16(p2, average), _mm_slli_epi16(p1, 1)), 1), tc0);
  const __m128i q1Delta = Clamp(_mm_srai_epi16(_mm_sub_epi16(_mm_add_epi16(q2, average), _mm_slli_epi16(q1, 1)), 1), tc0);
  result[1] = _mm_add_epi16(p1, _mm_and_si128(p1Delta, _mm_and_si128(apply, ap)));
  result[4] = _mm_add_epi16(q1, _mm_and_si128(q1Delta, _mm_and_si128(apply, aq)));
  return pass;
}

// Filters the 16 lanes of `rows` in place; answers the edge-test mask (bit i for lane i).
template <bool chroma, bool strong>
int FilterRowsOf(EdgeRows& rows, const LaneStrengths& s, const uint8_t* thresholds) {
  __m128i low[8], high[8];
  const __m128i passLow = FilterHalf<chroma, strong>(rows, 0, s, thresholds, low);
  const __m128i passHigh = FilterHalf<chroma, strong>(rows, 1, s, thresholds, high);
  const int pass = _mm_movemask_epi8(_mm_packs_epi16(passLow, passHigh));
  if (pass == 0) return 0;
  // packus clips the normal filter's p0 + delta and q0 - delta to 0..255.
  rows.p1 = _mm_packus_epi16(low[1], high[1]);
  rows.p0 = _mm_packus_epi16(low[2], high[2]);
  rows.q0 = _mm_packus_epi16(low[3], high[3]);
  rows.q1 = _mm_packus_epi16(low[4], high[4]);
  if constexpr (!chroma) {
    rows.p2 = _mm_packus_epi16(low[0], high[0]);
    rows.q2 = _mm_packus_epi16(low[5], high[5]);
  }
  return pass;
}

int FilterRows(EdgeRows& rows, const LaneStrengths& s, const uint8_t* thresholds, bool chroma, bool strong) {
  if (chroma) {
    return strong ? FilterRowsOf<true, true>(rows, s, thresholds) : FilterRowsOf<true, false>(rows, s, thresholds);
  }
  return strong ? FilterRowsOf<false, true>(rows, s, thresholds) : FilterRowsOf<false, false>(rows, s, thresholds);
}

// Sixteen rows of eight bytes (the four samples either side of a vertical edge) into eight
// 16-byte rows, one per sample position: rows[k] holds p3 (k = 0) .. q3 (k = 7) of all rows.
void GatherColumns(const uint8_t* p0, const uint8_t* q0, std::ptrdiff_t stride, __m128i columns[8]) {
  __m128i pairs[8];
  const auto line = [&](int r) {
    if (q0 == p0 + 1) return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p0 - 3 + r * stride));
    return _mm_unpacklo_epi32(Load4(p0 - 3 + r * stride), Load4(q0 + r * stride));
  };
  for (int r = 0; r < 16; r += 2) pairs[r / 2] = _mm_unpacklo_epi8(line(r), line(r + 1));  // column c of rows r, r + 1 in word c
  __m128i quads[8];  // [2k]: columns 0-3, [2k + 1]: columns 4-7 of rows 4k..4k + 3
  for (int k = 0; k < 4; ++k) {
    quads[2 * k] = _mm_unpacklo_epi16(pairs[2 * k], pairs[2 * k + 1]);
    quads[2 * k + 1] = _mm_unpackhi_epi16(pairs[2 * k], pairs[2 * k + 1]);
  }
  for (int half = 0; half < 2; ++half) {
    // Columns 4 half .. 4 half + 3: rows 0-7 then rows 8-15.
    const __m128i first = _mm_unpacklo_epi32(quads[half], quads[2 + half]);
    const __m128i second = _mm_unpackhi_epi32(quads[half], quads[2 + half]);
    const __m128i third = _mm_unpacklo_epi32(quads[4 + half], quads[6 + half]);
    const __m128i fourth = _mm_unpackhi_epi32(quads[4 + half], quads[6 + half]);
    columns[4 * half + 0] = _mm_unpacklo_epi64(first, third);
    columns[4 * half + 1] = _mm_unpackhi_epi64(first, third);
    columns[4 * half + 2] = _mm_unpacklo_epi64(second, fourth);
    columns[4 * half + 3] = _mm_unpackhi_epi64(second, fourth);
  }
}

// The inverse of GatherColumns: writes p3..p0 and q0..q3 of the 16 rows back.
void ScatterColumns(uint8_t* p0, uint8_t* q0, std::ptrdiff_t stride, const __m128i columns[8]) {
  __m128i words[8];  // [2k]: columns 2k, 2k+1 of rows 0-7, [2k + 1]: of rows 8-15
  for (int k = 0; k < 4; ++k) {
    words[2 * k] = _mm_unpacklo_epi8(columns[2 * k], columns[2 * k + 1]);
    words[2 * k + 1] = _mm_unpackhi_epi8(columns[2 * k], columns[2 * k + 1]);
  }
  for (int half = 0; half < 2; ++half) {
    const __m128i left = words[half], right = words[2 + half];      // columns 0-1, 2-3
    const __m128i left2 = words[4 + half], right2 = words[6 + half];  // columns 4-5, 6-7
    const __m128i lowP[2] = {_mm_unpacklo_epi16(left, right), _mm_unpackhi_epi16(left, right)};
    const __m128i lowQ[2] = {_mm_unpacklo_epi16(left2, right2), _mm_unpackhi_epi16(left2, right2)};
    for (int g = 0; g < 2; ++g) {
      // Rows 8 half + 4 g .. + 3: p3..p0 in the 32-bit lanes of lowP, q0..q3 in lowQ.
      __m128i p = lowP[g], q = lowQ[g];
      if (q0 == p0 + 1) {
        const __m128i rows01 = _mm_unpacklo_epi32(p, q), rows23 = _mm_unpackhi_epi32(p, q);
        uint8_t* first = p0 - 3 + (8 * half + 4 * g) * stride;
        _mm_storel_epi64(reinterpret_cast<__m128i*>(first), rows01);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(first + stride), _mm_srli_si128(rows01, 8));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(first + 2 * stride), rows23);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(first + 3 * stride), _mm_srli_si128(rows23, 8));
        continue;
      }
      for (int i = 0; i < 4; ++i) {
        const std::ptrdiff_t row = (8 * half + 4 * g + i) * stride;
        Store4(p0 - 3 + row, p);
        Store4(q0 + row, q);
        p = _mm_srli_si128(p, 4);
        q = _mm_srli_si128(q, 4);
      }
    }
  }
}

}  // namespace

int CMBCoreXMM2::DeblockLumaHorzEdge(uint8_t* p0, uint8_t* q0, int stride, uint32_t strengths,
                                     const uint8_t* thresholds) {
  if (thresholds[0] == 0) return 0;
  const bool strong = strengths == kAllStrong;
  EdgeRows rows;
  rows.p2 = LoadRow(p0 - 2 * stride);
  rows.p1 = LoadRow(p0 - stride);
  rows.p0 = LoadRow(p0);
  rows.q0 = LoadRow(q0);
  rows.q1 = LoadRow(q0 + stride);
  rows.q2 = LoadRow(q0 + 2 * stride);
  rows.p3 = strong ? LoadRow(p0 - 3 * stride) : rows.p2;
  rows.q3 = strong ? LoadRow(q0 + 3 * stride) : rows.q2;
  const int pass = FilterRows(rows, SpreadStrengths(strengths, 4, thresholds), thresholds, false, strong);
  if (pass == 0) return 0;
  StoreRow(p0 - 2 * stride, rows.p2);
  StoreRow(p0 - stride, rows.p1);
  StoreRow(p0, rows.p0);
  StoreRow(q0, rows.q0);
  StoreRow(q0 + stride, rows.q1);
  StoreRow(q0 + 2 * stride, rows.q2);
  return pass;
}

void CMBCoreXMM2::DeblockChromaHorzEdge(uint8_t* p0, uint8_t* q0, int stride, uint32_t strengths,
                                        const uint8_t* thresholds) {
  if (thresholds[0] == 0) return;
  EdgeRows rows;
  rows.p1 = LoadRow(p0 - stride);
  rows.p0 = LoadRow(p0);
  rows.q0 = LoadRow(q0);
  rows.q1 = LoadRow(q0 + stride);
  rows.p3 = rows.p2 = rows.p1;
  rows.q3 = rows.q2 = rows.q1;
  if (FilterRows(rows, SpreadStrengths(strengths, 4, thresholds), thresholds, true, strengths == kAllStrong) == 0) return;
  StoreRow(p0, rows.p0);
  StoreRow(q0, rows.q0);
}

void CMBCoreXMM2::DeblockLumaVertEdge(uint8_t* p0, uint8_t* q0, int stride, uint32_t strengths,
                                      const uint8_t* thresholds, int rows) {
  if (rows != 16) {
    // The eight-row edges of macroblock pairs go line by line.
    CMBCore::DeblockLumaVertEdge(p0, q0, stride, strengths, thresholds, rows);
    return;
  }
  // The sixteen rows become eight rows of 16 bytes in the scratch area; the horizontal kernel
  // filters them (row k of the edge is its column k, so the quarters stay in place).
  __m128i columns[8];
  GatherColumns(p0, q0, stride, columns);
  uint8_t* copy = scratch;
  for (int k = 0; k < 8; ++k) _mm_store_si128(reinterpret_cast<__m128i*>(copy + 16 * k), columns[k]);
  if (DeblockLumaHorzEdge(copy + 48, copy + 64, 16, strengths, thresholds) == 0) return;
  for (int k = 0; k < 8; ++k) columns[k] = _mm_load_si128(reinterpret_cast<const __m128i*>(copy + 16 * k));
  ScatterColumns(p0, q0, stride, columns);
}

void CMBCoreXMM2::DeblockChromaVertEdge(uint8_t* p0, uint8_t* q0, int stride, uint32_t strengths,
                                        const uint8_t* thresholds, int rows) {
  if (thresholds[0] == 0) return;
  // Each row gives p1 p0 | q0 q1 as four Cb/Cr words; lane 2r + c is component c of row r.
  __m128i lines[8];
  for (int r = 0; r < 8; ++r) {
    const int source = r < rows ? r : 0;  // rows past a 4-row edge are filled, never written
    lines[r] = _mm_unpacklo_epi32(Load4(p0 - 2 + source * stride), Load4(q0 + source * stride));
  }
  __m128i low[4], high[4];  // rows 0-3 and 4-7: words w of 4 rows
  for (int g = 0; g < 2; ++g) {
    const __m128i a = _mm_unpacklo_epi16(lines[4 * g], lines[4 * g + 1]);
    const __m128i b = _mm_unpacklo_epi16(lines[4 * g + 2], lines[4 * g + 3]);
    __m128i* out = g == 0 ? low : high;
    out[0] = _mm_unpacklo_epi32(a, b);  // p1 words of the 4 rows, then p0 words
    out[1] = _mm_unpackhi_epi32(a, b);  // q0 words, then q1 words
  }
  EdgeRows e;
  e.p1 = _mm_unpacklo_epi64(low[0], high[0]);
  e.p0 = _mm_unpackhi_epi64(low[0], high[0]);
  e.q0 = _mm_unpacklo_epi64(low[1], high[1]);
  e.q1 = _mm_unpackhi_epi64(low[1], high[1]);
  e.p3 = e.p2 = e.p1;
  e.q3 = e.q2 = e.q1;
  const int lanesPerQuarter = rows == 8 ? 4 : 2;  // 2 rows or 1 row of Cb and Cr per quarter
  if (FilterRows(e, SpreadStrengths(strengths, lanesPerQuarter, thresholds), thresholds, true,
                 strengths == kAllStrong) == 0) {
    return;
  }
  // Back: the p0 and q0 words of every row through the scratch area.
  uint8_t* words = scratch;
  _mm_store_si128(reinterpret_cast<__m128i*>(words), e.p0);
  _mm_store_si128(reinterpret_cast<__m128i*>(words + 16), e.q0);
  for (int r = 0; r < rows; ++r) {
    std::memcpy(p0 + static_cast<std::ptrdiff_t>(r) * stride, words + 2 * r, 2);
    std::memcpy(q0 + static_cast<std::ptrdiff_t>(r) * stride, words + 16 + 2 * r, 2);
  }
}

}  // namespace orx::dsp
