/*
 * Declares one inheritance chain of macroblock cores, in which a virtual call runs the body from
 * the most derived class that overrides the slot. None of the four classes adds a field, so the
 * state they work on, such as the table pointers set by the Select methods, belongs to CMBCore,
 * and the tables are built the same way for each variant. A coded block goes from load or subtract
 * through transform and quantiser, then back through dequantiser and inverse transform to store or
 * add. Tables must be built and a quantiser selected before the steps that use them.
 */
#pragma once
// The macroblock core variant classes; each overrides exactly the slots it supplies.
#include "venc/dsp/mb_core.h"

namespace orx::dsp {

// Covers the 8x8 block path from loading pixels to storing them, along with border padding and
// macroblock copies. The 4x4 transforms, deblocking, intra prediction and InitMcTables are not
// overridden, so those slots stay as CMBCore leaves them. MMX registers overlap the x87 register
// stack, so code that uses them has to execute emms before x87 floating-point code runs again.
class CMBCoreMMX : public CMBCore {
 public:
  // Tied to the tables of BuildMpegTables: the scale this transform leaves in each coefficient,
  // including the doubled last one, is folded into the reciprocals, and the tables use index 8 *
  // fh + fv. A change of output scale or order needs matching changes there.
  void ForwardDct(int16_t* block) override;
  // Has its own scale factors, taken from kVc1QuantScale, which repeat every four rows and
  // columns. Coefficients from ForwardDct therefore do not fit tables built for VC-1, nor the
  // reverse.
  void ForwardTransformVc1(int16_t* block) override;
  // SelectQuantizer sets currentDeadZone to null for quantisers under 20, so code that reads the
  // thresholds has to deal with null first.
  void ApplyDeadZone(int16_t* block) override;
  void InverseDct(int16_t* block) override;
  void InverseTransformVc1(int16_t* block) override;
  // The const source keeps the coefficients for later use. QuantizeClip2047 has a single pointer
  // and overwrites them, so a caller that needs them again must copy them beforehand.
  int QuantizeClip255(const int16_t* source, int16_t* destination) override;
  void QuantizeClip2047(int16_t* block) override;
  int QuantizeInterClip255(const int16_t* source, int16_t* destination, int* overflow) override;
  int QuantizeInterClip2047(int16_t* block) override;
  // No quantiser is passed, so SelectQuantizer has to be called with intra true beforehand.
  // currentDcQuant holds a luma and a chroma value, which differ for codecs that use the MPEG-4 DC
  // scalers, and blockIndex is the only argument that can tell the two apart.
  int QuantizeIntra(int16_t* block, int blockIndex) override;
  int QuantizeIntraTrunc(int16_t* block, int blockIndex) override;
  // Needs SelectIntraDequantizer first. Intra and inter rows are reached through the same
  // currentDequant pointer, so the selection has to be repeated whenever a macroblock changes from
  // one kind to the other.
  void DequantizeIntraMpeg1(int16_t* block) override;
  void DequantizeIntraMpeg2(int16_t* block, int blockIndex) override;
  // Here qp is an argument, unlike in the MPEG-1 and MPEG-2 methods, so the caller has to keep it
  // in step with the row chosen by SelectIntraDequantizer.
  void DequantizeIntraH263(int16_t* block, int blockIndex, int qp) override;
  void ReconstructIntraDcOnly(int16_t* block, int blockIndex) override;
  void DequantizeInterMpeg1(int16_t* block) override;
  void DequantizeInterMpeg2(int16_t* block) override;
  void DequantizeInterH263(int16_t* block, int qp) override;
  void ReconstructInterDcOnly(int16_t* block) override;
  void LoadBlock(int16_t* block, const uint8_t* source, int stride) override;
  // Separate strides allow the current picture and the prediction to have different pitches, for
  // instance a frame plane against a small macroblock buffer.
  int SubtractBlock(int16_t* block, const uint8_t* current, const uint8_t* prediction,
                    int currentStride, int predictionStride, int threshold) override;
  // Fills two blocks from one source pointer and one stride, so both chroma components must be
  // reachable from the same address.
  void LoadChromaPair(int16_t* blocks, const uint8_t* source, int stride) override;
  int SubtractChromaPair(int16_t* blocks, const uint8_t* current, const uint8_t* prediction,
                         int currentStride, int predictionStride, int threshold) override;
  void StoreBlockPair(uint8_t* destination, const int16_t* blocks, int stride) override;
  // The prediction is const and has its own stride, so the sum can be written elsewhere without
  // disturbing the reference picture.
  void AddBlockPair(uint8_t* destination, const uint8_t* prediction, const int16_t* blocks,
                    int destinationStride, int predictionStride, int codedFlags) override;
  void StoreChromaPair(uint8_t* destination, const int16_t* blocks, int stride) override;
  void AddChromaPair(uint8_t* destination, const uint8_t* prediction, const int16_t* blocks,
                     int destinationStride, int predictionStride, int codedFlags) override;
  // row is the only pointer, so the border is written next to the pixels it is taken from. The
  // plane must be allocated with room for it.
  void PadBordersHorizontal(uint8_t* row, int width, int stride, int rows) override;
  void PadChromaBordersHorizontal(uint8_t* row, int width, int stride, int rows) override;
  void PadBordersVertical(uint8_t* destination, const uint8_t* source, int length, int count,
                          int extraStep) override;
  void Copy16x16(uint8_t* destination, const uint8_t* source, int destinationStride,
                 int sourceStride) override;
  // No stride is passed for any of the three buffers, so their layout is a fixed agreement between
  // this method and its callers. Changing it means changing each override of CopyMBBuffer and
  // AverageMBBuffers together.
  void CopyMBBuffer(uint8_t* destination, const uint8_t* luma, const uint8_t* chroma) override;
  void AverageMBBuffers(uint8_t* destination, const uint8_t* firstLuma, const uint8_t* firstChroma,
                        const uint8_t* secondLuma, const uint8_t* secondChroma) override;
  int FindLastCoefficient(const int16_t* block, const uint8_t* positionToScan) override;
  void LoadBlockOffset(int16_t* block, const uint8_t* source, int stride, int offset) override;
  void StoreBlockPairOffset(uint8_t* destination, const int16_t* left, const int16_t* right,
                            int stride, int offset, int rows) override;
  void LoadChromaPairOffset(int16_t* blocks, const uint8_t* source, int stride,
                            int offset) override;
  // cb and cr come from separate blocks but go to one destination with one stride, the counterpart
  // of LoadChromaPairOffset, which reads both through one source pointer.
  void StoreChromaPairOffset(uint8_t* destination, const int16_t* cb, const int16_t* cr, int stride,
                             int offset, int rows) override;
  // Both steps are arguments here, so the caller has to supply values that agree with the DC and
  // AC tables used when the block was quantised.
  void DequantizeIntraVc1(int16_t* block, int dcStep, int acStep) override;
  void DequantizeInterVc1(int16_t* block, int acStep) override;
  void ReconstructDcOnlyVc1(int16_t* block, int dcStep) override;
};

// Replaces nine of the MMX methods, mainly loads, subtracts and buffer copies, and adds AC
// prediction, VC-1 filtering and the H.264 path. The rest, such as ForwardDct and QuantizeIntra,
// still runs the CMBCoreMMX body, so an edit there changes this class too. The comment in
// CMBCoreXMM2 calls this the integer-SSE class and contrasts it with code on XMM registers, so do
// not read the register type from the name.
class CMBCoreXMM : public CMBCoreMMX {
 public:
  void CodeIntraDcOnlyPair(int16_t* destination, const uint8_t* source, int stride) override;
  void LoadBlock(int16_t* block, const uint8_t* source, int stride) override;
  int SubtractBlock(int16_t* block, const uint8_t* current, const uint8_t* prediction,
                    int currentStride, int predictionStride, int threshold) override;
  void LoadChromaPair(int16_t* blocks, const uint8_t* source, int stride) override;
  int SubtractChromaPair(int16_t* blocks, const uint8_t* current, const uint8_t* prediction,
                         int currentStride, int predictionStride, int threshold) override;
  void CopyMBBuffer(uint8_t* destination, const uint8_t* luma, const uint8_t* chroma) override;
  void AverageMBBuffers(uint8_t* destination, const uint8_t* firstLuma, const uint8_t* firstChroma,
                        const uint8_t* secondLuma, const uint8_t* secondChroma) override;
  int FindLastCoefficient(const int16_t* block, const uint8_t* positionToScan) override;
  // Being virtual, this has to be called on a fully constructed object: a call from a base class
  // constructor would not reach the override. The two classes below override it again.
  void InitMcTables() override;
  void StoreAcPredRow(const int16_t* block, int16_t* store, int quantizer) override;
  void StoreAcPredColumn(const int16_t* block, int16_t* store, int quantizer) override;
  // block is const, while output and store are writable, so the prediction result does not replace
  // the input coefficients. The quantiser is an argument and does not follow SelectQuantizer by
  // itself.
  int PredictAcRow(const int16_t* block, int16_t* output, int16_t* store, int available,
                   int quantizer) override;
  int PredictAcColumn(const int16_t* block, int16_t* output, int16_t* store, int available,
                      int quantizer) override;
  // Returns both sums through pointers. For 16x8 samples of 8 bits the squared error is at most
  // 128 * 255 * 255 = 8323200, so many such areas can be added up before 32 bits overflow.
  void SumSseSad16x8(const uint8_t* areaA, const uint8_t* areaB, int strideA, int strideB,
                     uint32_t* sadSum, uint32_t* sseSum) override;
  void LoadBlockOffset(int16_t* block, const uint8_t* source, int stride, int offset) override;
  void LoadChromaPairOffset(int16_t* blocks, const uint8_t* source, int stride,
                            int offset) override;
  int PredictAcRowVc1(const int16_t* block, int16_t* output, int16_t* store, int available,
                      int quantizer) override;
  int PredictAcColumnVc1(const int16_t* block, int16_t* output, int16_t* store, int available,
                         int quantizer) override;
  void CodeIntraDcOnlyPairVc1(int16_t* destination, const uint8_t* source, int stride,
                              int offset) override;
  // Changes both blocks in place. It works on int16_t data, so it has to run before the blocks are
  // narrowed to pixels by a store method, whereas the VC-1 deblocking methods take uint8_t pixels
  // and belong after it.
  void OverlapSmoothVertEdge(int16_t* left, int16_t* right) override;
  void OverlapSmoothVertEdgeRows(int16_t* left, int16_t* right, int leftStride, int rightStride,
                                 int rows, int rounding) override;
  void OverlapSmoothHorzEdge(int16_t* upperRows, int16_t* lower) override;
  // source is const and context receives the copy. Rows needed for smoothing against a later block
  // have to be saved before their buffer is reused.
  void SaveOverlapContext(int16_t* context, const int16_t* source) override;
  void DeblockHorzEdgeVc1(uint8_t* pixels, int stride, int pquant, int segments) override;
  // Differs from the unmasked method by componentMask, which must be passed in addition to pquant
  // and the segment count; the vertical-edge pair is split the same way.
  void DeblockHorzEdgeMaskedVc1(uint8_t* pixels, int stride, int pquant, int componentMask,
                                int segments) override;
  void DeblockVertEdgeVc1(uint8_t* pixels, int stride, int pquant, int segments) override;
  void DeblockVertEdgeMaskedVc1(uint8_t* pixels, int stride, int pquant, int componentMask,
                                int segments) override;
  // The weights arrive packed in one 32-bit value. rounding must match what the decoder will use
  // for the same picture, otherwise the two reference pictures drift apart; this holds for the
  // bicubic methods as well.
  void InterpolateBilinearVc1(uint32_t weights, const uint8_t* source, uint8_t* destination,
                              int sourceStride, int destinationStride, int rows,
                              int rounding) override;
  void InterpolateBicubicVertVc1(const uint8_t* source, uint8_t* destination, int sourceStride,
                                 int destinationStride, int rows, int fraction,
                                 int rounding) override;
  void InterpolateBicubicHorzVc1(const uint8_t* source, uint8_t* destination, int sourceStride,
                                 int destinationStride, int rows, int fraction,
                                 int rounding) override;
  // Takes a fraction for each direction, where the one-dimensional methods take one. Filtering in
  // two directions also reads source rows and columns around the block, so the reference needs its
  // padded border.
  void InterpolateBicubic2DVc1(const uint8_t* source, uint8_t* destination, int sourceStride,
                               int destinationStride, int rows, int fractionX, int fractionY,
                               int rounding) override;
  // There is no QP argument: SelectQuantRecord has to choose the record first. One record holds
  // the multiplier and threshold for quantising and levelScale for the way back, so a single
  // selection serves both directions.
  int TransformQuant4x4(int16_t* block, int start) override;
  void TransformQuant4x4Pair(int16_t* levels, const uint8_t* prediction, const uint8_t* current,
                             int stride, uint32_t* counts) override;
  void TransformQuantChromaAc(int16_t* levels, const uint8_t* prediction, const uint8_t* current,
                              int stride, uint32_t* counts) override;
  // The DC values are handled apart from the AC levels of TransformQuantChromaAc. coefficients is
  // const here, while TransformQuantLumaDc may write to its own.
  void TransformQuantChromaDc(int16_t* dcRecord, const int16_t* coefficients,
                              uint32_t* counts) override;
  int TransformQuantLumaDc(int16_t* dcRecord, int16_t* coefficients) override;
  void Reconstruct4x4(uint8_t* destination, const uint8_t* prediction, const int16_t* block,
                      int stride, int start, int coded) override;
  void Reconstruct4x4Pair(uint8_t* destination, const uint8_t* prediction, const int16_t* levels,
                          int stride, int coded) override;
  // Takes the chroma DC values through dcPair, separately from levels, so both must be ready
  // before the call. prediction is const and shares one stride with destination.
  void ReconstructChroma(uint8_t* destination, const uint8_t* prediction, const int16_t* levels,
                         const int16_t* dcPair, int stride, int coded) override;
  void Subtract4x4(int16_t* residual, const uint8_t* prediction, const uint8_t* current,
                   int stride) override;
  // neighbours is separate from current because prediction has to start from reconstructed pixels,
  // as the decoder has no others, while current supplies the source to compare with.
  int PredictIntraChroma(const uint8_t* neighbours, const uint8_t* current, int stride,
                         uint32_t flags, uint8_t* output) override;
  // No destination stride is passed, so the output pitch is fixed by the method; the same is true
  // of InterpolateLumaQpel8x8.
  void McChromaEighthPel(uint8_t* destination, const uint8_t* source, int sourceStride,
                         uint32_t fractions) override;
  // p0 and q0 point at the samples on either side of the edge, and both sides may be modified.
  // strengths is one 32-bit word passed by value, and thresholds is read only.
  int DeblockLumaHorzEdge(uint8_t* p0, uint8_t* q0, int stride, uint32_t strengths,
                           const uint8_t* thresholds) override;
  int PredictIntra16x16(const uint8_t* neighbours, const uint8_t* current, int stride,
                        uint32_t flags, uint8_t* output) override;
  void DeblockChromaHorzEdge(uint8_t* p0, uint8_t* q0, int stride, uint32_t strengths,
                             const uint8_t* thresholds) override;
  void InterpolateLumaQpel8x8(uint8_t* destination, const uint8_t* source, int sourceStride,
                              int mode) override;
  // Has a rows argument that the horizontal-edge method lacks, so callers can filter a shorter
  // stretch of the edge.
  void DeblockLumaVertEdge(uint8_t* p0, uint8_t* q0, int stride, uint32_t strengths,
                           const uint8_t* thresholds, int rows) override;
  // Gives back the residual and the prediction together, so the caller can go on to transform the
  // residual and later add the prediction without forming it again.
  int PredictIntra4x4Best(int16_t* residual, uint8_t* prediction, const uint8_t* neighbours,
                          const uint8_t* current, int stride, uint32_t flags) override;
  void AverageInPlace32(uint8_t* destination, const uint8_t* source) override;
  void DeblockChromaVertEdge(uint8_t* p0, uint8_t* q0, int stride, uint32_t strengths,
                             const uint8_t* thresholds, int rows) override;
  void AverageInPlace64(uint8_t* destination, const uint8_t* source) override;
};

// Overrides every slot that CMBCoreMMX or CMBCoreXMM overrides, so virtual calls on this class do
// not end in their bodies. A change of behaviour made in one of those classes has to be repeated
// here to take effect for this class and CMBCoreXMM3.
class CMBCoreXMM2 : public CMBCoreXMM {
 public:
  // Slots 36-40, 45, 46, 57, 58, 67, 68, 80 and 82, and slot 78 with 8 rows, have the
  // integer-SSE class's results, on XMM registers.
  void DeblockVertEdgeVc1(uint8_t* pixels, int stride, int pquant, int segments) override;
  void DeblockVertEdgeMaskedVc1(uint8_t* pixels, int stride, int pquant, int componentMask,
                                int segments) override;
  // Writer and readers of store must agree on its layout, so replace this method,
  // StoreAcPredColumn and the AC prediction methods as a group.
  void StoreAcPredRow(const int16_t* block, int16_t* store, int quantizer) override;
  void StoreAcPredColumn(const int16_t* block, int16_t* store, int quantizer) override;
  int PredictAcRow(const int16_t* block, int16_t* output, int16_t* store, int available,
                   int quantizer) override;
  int PredictAcColumn(const int16_t* block, int16_t* output, int16_t* store, int available,
                      int quantizer) override;
  void SumSseSad16x8(const uint8_t* areaA, const uint8_t* areaB, int strideA, int strideB,
                     uint32_t* sadSum, uint32_t* sseSum) override;
  int PredictAcRowVc1(const int16_t* block, int16_t* output, int16_t* store, int available,
                      int quantizer) override;
  int PredictAcColumnVc1(const int16_t* block, int16_t* output, int16_t* store, int available,
                         int quantizer) override;
  int TransformQuantLumaDc(int16_t* dcRecord, int16_t* coefficients) override;
  void Reconstruct4x4(uint8_t* destination, const uint8_t* prediction, const int16_t* block,
                      int stride, int start, int coded) override;
  void AverageInPlace32(uint8_t* destination, const uint8_t* source) override;
  void AverageInPlace64(uint8_t* destination, const uint8_t* source) override;
  // The quantiser tables do not depend on the variant, so this body has to leave the same
  // coefficient order and scale as the MMX one.
  void ForwardDct(int16_t* block) override;
  void ForwardTransformVc1(int16_t* block) override;
  void ApplyDeadZone(int16_t* block) override;
  void InverseDct(int16_t* block) override;
  void InverseTransformVc1(int16_t* block) override;
  // The reciprocals are unsigned 16-bit and can exceed 32767. A signed multiply would take 40000
  // as -25536, so the product must be formed as unsigned or corrected afterwards. An XMM register
  // holds eight of these entries, one group with equal fh.
  int QuantizeClip255(const int16_t* source, int16_t* destination) override;
  void QuantizeClip2047(int16_t* block) override;
  int QuantizeInterClip255(const int16_t* source, int16_t* destination, int* overflow) override;
  int QuantizeInterClip2047(int16_t* block) override;
  int QuantizeIntra(int16_t* block, int blockIndex) override;
  int QuantizeIntraTrunc(int16_t* block, int blockIndex) override;
  void CodeIntraDcOnlyPair(int16_t* destination, const uint8_t* source, int stride) override;
  void DequantizeIntraMpeg1(int16_t* block) override;
  void DequantizeIntraMpeg2(int16_t* block, int blockIndex) override;
  void DequantizeIntraH263(int16_t* block, int blockIndex, int qp) override;
  void ReconstructIntraDcOnly(int16_t* block, int blockIndex) override;
  void DequantizeInterMpeg1(int16_t* block) override;
  void DequantizeInterMpeg2(int16_t* block) override;
  void DequantizeInterH263(int16_t* block, int qp) override;
  void ReconstructInterDcOnly(int16_t* block) override;
  void LoadBlock(int16_t* block, const uint8_t* source, int stride) override;
  int SubtractBlock(int16_t* block, const uint8_t* current, const uint8_t* prediction,
                    int currentStride, int predictionStride, int threshold) override;
  void LoadChromaPair(int16_t* blocks, const uint8_t* source, int stride) override;
  int SubtractChromaPair(int16_t* blocks, const uint8_t* current, const uint8_t* prediction,
                         int currentStride, int predictionStride, int threshold) override;
  void StoreBlockPair(uint8_t* destination, const int16_t* blocks, int stride) override;
  void AddBlockPair(uint8_t* destination, const uint8_t* prediction, const int16_t* blocks,
                    int destinationStride, int predictionStride, int codedFlags) override;
  void StoreChromaPair(uint8_t* destination, const int16_t* blocks, int stride) override;
  void AddChromaPair(uint8_t* destination, const uint8_t* prediction, const int16_t* blocks,
                     int destinationStride, int predictionStride, int codedFlags) override;
  void PadBordersHorizontal(uint8_t* row, int width, int stride, int rows) override;
  void PadChromaBordersHorizontal(uint8_t* row, int width, int stride, int rows) override;
  void PadBordersVertical(uint8_t* destination, const uint8_t* source, int length, int count,
                          int extraStep) override;
  void Copy16x16(uint8_t* destination, const uint8_t* source, int destinationStride,
                 int sourceStride) override;
  void CopyMBBuffer(uint8_t* destination, const uint8_t* luma, const uint8_t* chroma) override;
  void AverageMBBuffers(uint8_t* destination, const uint8_t* firstLuma, const uint8_t* firstChroma,
                        const uint8_t* secondLuma, const uint8_t* secondChroma) override;
  int FindLastCoefficient(const int16_t* block, const uint8_t* positionToScan) override;
  // Replaces the CMBCoreXMM method and is itself replaced in CMBCoreXMM3. An override does not run
  // the base body unless it calls it by name.
  void InitMcTables() override;
  void LoadBlockOffset(int16_t* block, const uint8_t* source, int stride, int offset) override;
  void StoreBlockPairOffset(uint8_t* destination, const int16_t* left, const int16_t* right,
                            int stride, int offset, int rows) override;
  void LoadChromaPairOffset(int16_t* blocks, const uint8_t* source, int stride,
                            int offset) override;
  void StoreChromaPairOffset(uint8_t* destination, const int16_t* cb, const int16_t* cr, int stride,
                             int offset, int rows) override;
  void DequantizeIntraVc1(int16_t* block, int dcStep, int acStep) override;
  void DequantizeInterVc1(int16_t* block, int acStep) override;
  void ReconstructDcOnlyVc1(int16_t* block, int dcStep) override;
  void CodeIntraDcOnlyPairVc1(int16_t* destination, const uint8_t* source, int stride,
                              int offset) override;
  // All three smoothing methods and SaveOverlapContext are overridden together, which keeps the
  // format of the saved context within one class.
  void OverlapSmoothVertEdge(int16_t* left, int16_t* right) override;
  void OverlapSmoothVertEdgeRows(int16_t* left, int16_t* right, int leftStride, int rightStride,
                                 int rows, int rounding) override;
  void OverlapSmoothHorzEdge(int16_t* upperRows, int16_t* lower) override;
  void SaveOverlapContext(int16_t* context, const int16_t* source) override;
  void DeblockHorzEdgeVc1(uint8_t* pixels, int stride, int pquant, int segments) override;
  void DeblockHorzEdgeMaskedVc1(uint8_t* pixels, int stride, int pquant, int componentMask,
                                int segments) override;
  void InterpolateBilinearVc1(uint32_t weights, const uint8_t* source, uint8_t* destination,
                              int sourceStride, int destinationStride, int rows,
                              int rounding) override;
  void InterpolateBicubicVertVc1(const uint8_t* source, uint8_t* destination, int sourceStride,
                                 int destinationStride, int rows, int fraction,
                                 int rounding) override;
  void InterpolateBicubicHorzVc1(const uint8_t* source, uint8_t* destination, int sourceStride,
                                 int destinationStride, int rows, int fraction,
                                 int rounding) override;
  void InterpolateBicubic2DVc1(const uint8_t* source, uint8_t* destination, int sourceStride,
                               int destinationStride, int rows, int fractionX, int fractionY,
                               int rounding) override;
  // Multiplier, threshold and levelScale in the record are int16_t, unlike the unsigned
  // reciprocals of the 8x8 path, so signed 16-bit arithmetic fits them.
  int TransformQuant4x4(int16_t* block, int start) override;
  void TransformQuant4x4Pair(int16_t* levels, const uint8_t* prediction, const uint8_t* current,
                             int stride, uint32_t* counts) override;
  void TransformQuantChromaAc(int16_t* levels, const uint8_t* prediction, const uint8_t* current,
                              int stride, uint32_t* counts) override;
  void TransformQuantChromaDc(int16_t* dcRecord, const int16_t* coefficients,
                              uint32_t* counts) override;
  void Reconstruct4x4Pair(uint8_t* destination, const uint8_t* prediction, const int16_t* levels,
                          int stride, int coded) override;
  void ReconstructChroma(uint8_t* destination, const uint8_t* prediction, const int16_t* levels,
                         const int16_t* dcPair, int stride, int coded) override;
  void Subtract4x4(int16_t* residual, const uint8_t* prediction, const uint8_t* current,
                   int stride) override;
  int PredictIntraChroma(const uint8_t* neighbours, const uint8_t* current, int stride,
                         uint32_t flags, uint8_t* output) override;
  void McChromaEighthPel(uint8_t* destination, const uint8_t* source, int sourceStride,
                         uint32_t fractions) override;
  int DeblockLumaHorzEdge(uint8_t* p0, uint8_t* q0, int stride, uint32_t strengths,
                           const uint8_t* thresholds) override;
  int PredictIntra16x16(const uint8_t* neighbours, const uint8_t* current, int stride,
                        uint32_t flags, uint8_t* output) override;
  void DeblockChromaHorzEdge(uint8_t* p0, uint8_t* q0, int stride, uint32_t strengths,
                             const uint8_t* thresholds) override;
  void InterpolateLumaQpel8x8(uint8_t* destination, const uint8_t* source, int sourceStride,
                              int mode) override;
  void DeblockLumaVertEdge(uint8_t* p0, uint8_t* q0, int stride, uint32_t strengths,
                           const uint8_t* thresholds, int rows) override;
  int PredictIntra4x4Best(int16_t* residual, uint8_t* prediction, const uint8_t* neighbours,
                          const uint8_t* current, int stride, uint32_t flags) override;
  void DeblockChromaVertEdge(uint8_t* p0, uint8_t* q0, int stride, uint32_t strengths,
                             const uint8_t* thresholds, int rows) override;
};

// Inherits everything but InitMcTables from CMBCoreXMM2, so any edit to the transforms, quantisers
// or filters there applies here as well.
class CMBCoreXMM3 : public CMBCoreXMM2 {
 public:
  // The only difference between this class and its base. Code that creates the core must call it
  // through the virtual slot after construction, or the tables of another variant could be set up
  // instead.
  void InitMcTables() override;
};

}  // namespace orx::dsp
