#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "framework/comp_internal.h"
#include "platform/heap.h"
#include "tests/framework/test_component.h"
#include "tests/support/waiting.h"

namespace orx::test {
namespace {

using CompInput = TestLibrary;
using Clock = std::chrono::steady_clock;

// A started component whose output pin 0 feeds its own output queue.
ComponentInstance* Started(TestLibrary& library, ComponentInstance* instance) {
  EXPECT_EQ(CompBase_SetupOutputPin(instance, 0, nullptr, nullptr, instance, 8192, 8), QVA_SUCCESS);
  EXPECT_EQ(instance->methods.QVAComp_Start(instance), QVA_SUCCESS);
  EXPECT_EQ(CompBase_SendCommand(instance, CMD_PLAY, 1, 0, 0, 0, 0), QVA_SUCCESS);
  (void)library;
  return instance;
}

void Finish(ComponentInstance* instance) {
  EXPECT_EQ(instance->methods.QVAComp_End(instance), QVA_SUCCESS);
  EXPECT_EQ(CompBase_Release(instance), QVA_SUCCESS);
}

int CountEndMarkers(const std::vector<PulledRecord>& records) {
  int n = 0;
  for (const PulledRecord& r : records) n += (r.flags & QVA_BUFFLAG_EOS) && !(r.flags & QVA_BUFFLAG_EOI) ? 1 : 0;
  return n;
}

bool HasQueuedInput(ComponentInstance* instance) {
  uint32_t inUse = 0;
  BufferQueue_GetStatus(instance->inputPin[0].queue, nullptr, nullptr, &inUse, nullptr);
  return inUse != 0;
}

struct FormatDeliveryRace {
  bool returnedFirst = false;      // before the delivery to the component that stays STARTING
  Clock::duration waited{};        // how long the delivery to the waiting component took
};

// A video format record is delivered to `waiting` (STARTING or PAUSING) while `still`, a
// component that stays STARTING, takes one as well and so waits out the whole second: the
// yardstick. `move` runs on another thread once the record is in `waiting`'s queue. A delivery
// that ignored the state change `move` makes returns after the yardstick's, however fast or slow
// the machine.
FormatDeliveryRace DeliverFormatBesideAStillComponent(ComponentInstance* waiting, ComponentInstance* still,
                                                      const std::function<void()>& move) {
  uint8_t format[156] = {};
  ComponentBuffer record = ExternalRecord(QVA_BUFFLAG_FORMAT_VIDEO, format, 156);
  ComponentBuffer stillRecord = record;
  std::atomic<int> returns{0};
  int stillReturned = 0;
  std::thread yardstick([&] {
    EXPECT_EQ(CompBase_DeliverInput0(still, &stillRecord), QVA_SUCCESS);
    stillReturned = ++returns;
  });
  EXPECT_TRUE(PollUntil([&] { return HasQueuedInput(still); }));
  std::thread mover([&] {
    EXPECT_TRUE(PollUntil([&] { return HasQueuedInput(waiting); }));
    move();
  });
  const auto start = Clock::now();
  EXPECT_EQ(CompBase_DeliverInput0(waiting, &record), QVA_SUCCESS);
  const int movedReturned = ++returns;
  FormatDeliveryRace race;
  race.waited = Clock::now() - start;
  mover.join();
  yardstick.join();
  race.returnedFirst = movedReturned < stillReturned;
  return race;
}

TEST_F(CompInput, TheMultiVideoEncoderFeedsAndCollectsAnInstance) {
  Hooks().process = ForwardingProcessHook;
  ComponentInstance* encoder = Started(*this, Create(kTestEncoder));
  for (int batch = 0; batch < 2; ++batch) {
    SCOPED_TRACE(batch);
    // Take every input slot: the next request answers at once.
    ComponentBuffer* slots[2] = {};
    ASSERT_EQ(encoder->methods.QVAComp_GetInputBuffer(encoder, 0, &slots[0], 0), QVA_SUCCESS);
    ASSERT_EQ(encoder->methods.QVAComp_GetInputBuffer(encoder, 0, &slots[1], 0), QVA_SUCCESS);
    // The test holds both slots and gives none back meanwhile: a request that waited for one
    // instead of answering at once would never return (ctest's time limit would end the test).
    ComponentBuffer* none = reinterpret_cast<ComponentBuffer*>(1);
    EXPECT_EQ(encoder->methods.QVAComp_GetInputBuffer(encoder, 0, &none, 0), QVA_ERR_NOBUFFERS);
    EXPECT_EQ(none, nullptr);
    PinBufferConfig config{};
    config.pinIndex = 0;
    ASSERT_EQ(CompBase_GetParam(encoder, QVA_PARAM_BUFFERS, &config, sizeof config), QVA_SUCCESS);
    EXPECT_EQ(+config.slotsInUse, 2u);
    EXPECT_EQ(+config.flags & QVA_PINBUF_STATUS_VALID, QVA_PINBUF_STATUS_VALID);
    // The filled slot is pushed back and committed as it is; the other goes back unused.
    uint8_t* filled = slots[0]->data;
    std::memset(filled, 0x40 + batch, 100);
    slots[0]->length = 100;
    slots[0]->flags = batch == 1 ? QVA_BUFFLAG_BATCHSTART : 0;
    uint32_t taken = 0;
    EXPECT_EQ(encoder->methods.QVAComp_PushInput(encoder, 0, slots[0], QVA_INFINITE, &taken), QVA_SUCCESS);
    EXPECT_EQ(taken, 100u);
    EXPECT_EQ(encoder->methods.QVAComp_ReleaseBuffer(encoder, 0, slots[1]), QVA_SUCCESS);
    ComponentBuffer end = ExternalRecord(QVA_BUFFLAG_EOS);
    EXPECT_EQ(encoder->methods.QVAComp_PushInput(encoder, 0, &end, QVA_INFINITE, &taken), QVA_SUCCESS);
    std::vector<PulledRecord> out;
    while (CountEndMarkers(out) == 0) {
      auto more = DrainOutput(encoder, 50);
      out.insert(out.end(), more.begin(), more.end());
    }
    auto rest = DrainOutput(encoder, 100);
    out.insert(out.end(), rest.begin(), rest.end());
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].length, 100u);
    EXPECT_EQ(out[0].data[99], 0x40 + batch);
    EXPECT_EQ(CountEndMarkers(out), 1);
    config = PinBufferConfig{};
    ASSERT_EQ(CompBase_GetParam(encoder, QVA_PARAM_BUFFERS, &config, sizeof config), QVA_SUCCESS);
    EXPECT_EQ(+config.slotsInUse, 0u);
    EXPECT_EQ(+config.bytesQueued, 0u);
  }
  EXPECT_EQ(encoder->methods.QVAComp_GetInputBuffer(encoder, 2, nullptr, 0), QVA_ERR_BADARG);
  ComponentBuffer* any = nullptr;
  EXPECT_EQ(encoder->methods.QVAComp_GetInputBuffer(encoder, 2, &any, 0), QVA_ERR_BADPIN);
  Finish(encoder);
}

std::atomic<std::thread::id> g_hookThread;
std::atomic<uint32_t> g_processLockCount{0};
CountingEvent g_hookRan;

QVAStatus RecordingHook(ComponentInstance* instance, ComponentBuffer* buffer) {
  if (buffer == nullptr) return QVA_ERR_NOBUFFER;
  g_hookThread = std::this_thread::get_id();
  g_processLockCount = QVAGetLockCount(instance->processLock);
  g_hookRan.Raise();
  return QVA_SUCCESS;
}

QVAStatus DrainingHook(ComponentInstance* instance, ComponentBuffer*) {
  ComponentBuffer* in = nullptr;
  if (CompBase_TakeInput(instance, 0, &in, 0) != QVA_SUCCESS) return QVA_ERR_NOBUFFER;
  CompBase_ReturnInput(instance, 0, in);
  return QVA_SUCCESS;
}

CountingEvent g_buffersKept;
QVAStatus KeepingHook(ComponentInstance*, ComponentBuffer* buffer) {
  if (buffer != nullptr) {
    buffer->flags |= QVA_BUFFLAG_KEEP;
    g_buffersKept.Raise();
  }
  return QVA_SUCCESS;
}

