// The guard between the calls that use the graph's roles from any thread and the changes of
// those roles: a disconnect that releases the components, a connect that builds a graph, the
// reader loaded or unloaded on its own. A change waits for the uses under way; a use never
// waits, and sees no roles while a change is under way on another thread.
#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>

#include "engine/playback/engine_record.h"
#include "engine/playback/playback_test_hooks.h"

namespace {

std::atomic<PlaybackRoleChangeHook> g_roleChangeHook{nullptr};

}  // namespace

PlaybackRoleChangeHook SetPlaybackRoleChangeHook(PlaybackRoleChangeHook hook) { return g_roleChangeHook.exchange(hook); }

EngineRoles RolesOf(const QVAEngine* engine) { return *engine; }

std::string SolutionName(QVAEngine* engine) {
  const RoleUse use(engine);
  if (!use.held()) return {};
  return std::string(engine->solution, strnlen(engine->solution, sizeof engine->solution));
}

bool GraphMayBeConnected(QVAEngine* engine) {
  const RoleUse use(engine);
  return !use.held() || engine->graph != nullptr;
}

RoleUse::RoleUse(QVAEngine* engine) : engine_(engine) {
  std::lock_guard<std::mutex> hold(engine->roleLock);
  if (engine->roleChangeDepth != 0 && engine->roleChanger != std::this_thread::get_id()) return;
  engine->roleUses += 1;
  held_ = true;
  roles_ = RolesOf(engine);
}

RoleUse::~RoleUse() {
  if (!held_) return;
  std::lock_guard<std::mutex> hold(engine_->roleLock);
  engine_->roleUses -= 1;
  if (engine_->roleUses == 0) engine_->roleUsesEnded.notify_all();
}

RoleChange::RoleChange(QVAEngine* engine) : engine_(engine) {
  const std::thread::id self = std::this_thread::get_id();
  std::unique_lock<std::mutex> hold(engine->roleLock);
  if (engine->roleChangeDepth != 0 && engine->roleChanger == self) {
    engine->roleChangeDepth += 1;
    return;
  }
  // One change at a time; a use that begins meanwhile finds the roles closed.
  engine->roleChangeEnded.wait(hold, [engine] { return engine->roleChangeDepth == 0; });
  engine->roleChangeDepth = 1;
  engine->roleChanger = self;
  if (engine->roleUses != 0) {
    if (PlaybackRoleChangeHook observe = g_roleChangeHook.load()) observe(engine->roleUses);
    engine->roleUsesEnded.wait(hold, [engine] { return engine->roleUses == 0; });
  }
}

void RoleChange::Finish() {
  if (finished_) return;
  finished_ = true;
  std::lock_guard<std::mutex> hold(engine_->roleLock);
  engine_->roleChangeDepth -= 1;
  if (engine_->roleChangeDepth == 0) {
    engine_->roleChanger = std::thread::id();
    engine_->roleChangeEnded.notify_all();
  }
}
