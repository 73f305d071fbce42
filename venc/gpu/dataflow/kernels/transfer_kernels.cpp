// The IL texts of the transfer kernels: pictures lifted out of their padded frames, and
// motion records between the CPU's 16-bit words and the search's float records.
// Process-wide writable texts: the GPU set-up compiles them, and may patch one, in place.
#include "venc/gpu/dataflow/kernels/kernel_texts.h"

namespace orx::dataflow {

// The offset is in whole elements of the input. CMotionSearch sets it to the frame's padding, so
// that output element (0, 0) reads input element (padX, padY). The sample passes through without
// any scaling.
char g_ilMemCpy[] =
    "il_ps_2_0\n"
    "; MemCpy: o0 = i0 at the element's position moved by the offset cb0[0].xy\n"
    "dcl_input_position_interp(linear_noperspective) v0.xy__\n"
    "dcl_resource_id(0)_type(2d,unnorm)_fmtx(float)_fmty(float)_fmtz(float)_fmtw(float)\n"
    "dcl_output_generic o0\n"
    "dcl_cb cb0[1]\n"
    "add r0.xy, v0.xy, cb0[0].xy\n"
    "sample_resource(0)_sampler(0) r1, r0.xyxx\n"
    "mov o0, r1\n"
    "ret_dyn\n"
    "end\n";

// The input arrives normalized, so the factor 65535 restores the words. The write masks limit the
// sign step and the halving to z and w; level and cost stay unsigned. A vector word of 65533 is
// above 32767, becomes 65533 - 65536 = -3, and ends as -1.5 samples.
char g_ilMvCpy2Gpu[] =
    "il_ps_2_0\n"
    "; MvCpy2Gpu: four 16-bit words (level, cost, x, y in half samples) to a motion record\n"
    "; (level, cost, x, y in samples); the vector words are two's complement\n"
    "dcl_input_position_interp(linear_noperspective) v0.xy__\n"
    "dcl_resource_id(0)_type(2d,unnorm)_fmtx(unorm)_fmty(unorm)_fmtz(unorm)_fmtw(unorm)\n"
    "dcl_output_generic o0\n"
    "dcl_literal l0, 65535.0f, 32767.0f, -65536.0f, 0.5f\n"
    "sample_resource(0)_sampler(0) r0, v0.xyxx\n"
    "mul r0, r0, l0.xxxx\n"
    "; words above 32767 are negative\n"
    "lt r1.__zw, l0.yyyy, r0\n"
    "add r2.__zw, r0, l0.zzzz\n"
    "cmov_logical r0.__zw, r1, r2, r0\n"
    "mul r0.__zw, r0, l0.wwww\n"
    "mov o0, r0\n"
    "ret_dyn\n"
    "end\n";

// The inverse of MvCpy2Gpu for the vector: -1.5 samples becomes -3, then 65533, and the last
// factor scales it to the normalized range of the store. A component of 16384 samples or more
// doubles past 32767 and would read back as negative.
char g_ilMvCpy2Cpu[] =
    "il_ps_2_0\n"
    "; MvCpy2Cpu: a motion record to four 16-bit words: level, cost, and the vector in half\n"
    "; samples as two's complement; the 16-bit store rounds and clamps\n"
    "dcl_input_position_interp(linear_noperspective) v0.xy__\n"
    "dcl_resource_id(0)_type(2d,unnorm)_fmtx(float)_fmty(float)_fmtz(float)_fmtw(float)\n"
    "dcl_output_generic o0\n"
    "dcl_literal l0, 2.0f, 0.0f, 65536.0f, 0x37800080\n"
    "sample_resource(0)_sampler(0) r0, v0.xyxx\n"
    "mul r1.__zw, r0, l0.xxxx\n"
    "lt r2.__zw, r1, l0.yyyy\n"
    "add r3.__zw, r1, l0.zzzz\n"
    "cmov_logical r1.__zw, r2, r3, r1\n"
    "mov r1.xy__, r0\n"
    "; the language has no division: times the float nearest 1/65535\n"
    "mul o0, r1, l0.wwww\n"
    "ret_dyn\n"
    "end\n";

// Input i1 needs twice the width and height of the output. Output element (3, 0) sums i1 at (6,
// 0), (7, 0), (6, 1) and (7, 1); the swizzles xy, yx and xx of l1 make the three steps (1, 0), (0,
// 1) and (1, 1). The level of i0 is dropped in favour of this sum, while its cost is kept in word
// 1. The conversion of the vector must stay the same as in MvCpy2Cpu, since the reader decodes
// both alike.
char g_ilMvbCpy2Cpu[] =
    "il_ps_2_0\n"
    "; MvbCpy2Cpu: as MvCpy2Cpu, but word 0 carries the sum of the x components of the 2x2\n"
    "; elements (2X, 2Y) .. (2X + 1, 2Y + 1) of i1\n"
    "dcl_input_position_interp(linear_noperspective) v0.xy__\n"
    "dcl_resource_id(0)_type(2d,unnorm)_fmtx(float)_fmty(float)_fmtz(float)_fmtw(float)\n"
    "dcl_resource_id(1)_type(2d,unnorm)_fmtx(float)_fmty(float)_fmtz(float)_fmtw(float)\n"
    "dcl_output_generic o0\n"
    "dcl_literal l0, 2.0f, 0.0f, 65536.0f, 0x37800080\n"
    "dcl_literal l1, 1.0f, 0.0f, 0.0f, 0.0f\n"
    "sample_resource(0)_sampler(0) r0, v0.xyxx\n"
    "flr r4.xy, v0.xy\n"
    "mul r4.xy, r4.xy, l0.xxxx\n"
    "sample_resource(1)_sampler(0) r5, r4.xyxx\n"
    "add r6.xy, r4.xy, l1.xy\n"
    "sample_resource(1)_sampler(0) r6, r6.xyxx\n"
    "add r7.xy, r4.xy, l1.yx\n"
    "sample_resource(1)_sampler(0) r7, r7.xyxx\n"
    "add r8.xy, r4.xy, l1.xx\n"
    "sample_resource(1)_sampler(0) r8, r8.xyxx\n"
    "add r9.x, r5.x, r6.x\n"
    "add r9.x, r9.x, r7.x\n"
    "add r9.x, r9.x, r8.x\n"
    "mul r1.__zw, r0, l0.xxxx\n"
    "lt r2.__zw, r1, l0.yyyy\n"
    "add r3.__zw, r1, l0.zzzz\n"
    "cmov_logical r1.__zw, r2, r3, r1\n"
    "mov r1.x___, r9\n"
    "mov r1._y__, r0\n"
    "mul o0, r1, l0.wwww\n"
    "ret_dyn\n"
    "end\n";

}  // namespace orx::dataflow
