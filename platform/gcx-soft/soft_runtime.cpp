/*
 * Emulates a GPU runtime and its IL compiler on the host, with handles kept in one table guarded
 * by one mutex. Text goes through ClCompile to an object, ClLink to an image and ModuleLoad to a
 * module, whose "main" function and symbol names are then looked up. Resources become usable in a
 * context through CtxGetMem, are tied to symbols by CtxSetMem, and are gathered by Bind when a run
 * starts. Runs and copies execute synchronously outside the mutex, holding shared pointers so that
 * handles may be freed meanwhile. Failures return a code and leave their text in a thread-local
 * slot, one for the runtime and one for the compiler.
 */
#include "platform/gcx-soft/soft_runtime.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <optional>
#include <vector>

#include "platform/gcx-soft/gcx_soft_codes.h"
#include "platform/gcx-soft/il_disassembler.h"
#include "platform/gcx-soft/il_interpreter.h"
#include "platform/gcx-soft/il_program.h"
#include "platform/gcx-soft/texel_format.h"
#include "platform/thread_text.h"

namespace orx::gcxsoft {
namespace {

// Each thread has its own pair of slots, so Fail needs no lock. A successful call does not clear
// them: the text of the last failure on the thread stays until the next one.
constinit thread_local platform::ThreadText t_runtimeError;
constinit thread_local platform::ThreadText t_compilerError;

constexpr uint32_t kMaxDimension = 16384;
// The figure the device queries report. NewResource does not count allocations against it.
constexpr uint32_t kMemoryMB = 1024;
// The image bytes: this tag, then the program text.
constexpr char kImageTag[8] = {'O', 'R', 'X', 'G', 'C', 'X', 'S', '1'};

// Stores the text and hands the code back, so that a caller can record and return a failure in one
// statement. The slot decides whether RuntimeErrorText or CompilerErrorText shows it.
GcxResult Fail(platform::ThreadText& slot, GcxResult code, const std::string& text) {
  slot.Assign(text);
  return code;
}

// The kind fixes the C++ type behind an entry's void pointer: uint32_t for a device, Resource,
// Context, shared_ptr<Resource> for a memory, Module for both a module and a function, Name, and
// Program for both an object and an image. Add and Find must agree on this pairing.
enum class Kind : uint8_t { kDevice, kResource, kContext, kMemory, kModule, kFunction, kName, kObject, kImage };

// Storage is either allocated by NewResource (owned) or lent by the caller, who must then keep it
// valid while the resource is in use. Handle it only through shared_ptr: a copy of an owning
// Resource would free the same data twice.
struct Resource {
  const TexelFormat* format = nullptr;
  uint32_t formatCode = 0;
  // Width, height and pitch are all in elements, not bytes; pitch is the distance between the
  // starts of two rows and is at least the width.
  uint32_t width = 0, height = 0, pitch = 0;
  bool twoD = true;
  uint8_t* data = nullptr;
  bool owned = false;
  ~Resource() {
    if (owned) std::free(data);
  }
  // Includes the row padding, so it can exceed width * height * element size. The product is taken
  // in size_t because a 16384 by 16384 plane of 16-byte elements is 4 GiB, one more than 32 bits
  // can hold.
  size_t Bytes() const { return size_t{pitch} * height * format->ElementBytes(); }
  Surface AsSurface() const { return Surface{format, data, width, height, pitch}; }
};

// Serves for compiled objects and linked images alike. The decoded form is immutable and shared
// with modules and runs; the text is kept because it is what ClImageWrite puts out.
struct Program {
  std::shared_ptr<const IlProgram> program;
  std::string text;
};

// The function and name ids are remembered here so that asking again gives the same handle. They
// are plain ids, not pointers, so a function entry that points back at its module makes no
// reference cycle.
struct Module {
  std::shared_ptr<const IlProgram> program;
  gcx::GcxFunction function = 0;
  std::map<std::string, gcx::GcxName> names;
};

// What a name handle stands for: a symbol of a module.
struct Name {
  // The index is the digit of the symbol, 3 for "i3", and 0 for "cb0" and "g[]".
  IlSymbolKind kind;
  uint32_t index;
};

// Bindings are keyed by symbol kind and index, not by module, so what was bound through one
// module's name also serves another program in the same context that declares the same symbol.
// They hold memory ids rather than pointers, so releasing a memory ends its binding.
struct Context {
  uint32_t device = 0;
  bool fetch4[2] = {false, false};
  // Bound memory ids by symbol.
  std::map<std::pair<IlSymbolKind, uint32_t>, uint32_t> bound;
};

// The shared_ptr<void> still runs the right destructor, since the deleter was fixed when the
// object was made. Erasing the entry drops only the table's reference; a run in progress may hold
// another.
struct Entry {
  Kind kind;
  uint32_t owner;  // the context (memories, modules) or module (functions, names); 0 = none
  std::shared_ptr<void> object;
};

}  // namespace

// Rounds the width up to kPitchAlign elements, then the row up to kAddressAlign bytes, and returns
// the result in elements. The masks need both alignments to be powers of two, and the 64-bit masks
// widen the sums so that they cannot wrap. With alignments of 64 and 256, for instance, a width of
// 70 at 1 byte per element becomes 128 elements, then 256 bytes, so the pitch is 256.
uint32_t AlignedPitch(uint32_t width, uint32_t elementBytes) {
  uint64_t pa = kPitchAlign - 1, ba = kAddressAlign - 1;
  uint64_t rowBytes = ((((width + pa) & ~pa) * elementBytes) + ba) & ~ba;
  return static_cast<uint32_t>(rowBytes / elementBytes);
}

// Must be read on the thread whose call failed, as another thread sees its own slot.
const char* RuntimeErrorText() { return t_runtimeError.CStr(); }
const char* CompilerErrorText() { return t_compilerError.CStr(); }

// None of these methods takes the lock: the public methods hold it around each call. The mutex is
// not recursive, so locking in here as well would deadlock.
struct SoftCore::Impl {
  std::mutex lock;
  std::unordered_map<uint32_t, Entry> table;
  uint32_t nextId = 1;
  int initCount = 0;
  uint32_t deviceCount = 1;

