/*
 * Emulates GPU textures over caller memory for kernels that run on the CPU. texture_setup binds a
 * slot to an object whose class fits the element format, and the sample, fetch and write functions
 * look the slot up and dispatch to that object's virtual Read or Write. Positions are truncated to
 * texel indices; reads then clamp to the edge, whereas writes outside are dropped. The slot table
 * is shared by the whole process without a lock, so binding and access must not overlap. The texel
 * memory is never freed here and must stay valid while it is bound.
 */
#include "venc/gpu/dataflow/emu/texture.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

namespace orx::dataflow::emu {
namespace {

// Starts out all null. The table owns the texture objects, which texture_setup deletes on
// rebinding, but not the texels behind them.
CTexture2D* g_slots[kTextureSlots];

// The largest value of an unsigned normalised channel, which reads as 1.
template <typename T>
constexpr int32_t kUnormMax = std::numeric_limits<T>::max();

// Reads convert at double precision and keep a float, as the GPU's samplers do.
template <typename T>
float Unit(T v) {
  // The largest value divides to exactly 1; an 8-bit 128 reads as about 0.50196.
  return static_cast<float>(v / static_cast<double>(kUnormMax<T>));
}

// The product with the channel's largest value plus 0.5, rounded to float before the floor,
// clamped; NaN stores 0.
template <typename T>
T Store(float v) {
  // Has to come first, because NaN passes both range tests below and converting it to an integer
  // is undefined.
  if (std::isnan(v)) return 0;
  // An 8-bit 0.5 gives 127.5 + 0.5 and stores 128. Rounding to float can lift a value just under a
  // whole number onto it: 127.9999999 becomes 128, where a floor at double precision would store
  // 127.
  const float t = static_cast<float>(static_cast<double>(v) * kUnormMax<T> + 0.5);
  const double f = std::floor(static_cast<double>(t));
  // The range is settled before the cast, since converting an out-of-range value is undefined;
  // infinities end at 0 or the largest value.
  if (f < 0) return 0;
  if (f > kUnormMax<T>) return static_cast<T>(kUnormMax<T>);
  return static_cast<T>(f);
}

template <typename T>
T Texel(const void* data, int32_t width, int64_t u, int64_t v) {
  T value;
  // Copying bytes asks no alignment of the caller's memory. The row is widened before the
  // multiplication so that large textures do not overflow 32 bits; u and v must already be
  // clamped.
  std::memcpy(&value, static_cast<const uint8_t*>(data) + (static_cast<size_t>(v) * width + u) * sizeof(T), sizeof(T));
  return value;
}

template <typename T>
void PutTexel(void* data, int64_t index, T value) {
  std::memcpy(static_cast<uint8_t*>(data) + static_cast<size_t>(index) * sizeof(T), &value, sizeof(T));
}

}  // namespace

// Bounds the value before the cast, which is undefined for floats beyond 64 bits, and leaves room
// for the u + 1 of a quad fetch. Fractions drop toward zero, so -0.7 gives 0.
int64_t CTexture2D::Truncated(float p) {
  if (std::isnan(p)) return 0;
  if (p >= 1.0e9f) return 1000000000;
  if (p <= -1.0e9f) return -1000000000;
  return static_cast<int64_t>(p);
}

// Needs a size of at least 1, as a size of 0 would give -1; Readable keeps such textures away from
// Read.
int64_t CTexture2D::ClampIndex(int64_t index, int32_t size) {
  if (index < 0) return 0;
  if (index >= size) return size - 1;
  return index;
}

int64_t CTexture2D::WriteIndex(float x, float y) const {
  // Written as negated comparisons so that NaN is rejected as well. The sign is tested before
  // truncation: a write at -0.5 is dropped, although a read there returns texel 0.
  if (!(x >= 0.0f) || !(y >= 0.0f)) return -1;
  const int64_t u = Truncated(x), v = Truncated(y);
  if (u >= width_ || v >= height_) return -1;
  return v * width_ + u;
}

template <typename T>
void CTexture2DUnorm<T>::Read(float4* out, float x, float y, uint32_t mode) const {
  const int64_t u = Truncated(x), v = Truncated(y);
  const int64_t u0 = ClampIndex(u, width_), v0 = ClampIndex(v, height_);
  if (mode & kQuadFetch) {
    // The neighbour is taken from the unclamped index. At u = -1 both columns are 0, and at the
    // last column the edge texel repeats. The result holds right, below, diagonal and then the
    // addressed texel in w.
    const int64_t u1 = ClampIndex(u + 1, width_), v1 = ClampIndex(v + 1, height_);
    *out = float4(Unit(Texel<T>(data_, width_, u1, v0)), Unit(Texel<T>(data_, width_, u0, v1)),
                  Unit(Texel<T>(data_, width_, u1, v1)), Unit(Texel<T>(data_, width_, u0, v0)));
    return;
  }
  *out = float4(Unit(Texel<T>(data_, width_, u0, v0)));
}

template <typename T>
void CTexture2DUnorm<T>::Write(float x, float y, const float4& value) {
  const int64_t index = WriteIndex(x, y);
  if (index >= 0) PutTexel<T>(data_, index, Store<T>(value.x));
}

// The mode is ignored, so texture_fetch4 on this layout returns the four channels of one texel.
template <typename T>
void CTexture2DUnorm4<T>::Read(float4* out, float x, float y, uint32_t) const {
  const int64_t u = ClampIndex(Truncated(x), width_), v = ClampIndex(Truncated(y), height_);
  T c[4];
  std::memcpy(c, static_cast<const uint8_t*>(data_) + (static_cast<size_t>(v) * width_ + u) * sizeof c, sizeof c);
  *out = float4(Unit(c[0]), Unit(c[1]), Unit(c[2]), Unit(c[3]));
}

template <typename T>
void CTexture2DUnorm4<T>::Write(float x, float y, const float4& value) {
  const int64_t index = WriteIndex(x, y);
  if (index < 0) return;
  const T c[4] = {Store<T>(value.x), Store<T>(value.y), Store<T>(value.z), Store<T>(value.w)};
  std::memcpy(static_cast<uint8_t*>(data_) + static_cast<size_t>(index) * sizeof c, c, sizeof c);
}

// The member bodies live in this source file, so other files can link only against the channel
// types instantiated here; a new type needs its own line.
template class CTexture2DUnorm<uint8_t>;
template class CTexture2DUnorm<uint16_t>;
template class CTexture2DUnorm4<uint8_t>;
template class CTexture2DUnorm4<uint16_t>;

void CTexture2D_F32::Read(float4* out, float x, float y, uint32_t) const {
  const int64_t u = ClampIndex(Truncated(x), width_), v = ClampIndex(Truncated(y), height_);
  *out = float4(Texel<float>(data_, width_, u, v));
}

// Floats are stored unconverted: no scaling or clamping, and NaN is kept.
void CTexture2D_F32::Write(float x, float y, const float4& value) {
  const int64_t index = WriteIndex(x, y);
  if (index >= 0) PutTexel<float>(data_, index, value.x);
}

void CTexture2D_F32_4::Read(float4* out, float x, float y, uint32_t) const {
  const int64_t u = ClampIndex(Truncated(x), width_), v = ClampIndex(Truncated(y), height_);
  // The 16 bytes are four floats copied straight into float4, which relies on that type holding
  // just x, y, z, w in this order.
  std::memcpy(out, static_cast<const uint8_t*>(data_) + (static_cast<size_t>(v) * width_ + u) * 16, 16);
}

void CTexture2D_F32_4::Write(float x, float y, const float4& value) {
  const int64_t index = WriteIndex(x, y);
  if (index >= 0) std::memcpy(static_cast<uint8_t*>(data_) + static_cast<size_t>(index) * 16, &value, 16);
}

void texture_setup(int32_t slot, int32_t width, int32_t height, int32_t format, void* data) {
  // Checked before the slot is used as an index. Size and data pointer are not checked here; the
  // access functions deal with an empty texture.
  if (slot < 0 || slot >= kTextureSlots || format < 0 || format > 7) {
    std::fprintf(stderr, "_texture_setup(%d,%dx%d,%d) failed\n", slot, width, height, format);
    std::fflush(stderr);
    std::exit(1);
  }
  delete g_slots[slot];
  // Cleared before the allocation, so a failed one leaves an empty slot rather than a pointer to
  // the deleted object.
  g_slots[slot] = nullptr;
  CTexture2D* texture = nullptr;
  // Formats 2 and 4 share a class, as do 3 and 5. After the range check, default can only mean 7.
  switch (format) {
    case 0: texture = new (std::nothrow) CTexture2D_U8(width, height, data); break;
    case 1: texture = new (std::nothrow) CTexture2D_U8_4(width, height, data); break;
    case 2:
    case 4: texture = new (std::nothrow) CTexture2D_U16(width, height, data); break;
    case 3:
    case 5: texture = new (std::nothrow) CTexture2D_U16_4(width, height, data); break;
    case 6: texture = new (std::nothrow) CTexture2D_F32(width, height, data); break;
    default: texture = new (std::nothrow) CTexture2D_F32_4(width, height, data); break;
  }
  g_slots[slot] = texture;
}

namespace {

// A bound texture that holds texels, else null: a texture of no texels reads zeros.
const CTexture2D* Readable(int32_t slot) {
  const CTexture2D* texture = slot >= 0 && slot < kTextureSlots ? g_slots[slot] : nullptr;
  // Read relies on this check: clamping needs a size of at least 1, and the fetch dereferences
  // data.
  if (texture == nullptr || texture->width() <= 0 || texture->height() <= 0 || texture->data() == nullptr) return nullptr;
  return texture;
}

}  // namespace

void texture_sample(float4* out, int32_t slot, float x, float y) {
  const CTexture2D* texture = Readable(slot);
  if (texture == nullptr) *out = float4();
  else texture->Read(out, x, y, 0);
}

void texture_fetch4(float4* out, int32_t slot, float x, float y) {
  const CTexture2D* texture = Readable(slot);
  if (texture == nullptr) *out = float4();
  else texture->Read(out, x, y, kQuadFetch);
}

void texture_write(int32_t slot, float x, float y, const float4& value) {
  CTexture2D* texture = slot >= 0 && slot < kTextureSlots ? g_slots[slot] : nullptr;
  // Sizes need no check here, because WriteIndex finds every position outside a texture of no
  // texels.
  if (texture != nullptr && texture->data() != nullptr) texture->Write(x, y, value);
}

const CTexture2D* texture_slot(int32_t slot) { return slot >= 0 && slot < kTextureSlots ? g_slots[slot] : nullptr; }

}  // namespace orx::dataflow::emu
