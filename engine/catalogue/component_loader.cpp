#include "engine/catalogue/component_loader.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>

#include "engine/text/engine_paths.h"
#include "engine/text/engine_strings.h"
#include "engine/text/engine_trace.h"
#include "engine/catalogue/loader_lock.h"
#include "framework/qva_component.h"
#include "platform/host_sdk/utf16_text.h"
#include "platform/library_loader.h"
#include "platform/thread_text.h"

namespace {

// Tests and fuzzers: no library file is opened; registered built-in components still load.
std::atomic<bool> g_refuseLibraries{false};

using Lock = std::lock_guard<std::recursive_mutex>;

// Why this thread's last CompCreateByName found no component (see CompLastCreateFailure).
constinit thread_local orx::platform::ThreadText t_createFailure;

void NoteCreateFailure(const std::string& text) {
  if (!t_createFailure.Empty()) t_createFailure.Append("; ");
  t_createFailure.Append(text);
}

ActiveCompInfo g_entries[kActiveCompEntries];
uint32_t g_activeCount = 0;
std::string g_searchFolder;

void* AsPointer(auto function) { return reinterpret_cast<void*>(function); }

bool IsListSeparator(char c) { return c == ',' || c == ';'; }

// The tokens of a list separated by "," or ";", without surrounding white space; empty tokens
// are skipped.
std::vector<std::string> SplitList(std::string_view list) {
  std::vector<std::string> tokens;
  size_t i = 0;
  while (i < list.size()) {
    size_t end = i;
    while (end < list.size() && !IsListSeparator(list[end])) ++end;
    size_t first = i;
    size_t last = end;
    while (first < last && IsTextWhiteSpace(list[first])) ++first;
    while (last > first && IsTextWhiteSpace(list[last - 1])) --last;
    if (last > first) tokens.emplace_back(list.substr(first, last - first));
    i = end + 1;
  }
  return tokens;
}

// The file-name part of a library token (after its last "/" or "\").
std::string_view FileNamePart(std::string_view token) {
  const size_t cut = token.find_last_of("/\\");
  return cut == std::string_view::npos ? token : token.substr(cut + 1);
}

bool OwnerMatches(const ActiveCompInfo& entry, uintptr_t ownerId) {
  return entry.ownerId == 0 || entry.ownerId == ownerId;
}

ActiveCompInfo* FindEntry(const std::function<bool(const ActiveCompInfo&)>& match) {
  for (ActiveCompInfo& entry : g_entries) {
    if (entry.inUse && match(entry)) return &entry;
  }
  return nullptr;
}

ActiveCompInfo* FindLoaded(const char* name, uintptr_t ownerId) {
  return FindEntry([&](const ActiveCompInfo& e) {
    return OwnerMatches(e, ownerId) && StrCompareNoCase(e.name.c_str(), name, -1) == 0;
  });
}

ComponentInstance* FirstRemembered(const ActiveCompInfo& entry) {
  for (ComponentInstance* instance : entry.created) {
    if (instance != nullptr) return instance;
  }
  return nullptr;
}

void Remember(ActiveCompInfo& entry, ComponentInstance* instance) {
  auto empty = std::find(entry.created.begin(), entry.created.end(), nullptr);
  if (empty != entry.created.end()) *empty = instance;
  else entry.created.push_back(instance);
}

// The library files tried for a name outside the catalogue.
std::string MadeUpLibraries(const std::string& name) { return name + ".so," + name + ".dll"; }

// The row remembered for a name outside the catalogue. Its fields hold a cut copy of the name
// and the list; the files are tried from the whole list (MadeUpLibraries).
CatalogueEntry MadeUpRow(const std::string& name) {
  CatalogueEntry row{};
  row.id = kCatalogueBuiltInId;
  StrCopyN(row.name, name.c_str(), sizeof row.name - 1);
  StrCopyN(row.libraries, MadeUpLibraries(name).c_str(), sizeof row.libraries - 1);
  return row;
}

// True when another entry in use was loaded from the same library mapping (one file loaded for
// two owners that do not share entries).
bool LibraryHasOtherEntry(const ActiveCompInfo& entry) {
  if (entry.library == nullptr) return false;
  for (const ActiveCompInfo& other : g_entries) {
    if (&other != &entry && other.inUse && other.library == entry.library) return true;
  }
  return false;
}

// Gives up an entry: the library's release entry, the library itself, the table place. The
// release entry resets the library's own state, so it is called only when no other entry still
// uses that library: its instances would be forgotten by the library's next creation.
void ReleaseEntry(ActiveCompInfo& entry) {
  if (entry.registration.libRelease != nullptr && !LibraryHasOtherEntry(entry)) entry.registration.libRelease();
  if (entry.library != nullptr) QVAFreeLibrary(entry.library);
  if (g_activeCount > 0) --g_activeCount;
  entry = ActiveCompInfo{};
}

// A library entry that gave no instance is let go at once: kept, it would hold the library
// mapped and its place of the table until the process ends, since only the release of an
// instance ever frees an entry. A registered built-in component keeps its place.
void ReleaseIfNeverUsed(ActiveCompInfo& entry) {
  if (entry.library != nullptr && entry.refCount == 0) ReleaseEntry(entry);
}

// Creates the first component of a loaded entry and remembers it.
ComponentInstance* CreateFromEntry(ActiveCompInfo& entry) {
  if (entry.registration.create == nullptr) {
    NoteCreateFailure(std::string(entry.registration.name) + " has no QVACompCreate");
    ReleaseIfNeverUsed(entry);
    return nullptr;
  }
  QVAengine_Trace(nullptr, ENGINEDEBUG_FLAG_TRACE, "CompCreateByName(%s) pfCompCreate=%p\n", entry.row.name,
                  AsPointer(entry.registration.create));
  ComponentInstance* instance = nullptr;
  const QVAStatus created = entry.registration.create(nullptr, &instance);
  if (created != QVA_SUCCESS || instance == nullptr) {
    NoteCreateFailure(std::string(entry.row.name) + ": its create entry answered " + std::to_string(created));
    ReleaseIfNeverUsed(entry);
    return nullptr;
  }
  QVAengine_Trace(nullptr, ENGINEDEBUG_FLAG_TRACE, "CompCreateByName(%s) Create success: CompName=%s(%p)\n",
                  entry.row.name, CompShortName(instance).c_str(), static_cast<void*>(instance));
  Remember(entry, instance);
  ++entry.refCount;
  if (instance->interfaceVersion != QVA_INTERFACE_VERSION) {
    QVAengine_Trace(nullptr, ENGINEDEBUG_FLAG_ERROR,
                    "Warning: Component (%s) version mismatch: Engine=0x%08X Comp=0x%08X\n",
                    CompShortName(instance).c_str(),
                    QVA_INTERFACE_VERSION, instance->interfaceVersion);
  }
  return instance;
}

// Releases one remembered instance of the entry and forgets it; the entry goes with its last
// instance.
void ReleaseInstance(ActiveCompInfo& entry, ComponentInstance* instance) {
  if (entry.registration.release != nullptr) entry.registration.release(instance);
  std::replace(entry.created.begin(), entry.created.end(), instance, static_cast<ComponentInstance*>(nullptr));
  if (entry.refCount > 1) {
    --entry.refCount;
    return;
  }
  ReleaseEntry(entry);
}

// Opens the first library of the list that opens in one of the row's folders or the search
// folder; the error text worth reporting (one other than a missing file, when there is one) goes
// to *error.
void* OpenRowLibrary(const CatalogueEntry& row, const std::string& libraries, std::string* fileName,
                     std::string* error) {
  if (g_refuseLibraries.load()) {
    *error = "library files refused";
    return nullptr;
  }
  // The row's folders are a list; the search folder is one folder, whatever its name holds (an
  // installation under "a,b" or "a;b" is not two folders).
  std::vector<std::string> folderTokens = SplitList(row.path);
  if (!g_searchFolder.empty()) folderTokens.push_back(g_searchFolder);
  if (folderTokens.empty()) folderTokens.emplace_back();  // the loader's own search order
  for (const std::string& folder : folderTokens) {
    for (const std::string& token : SplitList(libraries)) {
      const std::string path = JoinPath(folder, FileNamePart(token));
      if (void* library = QVALoadLibrary(path.c_str())) {
        *fileName = path;
        return library;
      }
      const std::string reason = orx::platform::LastLibraryError();
      if (error->empty() || error->find("No such file") != std::string::npos) *error = reason;
    }
  }
  return nullptr;
}

// Why a row's library did not open, for CompLastCreateFailure: the system's reason for a file
// that is there and failed, else the files and the folders they were looked for in.
std::string OpenFailureText(const CatalogueEntry& row, const std::string& libraries, const std::string& error) {
  if (error.find("No such file") == std::string::npos) return error;
  std::string folders = row.path;
  if (!g_searchFolder.empty()) folders = folders.empty() ? g_searchFolder : folders + "," + g_searchFolder;
  return "none of " + libraries + " is in " + (folders.empty() ? "the library search path" : folders);
}

}  // namespace

