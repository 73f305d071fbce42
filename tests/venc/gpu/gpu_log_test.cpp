// The GPU layer's log sink and the encoder's log file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/file.h"
#include "platform/registry.h"
#include "tests/venc/gpu/gpu_test_support.h"
#include "tests/support/test_paths.h"
#include "venc/common/write_log_file.h"
#include "venc/common/dataflow_hooks.h"
#include "venc/gpu/dataflow/dataflow_log.h"

namespace orx::test::gpu {
namespace {

// Checks where log text ends up: in an installed callback, or in the file whose path a registry
// value gives. Each test makes a temporary folder with its own registry, points ORX_REGISTRY at it
// for the scope, writes through the dataflow log or WriteLogFile, and then compares the file, the
// collected lines or the status. The callback pointer, the close hook, the environment and this
// vector are process-wide, so the cases must run one after another and put back what they set.
std::vector<std::string> g_callbackLines;
void CollectLine(const char* text) { g_callbackLines.push_back(text); }

TEST(GpuLog, SinkAndLogFileTable) {
  struct Row {
    const char* name;
    bool logFileValue;     // "LogFilePath" present
    bool emptyValue;       // present but empty
    bool callback;         // a log callback is installed
    std::string expectedFile;
    int expectedStatus;
  };
  const std::vector<Row> rows = {
      {"callback set", true, false, true, "", venc::kLogWritten},
      {"value absent", false, false, false, "", venc::kLogNotConfigured},
      {"value empty", true, true, false, "", venc::kLogNotConfigured},
      {"written", true, false, false, "LOG: line 7\n", venc::kLogWritten},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::string dir = MakeTempDir("gpu_log");
    std::string log = dir + "/encoder.log";
    // The absent and the empty row both pass "" here; the empty row gets its value from the write
    // below.
    std::string registry = MakeEncoderRegistry(dir, row.logFileValue && !row.emptyValue ? log : "");
    if (row.emptyValue) {
      // RegistryWriteString must already see this row's registry, so the variable is set for the
      // block and again for the logging below.
      ScopedEnv use("ORX_REGISTRY", registry.c_str());
      platform::RegistryWriteString(venc::kEncoderRegistryKey, "LogFilePath", "");
    }
    ScopedEnv use("ORX_REGISTRY", registry.c_str());
    // The vector outlives a row, so lines from an earlier one would fail the comparison.
    g_callbackLines.clear();
    if (row.callback) dataflow::g_dataflow_log_callback.store(&CollectLine);
    dataflow::DataflowLogf("line %d", 7);
    dataflow::g_dataflow_log_callback.store(nullptr);
    EXPECT_EQ(ReadText(log), row.expectedFile);
    EXPECT_EQ(g_callbackLines, row.callback ? std::vector<std::string>{"line 7"} : std::vector<std::string>{});
    if (!row.callback) {
      EXPECT_EQ(venc::WriteLogFile("%s", ""), row.expectedStatus);
    }
  }
}

// The second line must appear in a new file under the same path. A descriptor kept open from the
// first call would write to the removed file, and nothing would be found here.
TEST(GpuLog, FileRemovedBetweenCallsAndLongTexts) {
  std::string dir = MakeTempDir("gpu_log");
  std::string log = dir + "/encoder.log";
  ScopedEnv use("ORX_REGISTRY", MakeEncoderRegistry(dir, log).c_str());
  dataflow::DataflowLog("first");
  std::filesystem::remove(log);
  dataflow::DataflowLog("second");
  EXPECT_EQ(ReadText(log), "LOG: second\n");

  std::filesystem::remove(log);
  // Text past 1024 characters is cut: 2000 go in and 1024 come out, with no prefix or newline
  // because the format is a plain "%s".
  const std::string longText(2000, 'x');
  EXPECT_EQ(venc::WriteLogFile("%s", longText.c_str()), venc::kLogWritten);
  EXPECT_EQ(ReadText(log), std::string(1024, 'x'));
}

// Really closes the descriptor so that none leaks, then sets errno last, since close() may change
// it.
int FailingClose(int fd) {
  ::close(fd);
  errno = EIO;
  return -1;
}

// A log text the file did not take is a failed log: a close that reported a lost write (NFS, a
// full quota) answered written.
TEST(GpuLog, AWriteOrCloseThatFailsIsAFailedLog) {
  struct Row {
    const char* name;
    bool logOnFullDevice;  // every write fails: the log file is /dev/full
    platform::CloseFileFn closeHook;
  };
  const Row rows[] = {
      {.name = "the write fails", .logOnFullDevice = true, .closeHook = nullptr},
      {.name = "the close fails", .logOnFullDevice = false, .closeHook = FailingClose},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string dir = MakeTempDir("gpu_log");
    ScopedEnv use("ORX_REGISTRY", MakeEncoderRegistry(dir, row.logOnFullDevice ? "/dev/full" : dir + "/encoder.log").c_str());
    // The hook affects the whole process, so the previous one goes back before the status is
    // checked.
    const platform::CloseFileFn previous = platform::SetCloseFileHook(row.closeHook);
    const int status = venc::WriteLogFile("LOG: %s\n", "a line");
    platform::SetCloseFileHook(previous);
    EXPECT_EQ(status, venc::kLogFileFailed);
  }
}

// A log path that names a FIFO: with no reader the line is a failed log and the encoder goes
// on (the open waited for a reader for good); with one, the reader gets the line. The write
// runs in a child that an alarm ends should it wait.
TEST(GpuLog, ALogThatIsAFifoWithoutReaderDoesNotHoldTheEncoder) {
  struct Row {
    const char* name;
    bool reader;
    int exitCode;  // 0 written, 1 a failed log
  };
  const Row rows[] = {{"no reader", false, 1}, {"a reader", true, 0}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string dir = MakeTempDir("gpu_log_fifo");
    const std::string fifo = dir + "/encoder.log";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ScopedEnv use("ORX_REGISTRY", MakeEncoderRegistry(dir, fifo).c_str());
    // A non-blocking open for reading succeeds at once without a writer. It comes before the fork
    // so that the child's open finds a reader.
    const int reader = row.reader ? ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;
    if (row.reader) {
      ASSERT_GE(reader, 0);
    }
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // SIGALRM kills a child that hangs, so it never exits normally. _exit skips the test
    // framework's cleanup in the copy, and code 2 matches no row.
    if (child == 0) {
      ::alarm(20);
      const int status = venc::WriteLogFile("LOG: %s\n", "a line");
      ::_exit(status == venc::kLogWritten ? 0 : status == venc::kLogFileFailed ? 1 : 2);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the write waited for a reader until the alarm ended it";
    EXPECT_EQ(WEXITSTATUS(status), row.exitCode);
    if (row.reader) {
      char text[64] = {};
      // The child has ended by now, so its line is already in the pipe: 5 characters of prefix, 6
      // of text and the newline make 12.
      EXPECT_EQ(::read(reader, text, sizeof text - 1), 12);
      EXPECT_STREQ(text, "LOG: a line\n");
      ::close(reader);
    }
  }
}

// Lines may alternate between the threads in any order; only whole lines and 1000 per thread are
// required.
TEST(GpuLogThreads, TwoThreadsWriteWholeLines) {
  std::string dir = MakeTempDir("gpu_log_threads");
  std::string log = dir + "/encoder.log";
  ScopedEnv use("ORX_REGISTRY", MakeEncoderRegistry(dir, log).c_str());
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < 1000; ++i) dataflow::DataflowLogf("thread %d line %04d %s", t, i, "padding-padding-padding");
    });
  for (auto& th : threads) th.join();
  std::istringstream lines(ReadText(log));
  std::string line;
  int count[2] = {0, 0};
  while (std::getline(lines, line)) {
    int t = -1, i = -1;
    char tail[64] = "";
    // Two writes mixed within a line would break one of the three conversions or alter the tail.
    // The tail has no spaces, so %63s takes it whole and fits the 64 bytes.
    ASSERT_EQ(std::sscanf(line.c_str(), "LOG: thread %d line %d %63s", &t, &i, tail), 3) << line;
    // Guards the index into count below.
    ASSERT_TRUE(t == 0 || t == 1) << line;
    EXPECT_STREQ(tail, "padding-padding-padding");
    ++count[t];
  }
  EXPECT_EQ(count[0], 1000);
  EXPECT_EQ(count[1], 1000);
}

}  // namespace
}  // namespace orx::test::gpu
