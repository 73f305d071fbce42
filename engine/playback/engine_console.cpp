// The engine's console lines, the component listing, and the hooks that hand command texts to
// the command interpreter.
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "engine/playback/command_interpreter.h"
#include "engine/playback/engine_record.h"
#include "engine/playback/playback_test_hooks.h"
#include "engine/text/code_names.h"

namespace {

std::atomic<PlaybackCommandStringHook> g_commandStringHook{nullptr};

constexpr size_t kConsoleLineSize = 512;

}  // namespace

void QVAengine_Print(const char* format, ...) {
  char line[kConsoleLineSize + 1];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, kConsoleLineSize, format, args);
  va_end(args);
  size_t length = std::strlen(line);
  while (length > 0 && (line[length - 1] == '\r' || line[length - 1] == '\n')) --length;
  line[length++] = '\n';
  std::fwrite(line, 1, length, stdout);
  std::fflush(stdout);
}

// One line for a component: its short name, state and priority (-1 when it does not answer).
void PrintComponent(ComponentInstance* component) {
  if (component == nullptr) return;
  const uint32_t state = CompStateOf(component);
  int32_t priority = -1;
  if (comp::GetParam(component, QVA_PARAM_PRIORITY, &priority, sizeof priority) != QVA_SUCCESS) priority = -1;
  char name[17] = {};
  std::memcpy(name, component->shortName, 16);
  QVAengine_Print("%10s: state=%s(0x%08X) pri=%d\n", name, QVALookupText(kQVAStateTexts, state), state,
                  static_cast<int>(priority));
}

PlaybackCommandStringHook SetPlaybackCommandStringHook(PlaybackCommandStringHook hook) {
  return g_commandStringHook.exchange(hook);
}

QVAStatus QVAengine_ExecCommandString(QVAHandle handle, const char* text, uint32_t third, uint32_t hookNumber) {
  QVAEngine* engine = EngineFromHandle(handle);
  if (engine == nullptr) return QVA_ERR_BADHANDLE;
  if (text == nullptr) return QVA_ERR_BADARG;
  PlaybackCommandStringHook hook = g_commandStringHook.load();
  if (hook != nullptr) return hook(handle, text, third, hookNumber);
  return RunCommandLine(handle, text, hookNumber);
}

void RunHook(QVAEngine* engine, const char* text, uint32_t number) {
  if (text == nullptr || text[0] == '\0') return;
  QVAengine_ExecCommandString(engine->handle, text, 0, number);
}

void RunSettingsHook(QVAEngine* engine, EngineHook hook) {
  // The hook runs from a copy: a configuration may rewrite the text meanwhile (and the hook's own
  // commands may configure the engine).
  EngineHookText entry;
  {
    const std::lock_guard<std::mutex> hold(engine->hookTextLock);
    entry = SettingsInForce(engine).hooks[hook];
  }
  RunHook(engine, entry.text, entry.number);
}
