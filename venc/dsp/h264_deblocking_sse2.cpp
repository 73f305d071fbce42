// SSE2 H.264 in-loop deblocking of CMBCoreXMM2 (slots 74, 76, 78, 81; CMBCoreXMM3 inherits
// them). Sixteen lines across an edge are filtered at once, one byte lane per line: the
// horizontal edges straight from their rows, the luma vertical edge through a transposition
// into eight 16-byte rows of the scratch area and the object's own horizontal kernel (the
// 8-row edge of macroblock pairs with each row in two lanes), the chroma vertical edge by
// gathering the two pairs either side of the edge of every row into lanes.
//
// Everything stays in bytes: saturating differences for the tests, and for the filter
// arithmetic rounding averages (pavgb) with the carries they drop put back, exact to the sample.
//
// The strong filter is chosen once per call: only a word of 0x04040404 takes it. Any other
// word is filtered by the normal filter per quarter, a bS-4 quarter with the record's seventh
// byte as tC0 (the encoder passes bS 4 only as the whole word).
#include <emmintrin.h>

#include <algorithm>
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
inline void Store2(uint8_t* p, uint32_t v) {
  const uint16_t w = static_cast<uint16_t>(v);
  std::memcpy(p, &w, 2);
}
inline __m128i Load8(const uint8_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }
inline __m128i LoadRow(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void StoreRow(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

inline __m128i Bytes(int v) { return _mm_set1_epi8(static_cast<char>(v)); }
// A byte known only at run time in every lane: one multiply and one shuffle.
inline __m128i Splat(uint32_t v) { return _mm_shuffle_epi32(_mm_cvtsi32_si128(static_cast<int>(v * 0x01010101u)), 0); }
inline __m128i AbsDiff(__m128i a, __m128i b) { return _mm_or_si128(_mm_subs_epu8(a, b), _mm_subs_epu8(b, a)); }
// 0xFF where v is at most `limit` (v <= limit - 1 is v < limit for a limit of at least 1).
inline __m128i AtMost(__m128i v, __m128i limit) {
  return _mm_cmpeq_epi8(_mm_subs_epu8(v, limit), _mm_setzero_si128());
}
inline __m128i Select(__m128i mask, __m128i a, __m128i b) {
  return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b));
}
// (a + b) >> 1; pavgb rounds up, so an odd sum loses its carried one.
inline __m128i FloorAverage(__m128i a, __m128i b) {
  return _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), Bytes(1)));
}

// The sample rows across an edge that every filter reads, one byte lane per line (p2, q2 only
// by luma; the luma strong filter loads p3 and q3 itself).
struct EdgeRows {
  __m128i p2, p1, p0, q0, q1, q2;
};

// Per lane: tC0 of the lane's strength and 0xFF where the strength is not 0.
struct LaneStrengths {
  __m128i tc0;
  __m128i active;
};

// Lane i takes strength byte i / lanesPerQuarter (4, or 2 for the 4-row chroma edge, whose
// lanes past the eighth are inactive). The record's tC0 bytes are looked up per quarter in
// general registers, without branches (the strengths of neighbouring edges vary at random): a
// byte above 4 reads as 4, so no strength reads outside the record, and a bS-0 quarter reads
// the record's unused third byte, which its inactive lanes never apply.
inline LaneStrengths SpreadStrengths(uint32_t strengths, int lanesPerQuarter, const uint8_t* thresholds) {
  const uint32_t first = strengths & 0xFF;
  if (strengths == first * 0x01010101u) {
    // One strength throughout (the strong word, or an edge of one kind): no lookups per quarter.
    const __m128i active = first == 0 ? _mm_setzero_si128() : _mm_set1_epi8(-1);
    const __m128i tc0 = Splat(thresholds[2 + std::min(first, 4u)]);
    if (lanesPerQuarter == 2) return {tc0, _mm_srli_si128(active, 8)};
    return {tc0, active};
  }
  // 0x80 in every byte of the word that is not 0, then 0xFF there.
  const uint32_t nonZero = (((strengths & 0x7F7F7F7Fu) + 0x7F7F7F7Fu) | strengths) & 0x80808080u;
  uint64_t packed = uint64_t{(nonZero >> 7) * 0xFFu} << 32;  // tC0 of quarter k in byte k
  const uint8_t* const tc0OfStrength = thresholds + 2;
#pragma GCC unroll 4
  for (int k = 0; k < 4; ++k) {
    packed |= uint64_t{tc0OfStrength[std::min((strengths >> (8 * k)) & 0xFF, 4u)]} << (8 * k);
  }
  const __m128i word = _mm_cvtsi64_si128(static_cast<int64_t>(packed));
  const __m128i doubled = _mm_unpacklo_epi8(word, word);  // each byte twice: tC0s, then the flags
  if (lanesPerQuarter == 2) return {doubled, _mm_srli_si128(doubled, 8)};
  return {_mm_unpacklo_epi16(doubled, doubled), _mm_unpackhi_epi16(doubled, doubled)};
}

