/*
 * Answers the encoder's rate control calls from fixed values or from callbacks a test sets, and
 * records what it is asked. StartPicture fixes the picture index and GetRowQuant the row's
 * quantiser; the macroblock calls reuse both, so they must come in that order.
 */
#include "tests/venc/mbenc/test_rate_control.h"

namespace orx::venc::test {

void TestRateControl::Log(int row, int column) {
  if (encoder != nullptr) bitLog.push_back({picture_, row, column, encoder->GetPictureBits()});
}

void TestRateControl::StartGop(CPicture*, uint32_t, uint32_t) { ++gopStarts; }

int TestRateControl::CheckVbv(CPicture*) { return vbvDelay; }

void TestRateControl::StartPicture(CPicture* picture) {
  picture_ = pictures++;
  picture->qScaleType = qScaleType;
  picture->intraVlcFormat = intraVlcFormat;
  picture->alternateScan = alternateScan;
  // The H.264 loop's mode penalties read the picture's quantiser; the estimator tests on this
  // controller compare with paths that leave it unset.
  if (picture->settings != nullptr && picture->settings->codec == CODEC_H264) {
    picture->stats.quantiser = static_cast<float>(quantiser);
  }
  // Runs after the defaults are copied, so the callback can replace them, but before the MPEG-1
  // reset, which it cannot undo.
  if (pictureFlags) pictureFlags(picture_, picture);
  // MPEG-1 has no q_scale_type, intra_vlc_format or alternate_scan.
  if (picture->settings != nullptr && picture->settings->codec == CODEC_MPEG1) {
    picture->qScaleType = picture->intraVlcFormat = picture->alternateScan = 0;
  }
  Log(-1, -1);
}

void TestRateControl::EndPicture(CPicture*) {
  ++endPictures;
  Log(-1, -1);
  // The reading above is taken first, so it excludes these bytes. A nonzero count needs encoder
  // set.
  for (int i = 0; i < stuffingBytes; ++i) encoder->PutBits(0, 8);
}

int TestRateControl::GetRowQuant(MBCodingState* position) {
  Log(position->mbY, -1);
  rowQuant_ = rowQuantiser ? rowQuantiser(picture_, position->mbY) : quantiser;
  rowQuantisers.push_back(rowQuant_);
  const int bIndex = position->picture->pictureType == PICTURE_B ? rowQuant_ : 0;
  position->interThreshold = 8 * rowQuant_ + 1 + bIndex;
  position->rowThreshold =
      rowThreshold ? rowThreshold(picture_, position->mbY, rowQuant_) : 8 * rowQuant_ + 32;
  return rowQuant_;
}

void TestRateControl::UpdateMbQuant(MBInfo*, MBCodingState* position) {
  Log(position->mbY, position->mbX);
  const Position at{picture_, position->mbY, position->mbX, position->picture->displayNumber};
  const int q = macroblockQuantiser ? macroblockQuantiser(at) : rowQuant_;
  position->mbQuant = q;
  const int bIndex = position->picture->pictureType == PICTURE_B ? rowQuant_ : 0;
  // The B picture term stays the row's quantiser even when the macroblock's differs: q 10 in a row
  // of 8 gives 80 + 1 + 8 = 89.
  position->interThreshold = interThreshold ? interThreshold(at, q) : 8 * q + 1 + bIndex;
  // Keyed by coding order, not display number.
  position->overflow = overflow.count({picture_, position->mbY, position->mbX}) ? 1 : 0;
}

void TestRateControl::AccumulateMb(MBInfo*) { ++accumulated; }

int TestRateControl::GetActivityQuant(CPicture* picture, bool, int* spread) {
  if (spread) *spread = activitySpread ? activitySpread(*picture) : 0;
  // The answer is twice the quantiser: 8 returns 16.
  return 2 * (activityQuantiser ? activityQuantiser(*picture) : quantiser);
}

void ScatterQuantisersAndOverflow(TestRateControl& rc, int pictures) {
  rc.macroblockQuantiser = [](const TestRateControl::Position& at) {
    // The remainder is 0 to 28, so values run from 2 to 30; picture 0, row 1, column 2 gives 2 +
    // 13 = 15.
    return 2 + (at.row * 7 + at.column * 3 + at.picture) % 29;
  };
  for (int picture = 0; picture < pictures; ++picture) {
    // Row and column pairs repeat only after 198 steps, so the 40 positions are distinct; i = 4
    // gives row 2, column 6.
    for (int i = 0; i < 40; ++i) rc.overflow.insert({picture, (i * 5) % 18, (i * 7) % 22});
  }
}

}  // namespace orx::venc::test
