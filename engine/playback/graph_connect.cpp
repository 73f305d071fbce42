// Building the playback graph from parsed statements: loading components by catalogue name,
// giving them their roles by their type flags, opening the stream and connecting pins; the
// reader's own loading and unloading; disconnecting.
#include <atomic>
#include <cstddef>
#include <cstring>
#include <string>

#include "engine/catalogue/component_loader.h"
#include "engine/graph/component_graph.h"
#include "engine/playback/engine_record.h"
#include "engine/text/number_text.h"

namespace {

constexpr uint32_t kUrlNarrow = 1;
constexpr uint32_t kSetBufferSizeFlags = 0x200;
constexpr uint32_t kSetBufferSizeMark = 2;  // the word after the buffer size

uintptr_t OwnerOf(QVAEngine* engine) { return reinterpret_cast<uintptr_t>(engine->handle); }

// The engine whose disconnect hook runs on this thread. A disconnect that the hook's own commands
// make ("close", or an "open" that disconnects first) runs no hook of its own: each run would
// begin another disconnect and another run, until the stack ran out.
thread_local const QVAEngine* t_disconnectHookOf = nullptr;

void RunDisconnectHook(QVAEngine* engine, EngineHook hook) {
  if (t_disconnectHookOf == engine) return;
  const QVAEngine* const outer = t_disconnectHookOf;
  t_disconnectHookOf = engine;
  RunSettingsHook(engine, hook);
  t_disconnectHookOf = outer;
}

}  // namespace

void RunPostDisconnectHook(QVAEngine* engine) { RunDisconnectHook(engine, kHookPostDisconnect); }

