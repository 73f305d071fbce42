#include "venc/mbenc/mb_encoder.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/debug_output.h"
#include "platform/heap.h"
#include "venc/dsp/core_factories.h"
#include "venc/dsp/mpeg_scans.h"

namespace orx::venc {
namespace {

constexpr size_t kContextAlignment = 128;

void DebugLine(const char* text) { platform::DebugOutput(text); }

// The codecs whose sequence headers carry the user quantiser matrices: MPEG-1, MPEG-2, the
// Kalder stream and MPEG-4 with MPEG quantisation.
bool HeadersCarryUserMatrices(const EncoderSettings& s) {
  return s.codec == CODEC_MPEG1 || s.codec == CODEC_MPEG2 || s.codec == CODEC_KALDER ||
         (s.codec == CODEC_MPEG4 && s.useMpegQuant != 0);
}

// A weight of 0 has no code: decoders refuse the matrix that holds one (and MPEG-4 reads it as
// the matrix's end), so the stream would not decode.
bool HoldsZeroWeight(const uint8_t* matrix) { return std::find(matrix, matrix + 64, 0) != matrix + 64; }

// The largest picture a codec's headers describe (0: not bounded here). MPEG-1: 12-bit sizes,
// and slice start codes 0x101 to 0x1AF for 175 macroblock rows; MPEG-2 and the Kalder stream:
// 14-bit sizes with the sequence extension (slices past 2800 lines take the row extension);
// MPEG-4: 13-bit sizes in the video object layer.
struct PictureSizeLimit {
  int width;
  int height;
};
PictureSizeLimit PictureSizeLimitOf(int codec) {
  switch (codec) {
    case CODEC_MPEG1: return {4095, 2800};
    case CODEC_MPEG2:
    case CODEC_KALDER: return {16383, 16383};
    case CODEC_MPEG4: return {8191, 8191};
    default: return {0, 0};
  }
}

}  // namespace

CMBEncoder::CMBEncoder() = default;

CMBEncoder::~CMBEncoder() { FreeResources(); }

uint32_t CMBEncoder::GetContextSize() { return 0; }

void CMBEncoder::SetContext(uint8_t*) {}

bool CMBEncoder::CreateCore(dsp::CMBCore** core) { return dsp::CreateMBCore(core); }

void* CMBEncoder::AllocateContextBlock(size_t bytes) {
  const size_t rounded = (bytes + kContextAlignment - 1) / kContextAlignment * kContextAlignment;
  return platform::AllocateZeroedBlock(rounded);
}

void CMBEncoder::ReleaseContextBlock(void* block, size_t bytes) {
  const size_t rounded = (bytes + kContextAlignment - 1) / kContextAlignment * kContextAlignment;
  platform::ReleaseZeroedBlock(block, rounded);
}

void CMBEncoder::DefaultQuantMatrices(uint8_t* intra, uint8_t* nonIntra) {
  std::memcpy(intra, dsp::kDefaultIntraQuantMatrix, 64);
  std::memset(nonIntra, 16, 64);
}

void CMBEncoder::FreeResources() {
  delete core_;
  core_ = nullptr;
  ReleaseContextBlock(contextBlock_, contextBlockBytes_);
  contextBlock_ = nullptr;
  contextBlockBytes_ = 0;
  rowListener_ = nullptr;
  wordBuffer_ = nullptr;
  wordPtr_ = nullptr;
  predictionLuma_ = nullptr;
  predictionChroma_ = nullptr;
  coefficients_ = nullptr;
  coefficients2_ = nullptr;
  rowPredictionLuma_[0] = rowPredictionLuma_[1] = nullptr;
  rowPredictionChroma_[0] = rowPredictionChroma_[1] = nullptr;
}

void CMBEncoder::Close() { FreeResources(); }

bool CMBEncoder::Init(EncoderSettings* settings, IRateControl* rateControl) {
  FreeResources();
  char line[160];
  if (settings == nullptr || rateControl == nullptr || settings->bitStream == nullptr) {
    DebugLine("CMBEncoder::Init: settings, rate controller and output stream are required\n");
    return false;
  }
  if (settings->mbCols < 1 || settings->mbRows < 1 || settings->stride < 16 * settings->mbCols) {
    std::snprintf(line, sizeof line, "CMBEncoder::Init: bad picture geometry %dx%d macroblocks, stride %d\n",
                  settings->mbCols, settings->mbRows, settings->stride);
    DebugLine(line);
    return false;
  }
  if (settings->frameRateIndex < 0 || settings->frameRateIndex > 11) {
    std::snprintf(line, sizeof line, "CMBEncoder::Init: frame-rate index %d is not in 0..11\n",
                  settings->frameRateIndex);
    DebugLine(line);
    return false;
  }
  // MPEG-1 has no frame_rate_code below 23.976 frames/s; coding the doubled rate would play
  // the stream at twice its speed.
  if (settings->codec == CODEC_MPEG1 && settings->frameRateIndex < 4) {
    std::snprintf(line, sizeof line, "CMBEncoder::Init: MPEG-1 cannot code %g frames/s\n",
                  kFrameRateTable[settings->frameRateIndex].rate);
    DebugLine(line);
    return false;
  }
  // The size fields of the MPEG-1/2 and MPEG-4 headers, and MPEG-1's slice start codes, bound
  // the picture: a larger size was written cut to the field, and an MPEG-1 row past the 175th
  // had a slice start code of 0x1B0 and up, which are not slices (decoders lost the picture).
  if (const PictureSizeLimit limit = PictureSizeLimitOf(settings->codec);
      limit.width != 0 && (settings->width > limit.width || settings->height > limit.height)) {
    std::snprintf(line, sizeof line, "CMBEncoder::Init: codec %d cannot code a picture of %dx%d (at most %dx%d)\n",
                  settings->codec, settings->width, settings->height, limit.width, limit.height);
    DebugLine(line);
    return false;
  }
  // VC-1 sequence headers carry at most 7 B pictures between anchors, and the B-picture fraction
  // has codes for anchor distances up to 8.
  if (settings->codec == CODEC_VC1 && settings->anchorDistance > 8) {
    std::snprintf(line, sizeof line, "CMBEncoder::Init: VC-1 cannot code an anchor distance of %d (at most 8)\n",
                  settings->anchorDistance);
    DebugLine(line);
    return false;
  }
  // Interlaced VC-1 sequences exist only in the advanced profile, whose vectors the MPEG-4 style
  // estimator gives in quarter samples, and are coded in whole macroblock pairs.
  if (settings->codec == CODEC_VC1 && settings->progressiveSequence == 0 &&
      ((settings->profileLevel & 0x30) != 0x30 || settings->mpeg4StyleEstimator == 0 || settings->mbRows % 2 != 0)) {
    DebugLine("CMBEncoder::Init: an interlaced VC-1 sequence needs the advanced profile, quarter-sample vectors "
              "and an even number of macroblock rows\n");
    return false;
  }
  // The simple profile has fast chroma vectors only, no extended vector ranges and no loop
  // filter: a sequence header that says otherwise is one decoders refuse, and coding the
  // pictures other than the header says would make every decoder drift.
  if (settings->codec == CODEC_VC1 && (settings->profileLevel & 0x30) == 0 &&
      ((settings->vc1MvFlags & 2) == 0 || (settings->vc1MvFlags & 1) != 0 || settings->loopFilter != 0)) {
    std::snprintf(line, sizeof line,
                  "CMBEncoder::Init: a VC-1 simple-profile sequence needs FASTUVMC 1, EXTENDED_MV 0 and "
                  "LOOPFILTER 0 (asked: %d, %d, %d)\n",
                  (settings->vc1MvFlags >> 1) & 1, settings->vc1MvFlags & 1, settings->loopFilter != 0 ? 1 : 0);
    DebugLine(line);
    return false;
  }
  // The pictures carry the quantiser announcements of DQUANT 1 only (VOPDQUANT with DQUANTFRM,
  // MQDIFF per macroblock); decoders read those of DQUANT 2 otherwise.
  if (settings->codec == CODEC_VC1 && (settings->vc1Dquant < 0 || settings->vc1Dquant > 1)) {
    std::snprintf(line, sizeof line, "CMBEncoder::Init: VC-1 DQUANT %d is not coded (0 or 1)\n", settings->vc1Dquant);
    DebugLine(line);
    return false;
  }
  if ((settings->loadIntraMatrix && settings->userIntraMatrix == nullptr) ||
      (settings->loadNonIntraMatrix && settings->userNonIntraMatrix == nullptr)) {
    DebugLine("CMBEncoder::Init: a user quantiser matrix is asked for but not given\n");
    return false;
  }
  if (HeadersCarryUserMatrices(*settings) &&
      ((settings->loadIntraMatrix && HoldsZeroWeight(settings->userIntraMatrix)) ||
       (settings->loadNonIntraMatrix && HoldsZeroWeight(settings->userNonIntraMatrix)))) {
    DebugLine("CMBEncoder::Init: a user quantiser matrix holds a weight of 0, which no stream can carry\n");
    return false;
  }
  dsp::CMBCore* core = nullptr;
  if (!CreateCore(&core) || core == nullptr) {
    delete core;
    DebugLine("CMBEncoder::Init: the macroblock core cannot be created\n");
    return false;
  }
  core_ = core;
  settings_ = settings;
  rateControl_ = rateControl;
  roundingControl_ = 0;
  sequenceStarted_ = false;

  // Quantiser matrices, raster order, into the settings (the core's table set-up reads them).
  const int codec = settings->codec;
  if (codec == CODEC_VC1 || (codec == CODEC_MPEG4 && !settings->useMpegQuant)) {
    std::memset(settings->intraMatrix, 16, 64);
    std::memset(settings->nonIntraMatrix, 16, 64);
  } else {
    uint8_t defaultIntra[64];
    uint8_t defaultNonIntra[64];
    DefaultQuantMatrices(defaultIntra, defaultNonIntra);
    std::memcpy(settings->intraMatrix,
                settings->loadIntraMatrix ? settings->userIntraMatrix : defaultIntra, 64);
    std::memcpy(settings->nonIntraMatrix,
                settings->loadNonIntraMatrix ? settings->userNonIntraMatrix : defaultNonIntra, 64);
  }

  InitTables();

  // One allocation for every work buffer. The picture area holds at least the two pairs of
  // row prediction buffers (2 x mbw x 384 bytes), also for one-row pictures.
  const size_t mbw = static_cast<size_t>(settings->mbCols);
  const size_t mbh = static_cast<size_t>(settings->mbRows);
  const size_t pictureArea = std::max(mbw * mbh, 2 * mbw) * kMacroblockAreaBytes;
  const size_t contextBytes = sizeof(MBContextHead) + pictureArea + GetContextSize();
  // Zeroed without a clear: the picture area is sized for a whole picture, and the bit writer's
  // words for a megabyte, while most codecs and pictures use a small part of them; a clear of
  // the whole block faulted in about 4 MB per encoder at 1080p.
  contextBlock_ = AllocateContextBlock(contextBytes);
  if (contextBlock_ == nullptr) {
    std::snprintf(line, sizeof line, "CMBEncoder::Init: the context block of %zu bytes cannot be allocated\n",
                  contextBytes);
    DebugLine(line);
    FreeResources();
    return false;
  }
  contextBlockBytes_ = contextBytes;
  uint8_t* const a = static_cast<uint8_t*>(contextBlock_);
  MBContextHead* const head = reinterpret_cast<MBContextHead*>(a);
  predictionLuma_ = head->predictionLuma;
  predictionChroma_ = head->predictionChroma;
  coefficients_ = head->coefficients;
  coefficients2_ = head->coefficients2;
  wordBuffer_ = head->wordBuffer;
  uint8_t* const pictureAreaStart = a + sizeof(MBContextHead);
  rowPredictionLuma_[0] = pictureAreaStart;
  rowPredictionChroma_[0] = rowPredictionLuma_[0] + mbw * 256;
  rowPredictionLuma_[1] = rowPredictionChroma_[0] + mbw * 128;
  rowPredictionChroma_[1] = rowPredictionLuma_[1] + mbw * 256;

  dsp::QuantTableParams params;
  params.codec = codec;
  std::memcpy(params.intraMatrix, settings->intraMatrix, 64);
  std::memcpy(params.interMatrix, settings->nonIntraMatrix, 64);
  params.mpegQuantisation = settings->useMpegQuant != 0;
  core_->InitQuantTables(params, &head->quantTables, head->quantWorkArea);
  core_->InitMcTables();
  SetContext(pictureAreaStart + pictureArea);

  AttachBitStream(settings->bitStream);
  gopCounter_ = 0;
  sequenceHeaderPeriod_ =
      settings->gopLength <= 1 && settings->streamType != STREAM_TYPE_MPEG2_SD ? 12 : 1;
  return true;
}

bool CMBEncoder::Finish() {
  if (!sequenceStarted_) return false;
  WriteSequenceEnd();
  AlignToByte();
  FlushBits(true);
  sequenceStarted_ = false;
  return true;
}

void CMBEncoder::TransposeScan(const uint8_t* raster, uint8_t* scan, uint8_t* positions) {
  for (int p = 0; p < 64; ++p) {
    const int r = raster[p];
    scan[p] = static_cast<uint8_t>(8 * (r % 8) + r / 8);
    positions[scan[p]] = static_cast<uint8_t>(p);
  }
}

void CMBEncoder::SetupScanTables(CPicture* picture) {
  TransposeScan(picture->alternateScan ? dsp::kAlternateScan : dsp::kZigzagScan, scan_, positionToScan_);
}

void CMBEncoder::BeginPicture(CPicture* picture) {
  bytesBefore_ += bytesOut_;
  bytesOut_ = 0;
  heldBackBytes_ = 0;

  codedWidth_ = settings_->codedWidth;
  codedHeight_ = settings_->codedHeight;
  stride_ = settings_->stride;
  mbw_ = settings_->mbCols;
  mbh_ = settings_->mbRows;
  codec_ = settings_->codec;
  pictureType_ = picture->pictureType;
  picture->stats = PictureStatistics{};

  if (picture->gopStart) {
    rateControl_->StartGop(picture, static_cast<uint32_t>(picture->gopPicturesP),
                           static_cast<uint32_t>(picture->gopPicturesB));
    ++gopCounter_;
    if (picture->displayNumber == 0 || gopCounter_ >= sequenceHeaderPeriod_) {
      gopCounter_ = 0;
      sequenceStarted_ = true;
      WriteSequenceHeader(picture);
    }
    WriteGopHeader(picture);
  }

  bitStream_->SetTimeStamps(picture->decodeTimeStamp, picture->timeStamp, picture->pictureType, 0);

  const int vbvDelay = rateControl_->CheckVbv(picture);
  rateControl_->StartPicture(picture);

  if (codec_ >= CODEC_MPEG4) {
    if (pictureType_ == PICTURE_I) {
      roundingControl_ = 0;
    } else if (pictureType_ == PICTURE_P && picture->forwardRef != nullptr &&
               picture->forwardRef->pictureType != PICTURE_I) {
      roundingControl_ ^= 1;
    }
  }

  WritePictureHeader(picture, vbvDelay);

  core_->quantScaleTypeOffset = 32 * picture->qScaleType;
  core_->roundingControl =
      codec_ >= CODEC_MPEG4 && (pictureType_ == PICTURE_P || codec_ == CODEC_VC1)
          ? static_cast<int32_t>(roundingControl_)
          : 0;
  if (codec_ == CODEC_MPEG2 || codec_ == CODEC_KALDER) {
    core_->SetIntraDcPrecision(picture->intraDcPrecision);
  }

  SetupScanTables(picture);

  state_.picture = picture;
  state_.mbX = 0;
  state_.mbY = 0;
  state_.pixelRow = 0;
  state_.overflow = 0;
  state_.mbRow = picture->mbInfo;
}

void CMBEncoder::NextRow() {
  EncodeRow();
  ++state_.mbY;
  state_.pixelRow += 16;
  state_.mbRow += mbw_;
}

void CMBEncoder::EndPicture(CPicture* picture) {
  if (codec_ != CODEC_VC1) AlignToByte();
  // A band's output goes out from here on, before the rate control may write its stuffing: a
  // filler unit flushes the slice ahead of it, which a held-back band would only count.
  if (modeFlags_ & MB_MODE_FINAL_FLUSH_OUT) outputHold_ = 1;
  rateControl_->EndPicture(picture);
  FlushBits(true);
  outputHold_ = 0;
  // The picture goes out once: from a lone encoder, or in band mode from the last band's
  // encoder, whose slice ends the picture (the bands end their pictures in band order).
  const bool lastBand = (modeFlags_ & MB_MODE_H264_BAND) != 0 && codec_ == CODEC_H264
                            ? static_cast<int>(modeFlags_ & 0xFF) + static_cast<int>(modeFlags_ >> 24) >= mbh_
                            : (modeFlags_ & MB_MODE_SUB_ENCODER_MASK) == 0;
  if (lastBand) bitStream_->Deliver();
  // Only the first band's encoder reports the picture: the band driver merges the statistics
  // of the others into it first.
  if (settings_->pictureCallback != nullptr && (modeFlags_ & MB_MODE_SUB_ENCODER_MASK) == 0) {
    PictureStatistics& stats = picture->stats;
    stats.reconLuma = picture->reconLuma;
    stats.reconChroma = picture->reconChroma;
    stats.stride = static_cast<uint32_t>(stride_);
    stats.codedWidth = static_cast<uint32_t>(codedWidth_);
    stats.codedHeight = static_cast<uint32_t>(codedHeight_);
    settings_->pictureCallback(picture->pictureType, picture->displayNumber, &stats);
  }
}

void CMBEncoder::EncodePicture(CPicture* picture, IMotionEstimator* rowListener) {
  rowListener_ = rowListener;
  const bool bracket = (modeFlags_ & MB_MODE_CALLER_BRACKETS) == 0;
  if (bracket) BeginPicture(picture);
  EncodePictureBody(picture);
  if (bracket) EndPicture(picture);
}

void CMBEncoder::AccumulateReconStats(CPicture* picture, int mbX, int mbRow) {
  const uint8_t* srcLuma;
  const uint8_t* srcChroma;
  const uint8_t* recLuma;
  const uint8_t* recChroma;
  int step;
  if (blockOrderedPicture_) {
    // Source: the current row; reconstruction: the whole picture, row after row.
    const size_t rowBase = static_cast<size_t>(mbRow) * mbw_ * kMacroblockAreaBytes;
    srcLuma = picture->srcLuma + 256 * mbX;
    srcChroma = picture->srcLuma + 256 * static_cast<size_t>(mbw_) + 128 * mbX;
    recLuma = picture->reconLuma + rowBase + 256 * mbX;
    recChroma = picture->reconLuma + rowBase + 256 * static_cast<size_t>(mbw_) + 128 * mbX;
    step = 16;
  } else {
    const size_t lumaOffset = static_cast<size_t>(16 * mbRow) * stride_ + 16 * mbX;
    const size_t chromaOffset = static_cast<size_t>(8 * mbRow) * stride_ + 16 * mbX;
    srcLuma = picture->srcLuma + lumaOffset;
    srcChroma = picture->srcChroma + chromaOffset;
    recLuma = picture->reconLuma + lumaOffset;
    recChroma = picture->reconChroma + chromaOffset;
    step = stride_;
  }
  PictureStatistics& stats = picture->stats;
  core_->SumSseSad16x8(srcLuma, recLuma, step, step, &stats.lumaSad, &stats.lumaSse);
  core_->SumSseSad16x8(srcLuma + 8 * step, recLuma + 8 * step, step, step, &stats.lumaSad,
                       &stats.lumaSse);
  core_->SumSseSad16x8(srcChroma, recChroma, step, step, &stats.chromaSad, &stats.chromaSse);
}

}  // namespace orx::venc
