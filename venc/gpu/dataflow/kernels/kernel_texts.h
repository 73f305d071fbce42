#pragma once
// The IL texts of the 24 dataflow kernels: pixel programs ("il_ps_2_0") of the GCX runtime's
// intermediate language, compiled per device target at each GPU set-up. They are writable
// process-wide arrays because InitDataflowKernels may rewrite MvSelect4x4's search range in
// place, once per process.
namespace orx::dataflow {

extern char g_ilMemCpy[];
extern char g_ilMvCpy2Gpu[];
extern char g_ilMvCpy2Cpu[];
extern char g_ilMvbCpy2Cpu[];
extern char g_ilDecimate[];
extern char g_ilInterpolateBiH[];
extern char g_ilInterpolateBiV[];
extern char g_ilInterpolateBiHV[];
extern char g_ilSad4x4Of8x8S[];
extern char g_ilSad4x4Of16x16D[];
extern char g_ilSad4x4Of16x16B[];
extern char g_ilSad4x4Of16x16H[];
extern char g_ilSad4x4Of16x16V[];
extern char g_ilSad4x4Of16x16S[];
extern char g_ilSad4x4Of16x16BD[];
extern char g_ilSum2x2[];
extern char g_ilMvSelect4x4[];
extern char g_ilMvSelect8x8[];
extern char g_ilMvSelect16x16D[];
extern char g_ilMvSelect16x16B[];
extern char g_ilMvSelect16x16Half[];
extern char g_ilTweakAllCreate[];
extern char g_ilTweakAllSad[];
extern char g_ilTweakAllSelect[];

}  // namespace orx::dataflow
