// The per-picture choices of the VC-1 encoder: quantisers (with the two-level macroblock
// quantiser), escape sizes, overlap smoothing, the intra sample offset, the code-table indices
// from the picture statistics, and the limits of the vector predictor.
#include <algorithm>

#include "venc/dsp/quant_tables.h"
#include "venc/mbenc/mb_encoder_vc1.h"

namespace orx::venc {

int CMBEncoder_WMV9::DcStep(int q) const { return dsp::kVc1DcStep[std::clamp(q, 1, 31)]; }

void CMBEncoder_WMV9::ChoosePictureParams(CPicture* picture) {
  const EncoderSettings& s = *settings_;
  const bool intraPicture = pictureType_ == PICTURE_I;
  const bool bPicture = pictureType_ == PICTURE_B;
  const bool simpleMain = !Advanced();
  // An interlaced sequence codes a picture as an interlaced frame unless it is marked
  // progressive, or it repeats its forward reference under the loop filter: decoders filter
  // every block edge of an interlaced P frame, skipped macroblocks too, so that copy would not
  // equal what it repeats and every picture predicted from it would drift; a progressive frame
  // of skipped macroblocks stays the very copy.
  const bool filteredRepeat = picture->copyMode != COPY_NONE && pictureType_ == PICTURE_P && s.loopFilter != 0;
  interlacedFrame_ = s.progressiveSequence == 0 && picture->progressiveFrame == 0 && !filteredRepeat;

  // 1. The picture quantiser (the half-step bit joins the spread; HALFQP is never sent).
  int spread = 0;
  const int twice = rateControl_->GetActivityQuant(picture, intraPicture, &spread);
  pquant_ = std::clamp(twice >> 1, 1, 31);
  // A B picture that repeats its reference codes no residual, but decoders run the loop filter
  // over every block edge of a B picture. At quantiser 1 the filter changes no sample (it acts
  // only where the edge activity is below the quantiser), so the picture shows its reference
  // exactly.
  if (bPicture && picture->copyMode != COPY_NONE && s.loopFilter != 0) pquant_ = 1;
  pqindex_ = pquant_;
  spread += twice & 1;
  escSizesSent_ = 0;

  // 2-4. Escape level size, overlap smoothing, intra offset.
  escLevelSize_ = pquant_ >= 8 ? 7 : pquant_ >= 4 ? 8 : pquant_ >= 2 ? 9 : 10;
  escRunSize_ = 6;
  overlapOn_ = !bPicture && pquant_ >= 9 ? 1 : 0;
  intraOffset_ = simpleMain && intraPicture && !overlapOn_ ? 0 : 128;

  // 5. The two-level quantiser.
  dquantFrame_ = 0;
  if (s.vc1Dquant != 0 && pquant_ < 31 && !(simpleMain && intraPicture)) {
    const int d = std::clamp(spread >> 1, 1, 7);
    altPquant_ = std::min(pquant_ + d, 31);
    dquantFrame_ = 15;
  } else if (s.vc1Dquant != 0 && simpleMain && intraPicture) {
    altPquant_ = pquant_;
  }

  // 6-9. Table indices from the picture statistics.
  const int64_t mbs = static_cast<int64_t>(mbw_) * mbh_;
  const int64_t total = picture->interCostSum;     // S
  const int64_t intraCost = picture->intraActivitySum;  // C
  const int64_t intraMbs = picture->intraMbCount;  // NI
  const int64_t fieldMbs = picture->fieldMbCount;  // NF
  const int64_t u = 2 * mbs * pquant_;
  if (!intraPicture && !interlacedFrame_) {
    cbpTab_ = total >= 95 * u ? 0 : total < 65 * u ? 3 : 2;
    mvTab_ = total >= 150 * u && 100 * intraMbs <= 25 * mbs ? 3 : 0;
  } else if (!intraPicture) {
    cbpTab_ = total >= 260 * u   ? 0
              : total >= 190 * u ? 1
              : total >= 130 * u ? 2
              : total >= 100 * u ? 3
              : total >= 40 * u  ? 5
                                 : 6;
    if (100 * intraMbs >= 75 * mbs) {
      mbModeTab_ = 0;
    } else if ((total < 75 * u && 10 * fieldMbs < mbs) || (total < 45 * u && 10 * fieldMbs < 6 * mbs)) {
      mbModeTab_ = 3;
    } else if (total >= 85 * u && 100 * fieldMbs < 5 * mbs) {
      mbModeTab_ = 1;
    } else {
      mbModeTab_ = 2;
    }
    mvTab_ = 3;
    twoMvBpTab_ = 3;
  }
  transDcTab_ = intraCost < 80 * DcStep(pquant_) * intraMbs ? 0 : 1;
  if (intraPicture) {
    const int64_t t = (2 * pquant_ + 1) * intraMbs;
    if (intraCost >= 375 * t && pquant_ <= 8) {
      transAcFrm2_ = 0;
    } else if (intraCost >= 170 * t) {
      transAcFrm2_ = 2;
    } else if (intraCost < 5 * t && pquant_ > 8) {
      transAcFrm2_ = 0;
    } else {
      transAcFrm2_ = 1;
    }
    if (intraCost >= 240 * t && pquant_ <= 8) {
      transAcFrm_ = 0;
    } else if (intraCost >= 160 * t) {
      transAcFrm_ = 2;
    } else if (intraCost < 30 * t && pquant_ > 8) {
      transAcFrm_ = 0;
    } else {
      transAcFrm_ = 1;
    }
  } else {
    if (total >= 100 * u && pquant_ <= 8) {
      transAcFrm_ = 0;
    } else if (total >= (50 - pquant_) * 2 * u) {
      transAcFrm_ = 2;
    } else if (total < 10 * u && pquant_ > 8) {
      transAcFrm_ = 0;
    } else {
      transAcFrm_ = 1;
    }
    transAcFrm2_ = transAcFrm_;
  }

  // 10. Vector predictor limits.
  pullbackMaxX_ = 2 * codedWidth_ - 2;
  pullbackMaxY_ = 2 * codedHeight_ - 2;
  pullbackMin_ = -30;
  hybridThreshold_ = 16;
  if (QuarterPel()) {
    pullbackMaxX_ = 4 * codedWidth_ - 4;
    pullbackMaxY_ = 4 * codedHeight_ - 4;
    pullbackMin_ = -60;
    hybridThreshold_ = 32;
  }
  fastUvmc_ = interlacedFrame_ ? 0 : (s.vc1MvFlags >> 1) & 1;

  // 11. Coding sets: index 0 is the high-rate set up to pquant 8, else the low-motion set.
  const auto set = [&](int index, bool intra) {
    const int base = index == 0 ? (pquant_ <= 8 ? 6 : 2) : index == 1 ? 0 : 4;
    return base + (intra ? 0 : 1);
  };
  lumaAcSet_ = set(transAcFrm2_, true);
  otherAcSet_ = set(transAcFrm_, false);
}

}  // namespace orx::venc
