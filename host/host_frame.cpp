#include "host/host_frame.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "platform/heap.h"

namespace orx::host {
namespace {

using host_sdk::HostFrame;

std::atomic<int> g_live{0};
std::atomic<int> g_outstanding{0};
std::atomic<int64_t> g_disposed{0};

// Frames the plug-in gave back, kept with their pixel memory for the next render: a fresh
// frame-sized block costs a page fault per page and a clearing pass, more than rendering it.
// Under the sanitizers every frame is a new block, so that a frame used after its disposal is
// caught instead of reading a later frame.
std::mutex g_spareMutex;
std::vector<HostFrame*> g_spareFrames;
#if defined(ORX_SANITIZED)
constexpr size_t kMaxSpareFrames = 0;
#else
constexpr size_t kMaxSpareFrames = 40;  // the 30 a plug-in may hold, and the render threads'
#endif

uint8_t ClampByte(double v) {
  long r = std::lround(v);
  return static_cast<uint8_t>(r < 0 ? 0 : r > 255 ? 255 : r);
}

struct Planes {
  const uint8_t* y;
  const uint8_t* cb;
  const uint8_t* cr;
  int chromaWidth;
  int chromaRows;
  bool fields;

  Planes(const uint8_t* i420, int width, int height, bool fieldsApart = false)
      : y(i420), chromaWidth((width + 1) / 2), chromaRows((height + 1) / 2), fields(fieldsApart) {
    cb = i420 + static_cast<size_t>(width) * height;
    cr = cb + static_cast<size_t>(chromaWidth) * chromaRows;
  }
  // The chroma row of a picture row: row / 2 of a progressive picture. An interlaced picture's
  // chroma row k belongs to field k & 1 and covers two lines of that field (rows
  // 4 (k / 2) + (k & 1) and two below), so a row takes its own field's chroma row, never the
  // other instant's.
  int ChromaRow(int row) const {
    if (!fields) return row / 2;
    const int k = 2 * (row / 4) + (row & 1);
    if (k < chromaRows) return k;
    return k >= 2 ? k - 2 : chromaRows - 1;  // the field's last chroma row
  }
  size_t ChromaAt(int x, int row) const {
    return static_cast<size_t>(ChromaRow(row)) * chromaWidth + x / 2;
  }
};

// Rows of 4-byte pixels, bottom-up; pixel() writes the 4 bytes of image pixel (x, row).
template <typename PixelFn>
void PackBottomUp(HostFrame& frame, PixelFn pixel) {
  for (int row = 0; row < frame.height; ++row) {
    uint8_t* out =
        frame.pixels.data() + static_cast<size_t>(frame.height - 1 - row) * frame.width * 4;
    for (int x = 0; x < frame.width; ++x) pixel(x, row, out + 4 * x);
  }
}

}  // namespace

FramePixels::~FramePixels() {
  if (!mapping_) platform::HeapRelease(block_);
}

void FramePixels::resize(size_t bytes) {
  if (bytes > capacity_) {
    void* block = platform::AllocateLargeBlock(bytes);
    if (block == nullptr) throw std::bad_alloc();
    if (!mapping_) platform::HeapRelease(block_);
    mapping_.reset();
    block_ = static_cast<uint8_t*>(block);
    capacity_ = bytes;
  }
  size_ = bytes;
}

void FramePixels::UsePart(std::shared_ptr<void> mapping, uint8_t* part, size_t bytes) {
  mapping_ = std::move(mapping);
  block_ = part;
  capacity_ = bytes;
  size_ = bytes;
}

bool HostRendersFormat(uint32_t f) {
  return f == host_sdk::kPixelFormatVuya || f == host_sdk::kPixelFormatBgra ||
         f == host_sdk::kPixelFormatYuy2 || IsPlanar420(f);
}

bool IsPlanar420(uint32_t f) {
  return f == host_sdk::kPixelFormatYv12 || f == host_sdk::kPixelFormatYvi2;
}

uint32_t ChooseRenderFormat(const uint32_t* formats, int count) {
  uint32_t first = 0;
  for (int i = 0; formats != nullptr && i < count; ++i) {
    if (IsPlanar420(formats[i])) return formats[i];
    if (first == 0 && HostRendersFormat(formats[i])) first = formats[i];
  }
  return first;
}

size_t HostFrameBytes(uint32_t f, int width, int height) {
  size_t pixels = static_cast<size_t>(width) * height;
  if (f == host_sdk::kPixelFormatVuya || f == host_sdk::kPixelFormatBgra) return pixels * 4;
  if (f == host_sdk::kPixelFormatYuy2) return pixels * 2;
  if (f == host_sdk::kPixelFormatYv12 || f == host_sdk::kPixelFormatYvi2) {
    // Room for the plug-in's count (W x H x 3 / 2) and for the planes of odd sizes.
    size_t chroma = static_cast<size_t>((width + 1) / 2) * ((height + 1) / 2);
    return std::max(pixels * 3 / 2, pixels + 2 * chroma);
  }
  return 0;
}

void PackHostFrame(const uint8_t* i420, int width, int height, HostFrame& frame, bool fieldsApart) {
  frame.width = width;
  frame.height = height;
  // Every byte is written below (a reused frame keeps its block: no clearing pass).
  frame.pixels.resize(HostFrameBytes(frame.pixelFormat, width, height));
  Planes p(i420, width, height, fieldsApart);
  switch (frame.pixelFormat) {
    case host_sdk::kPixelFormatVuya:
      // Row by row (the format every export renders by default, so it is kept cheap).
      for (int row = 0; row < height; ++row) {
        uint8_t* out = frame.pixels.data() + static_cast<size_t>(height - 1 - row) * width * 4;
        const uint8_t* y = p.y + static_cast<size_t>(row) * width;
        const uint8_t* cb = p.cb + p.ChromaAt(0, row);
        const uint8_t* cr = p.cr + p.ChromaAt(0, row);
        for (int x = 0; x < width; ++x, out += 4) {
          out[0] = cr[x >> 1];
          out[1] = cb[x >> 1];
          out[2] = y[x];
          out[3] = 255;
        }
      }
      break;
    case host_sdk::kPixelFormatBgra:
      PackBottomUp(frame, [&](int x, int row, uint8_t* out) {
        size_t c = p.ChromaAt(x, row);
        // The engine's fixed-point converter truncates at every step, about 0.4 of a level
        // low; values rendered that much higher give the source luma back exactly.
        double y = 1.164383562 * (p.y[static_cast<size_t>(row) * width + x] - 16) + 0.4;
        double u = p.cb[c] - 128.0, v = p.cr[c] - 128.0;
        out[0] = ClampByte(y + 2.017232143 * u);
        out[1] = ClampByte(y - 0.391762290 * u - 0.812967647 * v);
        out[2] = ClampByte(y + 1.596026786 * v);
        out[3] = 255;
      });
      break;
    case host_sdk::kPixelFormatYuy2:
      for (int row = 0; row < height; ++row) {
        uint8_t* out = frame.pixels.data() + static_cast<size_t>(row) * width * 2;
        for (int x = 0; x < width; ++x) {
          size_t c = p.ChromaAt(x, row);
          out[2 * x] = p.y[static_cast<size_t>(row) * width + x];
          out[2 * x + 1] = (x & 1) ? p.cr[c] : p.cb[c];
        }
      }
      break;
    case host_sdk::kPixelFormatYv12:
    case host_sdk::kPixelFormatYvi2: {
      size_t planes = PlanarFrameBytes(width, height);
      std::memcpy(frame.pixels.data(), i420, planes);
      std::fill(frame.pixels.begin() + static_cast<std::ptrdiff_t>(planes), frame.pixels.end(), 0);
      break;
    }
    default:
      break;
  }
}

void ResizeI420(const uint8_t* source, int sw, int sh, uint8_t* destination, int w, int h, bool fieldsApart) {
  // The input row an output row takes. With the fields kept apart, a row takes a row of its own
  // field (its parity), chosen among that field's rows as the nearest in the field picture.
  auto inputRow = [fieldsApart](int row, int inH, int outH) {
    if (!fieldsApart || inH < 2 || outH < 2) return static_cast<int>(static_cast<int64_t>(row) * inH / outH);
    const int64_t fieldRow = static_cast<int64_t>(row / 2) * (inH / 2) / (outH / 2);
    return std::min(inH - 1, static_cast<int>(2 * fieldRow) + (row & 1));
  };
  auto plane = [&inputRow](const uint8_t* in, int inW, int inH, uint8_t* out, int outW, int outH) {
    for (int row = 0; row < outH; ++row) {
      const uint8_t* src = in + static_cast<size_t>(inputRow(row, inH, outH)) * inW;
      for (int x = 0; x < outW; ++x)
        out[static_cast<size_t>(row) * outW + x] = src[static_cast<int64_t>(x) * inW / outW];
    }
  };
  int scw = (sw + 1) / 2, sch = (sh + 1) / 2, cw = (w + 1) / 2, ch = (h + 1) / 2;
  plane(source, sw, sh, destination, w, h);
  const uint8_t* scb = source + static_cast<size_t>(sw) * sh;
  uint8_t* dcb = destination + static_cast<size_t>(w) * h;
  plane(scb, scw, sch, dcb, cw, ch);
  plane(scb + static_cast<size_t>(scw) * sch, scw, sch, dcb + static_cast<size_t>(cw) * ch, cw, ch);
}

namespace {

bool UsesBt709(int height) { return height > 576; }

// One matrix's luma weights of red and blue.
struct LumaWeights {
  double kr, kb;
};

// The target's luma, Cb and Cr differences of a colour whose source chroma differences are
// (cb, cr) code values and whose luma is 0: linear, so two calls give every coefficient.
void Recoded(const LumaWeights& from, const LumaWeights& to, double cb, double cr, double out[3]) {
  const double r = 2 * (1 - from.kr) * cr / 224, b = 2 * (1 - from.kb) * cb / 224;
  const double g = (-from.kr * r - from.kb * b) / (1 - from.kr - from.kb);
  const double y = to.kr * r + (1 - to.kr - to.kb) * g + to.kb * b;
  out[0] = 219 * y;
  out[1] = 224 * (b - y) / (2 * (1 - to.kb));
  out[2] = 224 * (r - y) / (2 * (1 - to.kr));
}

}  // namespace

void RecodeResizedI420(uint8_t* i420, int width, int height, int sourceHeight, bool fields) {
  if (width <= 0 || height <= 0 || UsesBt709(height) == UsesBt709(sourceHeight)) return;
  constexpr LumaWeights kBt601{0.299, 0.114}, kBt709{0.2126, 0.0722};
  const bool toBt709 = UsesBt709(height);
  double ofCb[3], ofCr[3];
  Recoded(toBt709 ? kBt601 : kBt709, toBt709 ? kBt709 : kBt601, 1, 0, ofCb);
  Recoded(toBt709 ? kBt601 : kBt709, toBt709 ? kBt709 : kBt601, 0, 1, ofCr);
  const Planes p(i420, width, height, fields);
  uint8_t* cb = const_cast<uint8_t*>(p.cb);
  uint8_t* cr = const_cast<uint8_t*>(p.cr);
  const int chromaRows = p.chromaRows;
  // Luma first, from the source's chroma; then the chroma itself.
  for (int row = 0; row < height; ++row) {
    uint8_t* luma = i420 + static_cast<size_t>(row) * width;
    const size_t chromaRow = static_cast<size_t>(p.ChromaRow(row)) * p.chromaWidth;
    for (int x = 0; x < width; ++x) {
      const size_t c = chromaRow + x / 2;
      luma[x] = ClampByte(luma[x] + ofCb[0] * (cb[c] - 128.0) + ofCr[0] * (cr[c] - 128.0));
    }
  }
  for (size_t c = 0; c < static_cast<size_t>(p.chromaWidth) * chromaRows; ++c) {
    const double dCb = cb[c] - 128.0, dCr = cr[c] - 128.0;
    cb[c] = ClampByte(128 + ofCb[1] * dCb + ofCr[1] * dCr);
    cr[c] = ClampByte(128 + ofCb[2] * dCb + ofCr[2] * dCr);
  }
}

size_t PlanarFrameBytes(int width, int height) {
  return static_cast<size_t>(width) * height +
         2 * static_cast<size_t>((width + 1) / 2) * ((height + 1) / 2);
}

namespace {

// One mapping on huge pages for `count` frames of `bytes` each, side by side at whole 4 KB pages
// (32 HD 4:2:0 frames of 3.1 MB take 48 huge pages, where a block each took 64), given back when
// the last frame in it goes. Null when a frame's block of its own is as good (small counts) or
// the mapping is refused.
std::shared_ptr<void> MapFramesSideBySide(size_t count, size_t stride) {
  if (count < 2 || stride > SIZE_MAX / count || count * stride < platform::kHugePageBytes) return nullptr;
  const size_t bytes = count * stride;
  void* mapping = platform::MapHugePageBlock(bytes);
  if (mapping == nullptr) return nullptr;
  return std::shared_ptr<void>(mapping, [bytes](void* m) { platform::UnmapHugePageBlock(m, bytes); });
}

}  // namespace

void ReserveHostFrames(size_t count, size_t bytes) {
  std::lock_guard<std::mutex> lock(g_spareMutex);
  g_spareFrames.reserve(kMaxSpareFrames);
  count = std::min(count, kMaxSpareFrames);
  for (HostFrame* frame : g_spareFrames) frame->pixels.resize(std::max(frame->pixels.size(), bytes));
  const size_t existing = g_spareFrames.size() + static_cast<size_t>(std::max(0, g_live.load()));
  const size_t missing = count > existing ? count - existing : 0;
  constexpr size_t kPage = 4096;
  const size_t stride = bytes <= SIZE_MAX - kPage ? (bytes + kPage - 1) & ~(kPage - 1) : bytes;
  std::shared_ptr<void> mapping = MapFramesSideBySide(missing, stride);
  for (size_t i = 0; i < missing; ++i) {
    auto frame = std::make_unique<HostFrame>();
    if (mapping) {
      frame->pixels.UsePart(mapping, static_cast<uint8_t*>(mapping.get()) + i * stride, bytes);
    } else {
      frame->pixels.resize(bytes);
    }
    g_spareFrames.push_back(frame.release());
  }
}

HostFrame* NewHostFrame() {
  HostFrame* frame = nullptr;
  {
    std::lock_guard<std::mutex> lock(g_spareMutex);
    if (!g_spareFrames.empty()) {
      frame = g_spareFrames.back();
      g_spareFrames.pop_back();
    }
  }
  // Counted once it exists: a frame whose memory is refused is no live frame.
  if (frame == nullptr) frame = new HostFrame;
  ++g_live;
  return frame;
}

void DropSpareHostFrames() {
  std::vector<HostFrame*> spare;
  {
    std::lock_guard<std::mutex> lock(g_spareMutex);
    spare.swap(g_spareFrames);
  }
  for (HostFrame* frame : spare) delete frame;
}

int LiveHostFrames() { return g_live.load(); }
int NoteFrameRequest() { return ++g_outstanding; }
int64_t DisposedHostFrames() { return g_disposed.load(); }

namespace {

int32_t GetPixelFormat(host_sdk::FrameHandle frame, uint32_t* format) {
  if (frame == nullptr || format == nullptr) return host_sdk::kSuiteErrorBadArgument;
  *format = frame->pixelFormat;
  return 0;
}

int32_t Dispose(host_sdk::FrameHandle frame) {
  if (frame == nullptr) return host_sdk::kSuiteErrorBadArgument;
  bool kept = false;
  {
    std::lock_guard<std::mutex> lock(g_spareMutex);
    if (g_spareFrames.size() < kMaxSpareFrames) {
      g_spareFrames.push_back(frame);
      kept = true;
    }
  }
  if (!kept) delete frame;
  --g_live;
  --g_outstanding;
  ++g_disposed;
  return 0;
}

int32_t GetPixels(host_sdk::FrameHandle frame, char** pixels) {
  if (frame == nullptr || pixels == nullptr) return host_sdk::kSuiteErrorBadArgument;
  *pixels = reinterpret_cast<char*>(frame->pixels.data());
  return 0;
}

const host_sdk::PPixSuite kPPix{&GetPixelFormat, &Dispose, &GetPixels};

}  // namespace

const host_sdk::PPixSuite* PPixSuiteTable() { return &kPPix; }

}  // namespace orx::host
