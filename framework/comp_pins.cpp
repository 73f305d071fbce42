// Pins: handing out input entry points, connecting outputs, pin callbacks and pin queues.
#include <algorithm>

#include "framework/comp_internal.h"
#include "framework/qva_component.h"

namespace orx::framework {

// Call only when the pin has no queue, since the handle is overwritten. On failure the pin is left
// as it was.
QVAStatus CreatePinQueue(ComponentInstance* instance, ComponentPin& pin, uint32_t pinNumber, uint32_t direction) {
  QVAHandle queue = nullptr;
  const QVAStatus status = BufferQueue_Create(pin.bufferSize, pin.bufferCount, &queue);
  if (status != QVA_SUCCESS) return status;
  BufferQueue_SetName(queue, LibraryName().c_str(), direction);
  // Installs a callback that CompBase_SetPinCallback stored before there was a queue.
  if (pin.pinCallback != nullptr) {
    BufferQueue_SetBufferCallback(queue, pin.pinCallback, instance, pinNumber, pin.pinCallbackUser);
  }
  // Published last, so whoever finds the handle gets a queue that already has its name and
  // callback.
  pin.queue = queue;
  return QVA_SUCCESS;
}

// Does not wait for users, so input queues that other threads may be using go through
// DestroyInputPinQueue instead. Calling it twice does no harm.
void DestroyPinQueue(ComponentPin& pin) {
  if (pin.queue == nullptr) return;
  BufferQueue_Destroy(pin.queue, 0);
  pin.queue = nullptr;
}

// The user count is raised before the queue word is read and the word is cleared before the
// count is read (both sequentially consistent): a user the destroyer does not wait for finds no
// queue.
InputQueueUse::InputQueueUse(ComponentInstance* instance, uint32_t pin) : users_(instance->inputQueueUsers[pin]) {
  users_.fetch_add(1);
  queue_ = std::atomic_ref<QVAHandle>(instance->inputPin[pin].queue).load();
}

// From here on the destroyer may free the queue, so a handle taken from this object must not
// outlive it.
InputQueueUse::~InputQueueUse() { users_.fetch_sub(1); }

// Must not be called by a thread that itself holds an InputQueueUse on this pin: the wait below
// would never end.
void DestroyInputPinQueue(ComponentInstance* instance, uint32_t pin) {
  ComponentPin& p = instance->inputPin[pin];
  QVAHandle queue = p.queue;
  if (queue == nullptr) return;
  BufferQueue_Close(queue, 0);
  // Cleared before the wait so that new users find null. Otherwise they could keep picking up the
  // queue while it is about to be destroyed.
  std::atomic_ref<QVAHandle>(p.queue).store(nullptr);
  while (instance->inputQueueUsers[pin].load() != 0) QVASleep(1);
  // Only now has every user that read the handle before it was cleared let go of it.
  BufferQueue_Destroy(queue, 0);
}

}  // namespace orx::framework

namespace {

// The descriptor's counts, never beyond the pin arrays.
uint32_t InputPinCount(const ComponentInstance* instance) { return std::min(instance->inputPins, kQVAInputPinSlots); }
uint32_t OutputPinCount(const ComponentInstance* instance) {
  return std::min(instance->outputPins, kQVAOutputPinSlots);
}

// The size and count rule of pin set-up: true when the values were stored.
bool StoreSizes(ComponentPin& pin, uint32_t size, uint32_t count) {
  if (size == 0 || count == 0) return false;
  // An existing queue is left alone unless one of the values grows. With 1000 bytes by 4 slots,
  // 800 by 4 changes nothing, but 800 by 6 is stored as a pair, so the size drops to 800.
  if (pin.queue != nullptr && size <= pin.bufferSize && count <= pin.bufferCount) return false;
  pin.bufferSize = size;
  pin.bufferCount = count;
  return true;
}

// Resizes the pin's queue to the sizes just stored. A resize the queue refuses leaves it as it
// was, and the pin keeps the sizes of that queue, so the same set-up asked again tries anew.
QVAStatus ResizePinQueue(ComponentPin& pin, uint32_t previousSize, uint32_t previousCount) {
  const QVAStatus status = BufferQueue_Resize(pin.queue, pin.bufferSize, pin.bufferCount);
  if (status != QVA_SUCCESS) {
    pin.bufferSize = previousSize;
    pin.bufferCount = previousCount;
  }
  return status;
}

}  // namespace

QVAStatus CompBase_GetInputPin(ComponentInstance* instance, uint32_t pin, QVAGetEmptyBufferFn* outGet,
                               QVADeliverBufferFn* outDeliver, uint32_t bufferSize, uint32_t bufferCount) {
  if (pin >= InputPinCount(instance)) return QVA_ERR_BADPIN;
  ComponentPin& p = instance->inputPin[pin];
  // Once a queue exists, these fields describe it and are no longer taken from the connecting
  // side.
  if (p.queue == nullptr && bufferSize != 0 && bufferCount != 0) {
    p.bufferSize = bufferSize;
    p.bufferCount = bufferCount;
  }
  // The default pair is used only if neither function was set. With one of them set, the other is
  // handed out as null.
  if (p.getBuffer == nullptr && p.deliver == nullptr) {
    p.getBuffer = pin == 0 ? CompBase_GetEmptyInput0 : CompBase_GetEmptyInput1;
    p.deliver = pin == 0 ? CompBase_DeliverInput0 : CompBase_DeliverInput1;
  }
  if (outGet != nullptr) *outGet = p.getBuffer;
  if (outDeliver != nullptr) *outDeliver = p.deliver;
  p.setUp = 1;
  p.hasEntryPoints = (p.getBuffer != nullptr || p.deliver != nullptr) ? 1 : 0;
  return QVA_SUCCESS;
}

