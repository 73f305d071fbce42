// The POSIX stand-ins for the kernel objects, where they do more than the framework's tests see.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/event.h"
#include "platform/file.h"
#include "platform/heap.h"
#include "platform/semaphore.h"
#include "platform/shared_memory.h"
#include "platform/thread.h"
#include "tests/support/test_paths.h"
#include "tests/support/waiting.h"

namespace orx::platform {
namespace {

TEST(PlatformEvents, ManualResetReleasesEveryWaiterUntilReset) {
  Event* event = CreateEvent(true, false, nullptr);
  ASSERT_NE(event, nullptr);
  std::atomic<int> woken{0};
  std::thread a([&] { if (WaitEvent(event, kWaitForever) == WaitResult::kSignalled) woken++; });
  std::thread b([&] { if (WaitEvent(event, kWaitForever) == WaitResult::kSignalled) woken++; });
  SetEvent(event);
  a.join();
  b.join();
  EXPECT_EQ(woken.load(), 2);
  EXPECT_EQ(WaitEvent(event, 0), WaitResult::kSignalled);
  ResetEvent(event);
  EXPECT_EQ(WaitEvent(event, 0), WaitResult::kTimedOut);
  DestroyEvent(event);
}

// A set made while the other side spins, and one made after it has gone to sleep, both wake
// it: two threads hand a turn back and forth, and now and then one answers late enough that the
// other has stopped spinning.
TEST(PlatformEvents, HandOffsBackAndForthLoseNoSet) {
  Event* ping = CreateEvent(false, false, nullptr);
  Event* pong = CreateEvent(false, false, nullptr);
  ASSERT_NE(ping, nullptr);
  ASSERT_NE(pong, nullptr);
  constexpr int kTurns = 20000;
  constexpr uint32_t kPatienceMs = 5000;
  std::atomic<int> lost{0};
  std::thread other([&] {
    for (int turn = 0; turn < kTurns; ++turn) {
      if (WaitEvent(ping, kPatienceMs) != WaitResult::kSignalled) {
        lost++;
        return;
      }
      if (turn % 200 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      SetEvent(pong);
    }
  });
  for (int turn = 0; turn < kTurns && lost.load() == 0; ++turn) {
    SetEvent(ping);
    if (WaitEvent(pong, kPatienceMs) != WaitResult::kSignalled) lost++;
  }
  other.join();
  EXPECT_EQ(lost.load(), 0);
  // Every set was taken by exactly one wait: neither event is left set.
  EXPECT_EQ(WaitEvent(ping, 0), WaitResult::kTimedOut);
  EXPECT_EQ(WaitEvent(pong, 0), WaitResult::kTimedOut);
  DestroyEvent(ping);
  DestroyEvent(pong);
}

// Whether the thread sleeps in the kernel on a futex (a lock or a condition variable), read from
// /proc: nothing outside the event shows that a waiter has stopped spinning and sleeps.
bool SleepsOnFutex(pid_t tid) {
  std::ifstream call("/proc/self/task/" + std::to_string(tid) + "/syscall");
  long nr = -1;
  return static_cast<bool>(call >> nr) && nr == SYS_futex;
}

// Two sets made while two waiters sleep release both, as two sets of a kernel event do: a set
// that found the event already set by the first (before a woken waiter took it) was lost, and
// one waiter slept on. Each round puts both waiters to sleep, then sets twice at once.
TEST(PlatformEvents, EachSetWhileWaitersSleepReleasesOneOfThem) {
  if (!std::ifstream("/proc/self/task/" + std::to_string(::syscall(SYS_gettid)) + "/syscall").good())
    GTEST_SKIP() << "no /proc/<task>/syscall here";
  Event* event = CreateEvent(false, false, nullptr);
  ASSERT_NE(event, nullptr);
  constexpr int kRounds = 50;
  for (int round = 0; round < kRounds; ++round) {
    std::atomic<pid_t> tids[2] = {0, 0};
    orx::test::CountingEvent woken;
    auto waiter = [&](int index) {
      tids[index] = static_cast<pid_t>(::syscall(SYS_gettid));
      if (WaitEvent(event, kWaitForever) == WaitResult::kSignalled) woken.Raise();
    };
    std::thread a(waiter, 0), b(waiter, 1);
    // Asleep on two looks in a row: a waiter only passing through a lock is not.
    const auto bothAsleep = [&] {
      return tids[0] != 0 && tids[1] != 0 && SleepsOnFutex(tids[0]) && SleepsOnFutex(tids[1]);
    };
    EXPECT_TRUE(orx::test::PollUntil([&] { return bothAsleep() && bothAsleep(); }));
    SetEvent(event);
    SetEvent(event);
    const bool bothWoken = woken.WaitFor(2);
    EXPECT_TRUE(bothWoken) << "round " << round << ": " << woken.Count() << " of 2 waiters released";
    if (!bothWoken) {
      SetEvent(event);  // lets the waiter left asleep go, so that it can be joined
    }
    a.join();
    b.join();
    EXPECT_EQ(WaitEvent(event, 0), WaitResult::kTimedOut) << "round " << round << ": a set left over";
    if (!bothWoken) break;
  }
  DestroyEvent(event);
}

struct StackProbe {
  size_t requested = 0;
  size_t actual = 0;
};

void ReadStackSize(void* raw) {
  auto* probe = static_cast<StackProbe*>(raw);
  pthread_attr_t attr;
  pthread_getattr_np(pthread_self(), &attr);
  pthread_attr_getstacksize(&attr, &probe->actual);
  pthread_attr_destroy(&attr);
}

TEST(PlatformThreads, StackSizeIsHonouredAndRaisedToTheMinimum) {
  for (size_t requested : {size_t{1}, size_t{256 * 1024}}) {
    StackProbe probe{requested, 0};
    NativeThread* thread = StartNativeThread(ReadStackSize, &probe, requested);
    ASSERT_NE(thread, nullptr);
    JoinNativeThread(thread);
    EXPECT_GE(probe.actual, std::max(requested, static_cast<size_t>(PTHREAD_STACK_MIN)));
  }
}

struct SelfFreeing {
  std::atomic<NativeThread*> handle{nullptr};
  orx::test::CountingEvent handleKnown;
  orx::test::CountingEvent done;
};

// Waits until it knows its own handle, then frees it: a join would deadlock, so it detaches.
void FreeOwnHandle(void* raw) {
  auto* context = static_cast<SelfFreeing*>(raw);
  if (context->handleKnown.WaitFor(1)) JoinNativeThread(context->handle.load());
  context->done.Raise();
}

TEST(PlatformThreads, AThreadThatFreesItselfIsDetachedNotJoined) {
  SelfFreeing context;
  NativeThread* thread = StartNativeThread(FreeOwnHandle, &context, 0);
  ASSERT_NE(thread, nullptr);
  context.handle = thread;
  context.handleKnown.Raise();
  EXPECT_TRUE(context.done.WaitFor(1)) << "the thread did not come back from freeing itself";
}

TEST(PlatformThreads, PriorityLevelsMapToNiceValues) {
  const struct {
    int level;
    bool mapped;
    int nice;
  } cases[] = {{-15, true, 19}, {-2, true, 10}, {-1, true, 5}, {0, true, 0}, {1, true, -5},
               {2, true, -10},  {15, true, -20}, {14, false, 0}, {3, false, 0}, {-3, false, 0}};
  for (const auto& c : cases) {
    int nice = 99;
    EXPECT_EQ(PriorityLevelToNice(c.level, &nice), c.mapped) << c.level;
    if (c.mapped) {
      EXPECT_EQ(nice, c.nice) << c.level;
    }
  }
  EXPECT_FALSE(SetThreadPriorityLevel(CurrentThreadId(), 14));
}

TEST(PlatformSemaphores, CountsUpToTheMaximumAndStayPrivate) {
  Semaphore* a = CreateSemaphore(0, 3, "Shared Label");
  Semaphore* b = CreateSemaphore(0, 3, "Shared Label");
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_STREQ(SemaphoreLabel(a), "Shared Label");
  EXPECT_EQ(WaitSemaphore(a, 0), WaitResult::kTimedOut);
  EXPECT_TRUE(ReleaseSemaphore(a, 2));
  EXPECT_FALSE(ReleaseSemaphore(a, 2));  // would pass the maximum: the count stays 2
  EXPECT_TRUE(ReleaseSemaphore(a, 1));
  // The same label is not the same object.
  EXPECT_EQ(WaitSemaphore(b, 0), WaitResult::kTimedOut);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(WaitSemaphore(a, 0), WaitResult::kSignalled) << i;
  EXPECT_EQ(WaitSemaphore(a, 0), WaitResult::kTimedOut);
  EXPECT_EQ(CreateSemaphore(4, 3, nullptr), nullptr);
  EXPECT_EQ(CreateSemaphore(0, 0, nullptr), nullptr);
  DestroySemaphore(a);
  DestroySemaphore(b);
}

TEST(PlatformSemaphores, EachReleaseWakesOneSleeper) {
  Semaphore* s = CreateSemaphore(0, 255, nullptr);
  ASSERT_NE(s, nullptr);
  orx::test::CountingEvent woken;
  std::thread sleepers[3];
  for (std::thread& t : sleepers) {
    t = std::thread([&] {
      if (WaitSemaphore(s, kWaitForever) == WaitResult::kSignalled) woken.Raise();
    });
  }
  EXPECT_TRUE(ReleaseSemaphore(s, 2));
  EXPECT_TRUE(woken.WaitFor(2));
  EXPECT_TRUE(ReleaseSemaphore(s, 1));
  EXPECT_TRUE(woken.WaitFor(3));
  for (std::thread& t : sleepers) t.join();
  EXPECT_EQ(woken.Count(), 3u);
  DestroySemaphore(s);
}

// Releases and waits from several threads at once: releasers hand over single counts and
// pairs, retrying when the semaphore is full, while takers take them with and without sleeping.
// Every count released is taken once (none lost to a wake-up that came between a taker's look
// and its sleep, none taken twice), no Release passes the maximum, and a timed wait with
// nothing left times out. A taker that times out has lost a wake-up.
TEST(PlatformSemaphores, CountsPassBetweenManyThreadsExactlyOnce) {
  constexpr uint32_t kMaximum = 3;
  constexpr int kReleasers = 3;
  constexpr int kTakers = 4;
  constexpr int kPerReleaser = 3000;  // counts each releaser hands over
  Semaphore* s = CreateSemaphore(0, kMaximum, "stress");
  ASSERT_NE(s, nullptr);
  std::atomic<int> taken{0};
  std::atomic<int> timeouts{0};
  std::atomic<int> refusals{0};
  std::atomic<bool> releasing{true};
  std::vector<std::thread> threads;
  for (int r = 0; r < kReleasers; ++r) {
    threads.emplace_back([&, r] {
      int left = kPerReleaser;
      while (left > 0) {
        const uint32_t count = (r == 0 || left == 1) ? 1 : 2;
        if (ReleaseSemaphore(s, count)) {
          left -= static_cast<int>(count);
        } else {
          refusals++;
          std::this_thread::yield();
        }
        // More than the maximum at once is refused whatever the count.
        if (left % 500 == 0) {
          EXPECT_FALSE(ReleaseSemaphore(s, kMaximum + 1));
        }
      }
    });
  }
  for (int t = 0; t < kTakers; ++t) {
    threads.emplace_back([&, t] {
      while (taken.load() < kReleasers * kPerReleaser) {
        // Takers 0 and 1 only test; the others sleep until a count comes or the patience ends.
        const uint32_t timeout = t < 2 ? 0 : 5000;
        const WaitResult got = WaitSemaphore(s, timeout);
        if (got == WaitResult::kSignalled) {
          taken++;
        } else if (timeout != 0 && taken.load() < kReleasers * kPerReleaser && releasing.load()) {
          timeouts++;
        } else {
          std::this_thread::yield();
        }
      }
    });
  }
  for (int r = 0; r < kReleasers; ++r) threads[r].join();
  // Every count is out; the takers finish them, then the sleepers are woken by the last few.
  EXPECT_TRUE(orx::test::PollUntil([&] { return taken.load() >= kReleasers * kPerReleaser; }));
  releasing = false;
  // The sleepers that still wait need counts to leave: one each for the two of them, handed as
  // extras (a full semaphore refuses one, which is not counted).
  int extras = 0;
  for (int i = 0; i < 2; ++i) extras += ReleaseSemaphore(s, 1) ? 1 : 0;
  for (size_t i = kReleasers; i < threads.size(); ++i) threads[i].join();
  EXPECT_EQ(timeouts.load(), 0);
  // Nothing beyond the extras handed to the sleepers is left.
  int left = 0;
  while (WaitSemaphore(s, 0) == WaitResult::kSignalled) ++left;
  EXPECT_EQ(extras, 2);
  EXPECT_EQ(taken.load() + left, kReleasers * kPerReleaser + extras);
  EXPECT_EQ(WaitSemaphore(s, 20), WaitResult::kTimedOut);
  DestroySemaphore(s);
}

// A timed wait ends after its time without a count, and a count released while a waiter sleeps
// ends its wait early.
TEST(PlatformSemaphores, TimedWaitsEndByTimeOrByARelease) {
  Semaphore* s = CreateSemaphore(0, 1, nullptr);
  ASSERT_NE(s, nullptr);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(WaitSemaphore(s, 50), WaitResult::kTimedOut);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
  orx::test::CountingEvent woken;
  std::thread sleeper([&] {
    if (WaitSemaphore(s, 60000) == WaitResult::kSignalled) woken.Raise();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(ReleaseSemaphore(s, 1));
  EXPECT_TRUE(woken.WaitFor());
  sleeper.join();
  EXPECT_EQ(WaitSemaphore(s, 0), WaitResult::kTimedOut);
  DestroySemaphore(s);
}

TEST(PlatformThreads, AffinityIsSetOrRefusedAndHooked) {
  cpu_set_t before;
  ASSERT_EQ(pthread_getaffinity_np(pthread_self(), sizeof before, &before), 0);
  int first = 0;
  while (first < CPU_SETSIZE && !CPU_ISSET(first, &before)) ++first;
  ASSERT_LT(first, 64);
  std::thread probe([&] {
    EXPECT_TRUE(SetThreadAffinity(nullptr, uint64_t{1} << first));
    cpu_set_t now;
    pthread_getaffinity_np(pthread_self(), sizeof now, &now);
    EXPECT_EQ(CPU_COUNT(&now), 1);
    EXPECT_TRUE(CPU_ISSET(first, &now));
    EXPECT_FALSE(SetThreadAffinity(nullptr, 0));  // no processor: refused, unchanged
    pthread_getaffinity_np(pthread_self(), sizeof now, &now);
    EXPECT_EQ(CPU_COUNT(&now), 1);
  });
  probe.join();
  static uint64_t seen = 0;
  const ThreadAffinityFn previous = SetThreadAffinityHook([](NativeThread*, uint64_t mask) {
    seen = mask;
    return false;
  });
  EXPECT_FALSE(SetThreadAffinity(nullptr, 0x30));
  EXPECT_EQ(seen, 0x30u);
  SetThreadAffinityHook(previous);
}

TEST(PlatformFiles, DescriptorsAreCloseOnExecAndReadsStopAtTheEnd) {
  const std::string path = orx::test::MakeTempDir("platform-files") + "/data";
  int fd = OpenFile(path.c_str(), FileOpenMode::kWriteTruncate);
  ASSERT_GE(fd, 0);
  EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
  uint32_t written = 0;
  EXPECT_TRUE(WriteFile(fd, "abcdef", 6, &written));
  EXPECT_EQ(written, 6u);
  CloseFile(fd);
  fd = OpenFile(path.c_str(), FileOpenMode::kRead);
  ASSERT_GE(fd, 0);
  EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
  char buffer[16];
  uint32_t got = 0;
  EXPECT_TRUE(ReadFile(fd, buffer, sizeof buffer, &got));
  EXPECT_EQ(got, 6u);
  uint64_t size = 0;
  EXPECT_TRUE(GetFileSize(fd, &size));
  EXPECT_EQ(size, 6u);
  CloseFile(fd);
}

// A FIFO no one reads fails the open at once; one with a reader and a plain file open, and the
// descriptor blocks again (a full pipe waits for its reader rather than losing a line).
TEST(PlatformFiles, AnOpenForWritingDoesNotWaitForAReader) {
  const std::string dir = orx::test::MakeTempDir("platform-files-fifo");
  const std::string fifo = dir + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(OpenForWritingWithoutWaiting(fifo.c_str(), O_WRONLY, 0), -1);

  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  for (const std::string& path : {fifo, dir + "/plain"}) {
    SCOPED_TRACE(path);
    const int fd = OpenForWritingWithoutWaiting(path.c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
    EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    EXPECT_EQ(write(fd, "line\n", 5), 5);
    EXPECT_TRUE(CloseFile(fd));
  }
  char text[8] = {};
  EXPECT_EQ(read(reader, text, sizeof text - 1), 5);
  close(reader);
}

TEST(PlatformSharedMemory, OpensReadOnlyWhenWritingIsRefused) {
  if (geteuid() == 0) GTEST_SKIP() << "permissions do not refuse anything to root";
  const std::string name = "orx-readonly-" + std::to_string(getpid());
  int fd = shm_open(("/" + name).c_str(), O_RDWR | O_CREAT | O_EXCL, 0400);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, 4096), 0);
  close(fd);
  SharedMapping mapping;
  ASSERT_TRUE(OpenSharedMemory(name, &mapping));
  EXPECT_TRUE(mapping.readOnly);
  EXPECT_EQ(mapping.size, 4096u);
  CloseSharedMemory(&mapping);
  shm_unlink(("/" + name).c_str());
}

// A create of a name that is taken opens the object there as it is: it was resized under its
// creator (whose view past a shrunk end faulted), called created, and its name went when the
// second mapping closed, while the creator still held it.
TEST(PlatformSharedMemory, ACreateOfATakenNameOpensTheObjectAsItIs) {
  struct Row {
    const char* name;
    size_t secondSize;
  };
  const Row rows[] = {
      {.name = "a larger size", .secondSize = 65536},
      {.name = "a smaller size", .secondSize = 16},
      {.name = "the same size", .secondSize = 4096},
  };
  const std::string name = "orx-taken-" + std::to_string(getpid());
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    SharedMapping first;
    ASSERT_TRUE(CreateSharedMemory(name, 4096, &first));
    EXPECT_TRUE(first.created);
    std::strcpy(static_cast<char*>(first.view) + 4000, "the creator's words");

    SharedMapping second;
    ASSERT_TRUE(CreateSharedMemory(name, row.secondSize, &second));
    EXPECT_FALSE(second.created);
    EXPECT_FALSE(second.readOnly);
    ASSERT_EQ(second.size, 4096u);
    EXPECT_STREQ(static_cast<char*>(second.view) + 4000, "the creator's words");
    struct stat st {};
    const int fd = shm_open(("/" + name).c_str(), O_RDONLY, 0);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(fstat(fd, &st), 0);
    close(fd);
    EXPECT_EQ(st.st_size, 4096);
    EXPECT_STREQ(static_cast<char*>(first.view) + 4000, "the creator's words");

    CloseSharedMemory(&second);
    SharedMapping reopened;
    ASSERT_TRUE(OpenSharedMemory(name, &reopened)) << "the second mapping's close took the creator's name";
    CloseSharedMemory(&reopened);
    CloseSharedMemory(&first);
    EXPECT_FALSE(OpenSharedMemory(name, &reopened));
  }
}

void* Refuse(size_t) { return nullptr; }

TEST(PlatformHeap, HookReplacesTheHeapUntilRestored) {
  EXPECT_EQ(SetHeapAllocateHook(Refuse), nullptr);
  EXPECT_EQ(HeapAllocate(16), nullptr);
  EXPECT_EQ(SetHeapAllocateHook(nullptr), Refuse);
  void* block = HeapAllocate(16);
  EXPECT_NE(block, nullptr);
  HeapRelease(block);
}

// Pages of [first, first + pages * page) that are in memory.
size_t ResidentPages(const uint8_t* first, size_t pages) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  std::vector<unsigned char> in(pages);
  if (mincore(const_cast<uint8_t*>(first), pages * page, in.data()) != 0) return SIZE_MAX;
  size_t resident = 0;
  for (unsigned char flag : in) resident += flag & 1;
  return resident;
}

TEST(PlatformHeap, PopulatingFaultsInTheWholePagesOfARangeAndKeepsTheirContents) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  // A guard page, 600 pages (more than one 2 MB step), a guard page: a page populated outside
  // the range would be a guard, which refuses, so the call would fail.
  constexpr size_t kPages = 600;
  auto* map = static_cast<uint8_t*>(
      mmap(nullptr, (kPages + 2) * page, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(map, MAP_FAILED);
  uint8_t* body = map + page;
  ASSERT_EQ(mprotect(body, kPages * page, PROT_READ | PROT_WRITE), 0);
  body[5 * page + 7] = 0x5A;  // written before: kept
  body[9 * page] = 0x3C;      // the first byte of a page too
  body[kPages * page - 1] = 0xA5;
  ASSERT_EQ(ResidentPages(body, kPages), 3u);

  EXPECT_FALSE(PopulateBlock(nullptr, kPages * page));
  EXPECT_FALSE(PopulateBlock(body, 0));
  EXPECT_EQ(ResidentPages(body, kPages), 3u);
  // The range starts one byte into the first page and ends one byte into the last: only the
  // pages wholly inside it are populated.
  if (!PopulateBlock(body + 1, (kPages - 1) * page)) {
    munmap(map, (kPages + 2) * page);
    GTEST_SKIP() << "this kernel cannot populate pages (before Linux 5.14)";
  }
  EXPECT_EQ(ResidentPages(body, 1), 0u);
  EXPECT_EQ(ResidentPages(body + page, kPages - 2), kPages - 2);
  EXPECT_EQ(ResidentPages(body + (kPages - 1) * page, 1), 1u);  // written before
  EXPECT_EQ(body[5 * page + 7], 0x5A);
  EXPECT_EQ(body[9 * page], 0x3C);
  EXPECT_EQ(body[kPages * page - 1], 0xA5);
  EXPECT_EQ(body[6 * page], 0);  // populated pages read as zeros
  EXPECT_EQ(body[(kPages - 2) * page + page - 1], 0);

  // Writing into populated pages costs this thread no page fault (under a sanitizer its shadow
  // memory takes faults of its own).
  rusage before{};
  getrusage(RUSAGE_THREAD, &before);
  for (size_t i = 1; i + 1 < kPages; ++i) body[i * page + 3] = static_cast<uint8_t>(i);
  rusage after{};
  getrusage(RUSAGE_THREAD, &after);
#if !defined(ORX_SANITIZED)
  EXPECT_LT(after.ru_minflt - before.ru_minflt, 8);
#endif
  munmap(map, (kPages + 2) * page);
}

// A zeroed block reads as zeros however it was used before (a block of the same size given back
// dirty and taken again), is aligned for the encoders' 128-byte rows, and, from 64 KB on outside
// the sanitizers, brings no page into memory before its first use: a work block sized for a
// whole picture costs only the pages a sequence writes.
TEST(PlatformHeap, ZeroedBlocksReadAsZerosAndLeaveUnusedPagesOut) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  for (size_t bytes : {size_t{1}, size_t{100}, size_t{4096}, size_t{65535}, size_t{65536},
                       size_t{300} * page + 17, size_t{4} << 20}) {
    SCOPED_TRACE(bytes);
    for (int round = 0; round < 2; ++round) {
      auto* block = static_cast<uint8_t*>(AllocateZeroedBlock(bytes));
      ASSERT_NE(block, nullptr);
      EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 128, 0u);
#if !defined(ORX_SANITIZED)
      if (bytes >= (size_t{64} << 10)) {
        EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % page, 0u);
        EXPECT_EQ(ResidentPages(block, bytes / page), 0u);
      }
#endif
      size_t nonZero = 0;
      for (size_t i = 0; i < bytes; i += 61) nonZero += block[i] != 0;
      nonZero += block[bytes - 1] != 0;
      EXPECT_EQ(nonZero, 0u);
      std::memset(block, 0xC3, bytes);  // dirty, for the second round to find zeros again
      ReleaseZeroedBlock(block, bytes);
    }
  }
  ReleaseZeroedBlock(nullptr, 4096);  // nothing to give back
}

