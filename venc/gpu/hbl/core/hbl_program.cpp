/*
 * Collects an open device's handles and turns IL text into a module loaded in a context. The
 * target and context that GetDeviceHandles fills in are what LoadProgram takes, and
 * ProgramStepName turns the step of a failure into the name of the call that failed.
 */
#include "venc/gpu/hbl/core/hbl_program.h"

#include "venc/gpu/dataflow/gcx_binding.h"
#include "venc/gpu/hbl/core/hbl.h"

namespace orx::hbl {

bool GetDeviceHandles(int32_t device, DeviceHandles* handles) {
  const int32_t handle = HblDevGetHandle(device), context = HblDevGetContext(device);
  const int32_t target = HblDevGetTarget(device);
  // Zero counts as a valid handle; on false *handles is left unwritten.
  if (handle < 0 || context < 0 || target < 0) return false;
  *handles = {static_cast<uint32_t>(handle), static_cast<uint32_t>(context), static_cast<uint32_t>(target)};
  return true;
}

bool LoadProgram(const char* text, uint32_t target, uint32_t context, uint32_t* module, ProgramFailure* failure) {
  *module = 0;
  gcx::GcxObject object = 0;
  gcx::GcxResult r = gcx::gcxclCompile(&object, gcx::GCX_LANGUAGE_IL, text, target);
  if (r != 0) {
    *failure = {ProgramStep::kCompile, r};
    return false;
  }
  gcx::GcxImage image = 0;
  r = gcx::gcxclLink(&image, &object, 1);
  if (r != 0) {
    gcx::gcxclFreeObject(object);
    *failure = {ProgramStep::kLink, r};
    return false;
  }
  r = gcx::gcxModuleLoad(module, context, image);
  // Both are released before the load result is tested, so success and failure share one cleanup.
  gcx::gcxclFreeObject(object);
  gcx::gcxclFreeImage(image);
  if (r != 0) {
    *module = 0;
    *failure = {ProgramStep::kLoad, r};
    return false;
  }
  return true;
}

const char* ProgramStepName(ProgramStep step) {
  switch (step) {
    case ProgramStep::kCompile:
      return "gcxclCompile";
    case ProgramStep::kLink:
      return "gcxclLink";
    case ProgramStep::kLoad:
      return "gcxModuleLoad";
  }
  return "";
}

}  // namespace orx::hbl