// The edge test of every lane: |p0 - q0| < alpha, |p1 - p0| < beta, |q1 - q0| < beta. Keeps
// the two one-sided differences across the edge for the filters. alpha and beta are at least 1.
struct EdgeTest {
  __m128i pass;
  __m128i qOverP;  // q0 - p0 where positive, else 0
  __m128i pOverQ;  // p0 - q0 where positive, else 0
  __m128i betaLimit;  // beta - 1 in every lane
};

inline EdgeTest TestEdge(const EdgeRows& r, const uint8_t* thresholds) {
  EdgeTest t;
  // alpha - 1 and beta - 1 in every lane, straight from the record's first two bytes.
  const __m128i limits = _mm_sub_epi8(Load4(thresholds), Bytes(1));
  const __m128i doubled = _mm_unpacklo_epi8(limits, limits);
  const __m128i quadrupled = _mm_unpacklo_epi16(doubled, doubled);  // alpha - 1 in dword 0, beta - 1 in 1
  const __m128i alphaLimit = _mm_shuffle_epi32(quadrupled, 0x00);
  t.betaLimit = _mm_shuffle_epi32(quadrupled, 0x55);
  t.qOverP = _mm_subs_epu8(r.q0, r.p0);
  t.pOverQ = _mm_subs_epu8(r.p0, r.q0);
  const __m128i sides = _mm_max_epu8(AbsDiff(r.p1, r.p0), AbsDiff(r.q1, r.q0));
  const __m128i over = _mm_or_si128(_mm_subs_epu8(_mm_or_si128(t.qOverP, t.pOverQ), alphaLimit),
                                    _mm_subs_epu8(sides, t.betaLimit));
  t.pass = _mm_cmpeq_epi8(over, _mm_setzero_si128());
  return t;
}

// The normal filter's p0 and q0: delta = clip3(-tc, tc, ((q0 - p0) * 4 + (p1 - q1) + 4) >> 3),
// p0 + delta and q0 - delta clipped to 0..255; lanes with tc 0 stay. In bytes:
//   avg(p1, ~q1) = 128 + floor((p1 - q1) / 2), avg of that and 3 = 66 + floor((p1 - q1) / 4);
//   the rounding average of 128 + (q0 - p0) with it is 97 + delta before clipping, since
//   floor((4a + b + 4) / 8) = floor((a + 1 + floor(b / 4)) / 2).
// q0 - p0 saturates to -128..127 there; beyond that |delta| is at least 32, so any tc up to 32 (the
// table's tC0 reach 25, tc 27) clips to the same value.
inline void FilterP0Q0(EdgeRows& r, const EdgeTest& t, __m128i tc) {
  const __m128i quarterStep = _mm_avg_epu8(_mm_avg_epu8(r.p1, _mm_xor_si128(r.q1, Bytes(-1))), Bytes(3));
  const __m128i step = _mm_subs_epu8(_mm_adds_epu8(t.qOverP, Bytes(128)), t.pOverQ);
  const __m128i biased = _mm_avg_epu8(step, quarterStep);
  const __m128i up = _mm_min_epu8(_mm_subs_epu8(biased, Bytes(97)), tc);
  const __m128i down = _mm_min_epu8(_mm_subs_epu8(Bytes(97), biased), tc);
  r.p0 = _mm_subs_epu8(_mm_adds_epu8(r.p0, up), down);
  r.q0 = _mm_subs_epu8(_mm_adds_epu8(r.q0, down), up);
}

