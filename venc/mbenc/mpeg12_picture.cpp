// The MPEG-1/2 picture loops: one slice per macroblock row, quantisers from the rate
// controller, the coding slots, the skip decision, the macroblock writer and the
// reconstruction of the pictures that are referenced (or measured).
#include <cstring>

#include "venc/mbenc/mb_encoder_mpeg12.h"

namespace orx::venc {
namespace {

// Index 0 of each 64-entry block is the DC coefficient and is kept; the 63 entries after it are
// zeroed, so an overflowing intra macroblock is reconstructed from its DC values alone.
void ClearAcCoefficients(int16_t* coefficients) {
  for (int b = 0; b < 6; ++b) std::memset(coefficients + 64 * b + 1, 0, 63 * sizeof(int16_t));
}

}  // namespace

void CMBEncoder_MPEG1::ResetDcPredictors() {
  for (int32_t& predictor : state_.dcPredictor) predictor = dcResetValue_;
}

void CMBEncoder_MPEG1::ResetVectorPredictors() {
  state_.forwardPredictor = PackedMV{};
  state_.backwardPredictor = PackedMV{};
}

bool CMBEncoder_MPEG1::ReconstructsPicture(const CPicture* picture) const {
  if (picture->copyMode != COPY_NONE) return false;
  if (settings_->pictureCallback != nullptr) return true;
  const int n = settings_->gopLength;
  return (picture->pictureType == PICTURE_I && n > 1) || (picture->pictureType == PICTURE_P && n > 2);
}

// With no coded blocks the residual is zero, so the prediction itself is the reconstruction. The
// current prediction pointers must therefore still address this macroblock when this runs.
void CMBEncoder_MPEG1::ReconstructMB(uint8_t* dstLuma, uint8_t* dstChroma, MBInfo* mb, bool intra, int cbp) {
  if (intra) {
    ReconstructIntraMB(dstLuma, dstChroma, mb);
  } else if (cbp != 0) {
    ReconstructInterMB(dstLuma, dstChroma, mb, cbp);
  } else {
    CopyPredictionMB(dstLuma, dstChroma);
  }
}

void CMBEncoder_MPEG1::CopyPredictionMB(uint8_t* dstLuma, uint8_t* dstChroma) {
  core_->Copy16x16(dstLuma, currentPredLuma_, stride_, 16);
  // The prediction is packed at 16 bytes a row, so byte 128 is the start of row 8, which belongs 8
  // strides down in the picture.
  core_->Copy16x16(dstLuma + 8 * stride_, currentPredLuma_ + 128, stride_, 16);
  core_->Copy16x16(dstChroma, currentPredChroma_, stride_, 16);
}

// Needs state_.mbY set by the caller. The slice header carries q, so lastQuant and mbQuant both
// start there and a macroblock signals a quantiser only once it departs from q.
void CMBEncoder_MPEG1::StartRow(CPicture* picture) {
  const int q = rateControl_->GetRowQuant(&state_);
  state_.lastQuant = q;
  WriteSliceHeader(state_.mbY, q);
  state_.mbQuant = q;
  state_.addressIncrement = 1;
  // The reset value is mid-range for the DC precision: 128 at precision 0, 512 at 2. It has to be
  // set before ResetDcPredictors copies it.
  dcResetValue_ = 128 << picture->intraDcPrecision;
  ResetDcPredictors();
  ResetVectorPredictors();
}

// Must run between coding and WriteOrSkip, which reads the flags set here. The pattern flag is for
// inter macroblocks only.
int CMBEncoder_MPEG1::FinishMacroblockCoding(MBInfo* mb, int cbp) {
  if (!(mb->flags & MBINFO_INTRA) && cbp != 0) mb->flags |= MBINFO_PATTERN;
  // A quantiser change on a macroblock without coded blocks is not signalled, and lastQuant stays.
  // With lastQuant 8 and mbQuant 10, cbp 0 leaves the flag clear, and the next macroblock with
  // coefficients at 10 carries the change.
  if (cbp != 0 && state_.mbQuant != state_.lastQuant) mb->flags |= MBINFO_QUANT;
  return cbp;
}

void CMBEncoder_MPEG1::WriteOrSkip(MBInfo* mb, int cbp, int mbX) {
  const bool intra = (mb->flags & MBINFO_INTRA) != 0;
  if (cbp == 0 && CanSkipMB(mb, mbX)) {
    // The increment counts the distance to the next written macroblock: after two skips it is 3.
    ++state_.addressIncrement;
    // A skipped B macroblock keeps the vector predictors, because it repeats its left neighbour's
    // vectors. Its DC predictors need no reset either: the run of skips began after a written
    // non-intra macroblock, which already reset them.
    if (pictureType_ == PICTURE_P) {
      ResetDcPredictors();
      ResetVectorPredictors();
    }
    return;
  }
  WriteMacroblock(mb, cbp, mbX);
  state_.addressIncrement = 1;
  // lastQuant follows the value in the stream, so it moves only when a quantiser was written.
  if (mb->flags & MBINFO_QUANT) state_.lastQuant = state_.mbQuant;
  if (!intra) ResetDcPredictors();
  // These resets prepare the predictors for the next macroblock, so they come after the write. A P
  // macroblock without the forward flag carries no vector, and prediction restarts from zero.
  if (intra || (pictureType_ == PICTURE_P && !(mb->flags & MBINFO_FORWARD))) ResetVectorPredictors();
}

bool CMBEncoder_MPEG1::CanSkipMB(const MBInfo* mb, int mbX) const {
  // Every slice starts and ends with a coded macroblock.
  if (mbX == 0 || mbX == mbw_ - 1) return false;
  if (mb->flags & MBINFO_INTRA) return false;
  // In a P picture, no forward flag means a zero vector, which is what a decoder assumes for a
  // skipped macroblock.
  if (pictureType_ == PICTURE_P) return !(mb->flags & MBINFO_FORWARD);
  if (pictureType_ != PICTURE_B) return false;
  // A skipped B macroblock repeats the prediction of the one to its left.
  const MBInfo& left = mb[-1];
  constexpr uint32_t kMode = MBINFO_INTRA | MBINFO_FORWARD | MBINFO_BACKWARD;
  if ((mb->flags & kMode) != (left.flags & kMode)) return false;
  if ((mb->flags & MBINFO_FORWARD) && !(mb->mv[0].forward == left.mv[0].forward)) return false;
  if ((mb->flags & MBINFO_BACKWARD) && !(mb->mv[0].backward == left.mv[0].backward)) return false;
  return true;
}

// Posting and waiting both build their descriptor here, so the two describe the same job. The tag
// is the index of the row's first macroblock: with 45 macroblocks a row, row 2 has tag 90.
EncAccJob CMBEncoder_MPEG1::PredictionJob(CPicture* picture, int row) const {
  EncAccJob job{};
  job.pictureId = static_cast<uint16_t>(picture->sourceBufferIndex);
  job.kind = ACC_JOB_PREDICTION;
  job.tag = static_cast<uint16_t>(row * mbw_);
  job.count = static_cast<uint16_t>(mbw_);
  job.state = ACC_JOB_POSTED;
  job.mbInfo = picture->mbInfo;
  return job;
}

bool CMBEncoder_MPEG1::PostPredictionJob(CPicture* picture, int row) {
  const EncAccJob job = PredictionJob(picture, row);
  return accelerator_->PostJob(&job);
}

void CMBEncoder_MPEG1::WaitPredictionJob(CPicture* picture, int row) {
  EncAccJob job = PredictionJob(picture, row);
  accelerator_->WaitJob(&job);
}

// True means the accelerator is configured, not that row 0 was accepted; that result is in
// firstRowPosted_. Configuration has to precede the first post.
bool CMBEncoder_MPEG1::StartMcpJobs(CPicture* picture) {
  if (accelerator_ == nullptr || predictionWorkers_ == 0) return false;
  AccConfig config{};
  SetAccBufferIndices(*picture, &config);
  config.codedWidth = static_cast<uint32_t>(codedWidth_);
  config.codedHeight = static_cast<uint32_t>(codedHeight_);
  config.stride = static_cast<uint32_t>(stride_);
  config.mbCols = static_cast<uint32_t>(mbw_);
  config.mbRows = static_cast<uint32_t>(mbh_);
  config.pictureType = static_cast<uint8_t>(picture->pictureType);
  config.constantOne = 1;
  config.evenRowPredLuma = rowPredictionLuma_[0];
  config.evenRowPredChroma = rowPredictionChroma_[0];
  accelerator_->ConfigureMCP(&config);
  firstRowPosted_ = PostPredictionJob(picture, 0);
  return true;
}

// Each macroblock is coded, flagged, written or skipped, then reconstructed, in that order. A
// copied picture bypasses coding and keeps cbp 0, but still passes through the writer and the rate
// controller.
void CMBEncoder_MPEG1::EncodePictureBody(CPicture* picture) {
  blockOrderedPicture_ = false;
  const bool code = picture->copyMode == COPY_NONE;
  const bool statistics = settings_->pictureCallback != nullptr;
  const bool reconstruct = ReconstructsPicture(picture);
  const bool interPicture = picture->pictureType == PICTURE_P || picture->pictureType == PICTURE_B;
  const bool accelerated = interPicture && StartMcpJobs(picture);
  bool rowPosted = accelerated && firstRowPosted_;

  for (int row = 0; row < mbh_; ++row) {
    state_.mbY = row;
    state_.pixelRow = 16 * row;
    state_.mbRow = picture->mbInfo + static_cast<size_t>(row) * mbw_;
    StartRow(picture);

    // The accelerator predicts one row ahead into the buffer pair of the row's parity; a row
    // whose job could not be posted is predicted here.
    bool rowPredicted = false;
    if (accelerated) {
      // The next row is posted before waiting for this one, so it can be predicted while this row
      // is coded. The buffers don't collide: row 2 reuses row 0's pair, but is posted only at the
      // start of row 1, when row 0 is finished.
      const bool nextPosted = row + 1 < mbh_ && PostPredictionJob(picture, row + 1);
      if (rowPosted) {
        WaitPredictionJob(picture, row);
        rowPredicted = true;
      }
      rowPosted = nextPosted;
    }
    currentPredLuma_ = rowPredicted ? rowPredictionLuma_[row & 1] : predictionLuma_;
    currentPredChroma_ = rowPredicted ? rowPredictionChroma_[row & 1] : predictionChroma_;

    const size_t lumaRow = static_cast<size_t>(16 * row) * stride_;
    // Chroma shares the luma stride, with 8 lines and 16 bytes per macroblock.
    const size_t chromaRow = static_cast<size_t>(8 * row) * stride_;
    for (int mbX = 0; mbX < mbw_; ++mbX) {
      MBInfo* mb = state_.mbRow + mbX;
      state_.mbX = mbX;
      state_.srcLuma = picture->srcLuma + lumaRow + 16 * mbX;
      state_.srcChroma = picture->srcChroma + chromaRow + 16 * mbX;
      // Both flags are results of coding and are set afresh by FinishMacroblockCoding; values left
      // from an earlier pass would reach the writer.
      mb->flags &= ~(MBINFO_PATTERN | MBINFO_QUANT);
      const bool intra = (mb->flags & MBINFO_INTRA) != 0;
      int cbp = 0;
      if (code) {
        rateControl_->UpdateMbQuant(mb, &state_);
        if (intra) {
          cbp = CodeIntraMB(mb);
          if (state_.overflow) {
            ClearAcCoefficients(coefficients_);
            if (codec_ >= CODEC_KALDER) cbp = 0;
          }
        } else {
          // The prediction is made even on overflow, because with cbp 0 it becomes the
          // reconstruction.
          if (!rowPredicted) PredictMB(mbX, mb);
          cbp = state_.overflow ? 0 : CodeInterMB(mb);
        }
        FinishMacroblockCoding(mb, cbp);
      }
      WriteOrSkip(mb, cbp, mbX);

      if (reconstruct) {
        uint8_t* reconLuma = picture->reconLuma + lumaRow + 16 * mbX;
        uint8_t* reconChroma = picture->reconChroma + chromaRow + 16 * mbX;
        ReconstructMB(reconLuma, reconChroma, mb, intra, cbp);
        if (statistics) AccumulateReconStats(picture, mbX, row);
      }
      rateControl_->AccumulateMb(mb);
      // A predicted row holds its macroblocks one after another, 256 luma and 128 chroma bytes
      // each. The local buffers hold just the current macroblock, so their pointers stay put.
      if (rowPredicted) {
        currentPredLuma_ += 256;
        currentPredChroma_ += 128;
      }
    }
    if (rowListener_ != nullptr) rowListener_->DecimateRow(picture, row);
  }
  if (accelerator_ != nullptr) accelerator_->Reset(picture->sourceBufferIndex);
}

// Codes a single block-ordered row. The caller must have set state_.picture, mbY and mbRow, and
// picture->srcLuma must point at this row's blocks, since no row offset is added to it as it is to
// the reconstruction.
void CMBEncoder_MPEG1::EncodeRow() {
  blockOrderedPicture_ = true;
  CPicture* picture = state_.picture;
  const int row = state_.mbY;
  const bool code = picture->copyMode == COPY_NONE;
  const bool statistics = settings_->pictureCallback != nullptr;
  const bool reconstruct = ReconstructsPicture(picture);
  StartRow(picture);
  currentPredLuma_ = predictionLuma_;
  currentPredChroma_ = predictionChroma_;

  // Block-ordered rows: mbw luma blocks of 256 bytes, then mbw chroma blocks of 128 bytes.
  const size_t rowOffset = static_cast<size_t>(row) * mbw_ * kMacroblockAreaBytes;
  const size_t chromaOffset = static_cast<size_t>(mbw_) * 256;
  // A missing reference gives a null pointer, which is harmless only while no macroblock of the
  // row predicts from that direction.
  const auto rowOf = [&](const CPicture* p) -> const uint8_t* {
    return p != nullptr ? p->reconLuma + rowOffset : nullptr;
  };
  const uint8_t* forward = rowOf(picture->forwardRef);
  const uint8_t* backward = rowOf(picture->backwardRef);
  uint8_t* reconLuma = picture->reconLuma + rowOffset;
  uint8_t* reconChroma = reconLuma + chromaOffset;
  const uint8_t* srcLuma = picture->srcLuma;
  const uint8_t* srcChroma = picture->srcLuma + chromaOffset;

  for (int mbX = 0; mbX < mbw_; ++mbX) {
    MBInfo* mb = state_.mbRow + mbX;
    state_.mbX = mbX;
    state_.srcLuma = const_cast<uint8_t*>(srcLuma);
    state_.srcChroma = const_cast<uint8_t*>(srcChroma);
    mb->flags &= ~(MBINFO_PATTERN | MBINFO_QUANT);
    const bool intra = (mb->flags & MBINFO_INTRA) != 0;
    int cbp = 0;
    if (code) {
      rateControl_->UpdateMbQuant(mb, &state_);
      if (intra) {
        cbp = CodeReconstructIntraMB(mb, srcLuma, srcChroma);
        if (state_.overflow) {
          ClearAcCoefficients(coefficients_);
          if (codec_ >= CODEC_KALDER) cbp = 0;
        }
      } else {
        const size_t lumaAt = 256 * static_cast<size_t>(mbX);
        const size_t chromaAt = chromaOffset + 128 * static_cast<size_t>(mbX);
        // An inter macroblock with neither direction flag, such as a P macroblock with a zero
        // vector, predicts from the forward reference. The block is taken at the same position,
        // with no vector applied.
        const bool useForward = (mb->flags & MBINFO_FORWARD) || !(mb->flags & MBINFO_BACKWARD);
        if ((mb->flags & MBINFO_BIDIRECTIONAL) == MBINFO_BIDIRECTIONAL) {
          core_->AverageMBBuffers(predictionLuma_, forward + lumaAt, forward + chromaAt,
                                  backward + lumaAt, backward + chromaAt);
        } else if (!useForward) {
          core_->CopyMBBuffer(predictionLuma_, backward + lumaAt, backward + chromaAt);
        } else {
          core_->CopyMBBuffer(predictionLuma_, forward + lumaAt, forward + chromaAt);
        }
        cbp = state_.overflow ? 0 : CodeReconstructInterMB(mb, srcLuma, srcChroma);
      }
      FinishMacroblockCoding(mb, cbp);
    }
    WriteOrSkip(mb, cbp, mbX);

    if (reconstruct) {
      if (intra) {
        DequantizeIntraBlocks();
        StoreReconIntra(reconLuma, reconChroma, coefficients_, mb->flags);
      } else {
        // With cbp 0 there is nothing to dequantise, and StoreReconInter is told so through cbp.
        if (cbp != 0) DequantizeInterBlocks(cbp);
        StoreReconInter(reconLuma, reconChroma, coefficients_, mb->flags, cbp);
      }
      if (statistics) AccumulateReconStats(picture, mbX, row);
    }
    rateControl_->AccumulateMb(mb);
    srcLuma += 256;
    srcChroma += 128;
    reconLuma += 256;
    reconChroma += 128;
  }
}

}  // namespace orx::venc
