/*
 * The three classes stack implementations of the preprocessing core's virtual methods by
 * inheritance: CPreprocCoreMMX derives from CPreprocCore, CPreprocCoreXMM from CPreprocCoreMMX,
 * and CPreprocCoreXMM2 from CPreprocCoreXMM. A call through the base interface runs the most
 * derived override the object's class has, and a method that a class leaves out falls back to its
 * nearest ancestor. The classes declare no fields or constructors of their own, so they differ
 * only in the bodies that run. Because the methods are marked override, a signature changed here
 * but not in the base class fails to compile instead of quietly becoming a new method.
 */
#pragma once
// The preprocessing core variant classes; each overrides exactly the slots it supplies.
#include "venc/dsp/preproc_core.h"

namespace orx::dsp {

// The first layer over CPreprocCore. SubBlockMeans4x4, the median filters and NeighbourhoodStats
// are not overridden, so an object of exactly this class keeps the base versions. A change to
// NoiseGateRow, NoiseGate16, FillRows, Downscale2x2 or Downscale2x2Chroma here also changes
// CPreprocCoreXMM, which inherits these five.
class CPreprocCoreMMX : public CPreprocCore {
 public:
  // The counts come first, with rows before width, and source precedes destination. The
  // downscalers use the opposite order in both respects, and swapped ints compile without
  // complaint.
  const uint8_t* CopyPlane(int rows, int width, int sourceSkip, int destinationSkip,
                           const uint8_t* source, uint8_t* destination) override;
  void InterleaveUV(int rows, int width, int sourceSkip, int destinationSkip, const uint8_t* first,
                    const uint8_t* second, uint8_t* destination) override;
  // Gives two results: the returned int and the one passed back through smallest. The hint is an
  // untyped const pointer, separate from the two block pointers that are compared.
  int BlockDeviation(const uint8_t* upper, const uint8_t* lower, int stride, int* smallest,
                     const void* prefetchHint) override;
  // Takes no width or row count, so the caller cannot ask for a smaller area than the body reads.
  int FieldFrameDifference(const uint8_t* macroblock, int stride) override;
  // The order is width, stride, rows. The median filters instead take width, rows, distance,
  // stride, so arguments cannot be carried over from one family to the other by position.
  void FilterCombRows(uint8_t* firstRow, int width, int stride, int rows) override;
  // Both pointers are writable, and carryRow comes first. There is no width or stride argument,
  // unlike in the row-based comb filters.
  void FilterCombBlock16(uint8_t* carryRow, uint8_t* macroblock, int rowPairs) override;
  // Source comes first here, but NoiseGate16 takes its destination first. The const qualifier
  // catches a swap only if the caller's source pointer is itself const.
  void NoiseGateRow(const uint8_t* source, uint8_t* gated, int length) override;
  void NoiseGate16(uint8_t* destination, const uint8_t* sourcePair) override;
  void FilterCombRowsTwoSource(uint8_t* carryRow, uint8_t* band, int width, int rowPairs) override;
  // Has the parameters of FilterCombRows plus a writable carryRow at the end, whereas
  // FilterCombBlock16 and FilterCombRowsTwoSource take carryRow first.
  void FilterCombRowsWithTop(uint8_t* firstRow, int width, int stride, int rows,
                             uint8_t* carryRow) override;
  void FillRows(uint8_t* destination, int width, int rows, int pitch, uint32_t value) override;
  void DownscaleHorz(uint8_t* destination, const uint8_t* source, int width, int rows,
                     int destinationSkip) override;
  // Shares its parameter list with the luma form, so calling the wrong one of the pair compiles
  // and shows up only in the output.
  void DownscaleHorzChroma(uint8_t* destination, const uint8_t* source, int width, int rows,
                           int destinationSkip) override;
  void Downscale2x2(uint8_t* destination, const uint8_t* source, int width, int rows,
                    int destinationSkip) override;
  void Downscale2x2Chroma(uint8_t* destination, const uint8_t* source, int width, int rows,
                          int destinationSkip) override;
  void DownscaleVert(uint8_t* destination, const uint8_t* source, int width, int rows,
                     int destinationSkip) override;
  // Mode 0 has neither a chroma pointer nor a chromaSkip, so luma is the only plane it can be
  // given to write.
  const uint8_t* ConvertUYVYMode0(int rows, int width, int sourceSkip, int lumaSkip,
                                  const uint8_t* source, uint8_t* luma) override;
  // Modes 1 to 4 share one signature and differ only in their bodies, so the compiler cannot tell
  // a wrong choice of mode.
  const uint8_t* ConvertUYVYMode1(int rows, int width, int sourceSkip, int lumaSkip, int chromaSkip,
                                  const uint8_t* source, uint8_t* luma, uint8_t* chroma) override;
  const uint8_t* ConvertUYVYMode2(int rows, int width, int sourceSkip, int lumaSkip, int chromaSkip,
                                  const uint8_t* source, uint8_t* luma, uint8_t* chroma) override;
  const uint8_t* ConvertUYVYMode3(int rows, int width, int sourceSkip, int lumaSkip, int chromaSkip,
                                  const uint8_t* source, uint8_t* luma, uint8_t* chroma) override;
  const uint8_t* ConvertUYVYMode4(int rows, int width, int sourceSkip, int lumaSkip, int chromaSkip,
                                  const uint8_t* source, uint8_t* luma, uint8_t* chroma) override;
  // YUY2 stores Y before chroma in each byte pair and UYVY stores chroma first. The signatures
  // match the UYVY ones, so picking the wrong family would trade luma for chroma without a compile
  // error.
  const uint8_t* ConvertYUY2Mode0(int rows, int width, int sourceSkip, int lumaSkip,
                                  const uint8_t* source, uint8_t* luma) override;
  const uint8_t* ConvertYUY2Mode1(int rows, int width, int sourceSkip, int lumaSkip, int chromaSkip,
                                  const uint8_t* source, uint8_t* luma, uint8_t* chroma) override;
  const uint8_t* ConvertYUY2Mode2(int rows, int width, int sourceSkip, int lumaSkip, int chromaSkip,
                                  const uint8_t* source, uint8_t* luma, uint8_t* chroma) override;
  const uint8_t* ConvertYUY2Mode3(int rows, int width, int sourceSkip, int lumaSkip, int chromaSkip,
                                  const uint8_t* source, uint8_t* luma, uint8_t* chroma) override;
  const uint8_t* ConvertYUY2Mode4(int rows, int width, int sourceSkip, int lumaSkip, int chromaSkip,
                                  const uint8_t* source, uint8_t* luma, uint8_t* chroma) override;
};

// Replaces most of the MMX layer and adds SubBlockMeans4x4 and three median filters. The noise
// gates, FillRows and both 2x2 downscalers are absent, so calls to them on an object of exactly
// this class run the CPreprocCoreMMX bodies.
class CPreprocCoreXMM : public CPreprocCoreMMX {
 public:
  const uint8_t* CopyPlane(int rows, int width, int sourceSkip, int destinationSkip,
                           const uint8_t* source, uint8_t* destination) override;
  void InterleaveUV(int rows, int width, int sourceSkip, int destinationSkip, const uint8_t* first,
                    const uint8_t* second, uint8_t* destination) override;
  int BlockDeviation(const uint8_t* upper, const uint8_t* lower, int stride, int* smallest,
                     const void* prefetchHint) override;
  // First overridden at this level. Like BlockDeviation it passes a second result back through
  // smallest, but it takes one macroblock pointer instead of an upper and a lower one.
  int SubBlockMeans4x4(const uint8_t* macroblock, int stride, int* smallest,
                       const void* prefetchHint) override;
  int FieldFrameDifference(const uint8_t* macroblock, int stride) override;
  void FilterCombRows(uint8_t* firstRow, int width, int stride, int rows) override;
  void FilterCombBlock16(uint8_t* carryRow, uint8_t* macroblock, int rowPairs) override;
  void FilterCombRowsTwoSource(uint8_t* carryRow, uint8_t* band, int width, int rowPairs) override;
  void FilterCombRowsWithTop(uint8_t* firstRow, int width, int stride, int rows,
                             uint8_t* carryRow) override;
  // Filters through a single writable pointer, so input and output share the same rows.
  void MedianFilter(uint8_t* firstRow, int width, int rows, int distance, int stride,
                    int strength) override;
  void MedianFilterStep2(uint8_t* firstRow, int width, int rows, int distance, int stride,
                         int strength) override;
  // Adds a read-only referenceRow and three more tuning values, threshold, limit and gain. The
  // last eight parameters are all ints, so their order has to be checked by hand at each call.
  void MedianFilterBounded(uint8_t* firstRow, const uint8_t* referenceRow, int width, int rows,
                           int distance, int stride, int strength, int threshold, int limit,
                           int gain) override;
  void DownscaleHorz(uint8_t* destination, const uint8_t* source, int width, int rows,
                     int destinationSkip) override;
  void DownscaleHorzChroma(uint8_t* destination, const uint8_t* source, int width, int rows,
                           int destinationSkip) override;
  // The separate horizontal and vertical downscalers are replaced here, while the combined 2x2
  // forms stay those of CPreprocCoreMMX.
  void DownscaleVert(uint8_t* destination, const uint8_t* source, int width, int rows,
                     int destinationSkip) override;
  // This class overrides all ten converters, so a fix made only in the CPreprocCoreMMX versions
  // does not reach its objects.
  const uint8_t* ConvertUYVYMode0(int rows, int width, int sourceSkip, int lumaSkip,
                                  const uint8_t* source, uint8_t* luma) override;
  const uint8_t* ConvertUYVYMode1(int rows, int width, int sourceSkip, int lumaSkip, int chromaSkip,
                                  const uint8_t* source, uint8_t* luma, uint8_t* chroma) override;
  const uint8_t* ConvertUYVYMode2(int rows, int width, int sourceSkip, int lumaSkip, int chromaSkip,
                                  const uint8_t* source, uint8_t* luma, uint8_t* chroma) override;
  const uint8_t* ConvertUYVYMode3(int rows, int width, int sourceSkip, int lumaSkip, int chromaSkip,
                                  const uint8_t* source, uint8_t* luma, uint8_t* chroma) override;
  const uint8_t* ConvertUYVYMode4(int rows, int width, int sourceSkip, int lumaSkip, int chromaSkip,
                                  const uint8_t* source, uint8_t* luma, uint8_t* chroma) override;
  const uint8_t* ConvertYUY2Mode0(int rows, int width, int sourceSkip, int lumaSkip,
                                  const uint8_t* source, uint8_t* luma) override;
  const uint8_t* ConvertYUY2Mode1(int rows, int width, int sourceSkip, int lumaSkip, int chromaSkip,
                                  const uint8_t* source, uint8_t* luma, uint8_t* chroma) override;
  const uint8_t* ConvertYUY2Mode2(int rows, int width, int sourceSkip, int lumaSkip, int chromaSkip,
                                  const uint8_t* source, uint8_t* luma, uint8_t* chroma) override;
  const uint8_t* ConvertYUY2Mode3(int rows, int width, int sourceSkip, int lumaSkip, int chromaSkip,
                                  const uint8_t* source, uint8_t* luma, uint8_t* chroma) override;
  const uint8_t* ConvertYUY2Mode4(int rows, int width, int sourceSkip, int lumaSkip, int chromaSkip,
                                  const uint8_t* source, uint8_t* luma, uint8_t* chroma) override;
};

// Overrides each method that either parent class overrides and adds MedianFilterStep2Alt and
// NeighbourhoodStats, so no body from the two parents is reached by virtual dispatch on an object
// of this class. The declaration order differs from the parents' without effect, because an
// override keeps the virtual slot of the method it replaces.
class CPreprocCoreXMM2 : public CPreprocCoreXMM {
 public:
  // Slots 9, 10, 13 and 22 have the MMX class's results, on XMM registers.
  void NoiseGateRow(const uint8_t* source, uint8_t* gated, int length) override;
  void NoiseGate16(uint8_t* destination, const uint8_t* sourcePair) override;
  // A change to the fill result has to be made both here and in CPreprocCoreMMX, because the two
  // are meant to agree and CPreprocCoreXMM uses the MMX body.
  void FillRows(uint8_t* destination, int width, int rows, int pitch, uint32_t value) override;
  void Downscale2x2Chroma(uint8_t* destination, const uint8_t* source, int width, int rows,
                          int destinationSkip) override;
  const uint8_t* CopyPlane(int rows, int width, int sourceSkip, int destinationSkip,
                           const uint8_t* source, uint8_t* destination) override;
  void InterleaveUV(int rows, int width, int sourceSkip, int destinationSkip, const uint8_t* first,
                    const uint8_t* second, uint8_t* destination) override;
  int BlockDeviation(const uint8_t* upper, const uint8_t* lower, int stride, int* smallest,
                     const void* prefetchHint) override;
  int SubBlockMeans4x4(const uint8_t* macroblock, int stride, int* smallest,
                       const void* prefetchHint) override;
  int FieldFrameDifference(const uint8_t* macroblock, int stride) override;
  void FilterCombRows(uint8_t* firstRow, int width, int stride, int rows) override;
  void FilterCombBlock16(uint8_t* carryRow, uint8_t* macroblock, int rowPairs) override;
  void FilterCombRowsTwoSource(uint8_t* carryRow, uint8_t* band, int width, int rowPairs) override;
  void FilterCombRowsWithTop(uint8_t* firstRow, int width, int stride, int rows,
                             uint8_t* carryRow) override;
  void MedianFilter(uint8_t* firstRow, int width, int rows, int distance, int stride,
                    int strength) override;
  void MedianFilterStep2(uint8_t* firstRow, int width, int rows, int distance, int stride,
                         int strength) override;
  void MedianFilterBounded(uint8_t* firstRow, const uint8_t* referenceRow, int width, int rows,
                           int distance, int stride, int strength, int threshold, int limit,
                           int gain) override;
  // Despite its name, it takes the parameters of MedianFilterBounded, including referenceRow,
  // threshold, limit and gain, and not the shorter list of MedianFilterStep2.
  void MedianFilterStep2Alt(uint8_t* firstRow, const uint8_t* referenceRow, int width, int rows,
                            int distance, int stride, int strength, int threshold, int limit,
                            int gain) override;
  // The horizontal extent is given as a count of macroblocks, not as a pixel width like the row
  // filters take. The returned int is the only result in the signature.
  int NeighbourhoodStats(const uint8_t* band, int macroblocks, int stride) override;
  void DownscaleHorz(uint8_t* destination, const uint8_t* source, int width, int rows,
                     int destinationSkip) override;
  void DownscaleHorzChroma(uint8_t* destination, const uint8_t* source, int width, int rows,
                           int destinationSkip) override;
  // Like Downscale2x2Chroma, it directly replaces the CPreprocCoreMMX body, but it is not among
  // the slots listed above as having equal results.
  void Downscale2x2(uint8_t* destination, const uint8_t* source, int width, int rows,
                    int destinationSkip) override;
  void DownscaleVert(uint8_t* destination, const uint8_t* source, int width, int rows,
                     int destinationSkip) override;
  const uint8_t* ConvertUYVYMode0(int rows, int width, int sourceSkip, int lumaSkip,
                                  const uint8_t* source, uint8_t* luma) override;
  const uint8_t* ConvertUYVYMode1(int rows, int width, int sourceSkip, int lumaSkip, int chromaSkip,
                                  const uint8_t* source, uint8_t* luma, uint8_t* chroma) override;
  const uint8_t* ConvertUYVYMode2(int rows, int width, int sourceSkip, int lumaSkip, int chromaSkip,
                                  const uint8_t* source, uint8_t* luma, uint8_t* chroma) override;
  const uint8_t* ConvertUYVYMode3(int rows, int width, int sourceSkip, int lumaSkip, int chromaSkip,
                                  const uint8_t* source, uint8_t* luma, uint8_t* chroma) override;
  const uint8_t* ConvertUYVYMode4(int rows, int width, int sourceSkip, int lumaSkip, int chromaSkip,
                                  const uint8_t* source, uint8_t* luma, uint8_t* chroma) override;
  // The YUY2 set mirrors the UYVY set mode by mode, so a change to a mode's parameters has to be
  // made in both families and in all three classes.
  const uint8_t* ConvertYUY2Mode0(int rows, int width, int sourceSkip, int lumaSkip,
                                  const uint8_t* source, uint8_t* luma) override;
  const uint8_t* ConvertYUY2Mode1(int rows, int width, int sourceSkip, int lumaSkip, int chromaSkip,
                                  const uint8_t* source, uint8_t* luma, uint8_t* chroma) override;
  const uint8_t* ConvertYUY2Mode2(int rows, int width, int sourceSkip, int lumaSkip, int chromaSkip,
                                  const uint8_t* source, uint8_t* luma, uint8_t* chroma) override;
  const uint8_t* ConvertYUY2Mode3(int rows, int width, int sourceSkip, int lumaSkip, int chromaSkip,
                                  const uint8_t* source, uint8_t* luma, uint8_t* chroma) override;
  const uint8_t* ConvertYUY2Mode4(int rows, int width, int sourceSkip, int lumaSkip, int chromaSkip,
                                  const uint8_t* source, uint8_t* luma, uint8_t* chroma) override;
};

}  // namespace orx::dsp
