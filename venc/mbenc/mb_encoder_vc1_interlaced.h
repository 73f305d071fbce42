#pragma once
// The VC-1 macroblock encoder for interlaced sequences (advanced profile only). A picture marked
// progressive is coded as a progressive frame by CMBEncoder_WMV9; every other picture as an
// interlaced frame picture (never as two field pictures), whose macroblocks are frame or field
// macroblocks as motion estimation marked them (MBINFO_FIELD). A field macroblock is coded with
// a field transform of its samples or residual and one frame vector; two field vectors are
// never written.
//
// Files: vc1_interlaced_picture.cpp (the picture loop, the loop filter within each field and
// the border padding in line pairs), vc1_interlaced_macroblock.cpp (the interlaced macroblock
// layer, the vector differential and the vector predictors). The headers, picture parameters,
// block coding and reconstruction are CMBEncoder_WMV9's, which handle field macroblocks.
#include <cstdint>
#include <vector>

#include "venc/mbenc/mb_encoder_vc1.h"

namespace orx::venc {

class CMBEncoder_WMVAI : public CMBEncoder_WMV9 {
 public:
  CMBEncoder_WMVAI() = default;

  void EncodePictureBody(CPicture* picture) override;
  void SetContext(uint8_t* context) override;
  void WriteMacroblock(MBInfo* mb, int cbp, int mbX) override;

  // ---- macroblock layer (vc1_interlaced_macroblock.cpp) ----
  // The interlaced MVDATA of vector - predictor (never a zero differential).
  void PutInterlacedMvDifferential(PackedMV vector, PackedMV predictor);
  // The predictor of the vector of `direction` (0 forward, 1 backward) of the macroblock at
  // column mbX of the current row: the median of the left, above and above-right (above-left
  // on the last column) neighbours that are not intra, or the only one of them.
  PackedMV PredictMvInterlaced(const MBInfo* mb, int mbX, int direction) const;
  // The same neighbours split by the field their vectors point into (the vertical component's
  // bit 2): the median of three of one field, else the first of the larger group (the same
  // field on a tie). What a one-way B macroblock leaves as its vector of the other direction.
  PackedMV PredictMvFieldParity(const MBInfo* mb, int mbX, int direction) const;

  // ---- picture loop (vc1_interlaced_picture.cpp) ----
  // The loop filter of one macroblock row of an interlaced frame, each field on its own.
  void DeblockRowInterlaced(CPicture* picture, int row);

 private:
  void EncodeInterlacedFrame(CPicture* picture);
  // Pads a finished row; the top and bottom borders repeat the first and last line pair.
  void PadInterlacedRow(CPicture* picture, int row);
  void WriteInterlacedP(MBInfo* mb, int cbp, int mbX);
  void WriteInterlacedB(MBInfo* mb, int cbp, int mbX);
  // After SKIPMB 0: mode I, FIELDTX, CBPPRESENT, ICBPCY, ACPRED and MQDIFF.
  void WriteInterlacedIntra(const MBInfo* mb, int cbp);
  void PutMode(int mode);
  void PutInterlacedCbp(int cbp);
  // The vector of `direction` a neighbour offers the predictors, or false when it offers none.
  bool CandidateMv(const MBInfo* mb, int mbX, int dx, int dy, int direction, PackedMV* v) const;
  // The B-picture direct vector of `direction` for the macroblock at (mbX, mbY).
  PackedMV InterlacedDirectMv(int mbX, int mbY, int direction) const;

  // B pictures: for every macroblock of the current and the previous row, its vector of the
  // direction it does not use (filled by one-way macroblocks), by row parity.
  std::vector<PackedMV> bMvPredRows_[2];
};

}  // namespace orx::venc
