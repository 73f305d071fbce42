// VC-1 stream headers: the advanced-profile sequence and entry-point headers (in-stream headers
// only), the simple/main sequence header in its in-stream form, the picture headers of every
// profile with the motion-vector range, BFRACTION and the end of a picture.
#include <algorithm>
#include <cassert>
#include <cmath>

#include "platform/debug_output.h"
#include "venc/mbenc/mb_encoder_vc1.h"
#include "venc/mbenc/vc1_display_extension.h"

namespace orx::venc {
namespace {

constexpr uint32_t kStartCodeSequence = 0x0000010F;
constexpr uint32_t kStartCodeEntryPoint = 0x0000010E;
constexpr uint32_t kStartCodeFrame = 0x0000010D;

// FRMRTQ_POSTPROC: (the frame rate rounded, halves to even, minus 2) / 4, clamped to 0..7.
uint32_t FrameRateQ(const EncoderSettings& s) {
  const int rate = static_cast<int>(std::nearbyint(SequenceFrameRate(s)));
  return static_cast<uint32_t>(std::clamp((rate - 2) >> 2, 0, 7));
}

// BITRTQ_POSTPROC from the peak rate, as the codec-private header carries it (a stream whose
// two copies of the header disagreed would leave a reader to guess which holds).
uint32_t BitRateQ(const EncoderSettings& s) {
  return static_cast<uint32_t>(std::clamp(s.maxBitRate / 64000, 0, 31));
}

// The TRANSACFRM family: 0 as 0, 1 as 10, 2 as 11.
void PutTableIndex(CMBEncoder_WMV9& e, int index) {
  if (index == 0) {
    e.PutBits(0, 1);
  } else {
    e.PutBits(index == 1 ? 2 : 3, 2);
  }
}

}  // namespace

uint32_t CMBEncoder_WMV9::SimpleMainSequenceWord() const {
  const EncoderSettings& s = *settings_;
  uint32_t w = 0;
  int bits = 0;
  const auto put = [&](uint32_t value, int n) {
    w = (w << n) | value;
    bits += n;
  };
  put(static_cast<uint32_t>(Profile() >> 4), 2);  // PROFILE
  put(0, 2);                                      // RES_SM
  put(FrameRateQ(s), 3);                          // FRMRTQ_POSTPROC
  put(BitRateQ(s), 5);                            // BITRTQ_POSTPROC
  put(s.loopFilter ? 1 : 0, 1);                   // LOOPFILTER
  put(0, 1);                                      // RES_X8
  put(0, 1);                                      // MULTIRES
  put(1, 1);                                      // RES_FASTTX
  put((s.vc1MvFlags >> 1) & 1, 1);                // FASTUVMC
  put(s.vc1MvFlags & 1, 1);                       // EXTENDED_MV
  put(static_cast<uint32_t>(s.vc1Dquant & 3), 2);  // DQUANT
  put(0, 1);                                      // VSTRANSFORM
  put(0, 1);                                      // RES_TRANSTAB
  put(1, 1);                                      // OVERLAP
  put(0, 1);                                      // SYNCMARKER
  put(0, 1);                                      // RANGERED
  put(static_cast<uint32_t>(std::clamp(s.anchorDistance - 1, 0, 7)), 3);  // MAXBFRAMES
  put(2, 2);                                      // QUANTIZER: non-uniform, explicit
  put(0, 1);                                      // FINTERPFLAG
  put(1, 1);                                      // RES_RTM_FLAG
  assert(bits == 32);
  return w;
}

int CMBEncoder_WMV9::HeaderHeight() const { return Vc1HeaderSizeOf(*settings_).height; }

void CMBEncoder_WMV9::WriteSequenceHeader(CPicture*) {
  const EncoderSettings& s = *settings_;
  if (!s.vc1Advanced) return;
  if (!Advanced()) {
    // The simple/main form: a zero byte, the start code, the 32-bit header, a stop bit.
    PutBits(0, 8);
    BeginEscapedUnit(kStartCodeSequence);
    PutBits(SimpleMainSequenceWord(), 32);
    PutTrailingBits();
    return;
  }
  const bool progressive = s.progressiveSequence != 0;
  BeginEscapedUnit(kStartCodeSequence);
  PutBits(3, 2);                                             // PROFILE
  PutBits(static_cast<uint32_t>(s.profileLevel & 7), 3);     // LEVEL
  PutBits(1, 2);                                             // COLORDIFF_FORMAT
  PutBits(FrameRateQ(s), 3);                                 // FRMRTQ_POSTPROC
  PutBits(BitRateQ(s), 5);                                   // BITRTQ_POSTPROC
  PutBits(1, 1);                                             // POSTPROCFLAG
  const Vc1HeaderSize size = Vc1HeaderSizeOf(s);
  PutBits(static_cast<uint32_t>(size.width / 2 - 1), 12);   // MAX_CODED_WIDTH
  PutBits(static_cast<uint32_t>(size.height / 2 - 1), 12);  // MAX_CODED_HEIGHT
  PutBits(progressive ? 0 : 1, 1);                           // PULLDOWN
  PutBits(progressive ? 0 : 1, 1);                           // INTERLACE
  PutBits(0, 1);                                             // TFCNTRFLAG
  PutBits(0, 1);                                             // FINTERPFLAG
  PutBits(1, 1);                                             // RESERVED
  PutBits(0, 1);                                             // PSF: whole frames (decoders refuse segmented ones)
  for (const Vc1HeaderField& f : Vc1DisplayExtensionFields(s)) PutBits(f.value, f.bits);  // DISPLAY_EXT ...
  PutBits(0, 1);                                             // HRD_PARAM_FLAG
  PutTrailingBits();
}

void CMBEncoder_WMV9::WriteGopHeader(CPicture* picture) {
  const EncoderSettings& s = *settings_;
  if (!Advanced() || !s.vc1Advanced) return;
  // An entry point follows every sequence header (a sequence header alone is no random access
  // point): an open GOP whose leading B pictures refer to the previous GOP says so with
  // CLOSED_ENTRY 0.
  const bool closed = picture->closedGop != 0 || picture->displayNumber == 0 || s.anchorDistance <= 1;
  BeginEscapedUnit(kStartCodeEntryPoint);
  PutBits(0, 1);                                          // BROKEN_LINK
  PutBits(closed ? 1 : 0, 1);                             // CLOSED_ENTRY
  PutBits(0, 1);                                          // PANSCAN_FLAG
  PutBits(0, 1);                                          // REFDIST_FLAG
  PutBits(s.loopFilter ? 1 : 0, 1);                       // LOOPFILTER
  PutBits((s.vc1MvFlags >> 1) & 1, 1);                    // FASTUVMC
  PutBits(s.vc1MvFlags & 1, 1);                           // EXTENDED_MV
  PutBits(static_cast<uint32_t>(s.vc1Dquant & 3), 2);     // DQUANT
  PutBits(0, 1);                                          // VSTRANSFORM
  PutBits(1, 1);                                          // OVERLAP
  PutBits(2, 2);                                          // QUANTIZER
  PutBits(0, 1);                                          // CODED_SIZE_FLAG
  if (s.vc1MvFlags & 1) PutBits(0, 1);                    // EXTENDED_DMV
  PutBits(0, 1);                                          // RANGE_MAPY_FLAG
  PutBits(0, 1);                                          // RANGE_MAPUV_FLAG
  PutTrailingBits();
}

void CMBEncoder_WMV9::WriteVopDquant() {
  if (dquantFrame_ == 0) {
    PutBits(0, 1);  // DQUANTFRM
    return;
  }
  PutBits(0xF, 4);  // DQUANTFRM 1, DQPROFILE all macroblocks, DQBILEVEL 1
  const int diff = altPquant_ - pquant_ - 1;
  if (diff >= 0 && diff <= 6) {
    PutBits(static_cast<uint32_t>(diff), 3);  // PQDIFF
  } else {
    PutBits(7, 3);
    PutBits(static_cast<uint32_t>(altPquant_), 5);  // ABSPQ
  }
}

namespace {

// Smallest exponent f with 4 << f at least the extent.
int RangeExponentExtent(int extent) {
  int f = 0;
  while ((4 << f) < extent && f < 12) ++f;
  return 4 << f;
}

}  // namespace

void CMBEncoder_WMV9::WriteMvRange(CPicture* picture) {
  const bool quarter = QuarterPel();
  // The extent the vectors need: the estimator's ranges, and the vectors the picture holds (a
  // vector of +extent does not fit: the decoder wraps vectors into -extent .. extent - 1).
  int needX = 0, needY = 0;
  int needBX = 0, needBY = 0;
  const auto need = [](int v) { return v >= 0 ? v + 1 : -v; };
  const size_t count = static_cast<size_t>(mbw_) * mbh_;
  for (size_t i = 0; i < count; ++i) {
    const MBInfo& mb = picture->mbInfo[i];
    if (mb.flags & MBINFO_INTRA) continue;
    needX = std::max(needX, need(mb.mv[0].forward.x));
    needY = std::max(needY, need(mb.mv[0].forward.y));
    needBX = std::max(needBX, need(mb.mv[0].backward.x));
    needBY = std::max(needBY, need(mb.mv[0].backward.y));
  }
  needX = std::max(needX, picture->maxForwardX);
  needY = std::max(needY, picture->maxForwardY);
  int x = RangeExponentExtent(needX);
  int y = RangeExponentExtent(needY);
  if (pictureType_ == PICTURE_P) {
    lastPRangeX_ = x;
    lastPRangeY_ = y;
  } else if (pictureType_ == PICTURE_B) {
    x = std::max({x, RangeExponentExtent(std::max(needBX, picture->maxBackwardX)), lastPRangeX_});
    y = std::max({y, RangeExponentExtent(std::max(needBY, picture->maxBackwardY)), lastPRangeY_});
  }
  const int unit = quarter ? 2 : 1;  // quarter-pel extents are twice the half-pel ones
  int code;
  if (x <= 128 * unit && y <= 64 * unit) {
    code = 0;
  } else if (x <= 256 * unit && y <= 128 * unit) {
    code = 1;
  } else if (x <= 1024 * unit && y <= 256 * unit) {
    code = 2;
  } else {
    code = 3;
  }
  static constexpr int kEscX[4] = {8, 9, 11, 12};
  static constexpr int kEscY[4] = {7, 8, 9, 10};
  mvEscBitsX_ = kEscX[code] + (quarter ? 1 : 0);
  mvEscBitsY_ = kEscY[code] + (quarter ? 1 : 0);
  static constexpr uint32_t kCodes[4] = {0, 2, 6, 7};
  static constexpr int kLengths[4] = {1, 2, 3, 3};
  PutBits(kCodes[code], kLengths[code]);
}

void CMBEncoder_WMV9::WritePictureHeader(CPicture* picture, int) {
  ChoosePictureParams(picture);
  const EncoderSettings& s = *settings_;
  const bool advanced = Advanced();
  const bool extendedMv = (s.vc1MvFlags & 1) != 0;
  mvEscBitsX_ = QuarterPel() ? 9 : 8;
  mvEscBitsY_ = QuarterPel() ? 8 : 7;
  if (!advanced) {
    PutBits(static_cast<uint32_t>(picture->displayNumber & 3), 2);  // FRMCNT
    if (s.anchorDistance <= 1) {
      PutBits(pictureType_ == PICTURE_P ? 1 : 0, 1);  // PTYPE
    } else if (pictureType_ == PICTURE_P) {
      PutBits(1, 1);
    } else {
      PutBits(pictureType_ == PICTURE_I ? 1 : 0, 2);
    }
    if (pictureType_ == PICTURE_B) WriteBFraction(picture);
    if (pictureType_ == PICTURE_I) PutBits(0, 7);  // BF
  } else {
    BeginEscapedUnit(s.vc1Advanced ? kStartCodeFrame : 0xFFFFFFFF);
    if (s.progressiveSequence == 0) {
      // FCM: 10 interlaced frame, 0 progressive frame (field pictures are never written).
      PutBits(interlacedFrame_ ? 2 : 0, interlacedFrame_ ? 2 : 1);
    }
    if (pictureType_ == PICTURE_I) {
      PutBits(6, 3);  // PTYPE 110
    } else if (pictureType_ == PICTURE_P) {
      PutBits(0, 1);
    } else {
      PutBits(2, 2);
    }
    if (s.progressiveSequence == 0) {
      PutBits(picture->topFieldFirst ? 1 : 0, 1);     // TFF
      PutBits(picture->repeatFirstField ? 1 : 0, 1);  // RFF
    }
    PutBits(roundingControl_ & 1, 1);  // RNDCTRL
    if (s.progressiveSequence == 0) PutBits(interlacedFrame_ ? 0 : 1, 1);  // UVSAMP
    // BFRACTION: here in a progressive frame, after POSTPROC in an interlaced frame.
    if (pictureType_ == PICTURE_B && !interlacedFrame_) WriteBFraction(picture);
  }

  PutBits(static_cast<uint32_t>(pqindex_), 5);  // PQINDEX
  if (pqindex_ <= 8) PutBits(0, 1);             // HALFQP
  if (advanced) {
    PutBits(1, 2);  // POSTPROC
    if (pictureType_ == PICTURE_I) {
      if (interlacedFrame_) PutBits(0, 5);  // FIELDTX bitplane, raw
      PutBits(0, 5);  // ACPRED bitplane, raw
      if (pquant_ <= 8) PutBits(0, 1);  // CONDOVER
    }
    // Decoders read an interlaced B frame's BFRACTION here: one written after UVSAMP is taken
    // for the quantiser, which then decodes every block at the wrong scale.
    if (pictureType_ == PICTURE_B && interlacedFrame_) WriteBFraction(picture);
  }
  if (extendedMv) {
    if (!advanced && pictureType_ == PICTURE_I) {
      PutBits(0, 1);
      lastPRangeX_ = lastPRangeY_ = 0;
    } else if (pictureType_ != PICTURE_I) {
      WriteMvRange(picture);
    }
  }
  if (pictureType_ == PICTURE_P && interlacedFrame_) {
    PutBits(0, 2);  // 4MVSWITCH 0, INTCOMP 0
  } else if (pictureType_ == PICTURE_P) {
    const bool quarter = QuarterPel();
    if (pquant_ <= 12) {
      PutBits(quarter ? 1 : 0, quarter ? 1 : 4);  // MVMODE: 1-MV (1) or half-pel bilinear (0000)
    } else {
      PutBits(quarter ? 1 : 1, quarter ? 2 : 1);  // 01 or 1
    }
  } else if (pictureType_ == PICTURE_B) {
    // MVMODE; an interlaced frame has INTCOMP 0 in its place.
    PutBits(QuarterPel() && !interlacedFrame_ ? 1 : 0, 1);
    PutBits(0, 5);  // DIRECTMB bitplane, raw
  }
  if (pictureType_ != PICTURE_I) {
    PutBits(0, 5);  // SKIPMB bitplane, raw
    if (interlacedFrame_) {
      PutBits(static_cast<uint32_t>(mbModeTab_), 2);   // MBMODETAB
      PutBits(static_cast<uint32_t>(mvTab_), 2);       // IMVTAB
      PutBits(static_cast<uint32_t>(cbpTab_), 3);      // ICBPTAB
      PutBits(static_cast<uint32_t>(twoMvBpTab_), 2);  // 2MVBPTAB
      if (pictureType_ == PICTURE_B) PutBits(0, 2);    // 4MVBPTAB
    } else {
      PutBits(static_cast<uint32_t>(mvTab_), 2);   // MVTAB
      PutBits(static_cast<uint32_t>(cbpTab_), 2);  // CBPTAB
    }
    if (s.vc1Dquant != 0) WriteVopDquant();
  }
  PutTableIndex(*this, transAcFrm_);
  if (pictureType_ == PICTURE_I) PutTableIndex(*this, transAcFrm2_);
  PutBits(static_cast<uint32_t>(transDcTab_), 1);
  if (advanced && pictureType_ == PICTURE_I && s.vc1Dquant != 0) WriteVopDquant();
  state_.lastQuant = pquant_;
}

int CMBEncoder_WMV9::WriteBFraction(CPicture* picture) {
  const int m = settings_->anchorDistance;
  const int numerator =
      picture->forwardRef != nullptr ? picture->displayNumber - picture->forwardRef->displayNumber : 1;
  Vc1Code code;
  int scale = 0;
  const bool found = m >= 2 && m <= 8 && Vc1BFractionCode(numerator, m, &code, &scale);
  assert(found);
  if (!found) return -1;
  PutBits(code.code, code.length);
  bfraction_ = static_cast<int>(code.code);
  bScaleFactor_ = scale;
  return bfraction_;
}

void CMBEncoder_WMV9::WriteSequenceEnd() {}

void CMBEncoder_WMV9::FinishPictureBits() {
  if (Advanced()) {
    PutTrailingBits();
  } else {
    // Zero bits to the next byte boundary, and a whole zero byte when the last macroblock
    // ended on one: decoders read a bit past the last skipped macroblock, and a picture
    // without it decodes as damaged.
    PutBits(0, 1);
    AlignToByte();
  }
}

void CMBEncoder_WMV9::PutStartCode(int suffix, bool longPrefix) {
  if (longPrefix) PutBits(0, 8);
  BeginEscapedUnit(0x00000100u | static_cast<uint32_t>(suffix & 0xFF));
}

void CMBEncoder_WMV9::PutTrailingBits() {
  PutBits(1, 1);
  AlignToByte();
}

}  // namespace orx::venc
