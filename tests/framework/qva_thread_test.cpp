/*
 * Runs framework threads through their stages: created, running, asked to stop, ended and started
 * again. A Worker is the state shared between a test and the entry function; the test holds the
 * thread at the gate, or lets it loop until the stop request, and reads the atomics the entry
 * filled in. Other tests cover the priority, a refused start, and a library unloaded straight
 * after its thread is destroyed. A Worker must outlive its thread, so each test ends the thread
 * before the Worker leaves scope.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "framework/qva_component.h"
#include "platform/thread.h"
#include "tests/framework/framework_probe.h"
#include "tests/support/waiting.h"

namespace {

// The nice value of a thread, field 19 of its stat line.
int NiceOf(pid_t tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string line;
  std::getline(in, line);
  // The thread's name stands in parentheses and may itself hold spaces or a ')', so counting
  // starts behind the last one. Skipping ") " lands on field 3, and the loop reads 17 fields, the
  // last being number 19.
  std::istringstream fields(line.substr(line.rfind(')') + 2));
  std::string field;
  for (int i = 3; i <= 19; ++i) fields >> field;
  return std::stoi(field);
}

// The gate is an auto-reset event, so one set lets exactly one run finish and the next run blocks
// again. The initial nice of -100 lies outside the system's range of -20 to 19 and cannot pass for
// a measured one.
struct Worker {
  QVAHandle gate = QVACreateEvent(0, 0, nullptr);
  std::atomic<int> runs{0};
  std::atomic<pid_t> tid{0};
  std::atomic<int> niceAtEntry{-100};
  orx::test::CountingEvent entered;  // raised once tid and niceAtEntry are set
  std::atomic<bool> waitForStopRequest{false};
  ~Worker() { QVADestroyEvent(gate); }
};

uint32_t WorkerEntry(QVAHandle thread, void* argument) {
  auto* worker = static_cast<Worker*>(argument);
  worker->tid = orx::platform::CurrentThreadId();
  worker->niceAtEntry = NiceOf(worker->tid);
  worker->runs++;
  // Raised after the stores above, so whoever waits for it finds them complete.
  worker->entered.Raise();
  if (worker->waitForStopRequest) {
    // As a component's worker does: it looks at its stage, which carries the stop request.
    while (QVAThreadGetStage(thread) != QVA_THREAD_STOPPING) QVASleep(5);
  } else {
    // A set that arrives before this wait is kept by the event, so a test may open the gate as
    // soon as the thread is running.
    QVAWaitEvent(worker->gate, QVA_INFINITE);
  }
  return 0;
}

TEST(QvaThreads, StagesFollowEachRunAndAnEndedThreadStartsAgain) {
  Worker worker;
  QVAHandle thread = QVACreateThread(WorkerEntry, &worker, 0);
  ASSERT_NE(thread, nullptr);
  EXPECT_EQ(QVAThreadGetStage(thread), QVA_THREAD_CREATED);
  for (int run = 1; run <= 2; ++run) {
    ASSERT_EQ(QVAStartThread(thread), QVA_SUCCESS);
    ASSERT_EQ(QVAWaitThreadStage(thread, QVA_THREAD_RUNNING, 5000), QVA_SUCCESS);
    // The gate is still closed, so the thread cannot have ended and a second start must be
    // refused.
    EXPECT_EQ(QVAStartThread(thread), QVA_ERR_STARTED);
    QVASetEvent(worker.gate);
    ASSERT_EQ(QVAWaitThreadStage(thread, QVA_THREAD_ENDED, 5000), QVA_SUCCESS);
    EXPECT_EQ(worker.runs.load(), run);
  }
  EXPECT_EQ(QVADestroyThread(thread, 0), QVA_SUCCESS);
}

TEST(QvaThreads, StageWaitPollsEveryHundredMilliseconds) {
  Worker worker;
  QVAHandle thread = QVACreateThread(WorkerEntry, &worker, 64 * 1024);
  ASSERT_NE(thread, nullptr);
  const auto start = std::chrono::steady_clock::now();
  // The time-out is rounded up to whole polls: after two sleeps 200 of the 250 ms are used, so a
  // third follows and the wait ends at 300.
  EXPECT_EQ(QVAWaitThreadStage(thread, QVA_THREAD_RUNNING, 250), QVA_ERR_TIMEOUT);
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, std::chrono::milliseconds(300));  // three sleeps of 100 ms
  // Even with time-out 0 the stage is looked at once before giving up.
  EXPECT_EQ(QVAWaitThreadStage(thread, QVA_THREAD_CREATED, 0), QVA_SUCCESS);
  EXPECT_EQ(QVADestroyThread(thread, 1), QVA_SUCCESS);  // never started: nothing to wait for

  // A missing thread reads as ended.
  EXPECT_EQ(QVAThreadGetStage(nullptr), QVA_THREAD_ENDED);
  EXPECT_EQ(QVAWaitThreadStage(nullptr, QVA_THREAD_ENDED, 0), QVA_SUCCESS);
  EXPECT_EQ(QVAWaitThreadStage(nullptr, QVA_THREAD_RUNNING, 0), QVA_ERR_TIMEOUT);
  EXPECT_EQ(QVAThreadSetStage(nullptr, 4), 0u);
  EXPECT_EQ(QVAStartThread(nullptr), QVA_ERR_BADHANDLE);
  EXPECT_EQ(QVASetThreadPriority(nullptr, 0), QVA_ERR_BADHANDLE);
  EXPECT_EQ(QVADestroyThread(nullptr, 1), QVA_SUCCESS);
}

TEST(QvaThreads, PrioritySetBeforeStartIsInEffectWhenTheEntryRuns) {
  const int baseNice = getpriority(PRIO_PROCESS, 0);
  // Without privileges Linux lets a thread raise its nice value but not lower it, so level 5 may
  // be out of reach from a higher start.
  if (baseNice > 5) GTEST_SKIP() << "the test process already runs at nice " << baseNice;
  Worker worker;
  QVAHandle thread = QVACreateThread(WorkerEntry, &worker, 0);
  ASSERT_NE(thread, nullptr);
  EXPECT_EQ(QVASetThreadPriority(thread, -1), QVA_SUCCESS);
  ASSERT_EQ(QVAStartThread(thread), QVA_SUCCESS);
  ASSERT_EQ(QVAWaitThreadStage(thread, QVA_THREAD_RUNNING, 5000), QVA_SUCCESS);
  // The running stage may show before the entry has stored its nice value, so the stage alone is
  // not enough to read it.
  EXPECT_TRUE(worker.entered.WaitFor(1));
  EXPECT_EQ(worker.niceAtEntry.load(), 5);
  // The components' default level has no meaning here: refused, the priority stays.
  EXPECT_EQ(QVASetThreadPriority(thread, 14), QVA_ERR_GENERIC);
  // Must come before the gate opens: once the thread ends, its stat file is gone.
  EXPECT_EQ(NiceOf(worker.tid), 5);
  // This worker does not look at its stage, so the joining destroy would block without the set.
  QVASetEvent(worker.gate);
  EXPECT_EQ(QVADestroyThread(thread, 1), QVA_SUCCESS);
}

TEST(QvaThreads, DestroyAsksTheThreadToStopAndJoinsIt) {
  Worker worker;
  // Set before the start, because the entry reads it once to choose how it waits.
  worker.waitForStopRequest = true;
  QVAHandle thread = QVACreateThread(WorkerEntry, &worker, 0);
  ASSERT_NE(thread, nullptr);
  ASSERT_EQ(QVAStartThread(thread), QVA_SUCCESS);
  EXPECT_EQ(QVADestroyThread(thread, 1), QVA_SUCCESS);
  ASSERT_EQ(worker.runs.load(), 1);
  // Joined: the kernel thread is gone (a joined thread is reaped right after it exits).
  const std::string task = "/proc/self/task/" + std::to_string(worker.tid.load());
  EXPECT_TRUE(orx::test::PollUntil([&] { return !std::filesystem::exists(task); }, orx::test::kPatience));
}

// A thread still executing library code after runThread returns would crash when that code is
// unmapped; repeating the round gives such a race more chances to show.
TEST(QvaThreads, LibraryIsUnloadedRightAfterItDestroysItsThread) {
  for (int i = 0; i < 20; ++i) {
    orx::test::FrameworkProbe probe;
    ASSERT_TRUE(probe.Loaded()) << orx::test::FrameworkProbePath();
    EXPECT_EQ(probe.runThread(), QVA_SUCCESS);
  }  // each probe unloads its library as it goes out of scope
}

orx::platform::NativeThread* RefuseThread(orx::platform::ThreadProc, void*, size_t) { return nullptr; }

// A failed start leaves the handle as it was, so the same handle starts normally once the hook is
// restored. The single run counted at the end shows that the refused start never reached the
// entry.
TEST(QvaThreads, RefusedCreationIsReportedAndLeavesStageZero) {
  Worker worker;
  QVAHandle thread = QVACreateThread(WorkerEntry, &worker, 0);
  ASSERT_NE(thread, nullptr);
  auto previous = orx::platform::SetThreadStartHook(RefuseThread);
  EXPECT_EQ(QVAStartThread(thread), QVA_ERR_GENERIC);
  orx::platform::SetThreadStartHook(previous);
  EXPECT_EQ(QVAThreadGetStage(thread), QVA_THREAD_CREATED);
  ASSERT_EQ(QVAStartThread(thread), QVA_SUCCESS);
  QVASetEvent(worker.gate);
  EXPECT_EQ(QVADestroyThread(thread, 1), QVA_SUCCESS);
  EXPECT_EQ(worker.runs.load(), 1);
}

}  // namespace
