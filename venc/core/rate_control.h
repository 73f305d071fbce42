#pragma once
// Rate control and the VBV model of one video encoder: picture, row and macroblock quantisers
// that keep the stream at its bit rate without emptying or overfilling the decoder buffer, and
// the vbv_delay of every picture. Three modes: constant rate (0), variable rate (1) and a fixed
// quantiser (a negative mode whose negation is the quantiser).
#include <cstdint>
#include <vector>

#include "venc/common/encoder_settings.h"
#include "venc/common/picture.h"
#include "venc/mbenc/mb_coding_state.h"
#include "venc/common/rate_control_interface.h"

namespace orx::venc {

// What the controller reads and writes of the macroblock encoder's bit writer.
class IRateControlOutput {
 public:
  // Bits of the current picture so far (headers included).
  virtual int64_t PictureBits() = 0;
  // All bits of the stream so far.
  virtual int64_t StreamBits() = 0;
  // Appends bits to the picture (zero-byte stuffing).
  virtual void PutBits(uint32_t value, int bits) = 0;
  // Appends a filler unit of at least `bytes` bytes where the stream syntax has one; false,
  // with nothing written, where it has none.
  virtual bool PutFillerData(int64_t bytes) = 0;

 protected:
  ~IRateControlOutput() = default;
};

// The encoder's statistics words the controller keeps.
struct RateControlStatistics {
  uint32_t vbvUnderflows;
  uint32_t stuffingBytes;
  // P and B pictures that took more than a picture's share of the rate at the largest
  // quantiser: the rate asked for is beyond what the encoder can reach for this picture size.
  uint32_t ceilingOvershoots;
  uint32_t reserved[2];
};

// A row decision: the code to write, and the words for the coding position.
struct RowQuantDecision {
  int code;
  int quantWord;  // 8q + the add value (the inter threshold word)
  int rowWord;  // 8q + 32 (the row threshold word)
};

// A macroblock decision.
struct MbQuantDecision {
  int code;
  int quantWord;  // 8q + the add value
  bool panic;  // the picture's bits passed panic level B
};

// Flag bit: the controller serves a band of rows (count in bits 24-31, first row in bits 0-7).
inline constexpr uint32_t RATE_CONTROL_BAND = 1u << 22;

// What a band's macroblocks spent of a picture, and, summed over the bands, of the whole
// picture: the band driver gathers the bands' counts and gives every band the sums before the
// picture ends.
struct RateControlTally {
  int64_t pictureBits = 0;  // the picture's bits (headers and slices, byte-aligned)
  int64_t streamBits = 0;  // the stream's bits up to the end of the picture
  double quantSum = 0;  // of the macroblocks below the panic levels
  int quantCount = 0;
  bool quantChanged = false;
};

class CRateControl final : public IRateControl {
 public:
  CRateControl() = default;

  // The decoder-buffer fullness, as a fraction of the buffer, at which a controller starts whose
  // stream continues one another encoder started (EncoderSettings::continuesStream).
  static constexpr double kContinuingFullness = 0.6;
  // The level at which every group of a joined stream ends (EncoderSettings::joinedStream),
  // and so where a continuing encoder of such a stream starts its buffer.
  static constexpr double kJoinedFullness = 0.75;
  // A joined stream's group plans to end this fraction of the buffer above kJoinedFullness:
  // the stuffing of its last picture holds groups that would end above the level at it, so
  // aiming at the level itself left the groups' ends below it on average, and the joined
  // stream's level drifted down by that at every batch.
  static constexpr double kJoinedPlanAbove = 0.02;
  // How far below kJoinedFullness a joined stream's buffer may be while the quantiser rules still
  // count the bits the last group end stuffed (the first picture of a group starts a little
  // below the level, its decoding time rounded down).
  static constexpr double kJoinedSurplusBand = 0.02;
  // While they count it, a picture's quantiser stays at least this share of the one its group's
  // bit plan gives.
  static constexpr double kJoinedSurplusPlanShare = 0.75;

  // The encoder's flags word with the band fields; read by Init.
  void SetFlags(uint32_t flags) { flags_ = flags; }

