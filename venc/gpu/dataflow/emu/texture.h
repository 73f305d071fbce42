#pragma once
// The software textures the CPU forms of the dataflow kernels read and write, and the twelve
// process-wide texture slots they are bound to: slots 0..7 are the inputs i0..i7, slots 8..11
// the outputs o0..o3. The slots are unlocked: only one kernel runs its CPU form at a time (every
// run happens under the GPU layer's process lock).
#include <cstdint>

#include "venc/gpu/dataflow/emu/il_math.h"

namespace orx::dataflow::emu {

inline constexpr int kTextureSlots = 12;
inline constexpr int kFirstOutputSlot = 8;
inline constexpr uint32_t kQuadFetch = 1;  // Read mode bit 0

// A texture over caller memory: width texels per row (rows follow without gaps), height rows.
class CTexture2D {
 public:
  CTexture2D(int32_t width, int32_t height, void* data) : width_(width), height_(height), data_(data) {}
  virtual ~CTexture2D() = default;
  // A fetch at the float position (x, y): truncated toward zero, each texel index clamped to
  // the texture. Mode bit 0 asks for the quad fetch where the class supports it.
  virtual void Read(float4* out, float x, float y, uint32_t mode) const = 0;
  // Stores a value at the truncated position; a position outside the texture is dropped.
  virtual void Write(float x, float y, const float4& value) = 0;

  int32_t width() const { return width_; }
  int32_t height() const { return height_; }
  void* data() const { return data_; }

 protected:
  // The clamped texel index of a position component, and the whole index before clamping.
  static int64_t Truncated(float p);
  static int64_t ClampIndex(int64_t index, int32_t size);
  // The element index a write lands on, or -1 outside the texture.
  int64_t WriteIndex(float x, float y) const;

  int32_t width_;
  int32_t height_;
  void* data_;
};

// One class per element layout; the dataflow format chooses it. The unsigned normalised layouts
// (8 or 16 bits a channel) read a texel as its value over the type's largest and store the
// product with it rounded and clamped; one channel answers the quad fetch, four do not.
template <typename T>
class CTexture2DUnorm : public CTexture2D {
 public:
  using CTexture2D::CTexture2D;
  void Read(float4* out, float x, float y, uint32_t mode) const override;
  void Write(float x, float y, const float4& value) override;
};
template <typename T>
class CTexture2DUnorm4 : public CTexture2D {
 public:
  using CTexture2D::CTexture2D;
  void Read(float4* out, float x, float y, uint32_t mode) const override;
  void Write(float x, float y, const float4& value) override;
};
using CTexture2D_U8 = CTexture2DUnorm<uint8_t>;
using CTexture2D_U8_4 = CTexture2DUnorm4<uint8_t>;
using CTexture2D_U16 = CTexture2DUnorm<uint16_t>;
using CTexture2D_U16_4 = CTexture2DUnorm4<uint16_t>;
class CTexture2D_F32 : public CTexture2D {
 public:
  using CTexture2D::CTexture2D;
  void Read(float4* out, float x, float y, uint32_t mode) const override;
  void Write(float x, float y, const float4& value) override;
};
class CTexture2D_F32_4 : public CTexture2D {
 public:
  using CTexture2D::CTexture2D;
  void Read(float4* out, float x, float y, uint32_t mode) const override;
  void Write(float x, float y, const float4& value) override;
};

// Replaces the texture of a slot by one of the format's class over data. A slot above 11 or
// a format outside 0..7 is a programming error: the message and exit status 1. When the
// object cannot be made the slot stays empty.
void texture_setup(int32_t slot, int32_t width, int32_t height, int32_t format, void* data);
// A point fetch and a quad fetch of a slot; an empty slot gives zeros.
void texture_sample(float4* out, int32_t slot, float x, float y);
void texture_fetch4(float4* out, int32_t slot, float x, float y);
// A store into a slot; an empty slot ignores it.
void texture_write(int32_t slot, float x, float y, const float4& value);
// The texture bound to a slot (null when empty), for tests.
const CTexture2D* texture_slot(int32_t slot);

}  // namespace orx::dataflow::emu
