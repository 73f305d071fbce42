// Macroblock coding and reconstruction of MPEG-1 and MPEG-2: which core operations run, with
// which quantiser records, strides and thresholds. All pixel work is the core's.
//
// MPEG-1 levels stay within -255..255 at every quantiser (its escape carries no more): the
// clip-255 quantisers run at every quantiser, and below 5 a level that would pass 255 raises
// the macroblock quantiser instead.
#include <algorithm>
#include <cstring>

#include "venc/dsp/dc_only_block.h"
#include "venc/mbenc/mb_encoder_mpeg12.h"

namespace orx::venc {
namespace {

// Turns a macroblock's source pixels, less the prediction PredictMB built when it is inter, into
// quantised levels in coefficients_, and turns levels back into pixels. The coders answer a coded
// block pattern. MPEG-1 keeps its transform in coefficients2_ so that it can be quantised again;
// MPEG-2 works in place. The block writers must run between coding and reconstruction: they read
// the levels and set state_.lastPosition, which picks the inverse path, and dequantisation then
// overwrites the levels.
constexpr int kRetryQuantiserLimit = 5;

// The six blocks lie back to back, 64 coefficients each, so a block pair starts at 0 (Y0, Y1), 128
// (Y2, Y3) or 256 (chroma).
int16_t* Block(int16_t* coefficients, int b) { return coefficients + 64 * b; }

// Bit of block b (0 = Y0 .. 5 = Cr) in a coded block pattern.
int PatternBit(int b) { return 0x20 >> b; }

}  // namespace

// Offsets of the four luma blocks and the distance between a block's rows. With stride 16 a frame
// layout is 0, 8, 128, 136 with step 16; a field layout is 0, 8, 16, 24 with step 32, so blocks 0
// and 1 take the even rows and 2 and 3 the odd ones.
CMBEncoder_MPEG1::LumaBlockLayout CMBEncoder_MPEG1::LumaLayout(int stride, bool fieldDct) {
  if (fieldDct) return {{0, 8, stride, stride + 8}, 2 * stride};
  return {{0, 8, 8 * stride, 8 * stride + 8}, stride};
}

int CMBEncoder_MPEG1::RaisedQuantiser(int q, int largestLevel, bool rowMode) {
  // Scales the quantiser by the overshoot; row mode rounds where the other mode truncates. For q 2
  // and a largest level of 500, row mode gets 1128 / 255 = 4 and the other 1000 / 255 = 3.
  const int scaled = rowMode ? (q * largestLevel + 128) / 255 : q * largestLevel / 255;
  // The floor of q + 1 guarantees progress: q 3 with level 256 scales to 3 again but answers 4.
  // Callers pass q below 5, so the cap still leaves the result above q.
  return std::min(kRetryQuantiserLimit, std::max(q + 1, scaled));
}

// ---- MPEG-1 coding ----

int CMBEncoder_MPEG1::QuantizeIntraWithRetry(bool rowMode) {
  // Ends because each retry raises mbQuant and none is made once it reaches 5; from there on the
  // clipped levels stand. The raised mbQuant stays in state_, where WriteMacroblock and the
  // dequantisers pick it up.
  for (;;) {
    const int q = state_.mbQuant;
    core_->SelectQuantizer(CurrentQuantIndex(), true);
    bool retry = false;
    for (int b = 0; b < 6 && !retry; ++b) {
      // Reads coefficients2_ and writes coefficients_, so the transform survives a retry. Blocks
      // already quantised in an abandoned pass are simply overwritten by the next one.
      const int largest = core_->QuantizeClip255(Block(coefficients2_, b), Block(coefficients_, b));
      if (largest > 255 && q < kRetryQuantiserLimit) {
        state_.mbQuant = RaisedQuantiser(q, largest, rowMode);
        retry = true;
      }
    }
    // 63 sets all six pattern bits: an intra macroblock has every block coded.
    if (!retry) return 63;
  }
}

int CMBEncoder_MPEG1::QuantizeInterWithRetry(bool rowMode, int formedBlocks) {
  for (;;) {
    const int q = state_.mbQuant;
    core_->SelectQuantizer(CurrentQuantIndex(), false);
    // Starts from zero in each pass, because a block with levels at the old quantiser may have
    // none at a coarser one.
    int cbp = 0;
    bool retry = false;
    for (int b = 0; b < 6 && !retry; ++b) {
      // A block that was not formed holds no transformed residual in coefficients2_, and its place
      // in coefficients_ keeps old data. Later steps must therefore go by the pattern.
      if (!(formedBlocks & PatternBit(b))) continue;
      int largest = 0;
      if (core_->QuantizeInterClip255(Block(coefficients2_, b), Block(coefficients_, b), &largest)) {
        cbp |= PatternBit(b);
      }
      if (largest > 255 && q < kRetryQuantiserLimit) {
        state_.mbQuant = RaisedQuantiser(q, largest, rowMode);
        retry = true;
      }
    }
    if (!retry) return cbp;
  }
}

int CMBEncoder_MPEG1::CodeIntraMpeg1(const uint8_t* srcLuma, const uint8_t* srcChroma, int stride,
                                     bool rowMode) {
  const LumaBlockLayout luma = LumaLayout(stride, false);
  for (int b = 0; b < 4; ++b) {
    core_->LoadBlock(Block(coefficients2_, b), srcLuma + luma.offset[b], luma.step);
  }
  core_->LoadChromaPair(Block(coefficients2_, 4), srcChroma, stride);
  for (int b = 0; b < 6; ++b) core_->ForwardDct(Block(coefficients2_, b));
  // The dead zone changes coefficients2_ in place, so it is applied only from quantiser 5 up,
  // where no retry can follow and the quantiser selected here is final.
  if (!rowMode && state_.mbQuant >= kRetryQuantiserLimit) {
    core_->SelectQuantizer(CurrentQuantIndex(), true);
    for (int b = 0; b < 6; ++b) core_->ApplyDeadZone(Block(coefficients2_, b));
  }
  return QuantizeIntraWithRetry(rowMode);
}

int CMBEncoder_MPEG1::CodeInterMpeg1(const MBInfo* mb, const uint8_t* srcLuma,
                                     const uint8_t* srcChroma, int stride, bool rowMode) {
  const int threshold = state_.interThreshold;
  const bool lowQuantiser = state_.mbQuant < kRetryQuantiserLimit;
  // Below 5 the picture-at-a-time mode forms every residual (a retry may need them all).
  const bool formAll = lowQuantiser && !rowMode;
  // A macroblock cheaper than the threshold drops its luma without subtracting it; chroma is still
  // tested below.
  const bool skipLuma = !formAll && mb->interCost < threshold;
  const LumaBlockLayout luma = LumaLayout(stride, false);
  // The prediction buffers have rows 16 apart whatever the source stride, hence a second layout
  // with the same block order.
  const LumaBlockLayout prediction = LumaLayout(16, false);
  int formed = 0;
  if (!skipLuma) {
    for (int b = 0; b < 4; ++b) {
      const bool significant = core_->SubtractBlock(
          Block(coefficients2_, b), srcLuma + luma.offset[b],
          currentPredLuma_ + prediction.offset[b], luma.step, prediction.step, threshold);
      // With formAll the significance answer is ignored, so even a weak residual goes on to the
      // transform and the quantiser decides whether it is coded.
      if (significant || formAll) formed |= PatternBit(b);
    }
  }
  const int chroma = core_->SubtractChromaPair(Block(coefficients2_, 4), srcChroma,
                                               currentPredChroma_, stride, 16, threshold);
  // The pair's answer uses the pattern's own bits: 2 for block 4 and 1 for block 5.
  if ((chroma & 2) || formAll) formed |= PatternBit(4);
  if ((chroma & 1) || formAll) formed |= PatternBit(5);
  for (int b = 0; b < 6; ++b) {
    if (formed & PatternBit(b)) core_->ForwardDct(Block(coefficients2_, b));
  }
  if (!rowMode && !lowQuantiser) {
    core_->SelectQuantizer(CurrentQuantIndex(), false);
    for (int b = 0; b < 6; ++b) {
      if (formed & PatternBit(b)) core_->ApplyDeadZone(Block(coefficients2_, b));
    }
  }
  return QuantizeInterWithRetry(rowMode, formed);
}

// Picture-at-a-time entry: the source comes from state_ at the picture's stride. The row-mode
// entries below take source pointers whose rows are 16 apart and skip the dead zone.
int CMBEncoder_MPEG1::CodeIntraMB(MBInfo*) {
  return CodeIntraMpeg1(state_.srcLuma, state_.srcChroma, stride_, false);
}

int CMBEncoder_MPEG1::CodeInterMB(MBInfo* mb) {
  return CodeInterMpeg1(mb, state_.srcLuma, state_.srcChroma, stride_, false);
}

int CMBEncoder_MPEG1::CodeReconstructIntraMB(MBInfo*, const uint8_t* srcLuma,
                                             const uint8_t* srcChroma) {
  return CodeIntraMpeg1(srcLuma, srcChroma, 16, true);
}

int CMBEncoder_MPEG1::CodeReconstructInterMB(MBInfo* mb, const uint8_t* srcLuma,
                                             const uint8_t* srcChroma) {
  return CodeInterMpeg1(mb, srcLuma, srcChroma, 16, true);
}

// ---- MPEG-2 coding ----

int CMBEncoder_MPEG2::CodeIntra(MBInfo* mb, const uint8_t* srcLuma, const uint8_t* srcChroma,
                                int stride, bool deadZone) {
  // One pass is enough here: levels clipped to 2047 fit the 12-bit level of the MPEG-2 escape, so
  // the quantiser is never raised and the blocks can be overwritten in place.
  core_->SelectQuantizer(CurrentQuantIndex(), true);
  const LumaBlockLayout luma = LumaLayout(stride, UsesFieldDct(mb->flags));
  // A flat macroblock keeps only the DC of its luma blocks.
  if (mb->intraActivity <= 3 * mb->minBlockDeviation + state_.rowThreshold) {
    // Each call fills two neighbouring blocks with finished levels, bypassing transform, dead zone
    // and quantiser. With a deviation of 10 and a row threshold of 20, activity up to 50 comes
    // here.
    core_->CodeIntraDcOnlyPair(Block(coefficients_, 0), srcLuma + luma.offset[0], luma.step);
    core_->CodeIntraDcOnlyPair(Block(coefficients_, 2), srcLuma + luma.offset[2], luma.step);
  } else {
    for (int b = 0; b < 4; ++b) {
      int16_t* block = Block(coefficients_, b);
      core_->LoadBlock(block, srcLuma + luma.offset[b], luma.step);
      core_->ForwardDct(block);
      if (deadZone) core_->ApplyDeadZone(block);
      core_->QuantizeClip2047(block);
    }
  }
  // Chroma gets the full transform even when the luma was flat, as the test above looks at luma
  // only.
  core_->LoadChromaPair(Block(coefficients_, 4), srcChroma, stride);
  for (int b = 4; b < 6; ++b) {
    int16_t* block = Block(coefficients_, b);
    core_->ForwardDct(block);
    if (deadZone) core_->ApplyDeadZone(block);
    core_->QuantizeClip2047(block);
  }
  // WriteMacroblock sends dct_type only for a nonzero pattern, so an intra macroblock has to
  // report its blocks as coded.
  return 63;
}

int CMBEncoder_MPEG2::CodeInter(MBInfo* mb, const uint8_t* srcLuma, const uint8_t* srcChroma,
                                int stride, bool deadZone, bool skipAtThreshold) {
  core_->SelectQuantizer(CurrentQuantIndex(), false);
  const int threshold = state_.interThreshold;
  const bool field = UsesFieldDct(mb->flags);
  const LumaBlockLayout luma = LumaLayout(stride, field);
  const LumaBlockLayout prediction = LumaLayout(16, field);
  // A residual that passed the threshold can still quantise to nothing; it then answers 0 and the
  // block stays out of the pattern.
  const auto codeBlock = [&](int b) {
    int16_t* block = Block(coefficients_, b);
    core_->ForwardDct(block);
    if (deadZone) core_->ApplyDeadZone(block);
    return core_->QuantizeInterClip2047(block) ? PatternBit(b) : 0;
  };
  int cbp = 0;
  // The modes differ only at equality: with cost and threshold both 100, the picture mode skips
  // the luma and row mode codes it.
  const bool skipLuma =
      skipAtThreshold ? mb->interCost <= threshold : mb->interCost < threshold;
  if (!skipLuma) {
    for (int b = 0; b < 4; ++b) {
      if (core_->SubtractBlock(Block(coefficients_, b), srcLuma + luma.offset[b],
                               currentPredLuma_ + prediction.offset[b], luma.step,
                               prediction.step, threshold)) {
        cbp |= codeBlock(b);
      }
    }
  }
  const int chroma = core_->SubtractChromaPair(Block(coefficients_, 4), srcChroma,
                                               currentPredChroma_, stride, 16, threshold);
  if (chroma & 2) cbp |= codeBlock(4);
  if (chroma & 1) cbp |= codeBlock(5);
  return cbp;
}

int CMBEncoder_MPEG2::CodeIntraMB(MBInfo* mb) {
  return CodeIntra(mb, state_.srcLuma, state_.srcChroma, stride_, true);
}

int CMBEncoder_MPEG2::CodeInterMB(MBInfo* mb) {
  return CodeInter(mb, state_.srcLuma, state_.srcChroma, stride_, true, true);
}

int CMBEncoder_MPEG2::CodeReconstructIntraMB(MBInfo* mb, const uint8_t* srcLuma,
                                             const uint8_t* srcChroma) {
  return CodeIntra(mb, srcLuma, srcChroma, 16, false);
}

int CMBEncoder_MPEG2::CodeReconstructInterMB(MBInfo* mb, const uint8_t* srcLuma,
                                             const uint8_t* srcChroma) {
  return CodeInter(mb, srcLuma, srcChroma, 16, false, false);
}

// ---- reconstruction ----

// The DC-only shortcut fills the block with (x + 4) >> 3, the inverse transform of the DC x
// alone. With mismatch control an even x also sets the last coefficient, which moves every
// sample by less than a quarter: the same rounding while x is a multiple of 8 (MPEG-1, MPEG-2 at
// intra_dc_precision 0, an MPEG-4 DC scaler of 8), a checkerboard one apart when x mod 8 = 4.
// Such a DC (a finer intra_dc_precision, another MPEG-4 DC scaler) is dequantised and filled
// as a decoder's inverse transform fills it (the fixed-point inverse DCT may round a sample
// that lies within 0.01 of a half the other way).
bool CMBEncoder_MPEG1::IntraDcOnlyIsFlat(int block) const {
  // Without the MPEG-2 slots there is no mismatch control, so a lone DC always fills the block
  // evenly.
  if (!isMpeg2Slots_) return true;
  const dsp::DcMultiplierPair& multiplier = *core_->currentDcMultiplier;
  // Blocks 4 and 5 have bit 4 set and use the chroma multiplier. The test looks at the multiplier,
  // not the level, so one answer holds for every DC of that component.
  return ((block & 4) ? multiplier.chroma : multiplier.luma) % 128 == 0;
}

void CMBEncoder_MPEG1::DequantizeIntraBlocks() {
  core_->SelectIntraDequantizer(CurrentQuantIndex());
  for (int b = 0; b < 6; ++b) {
    int16_t* block = Block(coefficients_, b);
    // Position 0 means that no level follows the DC, so the inverse transform can be skipped. The
    // value must come from writing this same macroblock.
    if (state_.lastPosition[b] == 0 && IntraDcOnlyIsFlat(b)) {
      core_->ReconstructIntraDcOnly(block, b);
      continue;
    }
    if (state_.lastPosition[b] == 0) {
      core_->DequantizeIntraMpeg2(block, b);  // the DC x, and the last coefficient of an even x
      // This already leaves samples in the block; running the inverse transform on them as well
      // would corrupt it.
      dsp::FillDcOnlyBlockWithMismatchControl(block, block[0]);
      continue;
    }
    if (isMpeg2Slots_) {
      core_->DequantizeIntraMpeg2(block, b);
    } else {
      core_->DequantizeIntraMpeg1(block);
    }
    core_->InverseDct(block);
  }
}

void CMBEncoder_MPEG1::DequantizeInterBlocks(int cbp) {
  core_->SelectInterDequantizer(CurrentQuantIndex());
  for (int b = 0; b < 6; ++b) {
    // Uncoded blocks hold stale levels and a stale lastPosition, so neither may be looked at.
    if (!(cbp & PatternBit(b))) continue;
    int16_t* block = Block(coefficients_, b);
    if (!isMpeg2Slots_) {
      core_->DequantizeInterMpeg1(block);
      core_->InverseDct(block);
    } else if (state_.lastPosition[b] != 0) {
      core_->DequantizeInterMpeg2(block);
      core_->InverseDct(block);
    } else {
      core_->ReconstructInterDcOnly(block);
    }
  }
}

// Expects samples, not levels, in coefficients. The field choice must match the one used for
// coding, or the rows would be interleaved wrongly.
void CMBEncoder_MPEG1::StoreIntraBlocks(uint8_t* dstLuma, uint8_t* dstChroma,
                                        const int16_t* coefficients, int stride, bool fieldDct) {
  const LumaBlockLayout luma = LumaLayout(stride, fieldDct);
  core_->StoreBlockPair(dstLuma + luma.offset[0], coefficients, luma.step);
  core_->StoreBlockPair(dstLuma + luma.offset[2], coefficients + 128, luma.step);
  core_->StoreChromaPair(dstChroma, coefficients + 256, stride);
}

void CMBEncoder_MPEG1::AddInterBlocks(uint8_t* dstLuma, uint8_t* dstChroma,
                                      const int16_t* coefficients, int stride, bool fieldDct,
                                      int cbp) {
  const LumaBlockLayout luma = LumaLayout(stride, fieldDct);
  const LumaBlockLayout prediction = LumaLayout(16, fieldDct);
  for (int pair = 0; pair < 2; ++pair) {
    // Takes the pair's two pattern bits, left block high. Pattern 0x24 (Y0 and Y3) gives 2 for the
    // upper pair and 1 for the second; a pair with 0 takes the prediction alone.
    const int bits = (cbp >> (4 - 2 * pair)) & 3;
    uint8_t* dst = dstLuma + luma.offset[2 * pair];
    const uint8_t* pred = currentPredLuma_ + prediction.offset[2 * pair];
    if (bits) {
      core_->AddBlockPair(dst, pred, coefficients + 128 * pair, luma.step, prediction.step, bits);
    } else {
      core_->Copy16x16(dst, pred, luma.step, prediction.step);
    }
  }
  if (cbp & 3) {
    core_->AddChromaPair(dstChroma, currentPredChroma_, coefficients + 256, stride, 16, cbp & 3);
  } else {
    core_->Copy16x16(dstChroma, currentPredChroma_, stride, 16);
  }
}

void CMBEncoder_MPEG1::ReconstructIntraMB(uint8_t* dstLuma, uint8_t* dstChroma, MBInfo* mb) {
  DequantizeIntraBlocks();
  StoreIntraBlocks(dstLuma, dstChroma, coefficients_, stride_, UsesFieldDct(mb->flags));
}

// Needs the pattern the coder answered and the prediction it subtracted, still in the currentPred
// buffers.
void CMBEncoder_MPEG1::ReconstructInterMB(uint8_t* dstLuma, uint8_t* dstChroma, MBInfo* mb,
                                          int cbp) {
  DequantizeInterBlocks(cbp);
  AddInterBlocks(dstLuma, dstChroma, coefficients_, stride_, UsesFieldDct(mb->flags), cbp);
}

// Only stores: the caller's blocks must already be dequantised and inverse transformed. The
// destination rows are 16 apart, unlike ReconstructIntraMB, which writes at the picture's stride.
void CMBEncoder_MPEG1::StoreReconIntra(uint8_t* dstLuma, uint8_t* dstChroma,
                                       const int16_t* coefficients, uint32_t flags) {
  StoreIntraBlocks(dstLuma, dstChroma, coefficients, 16, UsesFieldDct(flags));
}

// Adds to the current prediction buffers, so it must run before PredictMB fills them for another
// macroblock.
void CMBEncoder_MPEG1::StoreReconInter(uint8_t* dstLuma, uint8_t* dstChroma,
                                       const int16_t* coefficients, uint32_t flags, int cbp) {
  AddInterBlocks(dstLuma, dstChroma, coefficients, 16, UsesFieldDct(flags), cbp);
}

// ---- prediction ----

void CMBEncoder_MPEG1::PredictMB(int mbX, const MBInfo* mb, PredictionRounding rounding) {
  CPicture* picture = state_.picture;
  uint8_t* prediction[2] = {currentPredLuma_, currentPredChroma_};
  const int x = 16 * mbX;
  const int y = state_.pixelRow;
  const bool mpeg4 = rounding == PredictionRounding::kMpeg4;
  const bool forward = (mb->flags & MBINFO_FORWARD) != 0;
  const bool backward = (mb->flags & MBINFO_BACKWARD) != 0;
  // Both directions go to the core in one call, which writes the combined prediction; the
  // single-reference path below is not used.
  if (forward && backward) {
    uint8_t* first[2] = {picture->forwardRef->reconLuma, picture->forwardRef->reconChroma};
    uint8_t* second[2] = {picture->backwardRef->reconLuma, picture->backwardRef->reconChroma};
    const PackedMV f = mb->mv[0].forward;
    const PackedMV b = mb->mv[0].backward;
    if (mpeg4) {
      core_->MotionCompensateMBRoundedBidir(first, second, prediction, stride_, x, y, f.x, f.y, b.x, b.y);
    } else {
      core_->MotionCompensateMBBidir(first, second, prediction, stride_, x, y, f.x, f.y, b.x, b.y);
    }
    return;
  }
  // Backward, forward, or a P macroblock without motion compensation, which uses the zero
  // vector.
  CPicture* reference = backward ? picture->backwardRef : picture->forwardRef;
  uint8_t* planes[2] = {reference->reconLuma, reference->reconChroma};
  // The zero vector matches WriteMacroblock, which also sends zero for a P macroblock without the
  // forward flag. Using whatever mv[0] holds would make the decoder's prediction differ from this
  // one.
  const PackedMV v = backward ? mb->mv[0].backward : forward ? mb->mv[0].forward : PackedMV{};
  if (mpeg4) {
    core_->MotionCompensateMBRounded(planes, prediction, stride_, x, y, v.x, v.y);
  } else {
    core_->MotionCompensateMB(planes, prediction, stride_, x, y, v.x, v.y);
  }
}

}  // namespace orx::venc
