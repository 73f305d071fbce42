#pragma once
// The VC-1 macroblock encoder (CodecCode 4) for progressive sequences: simple and main profile
// pictures without start codes, advanced profile pictures as escaped units (with sequence,
// entry-point and frame start codes when the settings ask for in-stream headers). It derives
// from the MPEG-4 H.263 class and appends its own context after the MPEG-4 context, reusing the
// MPEG-4 DC and AC prediction stores. Its headers, picture parameters and macroblock coding also
// serve the interlaced frames of CMBEncoder_WMVAI (mb_encoder_vc1_interlaced.h): field
// macroblocks (MBINFO_FIELD) are read and reconstructed field by field there.
//
// Files: vc1_headers.cpp (sequence, entry-point and picture headers), vc1_picture_params.cpp
// (the per-picture choices), vc1_vlc.cpp (coefficient, DC, vector and pattern codes),
// vc1_coding.cpp (motion compensation, intra prediction, coding and reconstruction),
// vc1_macroblock.cpp (macroblock layer and vector prediction), vc1_picture.cpp (picture loop,
// overlap smoothing and the loop filter).
#include <cstdint>
#include <vector>

#include "venc/dsp/coefficient_mask.h"
#include "venc/dsp/cpu_features.h"
#include "venc/mbenc/mb_encoder_mpeg4.h"
#include "venc/mbenc/vc1_tables.h"

namespace orx::venc {

class CMBEncoder_WMV9 : public CMBEncoder_MPEG4_H263 {
 public:
  CMBEncoder_WMV9() = default;

  void EncodePictureBody(CPicture* picture) override;
  void WriteSequenceHeader(CPicture* picture) override;
  void WriteGopHeader(CPicture* picture) override;
  void WritePictureHeader(CPicture* picture, int vbvDelay) override;
  void WriteSequenceEnd() override;
  void InitTables() override;
  uint32_t GetContextSize() override;
  void SetContext(uint8_t* context) override;
  int CodeIntraMB(MBInfo* mb) override;
  int CodeInterMB(MBInfo* mb) override;
  void ReconstructIntraMB(uint8_t* dstLuma, uint8_t* dstChroma, MBInfo* mb) override;
  void ReconstructInterMB(uint8_t* dstLuma, uint8_t* dstChroma, MBInfo* mb, int cbp) override;
  void WriteMacroblock(MBInfo* mb, int cbp, int mbX) override;
  // Writes the BFRACTION code of a B picture; sets bfraction_ and bScaleFactor_; answers the
  // code (-1 when the picture's position has no code).
  virtual int WriteBFraction(CPicture* picture);

  // ---- headers (vc1_headers.cpp) ----
  // The simple/main sequence header as the four STRUCT_C bytes (also what the in-stream form
  // carries after its start code).
  uint32_t SimpleMainSequenceWord() const;
  // A zero-bit-terminated end of the picture: advanced a 1 and zeros, else zeros, to the byte.
  void FinishPictureBits();
  // Starts an escaped unit with 0x000001 and the suffix (longPrefix: one zero byte more).
  void PutStartCode(int suffix, bool longPrefix);
  // A 1 bit, then zero bits to the byte boundary.
  void PutTrailingBits();

  // ---- picture parameters (vc1_picture_params.cpp) ----
  void ChoosePictureParams(CPicture* picture);

  // ---- entropy coding (vc1_vlc.cpp) ----
  // Levels of `block` (coefficient layout) in scan order from position `first` to `last`.
  void PutBlockCoefficients(const int16_t* block, const uint8_t* scan, int first, int last,
                            int set);
  // The same for the levels at the scan positions of the mask `coded` (bit p: position p, none
  // below `first`; `last` ends the block), all of them non-zero.
  void PutBlockLevels(const int16_t* block, const uint8_t* scan, int first, uint64_t coded, int last,
                      int set);
  // A level that has no table entry: escape mode 1 or 2 beyond the entries, or mode 3.
  void PutEscapedLevel(const AcCodeTable& table, int run, int level, bool isLast);
  void PutDcDifferential(int difference, int quantiser, bool chroma);
  // The vector of `direction` (0 forward, 1 backward) minus its predictor; more: coded blocks or
  // further vector data follow.
  void PutMvDifferential(PackedMV vector, PackedMV predictor, bool more);
  // The MVDATA symbol of an intra macroblock of a P or B picture.
  void PutIntraMvMarker(bool coded);
  // The I-picture CBPCY to write for the actual pattern (luma bits predicted from neighbours).
  int PredictIntraCbp(int cbp, int mbX);

