#include "venc/gpu/dataflow/kernel_code.h"

#include <cstring>

#include "venc/gpu/dataflow/dataflow_device.h"
#include "venc/gpu/dataflow/dataflow_log.h"
#include "venc/gpu/dataflow/gcx_binding.h"

namespace orx::dataflow {
namespace {

// A row compiles when it is an open GPU; a CPU row needs no image.
bool CompilesFor(const DataflowDevice* device) { return device != nullptr && device->mode == kDataflowDeviceGcx; }

}  // namespace

CKernelCode::~CKernelCode() { delete[] images_; }

void CKernelCode::ReleaseImages() {
  for (int32_t target = 0; images_ != nullptr && target < imageCount_; ++target)
    if (images_[target] != 0) gcx::gcxclFreeImage(images_[target]);
  delete[] images_;
  images_ = nullptr;
  imageCount_ = 0;
}

gcx::GcxImage CKernelCode::GetImage(uint32_t target) const {
  if (images_ == nullptr || target >= static_cast<uint32_t>(imageCount_)) return 0;
  return images_[target];
}

// The steps of compiling a description:
// 1. store the fields; 2. size the image array by the highest target among the open GPU rows;
// 3. compile and link each target once, in row order; 4. answer 0.
int32_t CKernelCode::Create(const char* name, const char* type, char* text, int32_t inputs, int32_t outputs,
                            int32_t constants, uint32_t uploadMask, uint32_t fetch4Mask) {
  name_ = name;
  type_ = type;
  text_ = text;
  inputs_ = inputs;
  outputs_ = outputs;
  constants_ = constants;
  uploadMask_ = uploadMask;
  fetch4Mask_ = fetch4Mask;

  // A later set-up compiles into a new array. The old images are freed first: no module uses
  // them any more (the searches that loaded them are gone), and the compiler would otherwise
  // keep 24 more images at every set-up of a long-running process.
  ReleaseImages();
  uint32_t highest = 0;
  for (int32_t row = 0; row < kDataflowMaxDevices; ++row) {
    const DataflowDevice* device = GetDataflowDevice(row);
    if (CompilesFor(device) && device->deviceInfo.target > highest) highest = device->deviceInfo.target;
  }
  imageCount_ = static_cast<int32_t>(highest) + 1;
  images_ = new gcx::GcxImage[static_cast<size_t>(imageCount_)]();

  for (int32_t row = 0; row < kDataflowMaxDevices; ++row) {
    const DataflowDevice* device = GetDataflowDevice(row);
    if (!CompilesFor(device)) continue;
    const uint32_t target = device->deviceInfo.target;
    if (images_[target] != 0) continue;
    if (std::strcmp(type_, "IL") != 0) {
      DataflowLogf("%s: kernel code type '%s' not supported", name_, type_);
      return -1;
    }
    gcx::GcxObject object = 0;
    if (gcx::gcxclCompile(&object, gcx::GCX_LANGUAGE_IL, text_, target) != 0) {
      const char* reason = gcx::gcxclGetErrorString();
      DataflowLogf("gcxclCompile(GCX_LANGUAGE_IL) failed for %s: %s", name_, reason != nullptr ? reason : "");
      return -1;
    }
    if (gcx::gcxclLink(&images_[target], &object, 1) != 0) {
      DataflowLogf("gcxclLink() failed for %s", name_);
      // The object is not needed without an image; the compiler would keep it otherwise.
      gcx::gcxclFreeObject(object);
      return -1;
    }
    if (gcx::gcxclFreeObject(object) != 0) {
      DataflowLogf("gcxclFreeObject() failed for %s", name_);
      return -1;
    }
  }
  return 0;
}

}  // namespace orx::dataflow
