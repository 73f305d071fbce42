/*
 * Wraps dlopen, dlsym and dlclose so that each leaves its outcome in one per-thread text: a
 * failure stores a message, a success empties it, and LastLibraryError reads it back.
 */
#include "platform/library_loader.h"

#include <dlfcn.h>

#include "platform/thread_text.h"

namespace orx::platform {
namespace {
constinit thread_local ThreadText t_lastError;

void KeepError(const char* fallback) {
  // Reading dlerror also clears it, so its answer is taken once and then tested.
  const char* e = dlerror();
  t_lastError.Assign(e ? e : fallback);
}
}  // namespace

void* LoadLibrary(const char* path) {
  if (path == nullptr || *path == '\0') {
    t_lastError.Assign("no library name given");
    return nullptr;
  }
  dlerror();
  void* handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) KeepError("dlopen failed");
  else t_lastError.Clear();
  return handle;
}

void* GetLibrarySymbol(void* library, const char* name) {
  if (library == nullptr || name == nullptr) {
    t_lastError.Assign("no library or symbol name given");
    return nullptr;
  }
  // Drops any stale error first: a symbol whose value is null makes dlsym answer null without
  // setting one.
  dlerror();
  void* symbol = dlsym(library, name);
  if (symbol == nullptr) KeepError("symbol not found");
  else t_lastError.Clear();
  return symbol;
}

bool FreeLibrary(void* library) {
  if (library == nullptr) {
    t_lastError.Assign("no library given");
    return false;
  }
  if (dlclose(library) != 0) {
    KeepError("dlclose failed");
    return false;
  }
  t_lastError.Clear();
  return true;
}

std::string LastLibraryError() { return t_lastError.Str(); }

}  // namespace orx::platform
