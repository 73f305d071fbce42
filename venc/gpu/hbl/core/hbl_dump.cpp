// Debug printers: each maps one buffer plane through its GCX resource, prints a window of its
// values to standard output and unmaps it again.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "venc/gpu/dataflow/gcx_binding.h"
#include "venc/gpu/hbl/core/hbl.h"
#include "venc/gpu/hbl/core/hbl_records.h"

namespace orx::hbl {
namespace {

// One mapped plane; `role` is "*" for the single-buffer printers, "cur" or "ref" for the SAD one.
class MappedPlane {
 public:
  // Only the pointers are kept, so the three strings must outlive the object. Nothing is mapped
  // until Map succeeds.
  MappedPlane(const char* printer, const char* role, const char* name, int32_t plane)
      : printer_(printer), role_(role), name_(name), plane_(plane) {}
  ~MappedPlane() {
    // A null address_ means Map failed or was never called, so there is nothing to unmap.
    if (address_ == nullptr) return;
    // A destructor has no result to return, so a failed unmap is only reported and the printer
    // still answers 0.
    gcx::GcxResult r = gcx::gcxResUnmap(resource_);
    if (r != 0)
      std::fprintf(stderr, "ERROR: %s: {%s} gcxResUnmap(%s,%d:0x%08x) => 0x%08x (failed)\n", printer_, name_, role_,
                   plane_, resource_, static_cast<uint32_t>(r));
  }
  // A copy would unmap the same resource a second time when it is destroyed.
  MappedPlane(const MappedPlane&) = delete;
  MappedPlane& operator=(const MappedPlane&) = delete;

  // Asks the buffer's type for the plane's resource, then maps it. It prints its own error, so a
  // caller only has to return -1. The buffer must have passed Created first, because pType is
  // followed here without a test.
  bool Map(HblBuf* buf) {
    // HblBufRegister accepts a type without pfnGetRes, so the pointer is tested here. Such a type
    // gets -1 and ends in the same error as one that answers zero or a negative value.
    int32_t resource = buf->pType->pfnGetRes != nullptr ? buf->pType->pfnGetRes(buf->pType, plane_) : -1;
    if (resource <= 0) {
      std::fprintf(stderr, "ERROR: %s: {%s} pfnGetRes(%s,%d) => 0x%08x (failed)\n", printer_, name_, role_, plane_,
                   static_cast<uint32_t>(resource));
      return false;
    }
    resource_ = static_cast<uint32_t>(resource);
    void* address = nullptr;
    gcx::GcxResult r = gcx::gcxResMap(&address, &pitch_, resource_, 0);
    if (r != 0 || address == nullptr) {
      std::fprintf(stderr, "ERROR: %s: {%s} gcxResMap(%s,%d:0x%08x) => 0x%08x (failed)\n", printer_, name_, role_,
                   plane_, resource_, static_cast<uint32_t>(r));
      return false;
    }
    // Set last, because a non-null address_ is what makes the destructor unmap.
    address_ = static_cast<uint8_t*>(address);
    return true;
  }
  const uint8_t* address() const { return address_; }
  // The value gcxResMap filled in, so it is meaningful only after a successful Map.
  int32_t pitch() const { return static_cast<int32_t>(pitch_); }