// The luma normal filter. p1 + clip3(-tC0, tC0, (p2 + ((p0 + q0 + 1) >> 1) - 2 p1) >> 1) is
// (p2 + avg(p0, q0)) >> 1 kept within tC0 of p1 (q1 likewise); tC0 is 0 where ap (aq) fails.
// (x + a) >> 1 is a + floor((x - a) / 2) = a + avg(x, ~a) - 128, so both sides share the
// complement of the average.
// The limits are formed from the strengths and the side tests first and masked by the edge
// test last, the longest chain of the filter.
inline void FilterLumaNormal(EdgeRows& r, const EdgeTest& t, const LaneStrengths& s) {
  const __m128i ap = AtMost(AbsDiff(r.p2, r.p0), t.betaLimit);
  const __m128i aq = AtMost(AbsDiff(r.q2, r.q0), t.betaLimit);
  const __m128i tc0 = _mm_and_si128(s.tc0, s.active);
  const __m128i tcP = _mm_and_si128(_mm_and_si128(tc0, ap), t.pass);
  const __m128i tcQ = _mm_and_si128(_mm_and_si128(tc0, aq), t.pass);
  const __m128i average = _mm_avg_epu8(r.p0, r.q0);
  const __m128i complement = _mm_xor_si128(average, Bytes(-1)), lifted = _mm_xor_si128(average, Bytes(0x80));
  const __m128i p1Target = _mm_add_epi8(_mm_avg_epu8(r.p2, complement), lifted);
  const __m128i q1Target = _mm_add_epi8(_mm_avg_epu8(r.q2, complement), lifted);
  // tc = tC0 + ap + aq: the masks are -1 where set.
  const __m128i tc = _mm_and_si128(_mm_sub_epi8(_mm_sub_epi8(s.tc0, ap), aq), s.active);
  FilterP0Q0(r, t, _mm_and_si128(tc, t.pass));
  r.p1 = _mm_max_epu8(_mm_min_epu8(p1Target, _mm_adds_epu8(r.p1, tcP)), _mm_subs_epu8(r.p1, tcP));
  r.q1 = _mm_max_epu8(_mm_min_epu8(q1Target, _mm_adds_epu8(r.q1, tcQ)), _mm_subs_epu8(r.q1, tcQ));
}

// (2 p1 + p0 + q1 + 2) >> 2 = avg(p1, (p0 + q1) >> 1): the three-tap p0 of the strong filters
// (q0 with the sides swapped).
inline __m128i ThreeTap(__m128i p1, __m128i p0, __m128i q1) { return _mm_avg_epu8(p1, FloorAverage(p0, q1)); }

// The chroma filters: tc = tC0 + 1 for the normal filter, the three-tap p0 and q0 for the
// strong one.
inline void FilterChroma(EdgeRows& r, const EdgeTest& t, const LaneStrengths& s, bool strong) {
  const __m128i apply = _mm_and_si128(t.pass, s.active);
  if (strong) {
    const __m128i p0 = ThreeTap(r.p1, r.p0, r.q1);
    const __m128i q0 = ThreeTap(r.q1, r.q0, r.p1);
    r.p0 = Select(apply, p0, r.p0);
    r.q0 = Select(apply, q0, r.q0);
    return;
  }
  FilterP0Q0(r, t, _mm_and_si128(_mm_sub_epi8(s.tc0, Bytes(-1)), apply));
}

// (a + b + c + d + 2) >> 2 with cd = avg(c, d) and cdOdd = c ^ d (bit 0 set when c + d is odd).
// The rounding average of avg(a, b) and cd is one too high when one of the pair sums is odd and
// the two averages differ in parity. `notHalf` gets bit 0 clear exactly when bit 1 of
// a + b + c + d + 2 is set (what the remainder of the division lost), for OuterTap.
inline __m128i FourTap(__m128i a, __m128i b, __m128i cd, __m128i cdOdd, __m128i* notHalf = nullptr) {
  const __m128i ab = _mm_avg_epu8(a, b);
  const __m128i oddPair = _mm_or_si128(_mm_xor_si128(a, b), cdOdd);
  const __m128i parities = _mm_xor_si128(ab, cd);
  if (notHalf != nullptr) *notHalf = _mm_xor_si128(parities, oddPair);
  return _mm_sub_epi8(_mm_avg_epu8(ab, cd), _mm_and_si128(_mm_and_si128(oddPair, parities), Bytes(1)));
}

