// The WMA-style block's writers (each counts its bits and writes them when an output is bound)
// and the plain run/level quantizer.

#include "aenc/core/mpeg_audio_encoder.h"
#include "aenc/wma/wma_coder.h"

namespace orx::aenc {
namespace {

// The first band of each coded channel has no band before it, so its exponent is coded as a
// difference from this value: an exponent of 40 gives 4, table index 64.
constexpr int kFirstExponentReference = 36;
constexpr int kGainChunk = 127;  // total gain - 1 in 7-bit values, 127 meaning "more follows"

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
  // With no channel coded the header ends after the flags, without gain or exponents.
  if (!any) return count;
  const int t = st.totalGain - 1 > 0 ? st.totalGain - 1 : 0;
  // A total gain of 300 gives t = 299, sent as 127, 127, 45. A t of exactly 127 is sent as 127, 0,
  // since the last value must stay below 127 to end the chain.
  for (int i = 0; i < t / kGainChunk; ++i) put(kGainChunk, 7);
  put(static_cast<uint32_t>(t % kGainChunk), 7);
  for (int c = 0; c < channels; ++c) {
    const WmaChannel& ch = st.channel[c];
    if (!ch.coded) continue;
    int previous = kFirstExponentReference;
    for (int b = 0; b < st.bandCount; ++b) {
      // The table covers differences of -60 to 60 only, so neighbouring exponents must stay within
      // that distance.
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
  // Word 0 holds the number of words after it, which are read as run and level pairs.
  for (int i = 1; i + 1 <= entries; i += 2) {
    const int run = ch.runLevels[i];
    const uint16_t level = ch.runLevels[i + 1];
    const int magnitude = level & 0x7FFF;
    const uint32_t sign = (level & WmaLineQuantizer::kPositive) ? 1 : 0;
    // A zero magnitude stands for the end-of-block code, which carries no sign bit.
    if (magnitude == 0) {
      put(codes[1].code, static_cast<int>(codes[1].length));
      continue;
    }
    // The run must stay inside its own level's entries, or the index would pick a code of the next
    // level. If level 1 starts at 2 and level 2 at 10, run 7 uses entry 9 and run 8 takes the
    // escape, with magnitude and run in fixed-width fields.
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
  const WmaLineQuantizer quantizer(*st);
  int words = 0;
  int run = 0;
  ch->nonZero = 0;
  // When appending reports failure, the list is left without its closing step.
  if (!AppendWmaRunLevels(quantizer, *st, *ch, 0, ch->lineCount, words, run)) return;
  CloseWmaRunLevels(*ch, words, run);
}

}  // namespace orx::aenc
