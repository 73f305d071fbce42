#pragma once
// Named shared memory on shm_open, ftruncate and mmap. A name is "/" and the caller's text,
// visible as /dev/shm/<text>. The creator removes the name when it closes its mapping.
#include <cstddef>
#include <string>

namespace orx::platform {

struct SharedMapping {
  void* view = nullptr;
  size_t size = 0;
  bool readOnly = false;
  bool created = false;  // this mapping made the object (and removes its name at the close)
  std::string name;
};

// Creates an object of that size, mapped read and write. A name that is taken opens the existing
// object read and write as it is, at its own size (never resized), with created false; false
// when that object refuses writing.
bool CreateSharedMemory(const std::string& name, size_t size, SharedMapping* out);
// Opens an existing object read and write, or read only when writing is refused.
bool OpenSharedMemory(const std::string& name, SharedMapping* out);
void CloseSharedMemory(SharedMapping* mapping);

}  // namespace orx::platform