// (2 x3 + 3 x2 + x1 + x0 + y0 + 4) >> 3 from x1' = (x2 + x1 + x0 + y0 + 2) >> 2 and the
// `notHalf` of that sum: the rounding average of avg(x3, x2) and x1', less one where it rounded
// up a half that the exact sum lacks (x3 + x2 odd, or the sum's bit 1 clear).
inline __m128i OuterTap(__m128i x3, __m128i x2, __m128i x1New, __m128i notHalf) {
  const __m128i outer = _mm_avg_epu8(x3, x2);
  const __m128i lost = _mm_or_si128(notHalf, _mm_xor_si128(x3, x2));
  return _mm_sub_epi8(_mm_avg_epu8(outer, x1New),
                      _mm_and_si128(_mm_and_si128(_mm_xor_si128(outer, x1New), lost), Bytes(1)));
}

// One side of the luma strong filter (x = p, y = q or the mirror): where `wide`, x0..x2 take the
// five- and four-tap values, elsewhere where `apply` x0 the three-tap one. across = avg(p0, q0),
// acrossOdd = p0 ^ q0. All on the unfiltered samples.
struct StrongSide {
  __m128i x2, x1, x0;
};
inline StrongSide FilterStrongSide(__m128i x3, __m128i x2, __m128i x1, __m128i x0, __m128i y1, __m128i across,
                                   __m128i acrossOdd, __m128i wide, __m128i apply) {
  __m128i notHalf;
  const __m128i x1New = FourTap(x2, x1, across, acrossOdd, &notHalf);      // (x2 + x1 + x0 + y0 + 2) >> 2
  const __m128i x0New = FourTap(x1, FloorAverage(x2, y1), across, acrossOdd);  // (x2 + 2 x1 + 2 x0 + 2 y0 + y1 + 4) >> 3
  const __m128i x2New = OuterTap(x3, x2, x1New, notHalf);
  const __m128i x0Short = Select(apply, ThreeTap(x1, x0, y1), x0);
  return {Select(wide, x2New, x2), Select(wide, x1New, x1), Select(wide, x0New, x0Short)};
}

// Rows p2..q2 of a luma edge whose rows start at p0 and q0 (stride apart, or any two rows of
// the same layout).
inline EdgeRows LoadLumaRows(const uint8_t* p0, const uint8_t* q0, std::ptrdiff_t stride) {
  EdgeRows r;
  r.p2 = LoadRow(p0 - 2 * stride);
  r.p1 = LoadRow(p0 - stride);
  r.p0 = LoadRow(p0);
  r.q0 = LoadRow(q0);
  r.q1 = LoadRow(q0 + stride);
  r.q2 = LoadRow(q0 + 2 * stride);
  return r;
}

// The luma edge with the strong filter throughout: where ap and |p0 - q0| < (alpha >> 2) + 2,
// p0..p2 take the wide taps, elsewhere p0 the three-tap value (the q side mirrors it). Answers
// the edge-test mask and writes only when it is not 0. A function of its own, so that its
// register use does not burden the normal filter's path; each side is stored as soon as it is
// formed, which frees its registers for the other.
[[gnu::noinline]] int FilterStrongLumaRows(uint8_t* p0, uint8_t* q0, std::ptrdiff_t stride, const uint8_t* thresholds) {
  const EdgeRows r = LoadLumaRows(p0, q0, stride);
  const EdgeTest t = TestEdge(r, thresholds);
  const int pass = _mm_movemask_epi8(t.pass);
  if (pass == 0) return 0;
  const __m128i p3 = LoadRow(p0 - 3 * stride), q3 = LoadRow(q0 + 3 * stride);
  const __m128i small = AtMost(_mm_or_si128(t.qOverP, t.pOverQ), Splat((thresholds[0] >> 2) + 1u));
  const __m128i wide = _mm_and_si128(t.pass, small);
  const __m128i across = _mm_avg_epu8(r.p0, r.q0), acrossOdd = _mm_xor_si128(r.p0, r.q0);
  const __m128i pWide = _mm_and_si128(AtMost(AbsDiff(r.p2, r.p0), t.betaLimit), wide);
  const StrongSide p = FilterStrongSide(p3, r.p2, r.p1, r.p0, r.q1, across, acrossOdd, pWide, t.pass);
  StoreRow(p0 - 2 * stride, p.x2);
  StoreRow(p0 - stride, p.x1);
  StoreRow(p0, p.x0);
  const __m128i qWide = _mm_and_si128(AtMost(AbsDiff(r.q2, r.q0), t.betaLimit), wide);
  const StrongSide q = FilterStrongSide(q3, r.q2, r.q1, r.q0, r.p1, across, acrossOdd, qWide, t.pass);
  StoreRow(q0, q.x0);
  StoreRow(q0 + stride, q.x1);
  StoreRow(q0 + 2 * stride, q.x2);
  return pass;
}

