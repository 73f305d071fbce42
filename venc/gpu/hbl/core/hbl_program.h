#pragma once
// Building a kernel's program: compile the IL text for the device's target, link it, load the
// image into the context; the compiled object and the image are freed either way.
#include <cstdint>

namespace orx::hbl {

// The runtime's handles of an opened device, which a kernel compiles and runs with.
struct DeviceHandles {
  uint32_t device;
  uint32_t context;
  uint32_t target;
};

// True with *handles filled; false when the device is not open.
bool GetDeviceHandles(int32_t device, DeviceHandles* handles);

enum class ProgramStep { kCompile, kLink, kLoad };

struct ProgramFailure {
  ProgramStep step;
  int32_t code;  // the GCX result of the failing step
};

// True with *module loaded; false with *failure telling the step (nothing left loaded).
bool LoadProgram(const char* text, uint32_t target, uint32_t context, uint32_t* module, ProgramFailure* failure);

// "gcxclCompile", "gcxclLink" or "gcxModuleLoad", for the callers' messages.
const char* ProgramStepName(ProgramStep step);

}  // namespace orx::hbl
