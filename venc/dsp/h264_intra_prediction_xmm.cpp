// Integer-SSE H.264 intra prediction of CMBCoreXMM, 16x16 luma (slot 75) and 8x8 interleaved
// chroma (slot 72), on the 64-bit multimedia registers with any alignment: the plain class's
// predictions and sums. Each row of a prediction is formed in two registers (the plane mode in
// 16-bit lanes, at most about 20000 before the shift), measured against the current row with the
// byte SAD and stored in the 4x4-block order of the output; with no output buffer the prediction
// is only measured, not stored. The 4x4 decision (slot 79) filters the edge around the block
// eight samples a register, builds each candidate from the filtered and averaged edge samples in
// the scratch area and measures it with the byte SAD. Each body ends with _mm_empty().
#include <xmmintrin.h>

#include <cstdint>
#include <cstring>

#include "venc/dsp/h264_blocks.h"
#include "venc/dsp/mb_core_variants.h"
#include "venc/dsp/mmx_lanes.h"

namespace orx::dsp {
namespace {

// Row y of a 16x16 prediction (two registers of eight bytes) into the 4x4-block order.
void StoreBlockOrderRow(uint8_t* prediction, int y, __m64 left, __m64 right) {
  uint8_t* blockRow = prediction + 16 * ((y / 4) * 4) + 4 * (y % 4);
  Store32(blockRow, left);
  Store32(blockRow + 16, _mm_srli_si64(left, 32));
  Store32(blockRow + 32, right);
  Store32(blockRow + 48, _mm_srli_si64(right, 32));
}

// Row y of an interleaved chroma prediction (Cb/Cr pairs 0-3 and 4-7) into the 4x4-block order.
void StoreChromaBlockOrderRow(uint8_t* prediction, int y, __m64 left, __m64 right) {
  uint8_t* blockRow = prediction + 32 * ((y / 4) * 2) + 8 * (y % 4);
  Store64(blockRow, left);
  Store64(blockRow + 32, right);
}

// The three-tap and two-tap filters of 16 edge samples (`edge` holds 24 bytes):
// filtered[i] = (e[i] + 2 e[i + 1] + e[i + 2] + 2) >> 2, averaged[i] = (e[i] + e[i + 1] + 1) >> 1.
void FilterEdgeSamples(const uint8_t* edge, uint8_t* filtered, uint8_t* averaged) {
  const __m64 two = _mm_set1_pi16(2);
  for (int g = 0; g < 16; g += 8) {
    const __m64 a = Load64(edge + g), b = Load64(edge + g + 1), c = Load64(edge + g + 2);
    Store64(averaged + g, _mm_avg_pu8(a, b));
    const __m64 low = _mm_srli_pi16(
        _mm_add_pi16(_mm_add_pi16(LowBytesToLanes(a), LowBytesToLanes(c)),
                     _mm_add_pi16(_mm_slli_pi16(LowBytesToLanes(b), 1), two)), 2);
    const __m64 high = _mm_srli_pi16(
        _mm_add_pi16(_mm_add_pi16(HighBytesToLanes(a), HighBytesToLanes(c)),
                     _mm_add_pi16(_mm_slli_pi16(HighBytesToLanes(b), 1), two)), 2);
    Store64(filtered + g, _mm_packs_pu16(low, high));
  }
}

inline uint32_t Bytes4(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

}  // namespace

int CMBCoreXMM::PredictIntra16x16(const uint8_t* neighbours, const uint8_t* current, int stride,
                                  uint32_t flags, uint8_t* output) {
  const uint8_t* n = neighbours;
  auto top = [&](int x) { return int{n[x - stride]}; };       // x = -1: the corner
  auto left = [&](int y) { return int{n[y * stride - 1]}; };  // y = -1: the corner
  const int mode = static_cast<int>(flags & 3);
  __m64 fill = _mm_setzero_si64();  // modes 0 and 2: the same row every time
  int a = 0, b = 0, c = 0;
  if (mode == 0) {
    fill = Load64(n - stride);
  } else if (mode == 2) {
    const bool hasLeft = flags & kIntraLeftAvailable, hasTop = flags & kIntraTopAvailable;
    int st = 0, sl = 0;
    if (hasTop) {
      st = _mm_cvtsi64_si32(_mm_add_pi32(_mm_sad_pu8(Load64(n - stride), _mm_setzero_si64()),
                                         _mm_sad_pu8(Load64(n - stride + 8), _mm_setzero_si64())));
    }
    if (hasLeft) {
      for (int i = 0; i < 16; ++i) sl += left(i);
    }
    const int dc = hasLeft && hasTop ? (st + sl + 16) >> 5
                   : hasLeft         ? (sl + 8) >> 4
                   : hasTop          ? (st + 8) >> 4
                                     : 128;
    fill = _mm_set1_pi8(static_cast<char>(dc));
  } else if (mode == 3) {
    int h = 0, v = 0;
    for (int i = 0; i < 8; ++i) {
      h += (i + 1) * (top(8 + i) - top(6 - i));
      v += (i + 1) * (left(8 + i) - left(6 - i));
    }
    a = 16 * (left(15) + top(15));
    b = (5 * h + 32) >> 6;
    c = (5 * v + 32) >> 6;
  }
  // The plane mode's b (x - 7) for the four lane groups of a row.
  __m64 columnTerms[4];
  for (int g = 0; g < 4; ++g) {
    columnTerms[g] =
        _mm_setr_pi16(static_cast<int16_t>(b * (4 * g - 7)), static_cast<int16_t>(b * (4 * g - 6)),
                      static_cast<int16_t>(b * (4 * g - 5)), static_cast<int16_t>(b * (4 * g - 4)));
  }
  alignas(16) uint8_t prediction[256];
  __m64 sad = _mm_setzero_si64();
  for (int y = 0; y < 16; ++y) {
    __m64 row[2];
    if (mode == 0) {
      row[0] = fill;
      row[1] = Load64(n - stride + 8);
    } else if (mode == 1) {
      row[0] = row[1] = _mm_set1_pi8(static_cast<char>(left(y)));
    } else if (mode == 2) {
      row[0] = row[1] = fill;
    } else {
      const __m64 base = _mm_set1_pi16(static_cast<int16_t>(a + c * (y - 7) + 16));
      for (int half = 0; half < 2; ++half) {
        const __m64 low = _mm_srai_pi16(_mm_add_pi16(base, columnTerms[2 * half]), 5);
        const __m64 high = _mm_srai_pi16(_mm_add_pi16(base, columnTerms[2 * half + 1]), 5);
        row[half] = _mm_packs_pu16(low, high);
      }
    }
    StoreBlockOrderRow(prediction, y, row[0], row[1]);
    if (current != nullptr) {
      const uint8_t* r = current + y * stride;
      sad = _mm_add_pi32(
          sad, _mm_add_pi32(_mm_sad_pu8(Load64(r), row[0]), _mm_sad_pu8(Load64(r + 8), row[1])));
    }
  }
  const int total = _mm_cvtsi64_si32(sad);
  _mm_empty();
  if (output != nullptr) std::memcpy(output, prediction, sizeof prediction);
  return current != nullptr ? total : 0;
}

int CMBCoreXMM::PredictIntraChroma(const uint8_t* neighbours, const uint8_t* current, int stride,
                                   uint32_t flags, uint8_t* output) {
  const int mode = static_cast<int>(flags & 3);
  // Per component p (0 Cb, 1 Cr): the DCs of the four 4x4 blocks, or the plane's a, b and c.
  int dc[2][2][2] = {}, a[2] = {}, b[2] = {}, c[2] = {};
  for (int p = 0; p < 2; ++p) {
    const uint8_t* n = neighbours + p;
    auto top = [&](int x) { return int{n[2 * x - stride]}; };
    auto left = [&](int y) { return int{n[y * stride - 2]}; };
    if (mode == 0) {
      for (int by = 0; by < 2; ++by) {
        for (int bx = 0; bx < 2; ++bx) dc[p][by][bx] = IntraChromaDc(n, stride, flags, bx, by);
      }
    } else if (mode == 3) {
      int h = 0, v = 0;
      for (int i = 0; i < 4; ++i) {
        h += (i + 1) * (top(4 + i) - top(2 - i));
        v += (i + 1) * (left(4 + i) - left(2 - i));
      }
      a[p] = 16 * (left(7) + top(7));
      b[p] = (34 * h + 32) >> 6;
      c[p] = (34 * v + 32) >> 6;
    }
  }
  auto pair = [](int cb, int cr) { return _mm_set1_pi16(static_cast<int16_t>(cb | cr << 8)); };
  alignas(16) uint8_t prediction[128];
  __m64 sad = _mm_setzero_si64();
  for (int y = 0; y < 8; ++y) {
    __m64 row[2];
    if (mode == 0) {
      for (int g = 0; g < 2; ++g) row[g] = pair(dc[0][y / 4][g], dc[1][y / 4][g]);
    } else if (mode == 1) {
      row[0] = row[1] = pair(neighbours[y * stride - 2], neighbours[y * stride - 1]);
    } else if (mode == 2) {
      row[0] = Load64(neighbours - stride);
      row[1] = Load64(neighbours - stride + 8);
    } else {
      // Lanes Cb, Cr, Cb, Cr of pairs x .. x + 1.
      auto lanes = [&](int x) {
        auto at = [&](int p, int column) {
          return static_cast<int16_t>(a[p] + b[p] * (column - 3) + c[p] * (y - 3) + 16);
        };
        return _mm_srai_pi16(_mm_setr_pi16(at(0, x), at(1, x), at(0, x + 1), at(1, x + 1)), 5);
      };
      for (int g = 0; g < 2; ++g) row[g] = _mm_packs_pu16(lanes(4 * g), lanes(4 * g + 2));
    }
    StoreChromaBlockOrderRow(prediction, y, row[0], row[1]);
    if (current != nullptr) {
      const uint8_t* r = current + y * stride;
      sad = _mm_add_pi32(
          sad, _mm_add_pi32(_mm_sad_pu8(Load64(r), row[0]), _mm_sad_pu8(Load64(r + 8), row[1])));
    }
  }
  const int total = _mm_cvtsi64_si32(sad);
  _mm_empty();
  if (output != nullptr) std::memcpy(output, prediction, sizeof prediction);
  return current != nullptr ? total : 0;
}

int CMBCoreXMM::PredictIntra4x4Best(int16_t* residual, uint8_t* prediction,
                                    const uint8_t* neighbours, const uint8_t* current, int stride,
                                    uint32_t flags) {
  const uint8_t* n = neighbours;
  const bool left = flags & kIntraLeftAvailable, top = flags & kIntraTopAvailable;
  // The diagonal modes need the corner; this class takes it whenever left and top are there
  // (the encoder sets the top-left bit in just that case).
  const bool diagonals = left && top;
  const __m64 block[2] = {_mm_unpacklo_pi32(Load32(current), Load32(current + stride)),
                          _mm_unpacklo_pi32(Load32(current + 2 * stride), Load32(current + 3 * stride))};
  int chosen = 2;
  uint32_t* candidates = reinterpret_cast<uint32_t*>(scratch);  // four rows per mode
  if (!left && !top) {
    std::memset(scratch + 16 * chosen, 128, 16);
  } else {
    // The edge from the bottom-left sample to the top-right ones: L3 L2 L1 L0, the corner,
    // T0..T7, then T7 repeated; unavailable samples are 0, missing top-right samples T3.
    uint8_t edge[24] = {};
    if (top) {
      std::memcpy(edge + 5, n - stride, 4);
      if (flags & kIntraTopRightAvailable) {
        std::memcpy(edge + 9, n - stride + 4, 4);
      } else {
        std::memset(edge + 9, edge[8], 4);
      }
      std::memset(edge + 13, edge[12], 11);
    }
    if (left) {
      for (int y = 0; y < 4; ++y) edge[3 - y] = n[y * stride - 1];
    }
    if (diagonals) edge[4] = n[-1 - stride];
    // The left column downwards with L3 repeated, for horizontal-up.
    uint8_t down[24];
    for (int i = 0; i < 24; ++i) down[i] = edge[i < 4 ? 3 - i : 0];
    uint8_t filtered[16], averaged[16], downFiltered[16], downAveraged[16];
    FilterEdgeSamples(edge, filtered, averaged);
    FilterEdgeSamples(down, downFiltered, downAveraged);
    uint8_t up[16];  // averaged and filtered left samples in turn
    for (int i = 0; i < 8; ++i) {
      up[2 * i] = downAveraged[i];
      up[2 * i + 1] = downFiltered[i];
    }
    uint8_t hd[16];  // averaged and filtered edge samples in turn
    for (int i = 0; i < 8; ++i) {
      hd[2 * i] = averaged[i];
      hd[2 * i + 1] = filtered[i];
    }
    const int st = edge[5] + edge[6] + edge[7] + edge[8], sl = edge[0] + edge[1] + edge[2] + edge[3];
    const int dc = left && top ? (st + sl + 4) >> 3 : left ? (sl + 2) >> 2 : (st + 2) >> 2;
    const uint8_t* ft = filtered + 5;
    const uint8_t* at = averaged + 5;
    const uint32_t rows[9][4] = {
        {Bytes4(edge + 5), Bytes4(edge + 5), Bytes4(edge + 5), Bytes4(edge + 5)},
        {edge[3] * 0x01010101u, edge[2] * 0x01010101u, edge[1] * 0x01010101u, edge[0] * 0x01010101u},
        {dc * 0x01010101u, dc * 0x01010101u, dc * 0x01010101u, dc * 0x01010101u},
        // Diagonal down-left: rows are the filtered top row from T(y) on.
        {Bytes4(ft), Bytes4(ft + 1), Bytes4(ft + 2), Bytes4(ft + 3)},
        // Diagonal down-right: row y starts 3 - y samples along the filtered edge.
        {Bytes4(filtered + 3), Bytes4(filtered + 2), Bytes4(filtered + 1), Bytes4(filtered)},
        // Vertical-right and horizontal-down mix averaged and filtered edge samples.
        {Bytes4(averaged + 4), Bytes4(filtered + 3), filtered[2] | Bytes4(averaged + 4) << 8,
         filtered[1] | Bytes4(filtered + 3) << 8},
        {(Bytes4(hd + 6) & 0xFFFF) | Bytes4(filtered + 4) << 16, Bytes4(hd + 4), Bytes4(hd + 2), Bytes4(hd)},
        {Bytes4(at), Bytes4(ft), Bytes4(at + 1), Bytes4(ft + 1)},
        {Bytes4(up), Bytes4(up + 2), Bytes4(up + 4), Bytes4(up + 6)},
    };
    const bool allowed[9] = {top, left, true, top, diagonals, diagonals, diagonals, top, left};
    const uint32_t predicted = flags & 0xF;
    const uint32_t penalty = (flags >> kIntraBiasShift) & 0xFFF;
    uint32_t bestKey = 0xFFFFFFFFu;
    for (uint32_t m = 0; m < 9; ++m) {
      if (!allowed[m]) continue;
      std::memcpy(candidates + 4 * m, rows[m], 16);
      const __m64 sad = _mm_add_pi32(_mm_sad_pu8(Load64(candidates + 4 * m), block[0]),
                                     _mm_sad_pu8(Load64(candidates + 4 * m + 2), block[1]));
      const uint32_t cost = static_cast<uint32_t>(_mm_cvtsi64_si32(sad)) + (m != predicted ? penalty : 0);
      const uint32_t key = 16 * cost + m;
      if (key < bestKey) {
        bestKey = key;
        chosen = static_cast<int>(m);
      }
    }
  }
  const uint8_t* winner = scratch + 16 * chosen;
  std::memcpy(prediction, winner, 16);
  for (int half = 0; half < 2; ++half) {
    const __m64 w = Load64(winner + 8 * half);
    Store64(residual + 8 * half, _mm_sub_pi16(LowBytesToLanes(block[half]), LowBytesToLanes(w)));
    Store64(residual + 8 * half + 4, _mm_sub_pi16(HighBytesToLanes(block[half]), HighBytesToLanes(w)));
  }
  _mm_empty();
  return chosen;
}

}  // namespace orx::dsp
