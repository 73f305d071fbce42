#pragma once
// How many threads the test process has, for tests that check that a component leaves no
// worker running. A joined thread can stay listed for a moment after the join returns, while
// the kernel releases it, so a count taken as a test starts waits for such threads to go.
namespace orx::test {

// Threads of this process (the entries of /proc/self/task).
int ThreadCount();

// The count a test starts from. A thread is started and joined first: a sanitizer's runtime
// starts a helper thread of its own with a process's first thread, and it stays. Then the count
// is read once it has settled (three equal reads 5 ms apart, at most two seconds), so that a
// thread just joined, or one still ending from an earlier test, is not counted.
int BaselineThreadCount();

}  // namespace orx::test