  // ---- macroblock coding (vc1_coding.cpp) ----
  static PackedMV ChromaMvHalfPel(PackedMV luma);
  static PackedMV ChromaMvQuarterPel(PackedMV luma, bool fastUvmc);
  // Fills the prediction buffers; answers the chroma vector the loop filter compares (before
  // the fast-chroma rounding, quarter chroma samples).
  PackedMV MotionCompensate(int mbX, const MBInfo* mb);
  // One direction's prediction of the macroblock at (x, y) from a reference.
  void PredictOneWay(const CPicture* reference, PackedMV v, int x, int y, uint8_t* const* prediction,
                     bool interpolatedBackward);
  int PredictIntraDcAc(int mbX, MBInfo* mb, int cbp);

  // ---- macroblock layer (vc1_macroblock.cpp) ----
  // Predictor of the vector of `direction` (0 forward, 1 backward; P pictures forward only) of a
  // macroblock from its neighbours; answers the hybrid code (0 none, 2 left, 3 above; P pictures
  // only) and the predictor to use.
  int PredictMvProgressive(const MBInfo* mb, int mbX, PackedMV* predictor, int direction = 0) const;
  // The direct-mode vector of `direction` of the B-picture macroblock at (mbX, mbY): the
  // co-located macroblock's forward vector scaled by the picture's fraction (zero when it is
  // intra), pulled back as a predictor is.
  PackedMV DirectMv(int mbX, int mbY, int direction) const;
  // The vector of `direction` that a neighbour at (mbX, mbY) of a B picture offers the vector
  // predictor: zero for an intra neighbour, its own vector of that direction, else its direct
  // vector.
  PackedMV NeighbourMv(const MBInfo& neighbour, int mbX, int mbY, int direction) const;

  // Picture parameters of the current picture (public for the tests).
  int pqindex_ = 1;
  int pquant_ = 1;
  int altPquant_ = 1;
  int dquantFrame_ = 0;
  int transAcFrm_ = 0;
  int transAcFrm2_ = 0;
  int transDcTab_ = 0;
  int cbpTab_ = 0;
  int mvTab_ = 0;
  int mbModeTab_ = 0;   // interlaced frames: MBMODETAB
  int twoMvBpTab_ = 0;  // interlaced frames: 2MVBPTAB
  int escSizesSent_ = 0;
  int escLevelSize_ = 7;
  int escRunSize_ = 6;
  int intraOffset_ = 128;
  int overlapOn_ = 0;
  int fastUvmc_ = 0;
  int pullbackMaxX_ = 0;
  int pullbackMaxY_ = 0;
  int pullbackMin_ = -30;
  int hybridThreshold_ = 16;
  int lumaAcSet_ = 6;
  int otherAcSet_ = 7;
  int mvEscBitsX_ = 8;
  int mvEscBitsY_ = 7;
  int lastPRangeX_ = 0;
  int lastPRangeY_ = 0;
  int bfraction_ = 0;
  int bScaleFactor_ = 128;
  // Levels limited to what escape mode 3 can carry (a debug statistic).
  int64_t limitedLevels_ = 0;

 protected:
  void SetupScanTables(CPicture* picture) override;

  // The code tables, looked up once per encoder (the process-wide lookup is guarded and too
  // slow for every code written).
  const Vc1Tables& Tables() {
    if (vc1Tables_ == nullptr) vc1Tables_ = &GetVc1Tables();
    return *vc1Tables_;
  }

  int Profile() const { return settings_->profileLevel & 0x30; }
  bool Advanced() const { return Profile() >= 0x30; }
  bool QuarterPel() const { return Advanced() && settings_->mpeg4StyleEstimator != 0; }
  int DcStep(int q) const;
  // Limits the levels of a block to what escape mode 3 carries at this picture's level size.
  void LimitLevels(int16_t* block);

  // Scans by scan position (coefficient index) and their inverses: 0 inter, 1 intra normal,
  // 2 intra from the left, 3 intra from the top, 4 interlaced frames.
  const Vc1Tables* vc1Tables_ = nullptr;

