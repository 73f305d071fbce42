#include "engine/multivenc/preproc_convert.h"

#include <emmintrin.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "media/media_codes.h"
#include "vscaler/convert/bgra_to_i420.h"
#include "vscaler/convert/yuv444_to_i420.h"

namespace {

// Plane addresses of a planar 4:2:0 frame: luma, then the first and second chroma planes.
struct Planes {
  uint8_t* y;
  uint8_t* first;
  uint8_t* second;
  uint32_t yPitch;
  uint32_t chromaPitch;
};

Planes PlanarLayout(uint8_t* frame, const PreProcFrameGeometry& g) {
  const uint32_t pitch = g.strideWidth != 0 ? g.strideWidth : g.width;
  const uint32_t rows = g.strideHeight != 0 ? g.strideHeight : g.height;
  const uint32_t chromaPitch = pitch / 2;
  uint8_t* first = frame + static_cast<size_t>(pitch) * rows;
  uint8_t* second = first + static_cast<size_t>(chromaPitch) * (rows / 2);
  return {frame, first, second, pitch, chromaPitch};
}

// Cb and Cr planes of a planar frame by its code (YV12 holds Cr first).
void ChromaPlanes(const Planes& p, uint32_t code, uint8_t** cb, uint8_t** cr) {
  *cb = code == kPPCodeYv12 ? p.second : p.first;
  *cr = code == kPPCodeYv12 ? p.first : p.second;
}

// Rows at least this wide are copied with stores that bypass the caches (below, a row costs
// more in its ends than it saves).
constexpr uint32_t kStreamedRowBytes = 256;

// bytes from src to dst with stores that go to memory without reading the destination's lines
// into the cache first: the frame is read by an encoder instance much later, from memory
// anyway, and an ordinary copy's read of every destination line doubled the traffic of the
// one preprocessing thread that copies every frame of the export, while the encoder instances
// keep the memory busy. The caller fences before the frame is handed on.
void StreamBytes(uint8_t* dst, const uint8_t* src, size_t bytes) {
  const size_t head = std::min<size_t>((16 - (reinterpret_cast<uintptr_t>(dst) & 15)) & 15, bytes);
  std::memcpy(dst, src, head);
  dst += head;
  src += head;
  bytes -= head;
  for (; bytes >= 64; bytes -= 64, dst += 64, src += 64) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 16));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 32));
    const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 48));
    _mm_stream_si128(reinterpret_cast<__m128i*>(dst), a);
    _mm_stream_si128(reinterpret_cast<__m128i*>(dst + 16), b);
    _mm_stream_si128(reinterpret_cast<__m128i*>(dst + 32), c);
    _mm_stream_si128(reinterpret_cast<__m128i*>(dst + 48), d);
  }
  for (; bytes >= 16; bytes -= 16, dst += 16, src += 16) {
    _mm_stream_si128(reinterpret_cast<__m128i*>(dst), _mm_loadu_si128(reinterpret_cast<const __m128i*>(src)));
  }
  std::memcpy(dst, src, bytes);
}

// Rows of width bytes; wide rows streamed (a plane whose rows follow each other on both sides
// as one run). Answers whether stores were streamed, which the caller must fence.
bool CopyRows(uint8_t* dst, uint32_t dstPitch, const uint8_t* src, uint32_t srcPitch, uint32_t width, uint32_t rows) {
  if (width < kStreamedRowBytes) {
    for (uint32_t r = 0; r < rows; ++r) {
      std::memcpy(dst + static_cast<size_t>(r) * dstPitch, src + static_cast<size_t>(r) * srcPitch, width);
    }
    return false;
  }
  if (dstPitch == width && srcPitch == width) {
    StreamBytes(dst, src, static_cast<size_t>(width) * rows);
    return true;
  }
  for (uint32_t r = 0; r < rows; ++r) {
    StreamBytes(dst + static_cast<size_t>(r) * dstPitch, src + static_cast<size_t>(r) * srcPitch, width);
  }
  return true;
}

int QuantiseFloat(float value, float scale, float offset, int low, int high) {
  const float s = value * scale + offset;
  if (!(s >= static_cast<float>(low))) return low;
  if (s >= static_cast<float>(high)) return high;
  return static_cast<int>(s);
}