  // Band mode. Every band's controller keeps the model of the whole picture (the whole rate,
  // decoder buffer and picture measures), so all of them choose the same picture quantiser;
  // only the row plan and the panic levels are the band's, from its weight: its share of the
  // picture's bits (the band driver sets it before each picture; the rows' share at first).
  void SetBandWeight(double weight) { bandWeight_ = weight; }
  double BandWeight() const { return bandWeight_; }
  // The band's own spending of the current picture (its bit count as the band's writer has it).
  RateControlTally BandTally() const;
  // The whole picture's spending, summed over the bands, which EndPicture accounts in band mode.
  void SetPictureTally(const RateControlTally& whole) { wholeTally_ = whole; }

  // Sequence set-up. settings stays in use (SetBitRate writes its bitRate and pelRateToBits).
  bool Init(EncoderSettings* settings, IRateControlOutput* output, RateControlStatistics* stats);
  void SetBitRate(EncoderSettings* settings, int bitRate);
  void TuneWeights(const EncoderSettings* settings);

  // ---- the macroblock encoders' calls ----
  void StartGop(CPicture* picture, uint32_t pPictures, uint32_t bPictures) override;
  // vbv_delay of the picture (65535 with a variable rate); called before its header.
  int CheckVbv(CPicture* picture) override;
  void StartPicture(CPicture* picture) override;
  void EndPicture(CPicture* picture) override;
  // Fixes the row quantiser: writes the inter and row threshold words and the code into the
  // coding position and answers the code.
  int GetRowQuant(MBCodingState* position) override;
  // Writes the macroblock's code and inter threshold word, and sets or clears the panic flag.
  void UpdateMbQuant(MBInfo* mb, MBCodingState* position) override;
  void AccumulateMb(MBInfo* mb) override;
  // The first plan level's per-row step: the bits the row plan allows one macroblock row.
  int GetRowBitTarget() override;
  // Decoder-buffer fullness in bits at the decoding time of the picture whose headers are being
  // written (before its CheckVbv), clamped to 0 .. the buffer size.
  int64_t GetVbvDelay() override;
  // Twice the picture quantiser plus a half-step bit (VC-1).
  int GetActivityQuant(CPicture* picture, bool halfStep, int* spread) override;

  void PlanPicture(CPicture* picture);
  // The row decision for macroblock row `row`.
  RowQuantDecision DecideRowQuant(int row);
  // The decision for the macroblock mb (in its row's MBInfo records) at `column`, after a
  // macroblock that took previousCode.
  MbQuantDecision DecideMbQuant(const MBInfo* mb, int column, int previousCode);

  // The decoder-buffer fullness ratio a picture of this type aims at, from the current ratio f.
  double TargetFullness(int pictureType, double f) const;
  // 1 + d: the factor of the VBR floor for an intra complexity a per macroblock and the last
  // planning value t.
  static double VbrFloorFactor(double a, double t);
  // The integer quantiser of a row: the fraction of q spread so that the outer rows take the
  // next step up (with a code table, the next entry).
  static int SpreadRowQuant(double q, int row, int mbRows, const std::vector<int>* qToCode,
                            int maxQuant);

  // Read by tests and the component.
  int Mode() const { return mode_; }
  double Fullness() const { return fullness_; }
  int64_t DecodingTime() const { return decodingTime_; }
  int64_t VbvSize() const { return vbvSize_; }
  double PictureQuant() const { return pictureQuant_; }
  int MaxQuant() const { return maxQuant_; }
  double QScale() const { return qScale_; }
  double QStart() const { return qStart_; }
  double VbrFloor() const { return vbrFloor_; }
  double VbrQuant() const { return vbrQuant_; }
  double Gain() const { return gain_; }
  int64_t MinPictureBits() const { return minPictureBits_; }
  double PanicLevelA() const { return levelA_; }
  double PanicLevelB() const { return levelB_; }
  int64_t VirtualStuffing() const { return virtualStuffing_; }
  int LastDuration() const { return lastDuration_; }