  alignas(16) uint8_t vc1Scans_[5][64] = {};
  alignas(16) uint8_t vc1ScanPositions_[5][64] = {};
  // The scan positions of a block's non-zero levels as a mask (bit p: position p) for a
  // positions table of vc1ScanPositions_ (dsp::NonzeroScanMask).
  dsp::NonzeroScanMaskFn nonzeroScanMask_ = dsp::ChooseNonzeroScanMask(dsp::GetCpuFeatures());
  int defaultScan_ = 1;
  int blockScanIndex_[6] = {};

  // Context (carved after the MPEG-4 context).
  uint8_t* cbpRows_ = nullptr;     // 2 rows of mbw + 1 bytes, the first byte the left border
  uint8_t* hEdgeMasks_ = nullptr;  // 2 rows of mbw bytes
  uint8_t* vEdgeMasks_ = nullptr;
  PackedMV* chromaMvRows_ = nullptr;  // 2 rows of mbw vectors
  // The current picture is an interlaced frame (a picture of an interlaced sequence not marked
  // progressive): field macroblocks, the interlaced scan and macroblock layer.
  bool interlacedFrame_ = false;

  // Overlap smoothing: 16-bit samples (before the offset) of the intra macroblocks of the
  // current and the previous macroblock row, planar (luma width x 16, each chroma plane
  // width/2 x 8).
  std::vector<int16_t> overlapRows_[2];
  // The backward prediction of an interpolated macroblock (16x16 luma, interleaved chroma).
  alignas(16) uint8_t bidirLuma_[256] = {};
  alignas(16) uint8_t bidirChroma_[128] = {};

  void WriteBlocks(const MBInfo* mb, int cbp);
  void PutMqdiff();
  // The macroblock's quantiser: where the rate control asks for a change, the picture's
  // PQUANT or ALTPQUANT, whichever is nearer; PQUANT alone without DQUANT.
  void ChooseMbQuant(MBInfo* mb);
  // BMVTYPE of a B macroblock (direction 0 forward, 1 backward, 2 interpolated): the direction
  // nearer in time takes the short code.
  void PutBmvType(int direction);
  // Overlap smoothing of the intra macroblocks of a row (every vertical edge between intra
  // blocks, then in progressive pictures the horizontal ones), then their store.
  void SmoothOverlapRow(CPicture* picture, int row);
  void StoreOverlapRows(CPicture* picture, int row);
  void PadVc1Row(CPicture* picture, int row);
  // The picture height the advanced profile's sequence header gives (decoders show and predict
  // from it): the picture's own, even; an interlaced sequence of an odd count of macroblock rows
  // is coded in whole macroblock pairs and gives their height.
  int HeaderHeight() const;
  uint8_t* CbpRow(int row) { return cbpRows_ + (row & 1) * (mbw_ + 1); }
  // ---- what the progressive and interlaced picture loops share ----
  // Codes and writes one macroblock. In a coded picture: its quantiser, then intra with DC and
  // AC prediction, or motion compensated inter (no residual once the bits have overflowed). In
  // a repeat picture: the previous quantiser and zero vectors, predicted only when
  // `predictUncoded`. Answers the coded block pattern; the chroma vector of a predicted
  // macroblock goes to *chromaMv.
  int CodeAndWriteMacroblock(int mbX, MBInfo* mb, bool intra, bool code, bool predictUncoded,
                             PackedMV* chromaMv);
  // The reconstruction statistics of every macroblock of the finished picture.
  void AccumulatePictureReconStats(CPicture* picture);

 private:
  void WriteVopDquant();
  void WriteBMacroblock(MBInfo* mb, int cbp, int mbX);
  // After the skip bit: the intra macroblock of a P or B picture (its marker, ACPRED, CBPCY and
  // MQDIFF).
  void WriteIntraOfInterPicture(const MBInfo* mb, int cbp);
  void PutPCbp(int cbp);
  // Clamps a predicted vector so that the block it points at stays within reach of the picture.
  PackedMV PullBack(PackedMV v, int mbX, int mbY, bool bPredictor) const;
  void WriteMvRange(CPicture* picture);
  void ComputeDeblockMasks(int mbX, int cbp, PackedMV chromaMv, bool intra);
  void DeblockRowIntra(CPicture* picture, int row);
  void DeblockRowInter(CPicture* picture, int row);
};

}  // namespace orx::venc
