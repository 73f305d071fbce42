// A preloaded library (LD_PRELOAD) that makes the Nth call of one C library function fail, so a
// test can see how a whole program answers an allocation, thread start, file or loader failure.
//
//   ORX_INJECT_FUNCTION  the family to fail: malloc (malloc, calloc, realloc, posix_memalign,
//                        aligned_alloc, memalign; operator new comes through malloc),
//                        pthread_create, open (open, openat, creat, mkstemp family), fopen,
//                        write (write, pwrite), fwrite, fsync (fsync, fdatasync), lseek
//                        (lseek, lseek64), close, rename, mmap, dlopen, fgetc (fgetc,
//                        getc), fread, read (read, pread, pread64)
//   ORX_INJECT_CALL      N: the Nth counted call of the family fails (0 or unset: count only)
//   ORX_INJECT_ERRNO     the error to fail with (EIO, ENOSPC, EACCES, ENOMEM, EAGAIN) or "short"
//                        (write, pwrite, fwrite: half the bytes, at least one, are written and
//                        their count answered, a legal result the caller must loop on)
//   ORX_INJECT_PATH      when set, only paths holding this text are counted by the open, fopen
//                        and rename families, and only descriptors opened on such paths (or
//                        their copies by dup) by the write, fwrite, fsync, lseek, close,
//                        fgetc, fread and read families
//   ORX_INJECT_COUNTS    a file that receives "family count" lines when the program exits, and
//                        "malloc_before_threads count": the malloc family's calls made before
//                        the first pthread_create (all of them when none was made), which are
//                        the same calls in the same order every run
//
// The shim writes "orx-inject: failed call N of FAMILY" on standard error when it fails a call,
// so a test can tell an answered failure from a run that never reached call N.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>