namespace {

ComponentInstance* FindOrCreate(QVAEngine* engine, const char* name) {
  ComponentInstance* component = CompFindCreated(name, OwnerOf(engine));
  return component != nullptr ? component : CompCreateByName(name, OwnerOf(engine), 0);
}

bool HasAll(uint32_t flags, uint32_t bits) { return (flags & bits) == bits; }

// Gives a component its roles by its type flags.
void AssignRoles(QVAEngine* engine, ComponentInstance* component, bool mayBeReader, bool& readerSeen) {
  const uint32_t type = component->typeFlags;
  if ((type & QVA_TYPE_READER) != 0 && mayBeReader && !readerSeen) {
    readerSeen = true;
    if (engine->reader != nullptr && engine->reader != component) {
      EngineTrace(engine, kTraceError, "QVAengine_ConnectGraph() Unloading previous reader\n");
      UnloadReader(engine);
    }
    engine->reader = component;
    engine->source = component;
  }
  if ((type & QVA_TYPE_DEMUX) != 0) engine->demux = component;
  if (HasAll(type, QVA_TYPE_AUDIO | QVA_TYPE_MULTIPLEXER)) engine->audioRenderer = component;
  if (HasAll(type, QVA_TYPE_AUDIO | QVA_TYPE_DECODER)) {
    engine->audioDecoder = component;
  } else if (HasAll(type, QVA_TYPE_AUDIO | QVA_TYPE_ENCODER)) {
    engine->audioEncoder = component;
  }
  // A renderer of neither class is taken for the video renderer.
  if (HasAll(type, QVA_TYPE_VIDEO | QVA_TYPE_MULTIPLEXER) ||
      (type & (QVA_TYPE_AUDIO | QVA_TYPE_VIDEO | QVA_TYPE_MULTIPLEXER)) == QVA_TYPE_MULTIPLEXER) {
    engine->videoRenderer = component;
  }
  if (HasAll(type, QVA_TYPE_VIDEO | QVA_TYPE_DECODER)) {
    engine->videoDecoder = component;
  } else if (HasAll(type, QVA_TYPE_VIDEO | QVA_TYPE_ENCODER)) {
    engine->videoEncoder = component;
  }
}

void ClearRoles(QVAEngine* engine) {
  engine->source = engine->reader = engine->demux = nullptr;
  engine->audioDecoder = engine->videoDecoder = engine->audioEncoder = engine->videoEncoder = nullptr;
  engine->audioRenderer = engine->videoRenderer = nullptr;
}

// The base settings become the current ones, word by word (every trace reads the current debug
// mask on whichever thread it runs).
void TakeBaseSettings(QVAEngine* engine) {
  // The hook texts go with the record: not while a configuration rewrites them.
  const std::lock_guard<std::mutex> hold(engine->hookTextLock);
  engine->current = engine->base;
}

std::string Unquoted(const char* text) {
  std::string value = text != nullptr ? text : "";
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
  return value;
}

QVAStatus OpenStream(QVAEngine* engine, ComponentInstance* component, const char* url, uint32_t urlType) {
  // No URL is no stream: to a reader, an open without one is the close of its stream.
  if (url == nullptr) return QVA_ERR_BADARG;
  engine->stream.size = sizeof(StreamMediaType);
  const QVAStatus status = comp::OpenURL(component, url, urlType, &engine->stream);
  if (status == QVA_SUCCESS) engine->streamOpened = 1;
  return status;
}

// "comp.Function(argument);"
QVAStatus CallFunction(QVAEngine* engine, ComponentInstance* component, const GraphStatement& statement,
                       const char* url, uint32_t urlType) {
  EngineTrace(engine, kTraceCalls, "QVAengine_ConnectGraph() Function call: %s.%s(%s)\n", statement.left,
              statement.function, statement.argument != nullptr ? statement.argument : "");
  if (strcasecmp(statement.function, "SetStream") == 0) {
    if ((component->typeFlags & (QVA_TYPE_READER | QVA_TYPE_DEMUX)) != 0) {
      comp::SetErrorCallback(component, ReaderErrorCallback, engine);
    }
    if (statement.argument != nullptr && statement.argument[0] != '\0') {
      const std::string argument = Unquoted(statement.argument);
      return OpenStream(engine, component, argument.c_str(), kUrlNarrow);
    }
    if (engine->streamOpened.load() != 0) return QVA_SUCCESS;
    return OpenStream(engine, component, url, urlType);
  }
  if (strcasecmp(statement.function, "SetBufferSize") == 0) {
    const int32_t size = statement.argument != nullptr ? ParseInt(statement.argument) : 0;
    EngineTrace(engine, kTraceCalls, "QVAengine_ConnectGraph() %s.SetBufferSize(%d)\n", statement.left,
                static_cast<int>(size));
    PinBufferConfig config{};
    config.flags = kSetBufferSizeFlags;
    config.pinIndex = 0;
    config.bufferSize = static_cast<uint32_t>(size);
    config.reserved16 = kSetBufferSizeMark;
    comp::SetParam(component, QVA_PARAM_BUFFERS, &config, sizeof config);
    return QVA_SUCCESS;
  }
  EngineTrace(engine, kTraceError, "QVAengine_ConnectGraph() Unknown function call: %s.%s(%s)\n", statement.left,
              statement.function, statement.argument != nullptr ? statement.argument : "");
  return QVA_SUCCESS;
}

// Loads a component of the statement, adds it to the graph and gives it its roles; null when it
// cannot be loaded (the result then says whether that ends the connect).
ComponentInstance* LoadStatementComponent(QVAEngine* engine, const char* name, bool mayBeReader, bool optional,
                                          bool& readerSeen, bool& added, QVAStatus& result) {
  ComponentInstance* component = FindOrCreate(engine, name);
  if (component == nullptr) {
    EngineTrace(engine, kTraceError, "QVAengine_ConnectGraph() Error loading component: %s\n", name);
    if (!optional) result = QVA_ERR_NOCOMPONENT;
    return nullptr;
  }
  QVAgraph_AddComp(engine->graph, component, nullptr);
  added = true;
  AssignRoles(engine, component, mayBeReader, readerSeen);
  return component;
}

// The connect, claimed by the caller.
QVAStatus ConnectClaimed(QVAHandle handle, QVAEngine* engine, const GraphStatement* statements, uint32_t count,
                         const char* url, uint32_t urlType, QVAStatus endStatus) {
  if (GraphMayBeConnected(engine)) {
    EngineTrace(engine, kTraceCalls,
                "QVAengine_ConnectGraph() graph still connected: calling QVAengine_Disconnect\n");
    QVAengine_Disconnect(handle, 0);
  }
  // 2. A new graph and fresh current settings.
  QVAHandle graph = nullptr;
  QVAStatus result = QVAgraph_Create(&graph);
  if (result != QVA_SUCCESS) {
    EngineTrace(engine, kTraceError, "QVAengine_ConnectGraph() QVAgraph_Create failed: 0x%X\n", result);
    return result;
  }
  std::unique_lock<std::recursive_mutex> connectHold(engine->connectLock);
  // Calls from other threads see no graph until it is built, its callbacks set.
  RoleChange change(engine);
  engine->graph = graph;
  TakeBaseSettings(engine);
  engine->enabledStreams = 0;

  // 3. The statements.
  bool readerSeen = false;
  bool added = false;
  for (uint32_t i = 0; i < count && result == QVA_SUCCESS; ++i) {
    const GraphStatement& statement = statements[i];
    if (statement.op == StatementOperator::kAssign) {
      EngineSetOption(handle, &engine->current, statement.left, statement.argument);
      continue;
    }
    const bool optional = statement.op == StatementOperator::kOptional;
    const bool connects = statement.op == StatementOperator::kConnect || optional;
    ComponentInstance* left = LoadStatementComponent(engine, statement.left, true, optional, readerSeen, added, result);
    if (left != nullptr && statement.function != nullptr) {
      result = CallFunction(engine, left, statement, url, urlType);
    }
    if (!connects || result != QVA_SUCCESS) continue;
    ComponentInstance* right =
        LoadStatementComponent(engine, statement.right, false, optional, readerSeen, added, result);
    if (left == nullptr || right == nullptr) continue;
    uint32_t pull = 0;
    const QVAStatus linked = QVAgraph_ConnectPins(graph, left, statement.leftPin, right, statement.rightPin, &pull);
    if (linked == QVA_SUCCESS) {
      if (left == engine->reader && pull != 0) engine->source = right;
    } else {
      EngineTrace(engine, kTraceError, "QVAengine_ConnectGraph() Error connecting %s[%u] to %s[%u]: 0x%X\n",
                  statement.left, statement.leftPin, statement.right, statement.rightPin, linked);
      if (!optional) result = linked;
    }
  }
  if (result == QVA_SUCCESS) result = endStatus;
  if (result == QVA_SUCCESS && !added) result = QVA_ERR_EMPTYGRAPH;
  // Without the state machine (its thread could not be created) nothing would ever connect the
  // graph, nor take it down again: the connect fails, and what it loaded goes below.
  if (result == QVA_SUCCESS && (engine->smThread == nullptr || engine->smThreadRunning.load() == 0)) {
    EngineTrace(engine, kTraceError, "QVAengine_ConnectGraph() Could not create SM Event or SM thread\n");
    result = QVA_ERR_EXECUTION;
  }

  // 4. A failed connect leaves no graph, no component and none of the roles it filled. The
  //    reader goes on its own first: an automatic connect loaded it to identify the stream, and a
  //    text that failed before it took the reader into its graph (or never names it) would leave
  //    it loaded, its file open, with no role or graph left to release it.
  if (result != QVA_SUCCESS) {
    UnloadReader(engine);
    QVAgraph_Release(graph, 1);
    engine->graph = nullptr;
    ClearRoles(engine);
    engine->streamOpened = 0;  // its reader is gone with the graph
    ForgetStreamRecords(engine);  // and what was learnt of its stream
    engine->solution[0] = '\0';  // an automatic connect named it for the graph that failed
    change.Finish();
    connectHold.unlock();
    return result;
  }
  // 5. Callbacks, then the state machine connects.
  SetComponentCallbacks(engine);
  comp::SetErrorCallback(engine->reader, ReaderErrorCallback, engine);
  change.Finish();
  connectHold.unlock();
  QVAengine_SendCommand(handle, CMD_CONNECT, 0, 0, 0, 0, QVA_INFINITE);
  RunSettingsHook(engine, kHookPostConnect);
  // A hook that took the new graph down ("close") leaves nothing connected: the answer says so.
  // (The graph is read under a use of the roles: a disconnect on another thread clears it.)
  bool graphGone = false;
  {
    const RoleUse use(engine);
    graphGone = use.held() && engine->graph != graph;
  }
  if (graphGone) {
    EngineTrace(engine, kTraceError, "QVAengine_ConnectGraph() the post-connect hook disconnected the graph\n");
    result = QVA_ERR_NOTCONNECTED;
  }
  // 6. Done (the caller gives up its claim).
  return result;
}

}  // namespace