TEST_F(CompInput, DeliveryAndPushEdgeCases) {
  std::vector<uint8_t> data(10000, 0x5A);

  // A foreign 10000-byte record is split over two 8192-byte slots; bytes read says 10000.
  ComponentInstance* a = Create(kTestEncoder);
  ASSERT_EQ(CompCreateHook(a), QVA_SUCCESS);
  ComponentBuffer big = ExternalRecord(0, data.data(), 10000);
  EXPECT_EQ(CompBase_DeliverInput0(a, &big), QVA_SUCCESS);
  EXPECT_EQ(big.bytesRead, 10000u);
  uint32_t inUse = 0;
  BufferQueue_GetStatus(a->inputPin[0].queue, nullptr, nullptr, &inUse, nullptr);
  EXPECT_EQ(inUse, 2u);
  CompBase_Deinit(a);
  CompBase_Release(a);

  // A push in state NONE grows the pin to the buffer, in steps of 1024 bytes.
  ComponentInstance* b = Create(kTestEncoder);
  b->inputPin[0].bufferSize = 2048;
  ComponentBuffer push5000 = ExternalRecord(0, data.data(), 5000);
  uint32_t taken = 0;
  EXPECT_EQ(CompBase_PushInput(b, 0, &push5000, 0, &taken), QVA_SUCCESS);
  EXPECT_EQ(taken, 5000u);
  uint32_t slotSize = 0;
  BufferQueue_GetStatus(b->inputPin[0].queue, nullptr, &slotSize, nullptr, nullptr);
  EXPECT_EQ(slotSize, 5120u);
  EXPECT_EQ(CompBase_PushInput(b, 1, &push5000, 0, &taken), QVA_ERR_BADPIN);  // one input pin
  EXPECT_EQ(CompBase_PushInput(b, 2, &push5000, 0, &taken), QVA_ERR_BADARG);
  EXPECT_EQ(CompBase_PushInput(b, 0, nullptr, 0, &taken), QVA_ERR_NOBUFFER);
  EXPECT_EQ(CompBase_PushInput(nullptr, 0, &push5000, 0, &taken), QVA_ERR_BADHANDLE);
  CompBase_Deinit(b);
  CompBase_Release(b);

  // Format records into a running component with an empty queue: an audio one runs the hook on
  // the caller's thread under the process lock; a video one is queued for the worker.
  Hooks().process = RecordingHook;
  ComponentInstance* c = Started(*this, Create(kTestEncoder));
  uint8_t format[156] = {};
  ComponentBuffer audio = ExternalRecord(QVA_BUFFLAG_FORMAT_AUDIO, format, 136);
  g_hookThread = std::thread::id();
  EXPECT_EQ(CompBase_PushInput(c, 0, &audio, 0, &taken), QVA_SUCCESS);
  EXPECT_EQ(g_hookThread.load(), std::this_thread::get_id());
  EXPECT_EQ(g_processLockCount.load(), 1u);
  ComponentBuffer video = ExternalRecord(QVA_BUFFLAG_FORMAT_VIDEO, format, 156);
  g_hookThread = std::thread::id();
  g_hookRan.Reset();
  EXPECT_EQ(CompBase_PushInput(c, 0, &video, QVA_INFINITE, &taken), QVA_SUCCESS);
  ASSERT_TRUE(g_hookRan.WaitFor(1)) << "the worker did not take the video format";
  EXPECT_NE(g_hookThread.load(), std::this_thread::get_id());
  Finish(c);

  // Input mode 3 without a worker: the queue takes part of the push, which answers 41.
  ComponentInstance* d = Create(kTestEncoder);
  CompBase_SetInputMode(d, 3);
  d->inputPin[0].bufferSize = 4096;
  ASSERT_EQ(CompCreateHook(d), QVA_SUCCESS);
  EXPECT_EQ(CompBase_GetInputPin(d, 0, nullptr, nullptr, 0, 0), QVA_SUCCESS);
  EXPECT_EQ(CompBase_PushInput(d, 0, &big, 0, &taken), QVA_ERR_FULL);
  EXPECT_EQ(taken, 8192u);
  CompBase_Deinit(d);
  CompBase_Release(d);

  // Without output pins, idle rounds of the hook make room until the whole push is taken.
  Hooks().process = DrainingHook;
  ComponentInstance* sink = Create(kTestSink);
  CompBase_SetInputMode(sink, 3);
  sink->inputPin[0].bufferSize = 4096;
  ASSERT_EQ(CompCreateHook(sink), QVA_SUCCESS);
  EXPECT_EQ(CompBase_GetInputPin(sink, 0, nullptr, nullptr, 0, 0), QVA_SUCCESS);
  EXPECT_EQ(CompBase_PushInput(sink, 0, &big, 0, &taken), QVA_SUCCESS);
  EXPECT_EQ(taken, 10000u);
  EXPECT_EQ(big.data, data.data());  // the record is given back as it came
  EXPECT_EQ(big.length, 10000u);
  CompBase_Deinit(sink);
  CompBase_Release(sink);

  // A hook that keeps every buffer fills the queue after bufferCount of them.
  Hooks().process = KeepingHook;
  g_buffersKept.Reset();
  ComponentInstance* e = Started(*this, Create(kTestEncoder));
  uint8_t small[16] = {};
  for (int i = 0; i < 2; ++i) {
    ComponentBuffer b16 = ExternalRecord(0, small, 16);
    EXPECT_EQ(CompBase_PushInput(e, 0, &b16, QVA_INFINITE, &taken), QVA_SUCCESS);
  }
  EXPECT_TRUE(g_buffersKept.WaitFor(2));
  ComponentBuffer third = ExternalRecord(0, small, 16);
  EXPECT_EQ(CompBase_PushInput(e, 0, &third, 0, &taken), QVA_ERR_TIMEOUT);
  Finish(e);
}

// Held by the destroy hook below until the producer has made all its writes.
CountingEvent g_producerDone;

// The end's destroy hook returns the instance to NONE, where a push creates the component
// again ("fed without a start") and waits for room no worker frees: the producer's writes
// after the released one are made before that, while the end still runs. (A producer held off
// its processor until the end had returned re-created the component and waited for ever, one
// run in about 20 with eight such tests on two loaded processors.)
QVAStatus DestroyOnceTheProducerIsDone(ComponentInstance* instance) {
  EXPECT_TRUE(g_producerDone.WaitFor());
  return DefaultDestroyHook(instance);
}

// The engine ends a graph from its sinks up, so a producer upstream may still wait inside a
// delivery or a push when End destroys the input queue it writes to. End releases the waiting
// write, which answers an error, and waits for it to leave before the queue is freed; later
// writes while it ends are refused.
TEST_F(CompInput, AnEndReleasesAProducerWaitingInItsInputQueue) {
  using Write = std::function<QVAStatus(ComponentInstance*, ComponentBuffer*)>;
  const std::pair<const char*, Write> writes[] = {
      {"delivery", [](ComponentInstance* e, ComponentBuffer* b) { return CompBase_DeliverInput0(e, b); }},
      {"push",
       [](ComponentInstance* e, ComponentBuffer* b) {
         uint32_t taken = 0;
         return CompBase_PushInput(e, 0, b, QVA_INFINITE, &taken);
       }},
  };
  for (const auto& [name, write] : writes) {
    SCOPED_TRACE(name);
    Hooks().process = KeepingHook;
    g_buffersKept.Reset();
    g_producerDone.Reset();
    ComponentInstance* e = Started(*this, Create(kTestEncoder));
    CountingEvent attempts;
    std::vector<QVAStatus> statuses;
    std::thread producer([&, &write = write] {  // a named capture: clang 14 captures no binding
      uint8_t small[16] = {};
      for (int i = 0; i < 8; ++i) {
        ComponentBuffer b16 = ExternalRecord(0, small, 16);
        attempts.Raise();
        statuses.push_back(write(e, &b16));
      }
      g_producerDone.Raise();
    });
    EXPECT_TRUE(g_buffersKept.WaitFor(2));
    EXPECT_TRUE(attempts.WaitFor(3));  // the third write waits for room that never comes
    Hooks().destroy = DestroyOnceTheProducerIsDone;
    EXPECT_EQ(e->methods.QVAComp_End(e), QVA_SUCCESS);
    Hooks().destroy = DefaultDestroyHook;
    producer.join();
    ASSERT_EQ(statuses.size(), 8u);
    EXPECT_EQ(statuses[0], QVA_SUCCESS);
    EXPECT_EQ(statuses[1], QVA_SUCCESS);
    for (size_t i = 2; i < statuses.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_NE(statuses[i], QVA_SUCCESS);
    }
    EXPECT_EQ(CompBase_Release(e), QVA_SUCCESS);
  }
}

std::atomic<int> g_errorCalls{0};
std::atomic<uint32_t> g_errorStatus{0};
void CountError(ComponentInstance*, QVAStatus status, uint32_t, void*) {
  g_errorCalls++;
  g_errorStatus = status;
}

