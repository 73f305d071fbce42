// CMPEG2MotionEstimator: sequence set-up, decimated planes, per-picture set-up, whole-picture
// and row estimation.
#include "venc/me/mpeg2_motion_estimator.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <new>

#include "platform/heap.h"
#include "venc/common/quantiser_qp.h"
#include "venc/dsp/core_factories.h"

namespace orx::venc {

namespace {

// The two values equal kEstimatorSearch16x8 and kEstimatorSearch8x16 in mpeg4_motion_estimator.h.
// Both pairs describe the same settings word, so a bit moved in one place must be moved in the
// other.
constexpr uint32_t kEstimatorFlag16x8 = 1u << 1;  // H.264: 4:1-horizontal plane, 16x8 search
constexpr uint32_t kEstimatorFlag8x16 = 1u << 2;  // H.264: 4:1-vertical plane, 8x16 search

// Round to the nearest integer, ties to even.
inline int RoundEven(double v) { return static_cast<int>(std::nearbyint(v)); }

dsp::CMotionEstimationCore* MakeCore() {
  dsp::CMotionEstimationCore* core = nullptr;
  dsp::CreateMotionEstimationCore(&core);
  return core;
}

}  // namespace

CMPEG2MotionEstimator::CMPEG2MotionEstimator() : CMPEG2MotionEstimator(MakeCore()) {}

CMPEG2MotionEstimator::CMPEG2MotionEstimator(dsp::CMotionEstimationCore* meCore)
    : coreOwner_(meCore) {
  // This is a plain alias for the searches. coreOwner_ holds the ownership, so core must not be
  // deleted and stays usable as long as the estimator lives.
  core = meCore;
}

CMPEG2MotionEstimator::~CMPEG2MotionEstimator() { FreeDecimatedBlock(); }

// Runs at the start of Init, in Close and in the destructor. With a shared block blockRaw_ is
// null, so only the aliases are dropped and the owner's memory is not passed to the release.
// sharedBlock_ is kept, so a later Init can take it up again.
void CMPEG2MotionEstimator::FreeDecimatedBlock() {
  platform::ReleaseZeroedBlock(blockRaw_, blockBytes_);
  blockRaw_ = nullptr;
  blockBytes_ = 0;
  blockAligned_ = nullptr;
  decimated = nullptr;
}

bool CMPEG2MotionEstimator::AllocateDecimatedBlock() {
  const EncoderSettings& s = *settings_;
  // Both mode conditions must hold before the owner's block is borrowed. blockRaw_ then stays
  // null, which marks the block as not owned. If no block was handed over, Init fails.
  if ((modeFlags_ & ME_MODE_SHARED_BLOCK) != 0 && (modeFlags_ & ME_MODE_SUB_ENCODER_MASK) != 0) {
    blockAligned_ = sharedBlock_;
    return blockAligned_ != nullptr;
  }
  // Room for a whole padded luma plane and four more rows. The extra 128 bytes cover the at most
  // 127 lost when the start is aligned.
  const size_t bytes = static_cast<size_t>(s.codedHeight + 2 * s.padY + 4) * s.stride + 128;
  // Zeroed: the window searches of some cores compare one row past their window. The block is
  // sized for a whole plane while the decimated planes fill about a third of it, so it comes
  // zeroed from the system rather than cleared whole (about 2 MB faulted in per encoder at 1080p).
  blockRaw_ = static_cast<uint8_t*>(platform::AllocateZeroedBlock(bytes));
  if (blockRaw_ == nullptr) return false;
  blockBytes_ = bytes;
  const uintptr_t address = reinterpret_cast<uintptr_t>(blockRaw_);
  // Moves up to the next 128-byte boundary. An address with remainder 16 moves by 112; the outer
  // mask turns the 128 of an already aligned address into 0.
  blockAligned_ = blockRaw_ + ((128 - (address & 127)) & 127);
  return true;
}

bool CMPEG2MotionEstimator::Init(const EncoderSettings* settings, CMBEncoder* encoder) {
  // CMPEG2MotionEstimator::Init, the estimator's sequence set-up:
  // 1. The base part; an earlier block is forgotten and the row buffers restart at zero.
  CMotionEstimator::Init(settings, encoder);
  FreeDecimatedBlock();
  if (core == nullptr) return false;
  const EncoderSettings& s = *settings;
  // The row buffers cover every macroblock column of the picture.
  if (!AllocateRowBuffers(s.mbCols)) return false;
  BeginRows();
  estimatorFlags_ = static_cast<uint32_t>(s.estimatorFlags);

  // 2. Decimation mode.
  const SearchParams& first = s.searchParams[0];
  // The mask drops bit 0, so words 4 and 5 both select mode 4. SetupPicture masks each picture's
  // word the same way before comparing it with this mode.
  decimationMode_ = first.searchMode & 0xFE;
  // Under any of these conditions no decimated planes are planned: the offsets stay 0, DecimateRow
  // writes nothing and SetupPicture can only choose mode 0. The block itself is still allocated.
  if (s.gopLength < 2 || s.anchorDistance < 1 || s.reorderPictures != 0 || first.noSearch != 0) {
    decimationMode_ = 0;
  }

  // 3. Geometry of the decimated planes.
  const int px = s.padX;
  const int py = s.padY;
  const int w = s.codedWidth;
  const int h = s.codedHeight;
  decimatedStride = decimatedRows = 0;
  offset2to1 = offset4to1 = 0;
  offsetExtraHorz_ = offsetExtraVert_ = 0;
  stride4_ = rows4_ = extraVertStride_ = extraVertRows_ = 0;
  int planesEnd = 0;  // first byte after the decimated frame planes
  if (decimationMode_ == 4 || decimationMode_ == 8) {
    // The padded 2:1 plane comes first and the 4:1 plane directly after it. For a 1920x1088
    // picture with 32 samples of padding, s2 is 992 and r2 is 576, so the 4:1 plane's padding
    // starts at byte 571392.
    const int s2 = (w + 2 * px) >> 1;
    const int r2 = (h + 2 * py) >> 1;
    decimatedStride = s2;
    decimatedRows = r2;
    // Offsets point at the first picture sample, not at the padding, so negative rows and columns
    // reach the padding. In the 1920x1088 example this one is 16 * 992 + 16 = 15888.
    offset2to1 = (py >> 1) * s2 + (px >> 1);
    offset4to1 = s2 * r2 + (py >> 2) * (s2 >> 1) + (px >> 2);
    if (s.codec == CODEC_H264) {
      stride4_ = (w + 2 * px) >> 2;
      rows4_ = (h + 2 * py) >> 2;
      const int after4to1 = s2 * r2 + (s2 >> 1) * (r2 >> 1);
      // next is the running end of the planes. An extra plane takes space only when its flag is
      // set, so the 8x16 plane moves up when the 16x8 plane is absent.
      int next = after4to1;
      if ((estimatorFlags_ & kEstimatorFlag16x8) != 0) {
        offsetExtraHorz_ = next + (py >> 1) * stride4_ + (px >> 2);
        next += stride4_ * r2;
      }
      if ((estimatorFlags_ & kEstimatorFlag8x16) != 0) {
        extraVertStride_ = s2;
        extraVertRows_ = rows4_;
        offsetExtraVert_ = next + (py >> 2) * s2 + (px >> 1);
        next += s2 * rows4_;
      }
      planesEnd = next;
    }
  } else if (decimationMode_ == 10) {
    // This mode has a single plane, halved across and quartered down. It reuses offset2to1, while
    // offset4to1 stays 0.
    decimatedStride = (w + 2 * px) >> 1;
    decimatedRows = (h + 2 * py) >> 2;
    offset2to1 = (py >> 2) * decimatedStride + (px >> 1);
  }

  // 4. The block of decimated planes.
  if (!AllocateDecimatedBlock()) return false;
  decimated = blockAligned_;
  offsetField = ((h >> 1) + py) * s.stride;
  // With both H.264 split planes the frame planes reach past that row: the field plane (its
  // top padding rows and left padding columns included) then starts after them, on a whole
  // row of the stride, so that neither plane overwrites the other. The block holds both.
  const int fieldPadding = (py >> 1) * decimatedStride + (px >> 1);
  // Continuing the 1920x1088 example with a stride of 1984 and both extra planes: planesEnd is
  // 1285632 and fieldPadding 15888, but the field plane's padding would start at 1142784 - 15888 =
  // 1126896. Rounding up gives 657 rows, an offset of 1303488, and the padding then starts at
  // 1287600, past the other planes.
  if (offsetField - fieldPadding < planesEnd) {
    const int rows = (planesEnd + fieldPadding + s.stride - 1) / s.stride;
    offsetField = rows * s.stride;
  }
  return true;
}

void CMPEG2MotionEstimator::Close() {
  CMotionEstimator::Close();
  FreeDecimatedBlock();
}

// Each call handles one macroblock row and depends on the geometry from Init. The first and last
// rows also produce the top and bottom padding of the planes, and every row its side padding. They
// read the luma padding of the picture, so that must be filled before the call.
void CMPEG2MotionEstimator::DecimateRow(CPicture* picture, int row) {
  if (picture->copyMode != COPY_NONE || blockAligned_ == nullptr) return;
  const EncoderSettings& s = *settings_;
  const int px = s.padX;
  const int py = s.padY;
  const int srcStride = s.stride;
  const bool first = row == 0;
  const bool last = row == s.mbRows - 1;
  const uint8_t* source = picture->srcLuma + static_cast<ptrdiff_t>(row) * 16 * srcStride;
  const int s2 = decimatedStride;
  if (decimationMode_ == 4 || decimationMode_ == 8) {
    if (s.codec == CODEC_H264 && s.progressiveSequence == 0) {
      // The field-decimated plane: each field's rows decimated 2:1, the parities interleaved.
      const int outRows = 8 + (first ? py >> 1 : 0) + (last ? py >> 1 : 0);
      // The first row starts above the picture. With py = 32, row 0 writes output rows -16 to 7,
      // and an inner row writes just its eight rows from 8 * row.
      const int top = 8 * row - (first ? py >> 1 : 0);
      // Rows go to the core one at a time because neighbouring output rows come from opposite
      // fields. Output row 5 has parity 1 and fieldRow 4, so it starts at frame row 9 and pairs it
      // with row 11. The arithmetic also holds in the padding: output row -1 starts at frame row
      // -3, still in the odd field.
      for (int r = 0; r < outRows; ++r) {
        const int outRow = top + r;
        const int parity = outRow & 1;
        const int fieldRow = 2 * (outRow >> 1);  // first of the two field rows averaged
        const uint8_t* from =
            picture->srcLuma + static_cast<ptrdiff_t>(2 * fieldRow + parity) * srcStride - px;
        uint8_t* to = blockAligned_ + offsetField + static_cast<ptrdiff_t>(outRow) * s2 - (px >> 1);
        core->DecimatePlaneAlt(to, from, s2, 1, 2 * srcStride, 0);
      }
    }
    // 2:1 rows of this macroblock row, with the padding rows at the top and bottom.
    const int rows2 = 8 + (first ? py >> 1 : 0) + (last ? py >> 1 : 0);
    const int top2 = 8 * row - (first ? py >> 1 : 0);
    uint8_t* plane2 = blockAligned_ + offset2to1 + static_cast<ptrdiff_t>(top2) * s2 - (px >> 1);
    const uint8_t* from = source - static_cast<ptrdiff_t>(first ? py : 0) * srcStride - px;
    // The last argument is what remains of two source rows after the 2 * s2 samples that one
    // output row consumes, which brings the source to the next pair of rows.
    core->DecimatePlane(plane2, from, s2, rows2, srcStride, 2 * srcStride - 2 * s2);
    // 4:1 rows from those 2:1 rows.
    const int s4 = s2 >> 1;
    uint8_t* plane4 =
        blockAligned_ + offset4to1 + static_cast<ptrdiff_t>(top2 >> 1) * s4 - (px >> 2);
    // The input is the 2:1 rows just written, padding included, so this must follow the first
    // decimation. In row 0 with py = 32, the 24 rows from -16 become 12 rows from -8.
    core->DecimatePlane(plane4, plane2, s4, rows2 >> 1, s2, 2 * s2 - 2 * s4);
    if (s.codec == CODEC_H264) {
      if ((estimatorFlags_ & kEstimatorFlag16x8) != 0) {
        uint8_t* to =
            blockAligned_ + offsetExtraHorz_ + static_cast<ptrdiff_t>(top2) * stride4_ - (px >> 2);
        // Halves the 2:1 rows only across, so this plane keeps all rows2 rows but has a quarter of
        // the luma width.
        core->DecimateHorz(to, plane2, stride4_, rows2, 0);
      }
      if ((estimatorFlags_ & kEstimatorFlag8x16) != 0) {
        uint8_t* to =
            blockAligned_ + offsetExtraVert_ + static_cast<ptrdiff_t>(top2 >> 1) * s2 - (px >> 1);
        // Halves the 2:1 rows only down, so the width and stride stay those of the 2:1 plane while
        // the row count halves.
        core->DecimateVert(to, plane2, s2, rows2 >> 1, s2, s2);
      }
    }
  } else if (decimationMode_ == 10) {
    // Sixteen luma rows give four output rows. With py = 32 the first macroblock row writes
    // twelve, from row -8, which cover luma rows -32 to 15.
    const int rows = 4 + (first ? py >> 2 : 0) + (last ? py >> 2 : 0);
    const int top = 4 * row - (first ? py >> 2 : 0);
    uint8_t* to = blockAligned_ + offset2to1 + static_cast<ptrdiff_t>(top) * s2 - (px >> 1);
    const uint8_t* from = source - static_cast<ptrdiff_t>(first ? py : 0) * srcStride - px;
    core->DecimatePlane4x2(to, from, s2, rows, srcStride);
  }
}

// Sets the range of block positions in the reference, using the width and height that SetupPicture
// has just copied. k is a margin of padding samples that a block must leave unused at the outer
// edge.
void CMPEG2MotionEstimator::SetSearchLimits() {
  const EncoderSettings& s = *settings_;
  int k = 1;
  if (s.codec == CODEC_VC1) k = s.profileLevel >= 48 ? 2 : 1;
  if (s.codec == CODEC_H264) k = 3;
  const int px = s.padX;
  const int py = s.padY;
  if (px < 16) {
    minX = 0;
    maxX = width - 16;
  } else {
    // The limit of -15 keeps at least one column of the block inside the picture. With px = 16 and
    // k = 3 the padding decides and minX is -13; with px = 32 it would allow -29, so -15 holds.
    minX = std::max(k - px, -15);
    maxX = std::min(px - k - 16 + width, width - 1);
  }
  if (py < 16) {
    minY = 0;
    maxY = height - 16;
  } else {
    // A frame that may hold fields doubles the margin, since k rows of one field span 2 * k frame
    // rows. With py = 16 and k = 3, minY becomes -10 instead of -13.
    const int ky = s.progressiveSequence != 0 ? k : 2 * k;
    minY = std::max(ky - py, -15);
    maxY = std::min(py - ky - 16 + height, height - 1);
  }
}

void CMPEG2MotionEstimator::SetCostConstants() {
  const EncoderSettings& s = *settings_;
  const CPicture* forward = currentPicture_->forwardRef;
  const CPicture* backward = currentPicture_->backwardRef;
  // The constants follow the quantisers of the reference pictures, not that of the current one.
  // The larger reference value wins, the backward one counts only in B pictures, and 2 is the
  // floor.
  double q = 2.0;
  if (forward != nullptr) q = std::max(q, static_cast<double>(forward->stats.quantiser));
  if (pictureType_ == PICTURE_B && backward != nullptr) {
    q = std::max(q, static_cast<double>(backward->stats.quantiser));
  }
  // Taken before the adjustment and clamp below, so the QP lookup sees the unreduced quantiser. A
  // q of 10 with a negative variableBitRate gives qi = 10 but q = 8.
  const int qi = static_cast<int>(q);
  if (s.variableBitRate < 0) q -= 2.0;
  q = std::clamp(q, 1.0, 100.0);
  int intra;
  int penalty;
  if (s.codec == CODEC_H264) {
    const int qp = QuantiserToQp(qi);  // clamped into the table
    intra = RoundEven(8.0 * q + 0.002 * q * q) + 12;
    double weight = 4.0;
    if (pictureType_ == PICTURE_P) weight = 0.72675 * std::pow(2.0, qp / 3.0);
    if (pictureType_ == PICTURE_B) weight = 0.73 * std::pow(2.0, qp / 3.0);
    // lambda_ is the root of the weight in 16.16 form. At qp 30 in a P picture the weight is
    // 0.72675 * 1024 = 744.2, so lambda_ stands for about 27.28 and lambdaShifted_, which keeps
    // one fraction bit, is 54.
    lambda_ = static_cast<int>(std::sqrt(weight) * 65536.0 + 0.5);
    const int onePelBits = mvCodeLength_ != nullptr ? mvCodeLength_[4] : 0;
    // Prices a vector difference of one pel in both components. The product is widened to 64 bits
    // before the 16 fraction bits are dropped.
    penalty = static_cast<int>((int64_t{onePelBits} * lambda_ * 2) >> 16);
    lambdaShifted_ = lambda_ >> 15;
    qpCostWord_ = pictureType_ == PICTURE_B ? qp * 24 + 16 : qp * 10 + 16;
  } else {
    if (s.codec == CODEC_MPEG4 || s.codec == CODEC_VC1) {
      intra = RoundEven((0.05 * q + 16.0) * q);
    } else {
      intra = RoundEven((32.0 - 0.00115 * q * q) * q);
    }
    int t = RoundEven(pictureType_ == PICTURE_B ? 8.0 * q : 4.0 * q);
    intra = std::clamp(intra, 32, 2048);
    // Relies on the clamp above: intra is at least 32, so t ends between 32 and intra and the
    // blend below cannot go under t.
    t = std::min(std::max(t, 32), intra);
    // Moves from t towards intra with the square of q, reaching intra at q = 100. For an MPEG-2 P
    // picture at q = 10, intra is 319 and t is 40, so the result is 3 + 40 = 43.
    intra = RoundEven(0.0001 * q * q * (intra - t)) + t;
    penalty = RoundEven(q + 8.0);
    if (q >= 12.0) penalty += RoundEven(10.0 * (q - 12.0)) + 4;
  }
  // Keeps two penalties within the intra threshold. In an MPEG-2 P picture at q = 20 the threshold
  // is 102 and the penalty 112, so the penalty is cut to 51.
  if (2 * penalty > intra) penalty = intra / 2;
  intraThreshold = intra;
  vectorPenalty = penalty;
}

// Copies the base estimator's state into the fields the searches read. It must run before any
// estimation of the picture, and the copying must precede the two calls at the end, which use
// width, height and the picture's references.
void CMPEG2MotionEstimator::SetupPicture() {
  // CMPEG2MotionEstimator::SetupPicture, the estimator's picture set-up:
  // 1. Geometry and the search words of the picture.
  width = codedWidth_;
  height = codedHeight_;
  stride = codedStride_;
  mbCols = width >> 4;
  mbRows = height >> 4;
  windowHalfWidth = searchParams_.windowHalfWidth;
  windowHalfHeight = searchParams_.windowHalfHeight;
  rangeX = rangeX_;
  rangeY = rangeY_;
  searchModeWord = static_cast<uint32_t>(searchParams_.searchMode);
  subPelWord = static_cast<uint32_t>(searchParams_.subPel);
  noSearch = searchParams_.noSearch;
  predictorWord = searchParams_.predictorMask;
  pictureType = pictureType_;
  forwardSearch = forwardSearch_;
  backwardSearch = backwardSearch_;
  forwardPlane = forwardReconPlane_;
  backwardPlane = backwardReconPlane_;
  storedVector = temporal_.storedVector;
  intraDecisions = !mpeg4BPicture_;
  fieldMacroblock_ = false;
  // 2. Statistics and ranges.
  CPicture* picture = currentPicture_;
  picture->interCostSum = picture->intraActivitySum = picture->intraMbCount = 0;
  picture->maxForwardX = picture->maxForwardY = picture->maxBackwardX = 0;
  picture->maxBackwardY = 0;
  primaryPlane =
      forwardSearch_ ? forwardSearchPlane_ : (backwardSearch_ ? backwardSearchPlane_ : nullptr);
  maxForwardX = maxForwardY = maxBackwardX = maxBackwardY = 0;
  // 3. The coarse mode runs only on the planes planned at Init.
  const int mode = searchParams_.searchMode & 0xFE;
  // A picture asking for another mode than the planned one falls back to 0, because its planes
  // were never laid out or filled. With 8 planned, a picture with mode 4 gets 0.
  searchMode = (mode == decimationMode_ && searchParams_.noSearch == 0) ? mode : 0;
  // 4.-6. Limits and cost constants.
  SetSearchLimits();
  SetCostConstants();
}

// Call after the picture's estimation: it publishes the vector ranges that SetupPicture cleared.
// The distance counts display order and is 0 without a forward reference.
void CMPEG2MotionEstimator::FinishPicture() {
  CPicture* picture = currentPicture_;
  picture->maxForwardX = maxForwardX;
  picture->maxForwardY = maxForwardY;
  picture->maxBackwardX = maxBackwardX;
  picture->maxBackwardY = maxBackwardY;
  const CPicture* forward = picture->forwardRef;
  picture->forwardDistance =
      forward != nullptr ? picture->displayNumber - forward->displayNumber : 0;
}

// Adds two stored vectors, each scaled by a 16.16 factor, with 64-bit products against overflow.
// The 32767 rounds to nearest with exact halves going down: 5 at a scale of 32768 gives 2, and -5
// gives -3.
void CMPEG2MotionEstimator::ArrayTemporalSource::Predict(int mbIndex, int* x, int* y) const {
  const MBVectorPair& a = t_.arrayA[mbIndex].mv[0];
  const MBVectorPair& b = t_.arrayB[mbIndex].mv[0];
  const PackedMV va = t_.vectorA == 0 ? a.forward : a.backward;
  const PackedMV vb = t_.vectorB == 0 ? b.forward : b.backward;
  *x = static_cast<int>((int64_t{va.x} * t_.scaleA + int64_t{vb.x} * t_.scaleB + 32767) >> 16);
  *y = static_cast<int>((int64_t{va.y} * t_.scaleA + int64_t{vb.y} * t_.scaleB + 32767) >> 16);
}

bool CMPEG2MotionEstimator::TemporalActive() const {
  const bool searchActive = noSearch == 0 && searchModeWord != 0;
  return (searchActive && temporal_.scaleA != 0) || temporal_.scaleB != 0;
}

bool CMPEG2MotionEstimator::BeginPicturePass() {
  centreX = centreY = 0;
  forwardPredX = forwardPredY = backwardPredX = backwardPredY = 0;
  const bool searchActive = noSearch == 0 && searchModeWord != 0;
  rowPredictor = searchActive && (predictorWord & 1) != 0;
  return TemporalActive();
}

void CMPEG2MotionEstimator::EstimatePicture(MBInfo* mbInfo) {
  const bool temporalActive = BeginPicturePass();
  const bool searchActive = noSearch == 0 && searchModeWord != 0;
  const ArrayTemporalSource source(temporal_);
  CPicture* picture = currentPicture_;
  const int count = mbCols * mbRows;

  if (pictureType == PICTURE_I) {
    // The vectors of an I picture only predict later pictures.
    picture->interCostSum = picture->intraActivitySum = picture->intraCostSum;
    picture->intraMbCount = count;
    for (int i = 0; i < count; ++i) {
      int x = 0;
      int y = 0;
      if (searchActive && temporalActive) source.Predict(i, &x, &y);
      mbInfo[i].mv[0].forward = {static_cast<int16_t>(x), static_cast<int16_t>(y)};
    }
    return;
  }

  const int border = settings_->borderY >> 4;
  BeginRows();
  // Stays true through the top border rows and is cleared only after a row has really been
  // searched.
  bool firstOfRun = true;
  for (int row = 0; row < mbRows; ++row) {
    MBInfo* first = mbInfo + row * mbCols;
    currentRow = currentSource_ + static_cast<ptrdiff_t>(row) * 16 * stride;
    if (row < border || row >= mbRows - border) {
      FillBorderRow(first, row);
      picture->interCostSum += 1;
      continue;
    }
    const RowTotals totals =
        EstimateMacroblockRow(first, row, firstOfRun, temporalActive ? &source : nullptr);
    firstOfRun = false;
    picture->AddEstimatedRow(totals.costTotal, totals.intraSum, totals.intraCount);
  }
}

// Compares each macroblock only with the same position in the references. currentSource_ must
// already point at this row, since no row offset is added to it, while the reference planes are
// addressed from the picture's start.
void CMPEG2MotionEstimator::EstimateRow(MBInfo* rowFirst, int row) {
  CPicture* picture = currentPicture_;
  if (pictureType == PICTURE_I) {
    picture->interCostSum = picture->intraActivitySum = picture->intraCostSum;
    // Counts add up over the row calls, while the two sums above are picture totals and may be
    // assigned again for each row.
    picture->intraMbCount += mbCols;
    return;
  }
  // Macroblock-packed rows: 256 luma bytes per macroblock, then the row's chroma.
  const ptrdiff_t referenceRow = static_cast<ptrdiff_t>(row) * 384 * mbCols;
  int32_t rowTotal = 1;
  int32_t rowIntra = 0;
  int32_t rowIntraCount = 0;
  for (int c = 0; c < mbCols; ++c) {
    MBInfo& mb = rowFirst[c];
    const uint8_t* current = currentSource_ + 256 * c;
    core->SetBlock(current, 16);
    const uint32_t field = mb.flags & MBINFO_FIELD;
    int cost;
    const uint8_t* forward =
        forwardPlane != nullptr ? forwardPlane + referenceRow + 256 * c : nullptr;
    const uint8_t* backward =
        backwardPlane != nullptr ? backwardPlane + referenceRow + 256 * c : nullptr;
    if (pictureType == PICTURE_P) {
      cost = static_cast<int>(core->Sad16Packed(forward));
      mb.flags = field;
    } else {
      const int f = forwardSearch ? static_cast<int>(core->Sad16Packed(forward)) : COST_NO_FORWARD;
      int b = COST_NO_BACKWARD;
      int bi = COST_NO_INTERPOLATION;
      if (backwardSearch) {
        b = static_cast<int>(core->Sad16Packed(backward));
        // When both costs are at least 641, the interpolated cost is often estimated without a
        // search. Costs 1000 and 1100 are close, giving 50 + 500 = 550. Costs 1000 and 1600 are
        // far apart, giving the average 1300, which cannot beat the better direction. Costs 1000
        // and 1300 lie between, so the core measures it.
        if (f >= 641 && f <= 65535 && b >= 641) {
          const int m = std::min(f, b);
          const int d = std::abs(f - b);
          if (4 * d < m) {
            bi = d / 2 + m / 2;
          } else if (5 * d >= 3 * m) {
            bi = (f + b) / 2;
          } else {
            bi = static_cast<int>(core->SadBidirHalfPel16(forward, backward, 0, 0, 0, 0));
          }
        } else {
          bi = COST_INTERPOLATION_SKIPPED;
        }
      }
      // Forward must beat backward by at least 9. With f = 700, b = 705 and bi = 710 the choice is
      // backward, although f is smaller.
      if (f + 9 <= b && f <= bi) {
        mb.flags = field | MBINFO_FORWARD;
        cost = f;
      } else if (bi < b) {
        mb.flags = field | MBINFO_BIDIRECTIONAL;
        cost = bi;
      } else {
        mb.flags = field | MBINFO_BACKWARD;
        cost = b;
      }
      mb.mv[0].backward = {};
    }
    mb.mv[0].forward = {};
    mb.interCost = cost;
    const int activity = mb.intraActivity;
    // An intra macroblock adds its activity to the intra sum and leaves its inter cost out of
    // rowTotal, though interCost keeps it.
    if (intraDecisions && IntraBeatsInter(cost, 0, intraThreshold, activity)) {
      mb.flags = (mb.flags & ~MBINFO_BIDIRECTIONAL) | MBINFO_INTRA;
      rowIntra += activity;
      rowIntraCount += 1;
    } else {
      rowTotal += cost;
    }
  }
  picture->AddEstimatedRow(rowTotal, rowIntra, rowIntraCount);
}

}  // namespace orx::venc
