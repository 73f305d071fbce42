#pragma once
// CKernelCode: the static description of one dataflow kernel (its name, IL text, numbers of
// inputs, outputs and constants, the masks and the CPU form) and its compiled images, one per
// device target. The 24 descriptions are process-wide, filled and compiled by
// InitDataflowKernels at each GPU set-up, and only read afterwards.
#include <cstdint>

#include "platform/gcx/gcx_api.h"
#include "venc/gpu/dataflow/emu/il_math.h"

namespace orx::dataflow {

inline constexpr int kKernelMaxInputs = 8;
inline constexpr int kKernelMaxOutputs = 4;
inline constexpr int kKernelMaxConstants = 8;

class CKernelCode {
 public:
  CKernelCode() = default;
  CKernelCode(const CKernelCode&) = delete;
  CKernelCode& operator=(const CKernelCode&) = delete;
  virtual ~CKernelCode();

  // Calls the CPU form for the element at (x, y) with the inputs' emulation slots.
  virtual void Emulate(float x, float y, const int* inputSlots, float4* out) const = 0;

  // Stores the fields and compiles the text once for every device target among the open GPU
  // rows (rows of the CPU mode compile nothing). The first failure is logged and answers -1;
  // images compiled so far stay. 0 with no open GPU.
  int32_t Create(const char* name, const char* type, char* text, int32_t inputs, int32_t outputs,
                 int32_t constants, uint32_t uploadMask, uint32_t fetch4Mask);

  const char* GetName() const { return name_; }
  const char* GetType() const { return type_; }
  char* GetText() const { return text_; }
  int32_t GetInputs() const { return inputs_; }
  int32_t GetOutputs() const { return outputs_; }
  int32_t GetConstants() const { return constants_; }
  uint32_t GetUploadMask() const { return uploadMask_; }
  uint32_t GetFetch4Mask() const { return fetch4Mask_; }
  bool IsUploaded(int32_t constant) const {
    return constant >= 0 && constant < 32 && (uploadMask_ & (1u << constant)) != 0;
  }
  // The image of a device target; null when none was compiled for it (or nothing was).
  gcx::GcxImage GetImage(uint32_t target) const;
  int32_t GetImageCount() const { return imageCount_; }
  // Gives every image back to the compiler; the next Create compiles afresh.
  void ReleaseImages();

 private:
  const char* name_ = nullptr;
  const char* type_ = nullptr;
  char* text_ = nullptr;
  int32_t inputs_ = 0;
  int32_t outputs_ = 0;
  int32_t constants_ = 0;
  uint32_t fetch4Mask_ = 0;
  uint32_t uploadMask_ = 0;
  gcx::GcxImage* images_ = nullptr;
  int32_t imageCount_ = 0;
};

// The CPU form signatures, one per shape: the input slots, the output float4 address, x, y.
using EmuForm1i1o = void (*)(int, float4*, float, float);
using EmuForm2i1o = void (*)(int, int, float4*, float, float);
using EmuForm3i1o = void (*)(int, int, int, float4*, float, float);
using EmuForm4i1o = void (*)(int, int, int, int, float4*, float, float);
using EmuForm5i1o = void (*)(int, int, int, int, int, float4*, float, float);
// The two outputs are the float4 at out and the one right after it.
using EmuForm3i2o = void (*)(int, int, int, float4*, float, float);

// One class per shape: each spreads the input slots into its CPU form.
template <typename Form, int Inputs, int Outputs>
class CKernelCodeShape : public CKernelCode {
 public:
  void Emulate(float x, float y, const int* s, float4* out) const override {
    if constexpr (Inputs == 1) cpuForm_(s[0], out, x, y);
    else if constexpr (Inputs == 2) cpuForm_(s[0], s[1], out, x, y);
    else if constexpr (Inputs == 3) cpuForm_(s[0], s[1], s[2], out, x, y);
    else if constexpr (Inputs == 4) cpuForm_(s[0], s[1], s[2], s[3], out, x, y);
    else cpuForm_(s[0], s[1], s[2], s[3], s[4], out, x, y);
  }
  // Stores the CPU form, then Create with the shape's counts.
  int32_t CreateWithForm(const char* name, const char* type, char* text, Form cpuForm, int32_t constants,
                         uint32_t uploadMask, uint32_t fetch4Mask) {
    cpuForm_ = cpuForm;
    return Create(name, type, text, Inputs, Outputs, constants, uploadMask, fetch4Mask);
  }

 private:
  Form cpuForm_ = nullptr;
};

using CKernelCode_1i_1o = CKernelCodeShape<EmuForm1i1o, 1, 1>;
using CKernelCode_2i_1o = CKernelCodeShape<EmuForm2i1o, 2, 1>;
using CKernelCode_3i_1o = CKernelCodeShape<EmuForm3i1o, 3, 1>;
using CKernelCode_4i_1o = CKernelCodeShape<EmuForm4i1o, 4, 1>;
using CKernelCode_5i_1o = CKernelCodeShape<EmuForm5i1o, 5, 1>;
using CKernelCode_3i_2o = CKernelCodeShape<EmuForm3i2o, 3, 2>;

}  // namespace orx::dataflow