// Sixteen rows of eight bytes, p3..q3 of a vertical luma edge (line r in the low eight bytes
// of lines[r]), into columns: columns[k] holds sample k (p3 = 0 .. q3 = 7) of rows 0..15. Only
// columns kFirst..kLast are formed (the normal filter needs p2..q2).
template <int kFirst, int kLast>
[[gnu::always_inline]] inline void GatherColumns(const __m128i lines[16], __m128i columns[8]) {
  __m128i pairs[8];  // rows 2k and 2k + 1, interleaved: column c in word c
#pragma GCC unroll 8
  for (int k = 0; k < 8; ++k) pairs[k] = _mm_unpacklo_epi8(lines[2 * k], lines[2 * k + 1]);
  __m128i quads[8];  // [2k]: columns 0-3, [2k + 1]: columns 4-7 of rows 4k..4k + 3, a dword each
#pragma GCC unroll 4
  for (int k = 0; k < 4; ++k) {
    quads[2 * k] = _mm_unpacklo_epi16(pairs[2 * k], pairs[2 * k + 1]);
    quads[2 * k + 1] = _mm_unpackhi_epi16(pairs[2 * k], pairs[2 * k + 1]);
  }
#pragma GCC unroll 2
  for (int half = 0; half < 2; ++half) {
    // Columns 4 half .. 4 half + 3 in pairs: rows 0-7 in the low half, then rows 8-15.
    const __m128i lowRows[2] = {_mm_unpacklo_epi32(quads[half], quads[2 + half]),
                                _mm_unpackhi_epi32(quads[half], quads[2 + half])};
    const __m128i highRows[2] = {_mm_unpacklo_epi32(quads[4 + half], quads[6 + half]),
                                 _mm_unpackhi_epi32(quads[4 + half], quads[6 + half])};
#pragma GCC unroll 4
    for (int j = 0; j < 4; ++j) {
      const int c = 4 * half + j;
      if (c < kFirst || c > kLast) continue;
      columns[c] = (j & 1) == 0 ? _mm_unpacklo_epi64(lowRows[j / 2], highRows[j / 2])
                                : _mm_unpackhi_epi64(lowRows[j / 2], highRows[j / 2]);
    }
  }
}

// p1, p0, q0, q1 of 16 rows from their four columns: rows[g] holds rows 4g..4g + 3, four bytes
// each.
[[gnu::always_inline]] inline void InterleaveInnerColumns(const __m128i columns[4], __m128i rows[4]) {
  const __m128i pLow = _mm_unpacklo_epi8(columns[0], columns[1]), pHigh = _mm_unpackhi_epi8(columns[0], columns[1]);
  const __m128i qLow = _mm_unpacklo_epi8(columns[2], columns[3]), qHigh = _mm_unpackhi_epi8(columns[2], columns[3]);
  rows[0] = _mm_unpacklo_epi16(pLow, qLow);
  rows[1] = _mm_unpackhi_epi16(pLow, qLow);
  rows[2] = _mm_unpacklo_epi16(pHigh, qHigh);
  rows[3] = _mm_unpackhi_epi16(pHigh, qHigh);
}

