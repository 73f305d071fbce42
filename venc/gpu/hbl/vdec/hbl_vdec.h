#pragma once
// The decode module: the MPEG2_IDCT kernel type (0x200), compute programs that turn blocks of
// dequantised coefficients into 16-bit residues, and the MPEG2_MC kernel type (0x201), compute
// programs that form the motion-compensated prediction of 16-pixel row segments from one or two
// 8-bit reference pictures, add the residue and write the reconstructed pixels.
#include <cstdint>

#include "venc/gpu/hbl/core/hbl.h"

namespace orx::hbl {

// pConfig of an MPEG2_MC kernel: the picture size in pixels.
struct Mpeg2McConfig {
  int32_t width;
  int32_t height;
};
static_assert(sizeof(Mpeg2McConfig) == 8);

// Run parameters; the stage is the mode: bit 0 chroma, modes 0-1 one reference (ref0, vector 0),
// 2-3 two (ref0 with vector 0, ref1 with vector 1), 4-5 no prediction. Buffers: dst type 3
// (written), residue type 8, mv type 7 (modes 0-1) or 8 (modes 2-3), references type 3.
// Chroma rows hold U and V interleaved; vectors are in half samples, -32767 marks a missing one.
struct Mpeg2McParams {
  HblBuf* dst;
  HblBuf* residue;
  HblBuf* mv;
  HblBuf* ref0;
  HblBuf* ref1;
  int32_t dstPlane;
  int32_t residuePlane;
  int32_t mvPlane;
  int32_t ref0Plane;
  int32_t ref1Plane;
};

inline constexpr int32_t kHblMpeg2McModes = 6;

// pConfig of an MPEG2_IDCT kernel; creation writes the threads per group into word 3.
struct Mpeg2IdctConfig {
  uint32_t flags;  // the bits below
  int32_t width;
  int32_t height;
  int32_t threads;
};
static_assert(sizeof(Mpeg2IdctConfig) == 16);
inline constexpr uint32_t kHblIdctTransform = 1;   // run the inverse transform
inline constexpr uint32_t kHblIdctMismatch = 2;    // mismatch control before the transform
inline constexpr uint32_t kHblIdctSaturate = 4;    // coefficients to -2048..2047 first
inline constexpr uint32_t kHblIdctQuantise = 8;    // inverse quantisation: not supported
inline constexpr uint32_t kHblIdctChroma = 16;     // chroma blocks (output addressing of modes 1-6)

// Run parameters; the stage is the mode (0 full blocks from type 8 coefficients, 1 DC-only
// control words of type 15, 2-5 sparse blocks of 1, 2, 4 or 8 rows and 6 full blocks from
// type 17 rows) plus a group count above the low byte (0: the mode's own).
struct Mpeg2IdctParams {
  HblBuf* coef;
  HblBuf* residue;  // type 8
  int32_t coefPlane;
  int32_t residuePlane;
};

inline constexpr int32_t kHblMpeg2IdctModes = 7;

int32_t HblVdecIdctRegister();
int32_t HblVdecIdctUnregister();
int32_t HblVdecMcRegister();
int32_t HblVdecMcUnregister();
// 1 when the device runs compute programs that write global memory.
int32_t HblVdecIsSupported(const GcxDeviceAttribs* attribs);

namespace vdec {

// The MC program of one mode for rows of width16 pixels at `pitch` bytes, `rows` rows in the
// written plane, `threads` per group arranged as `segments` columns of 16-pixel segments by
// threads / segments rows. Threads whose segment lies outside the plane write nothing.
int32_t ilgen_mpeg2_mc(char* text, int32_t size, int32_t width16, int32_t pitch, int32_t rows, int32_t threads,
                       int32_t segments, int32_t mode);

// The IDCT program of one mode for a picture of width x height pixels, residue rows `pitch`
// units of eight samples apart; out: the thread groups the mode needs.
int32_t ilgen_mpeg2_idct(char* text, int32_t size, int32_t width, int32_t height, int32_t pitch, int32_t threads,
                         int32_t* groups, uint32_t flags, int32_t mode);

}  // namespace vdec

}  // namespace orx::hbl
