// The WMA-style coder's packed kernels: the run/level scan skipping four quiet lines at a time
// (XMM), the window four samples at a time and the MDCT's FFT two butterflies at a time (SSE).
// Each performs the plain kernel's operations in the plain kernel's order, so the results are
// the same bits.
#include <emmintrin.h>
#include <xmmintrin.h>

#include "aenc/simd/mpeg_audio_encoder_variants.h"
#include "aenc/wma/wma_coder.h"

namespace orx::aenc {
namespace {

// The FFT of WmaFft with the butterflies of neighbouring k in one register: (re, im) of k and of
// k + 1, the twiddles the same values as the plain walk's.
void WmaFftSse(float* data, int n, float cosSeed, float sinSeed) {
  const int points = n / 2;
  float stepCos = cosSeed;
  float stepSin = sinSeed;
  alignas(16) float twiddles[kWmaMaxLines / 4][2];
  const __m128 signs = _mm_setr_ps(-1.0f, 1.0f, -1.0f, 1.0f);
  for (int span = points; span > 2; span /= 2) {
    const int half = span / 2;
    WmaFftStageTwiddles(stepCos, stepSin, half, twiddles);
    for (int k = 0; k < half; k += 2) {
      const __m128 w = _mm_load_ps(&twiddles[k][0]);                       // wr0 wi0 wr1 wi1
      const __m128 wRe = _mm_shuffle_ps(w, w, _MM_SHUFFLE(2, 2, 0, 0));     // wr0 wr0 wr1 wr1
      const __m128 wIm = _mm_shuffle_ps(w, w, _MM_SHUFFLE(3, 3, 1, 1));     // wi0 wi0 wi1 wi1
      for (int start = k; start < points; start += span) {
        float* pa = data + 2 * start;
        float* pb = data + 2 * (start + half);
        const __m128 a = _mm_loadu_ps(pa);
        const __m128 b = _mm_loadu_ps(pb);
        const __m128 d = _mm_sub_ps(a, b);
        _mm_storeu_ps(pa, _mm_add_ps(a, b));
        // (dRe wRe - dIm wIm, dIm wRe + dRe wIm): a sum in either order is the same value.
        const __m128 swapped = _mm_shuffle_ps(d, d, _MM_SHUFFLE(2, 3, 0, 1));
        const __m128 straight = _mm_mul_ps(d, wRe);
        const __m128 crossed = _mm_mul_ps(_mm_mul_ps(swapped, wIm), signs);
        _mm_storeu_ps(pb, _mm_add_ps(straight, crossed));
      }
    }
  }
  const __m128 lastSigns = _mm_setr_ps(1.0f, 1.0f, -1.0f, -1.0f);
  for (int start = 0; start < points; start += 2) {
    float* p = data + 2 * start;
    const __m128 v = _mm_loadu_ps(p);
    const __m128 first = _mm_movelh_ps(v, v);    // re0 im0 re0 im0
    const __m128 second = _mm_movehl_ps(v, v);   // re1 im1 re1 im1
    _mm_storeu_ps(p, _mm_add_ps(first, _mm_mul_ps(second, lastSigns)));
  }
}

}  // namespace

void CMPEGAudioEncoder_XMM::WmaRunLevel(WmaState* st, WmaChannel* ch) {
  // Four lines below half a step at once only lengthen the run; any other group goes through
  // the plain rules line by line.
  const WmaLineQuantizer quantizer(*st);
  const __m128 halves = _mm_set1_ps(quantizer.Half());
  const __m128 absMask = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
  int words = 0;
  int run = 0;
  ch->nonZero = 0;
  const int count = ch->lineCount;
  int i = 0;
  while (i < count) {
    if (i + 4 <= count) {
      const __m128 magnitudes = _mm_and_ps(_mm_loadu_ps(ch->normalized + i), absMask);
      if (_mm_movemask_ps(_mm_cmplt_ps(magnitudes, halves)) == 0xF) {
        run += 4;
        i += 4;
        continue;
      }
    }
    const int end = i + 4 <= count ? i + 4 : count;
    if (!AppendWmaRunLevels(quantizer, *st, *ch, i, end, words, run)) return;
    i = end;
  }
  CloseWmaRunLevels(*ch, words, run);
}

void CMPEGAudioEncoder_SSE::WmaWindow(float* out, const float* window, const int16_t* current,
                                      const int16_t* previous, int n) {
  // n is a multiple of 8 (512, 1024 or 2048).
  const __m128i zero = _mm_setzero_si128();
  for (int half = 0; half < 2; ++half) {
    const int16_t* samples = half ? current : previous;
    const float* w = window + half * n;
    float* o = out + half * n;
    for (int i = 0; i < n; i += 8) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(samples + i));
      const __m128i sign = _mm_cmpgt_epi16(zero, v);
      const __m128 low = _mm_cvtepi32_ps(_mm_unpacklo_epi16(v, sign));
      const __m128 high = _mm_cvtepi32_ps(_mm_unpackhi_epi16(v, sign));
      _mm_storeu_ps(o + i, _mm_mul_ps(_mm_loadu_ps(w + i), low));
      _mm_storeu_ps(o + i + 4, _mm_mul_ps(_mm_loadu_ps(w + i + 4), high));
    }
  }
}

void CMPEGAudioEncoder_SSE::WmaMdct(WmaState* st, WmaChannel* ch) {
  float* z = wmaWork.get()->fft;
  WmaPreRotate(*st, ch->windowed, z);
  WmaFftSse(z, st->frameLen, st->fftSeeds[0], st->fftSeeds[1]);
  WmaPostRotate(*st, z, ch->spectrum);
}

}  // namespace orx::aenc