QVAStatus FailFirst(ComponentInstance*, ComponentBuffer* buffer) {
  return buffer != nullptr ? QVA_ERR_EXECUTION : QVA_ERR_NOBUFFER;
}

TEST_F(CompInput, AFailingHookEndsTheStreamWithOneMarker) {
  const int threadsBefore = BaselineThreadCount();
  const uint32_t bytesBefore = QVAGetMemCounters().liveBytes;
  Hooks().process = FailFirst;
  ComponentInstance* c = Started(*this, Create(kTestEncoder));
  g_errorCalls = 0;
  CompBase_SetErrorCallback(c, CountError, nullptr);
  StateEvents events;
  events.Attach(c);
  uint8_t data[32] = {};
  ComponentBuffer b = ExternalRecord(0, data, 32);
  uint32_t taken = 0;
  EXPECT_EQ(CompBase_PushInput(c, 0, &b, QVA_INFINITE, &taken), QVA_SUCCESS);
  // The worker reports its last change (to INIT) as it ends.
  using Change = std::pair<uint32_t, uint32_t>;
  const Change last{QVA_STATE_STOPPING, QVA_STATE_INIT};
  EXPECT_TRUE(events.WaitForLastChange(last));
  EXPECT_EQ(CompBase_GetStateWord(c), QVA_STATE_INIT);
  EXPECT_EQ(c->lastStatus.load(), QVA_ERR_EXECUTION);
  EXPECT_EQ(g_errorCalls.load(), 1);
  EXPECT_EQ(g_errorStatus.load(), QVA_ERR_EXECUTION);
  const auto changes = events.Changes();
  ASSERT_GE(changes.size(), 2u);
  EXPECT_EQ(changes[changes.size() - 2], (Change{QVA_STATE_STARTING, QVA_STATE_STOPPING}));
  EXPECT_EQ(changes.back(), last);
  int eosNotices = 0;
  for (uint32_t flags : events.Flags()) eosNotices += (flags & QVA_PROGRESSFLAG_EOS) ? 1 : 0;
  EXPECT_EQ(eosNotices, 1);
  const auto out = DrainOutput(c);
  EXPECT_EQ(CountEndMarkers(out), 1);
  EXPECT_EQ(out.size(), 1u);
  CompBase_SetEventCallback(c, nullptr, 0, nullptr);
  Finish(c);
  // The library goes on working after it.
  Hooks().process = ForwardingProcessHook;
  ComponentInstance* again = Started(*this, Create(kTestEncoder));
  Finish(again);
  EXPECT_EQ(SettledThreadCount(threadsBefore), threadsBefore);
  EXPECT_EQ(QVAGetMemCounters().liveBytes, bytesBefore);
}

TEST_F(CompInput, EndMarkersFollowTheEndWords) {
  Hooks().process = ForwardingProcessHook;
  ComponentInstance* c = Started(*this, Create(kTestEncoder));
  StateEvents events;
  events.Attach(c);
  uint32_t taken = 0;
  ComponentBuffer both = ExternalRecord(QVA_BUFFLAG_EOS | QVA_BUFFLAG_EOI);
  EXPECT_EQ(CompBase_PushInput(c, 0, &both, QVA_INFINITE, &taken), QVA_SUCCESS);
  ComponentBuffer again = ExternalRecord(QVA_BUFFLAG_EOS);
  EXPECT_EQ(CompBase_PushInput(c, 0, &again, QVA_INFINITE, &taken), QVA_SUCCESS);
  std::vector<PulledRecord> out;
  for (int i = 0; i < 100 && out.size() < 2; ++i) {
    auto more = DrainOutput(c, 20);
    out.insert(out.end(), more.begin(), more.end());
  }
  auto rest = DrainOutput(c, 200);
  out.insert(out.end(), rest.begin(), rest.end());
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].flags & ~QVA_BUFFLAG_ENDTIME, QVA_BUFFLAG_EOS);
  EXPECT_EQ(out[1].flags & ~QVA_BUFFLAG_ENDTIME, QVA_BUFFLAG_EOS | QVA_BUFFLAG_EOI);
  EXPECT_EQ(CompBase_GetEOS(c) & 0x10, 0x10u);
  EXPECT_EQ(CompBase_GetEOI(c) & 0x1000, 0x1000u);
  int eosNotices = 0;
  for (uint32_t flags : events.flags) eosNotices += (flags & QVA_PROGRESSFLAG_EOS) ? 1 : 0;
  EXPECT_EQ(eosNotices, 1);
  CompBase_SetEventCallback(c, nullptr, 0, nullptr);

  // An end marker pulled into the caller's own record: its flags and length 0.
  ComponentInstance* d = Create(kTestEncoder);
  ASSERT_EQ(CompBase_SetupOutputPin(d, 0, nullptr, nullptr, d, 1024, 4), QVA_SUCCESS);
  ASSERT_EQ(CompBase_SendEndMarker(d, 0, 0), QVA_SUCCESS);
  CompBase_SetTimestamp(d, 0, 1234, 0);
  ASSERT_EQ(CompBase_SendEndMarker(d, 0, 0), QVA_SUCCESS);
  uint8_t room[64];
  for (uint32_t expected : {QVA_BUFFLAG_EOS, QVA_BUFFLAG_EOS | QVA_BUFFLAG_ENDTIME}) {
    ComponentBuffer own{};
    own.data = room;
    own.capacity = sizeof room;
    own.length = 99;
    ComponentBuffer* pointer = &own;
    EXPECT_EQ(CompBase_PullOutput(d, 0, &pointer, 0), QVA_SUCCESS);
    EXPECT_EQ(own.flags, expected);
    EXPECT_EQ(own.length, 0u);
  }
  EXPECT_EQ(CompBase_Deinit(d), QVA_SUCCESS);
  CompBase_Release(d);
  Finish(c);
}

// Forwards data as ForwardingProcessHook does, counting each frame as an encoder counts it.
QVAStatus CountingForwardHook(ComponentInstance* instance, ComponentBuffer* buffer) {
  const bool frame = buffer != nullptr && buffer->length != 0 && !(buffer->flags & QVA_BUFFLAG_FORMAT);
  const QVAStatus status = ForwardingProcessHook(instance, buffer);
  if (frame) CompBase_CountFrame(instance, 0, QVA_PROGRESS_KIND_VIDEO, QVA_COUNT_DONE);
  return status;
}

// A format record after frames begins a new stream: the running one is ended downstream first.
// A component that keeps its stream through a format change (its output goes on unchanged) sends
// no end in the middle; after a real end its next stream still ends again.
TEST_F(CompInput, AFormatRecordMidStreamEndsTheStreamUnlessTheComponentKeepsIt) {
  Hooks().process = CountingForwardHook;
  for (uint32_t keeps : {0u, 1u}) {
    SCOPED_TRACE(keeps);
    ComponentInstance* c = Create(kTestEncoder);
    CompBase_SetFormatKeepsStream(c, keeps);
    Started(*this, c);
    uint8_t format[156] = {};
    uint8_t frame[32] = {1};
    uint32_t taken = 0;
    const std::vector<ComponentBuffer> records = {
        ExternalRecord(QVA_FORMATRECORD_VIDEO, format, sizeof format), ExternalRecord(0, frame, sizeof frame),
        ExternalRecord(QVA_FORMATRECORD_VIDEO, format, sizeof format), ExternalRecord(0, frame, sizeof frame),
        ExternalRecord(QVA_BUFFLAG_EOS),
        ExternalRecord(QVA_FORMATRECORD_VIDEO, format, sizeof format), ExternalRecord(0, frame, sizeof frame),
        ExternalRecord(QVA_BUFFLAG_EOS)};
    for (ComponentBuffer b : records) EXPECT_EQ(CompBase_PushInput(c, 0, &b, QVA_INFINITE, &taken), QVA_SUCCESS);
    std::vector<PulledRecord> out;
    for (int i = 0; i < 200 && CountEndMarkers(out) < (keeps ? 2 : 3); ++i) {
      auto more = DrainOutput(c, 10);
      out.insert(out.end(), more.begin(), more.end());
    }
    std::string shape;
    for (const PulledRecord& r : out) shape += r.length != 0 ? 'F' : (r.flags & QVA_BUFFLAG_EOS) ? 'E' : '?';
    EXPECT_EQ(shape, keeps ? "FFEFE" : "FEFEFE");
    Finish(c);
  }
}

