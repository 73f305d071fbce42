// The playback engine's API under hostile arguments and call orders: every entry with no
// record or a record too small, before any graph, and with an engine released before (which
// answers 28 without reading it).
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "engine/playback/auto_connect.h"
#include "engine/playback/command_interpreter.h"
#include "engine/playback/debug_command.h"
#include "engine/playback/engine_config.h"
#include "engine/playback/graph_language.h"
#include "engine/playback/playback_engine.h"

namespace orx::test {
namespace {

// One row of the table: a call that takes just the engine handle, with its bad arguments fixed
// inside the lambda. The same row can therefore run against a live engine and again against a
// released one.
struct EngineCall {
  const char* what;
  // Buffers and size words live inside the lambda, so each run starts from fresh values and
  // nothing carries over from the earlier pass.
  std::function<QVAStatus(QVAHandle)> call;
  // Compared in the first pass only; after the release every row must give QVA_ERR_BADHANDLE
  // instead.
  QVAStatus expected;  // on an engine without a graph
};

TEST(PlaybackHostileCalls, EveryEntryAnswersItsDefinedError) {
  // The rows run in order on one shared engine, so a new row must not leave a graph connected: the
  // play and seek rows count on there being none.
  const std::vector<EngineCall> calls = {
      {"an unknown command", [](QVAHandle e) { return QVAengine_SendCommand(e, 0x12345, 0, 0, 0, 0, 100); },
       QVA_ERR_UNKNOWNCOMMAND},
      {"play without a graph", [](QVAHandle e) { return QVAengine_SendCommand(e, CMD_PLAY, 0, 0, 0, 0, 100); },
       QVA_ERR_NOTOPEN},
      {"seek to the last millisecond without a graph",
       [](QVAHandle e) { return QVAengine_SendCommand(e, CMD_SEEK, 0xFFFFFFFF, 0xFFFFFFFF, 0, 0, 100); },
       QVA_ERR_NOTOPEN},
      {"GetKeyedValue into nothing",
       [](QVAHandle e) { return QVAengine_GetKeyedValue(e, 0xFFFFFFFF, nullptr, nullptr, nullptr); }, QVA_ERR_BADARG},
      {"Disconnect twice", [](QVAHandle e) {
         // The first answer is dropped and the second is the row's result: disconnecting an engine
         // that has no graph is a success, not an error.
         QVAengine_Disconnect(e, 0);
         return QVAengine_Disconnect(e, 1);
       }, QVA_SUCCESS},
      {"GetParam of an unknown id", [](QVAHandle e) {
         // A real, zeroed record with its true size, so the unknown id is what gets refused and
         // not a missing buffer.
         uint8_t record[64] = {};
         return QVAengine_GetParam(e, 0x7FFF1234, record, sizeof record);
       }, QVA_ERR_UNSUPPORTED},
      {"GetStreamMediaType into nothing", [](QVAHandle e) { return QVAengine_GetStreamMediaType(e, nullptr); },
       QVA_ERR_NOTFOUND},
      {"GetVideoMediaType into nothing", [](QVAHandle e) { return QVAengine_GetVideoMediaType(e, nullptr, nullptr); },
       QVA_ERR_BADARG},
      {"GetAudioMediaType into nothing", [](QVAHandle e) { return QVAengine_GetAudioMediaType(e, nullptr, nullptr); },
       QVA_ERR_BADARG},
      {"GetMarker into nothing", [](QVAHandle e) { return QVAengine_GetMarker(e, nullptr, nullptr); }, QVA_ERR_BADARG},
      {"GetMarker into 0 bytes", [](QVAHandle e) {
         // The buffer is real but its stated size is 0, which must be refused as too small. A null
         // buffer with a size word is a different case: it asks for the size needed and succeeds.
         uint32_t size = 0;
         uint8_t marker[4];
         return QVAengine_GetMarker(e, marker, &size);
       }, QVA_ERR_TOOSMALL},
      {"Resume from nothing", [](QVAHandle e) { return QVAengine_Resume(e, nullptr, 100, 0); }, QVA_ERR_BADARG},
      {"Resume from 1 byte", [](QVAHandle e) {
         // The stated length matches the array, so reading any marker field beyond the first byte
         // would run off its end.
         const uint8_t marker[1] = {};
         return QVAengine_Resume(e, marker, 1, 0);
       }, QVA_ERR_TOOSMALL},
      {"ExecCommandString of nothing", [](QVAHandle e) { return QVAengine_ExecCommandString(e, nullptr, 0, 0); },
       QVA_ERR_BADARG},
      {"CommandString of nothing", [](QVAHandle e) { return QVAengine_CommandString(e, nullptr, 0, 0, 0); },
       QVA_ERR_BADARG},
      {"DebugCommand of nothing", [](QVAHandle e) { return QVAengine_DebugCommand(e, nullptr); }, QVA_ERR_BADARG},
      {"SetConfig of nothing", [](QVAHandle e) { return QVAengine_SetConfig(e, nullptr, 0); }, QVA_ERR_BADARG},
      {"LoadConfig of nothing", [](QVAHandle e) { return QVAengine_LoadConfig(e, nullptr); }, QVA_ERR_BADARG},
      {"GetConfig into nothing", [](QVAHandle e) { return QVAengine_GetConfig(e, nullptr, 0, 100, 0); },
       QVA_ERR_BADARG},
      {"GetConfig into 1 byte", [](QVAHandle e) {
         // The size passed is sizeof text, 1, so the answer is about room, unlike the null buffer
         // in the row before.
         char text[1] = {'x'};
         return QVAengine_GetConfig(e, text, 0, sizeof text, 0);
       }, QVA_ERR_TOOSMALL},
      {"ConnectGraph of nothing", [](QVAHandle e) { return QVAengine_ConnectGraph(e, nullptr, nullptr, 0); },
       QVA_ERR_BADARG},
      {"QueryGraph into nothing", [](QVAHandle e) { return QVAengine_QueryGraph(e, nullptr, 0); }, QVA_ERR_BADARG},
  };
  // ASSERT here, since no row means anything without a live engine.
  QVAHandle engine = nullptr;
  ASSERT_EQ(QVAengine_Create(&engine), QVA_SUCCESS);
  // EXPECT lets the remaining rows run after a mismatch, and the row's text tells which one
  // failed.
  for (const EngineCall& row : calls) EXPECT_EQ(row.call(engine), row.expected) << row.what;
  ASSERT_EQ(QVAengine_Release(engine), QVA_SUCCESS);
  // The handle variable still holds the old value. Rows with null arguments must also answer
  // QVA_ERR_BADHANDLE, so the handle has to be checked before the arguments.
  for (const EngineCall& row : calls) EXPECT_EQ(row.call(engine), QVA_ERR_BADHANDLE) << "released: " << row.what;
  EXPECT_EQ(QVAengine_Release(engine), QVA_ERR_BADHANDLE);
  // Null here is a bad argument, not a bad handle.
  EXPECT_EQ(QVAengine_GetVersion(nullptr), QVA_ERR_BADARG);
}

}  // namespace
}  // namespace orx::test
