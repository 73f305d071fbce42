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

}  // namespace
}  // namespace orx::test
