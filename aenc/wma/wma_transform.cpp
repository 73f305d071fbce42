// The WMA-style coder's transform: the sine window over two frames, the MDCT of 2N samples in
// single precision through an N/2-point complex FFT, and the per-frame transform with the band
// analysis.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "aenc/core/mpeg_audio_encoder.h"
#include "aenc/wma/wma_coder.h"

namespace orx::aenc {

void WmaFftStageTwiddles(float& stepCos, float& stepSin, int half, float (*twiddles)[2]) {
  const float doubledCos = 1.0f - 2.0f * stepSin * stepSin;
  const float doubledSin = 2.0f * stepSin * stepCos;
  stepCos = doubledCos;
  stepSin = doubledSin;
  float wRe = 1.0f, wIm = 0.0f;
  for (int k = 0; k < half; ++k) {
    twiddles[k][0] = wRe;
    twiddles[k][1] = wIm;
    const float nextRe = wRe * stepCos - wIm * stepSin;
    wIm = wRe * stepSin + wIm * stepCos;
    wRe = nextRe;
  }
}

void WmaFft(float* data, int n, float cosSeed, float sinSeed, float sinSeed2) {
  (void)sinSeed2;
  const int points = n / 2;
  float stepCos = cosSeed;
  float stepSin = sinSeed;
  float twiddles[kWmaMaxLines / 4][2];
  for (int span = points; span > 2; span /= 2) {
    const int half = span / 2;
    WmaFftStageTwiddles(stepCos, stepSin, half, twiddles);
    for (int k = 0; k < half; ++k) {
      const float wRe = twiddles[k][0], wIm = twiddles[k][1];
      for (int start = k; start < points; start += span) {
        float* a = data + 2 * start;
        float* b = data + 2 * (start + half);
        const float dRe = a[0] - b[0];
        const float dIm = a[1] - b[1];
        a[0] += b[0];
        a[1] += b[1];
        b[0] = dRe * wRe - dIm * wIm;
        b[1] = dRe * wIm + dIm * wRe;
      }
    }
  }
  for (int start = 0; start < points; start += 2) {
    float* a = data + 2 * start;
    const float re = a[0] - a[2];
    const float im = a[1] - a[3];
    a[0] += a[2];
    a[1] += a[3];
    a[2] = re;
    a[3] = im;
  }
}

void CMPEGAudioEncoder::WmaWindow(float* out, const float* window, const int16_t* current,
                                  const int16_t* previous, int n) {
  for (int i = 0; i < n; ++i) {
    out[i] = window[i] * previous[i];
    out[n + i] = window[n + i] * current[i];
  }
}

void WmaPreRotate(const WmaState& st, const float* x, float* z) {
  // Folds the 2N samples into N/2 complex values and turns them by the twiddles.
  const int n = st.frameLen;
  for (int m = 0; m < n / 4; ++m) {
    const int i = 2 * m;
    const float a = x[n / 2 + i] - x[n / 2 - 1 - i];
    const float b = x[3 * n / 2 - 1 - i] + x[3 * n / 2 + i];
    const float c = st.preTwiddle[m][0], s = st.preTwiddle[m][1];
    z[2 * m] = c * b - s * a;
    z[2 * m + 1] = c * a + s * b;
  }
  for (int m = n / 4; m < n / 2; ++m) {
    const int j = 2 * m - n / 2;
    const float a = x[n - 1 - j] - x[j];
    const float b = x[2 * n - 1 - j] + x[n + j];
    const float c = st.preTwiddle[m][0], s = st.preTwiddle[m][1];
    z[2 * m] = c * a - s * b;
    z[2 * m + 1] = c * b + s * a;
  }
}

void WmaPostRotate(const WmaState& st, const float* z, float* out) {
  // Reads the FFT's output in bit-reversed order.
  const int n = st.frameLen;
  const float(*q)[2] = st.postTwiddle;
  for (int m = 0; m < n / 4; ++m) {
    const float* a = z + 2 * st.bitReverse[m];
    const float* b = z + 2 * st.bitReverse[n / 2 - 1 - m];
    out[2 * m] = q[m][0] * a[0] - q[m][1] * a[1];
    out[2 * m + 1] = q[m + 1][0] * b[0] + q[m + 1][1] * b[1];
    out[n - 2 - 2 * m] = q[m + 1][0] * b[1] - q[m + 1][1] * b[0];
    out[n - 1 - 2 * m] = -q[m][1] * a[0] - q[m][0] * a[1];
  }
}

void CMPEGAudioEncoder::WmaMdct(WmaState* st, WmaChannel* ch) {
  float* z = wmaWork.get()->fft;
  WmaPreRotate(*st, ch->windowed, z);
  WmaFft(z, st->frameLen, st->fftSeeds[0], st->fftSeeds[1], st->fftSeeds[2]);
  WmaPostRotate(*st, z, ch->spectrum);
}

void CMPEGAudioEncoder::WmaTransform() {
  WmaState& st = *wmaState.get();
  const int n = st.frameLen;
  const int keep = std::min(st.codedLines, static_cast<int>(std::rint(n * st.bandFraction)));
  for (int c = 0; c < channels; ++c) {
    WmaChannel& ch = st.channel[c];
    // A channel's transform is zero exactly when its current and previous PCM are silent. Two
    // channels decide by their own left and right sums: under mid/side the activity words are
    // the mid and side sums, which say nothing about the left or right PCM transformed here.
    const bool transform = channels == 2 ? st.sums[2 + c] + st.prevSums[2 + c] != 0 : ch.active || ch.activePrev;
    if (transform) {
      WmaWindow(ch.windowed, st.window, st.pcm + c * n, st.prevPcm + c * n, n);
      WmaMdct(&st, &ch);
      std::fill(ch.spectrum + keep, ch.spectrum + n, 0.0f);
    } else {
      std::fill(ch.spectrum, ch.spectrum + n, 0.0f);
    }
  }
  if (channels == 2 && st.msStereo) {
    WmaMidSide(st);
  } else {
    for (int c = 0; c < channels; ++c) WmaCopyChannel(st, st.channel[c]);
  }
  if (channels == 1) {
    WmaAnalyseMono(st, st.channel[0]);
  } else {
    WmaAnalyseStereoChannel(st, st.channel[0]);
    WmaAnalyseStereoChannel(st, st.channel[1]);
    WmaStereoBalance(st);
  }
}

}  // namespace orx::aenc