uint8_t Average2(uint32_t a, uint32_t b) { return static_cast<uint8_t>((a + b + 1) >> 1); }

// Packed source row of processed row r: from the bottom when bottomUp.
const uint8_t* PackedRow(const uint8_t* source, uint32_t rowBytes, uint32_t height, uint32_t r, bool bottomUp) {
  return source + static_cast<size_t>(bottomUp ? height - 1 - r : r) * rowBytes;
}

// The processed row chroma row k takes where a form picks one row of two: row 2k of a progressive
// frame; of an interlaced one, row 2k - (k & 1), the first line of field k & 1's own pair (chroma
// row k belongs to that field, and a line of the other field is another instant).
uint32_t ChromaSourceRow(uint32_t k, bool fields) { return fields ? 2 * k - (k & 1) : 2 * k; }

// Float VUYA (Cr, Cb, Y, A floats), bottom-up: chroma row k from one processed row
// (ChromaSourceRow), the two horizontal neighbours averaged.
void FloatVuyaToI420(const uint8_t* source, const PreProcFrameGeometry& in, const Planes& p, uint32_t width,
                     uint32_t height, bool fields) {
  const uint32_t rowBytes = in.width * 16;
  for (uint32_t r = 0; r < height; ++r) {
    const uint8_t* row = PackedRow(source, rowBytes, in.height, r, true);
    uint8_t* y = p.y + static_cast<size_t>(r) * p.yPitch;
    for (uint32_t x = 0; x < width; ++x) {
      float luma;
      std::memcpy(&luma, row + x * 16 + 8, sizeof luma);
      y[x] = FloatVuyaLuma(luma);
    }
  }
  for (uint32_t k = 0; k < height / 2; ++k) {
    const uint8_t* row = PackedRow(source, rowBytes, in.height, ChromaSourceRow(k, fields), true);
    uint8_t* cb = p.first + static_cast<size_t>(k) * p.chromaPitch;
    uint8_t* cr = p.second + static_cast<size_t>(k) * p.chromaPitch;
    for (uint32_t c = 0; c < width / 2; ++c) {
      float v[4];  // Cr, Cb of the left pixel, then of the right pixel
      std::memcpy(&v[0], row + (2 * c) * 16, 8);
      std::memcpy(&v[2], row + (2 * c + 1) * 16, 8);
      cr[c] = Average2(FloatVuyaChroma(v[0]), FloatVuyaChroma(v[2]));
      cb[c] = Average2(FloatVuyaChroma(v[1]), FloatVuyaChroma(v[3]));
    }
  }
}

// 8-bit VUYA (Cr, Cb, Y, A bytes), bottom-up: chroma the rounded average of each 2x2 block, by
// the scaler's row-pair step. One pass over each pair of rows, so the source is read once. Of an
// interlaced frame, each chroma row averages two lines of its own field.
void VuyaToI420(const uint8_t* source, const PreProcFrameGeometry& in, const Planes& p, uint32_t width,
                uint32_t height, bool fields) {
  const uint32_t rowBytes = in.width * 4;
  if (fields) {
    const orx::convert::I420Planes planes{p.y,
                                          p.first,
                                          p.second,
                                          static_cast<int>(p.yPitch),
                                          static_cast<int>(p.chromaPitch),
                                          static_cast<int>(p.chromaPitch)};
    orx::convert::ConvertYuv444PackedFieldsToI420(PackedRow(source, rowBytes, in.height, 0, true),
                                                  -static_cast<intptr_t>(rowBytes), static_cast<int>(width),
                                                  static_cast<int>(height), planes, 2);
    return;
  }
  const uint32_t pairs = width / 2;
  for (uint32_t k = 0; k < height / 2; ++k) {
    const uint8_t* top = PackedRow(source, rowBytes, in.height, 2 * k, true);
    const uint8_t* bottom = PackedRow(source, rowBytes, in.height, 2 * k + 1, true);
    uint8_t* y0 = p.y + static_cast<size_t>(2 * k) * p.yPitch;
    uint8_t* y1 = y0 + p.yPitch;
    orx::convert::ConvertYuv444PackedRowPair(top, bottom, static_cast<int>(pairs), y0, y1,
                                             p.first + static_cast<size_t>(k) * p.chromaPitch,
                                             p.second + static_cast<size_t>(k) * p.chromaPitch, 2);
    if (width % 2 != 0) {
      y0[width - 1] = top[(width - 1) * 4 + 2];
      y1[width - 1] = bottom[(width - 1) * 4 + 2];
    }
  }
  if (height % 2 != 0) {
    const uint8_t* row = PackedRow(source, rowBytes, in.height, height - 1, true);
    uint8_t* y = p.y + static_cast<size_t>(height - 1) * p.yPitch;
    for (uint32_t x = 0; x < width; ++x) y[x] = row[x * 4 + 2];
  }
}

