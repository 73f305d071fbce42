#pragma once
// Files on open/read/write/lseek/fstat. Every descriptor is opened close-on-exec; the sharing
// modes of the original platform have no POSIX meaning and are not modelled.
#include <cstdint>
#include <string>

namespace orx::platform {

// What a path names: nothing (or nothing the system lets us see), a regular file, or something
// else (a folder, a FIFO, a device), which a reader of whole files must not open: a FIFO waits
// for a writer, a device may never end.
enum class PathKind { kMissing, kRegularFile, kOther };
PathKind KindOfPath(const std::string& path);

enum class FileOpenMode {
  kRead,           // an existing file, read only
  kReadWrite,      // an existing file, read and write
  kWriteTruncate,  // write; an existing file is emptied, a missing one created
  kWriteAppend,    // write; a missing file is created; positioned once at the end, so a later
                   // seek may go back and overwrite (not O_APPEND)
};

// The descriptor, or -1.
int OpenFile(const char* path, FileOpenMode mode);
// open(2) of a file to write (flags hold O_WRONLY and what else the caller wants) that does not
// wait for a reader: a FIFO opens for writing only once something reads it, so one no one reads
// fails here (-1) instead of holding the caller for good. The descriptor, blocking again, or -1.
int OpenForWritingWithoutWaiting(const char* path, int flags, int createMode);
// Closes the descriptor, which is gone afterwards whatever the answer. False when the system
// reports a failure: on NFS, FUSE or a full quota the close is where a write error shows.
bool CloseFile(int fd);

// Reads up to count bytes (fewer only at the end of the file). False when the system fails.
bool ReadFile(int fd, void* buffer, uint32_t count, uint32_t* bytesRead);
// Writes all count bytes, continuing after short writes. False when the system fails; the
// bytes written before the failure are reported.
bool WriteFile(int fd, const void* data, uint32_t count, uint32_t* bytesWritten);
// Moves to a position from the start; landed receives where the file pointer now is.
bool SeekFile(int fd, uint64_t position, uint64_t* landed);
bool GetFileSize(int fd, uint64_t* size);

using CloseFileFn = int (*)(int fd);
// Replaces the system's close (nullptr restores it) so that tests can make a close fail; the
// hook answers as close does (-1 with errno) and must release the descriptor. Answers the
// previous hook.
CloseFileFn SetCloseFileHook(CloseFileFn hook);

}  // namespace orx::platform
