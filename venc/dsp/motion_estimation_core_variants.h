/*
 * Declares a single inheritance chain of motion-estimation cores, in which a call through the
 * common base reaches the most derived override of the object's actual class. A slot that a class
 * leaves out falls to the nearest ancestor that supplies it, and finally to the base core, so one
 * object can run bodies from several levels. None of the classes adds a data member, so per-object
 * state is inherited from the base core. Because the signatures carry override, changing one in
 * the base stops compilation here instead of quietly creating an unrelated method.
 */
#pragma once
// The motion-estimation core variant classes; each overrides exactly the slots it supplies.
#include "venc/dsp/motion_estimation_core.h"

namespace orx::dsp {

// The search, refinement and decimation slots are left to the base core at this level.
class CMotionEstimationCoreMMX : public CMotionEstimationCore {
 public:
  uint32_t Sad16Packed(const uint8_t* packed) override;
  uint32_t Sad16(const uint8_t* reference) override;
  uint32_t Sad16Prefetch(const uint8_t* reference) override;
  uint32_t SadHalfPel16(const uint8_t* reference, int halfX, int halfY) override;
};

// Replaces all four MMX overrides, so a virtual call on this class ends in an MMX body only if an
// override calls up to it explicitly.
class CMotionEstimationCoreXMM : public CMotionEstimationCoreMMX {
 public:
  uint32_t Sad16Packed(const uint8_t* packed) override;
  uint32_t Sad16(const uint8_t* reference) override;
  uint32_t Sad16Prefetch(const uint8_t* reference) override;
  uint32_t SadHalfPel16(const uint8_t* reference, int halfX, int halfY) override;
  uint32_t SadBidirHalfPel16(const uint8_t* referenceA, const uint8_t* referenceB, int halfXA,
                             int halfYA, int halfXB, int halfYB) override;
  // The vertical refinements stay with the base core until CMotionEstimationCoreXMM2, so refining
  // in both directions on this class mixes bodies of two levels.
  int RefineHalfPelHorz(const uint8_t* reference, int* direction, int predictedDirection,
                        int bias) override;
  int SearchWindow8x4Stride2(const uint8_t* window, const uint8_t* block, int stride, int nx,
                             int ny, int* x, int* y) override;
  int SearchWindow4x4Threshold(const uint8_t* window, const uint8_t* block, int stride, int nx,
                               int ny, int* x, int* y, int threshold) override;
  int SearchWindow8x4Stride4(const uint8_t* window, const uint8_t* block, int stride, int nx,
                             int ny, int* x, int* y) override;
  int SearchWindowRowPairs(const uint8_t* window, const uint8_t* block, int stride, int nx, int ny,
                           int* x, int* y, int threshold) override;
  void DecimateBlock(uint8_t* destination, const uint8_t* source, int stride) override;
  void DecimatePlane(uint8_t* destination, const uint8_t* source, int width, int height,
                     int sourceStride, int sourceSkip) override;
  void DecimatePlane4x2(uint8_t* destination, const uint8_t* source, int width, int height,
                        int sourceStride) override;
  void DecimatePlaneAlt(uint8_t* destination, const uint8_t* source, int width, int height,
                        int sourceStride, int sourceSkip) override;
};

// Overrides again every slot the integer-SSE parent supplies, and adds others that both levels
// above leave to the base core. A change to a parent body therefore does not reach objects of this
// class unless an override here calls it.
class CMotionEstimationCoreXMM2 : public CMotionEstimationCoreXMM {
 public:
  // Slots 17 and 32 have the integer-SSE class's results, on XMM registers.
  int SearchWindow8x4Stride4(const uint8_t* window, const uint8_t* block, int stride, int nx,
                             int ny, int* x, int* y) override;
  void DecimatePlane4x2(uint8_t* destination, const uint8_t* source, int width, int height,
                        int sourceStride) override;
  // The order of declarations is free: an override takes the slot fixed by its base declaration.
  uint32_t Sad16Packed(const uint8_t* packed) override;
  uint32_t Sad16(const uint8_t* reference) override;
  uint32_t Sad16Prefetch(const uint8_t* reference) override;
  uint32_t SadHalfPel16(const uint8_t* reference, int halfX, int halfY) override;
  uint32_t Sad8(const uint8_t* reference) override;
  uint32_t SadBidirHalfPel16(const uint8_t* referenceA, const uint8_t* referenceB, int halfXA,
                             int halfYA, int halfXB, int halfYB) override;
  int RefineHalfPelHorz(const uint8_t* reference, int* direction, int predictedDirection,
                        int bias) override;
  // Takes halfX, while RefineHalfPelHorz takes no halfY, so the horizontal half-pel choice has to
  // be settled before this call.
  int RefineHalfPelVert(const uint8_t* reference, int halfX, int* direction, int predictedDirection,
                        int bias) override;
  int RefineFullPelVert(const uint8_t* reference, int* direction) override;
  int SearchWindow8x4Stride2(const uint8_t* window, const uint8_t* block, int stride, int nx,
                             int ny, int* x, int* y) override;
  int SearchWindow4x4Threshold(const uint8_t* window, const uint8_t* block, int stride, int nx,
                               int ny, int* x, int* y, int threshold) override;
  int SearchWindowRowPairs(const uint8_t* window, const uint8_t* block, int stride, int nx, int ny,
                           int* x, int* y, int threshold) override;
  void DecimateBlock(uint8_t* destination, const uint8_t* source, int stride) override;
  int DecimateQuadrants(uint8_t* destination, const uint8_t* source, int stride) override;
  // The sums are 16-bit: 16x16 absolute differences of bytes reach at most 256 x 255 = 65280,
  // which leaves 255 of headroom in uint16_t and would not fit a signed 16-bit value.
  int SubPelSadsX16x16(const uint8_t* reference, uint16_t* sums, int* component, int predicted,
                       int bias) override;
  int SubPelSadsY16x16(const uint8_t* reference, int fraction, uint16_t* sums, int* component,
                       int predicted, int bias) override;
  int SubPelSadsX16x8(const uint8_t* reference, uint16_t* sums, int* component, int predicted,
                      int bias) override;
  int SubPelSadsY16x8(const uint8_t* reference, int fraction, uint16_t* sums, int* component,
                      int predicted, int bias) override;
  int SubPelSadsXHalves(const uint8_t* reference, uint16_t* sums, int* component, int predicted,
                        int bias) override;
  int SubPelSadsYHalves(const uint8_t* reference, int fraction, uint16_t* sums, int* component,
                        int predicted, int bias) override;
  void DecimatePlane(uint8_t* destination, const uint8_t* source, int width, int height,
                     int sourceStride, int sourceSkip) override;
  void DecimatePlaneAlt(uint8_t* destination, const uint8_t* source, int width, int height,
                        int sourceStride, int sourceSkip) override;
  // The last parameter has to stay although it is named unused, since without it the signature
  // would no longer match the base slot.
  void DecimateHorz(uint8_t* destination, const uint8_t* source, int width, int height,
                    int unused) override;
  void DecimateVert(uint8_t* destination, const uint8_t* source, int width, int height,
                    int sourceStride, int sourceSkip) override;
  void DecimateBlockHorz(uint8_t* destination, const uint8_t* source) override;
  void DecimateBlockVert(uint8_t* destination, const uint8_t* source) override;
  // Has the same parameter list as SearchWindow4x4Threshold and SearchWindowRowPairs, so calling
  // one in place of another compiles without complaint.
  int SearchWindowThreshold2(const uint8_t* window, const uint8_t* block, int stride, int nx,
                             int ny, int* x, int* y, int threshold) override;
};

// Overrides only slots that CMotionEstimationCoreXMM2 already supplies; the rest, Sad16Packed and
// Sad8 among them, keep that class's bodies.
class CMotionEstimationCoreXMM3 : public CMotionEstimationCoreXMM2 {
 public:
  uint32_t Sad16(const uint8_t* reference) override;
  uint32_t Sad16Prefetch(const uint8_t* reference) override;
  uint32_t SadHalfPel16(const uint8_t* reference, int halfX, int halfY) override;
  // The three refinement slots are replaced together, so they come from one level here.
  int RefineHalfPelHorz(const uint8_t* reference, int* direction, int predictedDirection,
                        int bias) override;
  int RefineHalfPelVert(const uint8_t* reference, int halfX, int* direction, int predictedDirection,
                        int bias) override;
  int RefineFullPelVert(const uint8_t* reference, int* direction) override;
};

}  // namespace orx::dsp