// A hook that holds back its last frame, as an encoder holds B pictures waiting for an anchor:
// a frame hands on the one held before; a format record or an end hands on the held one (the
// old stream's last output), and a format record then sends its own format on when asked to.
std::vector<uint8_t> g_heldFrame;
std::atomic<bool> g_sendsFormatOn{false};
QVAStatus EmitRecord(ComponentInstance* instance, uint32_t flags, const std::vector<uint8_t>& data) {
  ComponentBuffer* out = nullptr;
  const QVAStatus status = CompBase_GetEmptyOutput(instance, 0, &out);
  if (status != QVA_SUCCESS) return status;
  std::memcpy(out->data, data.data(), data.size());
  out->length = static_cast<uint32_t>(data.size());
  out->flags = flags;
  return CompBase_DeliverOutput(instance, 0, out);
}
QVAStatus HoldsLastFrameHook(ComponentInstance* instance, ComponentBuffer* buffer) {
  if (buffer == nullptr) return QVA_ERR_NOBUFFER;
  QVAStatus status = QVA_SUCCESS;
  if (!g_heldFrame.empty()) status = EmitRecord(instance, 0, g_heldFrame);
  g_heldFrame.clear();
  if (buffer->flags & QVA_BUFFLAG_FORMAT) {
    if (CompBase_IsRunning(instance)) CompBase_SetState(instance, QVA_STATE_PLAYING);
    if (status == QVA_SUCCESS && g_sendsFormatOn) status = EmitRecord(instance, QVA_FORMATRECORD_VIDEO, {0});
  } else if (buffer->length != 0) {
    g_heldFrame.assign(buffer->data, buffer->data + buffer->length);
    CompBase_CountFrame(instance, 0, QVA_PROGRESS_KIND_VIDEO, QVA_COUNT_DONE);
  }
  return status;
}

// The end of a stream that a format record closes reaches downstream after the output the hook
// hands on for that stream while handling the record, and before the format it sends for the
// next one: nothing of the old stream follows its end. A component that keeps its stream sees
// no end there.
TEST_F(CompInput, TheOldStreamsLastOutputGoesBeforeTheEndAFormatRecordBrings) {
  Hooks().process = HoldsLastFrameHook;
  struct Case {
    uint32_t keeps;
    bool sendsFormatOn;
    const char* shape;  // M format record, digits frames, E end of stream
  };
  for (const Case& t : {Case{0, true, "M1EM2E"}, Case{0, false, "1E2E"}, Case{1, true, "M1M2E"}}) {
    SCOPED_TRACE(t.shape);
    g_heldFrame.clear();
    g_sendsFormatOn = t.sendsFormatOn;
    ComponentInstance* c = Create(kTestEncoder);
    CompBase_SetFormatKeepsStream(c, t.keeps);
    Started(*this, c);
    uint8_t format[156] = {};
    uint8_t first[8] = {1};
    uint8_t second[8] = {2};
    uint32_t taken = 0;
    const std::vector<ComponentBuffer> records = {
        ExternalRecord(QVA_FORMATRECORD_VIDEO, format, sizeof format), ExternalRecord(0, first, sizeof first),
        ExternalRecord(QVA_FORMATRECORD_VIDEO, format, sizeof format), ExternalRecord(0, second, sizeof second),
        ExternalRecord(QVA_BUFFLAG_EOS)};
    for (ComponentBuffer b : records) EXPECT_EQ(CompBase_PushInput(c, 0, &b, QVA_INFINITE, &taken), QVA_SUCCESS);
    const int ends = t.keeps ? 1 : 2;
    std::vector<PulledRecord> out;
    for (int i = 0; i < 200 && CountEndMarkers(out) < ends; ++i) {
      auto more = DrainOutput(c, 10);
      out.insert(out.end(), more.begin(), more.end());
    }
    auto rest = DrainOutput(c, 50);
    out.insert(out.end(), rest.begin(), rest.end());
    std::string shape;
    for (const PulledRecord& r : out) {
      if (r.flags & QVA_BUFFLAG_FORMAT) shape += 'M';
      else if (r.flags & QVA_BUFFLAG_EOS) shape += 'E';
      else shape += r.length != 0 ? static_cast<char>('0' + r.data[0]) : '?';
    }
    EXPECT_EQ(shape, t.shape);
    Finish(c);
  }
}

CountingEvent g_roundsWithABuffer;
QVAStatus BusyThreeRounds(ComponentInstance*, ComponentBuffer* buffer) {
  if (buffer == nullptr) return QVA_ERR_NOBUFFER;
  g_roundsWithABuffer.Raise();
  return g_roundsWithABuffer.Count() <= 3 ? QVA_ERR_STOPPED : QVA_SUCCESS;
}

TEST_F(CompInput, WorkerRoundsPausesAndSynchronousPulls) {
  // A hook answering 19 makes the worker sleep 50 ms per round; each buffer comes back after it.
  g_roundsWithABuffer.Reset();
  Hooks().process = BusyThreeRounds;
  ComponentInstance* c = Started(*this, Create(kTestEncoder));
  uint8_t data[8] = {};
  uint32_t taken = 0;
  const auto start = Clock::now();
  for (int i = 0; i < 4; ++i) {
    ComponentBuffer b = ExternalRecord(0, data, 8);
    EXPECT_EQ(CompBase_PushInput(c, 0, &b, QVA_INFINITE, &taken), QVA_SUCCESS);
  }
  ASSERT_TRUE(g_roundsWithABuffer.WaitFor(4));
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(150));
  // The fourth buffer goes back to the queue as its round ends.
  EXPECT_TRUE(PollUntil([c] {
    uint32_t inUse = 1;
    BufferQueue_GetStatus(c->inputPin[0].queue, nullptr, nullptr, &inUse, nullptr);
    return inUse == 0;
  }));

  // A pause completes at the end of the round that follows it, once progress was pending.
  CompBase_SetState(c, QVA_STATE_PLAYING);
  CompBase_SetProgressPending(c, 2);
  EXPECT_EQ(CompBase_SendCommand(c, CMD_PAUSE, 0, 0, 0, 0, 0), QVA_SUCCESS);
  EXPECT_EQ(CompBase_GetStateWord(c), QVA_STATE_PAUSING);
  ComponentBuffer b = ExternalRecord(0, data, 8);
  EXPECT_EQ(CompBase_PushInput(c, 0, &b, QVA_INFINITE, &taken), QVA_SUCCESS);
  EXPECT_EQ(CompBase_WaitForState(c, QVA_STATE_PAUSED, static_cast<uint32_t>(kPatience.count())), 1u);
  Finish(c);

  // Without a worker a pull runs one round on the caller's thread and hands out its output.
  Hooks().process = ForwardingProcessHook;
  ComponentInstance* d = Create(kTestEncoder);
  ASSERT_EQ(CompCreateHook(d), QVA_SUCCESS);
  std::memset(data, 7, sizeof data);
  ComponentBuffer in = ExternalRecord(0, data, 8);
  ASSERT_EQ(CompBase_DeliverInput0(d, &in), QVA_SUCCESS);
  ComponentBuffer* out = nullptr;
  ASSERT_EQ(CompBase_PullOutput(d, 0, &out, 0), QVA_SUCCESS);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out->length, 8u);
  EXPECT_EQ(out->data[7], 7);
  EXPECT_EQ(CompBase_ReleaseBuffer(d, 0, out), QVA_SUCCESS);
  EXPECT_EQ(CompBase_PullOutput(d, 0, &out, 0), QVA_ERR_NOBUFFERS);
  EXPECT_EQ(CompBase_PullOutput(d, 4, &out, 0), QVA_ERR_BADPIN);
  EXPECT_EQ(CompBase_PullOutput(d, 0, nullptr, 0), QVA_ERR_BADARG);
  CompBase_Deinit(d);
  CompBase_Release(d);
}

TEST_F(CompInput, EntryPointsWithoutAContextUseTheFirstLiveInstance) {
  ComponentBuffer* slot = reinterpret_cast<ComponentBuffer*>(1);
  uint8_t data[8] = {};
  ComponentBuffer b = ExternalRecord(0, data, 8);
  // No instance 0: answered, nothing handed out, nothing touched.
  EXPECT_EQ(CompBase_GetEmptyInput0(nullptr, &slot), QVA_ERR_BADHANDLE);
  EXPECT_EQ(slot, nullptr);
  EXPECT_EQ(CompBase_DeliverInput0(nullptr, &b), QVA_ERR_BADHANDLE);
  ComponentInstance* first = Create(kTestEncoder);
  ComponentInstance* second = Create(kTestEncoder);
  ASSERT_EQ(CompCreateHook(first), QVA_SUCCESS);
  EXPECT_EQ(CompBase_DeliverInput0(nullptr, &b), QVA_SUCCESS);  // into the first instance's queue
  uint32_t inUse = 0;
  BufferQueue_GetStatus(first->inputPin[0].queue, nullptr, nullptr, &inUse, nullptr);
  EXPECT_EQ(inUse, 1u);
  CompBase_Deinit(first);
  CompBase_Release(first);
  // The first instance is gone: its remembered place is empty, so nothing reaches it.
  EXPECT_EQ(CompBase_DeliverInput0(nullptr, &b), QVA_ERR_BADHANDLE);
  CompBase_Release(second);
}

