/*
 * Checks format pairs, owns the conversion buffer and turns one input frame into one planar output
 * frame. Callers fill in zero picture sizes, have the pair checked, then run the setup, which
 * stores the formats without checking them again. Each frame is then measured against its format,
 * converted into the scaler's buffer if the subtypes differ, and passed plane by plane to the
 * resizer or the row copier. The ready flag ties the two stages together: it is set only when
 * setup has whatever buffer the pair needs.
 */
#include "vscaler/video_scaler.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include "media/media_codes.h"
#include "vscaler/convert/bgra_to_i420.h"
#include "vscaler/convert/yuv444_to_i420.h"
#include "vscaler/plane_copy.h"
#include "vscaler/plane_resize.h"

namespace orx::vscaler {
namespace {

std::atomic<ScalerAllocateFn> g_allocate{nullptr};

void* AllocateConversion(size_t bytes) {
  // Loaded once, so the null test and the call see the same pointer even if another thread stores
  // a new one in between.
  ScalerAllocateFn allocate = g_allocate.load();
  return allocate != nullptr ? allocate(bytes) : std::malloc(bytes);
}

bool IsPlanarOutput(uint32_t subtype) { return subtype == QVA_MSUBTYPE_YUV420 || subtype == QVA_MSUBTYPE_NV12; }

bool SizesValid(const VideoMediaType& t) {
  if (t.width == 0 || t.height == 0 || t.secondWidth == 0 || t.secondHeight == 0) return false;
  // The OR gathers the low bits, so a single odd size refuses the format. Even sizes make the
  // halved chroma sizes and area / 4 in PlanesOf exact.
  if ((t.width | t.height | t.secondWidth | t.secondHeight) & 1) return false;
  // The picture must lie inside its frame, because the frame width serves as the row pitch and the
  // frame area fixes the plane offsets.
  if (t.secondWidth > t.width || t.secondHeight > t.height) return false;
  // Keeps every byte count of a frame within 32 bits (and every offset within int).
  return static_cast<uint64_t>(t.width) * t.height <= 0x1FFFFFFFu / 2;
}

struct Plane {
  size_t offset;
  int pictureWidth, pictureHeight, pitch;
};

// The three planes of a planar 4:2:0 frame of the given format (NV12: Y and one CbCr plane of
// byte pairs, described in pairs).
void PlanesOf(const VideoMediaType& t, Plane planes[3]) {
  // Offsets and pitches come from the frame size, picture sizes from the second pair. A 6x4 frame
  // has area 24, so its planes start at 0, 24 and 30 and end at 36, which is PlanarBytes(24).
  const size_t area = static_cast<size_t>(t.width) * t.height;
  const int w = static_cast<int>(t.width), pw = static_cast<int>(t.secondWidth), ph = static_cast<int>(t.secondHeight);
  planes[0] = {0, pw, ph, w};
  planes[1] = {area, pw / 2, ph / 2, w / 2};
  // Meaningful for three-plane frames only; for NV12, Scaler_ScaleFrame stops after the second
  // entry.
  planes[2] = {area + area / 4, pw / 2, ph / 2, w / 2};
}

}  // namespace

// Scaler_Setup passes the output's subtype but the input's area, since conversion happens before
// scaling.
size_t ConversionBytes(uint32_t subtype, size_t area) {
  switch (subtype) {
    case QVA_MSUBTYPE_BGRA:
    case QVA_MSUBTYPE_YUV444I:
    case QVA_MSUBTYPE_VUYA_FLOAT:
      return 4 * area;
    case QVA_MSUBTYPE_YUV422I:
      return 2 * area;
    default:
      return PlanarBytes(area);
  }
}

size_t PinBufferBytes(uint32_t subtype, size_t area) {
  return subtype == QVA_MSUBTYPE_BGRA || subtype == QVA_MSUBTYPE_YUV444I ? 4 * area : PlanarBytes(area);
}

size_t InputFrameBytes(const VideoMediaType& input) {
  return PinBufferBytes(input.subtype, static_cast<size_t>(input.width) * input.height);
}

// Must run before Scaler_CheckFormats, which refuses a zero picture size. Each dimension is filled
// in separately.
void Scaler_DefaultPictureSize(VideoMediaType& type) {
  if (type.secondWidth == 0) type.secondWidth = type.width;
  if (type.secondHeight == 0) type.secondHeight = type.height;
}

uint32_t Scaler_CheckFormats(const VideoMediaType& input, const VideoMediaType* output) {
  if (!SizesValid(input)) return kScalerFormatNotSupported;
  // A null pointer means no output is set yet; a zeroed record would fail SizesValid instead.
  if (output == nullptr) return kScalerOk;
  if (!SizesValid(*output) || !IsPlanarOutput(output->subtype)) return kScalerFormatNotSupported;
  if (input.subtype == output->subtype) return kScalerOk;
  // Only the two 4-byte host formats have a converter, and it writes planar 4:2:0.
  const bool convertible = input.subtype == QVA_MSUBTYPE_BGRA || input.subtype == QVA_MSUBTYPE_YUV444I;
  return convertible && output->subtype == QVA_MSUBTYPE_YUV420 ? kScalerOk : kScalerFormatNotSupported;
}

VideoScaler* Scaler_Create() {
  // Value initialization leaves ready at 0 and conversion null, so a frame before setup gets
  // kNotReady and the first Scaler_FreeBuffers has nothing to release.
  VideoScaler* scaler = new (std::nothrow) VideoScaler{};
  if (scaler != nullptr) scaler->mode = kScaleModeResize;
  return scaler;
}

// Leaves ready as it was, so Scaler_Setup must run again before another frame that needs
// conversion.
void Scaler_FreeBuffers(VideoScaler* scaler) {
  if (scaler == nullptr) return;
  std::free(scaler->conversion);
  scaler->conversion = nullptr;
  scaler->conversionSize = 0;
}

void Scaler_Destroy(VideoScaler* scaler) {
  Scaler_FreeBuffers(scaler);
  delete scaler;
}

uint32_t Scaler_Setup(VideoScaler* scaler, uint32_t mode, const VideoMediaType* input, const VideoMediaType* output) {
  scaler->mode = mode;
  scaler->inputType = *input;
  scaler->outputType = *output;
  // Releasing first means the old and new buffers are never held together, and a pair with equal
  // subtypes keeps none.
  Scaler_FreeBuffers(scaler);
  if (input->subtype != output->subtype) {
    const size_t bytes = ConversionBytes(output->subtype, static_cast<size_t>(input->width) * input->height);
    scaler->conversion = static_cast<uint8_t*>(AllocateConversion(bytes));
    if (scaler->conversion == nullptr) {
      // Every later frame would leave empty while everything reports success: fail the change.
      scaler->ready = 0;
      return kScalerNoMemory;
    }
    scaler->conversionSize = static_cast<uint32_t>(bytes);
  }
  scaler->ready = 1;
  return kScalerOk;
}

ScaleOutcome Scaler_ScaleFrame(VideoScaler* scaler, const uint8_t* inputData, uint32_t inputLength,
                               uint8_t* outputData, uint32_t outputCapacity, uint32_t* outputLength) {
  *outputLength = 0;
  if (!scaler->ready) return ScaleOutcome::kNotReady;
  const VideoMediaType& in = scaler->inputType;
  const VideoMediaType& out = scaler->outputType;
  // Checked before conversion, because the converters are given no input length.
  if (inputData == nullptr || inputLength < InputFrameBytes(in)) return ScaleOutcome::kShortInput;

  const uint8_t* source = inputData;
  if (in.subtype != out.subtype) {
    // Host frames are stored bottom-up: the converter takes the last row first.
    const int w = static_cast<int>(in.width), h = static_cast<int>(in.height);
    // The converters order their arguments differently: this one takes the destination first, the
    // other the source and then the height before the width. The else branch relies on
    // Scaler_CheckFormats admitting no third convertible subtype.
    if (in.subtype == QVA_MSUBTYPE_BGRA) convert::PreprocBgraToI420(scaler->conversion, inputData, w, h, 1);
    else convert::ConvertYuv444PackedToI420(inputData, h, scaler->conversion, w, 1);
    source = scaler->conversion;
  }

  const size_t outputBytes = PlanarBytes(static_cast<size_t>(out.width) * out.height);
  if (outputData == nullptr || outputCapacity < outputBytes) return ScaleOutcome::kShortOutput;

  Plane from[3], to[3];
  // Also describes the converted buffer, which is planar at the input's frame size.
  PlanesOf(in, from);
  PlanesOf(out, to);
  if (scaler->mode == kScaleModeResize) {
    if (out.subtype == QVA_MSUBTYPE_NV12) {
      // NV12 keeps its chroma interleaved: resize Y, then the CbCr plane as byte pairs.
      ResizePlaneNearest(1, source, from[0].pictureWidth, from[0].pictureHeight, from[0].pitch, outputData,
                         to[0].pictureWidth, to[0].pictureHeight, to[0].pitch);
      // The resizer counts the source pitch in pairs but the destination pitch in bytes, so only
      // the latter is doubled. At width 1920 they are 960 and 1920.
      ResizePlaneNearest(2, source + from[1].offset, from[1].pictureWidth, from[1].pictureHeight, from[1].pitch,
                         outputData + to[1].offset, to[1].pictureWidth, to[1].pictureHeight, 2 * to[1].pitch);
    } else {
      for (int p = 0; p < 3; ++p)
        ResizePlaneNearest(1, source + from[p].offset, from[p].pictureWidth, from[p].pictureHeight, from[p].pitch,
                           outputData + to[p].offset, to[p].pictureWidth, to[p].pictureHeight, to[p].pitch);
    }
  } else {
    // Copy mode: the output frame's rows take the converted source's picture rows, cropped to
    // the output width and padded with mid-grey on the right and below.
    const int outHeights[3] = {static_cast<int>(out.height), static_cast<int>(out.height) / 2,
                               static_cast<int>(out.height) / 2};
    // Frame sizes rather than picture sizes, so copy mode fills the whole output frame, whereas
    // resizing writes just its picture area.
    const int outWidths[3] = {static_cast<int>(out.width), static_cast<int>(out.width) / 2,
                              static_cast<int>(out.width) / 2};
    const int planes = out.subtype == QVA_MSUBTYPE_NV12 ? 2 : 3;
    for (int p = 0; p < planes; ++p) {
      const int scale = (planes == 2 && p == 1) ? 2 : 1;  // NV12's CbCr rows hold byte pairs
      // The copier works in bytes throughout, so for CbCr pairs both pitches and both widths are
      // doubled.
      CopyPlaneRows(source + from[p].offset, from[p].pictureHeight, scale * from[p].pitch, outputData + to[p].offset,
                    outHeights[p], scale * outWidths[p], scale * outWidths[p], scale * from[p].pictureWidth);
    }
  }
  *outputLength = static_cast<uint32_t>(outputBytes);
  return ScaleOutcome::kScaled;
}

// Takes effect at the next Scaler_Setup that needs a buffer; one already held stays in use.
void Scaler_SetAllocatorForTesting(ScalerAllocateFn allocate) { g_allocate.store(allocate); }

}  // namespace orx::vscaler
