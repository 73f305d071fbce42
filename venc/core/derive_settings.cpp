/*
 * Turns the parameter block and the two formats into sequence settings in a single pass that
 * reports no errors. The order of the steps carries the logic: the output format is completed from
 * the input before anything reads it, the codec is known before the stream type is judged by size,
 * and the stream type in turn decides the video format and helps decide the colour words. GOP
 * length and anchor distance are likewise set before the words computed from them.
 */
#include "venc/core/derive_settings.h"

#include <algorithm>
#include <iterator>
#include <limits>

#include "media/coded_frame_size.h"
#include "media/media_codes.h"

namespace orx::venc {
namespace {

constexpr SearchParams kDefaultSearch = {20, 12, 0, 1, 5, 1};

// Accepts 1088 lines beside 1080 because 1080 is not a multiple of 16: 68 macroblock rows make
// 1088.
bool IsHighDefinition(uint32_t width, uint32_t height) {
  if (width == 1280) return height == 720;
  if (width == 1440 || width == 1920) return height == 1080 || height == 1088;
  return false;
}

// width x aspect numerator / denominator; a zero denominator leaves the width (a format record
// may carry a pixel aspect whose second word is 0).
int32_t AspectWidth(uint32_t width, uint32_t numerator, uint32_t denominator) {
  if (denominator == 0) return static_cast<int32_t>(width);
  // Multiplies before dividing, in 64 bits, so that neither the fraction nor the product is lost:
  // 720 with 8/9 gives 5760 / 9 = 640, where 8 / 9 taken first would give 0. The quotient is
  // rounded down.
  return static_cast<int32_t>(static_cast<uint64_t>(width) * numerator / denominator);
}

// Each pair counts as unset only when both of its words are zero; a pair with one word given is
// kept as it is. The second size prefers the output's own size and falls back to the input's
// second size, which then fills both output sizes.
void DefaultOutputFromInput(const VideoMediaType& input, VideoMediaType& output) {
  if (output.secondPARh == 0 && output.secondPARv == 0) {
    output.secondPARh = input.secondPARh;
    output.secondPARv = input.secondPARv;
  }
  if (output.PARh == 0 && output.PARv == 0) {
    output.PARh = input.PARh;
    output.PARv = input.PARv;
  }
  if (output.FrameRate == 0) output.FrameRate = input.FrameRate;
  if (output.secondWidth == 0 && output.secondHeight == 0) {
    if (output.width != 0 && output.height != 0) {
      output.secondWidth = output.width;
      output.secondHeight = output.height;
    } else {
      output.width = output.secondWidth = input.secondWidth;
      output.height = output.secondHeight = input.secondHeight;
    }
  }
}

void SetCodecFromSubtype(uint32_t subtype, EncoderSettings& settings) {
  switch (subtype) {
    case QVA_MSUBTYPE_MPV: settings.codec = CODEC_MPEG1; break;
    case QVA_MSUBTYPE_MPV2: settings.codec = CODEC_MPEG2; break;
    case QVA_MSUBTYPE_MPV4: settings.codec = CODEC_MPEG4; break;
    case QVA_MSUBTYPE_WMV9: settings.codec = CODEC_VC1; break;
    case QVA_MSUBTYPE_VC1:
      settings.codec = CODEC_VC1;
      // Both VC-1 subtypes select the same codec, but only this one fixes the stream type. It
      // survives the later size check, which changes nothing for codecs other than MPEG-1 and
      // MPEG-2.
      settings.streamType = STREAM_TYPE_HD;
      break;
    case QVA_MSUBTYPE_H264: settings.codec = CODEC_H264; break;
    default: break;
  }
}

// A size that matches no case leaves the stream type as it was. For MPEG-1 the height decides at
// width 352: 352x480 is large, 352x240 is SIF.
void SetStreamTypeFromSize(uint32_t width, uint32_t height, EncoderSettings& settings) {
  if (settings.codec == CODEC_MPEG1) {
    if (((width == 720 || width == 704) && (height == 480 || height == 576)) ||
        (width == 352 && (height == 480 || height == 576))) {
      settings.streamType = STREAM_TYPE_MPEG1_LARGE;
    } else if (width == 352 && (height == 240 || height == 288)) {
      settings.streamType = STREAM_TYPE_MPEG1_SIF;
    }
  } else if (settings.codec == CODEC_MPEG2) {
    if (IsStandardDefinitionMpeg2Size(width, height)) {
      settings.streamType = STREAM_TYPE_MPEG2_SD;
    } else if (IsHighDefinition(width, height)) {
      settings.streamType = STREAM_TYPE_HD;
    }
  }
}

// The first source that is given wins: the caller's display aspect, the output's second pixel
// aspect, the input's pixel aspect, then 4:3. The pixel-aspect cases store a scaled width against
// the height, unreduced: 720x480 with 8/9 gives 640:480. A pixel aspect with only its first word
// set still takes its branch, and AspectWidth then keeps the plain width.
void SetAspect(const VideoEncoderParams& params, const VideoMediaType& input,
               const VideoMediaType& output, EncoderSettings& settings) {
  if (params.displayAspectX != 0 && params.displayAspectY != 0) {
    settings.aspectX = static_cast<int32_t>(params.displayAspectX);
    settings.aspectY = static_cast<int32_t>(params.displayAspectY);
  } else if (output.secondPARh != 0 || output.secondPARv != 0) {
    settings.aspectX = AspectWidth(output.secondWidth, output.secondPARh, output.secondPARv);
    settings.aspectY = static_cast<int32_t>(output.secondHeight);
  } else if ((input.PARh != 0 || input.PARv != 0) && input.width != 0 &&
             input.secondHeight != 0) {
    settings.aspectX = AspectWidth(input.width, input.PARh, input.PARv);
    settings.aspectY = static_cast<int32_t>(input.height);
  } else {
    settings.aspectX = 4;
    settings.aspectY = 3;
  }
}

// The parameter block goes before the output format, and an average before a peak. The result is 0
// when none of the four is given.
uint32_t ChooseBitRate(const VideoEncoderParams& params, const VideoMediaType& output) {
  if (params.averageBitRate != 0) return params.averageBitRate;
  if (params.peakBitRate != 0) return params.peakBitRate;
  if (output.BitrateAverage != 0) return output.BitrateAverage;
  return output.BitrateMax;
}

}  // namespace

void DeriveEncoderSettings(const VideoEncoderParams& params, const VideoMediaType& input,
                           VideoMediaType& output, EncoderSettings& settings,
                           RequestOptions& requestOptions) {
  // DeriveEncoderSettings, the sequence settings from the parameter block and the formats:
  // 1. Output-format defaults from the input.
  DefaultOutputFromInput(input, output);

  // 2. Fixed values and the codec.
  settings.pictureCallback = nullptr;
  settings.startFrameNumber = 0;
  settings.gopLength = params.gopLength != 0 ? static_cast<int32_t>(params.gopLength) : 15;
  // M is an unsigned word: one beyond the signed range is as large as any (the checks cap it),
  // not a negative distance.
  settings.anchorDistance =
      params.anchorDistance != 0
          ? static_cast<int32_t>(std::min<uint32_t>(params.anchorDistance, std::numeric_limits<int32_t>::max()))
          : 1;
  settings.reorderPictures = 1;
  settings.quietChecks = 0;
  // Has to come before SetCodecFromSubtype, which may replace it with the HD type.
  settings.streamType = STREAM_TYPE_UNSPECIFIED;
  settings.videoFormat = 2;
  SetCodecFromSubtype(output.subtype, settings);

  // 3. Stream type from the output size.
  SetStreamTypeFromSize(output.width, output.height, settings);
  // True for the MPEG-2 stream type only, not for every small picture: MPEG-4 at 720x480 keeps
  // video format 2.
  const bool sd = settings.streamType == STREAM_TYPE_MPEG2_SD;
  if (sd) settings.videoFormat = 5;

  // 4. Display aspect.
  SetAspect(params, input, output, settings);
  settings.frameRateIndex = 8;

  // 5. Bit rate.
  const auto bitRate = static_cast<int32_t>(ChooseBitRate(params, output));
  // Both rates get the one chosen value, so the peak parameter counts only when no average is
  // given.
  settings.bitRate = bitRate;
  settings.maxBitRate = bitRate;

  // 6. Sequence words.
  const uint32_t options = params.optionFlags;
  settings.vbvBufferSize = static_cast<int32_t>(params.vbvBufferSize);
  std::fill(std::begin(settings.reserved21), std::end(settings.reserved21), 0);
  // Zero means not specified and gives 1. Any other value is reduced to its sequence bit, so a
  // non-zero word without that bit gives 0.
  settings.progressiveSequence =
      params.progressive != 0 ? static_cast<int32_t>(params.progressive & VEP_PROGRESSIVE_SEQUENCE)
                              : 1;
  settings.chromaFormat = 1;
  // The input conversions use BT.601 coefficients: every stream of 576 lines or fewer says so,
  // whatever its codec and width, as the MPEG-2 standard-definition streams do (an MPEG-4
  // Part 2 stream at 720x480, or MPEG-2 at 640x480, that said BT.709 was shown with shifted
  // colours: pure green as 0/214/0).
  const bool standardDefinition = sd || output.height <= 576;
  const int32_t colour = standardDefinition ? 6 : 1;
  settings.colourPrimaries = colour;
  settings.transferCharacteristics = colour;
  settings.matrixCoefficients = colour;
  // H.264 with an anchor distance above 1 gets closed GOPs even when the option is not set.
  settings.closedGops =
      (options & VEP_OPT_CLOSED_GOPS) != 0 ||
      (settings.codec == CODEC_H264 && settings.anchorDistance > 1);
  // With the option, half a GOP but at most 8: a GOP of 15 gives 7, one of 30 gives 8. Without it
  // the distance is 134217727, far beyond any ordinary GOP.
  settings.sceneChangeMinDistance =
      (options & VEP_OPT_SCENE_CHANGE_GOP) != 0 ? std::min(settings.gopLength / 2, 8) : 0x7FFFFFF;
  settings.intraOnlyAtStart = (options & VEP_OPT_INTRA_ONLY_AT_START) != 0;
  settings.carriedOption = (options & VEP_OPT_CARRIED) != 0;
  settings.continuesStream = (options & VEP_OPT_CONTINUES_STREAM) != 0;
  settings.joinedStream = (options & VEP_OPT_JOINED_STREAM) != 0;
  // Either the parameters or the output format can turn variable rate on; neither can turn it off
  // for the other.
  settings.variableBitRate =
      (params.rateControl & VEP_RATE_VBR) != 0 || (output.VideoFlags & QVA_VIDEOFLAG_VBR) != 0;
  settings.vbvInitialFullness = 0.0f;
  settings.carriedFloats[0] = settings.carriedFloats[1] = 1.0f;
  settings.activityStrength = 1.0f;
  // Packs two H.264 limits into one word: the slice count in bits 0-7, the slice size limit in
  // bits 8-23. The masks keep the fields apart. Four slices with a limit of 1400 give 0x57804; a
  // count of 1 is stored as 0, the same as no count.
  int32_t sliceLayout = 0;
  if (params.h264Slices > 1) sliceLayout = static_cast<int32_t>(params.h264Slices & 0xFF);
  if (params.h264SliceSizeLimit != 0) {
    sliceLayout |= static_cast<int32_t>((params.h264SliceSizeLimit & 0xFFFF) << 8);
  }
  settings.sliceLayout = sliceLayout;
  settings.loopFilterMode = 0;
  settings.reserved62 = 0;
  settings.subEncoderCount = 0;
  requestOptions = {5, {0, 0}};

  // 7. Worker threads.
  if ((params.engineFlags & VEP_ENGINE_ACCELERATOR) != 0) {
    // Without an encoder count there are 2 workers, and the second count repeats the first unless
    // gpuMask, used here as a number, replaces it. The defaults pack to 0x02000002, which the
    // worker plan reads as two estimation workers. The accelerator goes before the GPU when both
    // engine flags are set.
    const uint32_t first = params.encoderCount != 0 ? params.encoderCount : 2;
    const uint32_t second = params.gpuMask != 0 ? params.gpuMask : first;
    settings.workerFlags = WORKER_ACCELERATOR;
    settings.workerCounts = static_cast<int32_t>((second << 24) | first);
  } else {
    settings.workerCounts = 0;
    settings.gpuDeviceWord = 0;
    settings.workerFlags = (params.engineFlags & VEP_ENGINE_GPU) != 0 ? WORKER_GPU : 0;
  }

  // 8. Search, crop and preprocessing words; the size.
  settings.searchParams[0] = kDefaultSearch;
  settings.searchParams[1] = kDefaultSearch;
  settings.estimatorFlags = 0;
  settings.cropX = settings.cropY = settings.borderX = settings.borderY = 0;
  settings.horizontalHalving = settings.verticalMode = settings.pulldownMode = 0;
  settings.noiseFilterMode = settings.noiseFilterLevel = 0;
  settings.searchRangeX = 63;
  settings.searchRangeY = 31;
  // The picture size comes from the input's second size, while the stream type and colour words
  // above were judged by the output's size. The two may differ when the caller gives an output
  // size of its own.
  settings.width = static_cast<int32_t>(input.secondWidth);
  settings.height = static_cast<int32_t>(input.secondHeight);
}

}  // namespace orx::venc