// A huge-page block is 2 MB aligned whatever its size, reads as zeros however the last block
// of that size was used, and every byte asked for is ours (its whole 2 MB pages are mapped).
TEST(PlatformHeap, HugePageBlocksAreAlignedAndZeroed) {
  for (size_t bytes : {size_t{1}, size_t{2} << 20, (size_t{18} << 20) + 12345}) {
    SCOPED_TRACE(bytes);
    for (int round = 0; round < 2; ++round) {
      auto* block = static_cast<uint8_t*>(MapHugePageBlock(bytes));
      ASSERT_NE(block, nullptr);
      EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % kHugePageBytes, 0u);
      size_t nonZero = 0;
      for (size_t i = 0; i < bytes; i += 4093) nonZero += block[i] != 0;
      nonZero += block[bytes - 1] != 0;
      EXPECT_EQ(nonZero, 0u);
      std::memset(block, 0xC3, bytes);
      UnmapHugePageBlock(block, bytes);
    }
  }
  UnmapHugePageBlock(nullptr, 4096);  // nothing to give back
}

// A producer may fill a block while its consumer populates it: every byte the producer wrote
// is there afterwards, however the two met (the population writes into each page it faults in,
// and must write back exactly what it found). The writer goes over the first and last byte of
// every page several times, last page first as the population does, so that they cross.
TEST(PlatformHeap, PopulatingKeepsWhatAnotherThreadWritesMeanwhile) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  constexpr size_t kPages = 2048;  // 8 MB of 4 KB pages: several huge pages where advised
  auto* block = static_cast<uint8_t*>(AllocateLargeBlock(kPages * page));
  ASSERT_NE(block, nullptr);
  constexpr int kPasses = 4;
  auto value = [](int pass, size_t index, size_t end) {
    return static_cast<uint8_t>(1 + (pass * 37 + index * 11 + end) % 251);
  };
  std::atomic<int> ready{0};
  auto start = [&ready] {
    ready.fetch_add(1);
    while (ready.load() < 2) std::this_thread::yield();
  };
  std::thread writer([&] {
    start();
    for (int pass = 0; pass < kPasses; ++pass) {
      for (size_t i = kPages; i-- > 0;) {
        // Plain bytes as a producer's copy writes them, through a volatile so none is dropped.
        volatile uint8_t* at = block + i * page;
        at[0] = value(pass, i, 0);
        at[page - 1] = value(pass, i, 1);
      }
    }
  });
  start();
  EXPECT_TRUE(PopulateBlock(block, kPages * page));
  writer.join();
  size_t wrong = 0;
  for (size_t i = 0; i < kPages; ++i) {
    wrong += block[i * page] != value(kPasses - 1, i, 0);
    wrong += block[i * page + page - 1] != value(kPasses - 1, i, 1);
  }
  EXPECT_EQ(wrong, 0u);
  HeapRelease(block);
}

TEST(PlatformClock, CounterTicksAtTenMegahertz) {
  const int64_t before = PerformanceCounter();
  SleepMilliseconds(20);
  const int64_t ticks = PerformanceCounter() - before;
  EXPECT_GE(ticks, 20 * kPerformanceFrequency / 1000);
}

}  // namespace
}  // namespace orx::platform