std::string CompShortName(const ComponentInstance* instance) {
  if (instance == nullptr) return "(null)";
  return std::string(instance->shortName, strnlen(instance->shortName, sizeof instance->shortName));
}

std::recursive_mutex& LoaderMutex() {
  static std::recursive_mutex mutex;
  return mutex;
}

QVAStatus CompSetLibPath(const void* text, uint32_t kind) {
  std::string folder;
  if (text != nullptr) {
    if (kind == kLibPathUtf16) folder = orx::host_sdk::Utf16ToUtf8(static_cast<const char16_t*>(text));
    else if (kind == kLibPathUtf32) folder = orx::host_sdk::Utf32ToUtf8(static_cast<const char32_t*>(text));
    else folder = static_cast<const char*>(text);
  }
  Lock lock(LoaderMutex());
  g_searchFolder = std::move(folder);
  return QVA_SUCCESS;
}

QVAStatus CompGetLibPath(char* out, uint32_t outSize) {
  if (out == nullptr || outSize == 0) return QVA_ERR_BADARG;
  Lock lock(LoaderMutex());
  StrCopyN(out, g_searchFolder.c_str(), outSize - 1);
  return QVA_SUCCESS;
}

ActiveCompInfo* AllocActiveCompInfo() {
  Lock lock(LoaderMutex());
  for (uint32_t i = 0; i < kActiveCompEntries; ++i) {
    if (!g_entries[i].inUse) {
      QVAengine_Trace(nullptr, ENGINEDEBUG_FLAG_TRACE, "AllocActiveCompInfo() index=%d activecount=%d\n",
                      static_cast<int>(i), static_cast<int>(g_activeCount));
      return &g_entries[i];
    }
  }
  return nullptr;
}

