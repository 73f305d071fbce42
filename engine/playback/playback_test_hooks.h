#pragma once
// Test hooks of the playback engine: each replaces or observes one inner step so a test can see
// what the engine waited for and which command texts it ran. A null hook (the default) does
// nothing.
#include <cstdint>

#include "framework/qva_component.h"

// Called each time a caller that waits for room in the full command queue wakes up, with the
// number of slots freed since the engine was created.
using PlaybackQueueWaitHook = void (*)(uint32_t slotsFreed);
PlaybackQueueWaitHook SetPlaybackQueueWaitHook(PlaybackQueueWaitHook hook);

// What ended an end-of-stream wait.
enum class EosWaitEnd : uint32_t {
  kStreamsEnded,     // the streams of the mask stopped running
  kNewRunInstance,   // a newer run instance started
  kTimeout,
};
using PlaybackEosWaitHook = void (*)(EosWaitEnd how, uint32_t waitedMs);
PlaybackEosWaitHook SetPlaybackEosWaitHook(PlaybackEosWaitHook hook);

// Receives every command text the engine hands to its command interpreter (hooks included); its
// answer is the interpreter's. Without it the text is traced and answered with 37.
using PlaybackCommandStringHook = QVAStatus (*)(QVAHandle engine, const char* text, uint32_t third,
                                                uint32_t hookNumber);
PlaybackCommandStringHook SetPlaybackCommandStringHook(PlaybackCommandStringHook hook);

// Sees every command an application (or the interpreter) hands QVAengine_SendCommand, before the
// engine checks it: the code, the three parameters and the time-out.
using PlaybackSendCommandHook = void (*)(uint32_t command, uint32_t param1, uint32_t param2, uint32_t param3,
                                         uint32_t timeoutMs);
PlaybackSendCommandHook SetPlaybackSendCommandHook(PlaybackSendCommandHook hook);

// Called when a change of the graph's roles (a disconnect, a connect) has to wait for calls that
// use the roles on other threads, with the number of those calls; it runs under the engine's role
// lock, so it must not call the engine.
using PlaybackRoleChangeHook = void (*)(uint32_t usesUnderWay);
PlaybackRoleChangeHook SetPlaybackRoleChangeHook(PlaybackRoleChangeHook hook);

// Called when a call that builds, reads or marks the stream index has to wait because another
// thread is doing so (a build of the index, a copy of it, the trick-play range written into it).
using PlaybackIndexWaitHook = void (*)();
PlaybackIndexWaitHook SetPlaybackIndexWaitHook(PlaybackIndexWaitHook hook);

// Called on the thread that reported an end which leaves every stream ended, with the graph state
// the end looked at; by then an end seen while SEEKING has been kept for the seek. It runs with
// no lock of the engine held.
using PlaybackAllStreamsEndedHook = void (*)(uint32_t graphStateSeen);
PlaybackAllStreamsEndedHook SetPlaybackAllStreamsEndedHook(PlaybackAllStreamsEndedHook hook);

// Called on the state-machine thread as a PLAY from the paused or playing engine looks whether the
// stream has run out (and the source goes back to the start): once it has looked at the running
// streams, before it decides. It runs with no lock of the engine held.
using PlaybackRunOutLookHook = void (*)();
PlaybackRunOutLookHook SetPlaybackRunOutLookHook(PlaybackRunOutLookHook hook);
