// A library that binds like a component library but refuses every creation (its create entry
// answers a failure, or it has none), so the loader's handling of a half-loaded entry shows.
#include <cstdint>

#include "platform/export.h"

extern "C" ORX_EXPORT uint32_t QVACompLibInit() { return 0; }
extern "C" ORX_EXPORT uint32_t QVACompLibRelease() { return 0; }

#ifndef FIXTURE_WITHOUT_CREATE
extern "C" ORX_EXPORT uint32_t QVACompCreate(const uint8_t*, void** outInstance) {
  *outInstance = nullptr;
  return 22;
}
#endif
