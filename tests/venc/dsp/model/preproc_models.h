#pragma once
// Scalar models of the running preprocessing core's results, written sample by sample from
// the arithmetic the kernels are defined by. They stand in for the slots that the plain class
// leaves pure, and for the slots whose plain bodies differ from the running class.
#include <cstdint>
#include <memory>

#include "venc/dsp/preproc_core.h"

namespace orx::dsp::model {

// Packed 4:2:2 conversion of chroma mode 0-4; UYVY when `uyvy`, else YUY2.
const uint8_t* ConvertPacked(bool uyvy, int mode, int rows, int width, int sourceSkip, int lumaSkip,
                             int chromaSkip, const uint8_t* source, uint8_t* luma, uint8_t* chroma);

// Every byte (sample) of every row, advancing by width (2 x width) + skip.
// The MMX class's paired modes (2 to 4), which have no averaging: both rows' luma, and one
// row's chroma unchanged, the first row's in modes 2 and 3, the second row's in mode 4.
const uint8_t* ConvertPackedOneRowsChroma(bool uyvy, int mode, int rows, int width,
                                          int sourceSkip, int lumaSkip, int chromaSkip,
                                          const uint8_t* source, uint8_t* luma, uint8_t* chroma);
// The MMX class's comb filters: slot 7 (and slot 12, which is slot 7 on the same rows) mirrors
// no further than lo + ((hi - lo) >> 1) below and hi - ((hi - lo) >> 1) above the range; slots
// 8 and 11 no further than lo + half and hi - half with half = (hi >> 1) - (lo >> 1).
void FilterCombRowsMmx(uint8_t* firstRow, int width, int stride, int rows);
void FilterCombRowsTwoSourceMmx(uint8_t* carryRow, uint8_t* band, int width, int rowPairs);
const uint8_t* CopyPlane(int rows, int width, int sourceSkip, int destinationSkip,
                         const uint8_t* source, uint8_t* destination);
void InterleaveUV(int rows, int width, int sourceSkip, int destinationSkip, const uint8_t* first,
                  const uint8_t* second, uint8_t* destination);

// Comb filters with the fold's middle (lo + hi + 1) >> 1.
void FilterCombRows(uint8_t* firstRow, int width, int stride, int rows);
void FilterCombRowsTwoSource(uint8_t* carryRow, uint8_t* band, int width, int rowPairs);
void FilterCombRowsWithTop(uint8_t* firstRow, int width, int stride, int rows, uint8_t* carryRow);

// Noise gates: the old byte stays where the new one differs by less than 8.
void NoiseGateRow(const uint8_t* source, uint8_t* gated, int length);
void NoiseGate16(uint8_t* destination, const uint8_t* sourcePair);

// The fill value's bytes in memory order, repeated from each row's start.
void FillRows(uint8_t* destination, int width, int rows, int pitch, uint32_t value);

// Impulse filters as the running class computes them: every sample filtered, the group-start
// left neighbour already filtered, the strength modulo 256 (bounded forms: limited to 127,
// threshold and limit as bytes, a 16-bit gain and the blend in 32 bits). `step` is 1 for
// luma and 2 for interleaved chroma; `reference` is null for the unbounded forms.
struct BoundedBlend {
  const uint8_t* reference = nullptr;
  int threshold = 0;
  int limit = 0;
  int gain = 0;
};
// `unit`: the bytes a class filters at a time (16 for the running class, 8 for the integer-SSE
// class); the left neighbour at a unit's start is the previous unit's filtered sample.
void ImpulseFilter(int step, uint8_t* firstRow, int width, int rows, int distance, int stride,
                   int strength, const BoundedBlend& blend, int unit = 16);
// The blended sample: y moved towards r by the weight of threshold, limit and gain.
int BlendTowardsReference(int y, int r, int threshold, int limit, int gain);

// ((256 - w) x picture + w x overlay) >> 8 with w = (alpha x (strength + 1)) >> 8.
void BlendWeighted(uint8_t* picture, const uint8_t* overlay, const uint8_t* alpha, int strength,
                   int width, int rows, int overlayPitch, int picturePitch);

// The reference preprocessing core of the harness: the plain class with the models above in
// its pure slots.
std::unique_ptr<CPreprocCore> MakeReferencePreprocCore();

}  // namespace orx::dsp::model