TEST_F(CompInput, TakingInputAndWaitingAfterAFormat) {
  ComponentInstance* c = Create(kTestEncoder);
  ComponentBuffer* b = nullptr;
  EXPECT_EQ(CompBase_TakeInput(c, 0, &b, 0), QVA_ERR_COMPONENTS);
  EXPECT_EQ(c->lastStatus.load(), QVA_ERR_COMPONENTS);
  ASSERT_EQ(CompCreateHook(c), QVA_SUCCESS);
  ASSERT_EQ(CompBase_StartThread(c, IdleWorker, 0), QVA_SUCCESS);
  CompBase_SetState(c, QVA_STATE_STOPPING);  // closes the input queues
  EXPECT_EQ(CompBase_TakeInput(c, 0, &b, 0), QVA_ERR_STOPPED);
  EXPECT_EQ(CompBase_GetEmptyInput0(c, &b), QVA_ERR_STOPPED);

  // A format delivered to a STARTING component returns once the state moves on, before its wait
  // for the worker (1 s) is over. The yardstick is a second component that stays STARTING: its
  // format goes in first and waits the whole second, so a delivery that ignored the state change
  // would return after it, however fast or slow the machine.
  CompBase_SetState(c, QVA_STATE_STARTING);
  ComponentInstance* still = Create(kTestEncoder);
  ASSERT_EQ(CompCreateHook(still), QVA_SUCCESS);
  ASSERT_EQ(CompBase_StartThread(still, IdleWorker, 0), QVA_SUCCESS);
  CompBase_SetState(still, QVA_STATE_STARTING);
  const FormatDeliveryRace race = DeliverFormatBesideAStillComponent(c, still, [&] {
    QVASleep(150);  // how long the delivery is kept waiting
    CompBase_SetState(c, QVA_STATE_PLAYING);
  });
  EXPECT_GE(race.waited, std::chrono::milliseconds(150));
  EXPECT_TRUE(race.returnedFirst) << "the delivery waited out its time instead of the state change";
  EXPECT_EQ(CompBase_StopThread(still, QVA_INFINITE), QVA_SUCCESS);
  CompBase_Deinit(still);
  CompBase_Release(still);
  CompBase_FlushQueues(c, 0, 0xFFFFFFFF, 0);
  CompBase_SetState(c, QVA_STATE_STARTING);
  uint8_t format[156] = {};
  ComponentBuffer record = ExternalRecord(QVA_BUFFLAG_FORMAT_VIDEO, format, 156);
  const auto start = Clock::now();
  EXPECT_EQ(CompBase_DeliverInput0(c, &record), QVA_SUCCESS);
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(1000));
  EXPECT_EQ(CompBase_StopThread(c, QVA_INFINITE), QVA_SUCCESS);
  CompBase_Deinit(c);
  CompBase_Release(c);
}

// The wait after a format goes on at the state change itself, not at a later look: with the
// looks made ten minutes apart, a delivery whose component leaves STARTING (or PAUSING) returns
// before one whose component stays STARTING and so waits out the whole second. A delivery that
// only looked again after a pause would return after it.
TEST_F(CompInput, AFormatDeliveryGoesOnAtTheStateChange) {
  orx::framework::SetStateWaitLookMsForTest(10 * 60 * 1000);
  const struct {
    const char* name;
    uint32_t waitingState;
    uint32_t movedTo;
  } rows[] = {
      {.name = "starting to playing", .waitingState = QVA_STATE_STARTING, .movedTo = QVA_STATE_PLAYING},
      {.name = "pausing to paused", .waitingState = QVA_STATE_PAUSING, .movedTo = QVA_STATE_PAUSED},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ComponentInstance* moved = Create(kTestEncoder);
    ComponentInstance* still = Create(kTestEncoder);
    for (ComponentInstance* c : {moved, still}) {
      ASSERT_EQ(CompCreateHook(c), QVA_SUCCESS);
      ASSERT_EQ(CompBase_StartThread(c, IdleWorker, 0), QVA_SUCCESS);
    }
    CompBase_SetState(moved, row.waitingState);
    CompBase_SetState(still, QVA_STATE_STARTING);
    const FormatDeliveryRace race =
        DeliverFormatBesideAStillComponent(moved, still, [&] { CompBase_SetState(moved, row.movedTo); });
    EXPECT_TRUE(race.returnedFirst) << "the delivery went on at a look, not at the state change";
    for (ComponentInstance* c : {moved, still}) {
      EXPECT_EQ(CompBase_StopThread(c, QVA_INFINITE), QVA_SUCCESS);
      CompBase_Deinit(c);
      CompBase_Release(c);
    }
  }
  orx::framework::SetStateWaitLookMsForTest(0);
}

// Pages of [first, first + bytes) that are in memory.
size_t ResidentPages(const uint8_t* first, size_t bytes) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  std::vector<unsigned char> in(bytes / page);
  if (mincore(const_cast<uint8_t*>(first), in.size() * page, in.data()) != 0) return SIZE_MAX;
  size_t resident = 0;
  for (unsigned char flag : in) resident += flag & 1;
  return resident;
}

// A producer feeding several consumers in turn would otherwise clear every consumer's fresh
// queue pages itself as it first writes them: the consumer's worker brings a large input queue
// into memory as it starts, before anything is written into it.
TEST_F(CompInput, TheWorkerBringsALargeInputQueueIntoMemoryAsItStarts) {
  constexpr uint32_t kSlot = 2u << 20;
  ComponentInstance* c = Create(kTestEncoder);
  ASSERT_EQ(CompCreateHook(c), QVA_SUCCESS);
  ASSERT_EQ(CompBase_SetupInputPin(c, 0, nullptr, nullptr, kSlot, 3), QVA_SUCCESS);
  QVAHandle queue = c->inputPin[0].queue;
  ComponentBuffer* slot = nullptr;
  ASSERT_EQ(BufferQueue_Acquire(queue, QVA_SLOT_FREE, &slot, 0), QVA_SUCCESS);
  uint8_t* data = slot->data;
  BufferQueue_Commit(queue, QVA_SLOT_FREE, slot, 0);
  // The slots' memory, whole pages, given back so that none of it is in memory.
  const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  auto* first = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(data) + page - 1) & ~(page - 1));
  const size_t bytes = (3 * size_t{kSlot} - (first - data)) & ~(page - 1);
  ASSERT_EQ(madvise(first, bytes, MADV_DONTNEED), 0);
  ASSERT_EQ(ResidentPages(first, bytes), 0u);

  ASSERT_EQ(CompBase_StartThread(c, ProcessBuf, 0), QVA_SUCCESS);
  const bool resident = PollUntil([&] { return ResidentPages(first, bytes) == bytes / page; });
  const size_t seen = ResidentPages(first, bytes);
  EXPECT_EQ(CompBase_StopThread(c, QVA_INFINITE), QVA_SUCCESS);
  CompBase_Deinit(c);
  CompBase_Release(c);
  std::vector<uint8_t> probe(3 * page);
  if (!resident && !orx::platform::PopulateBlock(probe.data(), probe.size())) {
    GTEST_SKIP() << "this kernel cannot populate pages (before Linux 5.14)";
  }
  EXPECT_TRUE(resident) << seen << " of " << bytes / page << " pages in memory";
}

QVAStatus AudioVideoFormat(ComponentInstance*, uint32_t direction, uint32_t, void* record) {
  EXPECT_EQ(direction, 1u);
  uint32_t size;
  std::memcpy(&size, record, 4);
  std::memset(static_cast<uint8_t*>(record) + 4, size == 136 ? 0xA0 : 0xB0, size - 4);
  return QVA_SUCCESS;
}

std::atomic<uint32_t> g_otherFormatSize{0};
QVAStatus OtherFormat(ComponentInstance*, uint32_t, uint32_t, void* record) {
  const uint32_t size = g_otherFormatSize.load();
  std::memcpy(record, &size, 4);
  return QVA_SUCCESS;
}

