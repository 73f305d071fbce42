// A child program for the kernel library's tests, run in the GCX runtime its environment
// offers (none, or the stand-in, which accepts any program text):
//   hbl_probe init   starts and ends the library: "HblInit=<result>" and "count=<devices>"
//   hbl_probe scale  creates a SCALE kernel on device 0 and runs it: "create=", "run=" and
//                    whether the job's last event changed ("event-changed=0/1")
#include <cstdio>
#include <cstring>

#include "venc/gpu/hbl/core/hbl.h"

using namespace orx::hbl;

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  int32_t result = HblInit();
  std::printf("HblInit=%d\ncount=%d\n", result, HblDevGetCount());
  if (result != 0) return 0;
  if (std::strcmp(argv[1], "scale") == 0 && HblDevOpen(0) == 0) {
    int32_t config = 0;
    HblKern scale{};
    scale.iType = HBL_KERN_SCALE;
    scale.pConfig = &config;
    std::printf("create=%d\n", HblKernCreate(&scale));
    HblJob job{};
    if (HblJobCreate(&job) == 0) {
      job.pRecord->event = 1234;
      std::printf("run=%d\nevent-changed=%d\n", HblJobRun(&job, &scale, nullptr, 0), job.pRecord->event != 1234);
      HblJobDestroy(&job);
    }
    std::printf("destroy=%d\n", HblKernDestroy(&scale));
    HblDevClose(0);
  }
  HblShutdown();
  return 0;
}