  uint32_t Add(Kind kind, uint32_t owner, std::shared_ptr<void> object) {
    uint32_t id = nextId++;
    // Id 0 is kept free because it stands for "no owner", "unbind" and "no event" elsewhere. After
    // 4294967295 the counter wraps to 0 and is moved on to 1.
    if (nextId == 0) nextId = 1;
    table[id] = Entry{kind, owner, std::move(object)};
    return id;
  }

  // Events hold nothing (every run is done when it returns): an id from the same sequence.
  uint32_t NewEvent() {
    uint32_t id = nextId++;
    if (nextId == 0) nextId = 1;
    return id;
  }

  // The program of a function of a module the context loaded.
  std::shared_ptr<Module> FindFunction(uint32_t function, uint32_t context) {
    // Ownership is checked through two steps, because a function's owner is its module and the
    // module's owner is the context. If function 7 belongs to module 5 and module 5 to context 3,
    // the call succeeds for context 3 and gives null for any other.
    auto m = Find<Module>(function, Kind::kFunction);
    if (!m) return nullptr;
    auto owner = table.find(table.at(function).owner);
    return owner != table.end() && owner->second.owner == context ? m : nullptr;
  }

  // Returns null for id 0, an unknown id, the wrong kind or the wrong owner. An owner of 0 means
  // that the owner is not checked, not that the entry must have none. The cast is unchecked, so T
  // has to be the type that belongs to the kind.
  template <typename T>
  std::shared_ptr<T> Find(uint32_t id, Kind kind, uint32_t owner = 0) {
    auto it = table.find(id);
    if (id == 0 || it == table.end() || it->second.kind != kind) return nullptr;
    if (owner != 0 && it->second.owner != owner) return nullptr;
    return std::static_pointer_cast<T>(it->second.object);
  }

  // Removes an id and everything it owns (a context's memories and modules, a module's
  // functions and names).
  void Remove(uint32_t id) {
    // The id must be a live, nonzero one: 0 is the owner of all top-level entries, and removing it
    // would take them all. Callers make sure of this with Find first.
    table.erase(id);
    // The keys are collected before any is removed, since erasing during the walk would invalidate
    // the iterator. Each is then removed recursively: destroying a context takes its modules, and
    // through them their functions and names.
    std::vector<uint32_t> owned;
    for (const auto& [key, entry] : table)
      if (entry.owner == id) owned.push_back(key);
    for (uint32_t key : owned) Remove(key);
  }

  // Writes to the runtime slot, which is why the compiler entry points build their own message for
  // a bad handle.
  GcxResult Invalid(const char* what, uint32_t id) {
    return Fail(t_runtimeError, kGcxSoftInvalidHandle, std::string("invalid ") + what + " handle " + std::to_string(id));
  }

  // The shared path of all three resource calls. Null memory means allocate zeroed storage here;
  // otherwise the caller's memory is used in place and never freed. The handle is written only on
  // success, and an early return frees nothing because owned is set last.
  GcxResult NewResource(gcx::GcxResource* out, uint32_t width, uint32_t height, bool twoD, uint32_t format,
                        void* memory, uint32_t size) {
    const TexelFormat* f = FindTexelFormat(format);
    if (out == nullptr) return Fail(t_runtimeError, kGcxSoftInvalidArgument, "null resource pointer");
    if (f == nullptr) return Fail(t_runtimeError, kGcxSoftInvalidArgument, "unknown format " + std::to_string(format));
    // A 2-D resource may be 16384 elements wide, a 1-D one 64 times that, 1048576. Height is
    // limited to 16384 for both.
    if (width == 0 || height == 0 || width > kMaxDimension * (twoD ? 1 : 64) || height > kMaxDimension)
      return Fail(t_runtimeError, kGcxSoftInvalidArgument, "size out of range");
    auto r = std::make_shared<Resource>();
    r->format = f;
    r->formatCode = format;
    r->width = width;
    r->height = height;
    r->twoD = twoD;
    // Only 2-D rows are padded. A 1-D resource is packed, with its pitch equal to its width.
    r->pitch = twoD ? AlignedPitch(width, f->ElementBytes()) : width;
    if (memory != nullptr) {
      // The caller's memory has to cover the padded rows, not just the visible width, because
      // programs and copies step through it by pitch.
      if (size < r->Bytes())
        return Fail(t_runtimeError, kGcxSoftInvalidArgument,
                    "caller memory of " + std::to_string(size) + " bytes is smaller than " + std::to_string(r->Bytes()));
      r->data = static_cast<uint8_t*>(memory);
    } else {
      // std::aligned_alloc wants a size that is a multiple of the alignment, so the byte count is
      // rounded up. With an alignment of 256, 1000 bytes would become 1024.
      size_t bytes = (r->Bytes() + kAddressAlign - 1) / kAddressAlign * kAddressAlign;
      r->data = static_cast<uint8_t*>(std::aligned_alloc(kAddressAlign, bytes));
      if (r->data == nullptr) return Fail(t_runtimeError, kGcxSoftOutOfMemory, "out of memory");
      std::memset(r->data, 0, bytes);
      r->owned = true;
    }
    *out = Add(Kind::kResource, 0, std::move(r));
    return 0;
  }

