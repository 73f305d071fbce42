// The WMA-style coder's set-up: block layout, state and work area, transform tables, band
// edges, table set, noise row, and the per-stream reset.
#include <cmath>
#include <cstring>
#include <new>

#include "aenc/core/mpeg_audio_encoder.h"
#include "aenc/wma/wma_coder.h"

namespace orx::aenc {
namespace {

// Prepares the state that the frame coder works from. SetupWma allocates and clears the two
// records, derives the lengths and bit rates, and then fills the tables in order of need: the
// transform tables take the frame length, and the masking and balance tables take the band edges.
// The channel records hold pointers into the work area and the state's own tables, so both must
// stay in place while the coder runs. ResetWmaStream clears the signal history and leaves the
// tables as they are. The values below are the upper band edges in Hz.
constexpr int kCriticalBandHz[kWmaCriticalBands] = {
    100,  200,  300,  400,  510,  630,  770,  920,  1080, 1270,  1480,  1720, 2000,
    2320, 2700, 3150, 3700, 4400, 5300, 6400, 7700, 9500, 12000, 15500, 24500};

}  // namespace

// Bits per block are rounded to the nearest whole number and then up to a byte, with at least 2
// bytes. At 44100 Hz and 128000 bits per second, 2048 samples take 5944 bits, or 743 bytes. A rate
// below 1 returns the default layout.
WmaBlockLayout WmaFrameLayout(int64_t rate, int64_t bitrate) {
  WmaBlockLayout layout;
  if (rate < 1 || bitrate < 1) return layout;
  layout.samples = rate <= 16000 ? 512 : rate <= 22050 ? 1024 : 2048;
  const int64_t bits = (layout.samples * bitrate + rate / 2) / rate;
  const int64_t bytes = (bits + 7) / 8;
  layout.bytes = static_cast<int>(bytes < 2 ? 2 : bytes);
  return layout;
}

int WmaTableSet(int64_t rate, int channels, int64_t bitrate) {
  // The decoder picks the coefficient tables from the bit rate the container states, which is
  // whole bytes per second (the wave format's average byte rate): per sample in single
  // precision, weighted for two channels and compared in double precision, so that a rate of
  // exactly 1.16 bits per sample is below 1.16. The same choice here, or every block near a
  // threshold is read with the other tables.
  if (rate < 32000 || channels < 1) return 3;
  const double perSample = WmaStatedBitsPerSample(rate, channels, bitrate);
  // At 44100 Hz in stereo, 48000 bits per second weigh about 0.871 and select set 2, while 64000
  // weigh about 1.161 and just reach set 3.
  const double weighted = channels == 2 ? perSample * 1.6 : perSample;
  if (weighted < 0.72) return 1;
  if (weighted < 1.16) return 2;
  return 3;
}

double WmaStatedBitsPerSample(int64_t rate, int channels, int64_t bitrate) {
  if (rate < 1 || channels < 1) return 0;
  // The integer division drops the part below a whole byte per second, so 64003 counts as 64000.
  const double stated = static_cast<double>(bitrate / 8 * 8);
  return static_cast<float>(stated / (static_cast<double>(channels) * static_cast<double>(rate)));
}

void InitWmaFft(WmaState& st) {
  const int n = st.frameLen;
  const int half = n / 2;
  for (int m = 0; m < half; ++m) {
    int reversed = 0;
    // Reverses the index within N / 2 entries, one bit fewer than frameLenBits: for N = 2048,
    // index 1 becomes 512.
    for (int bit = 0; bit < st.frameLenBits - 1; ++bit) reversed |= ((m >> bit) & 1) << (st.frameLenBits - 2 - bit);
    st.bitReverse[m] = static_cast<uint16_t>(reversed);
  }
  // Second-order recurrences in single precision from exact starting values:
  // re(m + 1) = re(m - 1) + 2 sin(pi / N) im(m), im(m + 1) = im(m - 1) - 2 sin(pi / N) re(m).
  const float twoSin = static_cast<float>(2.0 * std::sin(M_PI / n));
  // The recurrence needs two earlier values, so it starts from the entry at m = -1. That angle is
  // -0.75 pi / N, hence the positive sine.
  float prevRe = static_cast<float>(std::cos(3.0 * M_PI / (4.0 * n)));
  float prevIm = static_cast<float>(std::sin(3.0 * M_PI / (4.0 * n)));
  st.preTwiddle[0][0] = static_cast<float>(std::cos(M_PI / (4.0 * n)));
  st.preTwiddle[0][1] = static_cast<float>(-std::sin(M_PI / (4.0 * n)));
  for (int m = 0; m + 1 < half; ++m) {
    const float re = prevRe + twoSin * st.preTwiddle[m][1];
    const float im = prevIm - twoSin * st.preTwiddle[m][0];
    prevRe = st.preTwiddle[m][0];
    prevIm = st.preTwiddle[m][1];
    st.preTwiddle[m + 1][0] = re;
    st.preTwiddle[m + 1][1] = im;
  }
  prevRe = static_cast<float>(std::cos(M_PI / n));
  prevIm = static_cast<float>(std::sin(M_PI / n));
  st.postTwiddle[0][0] = 1.0f;
  st.postTwiddle[0][1] = 0.0f;
  // Runs one step further than the loop above, because this table also holds the entry m = N / 2.
  for (int m = 0; m < half; ++m) {
    const float re = prevRe + twoSin * st.postTwiddle[m][1];
    const float im = prevIm - twoSin * st.postTwiddle[m][0];
    prevRe = st.postTwiddle[m][0];
    prevIm = st.postTwiddle[m][1];
    st.postTwiddle[m + 1][0] = re;
    st.postTwiddle[m + 1][1] = im;
  }
  st.fftSeeds[0] = static_cast<float>(std::cos(2.0 * M_PI / n));
  st.fftSeeds[1] = static_cast<float>(-std::sin(2.0 * M_PI / n));
  st.fftSeeds[2] = static_cast<float>(-2.0 * std::sin(2.0 * M_PI / n));
}

void InitWmaWindow(WmaState& st) {
  // w[n] = sin(pi (n + 0.5) / 2N), rotated forward by pi / 2N per sample in single precision.
  const int length = 2 * st.frameLen;
  const float c = static_cast<float>(std::cos(M_PI / length));
  const float s = static_cast<float>(std::sin(M_PI / length));
  float sine = static_cast<float>(std::sin(M_PI / (2.0 * length)));
  float cosine = static_cast<float>(std::cos(M_PI / (2.0 * length)));
  for (int i = 0; i < length; ++i) {
    st.window[i] = sine;
    // The new sine is held back because the cosine update on the next line still needs the old
    // one.
    const float nextSine = sine * c + cosine * s;
    cosine = cosine * c - sine * s;
    sine = nextSine;
  }
}

// Maps the critical bands to line numbers that are multiples of 4 and rise strictly.
// SetupWmaMasking and SetupWmaWeights depend on the count and edges left here.
void WmaBandEdges(WmaState& st) {
  const int n = st.frameLen;
  const float linesPerHz = static_cast<float>(2 * n) / static_cast<float>(st.sampleRate);
  int count = 0;
  st.edges[0] = 0;
  for (int f : kCriticalBandHz) {
    const float line = static_cast<float>(f) * linesPerHz;
    const int edge = static_cast<int>((line + 2.0f) * 0.25f) * 4;
    if (edge > st.edges[count] && count < kWmaMaxBands) st.edges[++count] = edge;
    // The walk ends at the first band reaching the last line, so no band is empty.
    if (edge >= n) break;
  }
  // The last edge is set to N itself, whether the walk went past it or stopped short, so the bands
  // cover the whole spectrum.
  st.edges[count] = n;
  st.bandCount = count;
}

// Picks the share of lines to keep from the rate and the weighted bits per sample. From 44100 Hz
// up the share does not fall steadily with the bit rate: the lowest step returns to 0.7.
// EncodeWmaFrame cuts lines only for shares below 0.9, so larger ones leave the spectrum whole.
void ChooseWmaNoiseRow(WmaState& st) {
  const float w = st.weightedBitsPerSample;
  const int rate = st.sampleRate;
  float fraction = 0;
  bool applies = true;
  if (rate >= 44100) {
    if (w > 2.33f) applies = false;
    else if (w > 1.77f) fraction = 0.955f;
    else if (w > 1.46f) fraction = 0.9f;
    else if (w > 0.88f) fraction = 0.82f;
    else if (w > 0.59f) fraction = 0.625f;
    else fraction = 0.7f;
  } else if (rate == 32000) {
    fraction = w > 1.21f ? 1.0f : w > 0.81f ? 0.95f : 0.8125f;
  } else if (rate == 22050) {
    if (w > 0.73f) applies = false;
    else fraction = 0.8125f;
  } else if (rate == 11025 || rate == 8000) {
    fraction = 0.89f;
  } else {
    applies = false;
  }
  st.noiseRowFlag = applies ? 1 : 0;
  st.noiseFraction = applies ? fraction : 0.0f;
}

// Entries 0 and 1 lie before the first level, so level 1 starts at 2. Each further level starts
// where the runs of the one before end: run counts of 5 and 3 give starts 2, 7 and 10.
void BuildWmaLevelStarts(WmaState& st) {
  for (int t = 0; t < kWmaCoefTableCount; ++t) {
    const WmaCoefTable& table = kWmaCoefTables[t];
    uint16_t* starts = st.levelStarts[t];
    starts[0] = 0;
    starts[1] = 2;
    for (int level = 1; level <= table.levels; ++level)
      starts[level + 1] = static_cast<uint16_t>(starts[level] + table.runsPerLevel[level - 1]);
  }
}

// Points both channel records at their arrays, even for mono. It needs codedLines and tableSet to
// be set, and it restores the buffer order that the swaps after each frame may have left reversed.
void SetupWmaChannels(WmaState& st, WmaWorkArea& work) {
  for (int c = 0; c < 2; ++c) {
    WmaChannel& ch = st.channel[c];
    ch.windowed = work.windowed[c];
    ch.normalized = work.normalized[c];
    ch.spectrum = work.spectrum[c];
    ch.runLevels = work.runLevels[c];
    ch.bandPowerPrev = ch.bandPowerStore[0];
    ch.bandPower = ch.bandPowerStore[1];
    ch.lineCount = st.codedLines;
  }
  st.pcm = work.pcm[0];
  st.prevPcm = work.pcm[1];
  st.msStereo = 0;
  SelectWmaTables(st);
}

// Clears both PCM buffers and both mask rows, so it does not matter which of each pair was
// current.
void ResetWmaStream(WmaState& st, WmaWorkArea& work) {
  std::memset(work.pcm, 0, sizeof(work.pcm));
  std::memset(st.sums, 0, sizeof(st.sums));
  std::memset(st.prevSums, 0, sizeof(st.prevSums));
  for (WmaChannel& ch : st.channel) {
    std::memset(ch.bandPowerStore, 0, sizeof(ch.bandPowerStore));
    ch.active = ch.activePrev = 0;
    ch.coded = ch.nonZero = 0;
  }
  st.msStereo = 0;
  st.msRatio = 1.0f;
  st.bandFraction = 1.0f;
  st.totalGain = st.lastTotalGain = 0;
  st.levelBits = 9;
  st.maxLevel = 511;
  SetupWmaChannels(st, work);
}

void CMPEGAudioEncoder::ResetWmaStream() {
  if (wmaState && wmaWork) orx::aenc::ResetWmaStream(*wmaState.get(), *wmaWork.get());
}

// Can be called again on a live encoder: existing storage is reused, and the assignment of a fresh
// WmaState drops the old history. It returns false when either allocation fails.
bool CMPEGAudioEncoder::SetupWma() {
  if (!wmaState) {
    if (!wmaState.Allocate(1)) return false;
    // Constructs the record in the allocated storage so that its members hold their initial
    // values.
    new (wmaState.get()) WmaState;
  }
  if (!wmaWork && !wmaWork.Allocate(1)) return false;
  wmaWork.Clear();
  WmaState& st = *wmaState.get();
  st = WmaState();
  st.sampleRate = sampleRate;
  st.channels = channels;
  st.levelBits = 9;
  st.maxLevel = 511;
  st.bandFraction = 1.0f;
  st.msRatio = 1.0f;
  // Uses the bit rate without rounding to whole bytes, unlike WmaTableSet. This value steers the
  // noise row and the balance weights, not the coefficient tables.
  st.bitsPerSample = static_cast<float>(static_cast<double>(bitrateIndex) / (channels * static_cast<double>(sampleRate)));
  st.weightedBitsPerSample = channels == 2 ? st.bitsPerSample * 1.6f : st.bitsPerSample;
  st.frameLen = frameSamples;
  st.frameLenBits = frameSamples == 512 ? 9 : frameSamples == 1024 ? 10 : 11;
  // Leaves out the top 9 percent of the lines, with the cut rounded down: 2048 lines drop 184 and
  // code 1864.
  st.codedLines = frameSamples - (9 * frameSamples) / 100;
  st.tableSet = WmaTableSet(sampleRate, channels, bitrateIndex);
  InitWmaFft(st);
  InitWmaWindow(st);
  WmaBandEdges(st);
  BuildWmaLevelStarts(st);
  SetupWmaChannels(st, *wmaWork.get());
  ChooseWmaNoiseRow(st);
  SetupWmaMasking(st);
  SetupWmaWeights(st);
  return true;
}

void CMPEGAudioEncoder::FreeWma() {
  wmaState.Free();
  wmaWork.Free();
}

}  // namespace orx::aenc
