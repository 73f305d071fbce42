/*
 * Wraps the POSIX descriptor calls that open, read, write, seek, size and close files, reporting
 * failure as -1 or false. Reads and writes loop over partial transfers and signal interruptions,
 * and closing can be redirected to a hook. Descriptors opened here are close-on-exec, so a program
 * started with exec does not inherit them.
 */
#include "platform/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace orx::platform {
namespace {

std::atomic<CloseFileFn> g_closeHook{nullptr};

}  // namespace

PathKind KindOfPath(const std::string& path) {
  struct stat st {};
  // stat follows symbolic links, so a link to a regular file counts as one. Any stat failure, such
  // as a directory that may not be searched, also reads as missing.
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return PathKind::kMissing;
  return S_ISREG(st.st_mode) ? PathKind::kRegularFile : PathKind::kOther;
}

int OpenFile(const char* path, FileOpenMode mode) {
  if (path == nullptr) return -1;
  constexpr int kCreateMode = 0666;
  switch (mode) {
    case FileOpenMode::kRead:
      return ::open(path, O_RDONLY | O_CLOEXEC);
    case FileOpenMode::kReadWrite:
      return ::open(path, O_RDWR | O_CLOEXEC);
    case FileOpenMode::kWriteTruncate:
      return ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kCreateMode);
    case FileOpenMode::kWriteAppend: {
      // The position is moved to the end once, without O_APPEND, so a later SeekFile can still go
      // back and overwrite earlier bytes. A path that cannot seek, such as a FIFO, is refused.
      int fd = ::open(path, O_WRONLY | O_CREAT | O_CLOEXEC, kCreateMode);
      if (fd >= 0 && ::lseek(fd, 0, SEEK_END) < 0) {
        ::close(fd);
        return -1;
      }
      return fd;
    }
  }
  return -1;
}

int OpenForWritingWithoutWaiting(const char* path, int flags, int createMode) {
  if (path == nullptr) return -1;
  // With O_NONBLOCK, a write-only open of a FIFO that has no reader fails at once instead of
  // waiting for one.
  const int fd = ::open(path, flags | O_CLOEXEC | O_NONBLOCK, createMode);
  if (fd < 0) return -1;
  const int now = ::fcntl(fd, F_GETFL);
  // Blocking mode is restored for the writes that follow; otherwise a full pipe would make
  // WriteFile fail with EAGAIN.
  if (now < 0 || ::fcntl(fd, F_SETFL, now & ~O_NONBLOCK) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool CloseFile(int fd) {
  if (fd < 0) return true;
  const CloseFileFn hook = g_closeHook.load(std::memory_order_acquire);
  if ((hook != nullptr ? hook(fd) : ::close(fd)) == 0) return true;
  // Linux releases the descriptor even when a signal interrupts the close, and an interruption
  // reports no lost write: it is not retried (the number may already be another file's) and
  // not taken for a failure.
  return errno == EINTR;
}

bool ReadFile(int fd, void* buffer, uint32_t count, uint32_t* bytesRead) {
  auto* p = static_cast<char*>(buffer);
  uint32_t done = 0;
  bool ok = true;
  while (done < count) {
    ssize_t n = ::read(fd, p + done, count - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    // End of file is a success with a short count: asking for 100 bytes where 40 remain answers
    // true and 40, so callers must compare the count.
    if (n == 0) break;
    done += static_cast<uint32_t>(n);
  }
  if (bytesRead) *bytesRead = done;
  return ok;
}

bool WriteFile(int fd, const void* data, uint32_t count, uint32_t* bytesWritten) {
  const auto* p = static_cast<const char*>(data);
  uint32_t done = 0;
  bool ok = true;
  while (done < count) {
    ssize_t n = ::write(fd, p + done, count - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    // A write that makes no progress counts as a failure, since retrying it could loop forever.
    if (n == 0) {
      ok = false;
      break;
    }
    done += static_cast<uint32_t>(n);
  }
  // Stored on failure as well, telling the caller how much was written before the error.
  if (bytesWritten) *bytesWritten = done;
  return ok;
}

bool SeekFile(int fd, uint64_t position, uint64_t* landed) {
  // off_t is signed, so a larger position would turn negative in the cast.
  if (position > static_cast<uint64_t>(INT64_MAX)) return false;
  off_t at = ::lseek(fd, static_cast<off_t>(position), SEEK_SET);
  if (at < 0) return false;
  if (landed) *landed = static_cast<uint64_t>(at);
  return true;
}

bool GetFileSize(int fd, uint64_t* size) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return false;
  *size = static_cast<uint64_t>(st.st_size);
  return true;
}

CloseFileFn SetCloseFileHook(CloseFileFn hook) { return g_closeHook.exchange(hook, std::memory_order_acq_rel); }

}  // namespace orx::platform
