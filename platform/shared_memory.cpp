#include "platform/shared_memory.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace orx::platform {

namespace {

// Maps size bytes of the object (none for 0); nullptr, or MAP_FAILED when the system refuses.
void* MapObject(int fd, size_t size, bool readOnly) {
  if (size == 0) return nullptr;
  return ::mmap(nullptr, size, readOnly ? PROT_READ : PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
}

// Maps an object another caller made, at its own size.
bool MapExisting(int fd, const std::string& path, bool readOnly, SharedMapping* out) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return false;
  const size_t size = static_cast<size_t>(st.st_size);
  void* view = MapObject(fd, size, readOnly);
  if (view == MAP_FAILED) return false;
  *out = SharedMapping{view, size, readOnly, false, path};
  return true;
}

}  // namespace

bool CreateSharedMemory(const std::string& name, size_t size, SharedMapping* out) {
  const std::string path = "/" + name;
  // A name that is taken is opened as it is, as a create of an existing mapping opens it on the
  // original platform: the object was resized under its creator (whose view past a shrunk end
  // faulted), called created, and its name removed when this mapping closed.
  constexpr int kAttempts = 8;  // the name can go between the two opens; then it is made again
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    int fd = ::shm_open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 && errno == EEXIST) {
      fd = ::shm_open(path.c_str(), O_RDWR | O_CLOEXEC, 0);
      if (fd < 0 && errno == ENOENT) continue;
      if (fd < 0) return false;
      const bool mapped = MapExisting(fd, path, false, out);
      ::close(fd);
      return mapped;
    }
    if (fd < 0) return false;
    void* view = ::ftruncate(fd, static_cast<off_t>(size)) == 0 ? MapObject(fd, size, false) : MAP_FAILED;
    ::close(fd);
    if (view == MAP_FAILED) {
      ::shm_unlink(path.c_str());
      return false;
    }
    *out = SharedMapping{view, size, false, true, path};
    return true;
  }
  return false;
}

bool OpenSharedMemory(const std::string& name, SharedMapping* out) {
  const std::string path = "/" + name;
  bool readOnly = false;
  int fd = ::shm_open(path.c_str(), O_RDWR | O_CLOEXEC, 0);
  if (fd < 0 && errno == EACCES) {
    readOnly = true;
    fd = ::shm_open(path.c_str(), O_RDONLY | O_CLOEXEC, 0);
  }
  if (fd < 0) return false;
  const bool mapped = MapExisting(fd, path, readOnly, out);
  ::close(fd);
  return mapped;
}

void CloseSharedMemory(SharedMapping* mapping) {
  if (mapping->view != nullptr) ::munmap(mapping->view, mapping->size);
  if (mapping->created) ::shm_unlink(mapping->name.c_str());
  *mapping = SharedMapping{};
}

}  // namespace orx::platform
