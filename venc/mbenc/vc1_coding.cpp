// VC-1 macroblock coding: motion compensation with the chroma-vector rules, the forward path of
// intra and inter macroblocks, intra DC/AC prediction, and the reconstruction of intra and
// inter macroblocks (overlap smoothing of intra edges is left to the picture loop).
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "venc/dsp/ac_prediction_tables.h"
#include "venc/mbenc/mb_encoder_vc1.h"

namespace orx::venc {
namespace {

int16_t* BlockOf(int16_t* blocks, int b) { return blocks + 64 * b; }
constexpr int Bit(int b) { return 0x20 >> b; }

// Left AC store slot and top AC store slot of each block (as the MPEG-4 stores are laid out).
constexpr int kLeftSlot[6] = {0, 0, 1, 1, 2, 3};
constexpr int kTopSlot[6] = {0, 1, 0, 1, 2, 3};

// Rescales x (a DC level times its step) to the step n: (x m + 2^(s - 1)) >> s.
int Rescale(int x, int n) {
  const dsp::AcPredScale scale = dsp::kVc1AcPredScale[n];
  return static_cast<int>((int64_t{x} * scale.multiplier + (int64_t{1} << (scale.shift - 1))) >> scale.shift);
}

}  // namespace

PackedMV CMBEncoder_WMV9::ChromaMvHalfPel(PackedMV luma) {
  // Rounded towards zero to an even value and halved: half chroma samples.
  return {static_cast<int16_t>(luma.x / 2), static_cast<int16_t>(luma.y / 2)};
}

PackedMV CMBEncoder_WMV9::ChromaMvQuarterPel(PackedMV luma, bool fastUvmc) {
  const auto component = [&](int v) {
    int c = (v + ((v & 3) == 3 ? 1 : 0)) >> 1;
    return static_cast<int16_t>(fastUvmc ? c / 2 : c);
  };
  return {component(luma.x), component(luma.y)};
}

PackedMV CMBEncoder_WMV9::MotionCompensate(int mbX, const MBInfo* mb) {
  CPicture* picture = state_.picture;
  uint8_t* prediction[2] = {currentPredLuma_, currentPredChroma_};
  const int x = 16 * mbX;
  const int y = state_.pixelRow;
  const bool forward = (mb->flags & MBINFO_FORWARD) != 0;
  const bool backward = (mb->flags & MBINFO_BACKWARD) != 0;
  const bool quarter = QuarterPel();
  if (forward && backward) {
    // Each direction under the rounding control, the backward one into the scratch blocks, then
    // their average rounded up.
    PredictOneWay(picture->forwardRef, mb->mv[0].forward, x, y, prediction, false);
    uint8_t* second[2] = {bidirLuma_, bidirChroma_};
    PredictOneWay(picture->backwardRef, mb->mv[0].backward, x, y, second, true);
    for (int i = 0; i < 256; ++i) prediction[0][i] = static_cast<uint8_t>((prediction[0][i] + bidirLuma_[i] + 1) >> 1);
    for (int i = 0; i < 128; ++i) prediction[1][i] = static_cast<uint8_t>((prediction[1][i] + bidirChroma_[i] + 1) >> 1);
    return {};
  }
  CPicture* reference = backward ? picture->backwardRef : picture->forwardRef;
  const PackedMV v = backward ? mb->mv[0].backward : forward ? mb->mv[0].forward : PackedMV{};
  PredictOneWay(reference, v, x, y, prediction, false);
  // The loop filter compares chroma vectors before the fast-chroma rounding (in quarter chroma
  // samples), which for half-pel vectors is the luma vector itself.
  return quarter ? ChromaMvQuarterPel(v, false) : v;
}

void CMBEncoder_WMV9::PredictOneWay(const CPicture* reference, PackedMV v, int x, int y, uint8_t* const* prediction,
                                    bool interpolatedBackward) {
  uint8_t* planes[2] = {reference->reconLuma, reference->reconChroma};
  // The backward half of an interpolated macroblock rounds an odd fast chroma vector (in quarter
  // chroma samples) away from zero, as decoders do, where every other prediction rounds it
  // toward zero. Interlaced frames use no fast chroma vectors, except in that backward half
  // when the sequence announces them (FASTUVMC): decoders round it there all the same.
  const auto awayFromZero = [](int quarterChroma) {
    return static_cast<int16_t>((quarterChroma + (quarterChroma < 0 ? -(quarterChroma & 1) : (quarterChroma & 1))) / 2);
  };
  const bool away =
      interpolatedBackward && (fastUvmc_ != 0 || (interlacedFrame_ && (settings_->vc1MvFlags & 2) != 0));
  if (QuarterPel()) {
    PackedMV c = ChromaMvQuarterPel(v, fastUvmc_ != 0);
    if (away) {
      const PackedMV q = ChromaMvQuarterPel(v, false);
      c = {awayFromZero(q.x), awayFromZero(q.y)};
    }
    core_->MotionCompensateMBVc1(planes, prediction, stride_, x, y, v.x, v.y, c.x, c.y, away ? 1 : fastUvmc_);
    return;
  }
  // Half-pel luma vectors are the chroma vectors in quarter chroma samples.
  if (fastUvmc_ == 0 && !away) {
    // Without FASTUVMC decoders take the chroma at quarter samples: bilinear luma at half
    // samples, then the chroma of the quarter-sample driver (the luma vector twice, its chroma
    // vector the half-pel luma vector), each into scratch for the plane it does not give.
    alignas(16) uint8_t scratchLuma[256];
    alignas(16) uint8_t scratchChroma[128];
    uint8_t* lumaOnly[2] = {prediction[0], scratchChroma};
    uint8_t* chromaOnly[2] = {scratchLuma, prediction[1]};
    core_->MotionCompensateMBVc1HalfPel(planes, lumaOnly, stride_, x, y, v.x, v.y, 0, 0);
    core_->MotionCompensateMBVc1(planes, chromaOnly, stride_, x, y, 2 * v.x, 2 * v.y, v.x, v.y, 0);
    return;
  }
  const PackedMV c = away ? PackedMV{awayFromZero(v.x), awayFromZero(v.y)} : ChromaMvHalfPel(v);
  core_->MotionCompensateMBVc1HalfPel(planes, prediction, stride_, x, y, v.x, v.y, c.x, c.y);
}

void CMBEncoder_WMV9::LimitLevels(int16_t* block) {
  const int limit = (1 << escLevelSize_) - 1;
  // Levels beyond the limit are rare: the largest magnitude of the block, found without
  // branches in 16-bit lanes (levels lie within +-2047), keeps the common block from the
  // per-level loop below.
  int16_t peak = 0;
  for (int k = 0; k < 64; ++k) {
    const int16_t v = block[k];
    const int16_t magnitude = static_cast<int16_t>(v < 0 ? -v : v);
    peak = magnitude > peak ? magnitude : peak;
  }
  if (peak <= limit) return;
  for (int k = 0; k < 64; ++k) {
    if (block[k] > limit || block[k] < -limit) {
      block[k] = static_cast<int16_t>(block[k] > 0 ? limit : -limit);
      ++limitedLevels_;
    }
  }
}

int CMBEncoder_WMV9::CodeIntraMB(MBInfo* mb) {
  core_->SelectQuantizer(CurrentQuantIndex(), true);
  // A field macroblock's blocks hold the lines of one field: the lower pair the bottom field.
  const bool field = (mb->flags & MBINFO_FIELD) != 0;
  const int step = field ? 2 * stride_ : stride_;
  const int lower = field ? stride_ : 8 * stride_;
  const int offsets[4] = {0, 8, lower, lower + 8};
  int cbp = 0;
  const auto finish = [&](int b) {
    int16_t* block = BlockOf(coefficients_, b);
    core_->ForwardTransformVc1(block);
    core_->ApplyDeadZone(block);
    const bool coded = core_->QuantizeIntraTrunc(block, b) != 0;
    // The DC goes out as a differential; only the AC levels meet the escape limit.
    const int16_t level0 = block[0];
    LimitLevels(block);
    block[0] = level0;
    return coded;
  };
  if (mb->intraActivity > 3 * mb->minBlockDeviation + state_.rowThreshold) {
    for (int b = 0; b < 4; ++b) {
      core_->LoadBlockOffset(BlockOf(coefficients_, b), state_.srcLuma + offsets[b], step, intraOffset_);
      if (finish(b)) cbp |= Bit(b);
    }
  } else {
    core_->CodeIntraDcOnlyPairVc1(BlockOf(coefficients_, 0), state_.srcLuma, step, intraOffset_);
    core_->CodeIntraDcOnlyPairVc1(BlockOf(coefficients_, 2), state_.srcLuma + lower, step, intraOffset_);
  }
  core_->LoadChromaPairOffset(BlockOf(coefficients_, 4), state_.srcChroma, stride_, intraOffset_);
  for (int b = 4; b < 6; ++b) {
    if (finish(b)) cbp |= Bit(b);
  }
  return cbp;
}

int CMBEncoder_WMV9::CodeInterMB(MBInfo* mb) {
  core_->SelectQuantizer(CurrentQuantIndex(), false);
  const int threshold = state_.interThreshold;
  // A field macroblock codes the residual of each field: source and prediction lines two apart.
  const LumaBlockLayout source = LumaLayout(stride_, (mb->flags & MBINFO_FIELD) != 0);
  const LumaBlockLayout prediction = LumaLayout(16, (mb->flags & MBINFO_FIELD) != 0);
  const auto codeBlock = [&](int b) {
    int16_t* block = BlockOf(coefficients_, b);
    core_->ForwardTransformVc1(block);
    core_->ApplyDeadZone(block);
    if (!core_->QuantizeInterClip2047(block)) return 0;
    LimitLevels(block);
    return Bit(b);
  };
  int cbp = 0;
  if (mb->interCost > threshold) {
    for (int b = 0; b < 4; ++b) {
      if (core_->SubtractBlock(BlockOf(coefficients_, b), state_.srcLuma + source.offset[b],
                               currentPredLuma_ + prediction.offset[b], source.step, prediction.step, threshold)) {
        cbp |= codeBlock(b);
      }
    }
  }
  const int chroma = core_->SubtractChromaPair(BlockOf(coefficients_, 4), state_.srcChroma,
                                               currentPredChroma_, stride_, 16, threshold);
  if (chroma & 2) cbp |= codeBlock(4);
  if (chroma & 1) cbp |= codeBlock(5);
  return cbp;
}

int CMBEncoder_WMV9::PredictIntraDcAc(int mbX, MBInfo* mb, int cbp) {
  const int row = state_.mbY;
  const int q = state_.mbQuant;
  const int step = DcStep(q);
  const int acScale = 2 * q - 1;
  const bool advanced = Advanced();
  const bool iPicture = pictureType_ == PICTURE_I;
  const size_t gridStride = 2 * static_cast<size_t>(mbw_);
  const int unavailable = (128 - intraOffset_) * 8;
  int16_t* top = topAc_ + 32 * static_cast<size_t>(mbX);
  const auto intraAt = [&](int dx, int dy) {
    const int x = mbX + dx, y = row + dy;
    if (x < 0 || y < 0 || x >= mbw_) return false;
    if (dx == 0 && dy == 0) return true;
    return (state_.picture->mbInfo[static_cast<size_t>(y) * mbw_ + x].flags & MBINFO_INTRA) != 0;
  };

  enum Direction { kNone, kLeft, kTop };
  Direction direction[6];
  bool availableLeft[6] = {}, availableAbove[6] = {};
  // The AC stores as this macroblock found them (an overflow macroblock predicts again from them).
  int16_t savedLeft[32], savedTop[32];
  std::memcpy(savedLeft, leftAc_, sizeof(savedLeft));
  std::memcpy(savedTop, top, sizeof(savedTop));
  int gain = 0;
  for (int b = 0; b < 6; ++b) {
    int16_t* levels = BlockOf(coefficients_, b);
    const bool luma = b < 4;
    int a, bb, c;  // above, above-left, left (pixel-domain DC values)
    bool haveA, haveB, haveC;
    if (luma) {
      const int gx = 2 * mbX + (b & 1);
      const int gy = 2 * row + (b >> 1);
      dcLuma_[static_cast<size_t>(gy) * gridStride + gx] = static_cast<int16_t>(levels[0] * step);
      const auto at = [&](int dx, int dy, bool* available) {
        const int x = gx + dx, y = gy + dy;
        *available = x >= 0 && y >= 0 && intraAt((x >> 1) - mbX, (y >> 1) - row);
        return *available ? int{dcLuma_[static_cast<size_t>(y) * gridStride + x]} : unavailable;
      };
      a = at(0, -1, &haveA);
      bb = at(-1, -1, &haveB);
      c = at(-1, 0, &haveC);
    } else {
      int16_t* grid = dcChroma_ + (b - 4);
      const size_t at0 = 2 * (static_cast<size_t>(row) * mbw_ + mbX);
      grid[at0] = static_cast<int16_t>(levels[0] * step);
      const auto at = [&](int dx, int dy, bool* available) {
        *available = intraAt(dx, dy);
        return *available ? int{grid[at0 + 2 * (static_cast<ptrdiff_t>(dy) * mbw_ + dx)]} : unavailable;
      };
      a = at(0, -1, &haveA);
      bb = at(-1, -1, &haveB);
      c = at(-1, 0, &haveC);
    }
    (void)haveB;
    availableLeft[b] = haveC;
    availableAbove[b] = haveA;
    a = Rescale(a, step);
    bb = Rescale(bb, step);
    c = Rescale(c, step);
    const bool gradientLeft = std::abs(a - bb) <= std::abs(bb - c);
    if ((haveA && haveC) || (iPicture && !advanced)) {
      direction[b] = gradientLeft ? kLeft : kTop;
    } else if (advanced) {
      direction[b] = haveA ? kTop : haveC ? kLeft : kNone;
    } else {
      direction[b] = haveC ? kLeft : kTop;
    }
    dcPredictor_[b] = direction[b] == kLeft ? c : direction[b] == kTop ? a : 0;

    int16_t* leftStore = leftAc_ + 8 * kLeftSlot[b];
    int16_t* topStore = top + 8 * kTopSlot[b];
    int16_t* predicted = acPredicted_ + 64 * b;
    if (cbp != 0 && direction[b] == kLeft) {
      gain += core_->PredictAcRowVc1(levels, predicted, leftStore, haveC ? 1 : 0, acScale);
      core_->StoreAcPredColumn(levels, topStore, acScale);
    } else if (cbp != 0 && direction[b] == kTop) {
      gain += core_->PredictAcColumnVc1(levels, predicted, topStore, haveA ? 1 : 0, acScale);
      core_->StoreAcPredRow(levels, leftStore, acScale);
    } else {
      std::memcpy(predicted, levels, 64 * sizeof(int16_t));
      core_->StoreAcPredRow(levels, leftStore, acScale);
      core_->StoreAcPredColumn(levels, topStore, acScale);
    }
  }

  // A predicted residual beyond what escape mode 3 carries keeps the macroblock unpredicted.
  if (gain > 0) {
    const int limit = (1 << escLevelSize_) - 1;
    for (int b = 0; b < 6 && gain > 0; ++b) {
      // The extremes of the block's AC residuals, taken without a branch per coefficient (the
      // rows after the first in 16-bit lanes).
      const int16_t* residual = acPredicted_ + 64 * b;
      int16_t high = residual[1];
      int16_t low = residual[1];
      for (int k = 2; k < 8; ++k) {
        high = std::max(high, residual[k]);
        low = std::min(low, residual[k]);
      }
      for (int k = 8; k < 64; ++k) {
        high = std::max(high, residual[k]);
        low = std::min(low, residual[k]);
      }
      if (high > limit || low < -limit) gain = 0;
    }
  }
  const bool acPrediction = gain > 0;
  if (acPrediction) mb->flags |= MBINFO_AC_PRED;
  cbp = 0;
  for (int b = 0; b < 6; ++b) {
    int scan = defaultScan_;
    if (acPrediction && interlacedFrame_) {
      scan = direction[b] == kTop ? 3 : direction[b] == kLeft ? 2 : 4;
    } else if (acPrediction && iPicture) {
      scan = direction[b] == kTop ? 3 : 2;
    }
    blockScanIndex_[b] = scan;
    blockLevels_[b] = acPrediction ? acPredicted_ + 64 * b : coefficients_ + 64 * b;
    blockScan_[b] = vc1Scans_[scan];
    blockLast_[b] = core_->FindLastCoefficient(blockLevels_[b], vc1ScanPositions_[scan]);
    if (blockLast_[b] > 0) cbp |= Bit(b);
  }

  if (state_.overflow && cbp != 0) {
    // Only the DCs go out: with AC prediction the decoder rebuilds the predicted edges, without
    // it nothing but the DC. The blocks are predicted again in order from the stores as they
    // stood before this macroblock, so that a block predicted from an earlier block of the same
    // macroblock sees that block as the decoder rebuilds it, not as it was quantised; the
    // stores then hold what the decoder rebuilds.
    std::memcpy(leftAc_, savedLeft, sizeof(savedLeft));
    std::memcpy(top, savedTop, sizeof(savedTop));
    for (int b = 0; b < 6; ++b) {
      int16_t* levels = BlockOf(coefficients_, b);
      int16_t* residual = acPredicted_ + 64 * b;
      int16_t* leftStore = leftAc_ + 8 * kLeftSlot[b];
      int16_t* topStore = top + 8 * kTopSlot[b];
      std::fill(levels + 1, levels + 64, int16_t{0});
      std::fill(residual + 1, residual + 64, int16_t{0});
      if (acPrediction && direction[b] == kLeft) {
        core_->PredictAcRowVc1(levels, residual, leftStore, availableLeft[b] ? 1 : 0, acScale);
      } else if (acPrediction && direction[b] == kTop) {
        core_->PredictAcColumnVc1(levels, residual, topStore, availableAbove[b] ? 1 : 0, acScale);
      }
      // With nothing coded, each residual is minus its predictor: the edge the decoder rebuilds.
      for (int k = 1; k < 64; ++k) {
        levels[k] = static_cast<int16_t>(-residual[k]);
        residual[k] = 0;
      }
      core_->StoreAcPredRow(levels, leftStore, acScale);
      core_->StoreAcPredColumn(levels, topStore, acScale);
      blockLast_[b] = 0;
    }
    cbp = 0;
  }
  for (int b = 0; b < 6; ++b) state_.lastPosition[b] = acPrediction ? 63 : blockLast_[b];
  return cbp;
}

void CMBEncoder_WMV9::ReconstructIntraMB(uint8_t* dstLuma, uint8_t* dstChroma, MBInfo* mb) {
  const int q = state_.mbQuant;
  const int step = DcStep(q);
  for (int b = 0; b < 6; ++b) {
    int16_t* block = BlockOf(coefficients_, b);
    if (state_.lastPosition[b] == 0) {
      core_->ReconstructDcOnlyVc1(block, step);
    } else {
      core_->DequantizeIntraVc1(block, step, 2 * q);
      core_->InverseTransformVc1(block);
    }
  }
  const bool field = (mb->flags & MBINFO_FIELD) != 0;
  if (overlapOn_) {
    // The picture loop smooths the edges between intra blocks and stores the samples, which
    // lie here in frame order (a field macroblock's lower blocks on the odd lines).
    int16_t* luma = overlapRows_[state_.mbY & 1].data();
    const int width = codedWidth_;
    int16_t* cb = luma + 16 * static_cast<size_t>(width);
    int16_t* cr = cb + 8 * static_cast<size_t>(width / 2);
    const size_t lineStep = field ? 2 * static_cast<size_t>(width) : width;
    for (int b = 0; b < 4; ++b) {
      const int16_t* block = BlockOf(coefficients_, b);
      const size_t firstLine = field ? (b >> 1) : 8 * static_cast<size_t>(b >> 1);
      int16_t* at = luma + firstLine * width + 16 * state_.mbX + 8 * (b & 1);
      for (int r = 0; r < 8; ++r) std::memcpy(at + r * lineStep, block + 8 * r, 16);
    }
    for (int b = 4; b < 6; ++b) {
      const int16_t* block = BlockOf(coefficients_, b);
      int16_t* at = (b == 4 ? cb : cr) + 8 * state_.mbX;
      for (int r = 0; r < 8; ++r) std::memcpy(at + static_cast<size_t>(r) * (width / 2), block + 8 * r, 16);
    }
    return;
  }
  const LumaBlockLayout luma = LumaLayout(stride_, field);
  core_->StoreBlockPairOffset(dstLuma, BlockOf(coefficients_, 0), BlockOf(coefficients_, 1), luma.step, intraOffset_, 8);
  core_->StoreBlockPairOffset(dstLuma + luma.offset[2], BlockOf(coefficients_, 2), BlockOf(coefficients_, 3), luma.step,
                              intraOffset_, 8);
  core_->StoreChromaPairOffset(dstChroma, BlockOf(coefficients_, 4), BlockOf(coefficients_, 5), stride_, intraOffset_, 8);
}

void CMBEncoder_WMV9::ReconstructInterMB(uint8_t* dstLuma, uint8_t* dstChroma, MBInfo* mb, int cbp) {
  const int q = state_.mbQuant;
  for (int b = 0; b < 6; ++b) {
    if (!(cbp & Bit(b))) continue;
    int16_t* block = BlockOf(coefficients_, b);
    core_->DequantizeInterVc1(block, 2 * q);
    core_->InverseTransformVc1(block);
  }
  AddInterBlocks(dstLuma, dstChroma, coefficients_, stride_, (mb->flags & MBINFO_FIELD) != 0, cbp);
}

}  // namespace orx::venc
