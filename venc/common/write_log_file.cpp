#include "venc/common/write_log_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/file.h"
#include "platform/registry.h"

namespace orx::venc {

int WriteLogFile(const char* format, ...) {
  std::string path;
  if (!platform::RegistryReadString(kEncoderRegistryKey, "LogFilePath", path) || path.empty())
    return kLogNotConfigured;
  char text[1024 + 1];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  const size_t length = std::strlen(text);

  // Not blocking: a FIFO opens for writing only once something reads it, and a log path that
  // named one no one read held the encoder at its first log line for good. One with a reader
  // (a terminal following the log) is written as before, blocking.
  const int fd = platform::OpenForWritingWithoutWaiting(path.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0644);
  if (fd < 0) return kLogFileFailed;
  const bool whole = ::write(fd, text, length) == static_cast<ssize_t>(length);
  // The close is where a write the system held back reports its loss (NFS, a full quota).
  const bool closed = platform::CloseFile(fd);
  return whole && closed ? kLogWritten : kLogFileFailed;
}

}  // namespace orx::venc