namespace {

enum Family { kMalloc, kPthreadCreate, kOpen, kFopen, kWrite, kFwrite, kFsync, kLseek, kClose, kRename,
              kMmap, kDlopen, kFgetc, kFread, kRead, kFamilies };
const char* const kFamilyNames[kFamilies] = {"malloc", "pthread_create", "open", "fopen", "write",
                                             "fwrite", "fsync", "lseek", "close", "rename", "mmap",
                                             "dlopen", "fgetc", "fread", "read"};

std::atomic<long> g_counts[kFamilies];
std::atomic<int> g_ready{0};  // 0 not read, 1 reading, 2 read
int g_family = -1;
long g_failCall = 0;
int g_errno = 0;
bool g_short = false;
const char* g_pathText = nullptr;
const char* g_countsPath = nullptr;
std::atomic<bool> g_dlopenFailed{false};
std::atomic<long> g_mallocBeforeThreads{-1};

// Descriptors opened on a path holding ORX_INJECT_PATH.
constexpr int kTrackedFds = 4096;
std::atomic<bool> g_trackedFd[kTrackedFds];

// Raw line on standard error, without the C library's buffers (or any allocation).
void Say(const char* text) {
  ssize_t ignored = syscall(1 /* write */, 2, text, strlen(text));
  (void)ignored;
}

int ErrnoOf(const char* name) {
  struct { const char* name; int value; } const kNames[] = {
      {"EIO", EIO}, {"ENOSPC", ENOSPC}, {"EACCES", EACCES}, {"ENOMEM", ENOMEM},
      {"EAGAIN", EAGAIN}, {"EDQUOT", EDQUOT}, {"EINTR", EINTR}};
  for (const auto& n : kNames) {
    if (strcmp(n.name, name) == 0) return n.value;
  }
  return EIO;
}

// getenv neither allocates nor takes a lock, so the first allocation may read the settings.
void ReadSettings() {
  int expected = 0;
  if (!g_ready.compare_exchange_strong(expected, 1)) {
    while (g_ready.load() != 2) {
    }
    return;
  }
  const char* family = getenv("ORX_INJECT_FUNCTION");
  for (int f = 0; family != nullptr && f < kFamilies; ++f) {
    if (strcmp(family, kFamilyNames[f]) == 0) g_family = f;
  }
  const char* call = getenv("ORX_INJECT_CALL");
  g_failCall = call != nullptr ? strtol(call, nullptr, 10) : 0;
  const char* error = getenv("ORX_INJECT_ERRNO");
  g_short = error != nullptr && strcmp(error, "short") == 0;
  g_errno = error != nullptr && !g_short ? ErrnoOf(error) : 0;
  g_pathText = getenv("ORX_INJECT_PATH");
  if (g_pathText != nullptr && g_pathText[0] == '\0') g_pathText = nullptr;
  g_countsPath = getenv("ORX_INJECT_COUNTS");
  g_ready.store(2);
}

void Ready() {
  if (g_ready.load(std::memory_order_acquire) != 2) ReadSettings();
}

bool PathCounts(const char* path) {
  return g_pathText == nullptr || (path != nullptr && strstr(path, g_pathText) != nullptr);
}

bool FdCounts(int fd) {
  if (g_pathText == nullptr) return fd > 2;
  return fd >= 0 && fd < kTrackedFds && g_trackedFd[fd].load();
}

void Track(int fd, const char* path) {
  if (g_pathText != nullptr && fd >= 0 && fd < kTrackedFds && PathCounts(path)) {
    g_trackedFd[fd].store(true);
  }
}

// Counts the call and says whether it is the one to fail.
bool Fails(Family family) {
  Ready();
  long n = g_counts[family].fetch_add(1) + 1;
  if (family != g_family || n != g_failCall) return false;
  char line[96];
  // snprintf of integers and a name does not allocate.
  snprintf(line, sizeof line, "orx-inject: failed call %ld of %s\n", n, kFamilyNames[family]);
  Say(line);
  return true;
}

int FailWith(int fallback) {
  errno = g_errno != 0 ? g_errno : fallback;
  return -1;
}

// A failed stdio read: the stream's error indicator is set, as the C library sets it when the
// read beneath it fails, so ferror tells the failure from the end of the file.
void FailStream(FILE* file) {
  errno = g_errno != 0 ? g_errno : EIO;
  file->_flags |= _IO_ERR_SEEN;
}

template <typename F>
F Next(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

// A call that opens path: it fails when it is the one to fail, else its descriptor is tracked.
template <typename Call>
int OpenCounted(const char* path, Call call) {
  Ready();
  if (PathCounts(path) && Fails(kOpen)) return FailWith(EACCES);
  int fd = call();
  Track(fd, path);
  return fd;
}

__attribute__((destructor)) void WriteCounts() {
  Ready();
  if (g_countsPath == nullptr) return;
  int fd = static_cast<int>(syscall(2 /* open */, g_countsPath, O_WRONLY | O_CREAT | O_TRUNC, 0644));
  if (fd < 0) return;
  for (int f = 0; f < kFamilies; ++f) {
    char line[64];
    int length = snprintf(line, sizeof line, "%s %ld\n", kFamilyNames[f], g_counts[f].load());
    ssize_t ignored = syscall(1, fd, line, static_cast<size_t>(length));
    (void)ignored;
  }
  char line[64];
  const long beforeThreads = g_mallocBeforeThreads.load();
  int length = snprintf(line, sizeof line, "malloc_before_threads %ld\n",
                        beforeThreads >= 0 ? beforeThreads : g_counts[kMalloc].load());
  ssize_t ignored = syscall(1, fd, line, static_cast<size_t>(length));
  (void)ignored;
  syscall(3 /* close */, fd);
}

}  // namespace

extern "C" {

#if !defined(ORX_INJECT_NO_ALLOCATIONS)
// glibc's own entry points, so the shim's allocator needs no dlsym (which allocates).
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);

void* malloc(size_t size) {
  if (Fails(kMalloc)) return errno = ENOMEM, nullptr;
  return __libc_malloc(size);
}

void* calloc(size_t count, size_t size) {
  if (Fails(kMalloc)) return errno = ENOMEM, nullptr;
  return __libc_calloc(count, size);
}

void* realloc(void* block, size_t size) {
  if (Fails(kMalloc)) return errno = ENOMEM, nullptr;
  return __libc_realloc(block, size);
}

int posix_memalign(void** out, size_t alignment, size_t size) {
  if (Fails(kMalloc)) return ENOMEM;
  if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0) return EINVAL;
  void* block = __libc_memalign(alignment, size);
  if (block == nullptr) return ENOMEM;
  *out = block;
  return 0;
}

void* aligned_alloc(size_t alignment, size_t size) {
  if (Fails(kMalloc)) return errno = ENOMEM, nullptr;
  return __libc_memalign(alignment, size);
}

void* memalign(size_t alignment, size_t size) {
  if (Fails(kMalloc)) return errno = ENOMEM, nullptr;
  return __libc_memalign(alignment, size);
}
#endif

