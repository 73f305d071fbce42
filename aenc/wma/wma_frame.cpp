// One WMA-style frame: stereo decision, transform and band analysis, exponents, the gain search
// on the frame's bit count, and the block written and padded to its fixed size.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "aenc/core/mpeg_audio_encoder.h"
#include "aenc/wma/wma_coder.h"

namespace orx::aenc {
namespace {

// Turns one frame of PCM into a block of fixed size. Samples are split, the stereo form is chosen,
// and the transform and exponents prepare the coefficients for a gain search that runs the bit
// writers without a buffer, just to count. The same writers then run again with a real buffer,
// using the gain and coded flags that the search left in WmaState, so the search must come before
// the write. At the end the frame's samples, sums and band masks become the history of the next
// frame.
constexpr float kMidSideRevertRatio = 4.0f;
constexpr int kLargestGain = 258;
constexpr int kGainSearchIterations = 60;

}  // namespace

void CMPEGAudioEncoder::EncodeWmaFrame(const int16_t* pcm, int bits) {
  WmaState& st = *wmaState.get();
  const int n = st.frameLen;
  DeinterleavePcm(pcm, st.pcm, st.pcm + n, n, channels);
  if (channels == 2) ChooseWmaStereo(st);
  else WmaMonoActive(st);

  st.bandFraction = 1.0f;
  WmaTransform();
  // ChooseWmaStereo took the activity from the mid and side sums and picked the second channel's
  // table for mid/side. Going back to left/right therefore replaces both from sums[2] and sums[3],
  // and the transform runs again to rebuild the coefficients.
  if (channels == 2 && st.msStereo && st.msRatio > kMidSideRevertRatio) {
    st.msStereo = 0;
    st.channel[0].active = static_cast<int32_t>(std::min<int64_t>(st.sums[2], INT32_MAX));
    st.channel[1].active = static_cast<int32_t>(std::min<int64_t>(st.sums[3], INT32_MAX));
    SelectWmaTables(st);
    WmaTransform();
  }
  for (int c = 0; c < channels; ++c) WmaExponents(st, st.channel[c]);
  // The constant is 0.9f widened to double, so a row of exactly 0.9f is not cut. With 2048 lines
  // and a fraction of 0.82, the lines from 1679 up are zeroed.
  if (st.noiseRowFlag && static_cast<double>(st.noiseFraction) < 0.8999999761581421) {
    st.bandFraction = st.noiseFraction;
    for (int c = 0; c < channels; ++c)
      WmaCutLines(st, st.channel[c], static_cast<int>(std::rint(n * st.noiseFraction)));
  }
  WmaSearchGain(bits);

  uint8_t* buffer = bitstream ? bitstream->GetBuffer() : nullptr;
  if (buffer) {
    // The block: header, exponents, every coded channel's run/level codes, zero bits to the
    // byte, zero bytes to the fixed size.
    frameStart = writePtr = buffer;
    bitsLeft = 8;
    buffer[0] = 0;
    WriteWmaHeader();
    for (int c = 0; c < channels; ++c) {
      if (st.channel[c].coded) WriteWmaRunLevels(st.channel[c]);
    }
    // A partly filled last byte counts as used: 10 whole bytes with bitsLeft at 3 give 11.
    const int used = static_cast<int>(writePtr - frameStart) + (bitsLeft < 8 ? 1 : 0);
    const int bytes = bits / 8;
    if (used < bytes) std::memset(frameStart + used, 0, static_cast<size_t>(bytes - used));
    bitstream->Commit(static_cast<uint32_t>(bytes));
  }
  frameStart = writePtr = nullptr;
  bitsLeft = 8;

  std::swap(st.pcm, st.prevPcm);
  std::memcpy(st.prevSums, st.sums, sizeof(st.sums));
  for (int c = 0; c < channels; ++c) {
    WmaChannel& ch = st.channel[c];
    std::swap(ch.bandPowerPrev, ch.bandPower);
    ch.activePrev = ch.active;
  }
}

// Counts the header with the coded flags saved before the search, then restores the current ones.
// After an overflow the count no longer matters, so it returns 0.
int CMPEGAudioEncoder::WmaHeaderBits() {
  WmaState& st = *wmaState.get();
  if (st.overflow) return 0;
  int saved[2] = {st.channel[0].coded, st.channel[1].coded};
  for (int c = 0; c < channels; ++c) st.channel[c].coded = st.frameCoded[c];
  uint8_t* savedWrite = writePtr;
  writePtr = nullptr;
  const int header = WriteWmaHeader();
  writePtr = savedWrite;
  st.channel[0].coded = saved[0];
  st.channel[1].coded = saved[1];
  return header;
}

// Brackets the gain between lo, which did not fit, and hi, which did; the starting ends 0 and 259
// are unmeasured. It stops on a fitting gain directly above lo, or codes nothing when no gain up
// to 258 fits.
void CMPEGAudioEncoder::WmaSearchGain(int bits) {
  WmaState& st = *wmaState.get();
  bool codeNothing = false;
  for (int c = 0; c < 2; ++c) st.channel[c].nonZero = 0;
  writePtr = nullptr;  // the search only counts
  const int firstHeader = WriteWmaHeader();
  if (firstHeader < 0 || firstHeader >= bits) codeNothing = true;

  bool anyCoded = false;
  for (int c = 0; c < 2; ++c) {
    st.frameCoded[c] = c < channels ? st.channel[c].coded : 0;
    anyCoded |= st.frameCoded[c] != 0;
  }
  if (!codeNothing && anyCoded) {
    int g = WmaInitialGain(st, bits - firstHeader);
    int lo = 0, hi = kLargestGain + 1;
    double bitsLo = bits * 8.0 + 8, bitsHi = 1;
    int iteration = 0;
    for (;;) {
      st.totalGain = g;
      st.step = static_cast<float>(std::pow(10.0, g * 0.05));
      st.levelBits = WmaLevelBits(g);
      st.maxLevel = (1 << st.levelBits) - 1;
      st.overflow = 0;
      int coefficientBits = 0;
      for (int c = 0; c < channels; ++c) {
        WmaChannel& ch = st.channel[c];
        if (!st.frameCoded[c]) continue;
        WmaRunLevel(&st, &ch);
        coefficientBits += WriteWmaRunLevels(ch);
      }
      const int header = WmaHeaderBits();
      if (header >= bits) {
        codeNothing = true;
        break;
      }
      const int avail = bits - header;
      // Overflow is given a count far above the budget so that the gain rises. Otherwise the whole
      // block is rounded up to a byte: 101 coefficient bits and a 50-bit header make 152, less 50,
      // so 102.
      const int used = st.overflow ? bits * 8 + 8 - header : ((coefficientBits + header + 7) & ~7) - header;
      const bool fits = used <= avail;
      if (fits) {
        if (g == lo + 1) break;
      } else if (g == hi - 1) {
        lo = g;
        if (lo >= kLargestGain) {
          codeNothing = true;
          break;
        }
        // This gain may have been measured before, but it is run again so that the step, level
        // limit and run/level pairs belong to the gain that is kept.
        g = lo + 1;
        continue;
      }
      double p;
      if (iteration == 0) {
        p = 20.0 * std::log10(static_cast<double>(used) / avail);
      } else {
        // Interpolates the logarithm of the bit count from the bracket end nearer the budget. Gain
        // 0 is skipped because it has no measured count.
        const bool fromLo = lo != 0 && std::fabs(avail - bitsLo) <= std::fabs(avail - bitsHi);
        const double gr = fromLo ? lo : hi;
        const double lr = std::log(fromLo ? bitsLo : bitsHi);
        const double lnUsed = std::log(static_cast<double>(used));
        const double numerator = (std::log(static_cast<double>(avail)) - lnUsed) * (gr - g);
        const double denominator = lr - lnUsed;
        if (std::fabs(denominator) > 0.0001 && std::fabs(numerator) <= 64.0 * std::fabs(denominator))
          p = numerator / denominator;
        else
          p = used >= avail ? 16.0 : -16.0;
      }
      if (fits && p > 0) p = -8;
      if (!fits && p < 0) p = 8;
      if (fits) {
        hi = g;
        bitsHi = used;
      } else {
        lo = g;
        bitsLo = used;
      }
      const int next = static_cast<int>(std::ceil(p - 0.1)) + g;
      if (next > lo && next < hi) g = next;
      else if (next >= hi) g = hi - 1;
      else g = lo + 1;
      if (++iteration >= kGainSearchIterations) {
        codeNothing = true;
        break;
      }
    }
  }
  if (!codeNothing && anyCoded) st.lastTotalGain = st.totalGain;
  for (int c = 0; c < channels; ++c) st.channel[c].coded = codeNothing ? 0 : st.channel[c].nonZero;
  // Mid coded under mid/side keeps side coded: the decoder's inverse needs it (WmaMidSide).
  if (channels == 2 && st.msStereo && st.channel[0].coded) st.channel[1].coded = 1;
}

}  // namespace orx::aenc