namespace {

// CompLoad with the list of library files given apart from the row: a made-up row's list can be
// longer than the row's field holds. Call with the loader lock held.
ActiveCompInfo* LoadRow(const CatalogueEntry* row, const std::string& libraries, uintptr_t ownerId) {
  ActiveCompInfo* entry = AllocActiveCompInfo();
  if (entry == nullptr) {
    NoteCreateFailure(std::string(row->name) + ": all " + std::to_string(kActiveCompEntries) +
                      " places of the loader's table are taken");
    return nullptr;
  }
  std::string fileName;
  std::string error;
  void* library = OpenRowLibrary(*row, libraries, &fileName, &error);
  if (library == nullptr) {
    QVAengine_Trace(nullptr, ENGINEDEBUG_FLAG_ERROR, "ERROR - Failed to open Component library: %s (%s)\n",
                    libraries.c_str(), error.c_str());
    NoteCreateFailure(OpenFailureText(*row, libraries, error));
    return nullptr;
  }
  QVAengine_Trace(nullptr, ENGINEDEBUG_FLAG_TRACE, "CompLoad(%s) LibOpen(%s) success: hLib=%p\n", row->name,
                  fileName.c_str(), library);
  auto libInit = reinterpret_cast<QVACompLibInitFn>(QVAGetProcAddress(library, "QVACompLibInit"));
  if (libInit == nullptr) {
    QVAengine_Trace(nullptr, ENGINEDEBUG_FLAG_ERROR, "CompLoad(%s) LibInit(hLib=%p, %s) failed\n", row->name, library,
                    fileName.c_str());
    NoteCreateFailure(fileName + " has no QVACompLibInit");
    QVAFreeLibrary(library);
    return nullptr;
  }
  QVAengine_Trace(nullptr, ENGINEDEBUG_FLAG_TRACE, "CompLoad(%s) LibInit(hLib=%p, %s) success\n", row->name, library,
                  fileName.c_str());
  *entry = ActiveCompInfo{};
  entry->row = *row;
  entry->name = row->name;
  entry->ownerId = ownerId;
  entry->library = library;
  const std::string fileNamePart(FileNamePart(fileName));
  StrCopyN(entry->registration.name, fileNamePart.c_str(), sizeof entry->registration.name - 1);
  // Each library initialises itself on its first QVACompCreate, so LibInit is bound, not called.
  entry->registration.libInit = libInit;
  entry->registration.libRelease =
      reinterpret_cast<QVACompLibReleaseFn>(QVAGetProcAddress(library, "QVACompLibRelease"));
  entry->registration.create = reinterpret_cast<QVACompCreateFn>(QVAGetProcAddress(library, "QVACompCreate"));
  entry->registration.release = reinterpret_cast<QVACompReleaseFn>(QVAGetProcAddress(library, "QVACompRelease"));
  entry->inUse = 1;
  ++g_activeCount;
  return entry;
}

}  // namespace