// Stores whatever it is given: two null functions disconnect the pin, although it still counts as
// set up.
QVAStatus CompBase_ConnectOutput(ComponentInstance* instance, uint32_t pin, QVAGetEmptyBufferFn get,
                                 QVADeliverBufferFn deliver, void* context) {
  if (pin >= OutputPinCount(instance)) return QVA_ERR_UNSUPPORTED;
  ComponentPin& p = instance->outputPin[pin];
  p.context = context;
  p.getBuffer = get;
  p.deliver = deliver;
  p.setUp = 1;
  p.hasEntryPoints = (get != nullptr || deliver != nullptr) ? 1 : 0;
  return QVA_SUCCESS;
}

// Tests against the array sizes, not the descriptor's counts. An unknown direction or a pin out of
// range reads as not connected.
uint32_t CompBase_IsPinConnected(ComponentInstance* instance, uint32_t direction, uint32_t pin) {
  if (direction == 0 && pin < kQVAInputPinSlots) return instance->inputPin[pin].hasEntryPoints;
  if (direction == 1 && pin < kQVAOutputPinSlots) return instance->outputPin[pin].hasEntryPoints;
  return 0;
}

// The handle is not counted as in use, so the caller must make sure that no other thread destroys
// the queue meanwhile.
QVAHandle CompBase_GetInputQueue(ComponentInstance* instance, uint32_t pin) {
  return pin < kQVAInputPinSlots ? instance->inputPin[pin].queue : nullptr;
}

QVAStatus CompBase_SetPinCallback(ComponentInstance* instance, uint32_t direction, uint32_t pin,
                                  QVAPinCallbackFn callback, void* user) {
  ComponentPin* p = nullptr;
  if (direction == 0) {
    if (pin >= kQVAInputPinSlots) return QVA_ERR_BADPIN;
    p = &instance->inputPin[pin];
  } else if (direction == 1) {
    if (pin >= kQVAOutputPinSlots) return QVA_ERR_BADPIN;
    p = &instance->outputPin[pin];
  } else {
    return QVA_ERR_BADARG;
  }
  // Stored before the queue is looked at, so QVA_ERR_BADARG for a missing queue does not mean the
  // callback was lost. It also carries over to any queue made later.
  p->pinCallback = callback;
  p->pinCallbackUser = user;
  // Without a queue yet the callback is kept and installed when the queue is made.
  if (p->queue == nullptr) return QVA_ERR_BADARG;
  return BufferQueue_SetBufferCallback(p->queue, callback, instance, pin, user);
}

QVAStatus CompBase_SetupInputPin(ComponentInstance* instance, uint32_t pin, QVAGetEmptyBufferFn get,
                                 QVADeliverBufferFn deliver, uint32_t bufferSize, uint32_t bufferCount) {
  if (pin >= kQVAInputPinSlots) return QVA_ERR_BADPIN;
  ComponentPin& p = instance->inputPin[pin];
  // A null function keeps the one already there, so a call can change just the sizes.
  if (get != nullptr) p.getBuffer = get;
  if (deliver != nullptr) p.deliver = deliver;
  if (p.getBuffer != nullptr) p.hasEntryPoints = 1;
  else if (p.setUp == 0) p.hasEntryPoints = 0;
  // Saved before StoreSizes overwrites them, so that a refused resize can put them back.
  const uint32_t previousSize = p.bufferSize;
  const uint32_t previousCount = p.bufferCount;
  if (StoreSizes(p, bufferSize, bufferCount) && p.queue != nullptr) return ResizePinQueue(p, previousSize, previousCount);
  if (p.queue != nullptr) return QVA_SUCCESS;
  // With a size or count of 0 passed in, the queue is made from the values stored earlier, for
  // instance by CompBase_GetInputPin or the buffers parameter.
  return orx::framework::CreatePinQueue(instance, p, pin, QVA_QUEUE_INPUT);
}

QVAStatus CompBase_SetupOutputPin(ComponentInstance* instance, uint32_t pin, QVAGetEmptyBufferFn get,
                                  QVADeliverBufferFn deliver, void* context, uint32_t bufferSize,
                                  uint32_t bufferCount) {
  if (pin >= kQVAOutputPinSlots) return QVA_ERR_BADPIN;
  ComponentPin& p = instance->outputPin[pin];
  // The context changes only along with a function, so a call with two nulls keeps a connection
  // made by CompBase_ConnectOutput.
  if (get != nullptr || deliver != nullptr) {
    p.context = context;
    if (get != nullptr) p.getBuffer = get;
    if (deliver != nullptr) p.deliver = deliver;
    p.hasEntryPoints = 1;
  } else if (p.setUp == 0) {
    p.hasEntryPoints = 0;
  }
  const uint32_t previousSize = p.bufferSize;
  const uint32_t previousCount = p.bufferCount;
  // Kept in a variable because the default functions below must be in place before any of the
  // returns.
  const bool changed = StoreSizes(p, bufferSize, bufferCount);
  // With nobody to deliver to, output goes to the pin's own queue. All three fields are replaced,
  // including a get function passed without a deliver, because the pair works on the instance as
  // its context.
  if (p.deliver == nullptr) {
    p.getBuffer = CompBase_GetFreeOutputSlot;
    p.deliver = CompBase_QueueOutput;
    p.context = instance;
  }
  if (changed && p.queue != nullptr) return ResizePinQueue(p, previousSize, previousCount);
  if (p.queue != nullptr) return QVA_SUCCESS;
  return orx::framework::CreatePinQueue(instance, p, pin, QVA_QUEUE_OUTPUT);
}

QVAStatus CompBase_Unsupported(ComponentInstance*, ComponentInstance*, uintptr_t, uint32_t, uintptr_t) {
  return QVA_ERR_UNSUPPORTED;
}