  // Test seams for the planning state.
  void SetFullness(double fullness) { fullness_ = fullness; }
  void SetPlanningValue(double t) { lastValue_ = t; }
  void SetScaleBounds(double qScale, double qStart) {
    qScale_ = qScale;
    qStart_ = qStart;
  }

 private:
  int CodeOf(int q) const;
  int QuantOf(int code) const;
  void ChooseScale(CPicture* picture, double& q);
  void SetCodingOptions(CPicture* picture, double q, double f, double Y);
  void PlanRows(CPicture* picture, double f);
  // The largest vbv_delay, in periods of 90 kHz (65535 marks a variable rate): a constant-rate
  // MPEG-1/2 model's buffer holds no more seconds of the rate (see Init).
  static constexpr int kLargestVbvDelay = 65534;
  // The unit of the bit rate MPEG-1/2 sequence headers and MPEG-4 Part 2 VOLs state.
  static constexpr double kHeaderRateUnit = 400.0;
  // The decoder buffer's level in bits at a decoding time (in 1/360000 s) once `delivered` bits
  // have been sent: the bits the rate brought by then less those sent.
  double BufferLevelAt(int64_t decodingTime, int64_t delivered) const;
  // Whether the stream shows the picture for its repeated first field too: MPEG-2 and VC-1
  // state repeat_first_field; the H.264 and MPEG-4 pictures written here last one frame period
  // whatever the request said (pic_struct a frame or a field pair; one VOP time increment), so
  // the buffer model times them as the stream does.
  bool ShowsRepeatedField(const CPicture* picture) const {
    return picture->repeatFirstField != 0 && codec_ != CODEC_H264 && codec_ != CODEC_MPEG4;
  }
  // H.264 with a constant-rate decoder buffer, whose stuffing is filler data.
  bool ConstantRateHrd() const {
    return mode_ == 0 && codec_ == CODEC_H264 && settings_->streamType == STREAM_TYPE_HD;
  }
  // Whether a picture below its minimum bits is stuffed in the stream (constant-rate MPEG-1/2
  // and the Kalder stream with zero bytes, ConstantRateHrd with filler data) rather than only
  // in the model.
  bool WritesStuffing() const { return mode_ == 0 && (codec_ <= CODEC_KALDER || ConstantRateHrd()); }
  // The controller's first picture: its measures start from that picture's.
  bool StartsMeasures(const CPicture* picture) const { return streamStart_ && picture->displayNumber == 0; }
  // The stream's first picture (the controller's first, unless its stream continues one another
  // encoder started): coded at the start-of-stream quantiser and row plan.
  bool StartsStream(const CPicture* picture) const { return !continuesStream_ && StartsMeasures(picture); }

  // Sequence.
  uint32_t flags_ = 0;
  bool band_ = false;
  int firstRow_ = 0;  // of the band
  int bandRows_ = 0;  // the rows of the band (the picture's rows outside band mode)
  int bandMbCount_ = 0;
  bool lastBand_ = true;  // the band whose slice ends the picture (writes stuffing)
  double bandWeight_ = 1.0;
  double bandX_ = 0;  // the band's intra complexity: the pace of its rows against its activity
  RateControlTally wholeTally_;
  EncoderSettings* settings_ = nullptr;
  IRateControlOutput* output_ = nullptr;
  RateControlStatistics* stats_ = nullptr;
  int mode_ = 0;
  int codec_ = 0;
  int pictureType_ = 0;
  bool reorder_ = false;
  int mbCols_ = 0;
  int mbRows_ = 0;
  int mbCount_ = 0;
  double bitRate_ = 0;
  double frameRate_ = 0;
  double bitsPerPicture_ = 0;
  int twoFrameRate_ = 0;
  int headerBits_ = 144;