ActiveCompInfo* CompLoad(const CatalogueEntry* row, uintptr_t ownerId) {
  if (row == nullptr) return nullptr;
  Lock lock(LoaderMutex());
  return LoadRow(row, row->libraries, ownerId);
}

ComponentInstance* CompCreateByName(const char* names, uintptr_t ownerId, uint32_t noReuse) {
  t_createFailure.Clear();
  if (names == nullptr) return nullptr;
  Lock lock(LoaderMutex());
  for (const std::string& name : SplitList(names)) {
    ActiveCompInfo* entry = noReuse ? nullptr : FindLoaded(name.c_str(), ownerId);
    if (entry != nullptr) {
      QVAengine_Trace(nullptr, ENGINEDEBUG_FLAG_TRACE, "CompCreateByName(%s) Already loaded: RefCount=%d(%p)\n",
                      entry->row.name, static_cast<int>(entry->refCount), static_cast<void*>(FirstRemembered(*entry)));
    } else if (const CatalogueEntry* row = CatalogueFindByName(name.c_str())) {
      QVAengine_Trace(nullptr, ENGINEDEBUG_FLAG_TRACE, "CompCreateByName(%s) CompLoad(Entry=%s)\n", name.c_str(),
                      row->name);
      entry = CompLoad(row, ownerId);
    } else {
      const CatalogueEntry madeUp = MadeUpRow(name);
      entry = LoadRow(&madeUp, MadeUpLibraries(name), ownerId);
      if (entry != nullptr) entry->name = name;  // the made-up row holds a cut name
    }
    if (entry != nullptr) {
      if (ComponentInstance* instance = CreateFromEntry(*entry)) {
        t_createFailure.Clear();
        return instance;
      }
      return nullptr;
    }
  }
  return nullptr;
}

std::string CompLastCreateFailure() { return t_createFailure.Str(); }

QVAStatus CompUnload(ComponentInstance* handle) {
  if (handle == nullptr) return QVA_ERR_NOTFOUND;
  Lock lock(LoaderMutex());
  ActiveCompInfo* entry = FindEntry([&](const ActiveCompInfo& e) {
    return std::find(e.created.begin(), e.created.end(), handle) != e.created.end();
  });
  if (entry == nullptr) return QVA_ERR_NOTFOUND;
  ReleaseInstance(*entry, handle);
  return QVA_SUCCESS;
}