// The eight columns p3..q3 back into 16 rows of eight bytes: rows[k] holds rows 2k and 2k + 1.
[[gnu::always_inline]] inline void InterleaveAllColumns(const __m128i columns[8], __m128i rows[8]) {
  __m128i words[8];  // [2k]: columns 2k, 2k + 1 of rows 0-7, [2k + 1]: of rows 8-15
#pragma GCC unroll 4
  for (int k = 0; k < 4; ++k) {
    words[2 * k] = _mm_unpacklo_epi8(columns[2 * k], columns[2 * k + 1]);
    words[2 * k + 1] = _mm_unpackhi_epi8(columns[2 * k], columns[2 * k + 1]);
  }
#pragma GCC unroll 2
  for (int half = 0; half < 2; ++half) {
    // Rows 8 half .. + 3, then + 4 .. + 7: p3..p0 a dword each in `p`, q0..q3 in `q`.
    const __m128i p[2] = {_mm_unpacklo_epi16(words[half], words[2 + half]),
                          _mm_unpackhi_epi16(words[half], words[2 + half])};
    const __m128i q[2] = {_mm_unpacklo_epi16(words[4 + half], words[6 + half]),
                          _mm_unpackhi_epi16(words[4 + half], words[6 + half])};
#pragma GCC unroll 2
    for (int g = 0; g < 2; ++g) {
      rows[4 * half + 2 * g] = _mm_unpacklo_epi32(p[g], q[g]);
      rows[4 * half + 2 * g + 1] = _mm_unpackhi_epi32(p[g], q[g]);
    }
  }
}