 private:
  const char* printer_;
  const char* role_;
  const char* name_;
  int32_t plane_;
  uint32_t resource_ = 0;
  uint32_t pitch_ = 0;
  uint8_t* address_ = nullptr;
};

// A coordinate taken into 0 .. size - 1, so that a window reaching past the plane's edges
// prints the edge's values instead of reading outside the mapped plane.
int32_t Inside(int64_t v, int32_t size) { return v < 0 || size < 1 ? 0 : v >= size ? size - 1 : static_cast<int32_t>(v); }
// HblBufRegister refuses a buffer type that lacks pfnGetWidth or pfnGetHeight, so these two
// helpers call them without a null test.
int32_t WidthOf(HblBuf* buf, int32_t plane) { return buf->pType->pfnGetWidth(buf->pType, plane); }
int32_t HeightOf(HblBuf* buf, int32_t plane) { return buf->pType->pfnGetHeight(buf->pType, plane); }

// Selects both the word size that is read (2 bytes for the first two, 4 for kF32) and the format
// it is printed in.
enum class Word { kU16, kS16, kF32 };

// Shared body of the U16, S16 and F32 printers; `printer` is the public function's name for the
// error messages. With height 0 or less only the header is printed, and with width 0 or less each
// row shows just its position.
int32_t DumpWords(Word word, const char* printer, HblBuf* buf, int32_t plane, const char* name, int32_t x, int32_t y,
                  int32_t width, int32_t height, int32_t comps) {
  if (!Created(buf)) {
    std::fprintf(stderr, "ERROR: %s: {%s} input not valid\n", printer, name);
    return -1;
  }
  // The destructor unmaps on each return below, so no exit path needs its own cleanup.
  MappedPlane mapped(printer, "*", name, plane);
  if (!mapped.Map(buf)) return -1;
  std::printf("\n");
  if (word == Word::kF32)
    std::printf(" DUMP: F32{%s} pos(%4d,%-4d) size[%4dx%-4d] pitch(%4d)\n", name, x, y, width, height, mapped.pitch());
  else
    std::printf(" DUMP: %sx%d{%s} pos(%4d,%-4d) size[%4dx%-4d] pitch(%4d)\n", word == Word::kU16 ? "U16" : "S16", comps,
                name, x, y, width, height, mapped.pitch());
  // A negative comps would turn into a huge size_t, so it gives a stride of 0 instead; the
  // component loop then runs zero times and nothing is read.
  size_t stride = static_cast<size_t>(mapped.pitch()) * static_cast<size_t>(comps > 0 ? comps : 0);
  const int32_t planeWidth = WidthOf(buf, plane), planeHeight = HeightOf(buf, plane);
  for (int32_t row = 0; row < height; ++row) {
    // The label shows the requested position, not the clamped one: a row asked for at y = -2 is
    // labelled -2 although its values come from row 0.
    std::printf(" DUMP:   pos(%4d,%-4d)", x, y + row);
    for (int32_t i = 0; i < width; ++i) {
      for (int32_t c = 0; c < comps; ++c) {
        // The index counts words, not bytes. With pitch 64, comps 2, row 3, column 5 and component
        // 1 it is 3 * 128 + 5 * 2 + 1 = 395, which is byte 790 for 16-bit words. The sums are made
        // in 64 bits so that x + i cannot overflow before clamping; with a plane 16 wide and x =
        // 14, four columns read 14, 15, 15, 15.
        size_t index = static_cast<size_t>(Inside(int64_t{y} + row, planeHeight)) * stride +
                       static_cast<size_t>(Inside(int64_t{x} + i, planeWidth)) * static_cast<size_t>(comps) + c;
        if (word == Word::kF32) {
          float value;
          // Copying the bytes avoids reading them through a pointer of another type, which would
          // break the aliasing rules.
          std::memcpy(&value, mapped.address() + index * 4, 4);
          std::printf(" %7.4f", value);
        } else {
          uint16_t value;
          std::memcpy(&value, mapped.address() + index * 2, 2);
          // Both kinds read the same 16 bits and differ only here: 0xFFFF prints as 65535 for U16
          // and as -1 for S16.
          std::printf(" %6d", word == Word::kU16 ? static_cast<int32_t>(value) : static_cast<int16_t>(value));
        }
      }
      if (comps >= 2) std::printf(" |");
    }
    std::printf("\n");
  }
  return 0;
}

}  // namespace

int32_t HblBufDumpU16(HblBuf* buf, int32_t plane, const char* name, int32_t x, int32_t y, int32_t width, int32_t height,
                      int32_t comps) {
  return DumpWords(Word::kU16, "HblBufDumpU16", buf, plane, name, x, y, width, height, comps);
}

int32_t HblBufDumpS16(HblBuf* buf, int32_t plane, const char* name, int32_t x, int32_t y, int32_t width, int32_t height,
                      int32_t comps) {
  return DumpWords(Word::kS16, "HblBufDumpS16", buf, plane, name, x, y, width, height, comps);
}

int32_t HblBufDumpF32(HblBuf* buf, int32_t plane, const char* name, int32_t x, int32_t y, int32_t width,
                      int32_t height) {
  // F32 planes are printed as one component per position, so no bar separates the columns.
  return DumpWords(Word::kF32, "HblBufDumpF32", buf, plane, name, x, y, width, height, 1);
}

int32_t HblBufDumpU8(HblBuf* buf, int32_t plane, const char* name, int32_t x, int32_t y, int32_t width,
                     int32_t height) {
  if (!Created(buf)) {
    std::fprintf(stderr, "ERROR: HblBufDumpU8: {%s} input not valid\n", name);
    return -1;
  }
  MappedPlane mapped("HblBufDumpU8", "*", name, plane);
  if (!mapped.Map(buf)) return -1;
  std::printf("\n");
  std::printf(" DUMP: U8-{%s} pos(%4d,%-4d) size[%4dx%-4d] pitch(%4d)\n", name, x, y, width, height, mapped.pitch());
  const int32_t planeWidth = WidthOf(buf, plane), planeHeight = HeightOf(buf, plane);
  for (int32_t row = 0; row < height; ++row) {
    std::printf(" DUMP:   pos(%4d,%-4d)", x, y + row);
    // Samples are single bytes, so the index is a plain byte offset: with pitch 32 and a plane 8
    // rows high, y = 7 and row = 2 clamp to row 7, which starts at byte 224.
    for (int32_t i = 0; i < width; ++i)
      std::printf(" %02X", mapped.address()[static_cast<size_t>(Inside(int64_t{y} + row, planeHeight)) * mapped.pitch() +
                                            Inside(int64_t{x} + i, planeWidth)]);
    std::printf("\n");
  }
  return 0;
}

// Prints a map of block-matching costs. The block of cur is fixed by blockX and blockY, and the
// entry in row r, column c is the sum of absolute differences against ref displaced by (x + c, y +
// r). The window therefore spans displacements, not picture positions.
int32_t HblBufDumpSAD(HblBuf* cur, HblBuf* ref, int32_t plane, const char* name, int32_t x, int32_t y, int32_t width,
                      int32_t height, int32_t blockX, int32_t blockY, int32_t blockWidth, int32_t blockHeight) {
  if (!Created(cur)) {
    std::fprintf(stderr, "ERROR: HblBufDumpSAD: {%s} input(cur) not valid\n", name);
    return -1;
  }
  if (!Created(ref)) {
    std::fprintf(stderr, "ERROR: HblBufDumpSAD: {%s} input(ref) not valid\n", name);
    return -1;
  }
  MappedPlane curPlane("HblBufDumpSAD", "cur", name, plane);
  if (!curPlane.Map(cur)) return -1;
  // If this second mapping fails, the destructor of curPlane still releases the first one.
  MappedPlane refPlane("HblBufDumpSAD", "ref", name, plane);
  if (!refPlane.Map(ref)) return -1;
  int32_t pitch = refPlane.pitch();  // the reference's pitch is the one printed
  // Each plane is read at its own pitch and within its own size: a current plane of another
  // pitch or a block or window past an edge would otherwise read outside the mappings.
  const int32_t curPitch = curPlane.pitch();
  const int32_t curWidth = WidthOf(cur, plane), curHeight = HeightOf(cur, plane);
  const int32_t refWidth = WidthOf(ref, plane), refHeight = HeightOf(ref, plane);
  std::printf("\n");
  std::printf(" DUMP: SAD%dx%d{%s} pos(%4d,%-4d) size[%4dx%-4d] pitch(%4d) blk(%3d,%-3d)\n", blockWidth, blockHeight,
              name, x, y, width, height, pitch, blockX, blockY);
  // blockX and blockY count whole blocks, not samples: block 3 with a width of 16 starts at column
  // 48. The 64-bit product cannot overflow.
  const int64_t left = int64_t{blockX} * blockWidth;
  const int64_t top = int64_t{blockY} * blockHeight;
  for (int32_t r = 0; r < height; ++r) {
    std::printf(" DUMP:   pos(%4d,%-4d)", x, y + r);
    for (int32_t c = 0; c < width; ++c) {
      int32_t sad = 0;
      for (int32_t j = 0; j < blockHeight; ++j) {
        for (int32_t i = 0; i < blockWidth; ++i) {
          // The current block does not depend on r or c; only the reference position below moves
          // with them.
          int32_t a = curPlane.address()[static_cast<size_t>(Inside(top + j, curHeight)) * curPitch +
                                         Inside(left + i, curWidth)];
          // With left = 48, x = -4, c = 1 and i = 0 the reference column is 45. Each coordinate is
          // clamped on its own, so a block hanging over an edge repeats the edge samples.
          int32_t b = refPlane.address()[static_cast<size_t>(Inside(top + j + y + r, refHeight)) * pitch +
                                         Inside(left + i + x + c, refWidth)];
          // The bytes were widened to int, so the difference keeps its sign until abs: 10 against
          // 250 adds 240.
          sad += std::abs(a - b);
        }
      }
      std::printf(" %6d", sad);
    }
    std::printf("\n");
  }
  return 0;
}

}  // namespace orx::hbl