uint32_t CompRegisterStatic(const StaticCompRecord* record, uintptr_t ownerId) {
  if (record == nullptr) return 0;
  const std::string name(record->name, strnlen(record->name, sizeof record->name - 1));
  Lock lock(LoaderMutex());
  if (FindEntry([&](const ActiveCompInfo& e) {
        return e.ownerId == ownerId && StrCompareNoCase(e.name.c_str(), name.c_str(), -1) == 0;
      }) != nullptr) {
    return 1;
  }
  ActiveCompInfo* entry = AllocActiveCompInfo();
  if (entry == nullptr) return 0;
  *entry = ActiveCompInfo{};
  StrCopyN(entry->row.name, name.c_str(), sizeof entry->row.name - 1);
  entry->name = name;
  entry->registration = *record;
  entry->registration.name[sizeof entry->registration.name - 1] = '\0';
  if (record->libInit == nullptr && record->create == nullptr) return 0;
  entry->ownerId = ownerId;
  entry->inUse = 1;
  ++g_activeCount;
  return 0;
}

ComponentInstance* CompFindCreated(const char* name, uintptr_t ownerId) {
  if (name == nullptr) return nullptr;
  Lock lock(LoaderMutex());
  const ActiveCompInfo* entry = FindLoaded(name, ownerId);
  return entry != nullptr ? FirstRemembered(*entry) : nullptr;
}

std::optional<ActiveCompInfo> CompFindLoaded(const char* name, uintptr_t ownerId) {
  if (name == nullptr) return std::nullopt;
  Lock lock(LoaderMutex());
  const ActiveCompInfo* entry = FindLoaded(name, ownerId);
  if (entry == nullptr) return std::nullopt;
  return *entry;
}

uint32_t CompGetActiveCount() {
  Lock lock(LoaderMutex());
  return g_activeCount;
}

void ActiveCompClearAll() {
  Lock lock(LoaderMutex());
  for (ActiveCompInfo& entry : g_entries) entry = ActiveCompInfo{};
  g_activeCount = 0;
}

void CompUnloadAll() {
  Lock lock(LoaderMutex());
  // Every entry in use, wherever it sits in the table, with its instances released first: a
  // library must not be unmapped under a live instance's worker thread.
  for (ActiveCompInfo& entry : g_entries) {
    if (!entry.inUse) continue;
    for (ComponentInstance* instance : entry.created) {
      if (instance != nullptr && entry.registration.release != nullptr) entry.registration.release(instance);
    }
    ReleaseEntry(entry);
  }
  g_activeCount = 0;
}

ComponentInstance* CompLoadById(uint32_t id, uintptr_t ownerId, uint32_t noReuse) {
  Lock lock(LoaderMutex());
  ActiveCompInfo* entry =
      noReuse ? nullptr : FindEntry([&](const ActiveCompInfo& e) { return OwnerMatches(e, ownerId) && e.row.id == id; });
  if (entry != nullptr) {
    if (ComponentInstance* instance = FirstRemembered(*entry)) return instance;
  } else {
    entry = CompLoad(CatalogueFindById(id), ownerId);
    if (entry == nullptr) return nullptr;
  }
  return CreateFromEntry(*entry);
}

QVAStatus CompUnloadById(uint32_t id, uintptr_t ownerId) {
  Lock lock(LoaderMutex());
  ActiveCompInfo* entry = FindEntry([&](const ActiveCompInfo& e) {
    return OwnerMatches(e, ownerId) && e.row.id == id && FirstRemembered(e) != nullptr;
  });
  return entry != nullptr ? CompUnload(FirstRemembered(*entry)) : QVA_ERR_NOTFOUND;
}

QVAStatus CompUnloadByName(const char* name, uintptr_t ownerId) {
  if (name == nullptr) return QVA_ERR_NOTFOUND;
  Lock lock(LoaderMutex());
  ActiveCompInfo* entry = FindEntry([&](const ActiveCompInfo& e) {
    return OwnerMatches(e, ownerId) && StrCompareNoCase(e.name.c_str(), name, -1) == 0 && FirstRemembered(e) != nullptr;
  });
  return entry != nullptr ? CompUnload(FirstRemembered(*entry)) : QVA_ERR_NOTFOUND;
}

void CompRefuseLibraryFiles(bool refuse) { g_refuseLibraries = refuse; }