// The 16-row luma vertical edge of `core` through its scratch area: the rows are transposed
// into eight 16-byte rows (row k of the edge is column k of each, so the quarters stay in
// place), the core's own horizontal kernel filters them, and what it changed goes back when it
// reports a passing line. The normal filter reads p2..q2 and changes p1..q1 only, so only those
// are moved; the strong filter moves all eight. `kAdjacent`: q0 follows p0, as the encoder
// calls it, so p3..q3 of a row are one 8-byte run. `kPairRows`: the 8-row edge of a macroblock
// pair, each row in two neighbouring lanes, so that a quarter of two rows is again four lanes
// (the lanes of one row filter alike; one of them goes back).
template <bool kStrong, bool kAdjacent, bool kPairRows>
void FilterLumaColumns(CMBCore& core, uint8_t* p0, uint8_t* q0, std::ptrdiff_t stride, uint32_t strengths,
                       const uint8_t* thresholds) {
  constexpr int kFirst = kStrong ? 0 : 1, kLast = kStrong ? 7 : 6;
  const std::ptrdiff_t qFromP = q0 - p0;
  // Lanes 4g..4g + 3 from one base each, so that no row address waits on a chain of additions:
  // rows 4g..4g + 3, or for pair rows rows 2g, 2g, 2g + 1, 2g + 1.
  const std::ptrdiff_t threeRows = 3 * stride;
  const std::ptrdiff_t group = (kPairRows ? 2 : 4) * stride;
  uint8_t* const bases[4] = {p0 - 3, p0 - 3 + group, p0 - 3 + 2 * group, p0 - 3 + 3 * group};
  __m128i lines[16];
#pragma GCC unroll 4
  for (int g = 0; g < 4; ++g) {
    const std::ptrdiff_t offsets[4] = {0, kPairRows ? 0 : stride, kPairRows ? stride : 2 * stride,
                                       kPairRows ? stride : threeRows};
#pragma GCC unroll 4
    for (int i = 0; i < 4; ++i) {
      const uint8_t* row = bases[g] + offsets[i];
      lines[4 * g + i] = kAdjacent ? Load8(row) : _mm_unpacklo_epi32(Load4(row), Load4(row + 3 + qFromP));
    }
  }
  __m128i columns[8];
  GatherColumns<kFirst, kLast>(lines, columns);
  uint8_t* copy = core.scratch;
#pragma GCC unroll 8
  for (int k = kFirst; k <= kLast; ++k) _mm_store_si128(reinterpret_cast<__m128i*>(copy + 16 * k), columns[k]);
  if (core.DeblockLumaHorzEdge(copy + 48, copy + 64, 16, strengths, thresholds) == 0) return;
  if constexpr (!kStrong) {
    __m128i inner[4], quads[4];
#pragma GCC unroll 4
    for (int k = 0; k < 4; ++k) inner[k] = _mm_load_si128(reinterpret_cast<const __m128i*>(copy + 16 * (2 + k)));
    InterleaveInnerColumns(inner, quads);
#pragma GCC unroll 4
    for (int g = 0; g < 4; ++g) {
      // Four rows of p1 p0 q0 q1 (two rows for pair rows): each dword to its row, straight from
      // the register.
      const std::ptrdiff_t offsets[4] = {0, stride, kPairRows ? stride : 2 * stride, threeRows};
      const __m128i dwords[4] = {quads[g], _mm_shuffle_epi32(quads[g], 1), _mm_unpackhi_epi64(quads[g], quads[g]),
                                 _mm_shuffle_epi32(quads[g], 3)};
#pragma GCC unroll 4
      for (int i = 0; i < 4; ++i) {
        if (kPairRows && (i & 1) != 0) continue;
        uint8_t* out = bases[g] + 2 + offsets[i];
        if constexpr (kAdjacent) {
          Store4(out, dwords[i]);
        } else {
          const uint32_t line = static_cast<uint32_t>(_mm_cvtsi128_si32(dwords[i]));
          Store2(out, line);
          Store2(out + 1 + qFromP, line >> 16);
        }
      }
    }
  } else {
#pragma GCC unroll 8
    for (int k = 0; k < 8; ++k) columns[k] = _mm_load_si128(reinterpret_cast<const __m128i*>(copy + 16 * k));
    __m128i rowPairs[8];
    InterleaveAllColumns(columns, rowPairs);
#pragma GCC unroll 8
    for (int k = 0; k < 8; ++k) {
      if constexpr (kPairRows) {
        // Lanes 2k and 2k + 1 are both row k.
        uint8_t* out = bases[k / 2] + (k % 2 == 0 ? 0 : stride);
        if constexpr (kAdjacent) {
          _mm_storel_epi64(reinterpret_cast<__m128i*>(out), rowPairs[k]);
        } else {
          Store4(out, rowPairs[k]);
          Store4(out + 3 + qFromP, _mm_srli_si128(rowPairs[k], 4));
        }
        continue;
      }
      uint8_t* out = bases[k / 2] + (k % 2 == 0 ? 0 : 2 * stride);
      if constexpr (kAdjacent) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out), rowPairs[k]);
        // movhps: the high eight bytes, stored without an alignment demand.
        _mm_storeh_pi(reinterpret_cast<__m64*>(out + stride), _mm_castsi128_ps(rowPairs[k]));
      } else {
        Store4(out, rowPairs[k]);
        Store4(out + 3 + qFromP, _mm_srli_si128(rowPairs[k], 4));
        Store4(out + stride, _mm_srli_si128(rowPairs[k], 8));
        Store4(out + stride + 3 + qFromP, _mm_srli_si128(rowPairs[k], 12));
      }
    }
  }
}

// The luma vertical edge by filter and layout.
template <bool kPairRows>
void FilterLuma(CMBCore& core, uint8_t* p0, uint8_t* q0, std::ptrdiff_t stride, uint32_t strengths,
                const uint8_t* thresholds) {
  const bool strong = strengths == kAllStrong;
  if (q0 == p0 + 1) {
    if (strong) {
      FilterLumaColumns<true, true, kPairRows>(core, p0, q0, stride, strengths, thresholds);
    } else {
      FilterLumaColumns<false, true, kPairRows>(core, p0, q0, stride, strengths, thresholds);
    }
  } else if (strong) {
    FilterLumaColumns<true, false, kPairRows>(core, p0, q0, stride, strengths, thresholds);
  } else {
    FilterLumaColumns<false, false, kPairRows>(core, p0, q0, stride, strengths, thresholds);
  }
}

}  // namespace