TEST_F(CompInput, FormatChangesByClass) {
  ComponentInfo both = kTestEncoder;
  both.typeFlags = QVA_TYPE_AUDIO | QVA_TYPE_VIDEO | QVA_TYPE_ENCODER;
  both.methods.QVAComp_GetFormat = AudioVideoFormat;
  ComponentInstance* c = nullptr;
  ASSERT_EQ(CompBase_CreateInstance(&both, 0, &c), QVA_SUCCESS);
  ASSERT_EQ(CompBase_SetupOutputPin(c, 0, nullptr, nullptr, c, 1024, 8), QVA_SUCCESS);
  EXPECT_EQ(CompBase_SendFormatChange(c, 0), QVA_SUCCESS);
  auto out = DrainOutput(c);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].flags, QVA_BUFFLAG_FORMAT_AUDIO);
  EXPECT_EQ(out[0].length, 136u);
  EXPECT_EQ(out[0].data[135], 0xA0);
  EXPECT_EQ(out[1].flags, QVA_BUFFLAG_FORMAT_VIDEO);
  EXPECT_EQ(out[1].length, 156u);

  // A component of no class sets the record's size; it must fit the 272-byte record.
  ComponentInfo other = kTestEncoder;
  other.typeFlags = QVA_TYPE_MULTIPLEXER;
  other.methods.QVAComp_GetFormat = OtherFormat;
  ComponentInstance* d = nullptr;
  ASSERT_EQ(CompBase_CreateInstance(&other, 0, &d), QVA_SUCCESS);
  ASSERT_EQ(CompBase_SetupOutputPin(d, 0, nullptr, nullptr, d, 1024, 8), QVA_SUCCESS);
  g_otherFormatSize = 300;
  EXPECT_EQ(CompBase_SendFormatChange(d, 0), QVA_ERR_TOOSMALL);
  g_otherFormatSize = 200;
  EXPECT_EQ(CompBase_SendFormatChange(d, 0), QVA_SUCCESS);
  out = DrainOutput(d);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].flags, QVA_BUFFLAG_FORMAT);
  EXPECT_EQ(out[0].length, 200u);
  ComponentInstance* none = Create(kTestEncoder);
  EXPECT_EQ(CompBase_SendFormatChange(none, 0), QVA_ERR_UNSUPPORTED);
  for (ComponentInstance* i : {c, d, none}) {
    CompBase_Deinit(i);
    CompBase_Release(i);
  }
}

CountingEvent g_hookHolds;
CountingEvent g_hookMayReturn;
QVAStatus HoldingHook(ComponentInstance*, ComponentBuffer* buffer) {
  if (buffer == nullptr) return QVA_ERR_NOBUFFER;
  g_hookHolds.Raise();
  g_hookMayReturn.WaitFor(1);
  EXPECT_EQ(buffer->data[0], 0x77);  // still the host's frame: not handed back early
  return QVA_SUCCESS;
}

CountingEvent g_framesReleased;
void ReleaseFrame(ComponentInstance*, ComponentBuffer* buffer, uint32_t, void*) {
  if (!(buffer->flags & QVA_BUFFLAG_INPLACE)) return;
  delete[] buffer->data;
  g_framesReleased.Raise();
}

TEST_F(CompInput, ALentFrameTheWorkerReadsSurvivesAnEmptyCommand) {
  Hooks().process = HoldingHook;
  g_hookHolds.Reset();
  g_hookMayReturn.Reset();
  g_framesReleased.Reset();
  ComponentInstance* c = Started(*this, Create(kTestEncoder));
  ASSERT_EQ(CompBase_SetPinCallback(c, 0, 0, ReleaseFrame, nullptr), QVA_SUCCESS);
  ComponentBuffer lent{};
  lent.flags = QVA_BUFFLAG_INPLACE | QVA_BUFFLAG_EXTERNAL;
  lent.data = new uint8_t[64];
  std::memset(lent.data, 0x77, 64);
  lent.length = lent.capacity = 64;
  uint32_t taken = 0;
  ASSERT_EQ(CompBase_PushInput(c, 0, &lent, QVA_INFINITE, &taken), QVA_SUCCESS);
  EXPECT_TRUE(g_hookHolds.WaitFor(1));
  EXPECT_EQ(CompBase_SendCommand(c, CMD_EMPTY, 0, 0, 0, 0, 0), QVA_SUCCESS);
  EXPECT_EQ(g_framesReleased.Count(), 0u);
  g_hookMayReturn.Raise();
  EXPECT_TRUE(g_framesReleased.WaitFor(1));
  Finish(c);
  EXPECT_EQ(g_framesReleased.Count(), 1u);
}

}  // namespace
}  // namespace orx::test

namespace orx::test {
namespace {

// A pushed record whose length lies where it has no bytes (no data, or past its capacity, also
// an own slot grown past its slot) is refused with nothing taken and never reaches the process
// hook, on a sink (the hook runs on the caller's thread) and on an encoder (the record would be
// queued), idle or started.
TEST_F(CompInput, ARecordWhoseLengthLiesWhereItHasNoBytesIsRefused) {
  std::vector<uint8_t> bytes(16, 1);
  struct Row {
    const char* what;
    uint8_t* data;
    uint32_t capacity;
    uint32_t length;
  };
  const Row rows[] = {{"100 bytes with no data", nullptr, 100, 100},
                      {"a length past the capacity", bytes.data(), 16, 100000},
                      {"a length one past the capacity", bytes.data(), 15, 16}};
  for (const ComponentInfo* descriptor : {&kTestSink, &kTestEncoder}) {
    for (bool started : {false, true}) {
      for (const Row& row : rows) {
        SCOPED_TRACE(std::string(descriptor->shortName) + (started ? " started: " : " idle: ") + row.what);
        Hooks().Reset();
        ComponentInstance* instance = Create(*descriptor);
        if (started) Started(*this, instance);
        ComponentBuffer record = ExternalRecord(0);
        record.data = row.data;
        record.capacity = row.capacity;
        record.length = row.length;
        uint32_t taken = 7;
        EXPECT_EQ(instance->methods.QVAComp_PushInput(instance, 0, &record, 0, &taken), QVA_ERR_BADARG);
        EXPECT_EQ(taken, 0u);
        EXPECT_EQ(Hooks().processCalls.load(), 0);
        Finish(instance);
      }
    }
  }
  // An own input slot whose length was grown past the slot.
  Hooks().Reset();
  ComponentInstance* encoder = Started(*this, Create(kTestEncoder));
  ComponentBuffer* slot = nullptr;
  ASSERT_EQ(encoder->methods.QVAComp_GetInputBuffer(encoder, 0, &slot, 0), QVA_SUCCESS);
  slot->length = slot->capacity + 1;
  EXPECT_EQ(encoder->methods.QVAComp_PushInput(encoder, 0, slot, 0, nullptr), QVA_ERR_BADARG);
  slot->length = 0;
  EXPECT_EQ(encoder->methods.QVAComp_ReleaseBuffer(encoder, 0, slot), QVA_SUCCESS);
  Finish(encoder);
}

// Slots taken from either input pin of a two-input component and given back unused return to
// their own pin's queue: all of them can be taken again, round after round.
TEST_F(CompInput, SlotsGivenBackReturnToTheirOwnInputPin) {
  ComponentInstance* muxer = Create(kTestMuxer);
  for (uint32_t pin = 0; pin < 2; ++pin) ASSERT_EQ(CompBase_SetupInputPin(muxer, pin, nullptr, nullptr, 4096, 3), QVA_SUCCESS);
  Started(*this, muxer);
  for (uint32_t pin = 0; pin < 2; ++pin) {
    for (int round = 0; round < 3; ++round) {
      SCOPED_TRACE("pin " + std::to_string(pin) + " round " + std::to_string(round));
      std::vector<ComponentBuffer*> slots;
      ComponentBuffer* slot = nullptr;
      while (muxer->methods.QVAComp_GetInputBuffer(muxer, pin, &slot, 0) == QVA_SUCCESS) slots.push_back(slot);
      EXPECT_EQ(slots.size(), 3u);
      for (ComponentBuffer* taken : slots) EXPECT_EQ(muxer->methods.QVAComp_ReleaseBuffer(muxer, pin, taken), QVA_SUCCESS);
    }
  }
  Finish(muxer);
}

}  // namespace
}  // namespace orx::test