QVAStatus ConnectStatements(QVAHandle handle, const GraphStatement* statements, uint32_t count, const char* url,
                            uint32_t urlType, QVAStatus endStatus, bool connectClaimed) {
  QVAEngine* engine = EngineFromHandle(handle);
  if (engine == nullptr) return QVA_ERR_BADHANDLE;
  // 1. One connect at a time; a connected graph goes first.
  if (statements == nullptr && count != 0) return QVA_ERR_BADARG;
  // A hook of a running command cannot connect a graph: the state machine that would connect it
  // is the thread running the hook, and an application thread waiting for that command holds the
  // connect lock, so the connect would wait for ever.
  if (OnStateMachineThread(engine)) {
    EngineTrace(engine, kTraceError, "QVAengine_ConnectGraph() Connect busy: called by a hook of a running command\n");
    return QVA_ERR_BUSY;
  }
  // Nor can a component's callback replace a connected graph: the disconnect it needs ends that
  // component and waits for the very thread the callback runs on.
  if (InComponentCallback(engine) && GraphMayBeConnected(engine)) {
    EngineTrace(engine, kTraceError, "QVAengine_ConnectGraph() Connect busy: called by a component's callback\n");
    return QVA_ERR_BUSY;
  }
  if (connectClaimed) return ConnectClaimed(handle, engine, statements, count, url, urlType, endStatus);
  const ConnectClaim claim(engine);
  if (!claim.held()) {
    EngineTrace(engine, kTraceError, "QVAengine_ConnectGraph() Connect busy\n");
    return QVA_ERR_BUSY;
  }
  return ConnectClaimed(handle, engine, statements, count, url, urlType, endStatus);
}

