/*
 * Holds the process's one set of kernel objects and reaches them by id through a fixed table.
 * Set-up may first rewrite the search range inside the MvSelect4x4 text, taking it from the upper
 * bytes of the debug control word, and then hands each kernel its IL text together with its CPU
 * form. The rewrite has to come first, because the text is consumed when the kernel is created.
 * Lookup and release both go through the table, so a kernel absent from it can be neither found
 * nor released.
 */
#include "venc/gpu/dataflow/dataflow_kernels.h"

#include <bit>
#include <cstdio>
#include <cstring>

#include "venc/common/dataflow_hooks.h"
#include "venc/gpu/dataflow/emu/emu_forms.h"
#include "venc/gpu/dataflow/kernels/kernel_texts.h"

namespace orx::dataflow {
namespace {

using namespace orx::dataflow::emu;

CKernelCode_1i_1o g_memCpy, g_mvCpy2Gpu, g_mvCpy2Cpu, g_decimate, g_interpolateBiH, g_interpolateBiV,
    g_interpolateBiHV, g_sum2x2, g_tweakAllCreate;
CKernelCode_2i_1o g_mvSelect4x4, g_mvSelect16x16D, g_tweakAllSelect, g_mvbCpy2Cpu;
CKernelCode_3i_1o g_sad4x4Of8x8S, g_sad4x4Of16x16D, g_sad4x4Of16x16H, g_sad4x4Of16x16V, g_sad4x4Of16x16S,
    g_tweakAllSad, g_mvSelect16x16B;
CKernelCode_4i_1o g_mvSelect16x16Half;
CKernelCode_5i_1o g_mvSelect8x8, g_sad4x4Of16x16BD;
CKernelCode_3i_2o g_sad4x4Of16x16B;

// The position is the kernel id: id 9 gives g_mvSelect8x8. The order differs from the declarations
// above but matches the creation order in InitDataflowKernels. A slot left out would be null, and
// ReleaseDataflowKernels calls through the entries without a test.
CKernelCode* const kTable[kDataflowKernelCount] = {
    &g_memCpy,         &g_mvCpy2Gpu,       &g_mvCpy2Cpu,       &g_decimate,          &g_interpolateBiH,
    &g_interpolateBiV, &g_interpolateBiHV, &g_mvSelect4x4,     &g_sad4x4Of8x8S,      &g_mvSelect8x8,
    &g_sad4x4Of16x16D, &g_sum2x2,          &g_mvSelect16x16D,  &g_sad4x4Of16x16H,    &g_sad4x4Of16x16V,
    &g_sad4x4Of16x16S, &g_mvSelect16x16Half, &g_tweakAllCreate, &g_tweakAllSad,      &g_tweakAllSelect,
    &g_sad4x4Of16x16B, &g_mvSelect16x16B, &g_sad4x4Of16x16BD,  &g_mvbCpy2Cpu,
};

// One rewritten literal line of MvSelect4x4: found by its whole text, its four values replaced
// by the float's bits keeping the line's length; the line as patched is printed.
bool PatchLiteral(const char* line, float value, const char* label) {
  // The match covers indentation and line break as well, so a change of spacing in the kernel text
  // makes the search fail and leaves the text as it is.
  char* found = std::strstr(g_ilMvSelect4x4, line);
  if (found == nullptr) return false;  // an earlier set-up of this process patched it
  // The register name before the values contains no "0x", so the first hit is the first of the
  // four values.
  char* values = std::strstr(found, "0x");
  const uint32_t bits = std::bit_cast<uint32_t>(value);
  char patched[64];
  // Eight digits with leading zeros give 4 * 10 + 3 * 2 = 46 characters, the length of the values
  // being replaced. A value of -16 becomes 0xC1800000 four times.
  std::snprintf(patched, sizeof(patched), "0x%08X, 0x%08X, 0x%08X, 0x%08X", bits, bits, bits, bits);
  // Copies without the terminating zero, which would otherwise cut the kernel text off at this
  // point.
  std::memcpy(values, patched, std::strlen(patched));
  const size_t length = std::strlen(line) - 1;  // without its line break
  std::printf("MvSelect4x4[%s] %.*s\n", label, static_cast<int>(length), found);
  return true;
}

}  // namespace

// An id outside the table answers null, negative ids included, so callers can pass an unchecked
// number but must test the result.
CKernelCode* GetDataflowKernel(int32_t id) {
  return id >= 0 && id < kDataflowKernelCount ? kTable[id] : nullptr;
}

// Releases what the kernels hold, not the kernels: they are static objects, and pointers from
// GetDataflowKernel stay valid afterwards.
void ReleaseDataflowKernels() {
  for (CKernelCode* kernel : kTable) kernel->ReleaseImages();
}

// The steps of the kernel set-up: 1. the search-range rewrite when the word asks for it;
// 2. each row in order: its CPU form, then the compile for the open devices.
int32_t InitDataflowKernels() {
  const uint32_t word = g_dataflow_config_flags.load();
  // True when the top byte is not zero, so the half width is 1 to 255. The next byte is the half
  // height, with 0 taken as 4. The word 0x10080000 gives w = 16 and h = 8, printed as 33x17. With
  // a zero top byte the height byte is ignored.
  if (word > 0xFFFFFFu) {
    const int32_t w = static_cast<int32_t>(word >> 24);
    int32_t h = static_cast<int32_t>((word >> 16) & 0xFF);
    if (h == 0) h = 4;
    std::printf("MvSelect4x4: g_dataflow_config_flags=0x%08x search-range=%dx%d\n", word, 2 * w + 1, 2 * h + 1);
    // Drops the two range bytes and keeps the low 16 bits, among them the counter bits that
    // CDataflow tests. A later call then skips the rewrite unless InitDevices has stored a new
    // word.
    g_dataflow_config_flags.store(word & 0xFFFFu);
    // The lines searched for carry the float bits of -7, 7, -4 and 4, the range of the unpatched
    // text. The result for the negative bound decides whether the CPU form follows: if that line
    // is not found, the text keeps its earlier range and the CPU form must keep it too.
    const bool widthPatched = PatchLiteral("    dcl_literal l25, 0xC0E00000, 0xC0E00000, 0xC0E00000, 0xC0E00000\n", static_cast<float>(-w), "-W");
    PatchLiteral("        dcl_literal l26, 0x40E00000, 0x40E00000, 0x40E00000, 0x40E00000\n", static_cast<float>(w), " W");
    const bool heightPatched = PatchLiteral("        dcl_literal l32, 0xC0800000, 0xC0800000, 0xC0800000, 0xC0800000\n", static_cast<float>(-h), "-H");
    PatchLiteral("            dcl_literal l33, 0x40800000, 0x40800000, 0x40800000, 0x40800000\n", static_cast<float>(h),
                 " H");
    // The CPU form searches the range the text now carries.
    if (widthPatched) g_mvSelect4x4Range.halfWidth = w;
    if (heightPatched) g_mvSelect4x4Range.halfHeight = h;
  }
  int32_t result = 0;
  // Each row joins a kernel's IL text with the CPU form of the same kernel. A change to one needs
  // the same change in the other, or GPU and CPU devices would compute different results.
  result = g_memCpy.CreateWithForm("MemCpy", "IL", g_ilMemCpy, &Emu_MemCpy, 1, 1, 0);
  result = g_mvCpy2Gpu.CreateWithForm("MvCpy2Gpu", "IL", g_ilMvCpy2Gpu, &Emu_MvCpy2Gpu, 0, 0, 0);
  result = g_mvCpy2Cpu.CreateWithForm("MvCpy2Cpu", "IL", g_ilMvCpy2Cpu, &Emu_MvCpy2Cpu, 0, 0, 0);
  result = g_decimate.CreateWithForm("Decimate", "IL", g_ilDecimate, &Emu_Decimate, 0, 0, 1);
  result = g_interpolateBiH.CreateWithForm("InterpolateBiH", "IL", g_ilInterpolateBiH, &Emu_InterpolateBiH, 1, 1, 1);
  result = g_interpolateBiV.CreateWithForm("InterpolateBiV", "IL", g_ilInterpolateBiV, &Emu_InterpolateBiV, 1, 1, 1);
  result = g_interpolateBiHV.CreateWithForm("InterpolateBiHV", "IL", g_ilInterpolateBiHV, &Emu_InterpolateBiHV, 1, 1, 1);
  // Reads the text patched above, so this row must stay behind the rewrite.
  result = g_mvSelect4x4.CreateWithForm("MvSelect4x4", "IL", g_ilMvSelect4x4, &Emu_MvSelect4x4, 1, 1, 3);
  result = g_sad4x4Of8x8S.CreateWithForm("Sad4x4Of8x8S", "IL", g_ilSad4x4Of8x8S, &Emu_Sad4x4Of8x8S, 1, 1, 6);
  result = g_mvSelect8x8.CreateWithForm("MvSelect8x8", "IL", g_ilMvSelect8x8, &Emu_MvSelect8x8, 1, 1, 0);
  result = g_sad4x4Of16x16D.CreateWithForm("Sad4x4Of16x16D", "IL", g_ilSad4x4Of16x16D, &Emu_Sad4x4Of16x16D, 0, 0, 6);
  result = g_sum2x2.CreateWithForm("Sum2x2", "IL", g_ilSum2x2, &Emu_Sum2x2, 0, 0, 0);
  result = g_mvSelect16x16D.CreateWithForm("MvSelect16x16D", "IL", g_ilMvSelect16x16D, &Emu_MvSelect16x16D, 1, 1, 0);
  result = g_sad4x4Of16x16H.CreateWithForm("Sad4x4Of16x16H", "IL", g_ilSad4x4Of16x16H, &Emu_Sad4x4Of16x16H, 1, 1, 6);
  result = g_sad4x4Of16x16V.CreateWithForm("Sad4x4Of16x16V", "IL", g_ilSad4x4Of16x16V, &Emu_Sad4x4Of16x16V, 1, 1, 6);
  result = g_sad4x4Of16x16S.CreateWithForm("Sad4x4Of16x16S", "IL", g_ilSad4x4Of16x16S, &Emu_Sad4x4Of16x16S, 1, 1, 6);
  result = g_mvSelect16x16Half.CreateWithForm("MvSelect16x16Half", "IL", g_ilMvSelect16x16Half,
                                              &Emu_MvSelect16x16Half, 4, 15, 0);
  result = g_tweakAllCreate.CreateWithForm("TweakAllCreate", "IL", g_ilTweakAllCreate, &Emu_TweakAllCreate, 1, 1, 0);
  result = g_tweakAllSad.CreateWithForm("TweakAllSad", "IL", g_ilTweakAllSad, &Emu_TweakAllSad, 2, 3, 6);
  result = g_tweakAllSelect.CreateWithForm("TweakAllSelect", "IL", g_ilTweakAllSelect, &Emu_TweakAllSelect, 1, 1, 0);
  result = g_sad4x4Of16x16B.CreateWithForm("Sad4x4Of16x16B", "IL", g_ilSad4x4Of16x16B, &Emu_Sad4x4Of16x16B, 0, 0, 6);
  result = g_mvSelect16x16B.CreateWithForm("MvSelect16x16B", "IL", g_ilMvSelect16x16B, &Emu_MvSelect16x16B, 1, 1, 0);
  result = g_sad4x4Of16x16BD.CreateWithForm("Sad4x4Of16x16BD", "IL", g_ilSad4x4Of16x16BD, &Emu_Sad4x4Of16x16BD, 0, 0,
                                            28);
  // The last id, 23. A further kernel needs an object, a table slot at its id and a row here.
  result = g_mvbCpy2Cpu.CreateWithForm("MvbCpy2Cpu", "IL", g_ilMvbCpy2Cpu, &Emu_MvbCpy2Cpu, 0, 0, 0);
  return result;
}

}  // namespace orx::dataflow