namespace orx::test {
namespace {

// Each lent frame the pin hands back, by its data.
std::vector<uint8_t*> g_handedBack;
void CountHandedBack(ComponentInstance*, ComponentBuffer* buffer, uint32_t, void*) {
  if (buffer->flags & QVA_BUFFLAG_INPLACE) g_handedBack.push_back(buffer->data);
}

// Input mode 3 (the multiplexer's): a frame lent by reference that the pin's deliver entry
// queued stays the queue's until its consumer is done with it, and is handed back once, then.
// (It was handed back by the push as well, while still queued: a host that freed it there left
// the queue reading freed memory, and the queue's end handed it back a second time.)
TEST_F(CompInput, AFrameLentByReferenceThroughTheDeliverEntryIsHandedBackOnceItsQueueIsDone) {
  g_handedBack.clear();
  ComponentInstance* d = Create(kTestEncoder);
  CompBase_SetInputMode(d, 3);
  d->inputPin[0].bufferSize = 4096;
  ASSERT_EQ(CompCreateHook(d), QVA_SUCCESS);
  ASSERT_EQ(CompBase_GetInputPin(d, 0, nullptr, nullptr, 0, 0), QVA_SUCCESS);
  ASSERT_EQ(CompBase_SetPinCallback(d, 0, 0, CountHandedBack, nullptr), QVA_SUCCESS);
  std::vector<uint8_t> frame(1000, 0x5A);
  ComponentBuffer lent = ExternalRecord(QVA_BUFFLAG_INPLACE, frame.data(), 1000);
  uint32_t taken = 0;
  ASSERT_EQ(CompBase_PushInput(d, 0, &lent, 0, &taken), QVA_SUCCESS);
  EXPECT_EQ(taken, 1000u);
  EXPECT_TRUE(g_handedBack.empty()) << "handed back while still queued";
  CompBase_Deinit(d);
  ASSERT_EQ(g_handedBack.size(), 1u);
  EXPECT_EQ(g_handedBack[0], frame.data());
  CompBase_Release(d);
}

}  // namespace
}  // namespace orx::test

namespace orx::test {
namespace {

// Plays `c` with an output pin of two slots that no peer takes from (the host pulls them),
// pushes `records` data records and waits until both output slots are full and `inputsInUse`
// of the input queue's slots are in use.
void FillOwnOutputQueue(ComponentInstance* c, int records, uint32_t inputsInUse) {
  ASSERT_EQ(CompBase_SetupOutputPin(c, 0, nullptr, nullptr, c, 1024, 2), QVA_SUCCESS);
  ASSERT_EQ(c->methods.QVAComp_Start(c), QVA_SUCCESS);
  ASSERT_EQ(CompBase_SendCommand(c, CMD_PLAY, 1, 0, 0, 0, 0), QVA_SUCCESS);
  static uint8_t bytes[16] = {1, 2, 3};  // outlives the records that point at it
  for (int i = 0; i < records; ++i) {
    ComponentBuffer b = ExternalRecord(0, bytes, sizeof bytes);
    uint32_t taken = 0;
    ASSERT_EQ(CompBase_PushInput(c, 0, &b, QVA_INFINITE, &taken), QVA_SUCCESS);
  }
  ASSERT_TRUE(PollUntil([&] {
    uint32_t outputsInUse = ~0u;
    uint32_t inputsNow = ~0u;
    BufferQueue_GetStatus(c->outputPin[0].queue, nullptr, nullptr, &outputsInUse, nullptr);
    BufferQueue_GetStatus(c->inputPin[0].queue, nullptr, nullptr, &inputsNow, nullptr);
    return outputsInUse == 2 && inputsNow == inputsInUse;
  }));
}

// A worker whose output pin has no peer writes into its own output queue for the host to pull.
// A host that stops pulling and ends the instance must not wait for ever: the end wakes the
// worker waiting for room. (The end
// closed the input queues only, so such a worker never woke and QVAComp_End never came back:
// found by a random call sequence into qvavscaler.so.)
TEST_F(CompInput, AnEndStopsAWorkerWaitingForRoomInItsOwnOutputQueue) {
  Hooks().process = ForwardingProcessHook;
  ComponentInstance* c = Create(kTestEncoder);
  // Two records fill the output queue; the worker takes the third and waits for room. Both
  // output slots full and the third record in the input queue's one slot in use: the worker,
  // which takes a record as soon as it can, holds it while it waits for room.
  ASSERT_NO_FATAL_FAILURE(FillOwnOutputQueue(c, 3, 1));
  CountingEvent ended;
  std::thread end([&] {
    EXPECT_EQ(c->methods.QVAComp_End(c), QVA_SUCCESS);
    ended.Raise();
  });
  const bool endReturned = ended.WaitFor(1);
  EXPECT_TRUE(endReturned) << "QVAComp_End waits for a worker that waits for output room";
  // Without the mend the worker only goes on once the host makes room: pull so the thread can end.
  if (!endReturned) DrainOutput(c, 100);
  end.join();
  EXPECT_EQ(CompBase_Release(c), QVA_SUCCESS);
}

}  // namespace
}  // namespace orx::test

namespace orx::test {
namespace {

// Input mode 3 (the multiplexer's): a push into a full queue of a running component waits no
// longer than its time-out; with 0 it answers at once that the queue took nothing (41). (The
// push went through the deliver entry, which waits for room without limit while the worker
// runs, so a push with time-out 0 into a component whose worker kept its buffers never came
// back: found by a random call sequence into qvacmux.so.)
TEST_F(CompInput, APushThroughTheDeliverEntryKeepsItsTimeOut) {
  Hooks().process = KeepingHook;
  ComponentInstance* e = Create(kTestEncoder);
  CompBase_SetInputMode(e, 3);
  Started(*this, e);
  uint8_t small[16] = {};
  uint32_t taken = 0;
  // In this mode the hook reads the queue itself, and this one reads nothing: two records fill
  // the queue's two slots.
  for (int i = 0; i < 2; ++i) {
    ComponentBuffer b16 = ExternalRecord(0, small, 16);
    EXPECT_EQ(CompBase_PushInput(e, 0, &b16, QVA_INFINITE, &taken), QVA_SUCCESS);
  }
  CountingEvent pushed;
  std::thread push([&] {
    ComponentBuffer third = ExternalRecord(0, small, 16);
    uint32_t thirdTaken = 7;
    EXPECT_EQ(CompBase_PushInput(e, 0, &third, 0, &thirdTaken), QVA_ERR_FULL);
    EXPECT_EQ(thirdTaken, 0u);
    pushed.Raise();
  });
  EXPECT_TRUE(pushed.WaitFor(1)) << "a push with time-out 0 waited for room";
  // Without the mend the push waits until the end closes the queue.
  Finish(e);
  push.join();
}

}  // namespace
}  // namespace orx::test

namespace orx::test {
namespace {

CountingEvent g_roundsWithData;
QVAStatus ProcessingHook(ComponentInstance*, ComponentBuffer* buffer) {
  if (buffer != nullptr && !(buffer->flags & QVA_BUFFLAG_FORMAT)) g_roundsWithData.Raise();
  return QVA_SUCCESS;
}

// Whether the worker leaves a buffer to its hook is the hook's word alone: a record that comes
// in already carrying the keep bit (set by its sender, copied in or lent by reference) still
// goes back to its queue after the round, and a lent frame is handed back. (The worker took the
// sender's bit for the hook's, so each such record held its slot for good: the queue filled up,
// the next push waited for ever, and the lent frame never came back.)
TEST_F(CompInput, ARecordSentWithTheKeepBitGoesBackToItsQueueAfterItsRound) {
  g_roundsWithData.Reset();
  g_handedBack.clear();
  Hooks().process = ProcessingHook;
  ComponentInstance* e = Create(kTestEncoder);
  Started(*this, e);
  ASSERT_EQ(CompBase_SetPinCallback(e, 0, 0, CountHandedBack, nullptr), QVA_SUCCESS);
  std::vector<uint8_t> copied(100, 0x11);
  std::vector<uint8_t> lentFrame(100, 0x22);
  ComponentBuffer kept = ExternalRecord(QVA_BUFFLAG_KEEP, copied.data(), 100);
  ComponentBuffer lent = ExternalRecord(QVA_BUFFLAG_KEEP | QVA_BUFFLAG_INPLACE, lentFrame.data(), 100);
  ASSERT_EQ(CompBase_PushInput(e, 0, &kept, QVA_INFINITE, nullptr), QVA_SUCCESS);
  ASSERT_EQ(CompBase_PushInput(e, 0, &lent, QVA_INFINITE, nullptr), QVA_SUCCESS);
  ASSERT_TRUE(g_roundsWithData.WaitFor(2));
  QVAHandle queue = CompBase_GetInputQueue(e, 0);
  uint32_t inUse = 99;
  EXPECT_TRUE(PollUntil([&] {
    return BufferQueue_GetStatus(queue, nullptr, nullptr, &inUse, nullptr) == QVA_SUCCESS && inUse == 0;
  })) << inUse << " slots kept after their rounds";
  // Room for more input (time-out 0: a full queue answers at once).
  ComponentBuffer next = ExternalRecord(0, copied.data(), 100);
  EXPECT_EQ(CompBase_PushInput(e, 0, &next, 0, nullptr), QVA_SUCCESS);
  EXPECT_TRUE(g_roundsWithData.WaitFor(3));
  Finish(e);
  EXPECT_EQ(std::count(g_handedBack.begin(), g_handedBack.end(), lentFrame.data()), 1);
}

}  // namespace
}  // namespace orx::test

