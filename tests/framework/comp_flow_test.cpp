// Buffers in flight through a component: what a failing round sends downstream, and what an end
// leaves to a caller still waiting in an input queue.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "framework/qva_component.h"
#include "tests/framework/test_component.h"
#include "tests/support/waiting.h"

#include <thread>

namespace orx::test {
namespace {

using CompInput = TestLibrary;
using CompStates = TestLibrary;
using Change = std::pair<uint32_t, uint32_t>;

// A started component whose output pin 0 feeds its own output queue, playing.
ComponentInstance* StartedPlaying(ComponentInstance* instance) {
  EXPECT_EQ(CompBase_SetupOutputPin(instance, 0, nullptr, nullptr, instance, 4096, 8), QVA_SUCCESS);
  EXPECT_EQ(instance->methods.QVAComp_Start(instance), QVA_SUCCESS);
  EXPECT_EQ(CompBase_SendCommand(instance, CMD_PLAY, 1, 0, 0, 0, 0), QVA_SUCCESS);
  return instance;
}

void EndAndRelease(ComponentInstance* instance) {
  EXPECT_EQ(instance->methods.QVAComp_End(instance), QVA_SUCCESS);
  EXPECT_EQ(CompBase_Release(instance), QVA_SUCCESS);
}

// What the failing round declared before it failed.
enum class Declared { Nothing, EndOfStream, EndOfStreamSent, EndOfInput };

std::atomic<Declared> g_declared{Declared::Nothing};

QVAStatus DeclareThenFail(ComponentInstance* instance, ComponentBuffer* buffer) {
  if (buffer == nullptr) return QVA_ERR_NOBUFFER;
  switch (g_declared.load()) {
    case Declared::Nothing:
      break;
    case Declared::EndOfStream:
      CompBase_CountFrame(instance, 0, 0, QVA_COUNT_STREAM_ENDS);
      break;
    case Declared::EndOfStreamSent:
      CompBase_SetEOS(instance, 0x10);
      CompBase_UpdateProgress(instance);
      break;
    case Declared::EndOfInput:
      CompBase_SetEOS(instance, 0x10);
      CompBase_SetEOI(instance, 0x1000);
      break;
  }
  return QVA_ERR_EXECUTION;
}

// A hook that fails ends its stream downstream once, whatever end it had declared in the
// round: the end it declared but had not yet sent goes out, one already sent is not repeated.
TEST_F(CompInput, AFailingHookSendsTheEndItDeclaredOnce) {
  struct Row {
    Declared declared;
    const char* name;
    int endMarkers;       // end-of-stream markers alone
    int endInputMarkers;  // end-of-stream and end-of-input together
  };
  const Row rows[] = {
      {Declared::Nothing, "nothing declared", 1, 0},
      {Declared::EndOfStream, "end of stream counted", 1, 0},
      {Declared::EndOfStreamSent, "end of stream sent in the round", 1, 0},
      {Declared::EndOfInput, "end of input declared", 1, 1},
  };
  Hooks().process = DeclareThenFail;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    g_declared = row.declared;
    ComponentInstance* c = StartedPlaying(Create(kTestEncoder));
    StateEvents events;
    events.Attach(c);
    uint8_t data[32] = {};
    ComponentBuffer b = ExternalRecord(0, data, sizeof data);
    EXPECT_EQ(CompBase_PushInput(c, 0, &b, QVA_INFINITE, nullptr), QVA_SUCCESS);
    EXPECT_TRUE(events.WaitForLastChange(Change{QVA_STATE_STOPPING, QVA_STATE_INIT}));
    EXPECT_EQ(c->lastStatus.load(), QVA_ERR_EXECUTION);
    int endMarkers = 0;
    int endInputMarkers = 0;
    for (const PulledRecord& r : DrainOutput(c)) {
      const bool eos = (r.flags & QVA_BUFFLAG_EOS) != 0;
      const bool eoi = (r.flags & QVA_BUFFLAG_EOI) != 0;
      endMarkers += eos && !eoi ? 1 : 0;
      endInputMarkers += eos && eoi ? 1 : 0;
    }
    EXPECT_EQ(endMarkers, row.endMarkers);
    EXPECT_EQ(endInputMarkers, row.endInputMarkers);
    int eosNotices = 0;
    for (uint32_t flags : events.Flags()) eosNotices += (flags & QVA_PROGRESSFLAG_EOS) ? 1 : 0;
    EXPECT_EQ(eosNotices, 1);
    CompBase_SetEventCallback(c, nullptr, 0, nullptr);
    EndAndRelease(c);
  }
}

// Counts the PROGRESS_BUFFER events of an instance: one comes when a taker of free slots starts
// to wait in input pin 0's full queue.
CountingEvent g_levelEvents;
void CountLevelEvent(ComponentInstance*, uint32_t eventId, void*, uint32_t, void*) {
  if (eventId == PROGRESS_BUFFER) g_levelEvents.Raise();
}

// A host waiting in QVAComp_GetInputBuffer for room in a full input queue is a user of the
// queue: an end that destroys the queue wakes it and waits until it has left, and the wait
// answers a failure without a slot (AddressSanitizer and ThreadSanitizer see the freed queue
// otherwise).
TEST_F(CompInput, AnEndReleasesAHostWaitingForAnInputBuffer) {
  ComponentInstance* c = Create(kTestEncoder);
  ASSERT_EQ(CompCreateHook(c), QVA_SUCCESS);
  ASSERT_NE(c->inputPin[0].queue, nullptr);
  // Every slot handed out: the queue is full.
  ComponentBuffer* slot = nullptr;
  uint32_t handedOut = 0;
  while (CompBase_GetInputBuffer(c, 0, &slot, 0) == QVA_SUCCESS) ++handedOut;
  ASSERT_EQ(handedOut, c->inputPin[0].bufferCount);
  g_levelEvents.Reset();
  CompBase_SetEventCallback(c, CountLevelEvent, PROGRESS_BUFFER, nullptr);
  QVAStatus waited = QVA_SUCCESS;
  ComponentBuffer* got = nullptr;
  std::thread host([&] { waited = CompBase_GetInputBuffer(c, 0, &got, QVA_INFINITE); });
  EXPECT_TRUE(g_levelEvents.WaitFor(1));  // the host waits for room
  CompBase_SetEventCallback(c, nullptr, 0, nullptr);
  EXPECT_EQ(c->methods.QVAComp_End(c), QVA_SUCCESS);
  host.join();
  EXPECT_NE(waited, QVA_SUCCESS);
  EXPECT_EQ(got, nullptr);
  EXPECT_EQ(CompBase_Release(c), QVA_SUCCESS);
}

// The records in input pin 0's queue, oldest first, taken out and given back.
std::vector<std::vector<uint8_t>> TakeQueued(ComponentInstance* instance) {
  std::vector<std::vector<uint8_t>> records;
  QVAHandle queue = CompBase_GetInputQueue(instance, 0);
  ComponentBuffer* b = nullptr;
  while (BufferQueue_Acquire(queue, QVA_SLOT_FULL, &b, 0) == QVA_SUCCESS) {
    records.emplace_back(b->data, b->data + b->length);
    BufferQueue_Commit(queue, QVA_SLOT_FREE, b, QVA_INFINITE);
  }
  return records;
}

// A pin set-up that resizes the input queue while a producer fills one of its slots: the record
// written there joins the queue when it is committed, or the set-up is refused (22) and the queue
// stays as it was. A record dropped at its commit with a success was lost without a word.
TEST_F(CompInput, ASlotBeingFilledKeepsItsRecordThroughAPinResize) {
  struct Row {
    const char* name;
    uint32_t size, count;       // the set-up asked while the slot is being filled
    uint32_t written;           // bytes the producer writes into its slot
    QVAStatus setUp;
  };
  const Row rows[] = {
      {"larger slots, as many", 512, 4, 200, QVA_SUCCESS},
      {"larger slots, fewer than are queued and filled", 512, 2, 200, QVA_ERR_BUSY},
      {"smaller slots than the slot being filled", 64, 8, 200, QVA_ERR_BUSY},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ComponentInstance* c = Create(kTestEncoder);
    ASSERT_EQ(CompBase_SetupInputPin(c, 0, nullptr, nullptr, 256, 4), QVA_SUCCESS);
    ASSERT_EQ(CompCreateHook(c), QVA_SUCCESS);
    std::vector<std::vector<uint8_t>> sent;
    auto push = [&](ComponentBuffer* slot, uint32_t length, uint8_t fill) {
      std::memset(slot->data, fill, length);
      slot->length = length;
      sent.emplace_back(length, fill);
      uint32_t taken = 0;
      EXPECT_EQ(CompBase_PushInput(c, 0, slot, 0, &taken), QVA_SUCCESS);
      EXPECT_EQ(taken, length);
    };
    for (uint8_t i = 1; i <= 2; ++i) {
      ComponentBuffer* slot = nullptr;
      ASSERT_EQ(CompBase_GetInputBuffer(c, 0, &slot, 0), QVA_SUCCESS);
      push(slot, 48, i);
    }
    ComponentBuffer* filling = nullptr;
    ASSERT_EQ(CompBase_GetInputBuffer(c, 0, &filling, 0), QVA_SUCCESS);
    EXPECT_EQ(CompBase_SetupInputPin(c, 0, nullptr, nullptr, row.size, row.count), row.setUp);
    push(filling, row.written, 3);
    EXPECT_EQ(TakeQueued(c), sent);
    EndAndRelease(c);
  }
}

// Two callbacks, each of which must be called with its own user word.
int g_userA = 0;
int g_userB = 0;
std::atomic<int> g_callbackCalls{0};
std::atomic<int> g_strangerCalls{0};  // calls with a user word that is not the callback's own
void CountCall(void* user, const int* own) {
  g_callbackCalls++;
  if (user != own) g_strangerCalls++;
}
void EventA(ComponentInstance*, uint32_t, void*, uint32_t, void* user) { CountCall(user, &g_userA); }
void EventB(ComponentInstance*, uint32_t, void*, uint32_t, void* user) { CountCall(user, &g_userB); }
void ErrorA(ComponentInstance*, QVAStatus, uint32_t, void* user) { CountCall(user, &g_userA); }
void ErrorB(ComponentInstance*, QVAStatus, uint32_t, void* user) { CountCall(user, &g_userB); }

// A callback set, changed or cleared while another thread sends state events or error reports
// (a host sets its callbacks while the worker runs, and clears them before the end) is called
// with its own user word, never with the one set beside another callback or with none.
TEST_F(CompStates, ACallbackChangedWhileEventsAreSentGetsItsOwnUser) {
  struct Row {
    const char* name;
    std::function<void(ComponentInstance*, bool)> set;  // callback A or B with its user
    std::function<void(ComponentInstance*)> clear;
    std::function<void(ComponentInstance*, uint32_t)> send;
  };
  const Row rows[] = {
      {"state events",
       [](ComponentInstance* c, bool a) {
         CompBase_SetEventCallback(c, a ? EventA : EventB, PROGRESS_STATE, a ? &g_userA : &g_userB);
       },
       [](ComponentInstance* c) { CompBase_SetEventCallback(c, nullptr, 0, nullptr); },
       [](ComponentInstance* c, uint32_t n) {
         CompBase_SetState(c, n % 2 ? QVA_STATE_PLAYING : QVA_STATE_PAUSED);
       }},
      {"error reports",
       [](ComponentInstance* c, bool a) { CompBase_SetErrorCallback(c, a ? ErrorA : ErrorB, a ? &g_userA : &g_userB); },
       [](ComponentInstance* c) { CompBase_SetErrorCallback(c, nullptr, nullptr); },
       [](ComponentInstance* c, uint32_t) { CompBase_ReportError(c, QVA_ERR_EXECUTION, 0); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ComponentInstance* c = Create(kTestEncoder);
    g_callbackCalls = 0;
    g_strangerCalls = 0;
    std::atomic<bool> done{false};
    std::atomic<uint32_t> sent{0};
    std::thread sender([&] {
      for (uint32_t n = 0; !done.load(); ++n) {
        row.send(c, n);
        sent++;
      }
    });
    while (sent.load() == 0) std::this_thread::yield();
    // At least 20000 changes, and on until a good number of calls came between them.
    for (int i = 0; (i < 20000 || g_callbackCalls.load() < 1000) && i < 10000000; ++i) {
      row.set(c, true);
      row.set(c, false);
      row.clear(c);
    }
    done = true;
    sender.join();
    EXPECT_GT(g_callbackCalls.load(), 0);
    EXPECT_EQ(g_strangerCalls.load(), 0);
    EXPECT_EQ(CompBase_Release(c), QVA_SUCCESS);
  }
}

}  // namespace
}  // namespace orx::test