// YUY2 (Y0, Cb, Y1, Cr), top-down: chroma the average of the two rows of each row pair; of an
// interlaced frame, of the two lines of chroma row k's own field (k & 1): rows 4(k / 2) + (k & 1)
// and two below (the first twice where the second lies past the picture).
void Yuy2ToI420(const uint8_t* source, const PreProcFrameGeometry& in, const Planes& p, uint32_t width,
                uint32_t height, bool fields) {
  const uint32_t rowBytes = in.width * 2;
  for (uint32_t r = 0; r < height; ++r) {
    const uint8_t* row = source + static_cast<size_t>(r) * rowBytes;
    uint8_t* y = p.y + static_cast<size_t>(r) * p.yPitch;
    for (uint32_t x = 0; x < width; ++x) y[x] = row[x * 2];
  }
  for (uint32_t k = 0; k < height / 2; ++k) {
    const uint32_t firstRow = fields ? 4 * (k / 2) + (k & 1) : 2 * k;
    const uint32_t secondRow = !fields ? firstRow + 1 : (firstRow + 2 < height ? firstRow + 2 : firstRow);
    const uint8_t* top = source + static_cast<size_t>(firstRow) * rowBytes;
    const uint8_t* bottom = source + static_cast<size_t>(secondRow) * rowBytes;
    uint8_t* cb = p.first + static_cast<size_t>(k) * p.chromaPitch;
    uint8_t* cr = p.second + static_cast<size_t>(k) * p.chromaPitch;
    for (uint32_t c = 0; c < width / 2; ++c) {
      cb[c] = Average2(top[4 * c + 1], bottom[4 * c + 1]);
      cr[c] = Average2(top[4 * c + 3], bottom[4 * c + 3]);
    }
  }
}

void BgraToI420(const uint8_t* source, const PreProcFrameGeometry& in, const Planes& p, uint32_t width,
                uint32_t height, bool fields) {
  // The converter reads processed row i from the bottom of the source's own height; a smaller
  // destination takes the first rows of that order.
  orx::convert::I420Planes planes;
  planes.y = p.y;
  planes.cb = p.first;
  planes.cr = p.second;
  planes.yStride = static_cast<int>(p.yPitch);
  planes.cbStride = planes.crStride = static_cast<int>(p.chromaPitch);
  const uint8_t* firstRow = source + static_cast<size_t>(in.height - height) * in.width * 4;
  orx::convert::PreprocBgraToI420(firstRow, static_cast<int>(in.width * 4), static_cast<int>(width),
                                  static_cast<int>(height), planes, 1,
                                  fields ? orx::convert::ChromaRows::kField : orx::convert::ChromaRows::kFrame);
}

// A planar 4:2:0 frame (Cb or Cr plane first, by its code) into the planes p, Cb in p.first.
void PlanarInto(const uint8_t* source, uint32_t inputCode, const PreProcFrameGeometry& in, const Planes& p,
                uint32_t width, uint32_t height) {
  const Planes s = PlanarLayout(const_cast<uint8_t*>(source), in);
  uint8_t *sCb, *sCr;
  ChromaPlanes(s, inputCode, &sCb, &sCr);
  bool streamed = CopyRows(p.y, p.yPitch, s.y, s.yPitch, width, height);
  streamed |= CopyRows(p.first, p.chromaPitch, sCb, s.chromaPitch, width / 2, height / 2);
  streamed |= CopyRows(p.second, p.chromaPitch, sCr, s.chromaPitch, width / 2, height / 2);
  // Streamed stores are ordered with the ones that hand the frame to its reader only by a fence.
  if (streamed) _mm_sfence();
}