namespace orx::test {
namespace {

// The reference handles of the lent records the pin hands back.
std::vector<void*> g_handlesBack;
void RecordHandleBack(ComponentInstance*, ComponentBuffer* buffer, uint32_t, void*) {
  if ((buffer->flags & QVA_BUFFLAG_INPLACE) && (buffer->flags & QVA_BUFFLAG_REFHANDLE)) {
    g_handlesBack.push_back(buffer->ReferenceHandle());
  }
}

// Input mode 3 (the multiplexer's): a push hands the record to the pin's deliver entry, and a
// record whose bytes-read word carries its sender's reference handle keeps it there, so the
// frame lent by reference comes back with the handle its owner releases it by; a copied record
// split over slots when room runs out is still taken piece by piece. (The push cleared the
// word before each delivery, to learn how many bytes were taken: the queued frame came back
// with a null handle.)
TEST_F(CompInput, APushThroughTheDeliverEntryKeepsTheSendersReferenceHandle) {
  g_handlesBack.clear();
  ComponentInstance* d = Create(kTestEncoder);
  CompBase_SetInputMode(d, 3);
  d->inputPin[0].bufferSize = 4096;
  ASSERT_EQ(CompCreateHook(d), QVA_SUCCESS);
  ASSERT_EQ(CompBase_GetInputPin(d, 0, nullptr, nullptr, 0, 0), QVA_SUCCESS);
  ASSERT_EQ(CompBase_SetPinCallback(d, 0, 0, RecordHandleBack, nullptr), QVA_SUCCESS);
  std::vector<uint8_t> frame(1000, 0x5A);
  void* const handle = reinterpret_cast<void*>(uintptr_t{0x5EED});
  ComponentBuffer lent = ExternalRecord(QVA_BUFFLAG_INPLACE, frame.data(), 1000);
  lent.SetReferenceHandle(handle);
  uint32_t taken = 0;
  ASSERT_EQ(CompBase_PushInput(d, 0, &lent, 0, &taken), QVA_SUCCESS);
  EXPECT_EQ(taken, 1000u);
  EXPECT_EQ(lent.ReferenceHandle(), handle) << "the caller's record is given back as it was";
  // A copied record with a handle, longer than the one slot left: the slot takes its first
  // 4096 bytes, and the push answers 41 with that count (the pin has two slots).
  std::vector<uint8_t> big(6000, 0x33);
  ComponentBuffer copied = ExternalRecord(0, big.data(), 6000);
  copied.SetReferenceHandle(handle);
  EXPECT_EQ(CompBase_PushInput(d, 0, &copied, 0, &taken), QVA_ERR_FULL);
  EXPECT_EQ(taken, 4096u);
  CompBase_Deinit(d);
  ASSERT_EQ(g_handlesBack.size(), 1u);
  EXPECT_EQ(g_handlesBack[0], handle);
  CompBase_Release(d);
}

}  // namespace
}  // namespace orx::test

namespace orx::test {
namespace {

std::atomic<int> g_formatsApplied{0};
// Forwards data as ForwardingProcessHook does, and answers a format record with a record of
// its own on output pin 0, as an encoder sends its new format downstream.
QVAStatus FormatSendingHook(ComponentInstance* instance, ComponentBuffer* buffer) {
  if (buffer == nullptr || !(buffer->flags & QVA_BUFFLAG_FORMAT)) return ForwardingProcessHook(instance, buffer);
  g_formatsApplied++;
  uint8_t record[16] = {0xF0, 0x0D};
  ComponentBuffer out = ExternalRecord(QVA_BUFFLAG_FORMAT_AUDIO, record, sizeof record);
  return CompBase_DeliverOutput(instance, 0, &out);
}

// An audio format record pushed into a running component's empty input queue is applied on the
// caller's thread, and the hook's output goes into the component's own output queue. With that
// queue full and nobody but the caller to pull it, the push answers within its time-out as a
// push into a full input queue does (nothing taken, nothing applied); pushed again once the
// output is pulled, it is applied once. (The hook's output waited for room without limit, so a
// push with time-out 0 from a caller that pulls the output itself never came back: found by a
// random call sequence into the audio encoder.)
TEST_F(CompInput, AFormatPushedIntoAComponentWithAFullOutputQueueKeepsItsTimeOut) {
  for (const uint32_t timeoutMs : {0u, 20u}) {
    SCOPED_TRACE(timeoutMs);
    Hooks().process = FormatSendingHook;
    g_formatsApplied = 0;
    ComponentInstance* c = Create(kTestEncoder);
    // Both output slots full, the input queue empty again.
    ASSERT_NO_FATAL_FAILURE(FillOwnOutputQueue(c, 2, 0));
    uint8_t format[16] = {0xAF};
    CountingEvent pushed;
    std::thread push([&] {
      ComponentBuffer f = ExternalRecord(QVA_BUFFLAG_FORMAT_AUDIO, format, sizeof format);
      uint32_t taken = 7;
      EXPECT_EQ(CompBase_PushInput(c, 0, &f, timeoutMs, &taken), QVA_ERR_TIMEOUT);
      EXPECT_EQ(taken, 0u);
      pushed.Raise();
    });
    const bool pushReturned = pushed.WaitFor(1);
    EXPECT_TRUE(pushReturned) << "a format push waited without limit for output room";
    // Without the mend the push only comes back once the output is pulled.
    std::vector<PulledRecord> pulled = DrainOutput(c, pushReturned ? 0 : 100);
    push.join();
    if (pushReturned) {
      EXPECT_EQ(g_formatsApplied.load(), 0);
      ASSERT_EQ(pulled.size(), 2u);
      ComponentBuffer again = ExternalRecord(QVA_BUFFLAG_FORMAT_AUDIO, format, sizeof format);
      uint32_t taken = 0;
      EXPECT_EQ(CompBase_PushInput(c, 0, &again, timeoutMs, &taken), QVA_SUCCESS);
      EXPECT_EQ(taken, sizeof format);
      EXPECT_EQ(g_formatsApplied.load(), 1);
      pulled = DrainOutput(c);
      ASSERT_EQ(pulled.size(), 1u);
      EXPECT_EQ(pulled[0].flags & QVA_BUFFLAG_FORMAT_AUDIO, QVA_BUFFLAG_FORMAT_AUDIO);
      EXPECT_EQ(pulled[0].data[0], 0xF0);
    }
    Finish(c);
  }
}


QVAStatus DataOrNothingHook(ComponentInstance*, ComponentBuffer* buffer) {
  return buffer != nullptr ? QVA_SUCCESS : QVA_ERR_NOBUFFER;
}

// A stop closes the input queue; the worker then completes it (STOPPED) in every input mode in
// which it takes from that queue. In mode 2 the closed queue answered at once and the hook was
// called without a pause, the state staying STOPPING, so a stop waiting for it never returned.
TEST_F(CompInput, AStopReachesStoppedInEveryModeThatTakesFromTheQueue) {
  Hooks().process = DataOrNothingHook;
  for (const uint32_t mode : {0u, 1u, 2u}) {
    SCOPED_TRACE(mode);
    ComponentInstance* c = Create(kTestEncoder);
    ASSERT_EQ(CompBase_SetupOutputPin(c, 0, nullptr, nullptr, c, 1024, 2), QVA_SUCCESS);
    CompBase_SetInputMode(c, mode);
    ASSERT_EQ(CompBase_StartThread(c, ProcessBuf, 0), QVA_SUCCESS);
    EXPECT_EQ(CompBase_SendCommand(c, CMD_PLAY, 0, 0, 0, 0, 0), QVA_SUCCESS);
    EXPECT_EQ(CompBase_SendCommand(c, CMD_STOP, 0, 0, 0, 0, 0), QVA_SUCCESS);
    EXPECT_TRUE(PollUntil([c] { return CompBase_GetStateWord(c) == QVA_STATE_STOPPED; }));
    EXPECT_EQ(CompBase_StopThread(c, QVA_INFINITE), QVA_SUCCESS);
    CompBase_Deinit(c);
    EXPECT_EQ(CompBase_Release(c), QVA_SUCCESS);
  }
}

}  // namespace
}  // namespace orx::test
