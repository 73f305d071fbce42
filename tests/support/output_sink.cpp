/*
 * Lends buffer records to a component and keeps copies of what it delivers. Get puts each record
 * in lent_ and hands out its address; Deliver copies the contents, then finds the record by that
 * address and frees it or, when recycling, parks it in spare_ for a later Get. One mutex guards
 * the lists and both refusals, and an accepted delivery wakes the threads in WaitFor.
 */
#include "tests/support/output_sink.h"

#include <algorithm>

namespace orx::test {

// Changes its own countdown, so callers hold mutex_. With before = 2, two calls pass and the third
// and later ones are refused.
bool OutputSink::Refusal::Refuses() {
  if (status == QVA_SUCCESS) return false;
  if (before == 0) return true;
  --before;
  return false;
}

QVAStatus OutputSink::Connect(ComponentInstance* instance, uint32_t pin) {
  return instance->methods.QVAComp_ConnectOutput(instance, pin, Get, Deliver, this);
}

QVAStatus OutputSink::Get(void* self, ComponentBuffer** out) {
  auto* sink = static_cast<OutputSink*>(self);
  std::lock_guard<std::mutex> lock(sink->mutex_);
  *out = nullptr;
  if (sink->getRefusal_.Refuses()) return sink->getRefusal_.status;
  std::unique_ptr<Lent> lent;
  if (!sink->spare_.empty()) {
    lent = std::move(sink->spare_.back());
    sink->spare_.pop_back();
    // The last delivery may have left flags and lengths in the record, so it starts blank; the
    // storage keeps its old bytes.
    lent->record = ComponentBuffer{};
  } else {
    lent = std::make_unique<Lent>();
    lent->storage.assign(sink->capacity_, 0xA5);
  }
  lent->record.frameworkMark = 1;  // as in every record the framework builds
  lent->record.data = lent->storage.data();
  lent->record.capacity = sink->capacity_;
  *out = &lent->record;
  // The record sits on the heap behind its pointer, so the address in *out stays good while lent_
  // grows or shifts.
  sink->lent_.push_back(std::move(lent));
  return QVA_SUCCESS;
}

QVAStatus OutputSink::Deliver(void* self, ComponentBuffer* buffer) {
  auto* sink = static_cast<OutputSink*>(self);
  std::lock_guard<std::mutex> lock(sink->mutex_);
  // The flag is tested first, so an end of stream neither meets a refusal nor uses up its
  // countdown.
  if (!(buffer->flags & QVA_BUFFLAG_EOS) && sink->deliveryRefusal_.Refuses()) return sink->deliveryRefusal_.status;
  Delivery delivery{buffer->flags, buffer->timestamp, buffer->bytesRead, buffer->componentWord, 0, {}};
  if (buffer->flags & QVA_BUFFLAG_SEEK) delivery.seekOffset = buffer->SeekOffset();
  if (buffer->data != nullptr && buffer->length != 0) delivery.data.assign(buffer->data, buffer->data + buffer->length);
  sink->deliveries_.push_back(std::move(delivery));
  // A lent record comes back with its delivery; a foreign one (a format change) stays the sender's.
  const auto own = std::find_if(sink->lent_.begin(), sink->lent_.end(),
                                [buffer](const std::unique_ptr<Lent>& lent) { return &lent->record == buffer; });
  if (own != sink->lent_.end()) {
    // Without recycling the erase below frees the record, so the sender must not touch it after
    // this call.
    if (sink->recycle_) sink->spare_.push_back(std::move(*own));
    sink->lent_.erase(own);
  }
  sink->delivered_.notify_all();
  return QVA_SUCCESS;
}

void OutputSink::RefuseGets(QVAStatus status, size_t lend) {
  std::lock_guard<std::mutex> lock(mutex_);
  getRefusal_ = {status, lend};
}

void OutputSink::RefuseDeliveries(QVAStatus status, size_t take) {
  std::lock_guard<std::mutex> lock(mutex_);
  deliveryRefusal_ = {status, take};
}

std::vector<OutputSink::Delivery> OutputSink::Deliveries() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return deliveries_;
}

size_t OutputSink::Count(const std::function<bool(const Delivery&)>& test) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<size_t>(std::count_if(deliveries_.begin(), deliveries_.end(), test));
}

bool OutputSink::WaitFor(const std::function<bool(const Delivery&)>& test, size_t count,
                         std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  // Recounts the whole list at each wake-up, so deliveries made before the call count too. The
  // test runs under mutex_ and must not call back into the sink.
  return delivered_.wait_for(lock, timeout, [&] {
    return static_cast<size_t>(std::count_if(deliveries_.begin(), deliveries_.end(), test)) >= count;
  });
}

std::vector<uint8_t> OutputSink::Joined(uint32_t skipFlags) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<uint8_t> joined;
  for (const Delivery& delivery : deliveries_) {
    if (!(delivery.flags & skipFlags)) joined.insert(joined.end(), delivery.data.begin(), delivery.data.end());
  }
  return joined;
}

void OutputSink::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  deliveries_.clear();
}

void OutputSink::RecycleRecords(bool on) {
  std::lock_guard<std::mutex> lock(mutex_);
  recycle_ = on;
  if (!on) spare_.clear();
}

}  // namespace orx::test