// Planar to planar with each side's own geometry; a YV12 side holds Cr first.
void CopyPlanar(const uint8_t* source, uint32_t inputCode, const PreProcFrameGeometry& in, uint8_t* destination,
                uint32_t outputCode, const PreProcFrameGeometry& out, uint32_t width, uint32_t height) {
  Planes d = PlanarLayout(destination, out);
  if (outputCode == kPPCodeYv12) std::swap(d.first, d.second);
  PlanarInto(source, inputCode, in, d, width, height);
}

// NV12 holds its chroma in one plane below the luma, Cb and Cr by turns, each row as wide in
// bytes as a luma row: in PlanarLayout's terms, rows of yPitch bytes from `first` on.
void Nv12ToPlanar(const uint8_t* source, const PreProcFrameGeometry& in, uint8_t* destination, uint32_t outputCode,
                  const PreProcFrameGeometry& out, uint32_t width, uint32_t height) {
  const Planes s = PlanarLayout(const_cast<uint8_t*>(source), in);
  const Planes d = PlanarLayout(destination, out);
  const bool streamed = CopyRows(d.y, d.yPitch, s.y, s.yPitch, width, height);
  uint8_t *cb, *cr;
  ChromaPlanes(d, outputCode, &cb, &cr);
  for (uint32_t k = 0; k < height / 2; ++k) {
    const uint8_t* pairs = s.first + static_cast<size_t>(k) * s.yPitch;
    uint8_t* cbRow = cb + static_cast<size_t>(k) * d.chromaPitch;
    uint8_t* crRow = cr + static_cast<size_t>(k) * d.chromaPitch;
    for (uint32_t c = 0; c < width / 2; ++c) {
      cbRow[c] = pairs[2 * c];
      crRow[c] = pairs[2 * c + 1];
    }
  }
  if (streamed) _mm_sfence();
}

bool IsPlanar(uint32_t code) { return code == kPPCodeI420 || code == kPPCodeYv12; }

// Any layout but NV12 into the planar 4:2:0 planes p (Cb in p.first); packed layouts of an
// interlaced frame (fields) with each chroma row from its own field.
void ToI420(const uint8_t* source, uint32_t inputCode, const PreProcFrameGeometry& in, const Planes& p,
            uint32_t width, uint32_t height, bool fields) {
  if (IsPlanar(inputCode)) {
    PlanarInto(source, inputCode, in, p, width, height);  // already 4:2:0: its rows stay as they are
    return;
  }
  switch (inputCode) {
    case kPPCodeFloatVuya:
      FloatVuyaToI420(source, in, p, width, height, fields);
      break;
    case kPPCodeVuya:
      VuyaToI420(source, in, p, width, height, fields);
      break;
    case kPPCodeYuy2:
      Yuy2ToI420(source, in, p, width, height, fields);
      break;
    default:
      BgraToI420(source, in, p, width, height, fields);
      break;
  }
}

// Into NV12 from any other layout: converted as into planar 4:2:0, the luma in place and the
// chroma planes staged in a buffer of this thread's (kept for its next frame), then interleaved.
void ToNv12(const uint8_t* source, uint32_t inputCode, const PreProcFrameGeometry& in, uint8_t* destination,
            const PreProcFrameGeometry& out, uint32_t width, uint32_t height, bool fields) {
  const Planes d = PlanarLayout(destination, out);
  const uint32_t chromaPitch = std::max<uint32_t>(width / 2, 1);
  const size_t planeBytes = static_cast<size_t>(chromaPitch) * std::max<uint32_t>(height / 2, 1);
  thread_local std::vector<uint8_t> staged;
  if (staged.size() < 2 * planeBytes) staged.resize(2 * planeBytes);
  const Planes planar{d.y, staged.data(), staged.data() + planeBytes, d.yPitch, chromaPitch};
  ToI420(source, inputCode, in, planar, width, height, fields);
  for (uint32_t k = 0; k < height / 2; ++k) {
    const uint8_t* cb = planar.first + static_cast<size_t>(k) * chromaPitch;
    const uint8_t* cr = planar.second + static_cast<size_t>(k) * chromaPitch;
    uint8_t* pairs = d.first + static_cast<size_t>(k) * d.yPitch;
    for (uint32_t c = 0; c < width / 2; ++c) {
      pairs[2 * c] = cb[c];
      pairs[2 * c + 1] = cr[c];
    }
  }
}

