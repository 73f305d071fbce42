// Buffers in flight through a component: what a failing round sends downstream, and what an end
// leaves to a caller still waiting in an input queue.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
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

ComponentBuffer ExternalRecord(uint32_t flags, uint8_t* data, uint32_t length) {
  ComponentBuffer b{};
  b.flags = flags | QVA_BUFFLAG_EXTERNAL;
  b.frameworkMark = 1;
  b.data = data;
  b.length = b.capacity = length;
  return b;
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

}  // namespace
}  // namespace orx::test
