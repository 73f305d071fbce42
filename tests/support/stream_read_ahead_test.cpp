// The read-ahead of a pipe: every byte in order whatever the pieces written and asked for, no
// more than its lead held ahead of the reader, and a writer that stalls holds neither a reader
// at the stream's end nor the read-ahead's destruction.
#include "support/stream_read_ahead.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <memory>
#include <thread>
#include <vector>

namespace orx::support {
namespace {

// A hang fails the test by this deadline instead of holding CTest.
constexpr auto kReadAheadDeadline = std::chrono::seconds(60);

uint8_t PatternByte(size_t i) { return static_cast<uint8_t>((i * 7 + i / 251) & 0xFF); }

// Writes `total` pattern bytes in pieces of the given sizes (in turn), then closes.
void WritePattern(int fd, size_t total, const std::vector<size_t>& pieces) {
  std::vector<uint8_t> bytes(total);
  for (size_t i = 0; i < total; ++i) bytes[i] = PatternByte(i);
  size_t done = 0;
  for (size_t k = 0; done < total; ++k) {
    const size_t n = std::min(pieces[k % pieces.size()], total - done);
    const ssize_t wrote = ::write(fd, bytes.data() + done, n);
    if (wrote <= 0) break;
    done += static_cast<size_t>(wrote);
  }
  ::close(fd);
}

TEST(StreamReadAhead, HandsOutEveryByteInOrderWhateverThePiecesAndTheLead) {
  constexpr size_t kTotal = 300000;
  const struct {
    const char* name;
    size_t lead;
    std::vector<size_t> written;
    std::vector<size_t> asked;  // 0: one byte through ReadByte
  } rows[] = {
      {.name = "small writes, small lead", .lead = 1000, .written = {1, 13, 700}, .asked = {0, 5, 999}},
      // A read longer than the lead takes the bytes as they come, else it would wait for ever.
      {.name = "reads longer than the lead", .lead = 4096, .written = {65536}, .asked = {70000, 3}},
      {.name = "a lead beyond the stream", .lead = size_t{1} << 20, .written = {4096, 1}, .asked = {65536, 0}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    std::thread writer(WritePattern, ends[1], kTotal, row.written);
    StreamReadAhead stream(ends[0], row.lead);
    std::vector<uint8_t> got;
    for (size_t k = 0; got.size() < kTotal + 10; ++k) {
      const size_t asked = row.asked[k % row.asked.size()];
      if (asked == 0) {
        const int byte = stream.ReadByte();
        if (byte < 0) break;
        got.push_back(static_cast<uint8_t>(byte));
        continue;
      }
      std::vector<uint8_t> piece(asked);
      const size_t n = stream.Read(piece.data(), asked);
      got.insert(got.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(n));
      if (n < asked) break;  // the end
    }
    writer.join();
    ASSERT_EQ(got.size(), kTotal);
    for (size_t i = 0; i < kTotal; ++i) ASSERT_EQ(got[i], PatternByte(i)) << "byte " << i;
    EXPECT_EQ(stream.ReadByte(), -1);
    EXPECT_EQ(stream.error(), 0);
  }
}

// What the thread waits in, as the kernel names it ("pipe_write" or "anon_pipe_write": a
// write to a full pipe).
std::string WaitChannel(pid_t tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/wchan");
  std::string name;
  std::getline(in, name);
  return name;
}

// The read-ahead holds at most its lead beyond what the reader took: once it is full, the writer
// waits on the full pipe, and each read lets that much more in.
TEST(StreamReadAhead, HoldsNoMoreThanItsLeadAheadOfTheReader) {
  constexpr size_t kLead = 10000;
  constexpr size_t kPiece = 500;
  constexpr size_t kWritten = 20 * kLead;  // ends a writer that no bound holds
  ::signal(SIGPIPE, SIG_IGN);
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  ASSERT_GT(::fcntl(ends[1], F_SETPIPE_SZ, 4096), 0);
  const int watch = ::dup(ends[0]);  // the bytes waiting in the pipe, seen beside the read-ahead
  std::atomic<size_t> written{0};
  std::atomic<pid_t> writerTid{0};
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    writerTid = ::gettid();
    std::vector<uint8_t> piece(kPiece, 0x5A);
    while (!stop && written < kWritten &&
           ::write(ends[1], piece.data(), piece.size()) == static_cast<ssize_t>(kPiece))
      written += kPiece;
  });
  auto stream = std::make_unique<StreamReadAhead>(ends[0], kLead);
  size_t taken = 0;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    // Waits until the writer waits on the full pipe, which it keeps doing only once the
    // read-ahead stopped reading.
    const auto deadline = std::chrono::steady_clock::now() + kReadAheadDeadline;
    bool blocked = false;
    while (!(blocked = writerTid != 0 && WaitChannel(writerTid).find("pipe_write") != std::string::npos) &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(blocked) << "the writer never waited: the read-ahead has no bound";
    int waiting = 0;
    ASSERT_EQ(::ioctl(watch, FIONREAD, &waiting), 0);
    // A write that went in but is not counted yet makes this smaller, never larger.
    const size_t held = written.load() - static_cast<size_t>(waiting) - taken;
    EXPECT_LE(held, kLead);
    std::vector<uint8_t> bytes(kLead / 2);
    ASSERT_EQ(stream->Read(bytes.data(), bytes.size()), bytes.size());
    taken += bytes.size();
  }
  stop = true;
  stream.reset();  // the writer's next write then fails: no reader is left
  ::close(watch);
  writer.join();
  ::close(ends[1]);
}

// A writer that holds the pipe open and sends nothing more: a read past what it sent waits, but
// the read-ahead's end stops its thread and returns.
TEST(StreamReadAhead, AStalledWriterHoldsNotTheEnd) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  ASSERT_EQ(::write(ends[1], "abc", 3), 3);
  auto stream = std::make_unique<StreamReadAhead>(ends[0], 1 << 16);
  uint8_t got[3] = {};
  ASSERT_EQ(stream->Read(got, 3), 3u);
  EXPECT_EQ(got[2], 'c');
  std::atomic<bool> ended{false};
  std::thread ender([&] {
    stream.reset();
    ended = true;
  });
  const auto deadline = std::chrono::steady_clock::now() + kReadAheadDeadline;
  while (!ended && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const bool endedInTime = ended;
  ::close(ends[1]);  // lets a read-ahead that waits on the writer alone go, so the test ends
  ender.join();
  EXPECT_TRUE(endedInTime) << "the read-ahead's end waited for the writer";
}

}  // namespace
}  // namespace orx::support