int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*),
                   void* argument) {
  static auto next = Next<int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*)>(
      "pthread_create");
  long unset = -1;
  g_mallocBeforeThreads.compare_exchange_strong(unset, g_counts[kMalloc].load());
  if (Fails(kPthreadCreate)) return EAGAIN;
  return next(thread, attr, start, argument);
}

#define ORX_OPEN_MODE(flags)                                     \
  mode_t mode = 0;                                               \
  if ((flags) & (O_CREAT | __O_TMPFILE)) {                       \
    va_list list;                                                \
    va_start(list, flags);                                       \
    mode = va_arg(list, mode_t);                                 \
    va_end(list);                                                \
  }

int open(const char* path, int flags, ...) {
  static auto next = Next<int (*)(const char*, int, ...)>("open");
  ORX_OPEN_MODE(flags);
  return OpenCounted(path, [&] { return next(path, flags, mode); });
}

int open64(const char* path, int flags, ...) {
  static auto next = Next<int (*)(const char*, int, ...)>("open64");
  ORX_OPEN_MODE(flags);
  return OpenCounted(path, [&] { return next(path, flags, mode); });
}

int openat(int dir, const char* path, int flags, ...) {
  static auto next = Next<int (*)(int, const char*, int, ...)>("openat");
  ORX_OPEN_MODE(flags);
  return OpenCounted(path, [&] { return next(dir, path, flags, mode); });
}

int openat64(int dir, const char* path, int flags, ...) {
  static auto next = Next<int (*)(int, const char*, int, ...)>("openat64");
  ORX_OPEN_MODE(flags);
  return OpenCounted(path, [&] { return next(dir, path, flags, mode); });
}

int creat(const char* path, mode_t mode) { return open(path, O_WRONLY | O_CREAT | O_TRUNC, mode); }

int mkstemps(char* pattern, int suffixLength) {
  static auto next = Next<int (*)(char*, int)>("mkstemps");
  return OpenCounted(pattern, [&] { return next(pattern, suffixLength); });
}

int mkstemp(char* pattern) { return mkstemps(pattern, 0); }

FILE* fopen(const char* path, const char* mode) {
  static auto next = Next<FILE* (*)(const char*, const char*)>("fopen");
  Ready();
  if (PathCounts(path) && Fails(kFopen)) return FailWith(EACCES), nullptr;
  FILE* file = next(path, mode);
  if (file != nullptr) Track(fileno(file), path);
  return file;
}

FILE* fopen64(const char* path, const char* mode) {
  static auto next = Next<FILE* (*)(const char*, const char*)>("fopen64");
  Ready();
  if (PathCounts(path) && Fails(kFopen)) return FailWith(EACCES), nullptr;
  FILE* file = next(path, mode);
  if (file != nullptr) Track(fileno(file), path);
  return file;
}

ssize_t write(int fd, const void* data, size_t count) {
  static auto next = Next<ssize_t (*)(int, const void*, size_t)>("write");
  Ready();
  if (FdCounts(fd) && Fails(kWrite)) {
    if (g_short && count > 1) return next(fd, data, count / 2);
    if (!g_short) return FailWith(EIO);
  }
  return next(fd, data, count);
}

ssize_t pwrite(int fd, const void* data, size_t count, off_t at) {
  static auto next = Next<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite");
  Ready();
  if (FdCounts(fd) && Fails(kWrite)) {
    if (g_short && count > 1) return next(fd, data, count / 2, at);
    if (!g_short) return FailWith(EIO);
  }
  return next(fd, data, count, at);
}

ssize_t pwrite64(int fd, const void* data, size_t count, off_t at) { return pwrite(fd, data, count, at); }

size_t fwrite(const void* data, size_t size, size_t count, FILE* file) {
  static auto next = Next<size_t (*)(const void*, size_t, size_t, FILE*)>("fwrite");
  Ready();
  if (FdCounts(fileno(file)) && Fails(kFwrite)) {
    // A short count is an error to fwrite's caller; one item cannot be halved.
    if (g_short && count > 1) return next(data, size, count / 2, file);
    errno = g_errno != 0 ? g_errno : EIO;
    return 0;
  }
  return next(data, size, count, file);
}

int fsync(int fd) {
  static auto next = Next<int (*)(int)>("fsync");
  Ready();
  if (FdCounts(fd) && Fails(kFsync)) return FailWith(EIO);
  return next(fd);
}

int fdatasync(int fd) {
  static auto next = Next<int (*)(int)>("fdatasync");
  Ready();
  if (FdCounts(fd) && Fails(kFsync)) return FailWith(EIO);
  return next(fd);
}

