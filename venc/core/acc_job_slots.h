#pragma once
// The job slots of the encode accelerator: 16 EncAccJob records in a singly linked list, each
// with its completion event (auto-reset). The list is built by pushing every new slot at the
// head, so list order is the reverse of creation order; the events are kept in creation order
// too. The table holds no lock: the pool's lock guards every call.
#include <array>
#include <cstdint>

#include "platform/event.h"
#include "venc/common/encode_accelerator.h"

namespace orx::venc {

struct AccJobSlot {
  EncAccJob job;
  platform::Event* done;  // completion event, auto-reset, set by the worker that ran the job
  AccJobSlot* next;
  int waiters;  // callers asleep in WaitJob until this job is done; under the pool's lock
};

class AccJobSlots {
 public:
  static constexpr int kCount = 16;

  AccJobSlots();
  ~AccJobSlots();
  AccJobSlots(const AccJobSlots&) = delete;
  AccJobSlots& operator=(const AccJobSlots&) = delete;

  // False when a completion event could not be created.
  bool Ready() const { return ready_; }

  // The first free slot in list order takes a copy of the job and becomes posted; null when
  // every slot is busy.
  AccJobSlot* Post(const EncAccJob& job);
  // The first posted slot in list order becomes dispatched; null when none is posted.
  AccJobSlot* TakePosted();
  // A worker's scan: from the head, the first dispatched slot whose kind shares a bit with the
  // worker's kind bits becomes running. The scan ends at the first slot whose kind has none of
  // those bits: the live jobs of one kind lie at the head of the list, ahead of any slot that
  // still carries another kind, as long as one kind is outstanding at a time.
  AccJobSlot* TakeDispatched(uint16_t workerKinds);
  // The first slot in list order holding a live job (posted, dispatched, running or done) of
  // that kind and tag; null when none does. A free slot keeps the kind and tag of its last job
  // and never matches, since its event will not be set again.
  AccJobSlot* FindLive(uint16_t kind, uint16_t tag);
  void Free(AccJobSlot* slot);
  // Every slot free and its event reset.
  void FreeAll();
  // The same for every slot whose job is not running.
  void FreeIdle();
  bool AnyFree() const;
  bool AnyRunning() const;
  // Whether a job is posted, dispatched or running.
  bool AnyInFlight() const;
  // Whether a job is posted or dispatched: one that a worker may still take.
  bool AnyWaitingToRun() const;

  // The slot created i-th (0 first).
  const AccJobSlot& Created(int i) const { return slots_[i]; }
  const AccJobSlot* Head() const { return head_; }

 private:
  std::array<AccJobSlot, kCount> slots_{};
  AccJobSlot* head_ = nullptr;
  bool ready_ = true;
};

}  // namespace orx::venc