  // VBV.
  int64_t vbvSize_ = 0;
  double fullness_ = 0;
  int64_t decodingTime_ = 0;
  int64_t previousDecodingTime_ = 0;
  int64_t bitsWritten_ = 0;
  int64_t virtualStuffing_ = 0;
  int64_t minPictureBits_ = 0;
  double lastAnchorDuration_ = 0;
  int lastDuration_ = 0;
  bool firstPicture_ = true;
  // The rate's shortfall at the largest quantiser has been reported (once per sequence).
  bool ceilingReported_ = false;
  // No picture has ended since Init: the picture with display number 0 starts the stream. A
  // restarted display count (a new batch of groups into the same encoder) starts no stream:
  // the buffer and the measures go on from the pictures before it.
  bool streamStart_ = true;
  // The settings' continuesStream: the pictures continue a stream another encoder starts.
  bool continuesStream_ = false;
  // The settings' joinedStream: the encoder's groups are joined with other encoders' batches,
  // each of which starts its buffer at kJoinedFullness.
  bool joinedStream_ = false;
  // The current picture ends a group of a joined stream; the part of its minimum bits that only
  // the joined level asks (where stuffing is written); and the bits that part stuffed at the
  // encoder's last group end (read by the quantiser rules of the next pictures).
  bool groupEnd_ = false;
  int64_t joinedMinimumExtra_ = 0;
  double joinedSurplus_ = 0;

  // Quantisers.
  double pictureQuant_ = 0;
  double panicQuant_ = 0;
  int rowQuant_ = 0;
  float rowQuantF_ = 0;
  int maxQuant_ = 62;
  const std::vector<int>* qToCode_ = nullptr;  // null on the linear scale
  const std::vector<int>* codeToQ_ = nullptr;
  int addValue_ = 1;
  double quantSum_ = 0;
  // The bits before the macroblock being coded, and what the last macroblock coded in full
  // (not past panic level B) took: the next one coded in full may take as much.
  double bitsBeforeMb_ = 0;
  double lastFullMbBits_ = 0;
  bool mbPastLevelB_ = false;
  int quantCount_ = 0;
  bool quantChanged_ = false;
  float activityStrength_ = 0;
  bool activityOn_ = false;

  // Panic levels and the row plan.
  double levelA_ = 0;
  double levelB_ = 0;
  int allowanceA_ = 144;
  static constexpr int kAllowanceB = 112;
  // Bits a macroblock that panic level B keeps for the picture after (see StartPicture).
  static constexpr double kNextPictureAllowance = 64.0;
  double planLevel1_ = 0;
  double planLevel2_ = 0;
  double planStep1_ = 0;
  double planStep2_ = 0;
  double accumulatedActivity_ = 0;

  // Complexity model. The short names follow the rate-control notation: X_ the intra
  // complexity of the current or last picture; s1_ and s2_ the slowly and quickly smoothed
  // buffer fullness (as fractions of the VBV size); r0_ the activity-floor ratio and r1_ the
  // lowest target fullness, both from the pixels per VBV bit.
  double estimate_[4] = {};  // by picture type: E_I, E_P, E_B
  double stored_[4] = {};  // with reordering
  double X_ = 0;
  double intraRatio_ = 0;
  double motion_ = 400;
  double smoothedActivity_ = 1600;
  bool mostlyIntra_ = false;
  double s1_ = 0.75;
  double s2_ = 0.75;
  double bToIntra_ = 0.5;
  double previousQuant_ = 0;

  // Bounds from TuneWeights; the two ratios r0_, r1_ from Init.
  double qScale_ = 0;
  double qScaleCopy_ = 0;
  double qStart_ = 0;
  double qLow_ = 0;
  double qMax_ = 0;
  double r0_ = 2;
  double r1_ = 0.4;

  // Variable-rate accounting.
  double vbrTarget_ = 0;
  double vbrPictureTarget_ = 0;
  double deviation_ = 0;
  double trend_ = 0;
  double lastValue_ = 0;
  double deviationBound_ = 0;
  double gain_ = 0;
  double vbrQuant_ = 0;
  double vbrBase_ = 0;
  double vbrStart_ = 0;
  double vbrFloor_ = 0;
  int planInterval_ = 1;
  int planCounter_ = 0;
  int planPeriod_ = 1;
  int lastPlanDisplay_ = 0;

  // The GOP plan: planned and coded pictures per type.
  int planned_[4] = {};
  int coded_[4] = {};
};

}  // namespace orx::venc
