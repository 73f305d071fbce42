// The WMA-style coder's stereo decision and the copies of the spectrum into the coefficients
// to quantize (left/right, mid/side or mono).
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "aenc/wma/wma_coder.h"

namespace orx::aenc {

void WmaStereoSums(const int16_t* left, const int16_t* right, int n, int64_t* sums) {
  int64_t mid = 0, side = 0, l = 0, r = 0;
  for (int i = 0; i < n; ++i) {
    mid += std::abs(left[i] + right[i]);
    side += std::abs(left[i] - right[i]);
    l += std::abs(left[i]);
    r += std::abs(right[i]);
  }
  sums[0] = mid >> 1;
  sums[1] = side >> 1;
  sums[2] = l;
  sums[3] = r;
}

void SelectWmaTables(WmaState& st) {
  const int set = st.tableSet - 1;
  WmaChannel& first = st.channel[0];
  first.vlcTable = &kWmaCoefTables[2 * set];
  first.levelStarts = st.levelStarts[2 * set];
  first.levelCount = first.vlcTable->levels;
  const int second = 2 * set + (st.msStereo ? 1 : 0);
  WmaChannel& other = st.channel[1];
  other.vlcTable = &kWmaCoefTables[second];
  other.levelStarts = st.levelStarts[second];
  other.levelCount = other.vlcTable->levels;
}

void ChooseWmaStereo(WmaState& st) {
  const int n = st.frameLen;
  WmaStereoSums(st.pcm, st.pcm + n, n, st.sums);
  const int64_t m = st.sums[0] + st.prevSums[0];
  const int64_t s = st.sums[1] + st.prevSums[1];
  const int64_t l = st.sums[2] + st.prevSums[2];
  const int64_t r = st.sums[3] + st.prevSums[3];
  if (m == 0 || s == 0) {
    st.msStereo = 1;
  } else if (l == 0 || r == 0) {
    st.msStereo = 0;
  } else {
    const float ratioMs = static_cast<float>(std::max(m, s)) / static_cast<float>(std::min(m, s));
    const float ratioLr = static_cast<float>(std::max(l, r)) / static_cast<float>(std::min(l, r));
    st.msStereo = ratioLr < ratioMs ? 1 : 0;
  }
  const int first = st.msStereo ? 0 : 2;
  st.channel[0].active = static_cast<int32_t>(std::min<int64_t>(st.sums[first], INT32_MAX));
  st.channel[1].active = static_cast<int32_t>(std::min<int64_t>(st.sums[first + 1], INT32_MAX));
  SelectWmaTables(st);
}

void WmaMonoActive(WmaState& st) {
  const int n = st.frameLen;
  bool any = false;
  for (int i = 0; i < n && !any; ++i) any = st.pcm[i] != 0;
  st.channel[0].active = any ? 32767 : 0;
}

void WmaMidSide(WmaState& st) {
  const int n = st.frameLen;
  WmaChannel& a = st.channel[0];
  WmaChannel& b = st.channel[1];
  bool anyMid = false, anySide = false;
  for (int i = 0; i < n; ++i) {
    const float mid = (a.spectrum[i] + b.spectrum[i]) * 0.5f;
    const float side = (a.spectrum[i] - b.spectrum[i]) * 0.5f;
    a.normalized[i] = mid;
    b.normalized[i] = side;
    anyMid |= mid != 0.0f;
    anySide |= side != 0.0f;
  }
  // A standard decoder turns mid/side back into left/right only when the side channel is coded:
  // with mid coded, side is coded too (its exponents and an end of block), or the right channel
  // would come out silent.
  a.coded = anyMid;
  b.coded = anySide || anyMid;
}

void WmaCopyChannel(WmaState& st, WmaChannel& ch) {
  const int n = st.frameLen;
  std::memcpy(ch.normalized, ch.spectrum, sizeof(float) * n);
  bool any = false;
  for (int i = 0; i < n && !any; ++i) any = ch.spectrum[i] != 0.0f;
  ch.coded = any;
}

}  // namespace orx::aenc
