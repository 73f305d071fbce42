#pragma once
// The SAD programs of the block-distance kernel type. Every element is one 4x4 block of the
// current picture (resource 1) at (4X, 4Y); it fetches its vector from resource 0 at the block
// of the vector buffer that holds it (cb0[1].xy = 4 / block size), the reference from resource 2
// (quad fetches through sampler 1), and with a second reference (bidi 1: whole-sample vectors,
// bidi 2: quarter-sample vectors interpolated bilinearly, resources 3 and 4) the SAD is that
// against the average of both references. The SADs land in up to four outputs, eight per
// output as two 16-bit halves per word (low half first, 0x0FFF for a missing SAD) or, with
// normout, four per output as unsigned 16-bit values (4095 for a missing one). order receives
// one entry per output slot, (dy << 8) | (dx & 0xFF), 0x8080 for an empty slot. Each answers
// its number of outputs, or -1 (the text keeps the pieces appended before).
#include <cstdint>

namespace orx::hbl::motion {

// The positions of a w x h window a full search keeps, row by row (nocenter and oddeven as
// below): answers their number and writes the order entries of the first `capacity` of them
// to order (which may be null).
int32_t ilgen_sad4x4window(int32_t w, int32_t h, int32_t nocenter, int32_t oddeven, int16_t* order, int32_t capacity);

// The whole-sample window w x h from ref = cur + vector x cb0[0].zw + cb0[0].xy (the whole
// sample at or left of it), positions row by row. nocenter leaves out (w/2, h/2); oddeven 2 or
// 3 keeps the positions whose running index is even or odd. -1 when the kept positions need
// more than four outputs (the text then ends with a FATAL line), when the reference region's
// quads would reach the SAD accumulators (more than 40 quads) or bidi is not 0, 1 or 2.
int32_t ilgen_sad4x4full(char* text, int32_t size, int32_t w, int32_t h, int32_t normout, int32_t nocenter,
                         int32_t oddeven, int32_t* count, int16_t* order, int32_t bidi);

// The sub-pixel rings around ref = cur + vector (whole samples), eight positions each in
// quarter samples: flags bit 0 the quarter-sample ring, bit 1 the half-sample ring (also when
// no bit is set), bit 2 the quarter samples of the half-sample ring, bit 3 the third ring
// (never computed: -1); flags >> 16 the half-sample filter (0 bilinear, 1 4-tap, 2 6-tap; the
// quarter-sample rings need 0). Filter results are neither rounded nor clipped.
int32_t ilgen_sad4x4frac(char* text, int32_t size, int32_t flags, int32_t* count, int16_t* order, int32_t bidi);

}  // namespace orx::hbl::motion