int CMBCoreXMM2::DeblockLumaHorzEdge(uint8_t* p0, uint8_t* q0, int stride, uint32_t strengths,
                                     const uint8_t* thresholds) {
  if (thresholds[0] == 0 || thresholds[1] == 0) return 0;  // no line can pass
  if (strengths == kAllStrong) return FilterStrongLumaRows(p0, q0, stride, thresholds);
  EdgeRows r = LoadLumaRows(p0, q0, stride);
  const EdgeTest t = TestEdge(r, thresholds);
  const int pass = _mm_movemask_epi8(t.pass);
  if (strengths == 0 || pass == 0) return pass;  // nothing is written
  FilterLumaNormal(r, t, SpreadStrengths(strengths, 4, thresholds));  // p2 and q2 stay
  StoreRow(p0 - stride, r.p1);
  StoreRow(p0, r.p0);
  StoreRow(q0, r.q0);
  StoreRow(q0 + stride, r.q1);
  return pass;
}

void CMBCoreXMM2::DeblockChromaHorzEdge(uint8_t* p0, uint8_t* q0, int stride, uint32_t strengths,
                                        const uint8_t* thresholds) {
  if (thresholds[0] == 0 || thresholds[1] == 0 || strengths == 0) return;
  EdgeRows r;
  r.p1 = LoadRow(p0 - stride);
  r.p0 = LoadRow(p0);
  r.q0 = LoadRow(q0);
  r.q1 = LoadRow(q0 + stride);
  const EdgeTest t = TestEdge(r, thresholds);
  if (_mm_movemask_epi8(t.pass) == 0) return;
  FilterChroma(r, t, SpreadStrengths(strengths, 4, thresholds), strengths == kAllStrong);
  StoreRow(p0, r.p0);
  StoreRow(q0, r.q0);
}

void CMBCoreXMM2::DeblockLumaVertEdge(uint8_t* p0, uint8_t* q0, int stride, uint32_t strengths,
                                      const uint8_t* thresholds, int rows) {
  if (strengths == 0 || thresholds[0] == 0) return;  // nothing can change
  // The 8-row edges of macroblock pairs take the integer-SSE class's results (its strong-filter
  // and bS-4 rules), each row in two lanes.
  if (rows != 16) {
    FilterLuma<true>(*this, p0, q0, stride, strengths, thresholds);
    return;
  }
  FilterLuma<false>(*this, p0, q0, stride, strengths, thresholds);
}

void CMBCoreXMM2::DeblockChromaVertEdge(uint8_t* p0, uint8_t* q0, int stride, uint32_t strengths,
                                        const uint8_t* thresholds, int rows) {
  if (thresholds[0] == 0 || thresholds[1] == 0 || strengths == 0) return;
  // Each row gives p1 p0 | q0 q1 as four Cb/Cr words; lane 2r + c is component c of row r.
  __m128i lines[8];
  for (int r = 0; r < 8; ++r) {
    const int source = r < rows ? r : 0;  // rows past a 4-row edge are filled, never written
    lines[r] = _mm_unpacklo_epi32(Load4(p0 - 2 + source * stride), Load4(q0 + source * stride));
  }
  __m128i low[2], high[2];  // rows 0-3 and 4-7: the p1 then p0 words, the q0 then q1 words
  for (int g = 0; g < 2; ++g) {
    const __m128i a = _mm_unpacklo_epi16(lines[4 * g], lines[4 * g + 1]);
    const __m128i b = _mm_unpacklo_epi16(lines[4 * g + 2], lines[4 * g + 3]);
    __m128i* out = g == 0 ? low : high;
    out[0] = _mm_unpacklo_epi32(a, b);
    out[1] = _mm_unpackhi_epi32(a, b);
  }
  EdgeRows e;
  e.p1 = _mm_unpacklo_epi64(low[0], high[0]);
  e.p0 = _mm_unpackhi_epi64(low[0], high[0]);
  e.q0 = _mm_unpacklo_epi64(low[1], high[1]);
  e.q1 = _mm_unpackhi_epi64(low[1], high[1]);
  const EdgeTest t = TestEdge(e, thresholds);
  if (_mm_movemask_epi8(t.pass) == 0) return;
  const int lanesPerQuarter = rows == 8 ? 4 : 2;  // 2 rows or 1 row of Cb and Cr per quarter
  FilterChroma(e, t, SpreadStrengths(strengths, lanesPerQuarter, thresholds), strengths == kAllStrong);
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
