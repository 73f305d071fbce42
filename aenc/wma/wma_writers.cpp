// The WMA-style block's writers (each counts its bits and writes them when an output is bound)
// and the plain run/level quantizer.
#include <cmath>

#include "aenc/core/mpeg_audio_encoder.h"
#include "aenc/wma/wma_coder.h"

namespace orx::aenc {
namespace {

constexpr int kFirstExponentReference = 36;
constexpr int kGainChunk = 127;  // total gain - 1 in 7-bit values, 127 meaning "more follows"
constexpr uint16_t kPositive = 0x8000;

}  // namespace

int CMPEGAudioEncoder::WriteWmaHeader() {
  WmaState& st = *wmaState.get();
  int count = 0;
  auto put = [this, &count](uint32_t value, int length) {
    if (writePtr) PutBits(value, length);
    count += length;
  };
  bool any = false;
  if (channels == 2) put(static_cast<uint32_t>(st.msStereo), 1);
  for (int c = 0; c < channels; ++c) {
    put(st.channel[c].coded ? 1 : 0, 1);
    any |= st.channel[c].coded != 0;
  }
  if (!any) return count;
  const int t = st.totalGain - 1 > 0 ? st.totalGain - 1 : 0;
  for (int i = 0; i < t / kGainChunk; ++i) put(kGainChunk, 7);
  put(static_cast<uint32_t>(t % kGainChunk), 7);
  for (int c = 0; c < channels; ++c) {
    const WmaChannel& ch = st.channel[c];
    if (!ch.coded) continue;
    int previous = kFirstExponentReference;
    for (int b = 0; b < st.bandCount; ++b) {
      const WmaCode& code = kWmaExponentCodes[ch.exponents[b] - previous + 60];
      put(code.code, static_cast<int>(code.length));
      previous = ch.exponents[b];
    }
  }
  return count;
}

int CMPEGAudioEncoder::WriteWmaRunLevels(const WmaChannel& ch) {
  const WmaState& st = *wmaState.get();
  int count = 0;
  auto put = [this, &count](uint32_t value, int length) {
    if (writePtr) PutBits(value, length);
    count += length;
  };
  const WmaCode* codes = ch.vlcTable->codes;
  const int entries = ch.runLevels[0];
  for (int i = 1; i + 1 <= entries; i += 2) {
    const int run = ch.runLevels[i];
    const uint16_t level = ch.runLevels[i + 1];
    const int magnitude = level & 0x7FFF;
    const uint32_t sign = (level & kPositive) ? 1 : 0;
    if (magnitude == 0) {
      put(codes[1].code, static_cast<int>(codes[1].length));
      continue;
    }
    if (magnitude <= ch.levelCount && ch.levelStarts[magnitude] + run < ch.levelStarts[magnitude + 1]) {
      const WmaCode& code = codes[ch.levelStarts[magnitude] + run];
      put(code.code, static_cast<int>(code.length));
    } else {
      put(codes[0].code, static_cast<int>(codes[0].length));
      put(static_cast<uint32_t>(magnitude), st.levelBits);
      put(static_cast<uint32_t>(run), st.frameLenBits);
    }
    put(sign, 1);
  }
  return count;
}

void CMPEGAudioEncoder::WmaRunLevel(WmaState* st, WmaChannel* ch) {
  const float step = st->step;
  const float half = step * 0.5f;
  const float reciprocal = 1.0f / step;
  const float levelOne = step + half;
  uint16_t* out = ch->runLevels + 1;
  int words = 0;
  int run = 0;
  ch->nonZero = 0;
  for (int i = 0; i < ch->lineCount; ++i) {
    const float x = ch->normalized[i];
    const float magnitude = std::fabs(x);
    if (magnitude < half) {
      ++run;
      continue;
    }
    uint16_t level;
    if (magnitude >= levelOne) {
      const float q = std::rint(x * reciprocal);
      if (!(std::fabs(q) <= static_cast<float>(st->maxLevel))) {
        st->overflow = 1;
        ch->runLevels[0] = 0;
        return;
      }
      const int size = static_cast<int>(std::fabs(q));
      level = static_cast<uint16_t>(size | (q > 0 ? kPositive : 0));
    } else {
      level = static_cast<uint16_t>(1 | (x > 0 ? kPositive : 0));
    }
    out[words++] = static_cast<uint16_t>(run);
    out[words++] = level;
    ch->nonZero = 1;
    run = 0;
  }
  if (run > 0) {
    out[words++] = static_cast<uint16_t>(run);
    out[words++] = 0;
  }
  ch->runLevels[0] = static_cast<uint16_t>(words);
}

}  // namespace orx::aenc
