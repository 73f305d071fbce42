#pragma once
// An exclusive lock on a folder, held for the object's life: writers that replace or move files
// in one folder take turns, whatever names lead them there, and no lock file is left behind.
#include <string>

namespace orx::platform {

class FolderLock {
 public:
  // Waits for the lock on `folder` ("" is the working folder). A folder that cannot be opened
  // gives no lock (held() false): the caller goes on without turns.
  explicit FolderLock(const std::string& folder);
  ~FolderLock();
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

}  // namespace orx::platform
