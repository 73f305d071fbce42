#include "support/stream_read_ahead.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

namespace orx::support {
namespace {

// The stream is read in pieces of at most a pipe's buffer.
constexpr size_t kPiece = 65536;

}  // namespace

int OpenSourceWithoutWaiting(const std::string& path) {
  return path == "-" ? ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0)
                     : ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
}

StreamReadAhead::StreamReadAhead(int fd, size_t lead) : fd_(fd), lead_(std::max<size_t>(lead, 1)) {
  wake_ = ::eventfd(0, EFD_CLOEXEC);
  if (wake_ >= 0) {
    try {
      thread_ = std::thread([this] { Run(); });
      return;
    } catch (const std::system_error& e) {
      errno = e.code().value();
    }
  }
  // Without the thread the stream reads as one that failed at once.
  error_ = errno != 0 ? errno : EAGAIN;
  ended_ = true;
}

StreamReadAhead::~StreamReadAhead() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  if (wake_ >= 0) {
    const uint64_t one = 1;
    ssize_t ignored = ::write(wake_, &one, sizeof one);
    (void)ignored;
  }
  if (thread_.joinable()) thread_.join();
  if (wake_ >= 0) ::close(wake_);
  if (fd_ >= 0) ::close(fd_);
}

void StreamReadAhead::SetLead(size_t lead) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    lead_ = std::max<size_t>(lead, 1);
  }
  changed_.notify_all();
}

void StreamReadAhead::Run() {
  std::vector<uint8_t> piece(kPiece);
  for (;;) {
    size_t room = 0;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [this] { return stopping_ || HeldLocked() < lead_; });
      if (stopping_) return;
      room = std::min(kPiece, lead_ - HeldLocked());
    }
    // Waits for the writer and for the wake-up together: a stalled writer must not hold the
    // destructor.
    pollfd waits[2] = {{fd_, POLLIN, 0}, {wake_, POLLIN, 0}};
    if (::poll(waits, 2, -1) < 0) {
      if (errno == EINTR) continue;
      std::lock_guard<std::mutex> lock(mutex_);
      error_ = errno;
      ended_ = true;
      changed_.notify_all();
      return;
    }
    if (waits[1].revents != 0) return;
    const ssize_t n = ::read(fd_, piece.data(), room);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    std::lock_guard<std::mutex> lock(mutex_);
    if (n > 0) {
      // What was handed out is dropped once it is half of what is held.
      if (taken_ > 0 && taken_ >= held_.size() / 2) {
        held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(taken_));
        taken_ = 0;
      }
      held_.insert(held_.end(), piece.data(), piece.data() + n);
    } else {
      ended_ = true;
      if (n < 0) error_ = errno;
    }
    changed_.notify_all();
    if (ended_) return;
  }
}

size_t StreamReadAhead::Read(uint8_t* out, size_t count) {
  size_t done = 0;
  std::unique_lock<std::mutex> lock(mutex_);
  // Taken piece by piece as it comes, so that a read longer than the lead frees room for more.
  while (done < count) {
    changed_.wait(lock, [this] { return HeldLocked() > 0 || ended_; });
    const size_t n = std::min(count - done, HeldLocked());
    if (n == 0) break;
    std::memcpy(out + done, held_.data() + taken_, n);
    taken_ += n;
    done += n;
    changed_.notify_all();
  }
  return done;
}

int StreamReadAhead::ReadByte() {
  uint8_t byte = 0;
  return Read(&byte, 1) == 1 ? byte : -1;
}

int StreamReadAhead::error() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return error_;
}

}  // namespace orx::support
