// A child program for the kernel library's tests: starts the library in the runtime the
// environment offers and says how that went ("HblInit=<result>" on standard output).
#include <cstdio>
#include <cstring>

#include "venc/gpu/hbl/core/hbl.h"

int main(int argc, char** argv) {
  if (argc < 2 || std::strcmp(argv[1], "init") != 0) return 2;
  int32_t result = orx::hbl::HblInit();
  std::printf("HblInit=%d\n", result);
  if (result == 0) orx::hbl::HblShutdown();
  return 0;
}
