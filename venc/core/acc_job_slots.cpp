/*
 * Hands jobs from poster to worker by rewriting the state in a fixed table of slots: Post fills a
 * free slot, TakePosted moves it to dispatched, TakeDispatched to running, and Free makes it
 * reusable. Slots never leave the list, so a returned pointer lasts as long as the table, though a
 * later Post may replace its job.
 */
#include "venc/core/acc_job_slots.h"

namespace orx::venc {

AccJobSlots::AccJobSlots() {
  for (AccJobSlot& slot : slots_) {
    slot.job = EncAccJob{};
    slot.done = platform::CreateEvent(false, false, nullptr);
    if (slot.done == nullptr) ready_ = false;
    // Pushing at the head leaves slots_[15] first and slots_[0] last, so Post tries slots_[15]
    // first.
    slot.next = head_;
    head_ = &slot;
  }
}

AccJobSlots::~AccJobSlots() {
  for (AccJobSlot& slot : slots_) platform::DestroyEvent(slot.done);
}

AccJobSlot* AccJobSlots::Post(const EncAccJob& job) {
  for (AccJobSlot* slot = head_; slot != nullptr; slot = slot->next) {
    if (slot->job.state != ACC_JOB_FREE) continue;
    slot->job = job;
    // Replaces the state copied from the caller, which therefore has no effect.
    slot->job.state = ACC_JOB_POSTED;
    return slot;
  }
  return nullptr;
}

AccJobSlot* AccJobSlots::TakePosted() {
  for (AccJobSlot* slot = head_; slot != nullptr; slot = slot->next) {
    if (slot->job.state == ACC_JOB_POSTED) {
      slot->job.state = ACC_JOB_DISPATCHED;
      return slot;
    }
  }
  return nullptr;
}

AccJobSlot* AccJobSlots::TakeDispatched(uint16_t workerKinds) {
  for (AccJobSlot* slot = head_; slot != nullptr; slot = slot->next) {
    // Kind is tested before state, so a free slot's leftover kind can end the scan too.
    if ((slot->job.kind & workerKinds) == 0) return nullptr;
    if (slot->job.state == ACC_JOB_DISPATCHED) {
      slot->job.state = ACC_JOB_RUNNING;
      return slot;
    }
  }
  return nullptr;
}

AccJobSlot* AccJobSlots::FindLive(uint16_t kind, uint16_t tag) {
  for (AccJobSlot* slot = head_; slot != nullptr; slot = slot->next) {
    if (slot->job.state != ACC_JOB_FREE && slot->job.kind == kind && slot->job.tag == tag) return slot;
  }
  return nullptr;
}

void AccJobSlots::Free(AccJobSlot* slot) { slot->job.state = ACC_JOB_FREE; }

void AccJobSlots::FreeAll() {
  for (AccJobSlot& slot : slots_) {
    // A signal left from an old job would wake the next job's waiter at once.
    platform::ResetEvent(slot.done);
    slot.job.state = ACC_JOB_FREE;
  }
}

void AccJobSlots::FreeIdle() {
  for (AccJobSlot& slot : slots_) {
    // Its worker still uses this slot and will set the event.
    if (slot.job.state == ACC_JOB_RUNNING) continue;
    platform::ResetEvent(slot.done);
    slot.job.state = ACC_JOB_FREE;
  }
}

bool AccJobSlots::AnyFree() const {
  for (const AccJobSlot& slot : slots_) {
    if (slot.job.state == ACC_JOB_FREE) return true;
  }
  return false;
}

bool AccJobSlots::AnyRunning() const {
  for (const AccJobSlot& slot : slots_) {
    if (slot.job.state == ACC_JOB_RUNNING) return true;
  }
  return false;
}

bool AccJobSlots::AnyInFlight() const {
  for (const AccJobSlot& slot : slots_) {
    const uint16_t state = slot.job.state;
    // A done job does not count, though its slot stays taken until freed.
    if (state == ACC_JOB_POSTED || state == ACC_JOB_DISPATCHED || state == ACC_JOB_RUNNING) return true;
  }
  return false;
}

bool AccJobSlots::AnyWaitingToRun() const {
  for (const AccJobSlot& slot : slots_) {
    if (slot.job.state == ACC_JOB_POSTED || slot.job.state == ACC_JOB_DISPATCHED) return true;
  }
  return false;
}

}  // namespace orx::venc