  // The run's bindings, or a refusal when a declared symbol is unbound or does not fit.
  GcxResult Bind(const IlProgram& program, const Context& ctx, RunBindings& b,
                 std::vector<std::shared_ptr<Resource>>& keep) {
    // Goes from symbol to memory id to resource. A memory released after it was bound is no longer
    // in the table, so its symbol counts as unbound here rather than reaching old storage.
    auto bound = [&](IlSymbolKind kind, uint32_t index) -> std::shared_ptr<Resource> {
      auto it = ctx.bound.find({kind, index});
      if (it == ctx.bound.end()) return nullptr;
      auto memory = Find<std::shared_ptr<Resource>>(it->second, Kind::kMemory);
      return memory ? *memory : nullptr;
    };
    // Binding problems give kGcxSoftNotReady, apart from the invalid-argument code, since the call
    // itself is well formed and the context's state is what falls short.
    auto refuse = [](const std::string& what) {
      return Fail(t_runtimeError, kGcxSoftNotReady, what);
    };
    // Bit n of the mask stands for symbol i<n>: a mask of 5 asks for i0 and i2 and passes over the
    // rest. Bindings the program does not declare are ignored, so leftovers from an earlier
    // program do no harm. Each resource used is added to keep, because the surfaces carry only raw
    // pointers.
    for (uint32_t n = 0; n < 8; ++n) {
      if (!(program.inputMask & (1u << n))) continue;
      auto r = bound(IlSymbolKind::kInput, n);
      if (!r) return refuse("input i" + std::to_string(n) + " is not bound");
      b.inputs[n] = r->AsSurface();
      keep.push_back(r);
    }
    for (uint32_t n = 0; n < 4; ++n) {
      if (!(program.outputMask & (1u << n))) continue;
      auto r = bound(IlSymbolKind::kOutput, n);
      if (!r) return refuse("output o" + std::to_string(n) + " is not bound");
      b.outputs[n] = r->AsSurface();
      keep.push_back(r);
    }
    // Each constant takes 16 bytes, so a program that declares 10 needs at least 160. The size is
    // compared here because b.constants is a bare pointer that carries no length.
    if (program.constantCount > 0) {
      auto r = bound(IlSymbolKind::kConstants, 0);
      if (!r) return refuse("cb0 is not bound");
      if (r->Bytes() < size_t{program.constantCount} * 16) return refuse("cb0 is smaller than the program declares");
      b.constants = r->data;
      keep.push_back(r);
    }
    if (program.usesGlobal) {
      auto r = bound(IlSymbolKind::kGlobal, 0);
      if (!r) return refuse("g[] is not bound");
      b.global = r->AsSurface();
      keep.push_back(r);
    }
    // Copied by value, so a later CtxSetSamplerParameter does not affect a run already under way.
    b.fetch4[0] = ctx.fetch4[0];
    b.fetch4[1] = ctx.fetch4[1];
    return 0;
  }
};

SoftCore::SoftCore() : impl_(std::make_unique<Impl>()) {}
SoftCore::~SoftCore() = default;

// Counts every handle in the table, functions and names included. Events are not counted, as they
// have no entry.
size_t SoftCore::LiveObjects() {
  std::lock_guard<std::mutex> hold(impl_->lock);
  return impl_->table.size();
}

// Calls nest, and only the one that raises the count from 0 reads the environment. A value outside
// 1 to kMaxDevices, or text that strtol reads as 0, leaves one device.
GcxResult SoftCore::Init() {
  std::lock_guard<std::mutex> hold(impl_->lock);
  if (impl_->initCount++ == 0) {
    impl_->deviceCount = 1;
    if (const char* text = std::getenv("ORX_GCX_SOFT_DEVICES")) {
      long n = std::strtol(text, nullptr, 10);
      if (n >= 1 && n <= static_cast<long>(kMaxDevices)) impl_->deviceCount = static_cast<uint32_t>(n);
    }
  }
  return 0;
}

GcxResult SoftCore::GetVersion(int32_t* major, int32_t* minor, int32_t* build) {
  if (!major || !minor || !build) return Fail(t_runtimeError, kGcxSoftInvalidArgument, "null version pointer");
  *major = kVersionMajor, *minor = kVersionMinor, *build = kVersionBuild;
  return 0;
}

// Only lowers the count; handles stay in the table until they are freed one by one. One call is
// needed for each Init.
GcxResult SoftCore::Shutdown() {
  std::lock_guard<std::mutex> hold(impl_->lock);
  if (impl_->initCount == 0) return Fail(t_runtimeError, kGcxSoftFailed, "gcxShutdown without gcxInit");
  --impl_->initCount;
  return 0;
}

GcxResult SoftCore::DeviceGetCount(uint32_t* count) {
  std::lock_guard<std::mutex> hold(impl_->lock);
  if (count == nullptr) return Fail(t_runtimeError, kGcxSoftInvalidArgument, "null count pointer");
  if (impl_->initCount == 0) return Fail(t_runtimeError, kGcxSoftFailed, "the runtime is not initialised");
  *count = impl_->deviceCount;
  return 0;
}

GcxResult SoftCore::DeviceGetInfo(gcx::GcxDeviceInfo* info, uint32_t ordinal) {
  std::lock_guard<std::mutex> hold(impl_->lock);
  if (info == nullptr || ordinal >= impl_->deviceCount)
    return Fail(t_runtimeError, kGcxSoftInvalidArgument, "no device " + std::to_string(ordinal));
  *info = gcx::GcxDeviceInfo{kDeviceTarget, {0, 0, 0}};
  return 0;
}

GcxResult SoftCore::DeviceGetAttribs(gcx::GcxDeviceAttribs* attribs, uint32_t ordinal) {
  std::lock_guard<std::mutex> hold(impl_->lock);
  if (attribs == nullptr || ordinal >= impl_->deviceCount)
    return Fail(t_runtimeError, kGcxSoftInvalidArgument, "no device " + std::to_string(ordinal));
  // The caller states how large its record is, and that is read before anything is written.
  // Callers built with a shorter record are served too and get just its leading bytes.
  uint32_t size = attribs->size;
  if (size < 4 || size > sizeof(gcx::GcxDeviceAttribs))
    return Fail(t_runtimeError, kGcxSoftInvalidArgument, "attribute record size " + std::to_string(size));
  gcx::GcxDeviceAttribs full{};
  // Keeps the caller's own size in the record, since the copy below overwrites that field as well.
  full.size = size;
  full.target = kDeviceTarget;
  full.gpuMemMB = kMemoryMB;
  full.uncachedMemMB = kMemoryMB / 2;
  full.cpuMemMB = kMemoryMB / 2;
  full.engineClockMHz = 750;
  full.memoryClockMHz = 900;
  full.wavefrontSize = 64;
  full.simdCount = 10;
  full.doublePrecision = 1;
  full.ldsSize = 32768;
  full.gdsSize = 0;
  full.globalGprs = 0;
  full.computeShader = 1;
  full.memExport = 1;
  full.pitchAlign = kPitchAlign;
  full.addrAlign = kAddressAlign;
  // Never more than the caller's record holds.
  std::memcpy(attribs, &full, size);
  return 0;
}

GcxResult SoftCore::DeviceGetStatus(gcx::GcxDeviceStatus* status, gcx::GcxDevice device) {
  std::lock_guard<std::mutex> hold(impl_->lock);
  if (!impl_->Find<uint32_t>(device, Kind::kDevice)) return impl_->Invalid("device", device);
  // Unlike the attributes, this record must match in size exactly, as the whole struct is
  // assigned.
  if (status == nullptr || status->size != sizeof(gcx::GcxDeviceStatus))
    return Fail(t_runtimeError, kGcxSoftInvalidArgument, "status record size must be 16");
  *status = gcx::GcxDeviceStatus{16, kMemoryMB, kMemoryMB / 2, kMemoryMB / 2};
  return 0;
}

// The entry holds the ordinal, and each call makes a new handle, so one device can be open several
// times and each handle is closed on its own.
GcxResult SoftCore::DeviceOpen(gcx::GcxDevice* device, uint32_t ordinal) {
  std::lock_guard<std::mutex> hold(impl_->lock);
  if (device == nullptr) return Fail(t_runtimeError, kGcxSoftInvalidArgument, "null device pointer");
  if (impl_->initCount == 0) return Fail(t_runtimeError, kGcxSoftFailed, "the runtime is not initialised");
  if (ordinal >= impl_->deviceCount) return Fail(t_runtimeError, kGcxSoftInvalidArgument, "no device " + std::to_string(ordinal));
  *device = impl_->Add(Kind::kDevice, 0, std::make_shared<uint32_t>(ordinal));
  return 0;
}

GcxResult SoftCore::DeviceClose(gcx::GcxDevice device) {
  std::lock_guard<std::mutex> hold(impl_->lock);
  if (!impl_->Find<uint32_t>(device, Kind::kDevice)) return impl_->Invalid("device", device);
  // A plain erase is enough, because no entry names a device as its owner. Contexts and resources
  // made with the device remain.
  impl_->table.erase(device);
  return 0;
}

// The devices are only checked for being open; the resource is not tied to them. NewResource gets
// null memory, which makes it allocate.
GcxResult SoftCore::ResAlloc2D(gcx::GcxResource* resource, const gcx::GcxDevice* devices, uint32_t deviceCount,
                               uint32_t width, uint32_t height, uint32_t format) {
  std::lock_guard<std::mutex> hold(impl_->lock);
  if (devices == nullptr || deviceCount == 0) return Fail(t_runtimeError, kGcxSoftInvalidArgument, "no device");
  for (uint32_t i = 0; i < deviceCount; ++i)
    if (!impl_->Find<uint32_t>(devices[i], Kind::kDevice)) return impl_->Invalid("device", devices[i]);
  return impl_->NewResource(resource, width, height, true, format, nullptr, 0);
}

GcxResult SoftCore::ResAlloc1D(gcx::GcxResource* resource, const gcx::GcxDevice* devices, uint32_t deviceCount,
                               uint32_t width, uint32_t format) {
  std::lock_guard<std::mutex> hold(impl_->lock);
  if (devices == nullptr || deviceCount == 0) return Fail(t_runtimeError, kGcxSoftInvalidArgument, "no device");
  for (uint32_t i = 0; i < deviceCount; ++i)
    if (!impl_->Find<uint32_t>(devices[i], Kind::kDevice)) return impl_->Invalid("device", devices[i]);
  return impl_->NewResource(resource, width, 1, false, format, nullptr, 0);
}

GcxResult SoftCore::ResCreate(gcx::GcxResource* resource, gcx::GcxDevice device, void* memory, uint32_t width,
                              uint32_t height, bool twoD, uint32_t format, uint32_t size) {
  std::lock_guard<std::mutex> hold(impl_->lock);
  if (!impl_->Find<uint32_t>(device, Kind::kDevice)) return impl_->Invalid("device", device);
  // Null has to be refused here, since NewResource would take it as a request to allocate.
  if (memory == nullptr) return Fail(t_runtimeError, kGcxSoftInvalidArgument, "null memory");
  return impl_->NewResource(resource, width, height, twoD, format, memory, size);
}

GcxResult SoftCore::ResFree(gcx::GcxResource resource) {
  std::lock_guard<std::mutex> hold(impl_->lock);
  if (!impl_->Find<Resource>(resource, Kind::kResource)) return impl_->Invalid("resource", resource);
  // Memory handles that still name the resource keep its storage alive until released.
  impl_->table.erase(resource);
  return 0;
}

// The pitch is handed out in elements, so the caller multiplies by the element size to step a row
// in bytes. Mapping copies nothing and keeps no state, and programs work on this same storage.
GcxResult SoftCore::ResMap(void** address, uint32_t* pitch, gcx::GcxResource resource) {
  std::lock_guard<std::mutex> hold(impl_->lock);
  auto r = impl_->Find<Resource>(resource, Kind::kResource);
  if (!r) return impl_->Invalid("resource", resource);
  if (address == nullptr || pitch == nullptr) return Fail(t_runtimeError, kGcxSoftInvalidArgument, "null pointer");
  // The storage never moves: the address stays good after the unmap, for the resource's life.
  *address = r->data;
  *pitch = r->pitch;
  return 0;
}

// There is nothing to undo after ResMap, so only the handle is checked.
GcxResult SoftCore::ResUnmap(gcx::GcxResource resource) {
  std::lock_guard<std::mutex> hold(impl_->lock);
  if (!impl_->Find<Resource>(resource, Kind::kResource)) return impl_->Invalid("resource", resource);
  return 0;
}

GcxResult SoftCore::CtxCreate(gcx::GcxContext* context, gcx::GcxDevice device) {
  std::lock_guard<std::mutex> hold(impl_->lock);
  if (context == nullptr) return Fail(t_runtimeError, kGcxSoftInvalidArgument, "null context pointer");
  if (!impl_->Find<uint32_t>(device, Kind::kDevice)) return impl_->Invalid("device", device);
  auto ctx = std::make_shared<Context>();
  ctx->device = device;
  *context = impl_->Add(Kind::kContext, 0, std::move(ctx));
  return 0;
}

GcxResult SoftCore::CtxDestroy(gcx::GcxContext context) {
  std::lock_guard<std::mutex> hold(impl_->lock);
  if (!impl_->Find<Context>(context, Kind::kContext)) return impl_->Invalid("context", context);
  // Remove rather than erase, so that the context's memories and modules, with their functions and
  // names, go too.
  impl_->Remove(context);
  return 0;
}

// Each call makes a new handle with its own reference to the resource, owned by the context. The
// resource therefore outlives ResFree until the memory is released or the context destroyed.
GcxResult SoftCore::CtxGetMem(gcx::GcxMemory* memory, gcx::GcxContext context, gcx::GcxResource resource) {
  std::lock_guard<std::mutex> hold(impl_->lock);
  if (memory == nullptr) return Fail(t_runtimeError, kGcxSoftInvalidArgument, "null memory pointer");
  if (!impl_->Find<Context>(context, Kind::kContext)) return impl_->Invalid("context", context);
  auto r = impl_->Find<Resource>(resource, Kind::kResource);
  if (!r) return impl_->Invalid("resource", resource);
  *memory = impl_->Add(Kind::kMemory, context, std::make_shared<std::shared_ptr<Resource>>(r));
  return 0;
}

GcxResult SoftCore::CtxReleaseMem(gcx::GcxContext context, gcx::GcxMemory memory) {
  std::lock_guard<std::mutex> hold(impl_->lock);
  if (!impl_->Find<Context>(context, Kind::kContext)) return impl_->Invalid("context", context);
  if (!impl_->Find<std::shared_ptr<Resource>>(memory, Kind::kMemory, context)) return impl_->Invalid("memory", memory);
  impl_->table.erase(memory);
  return 0;
}

GcxResult SoftCore::CtxSetMem(gcx::GcxContext context, gcx::GcxName name, gcx::GcxMemory memory) {
  std::lock_guard<std::mutex> hold(impl_->lock);
  auto ctx = impl_->Find<Context>(context, Kind::kContext);
  if (!ctx) return impl_->Invalid("context", context);
  auto symbol = impl_->Find<Name>(name, Kind::kName);
  if (!symbol) return impl_->Invalid("name", name);
  auto key = std::make_pair(symbol->kind, symbol->index);
  // Memory 0 unbinds the symbol. Unbinding one that was not bound also succeeds.
  if (memory == 0) {
    ctx->bound.erase(key);
    return 0;
  }
  auto m = impl_->Find<std::shared_ptr<Resource>>(memory, Kind::kMemory, context);
  if (!m) return impl_->Invalid("memory", memory);
  // Constants and the global buffer may be 1-D or 2-D; inputs and outputs must be 2-D. Checking
  // this at binding time spares Bind from doing so at each run.
  if (symbol->kind != IlSymbolKind::kConstants && symbol->kind != IlSymbolKind::kGlobal && !(*m)->twoD)
    return Fail(t_runtimeError, kGcxSoftInvalidArgument, "inputs and outputs need a 2-D resource");
  ctx->bound[key] = memory;
  return 0;
}

GcxResult SoftCore::CtxSetSamplerParameter(gcx::GcxContext context, gcx::GcxName sampler, uint32_t parameter,
                                           const void* value) {
  std::lock_guard<std::mutex> hold(impl_->lock);
  auto ctx = impl_->Find<Context>(context, Kind::kContext);
  if (!ctx) return impl_->Invalid("context", context);
  // Here the name is the sampler number itself, 0 or 1, and not a handle from the table. It also
  // indexes fetch4, so the limit must hold before the write.
  if (sampler > 1 || parameter != gcx::GCX_SAMPLER_PARAM_FETCH4 || value == nullptr)
    return Fail(t_runtimeError, kGcxSoftInvalidArgument, "only the fetch-4 parameter of sampler 0 or 1");
  uint32_t word;
  // Copied bytewise because the value arrives as an untyped pointer that may not be aligned. It
  // must point to at least 4 readable bytes; any nonzero word turns the parameter on.
  std::memcpy(&word, value, 4);
  ctx->fetch4[sampler] = word != 0;
  return 0;
}

namespace {

struct RunRequest {
  std::shared_ptr<const IlProgram> program;
  RunBindings bindings;
  std::vector<std::shared_ptr<Resource>> keep;  // the storage stays alive during the run
};

}  // namespace

// Works in three stages: check and bind under the lock, run without it, then lock again to issue
// the event. Other threads can use the core during a long run. The event is set to 0 before the
// run, so a run that fails leaves an id that CtxIsEventDone refuses.
GcxResult SoftCore::CtxRunProgram(gcx::GcxEvent* event, gcx::GcxContext context, gcx::GcxFunction function,
                                  const gcx::GcxDomain* domain) {
  RunRequest run;
  {
    std::lock_guard<std::mutex> hold(impl_->lock);
    auto ctx = impl_->Find<Context>(context, Kind::kContext);
    if (!ctx) return impl_->Invalid("context", context);
    auto fn = impl_->FindFunction(function, context);
    if (!fn) return impl_->Invalid("function", function);
    if (event == nullptr || domain == nullptr) return Fail(t_runtimeError, kGcxSoftInvalidArgument, "null pointer");
    run.program = fn->program;
    if (run.program->shader != IlShader::kPixel)
      return Fail(t_runtimeError, kGcxSoftInvalidArgument, "a compute program runs with gcxCtxRunProgramGrid");
    if (GcxResult r = impl_->Bind(*run.program, *ctx, run.bindings, run.keep)) return r;
    if (domain->width > kMaxDimension || domain->height > kMaxDimension)
      return Fail(t_runtimeError, kGcxSoftNotReady, "the domain is larger than any plane");
    for (uint32_t n = 0; n < 4; ++n) {
      if (!(run.program->outputMask & (1u << n))) continue;
      const Surface& first = run.bindings.outputs[n];
      // The sums are taken in 64 bits: an x of 4294967295 with a width of 2 would wrap to 1 in 32
      // bits and appear to fit.
      if (uint64_t{domain->x} + domain->width > first.width || uint64_t{domain->y} + domain->height > first.height)
        return Fail(t_runtimeError, kGcxSoftNotReady, "the domain does not lie inside output o" + std::to_string(n));
      break;
    }
    *event = 0;
  }
  RunShape shape;
  shape.x = domain->x, shape.y = domain->y, shape.width = domain->width, shape.height = domain->height;
  std::string error;
  if (!RunIlProgram(*run.program, run.bindings, shape, error)) return Fail(t_runtimeError, kGcxSoftFailed, error);
  std::lock_guard<std::mutex> hold(impl_->lock);
  *event = impl_->NewEvent();
  return 0;
}

// The compute counterpart of CtxRunProgram, with the same three stages. Instead of a rectangle,
// the interpreter is given a total thread count.
GcxResult SoftCore::CtxRunProgramGrid(gcx::GcxEvent* event, gcx::GcxContext context, const gcx::GcxProgramGrid* grid) {
  RunRequest run;
  RunShape shape;
  {
    std::lock_guard<std::mutex> hold(impl_->lock);
    auto ctx = impl_->Find<Context>(context, Kind::kContext);
    if (!ctx) return impl_->Invalid("context", context);
    if (event == nullptr || grid == nullptr) return Fail(t_runtimeError, kGcxSoftInvalidArgument, "null pointer");
    auto fn = impl_->FindFunction(grid->function, context);
    if (!fn) return impl_->Invalid("function", grid->function);
    run.program = fn->program;
    if (run.program->shader != IlShader::kCompute)
      return Fail(t_runtimeError, kGcxSoftInvalidArgument, "a pixel program runs with gcxCtxRunProgram");
    uint64_t group = uint64_t{grid->groupSizeX} * grid->groupSizeY * grid->groupSizeZ;
    uint64_t groups = uint64_t{grid->gridSizeX} * grid->gridSizeY * grid->gridSizeZ;
    // A zero in any dimension makes its product 0 and is refused. A group may have up to 1024
    // threads and a grid up to 16777216 groups. Groups of 64 by 1 by 1 in a grid of 16 by 16 by 1
    // give 64 * 256 = 16384 threads.
    if (group == 0 || groups == 0 || group > 1024 || groups > (uint64_t{1} << 24))
      return Fail(t_runtimeError, kGcxSoftInvalidArgument, "group or grid size out of range");
    shape.threads = group * groups;
    if (GcxResult r = impl_->Bind(*run.program, *ctx, run.bindings, run.keep)) return r;
    *event = 0;
  }
  std::string error;
  if (!RunIlProgram(*run.program, run.bindings, shape, error)) return Fail(t_runtimeError, kGcxSoftFailed, error);
  std::lock_guard<std::mutex> hold(impl_->lock);
  *event = impl_->NewEvent();
  return 0;
}

GcxResult SoftCore::CtxIsEventDone(gcx::GcxContext context, gcx::GcxEvent event) {
  std::lock_guard<std::mutex> hold(impl_->lock);
  if (!impl_->Find<Context>(context, Kind::kContext)) return impl_->Invalid("context", context);
  // Every run is finished when it returns; an id never handed out is no event.
  if (event == 0 || event >= impl_->nextId) return impl_->Invalid("event", event);
  return 0;
}

// Nothing is ever queued, so a valid context is all there is to check.
GcxResult SoftCore::CtxFlush(gcx::GcxContext context) {
  std::lock_guard<std::mutex> hold(impl_->lock);
  if (!impl_->Find<Context>(context, Kind::kContext)) return impl_->Invalid("context", context);
  return 0;
}

GcxResult SoftCore::MemCopy(gcx::GcxEvent* event, gcx::GcxContext context, gcx::GcxMemory source,
                            gcx::GcxMemory destination) {
  // These references keep both storages alive once the lock is released, even if the handles are
  // freed during the copy.
  std::shared_ptr<Resource> from, to;
  {
    std::lock_guard<std::mutex> hold(impl_->lock);
    if (!impl_->Find<Context>(context, Kind::kContext)) return impl_->Invalid("context", context);
    auto s = impl_->Find<std::shared_ptr<Resource>>(source, Kind::kMemory, context);
    auto d = impl_->Find<std::shared_ptr<Resource>>(destination, Kind::kMemory, context);
    if (!s) return impl_->Invalid("memory", source);
    if (!d) return impl_->Invalid("memory", destination);
    if (event == nullptr) return Fail(t_runtimeError, kGcxSoftInvalidArgument, "null event pointer");
    from = *s, to = *d;
    if (from->width != to->width || from->height != to->height || from->formatCode != to->formatCode)
      return Fail(t_runtimeError, kGcxSoftInvalidArgument, "gcxMemCopy needs two memories of one size and format");
  }
  // Goes row by row because equal widths do not mean equal pitches: a 1-D resource is packed while
  // a 2-D one is padded. Only the visible elements are copied, not the padding. memmove is used
  // since both handles may name the same resource, or caller memory that overlaps.
  size_t rowBytes = size_t{from->width} * from->format->ElementBytes();
  for (uint32_t y = 0; y < from->height; ++y)
    std::memmove(to->data + size_t{y} * to->pitch * to->format->ElementBytes(),
                 from->data + size_t{y} * from->pitch * from->format->ElementBytes(), rowBytes);
  std::lock_guard<std::mutex> hold(impl_->lock);
  *event = impl_->NewEvent();
  return 0;
}

GcxResult SoftCore::ModuleLoad(gcx::GcxModule* module, gcx::GcxContext context, gcx::GcxImage image) {
  std::lock_guard<std::mutex> hold(impl_->lock);
  if (module == nullptr) return Fail(t_runtimeError, kGcxSoftInvalidArgument, "null module pointer");
  if (!impl_->Find<Context>(context, Kind::kContext)) return impl_->Invalid("context", context);
  auto img = impl_->Find<Program>(image, Kind::kImage);
  if (!img) return impl_->Invalid("image", image);
  // The module keeps the decoded program: the image may be freed right after.
  auto m = std::make_shared<Module>();
  m->program = img->program;
  *module = impl_->Add(Kind::kModule, context, std::move(m));
  return 0;
}

GcxResult SoftCore::ModuleUnload(gcx::GcxContext context, gcx::GcxModule module) {
  std::lock_guard<std::mutex> hold(impl_->lock);
  if (!impl_->Find<Context>(context, Kind::kContext)) return impl_->Invalid("context", context);
  if (!impl_->Find<Module>(module, Kind::kModule, context)) return impl_->Invalid("module", module);
  // Also drops the module's function and names. A run that has already started holds the decoded
  // program itself and goes on.
  impl_->Remove(module);
  return 0;
}

GcxResult SoftCore::ModuleGetEntry(gcx::GcxFunction* function, gcx::GcxContext context, gcx::GcxModule module,
                                   const char* name) {
  std::lock_guard<std::mutex> hold(impl_->lock);
  if (!impl_->Find<Context>(context, Kind::kContext)) return impl_->Invalid("context", context);
  auto m = impl_->Find<Module>(module, Kind::kModule, context);
  if (!m) return impl_->Invalid("module", module);
  if (function == nullptr || name == nullptr || std::strcmp(name, "main") != 0)
    return Fail(t_runtimeError, kGcxSoftInvalidArgument, "a module has one entry, \"main\"");
  // The function entry shares the Module object and is owned by the module's id, which is what
  // FindFunction relies on. It is made on first request and reused after that.
  if (m->function == 0) m->function = impl_->Add(Kind::kFunction, module, m);
  *function = m->function;
  return 0;
}

GcxResult SoftCore::ModuleGetName(gcx::GcxName* name, gcx::GcxContext context, gcx::GcxModule module,
                                  const char* symbol) {
  std::lock_guard<std::mutex> hold(impl_->lock);
  if (!impl_->Find<Context>(context, Kind::kContext)) return impl_->Invalid("context", context);
  auto m = impl_->Find<Module>(module, Kind::kModule, context);
  if (!m) return impl_->Invalid("module", module);
  if (name == nullptr || symbol == nullptr) return Fail(t_runtimeError, kGcxSoftInvalidArgument, "null pointer");
  const IlProgram& p = *m->program;
  std::string s(symbol);
  std::optional<Name> found;
  // A symbol is found only if the program declares it. For "i3" the digit gives 3, and bit 3 of
  // inputMask, value 8, must be set. The length and digit range are tested first, so the shift
  // stays within 0 to 7.
  if (s.size() == 2 && s[0] == 'i' && s[1] >= '0' && s[1] <= '7' && (p.inputMask & (1u << (s[1] - '0'))))
    found = Name{IlSymbolKind::kInput, static_cast<uint32_t>(s[1] - '0')};
  else if (s.size() == 2 && s[0] == 'o' && s[1] >= '0' && s[1] <= '3' && (p.outputMask & (1u << (s[1] - '0'))))
    found = Name{IlSymbolKind::kOutput, static_cast<uint32_t>(s[1] - '0')};
  else if (s == "cb0" && p.constantCount > 0)
    found = Name{IlSymbolKind::kConstants, 0};
  else if (s == "g[]" && p.usesGlobal)
    found = Name{IlSymbolKind::kGlobal, 0};
  if (!found) return Fail(t_runtimeError, kGcxSoftInvalidArgument, "the program declares no \"" + s + "\"");
  // One handle per symbol and module: asking for "i0" twice gives the same id and adds no second
  // entry.
  auto it = m->names.find(s);
  if (it == m->names.end()) it = m->names.emplace(s, impl_->Add(Kind::kName, module, std::make_shared<Name>(*found))).first;
  *name = it->second;
  return 0;
}

GcxResult SoftCore::Unsupported(const char* entry) {
  return Fail(t_runtimeError, kGcxSoftUnsupported, std::string(entry) + " is not supported");
}

// Returns 0 when the extension is supported, so it reads as a result code and not as a boolean.
GcxResult SoftCore::ExtSupported(uint32_t extension) {
  if (extension == gcx::GCX_EXT_SAMPLER_PARAM || extension == gcx::GCX_EXT_RES_CREATE) return 0;
  return Fail(t_runtimeError, kGcxSoftUnsupported, "extension " + std::to_string(extension) + " is not supported");
}

GcxResult SoftCore::ExtGetVersion(uint32_t* major, uint32_t* minor, uint32_t extension) {
  if (GcxResult r = ExtSupported(extension)) return r;
  if (major == nullptr || minor == nullptr) return Fail(t_runtimeError, kGcxSoftInvalidArgument, "null pointer");
  *major = 1, *minor = 0;
  return 0;
}

// Compiler.
GcxResult SoftCore::ClGetVersion(int32_t* major, int32_t* minor, int32_t* build) {
  if (!major || !minor || !build) return Fail(t_compilerError, kGcxSoftInvalidArgument, "null version pointer");
  *major = kVersionMajor, *minor = kVersionMinor, *build = kVersionBuild;
  return 0;
}

// Needs neither Init nor a context. Compilation runs without the lock, which is taken only to add
// the finished object, so a long compile does not hold up other threads. On failure the compiler's
// message goes to the compiler slot and the object pointer is left untouched.
GcxResult SoftCore::ClCompile(gcx::GcxObject* object, uint32_t language, const char* source, uint32_t target) {
  if (object == nullptr || source == nullptr) return Fail(t_compilerError, kGcxSoftInvalidArgument, "null pointer");
  if (language != gcx::GCX_LANGUAGE_IL)
    return Fail(t_compilerError, kGcxSoftInvalidArgument, "language " + std::to_string(language) + " is not IL (1)");
  if (target != kDeviceTarget)
    return Fail(t_compilerError, kGcxSoftInvalidArgument, "unknown target " + std::to_string(target));
  auto program = std::make_shared<Program>();
  program->text = source;
  std::string error;
  program->program = CompileIl(program->text, error);
  if (!program->program) return Fail(t_compilerError, kGcxSoftCompileError, error);
  std::lock_guard<std::mutex> hold(impl_->lock);
  *object = impl_->Add(Kind::kObject, 0, std::move(program));
  return 0;
}

// Linking copies the text and shares the decoded program, so nothing is compiled again and the
// object can be freed while the image lives on.
GcxResult SoftCore::ClLink(gcx::GcxImage* image, const gcx::GcxObject* objects, uint32_t count) {
  std::lock_guard<std::mutex> hold(impl_->lock);
  if (image == nullptr || objects == nullptr || count != 1)
    return Fail(t_compilerError, kGcxSoftInvalidArgument, "gcxclLink takes one object");
  auto object = impl_->Find<Program>(objects[0], Kind::kObject);
  if (!object) return Fail(t_compilerError, kGcxSoftInvalidHandle, "invalid object handle " + std::to_string(objects[0]));
  *image = impl_->Add(Kind::kImage, 0, std::make_shared<Program>(*object));
  return 0;
}

GcxResult SoftCore::ClFreeObject(gcx::GcxObject object) {
  std::lock_guard<std::mutex> hold(impl_->lock);
  if (!impl_->Find<Program>(object, Kind::kObject))
    return Fail(t_compilerError, kGcxSoftInvalidHandle, "invalid object handle " + std::to_string(object));
  impl_->table.erase(object);
  return 0;
}

GcxResult SoftCore::ClFreeImage(gcx::GcxImage image) {
  std::lock_guard<std::mutex> hold(impl_->lock);
  if (!impl_->Find<Program>(image, Kind::kImage))
    return Fail(t_compilerError, kGcxSoftInvalidHandle, "invalid image handle " + std::to_string(image));
  impl_->table.erase(image);
  return 0;
}

// The lock is released before the callback runs, so the callback may call back into the core
// without deadlocking; the shared pointer keeps the program alive meanwhile. With no result to
// return, a bad handle or null callback simply produces no lines.
void SoftCore::ClDisassembleImage(gcx::GcxImage image, gcx::GcxLineCallback callback) {
  std::shared_ptr<Program> program;
  {
    std::lock_guard<std::mutex> hold(impl_->lock);
    program = impl_->Find<Program>(image, Kind::kImage);
  }
  if (program && callback) DisassembleIl(*program->program, callback);
}

void SoftCore::ClDisassembleObject(const gcx::GcxObject* object, gcx::GcxLineCallback callback) {
  std::shared_ptr<Program> program;
  if (object != nullptr) {
    std::lock_guard<std::mutex> hold(impl_->lock);
    program = impl_->Find<Program>(*object, Kind::kObject);
  }
  if (program && callback) DisassembleIl(*program->program, callback);
}

// Gives the size that ClImageWrite needs: the 8-byte tag plus the text, without a terminating
// zero. A text of 100 characters makes 108.
GcxResult SoftCore::ClImageGetSize(uint32_t* size, gcx::GcxImage image) {
  std::lock_guard<std::mutex> hold(impl_->lock);
  auto program = impl_->Find<Program>(image, Kind::kImage);
  if (!program) return Fail(t_compilerError, kGcxSoftInvalidHandle, "invalid image handle " + std::to_string(image));
  if (size == nullptr) return Fail(t_compilerError, kGcxSoftInvalidArgument, "null size pointer");
  *size = static_cast<uint32_t>(sizeof(kImageTag) + program->text.size());
  return 0;
}

GcxResult SoftCore::ClImageWrite(void* buffer, uint32_t size, gcx::GcxImage image) {
  std::lock_guard<std::mutex> hold(impl_->lock);
  auto program = impl_->Find<Program>(image, Kind::kImage);
  if (!program) return Fail(t_compilerError, kGcxSoftInvalidHandle, "invalid image handle " + std::to_string(image));
  size_t need = sizeof(kImageTag) + program->text.size();
  // Checked before the first byte is written, so a buffer that is too small is left unchanged. A
  // larger one is accepted, and the bytes past the image are not touched.
  if (buffer == nullptr || size < need)
    return Fail(t_compilerError, kGcxSoftInvalidArgument, "the buffer needs " + std::to_string(need) + " bytes");
  std::memcpy(buffer, kImageTag, sizeof(kImageTag));
  std::memcpy(static_cast<uint8_t*>(buffer) + sizeof(kImageTag), program->text.data(), program->text.size());
  return 0;
}

}  // namespace orx::gcxsoft
