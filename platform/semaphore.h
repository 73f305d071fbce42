#pragma once
// Counting semaphores: a count between 0 and a maximum, raised by Release and taken one at a
// time by Wait. Each semaphore is private to its creator: the label names it in debug lines
// only, so two objects with the same label never share a count.
#include <cstdint>

#include "platform/event.h"

namespace orx::platform {

class Semaphore;

// nullptr when initialCount is outside 0..maximumCount or maximumCount is below 1.
Semaphore* CreateSemaphore(uint32_t initialCount, uint32_t maximumCount, const char* label);
void DestroySemaphore(Semaphore* semaphore);
// Adds count to the count, waking as many waiters. False (and the count unchanged) when that
// would pass the maximum.
bool ReleaseSemaphore(Semaphore* semaphore, uint32_t count);
// Takes one count, waiting for one up to timeoutMs (kWaitForever: without limit; 0: tests once).
WaitResult WaitSemaphore(Semaphore* semaphore, uint32_t timeoutMs);
// The label given at creation ("" for none).
const char* SemaphoreLabel(const Semaphore* semaphore);

}  // namespace orx::platform
