/*
 * Runs a caller's procedure on a pthread through a heap record that holds the thread's id,
 * procedure and argument. Starting allocates the record and joining deletes it, so a started
 * thread needs exactly one join and its pointer is dead afterwards. Start and affinity calls first
 * consult a process-wide atomic hook, which replaces the system call entirely when set. Priorities
 * bypass the record and go by kernel thread id.
 */
#include "platform/thread.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>

namespace orx::platform {

class NativeThread {
 public:
  pthread_t id{};
  ThreadProc proc = nullptr;
  void* argument = nullptr;
};

namespace {

std::atomic<ThreadStartFn> g_startHook{nullptr};
std::atomic<ThreadAffinityFn> g_affinityHook{nullptr};

// Must not touch the record after proc returns: a join made from inside proc has already deleted
// it.
void* Trampoline(void* raw) {
  auto* thread = static_cast<NativeThread*>(raw);
  thread->proc(thread->argument);
  return nullptr;
}

}  // namespace

NativeThread* StartNativeThread(ThreadProc proc, void* argument, size_t stackSize) {
  if (ThreadStartFn hook = g_startHook.load(std::memory_order_acquire)) {
    return hook(proc, argument, stackSize);
  }
  auto* thread = new NativeThread;
  // Filled in before pthread_create, because the new thread may read both fields at once.
  thread->proc = proc;
  thread->argument = argument;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  if (stackSize != 0) {
    size_t size = stackSize < static_cast<size_t>(PTHREAD_STACK_MIN)
                      ? static_cast<size_t>(PTHREAD_STACK_MIN)
                      : stackSize;
    pthread_attr_setstacksize(&attr, size);
  }
  int rc = pthread_create(&thread->id, &attr, Trampoline, thread);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    delete thread;
    return nullptr;
  }
  return thread;
}

void JoinNativeThread(NativeThread* thread) {
  if (thread == nullptr) return;
  // Detaching lets the system reclaim the thread when it ends, since nobody will join it.
  if (pthread_equal(thread->id, pthread_self())) {
    pthread_detach(thread->id);
  } else {
    pthread_join(thread->id, nullptr);
  }
  delete thread;
}

ThreadStartFn SetThreadStartHook(ThreadStartFn hook) {
  return g_startHook.exchange(hook, std::memory_order_acq_rel);
}

bool SetThreadAffinity(NativeThread* thread, uint64_t mask) {
  if (ThreadAffinityFn hook = g_affinityHook.load(std::memory_order_acquire)) return hook(thread, mask);
  cpu_set_t set;
  CPU_ZERO(&set);
  // Mask 0x5 selects processors 0 and 2; processors from 64 up cannot be selected.
  for (int cpu = 0; cpu < 64; ++cpu) {
    if ((mask >> cpu) & 1) CPU_SET(cpu, &set);
  }
  const pthread_t id = thread != nullptr ? thread->id : pthread_self();
  return pthread_setaffinity_np(id, sizeof set, &set) == 0;
}

ThreadAffinityFn SetThreadAffinityHook(ThreadAffinityFn hook) {
  return g_affinityHook.exchange(hook, std::memory_order_acq_rel);
}

pid_t CurrentThreadId() { return static_cast<pid_t>(syscall(SYS_gettid)); }

bool PriorityLevelToNice(int level, int* nice) {
  switch (level) {
    case -15: *nice = 19; return true;
    case -2: *nice = 10; return true;
    case -1: *nice = 5; return true;
    case 0: *nice = 0; return true;
    case 1: *nice = -5; return true;
    case 2: *nice = -10; return true;
    case 15: *nice = -20; return true;
    default: return false;
  }
}

bool SetThreadPriorityLevel(pid_t tid, int level) {
  int nice = 0;
  if (!PriorityLevelToNice(level, &nice)) return false;
  // On Linux, PRIO_PROCESS with a thread id changes that one thread, and id 0 means the caller.
  return setpriority(PRIO_PROCESS, static_cast<id_t>(tid), nice) == 0;
}

}  // namespace orx::platform