uint32_t CodeOf(uint32_t subtype, uint32_t unlisted) {
  for (const PreProcFormat& format : kPreProcFormats) {
    if (format.subtype == subtype) return format.code;
  }
  return unlisted;
}

}  // namespace

uint8_t FloatVuyaLuma(float y) { return static_cast<uint8_t>(QuantiseFloat(y, 876.0f, 64.5f, 64, 940) / 4); }
uint8_t FloatVuyaChroma(float c) { return static_cast<uint8_t>(QuantiseFloat(c, 896.0f, 512.5f, 64, 960) / 4); }

uint32_t PreProc_FrameBytes(uint32_t width, uint32_t code, uint32_t height) {
  // Counted in 64 bits: a size whose bytes wrapped round 32 bits would let a short frame pass
  // for a whole one and be read far beyond its end.
  const uint64_t area = uint64_t{width} * height;
  uint64_t bytes = 0;
  switch (code) {
    case kPPCodeFloatVuya:
      bytes = area * 16;
      break;
    case kPPCodeBgra:
    case kPPCodeVuya:
    case kPPCodeSpare32Bit:
      bytes = area * 4;
      break;
    case kPPCodeI420:
    case kPPCodeYv12:
    case kPPCodeNv12:
      bytes = area * 3 / 2;
      break;
    case kPPCodeYuy2:
    case kPPCodeSpare16Bit:
      bytes = area * 2;
      break;
    default:
      break;
  }
  return static_cast<uint32_t>(std::min<uint64_t>(bytes, UINT32_MAX));
}

uint32_t PreProc_InputCode(uint32_t subtype) { return CodeOf(subtype, kPPCodeFloatVuya); }

uint32_t PreProc_OutputCode(uint32_t subtype) { return CodeOf(subtype, kPPCodeI420); }

bool PreProc_CanConvert(uint32_t inputCode, uint32_t outputCode) {
  if (inputCode == outputCode) return PreProc_FrameBytes(1, inputCode, 1) != 0;
  const bool intoPlanar = inputCode == kPPCodeFloatVuya || inputCode == kPPCodeVuya || inputCode == kPPCodeYuy2 ||
                          inputCode == kPPCodeBgra || inputCode == kPPCodeYv12 || inputCode == kPPCodeI420;
  // The encoder instances keep the layout they began with, NV12 or planar 4:2:0, when the source
  // switches between them or to a packed layout in the middle of a stream.
  if (outputCode == kPPCodeI420) return intoPlanar || inputCode == kPPCodeNv12;
  if (outputCode == kPPCodeNv12) return intoPlanar;
  return outputCode == kPPCodeYv12 && inputCode == kPPCodeI420;
}

QVAStatus PreProc_ConvertPixels(const uint8_t* source, uint32_t inputCode, const PreProcFrameGeometry& in,
                                uint8_t* destination, uint32_t outputCode, const PreProcFrameGeometry& out,
                                bool fields) {
  if (!PreProc_CanConvert(inputCode, outputCode)) return QVA_ERR_NOTFOUND;
  const uint32_t width = std::min(in.width, out.width);
  const uint32_t height = std::min(in.height, out.height);
  if (inputCode == outputCode) {
    if (source == destination) return QVA_SUCCESS;
    if (IsPlanar(inputCode)) {
      CopyPlanar(source, inputCode, in, destination, outputCode, out, width, height);
    } else {
      std::memcpy(destination, source, PreProc_FrameBytes(width, inputCode, height));
    }
    return QVA_SUCCESS;
  }
  if (outputCode == kPPCodeNv12) {
    ToNv12(source, inputCode, in, destination, out, width, height, fields);
  } else if (inputCode == kPPCodeNv12) {
    Nv12ToPlanar(source, in, destination, outputCode, out, width, height);
  } else if (IsPlanar(inputCode)) {
    CopyPlanar(source, inputCode, in, destination, outputCode, out, width, height);
  } else {
    ToI420(source, inputCode, in, PlanarLayout(destination, out), width, height, fields);
  }
  return QVA_SUCCESS;
}