QVAStatus LoadReader(QVAHandle handle, const char* name, const char* url, uint32_t urlType) {
  QVAEngine* engine = EngineFromHandle(handle);
  if (engine == nullptr) return QVA_ERR_BADHANDLE;
  const RoleChange change(engine);
  if (engine->reader == nullptr) {
    engine->reader = name != nullptr ? FindOrCreate(engine, name) : nullptr;
    if (engine->reader == nullptr) {
      QVAengine_Print("ERROR - Unable to load reader component: %s", name != nullptr ? name : "");
      return QVA_ERR_CONNECT;
    }
  }
  comp::SetErrorCallback(engine->reader, ReaderErrorCallback, engine);
  const QVAStatus status = OpenStream(engine, engine->reader, url, urlType);
  if (status == QVA_SUCCESS) engine->source = engine->reader;
  return status;
}

void UnloadReader(QVAEngine* engine) {
  const RoleChange change(engine);
  ComponentInstance* reader = engine->reader;
  if (reader == nullptr) return;
  comp::End(reader);
  ComponentInstance* source = engine->source;
  if (source != nullptr && source != reader && source->methods.QVAComp_ConnectInput != nullptr) {
    EngineTrace(engine, kTraceCalls, "_UnloadReader() Disconnect input\n");
    source->methods.QVAComp_ConnectInput(source, nullptr, 0, 0, 0);
  }
  if (engine->streamOpened.load() != 0) {
    EngineTrace(engine, kTraceCalls, "_UnloadReader() Close file\n");
    comp::OpenURL(reader, nullptr, kUrlNarrow, nullptr);
    engine->streamOpened = 0;
  }
  EngineTrace(engine, kTraceCalls, "_UnloadReader() CompUnload(hReader)\n");
  if (engine->graph != nullptr) QVAgraph_RemoveComp(engine->graph, reader);
  CompUnload(reader);
  if (engine->demux == reader) engine->demux = nullptr;
  if (engine->source == reader) engine->source = nullptr;
  engine->reader = nullptr;
}

QVAStatus QVAengine_Disconnect(QVAHandle handle, uint32_t leaveReader) {
  QVAEngine* engine = EngineFromHandle(handle);
  if (engine == nullptr) return QVA_ERR_BADHANDLE;
  const bool wasConnected = engine->engineState.load() != ENGINESTATE_DISCONNECTED;
  if (wasConnected) RunDisconnectHook(engine, kHookPreDisconnect);
  // Where the disconnect cannot be waited for (a component's callback, a hook on the state
  // machine) it is only queued, and the graph is still up when this call returns: the state
  // machine runs the post-disconnect hook once it has taken the graph down (none when this call
  // is a disconnect hook's own).
  if (!EngineWaitsForCommand(engine, QVA_INFINITE)) {
    const QVAStatus queued = EngineQueueDisconnect(engine, leaveReader, t_disconnectHookOf != engine);
    EngineTrace(engine, kTraceCalls, "QVAengine_Disconnect() queued: result=%x\n", queued);
    return queued;
  }
  const QVAStatus result = QVAengine_SendCommand(handle, CMD_DISCONNECT, leaveReader, 0, 0, 0, QVA_INFINITE);
  EngineTrace(engine, kTraceCalls, "QVAengine_Disconnect() exit: result=%x\n", result);
  // After a disconnect that took a graph down; a failed one keeps the graph and runs no hook.
  if (wasConnected && result == QVA_SUCCESS) RunDisconnectHook(engine, kHookPostDisconnect);
  return result;
}
