#pragma once
// A pipe, FIFO or other stream read ahead on a thread of its own as its data arrives, so that
// its writer never blocks on it while the reader waits on something else (one program writing
// the video and the audio into two FIFOs, interleaved by time, blocks on whichever pipe is full).
// At most `lead` bytes that the reader has not taken are held; reads wait for the bytes they
// ask for, or for the stream's end.
//
// A FIFO opened without waiting for its writer (O_NONBLOCK) is waited on until a writer comes:
// before any writer has opened it, it is no end.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace orx::support {

// Opens a source for reading ("-": a duplicate of standard input) without waiting for a FIFO's
// writer: a writer that opens another source first waits for that one's reader. The descriptor,
// or -1 with errno set.
int OpenSourceWithoutWaiting(const std::string& path);

class StreamReadAhead {
 public:
  // Takes the descriptor (closed at the end) and starts reading it. When the thread cannot be
  // started the stream reads as one that failed at once (error() says why).
  StreamReadAhead(int fd, size_t lead);
  // Stops the thread, even one waiting on a writer that stalled, and closes the descriptor.
  ~StreamReadAhead();
  StreamReadAhead(const StreamReadAhead&) = delete;
  StreamReadAhead& operator=(const StreamReadAhead&) = delete;

  // The bytes held ahead of the reader from now on.
  void SetLead(size_t lead);
  // Copies the next `count` bytes into out, waiting until they came; fewer only at the stream's
  // end (or a read error, see error()).
  size_t Read(uint8_t* out, size_t count);
  // The next byte, or -1 at the end.
  int ReadByte();
  // The errno of a failed read of the stream, 0 when it ended cleanly or goes on.
  int error() const;
  int fd() const { return fd_; }

 private:
  void Run();
  size_t HeldLocked() const { return held_.size() - taken_; }

  const int fd_;
  int wake_ = -1;  // an eventfd that ends the thread's wait on the stream
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<uint8_t> held_;  // bytes read; those before taken_ were handed out
  size_t taken_ = 0;
  size_t lead_;
  bool ended_ = false;
  bool stopping_ = false;
  int error_ = 0;
  std::thread thread_;
};

}  // namespace orx::support