off_t lseek(int fd, off_t offset, int whence) {
  static auto next = Next<off_t (*)(int, off_t, int)>("lseek");
  Ready();
  if (FdCounts(fd) && Fails(kLseek)) return FailWith(EIO);
  return next(fd, offset, whence);
}

off64_t lseek64(int fd, off64_t offset, int whence) {
  static auto next = Next<off64_t (*)(int, off64_t, int)>("lseek64");
  Ready();
  if (FdCounts(fd) && Fails(kLseek)) return FailWith(EIO);
  return next(fd, offset, whence);
}

// A copy of a counted descriptor is counted too (a reader that opens a buffered stream on a
// duplicate of the descriptor it keeps).
int dup(int fd) {
  static auto next = Next<int (*)(int)>("dup");
  Ready();
  const int copy = next(fd);
  if (copy >= 0 && copy < kTrackedFds && fd >= 0 && fd < kTrackedFds && g_trackedFd[fd].load())
    g_trackedFd[copy].store(true);
  return copy;
}

int fgetc(FILE* file) {
  static auto next = Next<int (*)(FILE*)>("fgetc");
  Ready();
  if (FdCounts(fileno(file)) && Fails(kFgetc)) return FailStream(file), EOF;
  return next(file);
}

int getc(FILE* file) { return fgetc(file); }

// The stream's descriptor is closed inside the C library, past close above: it is no longer
// counted, so a descriptor opened later under its number is not taken for it.
int fclose(FILE* file) {
  static auto next = Next<int (*)(FILE*)>("fclose");
  Ready();
  const int fd = fileno(file);
  if (fd >= 0 && fd < kTrackedFds) g_trackedFd[fd].store(false);
  return next(file);
}

size_t fread(void* data, size_t size, size_t count, FILE* file) {
  static auto next = Next<size_t (*)(void*, size_t, size_t, FILE*)>("fread");
  Ready();
  if (FdCounts(fileno(file)) && Fails(kFread)) return FailStream(file), 0;
  return next(data, size, count, file);
}

ssize_t read(int fd, void* data, size_t count) {
  static auto next = Next<ssize_t (*)(int, void*, size_t)>("read");
  Ready();
  if (FdCounts(fd) && Fails(kRead)) return FailWith(EIO);
  return next(fd, data, count);
}

ssize_t pread(int fd, void* data, size_t count, off_t at) {
  static auto next = Next<ssize_t (*)(int, void*, size_t, off_t)>("pread");
  Ready();
  if (FdCounts(fd) && Fails(kRead)) return FailWith(EIO);
  return next(fd, data, count, at);
}

ssize_t pread64(int fd, void* data, size_t count, off_t at) { return pread(fd, data, count, at); }

// A failed close still releases the descriptor, as the kernel's does.
int close(int fd) {
  static auto next = Next<int (*)(int)>("close");
  Ready();
  bool fail = FdCounts(fd) && Fails(kClose);
  if (fd >= 0 && fd < kTrackedFds) g_trackedFd[fd].store(false);
  int result = next(fd);
  return fail ? FailWith(EIO) : result;
}

int rename(const char* from, const char* to) {
  static auto next = Next<int (*)(const char*, const char*)>("rename");
  Ready();
  if ((PathCounts(from) || PathCounts(to)) && Fails(kRename)) return FailWith(EIO);
  return next(from, to);
}

void* mmap(void* at, size_t length, int protection, int flags, int fd, off_t offset) {
  static auto next = Next<void* (*)(void*, size_t, int, int, int, off_t)>("mmap");
  if (Fails(kMmap)) return errno = ENOMEM, MAP_FAILED;
  return next(at, length, protection, flags, fd, offset);
}

void* mmap64(void* at, size_t length, int protection, int flags, int fd, off_t offset) {
  return mmap(at, length, protection, flags, fd, offset);
}

void* dlopen(const char* path, int flags) {
  static auto next = Next<void* (*)(const char*, int)>("dlopen");
  if (Fails(kDlopen)) {
    g_dlopenFailed.store(true);
    return nullptr;
  }
  return next(path, flags);
}

// The failed dlopen's reason, as the loader would leave one.
char* dlerror() {
  static auto next = Next<char* (*)()>("dlerror");
  static char reason[] = "orx-inject: the library could not be loaded";
  if (g_dlopenFailed.exchange(false)) return reason;
  return next();
}

}  // extern "C"
