// The IL texts of the decimation and half-sample interpolation kernels.
// Process-wide writable texts: the GPU set-up compiles them, and may patch one, in place.
#include "venc/gpu/dataflow/kernels/kernel_texts.h"

namespace orx::dataflow {

char g_ilDecimate[] =
    "il_ps_2_0\n"
    "; Decimate: the rounded mean (A + B + C + D + 2) >> 2 of the 2x2 square (2X, 2Y) of an\n"
    "; 8-bit picture, read as one quad fetch\n"
    "dcl_input_position_interp(linear_noperspective) v0.xy__\n"
    "dcl_resource_id(0)_type(2d,unnorm)_fmtx(unorm)_fmty(unorm)_fmtz(unorm)_fmtw(unorm)\n"
    "dcl_output_generic o0\n"
    "dcl_literal l0, 2.0f, 255.0f, 0.25f, 0x3B808081\n"
    "flr r0.xy, v0.xy\n"
    "mul r0.xy, r0.xy, l0.xxxx\n"
    "sample_resource(0)_sampler(1) r1, r0.xyxx\n"
    "dp4 r2.x, r1, l0.yyyy\n"
    "add r2.x, r2.x, l0.x\n"
    "mul r2.x, r2.x, l0.z\n"
    "flr r2.x, r2.x\n"
    "mul o0, r2.xxxx, l0.wwww\n"
    "ret_dyn\n"
    "end\n";

// Unlike Decimate there is no flr: the final rounding is left to the store into an 8-bit
// normalized output. For samples 10 and 11 the program gives (21 + 0.9) / 2 = 10.95, stored as 11;
// for 10 and 10 it gives 10.45, stored as 10.
char g_ilInterpolateBiH[] =
    "il_ps_2_0\n"
    "; InterpolateBiH: the mean of (U, V) and (U+1, V) of the quad at the position moved by cb0[0].xy, rounding\n"
    "; halves up (the bias 0.9/255 keeps whole results above the rounding point)\n"
    "dcl_input_position_interp(linear_noperspective) v0.xy__\n"
    "dcl_resource_id(0)_type(2d,unnorm)_fmtx(unorm)_fmty(unorm)_fmtz(unorm)_fmtw(unorm)\n"
    "dcl_output_generic o0\n"
    "dcl_cb cb0[1]\n"
    "dcl_literal l0, 0x3B674DB4, 0.5f, 0.25f, 0.0f\n"
    "add r0.xy, v0.xy, cb0[0].xy\n"
    "sample_resource(0)_sampler(1) r1, r0.xyxx\n"
    "; quad order: x (U+1, V), y (U, V+1), z (U+1, V+1), w (U, V)\n"
    "add r2.x, r1.w, r1.x\n"
    "add r2.x, r2.x, l0.x\n"
    "mul o0, r2.xxxx, l0.yyyy\n"
    "ret_dyn\n"
    "end\n";

// Differs from InterpolateBiH only in the second sample, r1.y instead of r1.x, so a change to the
// bias or the rounding belongs in both texts.
char g_ilInterpolateBiV[] =
    "il_ps_2_0\n"
    "; InterpolateBiV: the mean of (U, V) and (U, V+1) of the quad at the position moved by cb0[0].xy, rounding\n"
    "; halves up (the bias 0.9/255 keeps whole results above the rounding point)\n"
    "dcl_input_position_interp(linear_noperspective) v0.xy__\n"
    "dcl_resource_id(0)_type(2d,unnorm)_fmtx(unorm)_fmty(unorm)_fmtz(unorm)_fmtw(unorm)\n"
    "dcl_output_generic o0\n"
    "dcl_cb cb0[1]\n"
    "dcl_literal l0, 0x3B674DB4, 0.5f, 0.25f, 0.0f\n"
    "add r0.xy, v0.xy, cb0[0].xy\n"
    "sample_resource(0)_sampler(1) r1, r0.xyxx\n"
    "; quad order: x (U+1, V), y (U, V+1), z (U+1, V+1), w (U, V)\n"
    "add r2.x, r1.w, r1.y\n"
    "add r2.x, r2.x, l0.x\n"
    "mul o0, r2.xxxx, l0.yyyy\n"
    "ret_dyn\n"
    "end\n";

// The same bias serves a sum of four, now scaled by l0.z = 0.25. A sum of 42 gives 42.9 / 4 =
// 10.725, stored as 11, while 41 gives 10.475 and stays 10. A full bias of 1 would put the second
// case exactly on the rounding point.
char g_ilInterpolateBiHV[] =
    "il_ps_2_0\n"
    "; InterpolateBiHV: the mean of the four samples of the quad at the position moved by cb0[0].xy, rounding\n"
    "; halves up (the bias 0.9/255 keeps whole results above the rounding point)\n"
    "dcl_input_position_interp(linear_noperspective) v0.xy__\n"
    "dcl_resource_id(0)_type(2d,unnorm)_fmtx(unorm)_fmty(unorm)_fmtz(unorm)_fmtw(unorm)\n"
    "dcl_output_generic o0\n"
    "dcl_cb cb0[1]\n"
    "dcl_literal l0, 0x3B674DB4, 0.5f, 0.25f, 0.0f\n"
    "add r0.xy, v0.xy, cb0[0].xy\n"
    "sample_resource(0)_sampler(1) r1, r0.xyxx\n"
    "; quad order: x (U+1, V), y (U, V+1), z (U+1, V+1), w (U, V)\n"
    "add r2.x, r1.w, r1.x\n"
    "add r2.x, r2.x, r1.y\n"
    "add r2.x, r2.x, r1.z\n"
    "add r2.x, r2.x, l0.x\n"
    "mul o0, r2.xxxx, l0.zzzz\n"
    "ret_dyn\n"
    "end\n";

}  // namespace orx::dataflow
