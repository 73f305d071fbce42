// The software GCX runtime behind the stand-in's recording and failure layer, for tests that
// need a runtime that really executes but fails one entry on demand. Every entry records its
// call and answers the code GCXSTANDIN_FAIL gives it; otherwise the software runtime answers.
// GCXSTANDIN_PENDING=n makes each event answer 8 (still running) to its first n polls.
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/export.h"
#include "platform/gcx-soft/gcx_soft_codes.h"
#include "platform/gcx-soft/soft_runtime.h"
#include "tests/support/gcx-stand-in/call_recorder.h"

using namespace orx::gcx;
using orx::gcx::standin::AddLive;
using orx::gcx::standin::CountLive;
using orx::gcx::standin::Arg;
using orx::gcx::standin::Record;
using orx::gcx::standin::RecordedState;
using orx::gcxsoft::Core;

// C linkage gives each entry its plain, unmangled symbol name, so it can be looked up by name at
// run time. It also rules out overloads of one entry.
#define GCX_ENTRY extern "C" ORX_EXPORT

namespace {

// The configured code of the call, or the software runtime's answer.
template <typename Call>
GcxResult Then(GcxResult recorded, Call call) {
  // Record is an argument, so it has already run when this line decides: a call set to fail is
  // still recorded. With a configured code the lambda never runs, so the software runtime makes no
  // object, changes no state and leaves the out parameters unwritten. With gcxResFree=7, for
  // example, the caller gets 7 and the resource stays alive.
  return recorded != 0 ? recorded : call();
}

// Not exported by name: callers get this function's address from gcxExtGetProc, so its signature
// must stay the one they cast that pointer to.
GcxResult SetSamplerParameter(GcxContext context, GcxName sampler, uint32_t parameter, const void* value) {
  // The pointed-to word is recorded as a fifth argument, since the address alone would not show
  // which value was set. A null pointer is recorded as 0, and a non-null one must have four
  // readable bytes.
  uint32_t valueWord = value ? *static_cast<const uint32_t*>(value) : 0;
  return Then(Record("gcxCtxSetSamplerParameter", {context, sampler, parameter, Arg(value), valueWord}),
              [&] { return Core().CtxSetSamplerParameter(context, sampler, parameter, value); });
}
// One-dimensional form of the shared ResCreate: it passes height 1 and false where ResCreate2D
// passes the real height and true. The flags are recorded but not handed on.
GcxResult ResCreate1D(GcxResource* resource, GcxDevice device, void* memory, uint32_t width, uint32_t format,
                      uint32_t size, uint32_t flags) {
  // The counter goes in by reference and CountLive changes it only after the result is known, so a
  // configured or real failure adds nothing to the live resources.
  return CountLive(Then(Record("gcxResCreate1D", {Arg(resource), device, Arg(memory), width, format, size, flags}),
              [&] { return Core().ResCreate(resource, device, memory, width, 1, false, format, size); }), RecordedState().liveResources, 1);
}
// Handed out by gcxExtGetProc like the one-dimensional form, and counted in the same
// liveResources, so gcxResFree balances both.
GcxResult ResCreate2D(GcxResource* resource, GcxDevice device, void* memory, uint32_t width, uint32_t height,
                      uint32_t format, uint32_t size, uint32_t flags) {
  return CountLive(Then(Record("gcxResCreate2D", {Arg(resource), device, Arg(memory), width, height, format, size, flags}),
              [&] { return Core().ResCreate(resource, device, memory, width, height, true, format, size); }), RecordedState().liveResources, 1);
}

}  // namespace

// Returns the address of the recorder's own state, not a copy, so a holder sees later calls and
// counters as they happen. Reads through it do not take the recorder's lock, so make them while no
// other thread is inside an entry.
GCX_ENTRY orx::gcx::standin::GcxStandInState* GcxStandInControl() { return &RecordedState(); }

// Runtime entries, slots 1-38.
GCX_ENTRY GcxResult gcxInit() {
  GcxResult r = Then(Record("gcxInit", {}), [] { return Core().Init(); });
  // Counted only on success, so each successful gcxInit needs its own successful gcxShutdown: two
  // inits and one shutdown leave the count at 1.
  if (r == 0) AddLive(RecordedState().liveInitialisations, 1);
  return r;
}
GCX_ENTRY GcxResult gcxGetVersion(int32_t* major, int32_t* minor, int32_t* build) {
  return Then(Record("gcxGetVersion", {Arg(major), Arg(minor), Arg(build)}),
              [&] { return Core().GetVersion(major, minor, build); });
}
GCX_ENTRY GcxResult gcxShutdown() {
  GcxResult r = Then(Record("gcxShutdown", {}), [] { return Core().Shutdown(); });
  // A failed shutdown leaves the count alone, because the initialisation still stands. At 0
  // AddLive keeps it at 0, so an extra shutdown cannot hide a later missing one.
  if (r == 0) AddLive(RecordedState().liveInitialisations, -1);
  return r;
}
GCX_ENTRY GcxResult gcxDeviceGetCount(uint32_t* count) {
  return Then(Record("gcxDeviceGetCount", {Arg(count)}), [&] { return Core().DeviceGetCount(count); });
}
GCX_ENTRY GcxResult gcxDeviceGetInfo(GcxDeviceInfo* info, uint32_t ordinal) {
  return Then(Record("gcxDeviceGetInfo", {Arg(info), ordinal}), [&] { return Core().DeviceGetInfo(info, ordinal); });
}
GCX_ENTRY GcxResult gcxDeviceGetAttribs(GcxDeviceAttribs* attribs, uint32_t ordinal) {
  return Then(Record("gcxDeviceGetAttribs", {Arg(attribs), ordinal}),
              [&] { return Core().DeviceGetAttribs(attribs, ordinal); });
}
GCX_ENTRY GcxResult gcxDeviceGetStatus(GcxDeviceStatus* status, GcxDevice device) {
  return Then(Record("gcxDeviceGetStatus", {Arg(status), device}),
              [&] { return Core().DeviceGetStatus(status, device); });
}
// Raises openDevices only when a handle was really opened; gcxDeviceClose lowers the same counter,
// so a test can compare the two through one number.
GCX_ENTRY GcxResult gcxDeviceOpen(GcxDevice* device, uint32_t ordinal) {
  return CountLive(Then(Record("gcxDeviceOpen", {Arg(device), ordinal}), [&] { return Core().DeviceOpen(device, ordinal); }), RecordedState().openDevices, 1);
}
GCX_ENTRY GcxResult gcxDeviceClose(GcxDevice device) {
  return CountLive(Then(Record("gcxDeviceClose", {device}), [&] { return Core().DeviceClose(device); }), RecordedState().openDevices, -1);
}
GCX_ENTRY GcxResult gcxResAllocLocal2D(GcxResource* resource, GcxDevice device, uint32_t width, uint32_t height,
                                       uint32_t format, uint32_t flags) {
  // The address of the by-value device serves as a list of one, which lets the local and remote
  // forms share ResAlloc2D. The flags stop here: they are recorded, but the runtime does not
  // receive them.
  return CountLive(Then(Record("gcxResAllocLocal2D", {Arg(resource), device, width, height, format, flags}),
              [&] { return Core().ResAlloc2D(resource, &device, 1, width, height, format); }), RecordedState().liveResources, 1);
}
GCX_ENTRY GcxResult gcxResAllocRemote2D(GcxResource* resource, const GcxDevice* devices, uint32_t deviceCount,
                                        uint32_t width, uint32_t height, uint32_t format, uint32_t flags) {
  // The record holds the address of the device list and its length, not the handles in it, so a
  // test cannot read the devices back from the recorded call once the caller's array is gone.
  return CountLive(Then(Record("gcxResAllocRemote2D", {Arg(resource), Arg(devices), deviceCount, width, height, format, flags}),
              [&] { return Core().ResAlloc2D(resource, devices, deviceCount, width, height, format); }), RecordedState().liveResources, 1);
}
GCX_ENTRY GcxResult gcxResAllocLocal1D(GcxResource* resource, GcxDevice device, uint32_t width, uint32_t format,
                                       uint32_t flags) {
  // Same one-device list as in the two-dimensional form, but through ResAlloc1D, which takes no
  // height.
  return CountLive(Then(Record("gcxResAllocLocal1D", {Arg(resource), device, width, format, flags}),
              [&] { return Core().ResAlloc1D(resource, &device, 1, width, format); }), RecordedState().liveResources, 1);
}
GCX_ENTRY GcxResult gcxResAllocRemote1D(GcxResource* resource, const GcxDevice* devices, uint32_t deviceCount,
                                        uint32_t width, uint32_t format, uint32_t flags) {
  return CountLive(Then(Record("gcxResAllocRemote1D", {Arg(resource), Arg(devices), deviceCount, width, format, flags}),
              [&] { return Core().ResAlloc1D(resource, devices, deviceCount, width, format); }), RecordedState().liveResources, 1);
}
GCX_ENTRY GcxResult gcxResFree(GcxResource resource) {
  // Lowers the one counter that the four allocation entries and both ResCreate functions raise.
  // Three resources made by different entries and two freed leave 1; a free that fails leaves the
  // count unchanged.
  return CountLive(Then(Record("gcxResFree", {resource}), [&] { return Core().ResFree(resource); }), RecordedState().liveResources, -1);
}
// The flags are only recorded. On a configured failure address and pitch keep what the caller had
// in them, so the caller must check the result before using either.
GCX_ENTRY GcxResult gcxResMap(void** address, uint32_t* pitch, GcxResource resource, uint32_t flags) {
  return Then(Record("gcxResMap", {Arg(address), Arg(pitch), resource, flags}),
              [&] { return Core().ResMap(address, pitch, resource); });
}
GCX_ENTRY GcxResult gcxResUnmap(GcxResource resource) {
  return Then(Record("gcxResUnmap", {resource}), [&] { return Core().ResUnmap(resource); });
}
GCX_ENTRY GcxResult gcxCtxCreate(GcxContext* context, GcxDevice device) {
  return CountLive(Then(Record("gcxCtxCreate", {Arg(context), device}), [&] { return Core().CtxCreate(context, device); }), RecordedState().liveContexts, 1);
}
GCX_ENTRY GcxResult gcxCtxDestroy(GcxContext context) {
  return CountLive(Then(Record("gcxCtxDestroy", {context}), [&] { return Core().CtxDestroy(context); }), RecordedState().liveContexts, -1);
}
// Neither this entry nor gcxCtxReleaseMem moves a live counter; a test that wants to pair them has
// to compare the recorded calls.
GCX_ENTRY GcxResult gcxCtxGetMem(GcxMemory* memory, GcxContext context, GcxResource resource) {
  return Then(Record("gcxCtxGetMem", {Arg(memory), context, resource}),
              [&] { return Core().CtxGetMem(memory, context, resource); });
}
GCX_ENTRY GcxResult gcxCtxReleaseMem(GcxContext context, GcxMemory memory) {
  return Then(Record("gcxCtxReleaseMem", {context, memory}), [&] { return Core().CtxReleaseMem(context, memory); });
}
GCX_ENTRY GcxResult gcxCtxSetMem(GcxContext context, GcxName name, GcxMemory memory) {
  return Then(Record("gcxCtxSetMem", {context, name, memory}), [&] { return Core().CtxSetMem(context, name, memory); });
}
// The domain is recorded by address only, so its fields do not appear in the record.
GCX_ENTRY GcxResult gcxCtxRunProgram(GcxEvent* event, GcxContext context, GcxFunction function,
                                     const GcxDomain* domain) {
  return Then(Record("gcxCtxRunProgram", {Arg(event), context, function, Arg(domain)}),
              [&] { return Core().CtxRunProgram(event, context, function, domain); });
}
GCX_ENTRY GcxResult gcxCtxIsEventDone(GcxContext context, GcxEvent event) {
  // The runtime is asked first, and only its answer 0 can be turned into pending. A configured
  // code or a real error is returned at once and does not use up one of the event's pending polls.
  GcxResult r = Then(Record("gcxCtxIsEventDone", {context, event}),
                     [&] { return Core().CtxIsEventDone(context, event); });
  // KeepPending also counts the poll, so it must run once per successful answer; the short circuit
  // keeps it from running after an error. With GCXSTANDIN_PENDING=2 the first two successful polls
  // of an event answer pending and the third answers 0.
  if (r != 0 || !orx::gcx::standin::KeepPending(event)) return r;
  return GCX_RESULT_PENDING;
}
GCX_ENTRY GcxResult gcxCtxFlush(GcxContext context) {
  return Then(Record("gcxCtxFlush", {context}), [&] { return Core().CtxFlush(context); });
}
GCX_ENTRY GcxResult gcxMemCopy(GcxEvent* event, GcxContext context, GcxMemory source, GcxMemory destination,
                               uint32_t flags) {
  return Then(Record("gcxMemCopy", {Arg(event), context, source, destination, flags}),
              [&] { return Core().MemCopy(event, context, source, destination); });
}
GCX_ENTRY GcxResult gcxImageRead(GcxImage* image, const void* data, uint32_t size) {
  // The software runtime has no version of this entry, so without a configured code the answer is
  // whatever Unsupported gives for the name. A configured code still goes first.
  return Then(Record("gcxImageRead", {Arg(image), Arg(data), size}), [] { return Core().Unsupported("gcxImageRead"); });
}
GCX_ENTRY GcxResult gcxImageFree(GcxImage image) {
  return Then(Record("gcxImageFree", {image}), [] { return Core().Unsupported("gcxImageFree"); });
}
GCX_ENTRY GcxResult gcxModuleLoad(GcxModule* module, GcxContext context, GcxImage image) {
  GcxResult r = Then(Record("gcxModuleLoad", {Arg(module), context, image}),
                     [&] { return Core().ModuleLoad(module, context, image); });
  // loadedModules moves only here and in gcxModuleUnload, both times after a result of 0, so it
  // stays level with the modules the runtime really holds.
  if (r == 0) AddLive(RecordedState().loadedModules, 1);
  return r;
}
GCX_ENTRY GcxResult gcxModuleUnload(GcxContext context, GcxModule module) {
  GcxResult r = Then(Record("gcxModuleUnload", {context, module}), [&] { return Core().ModuleUnload(context, module); });
  if (r == 0) AddLive(RecordedState().loadedModules, -1);
  return r;
}
GCX_ENTRY GcxResult gcxModuleGetEntry(GcxFunction* function, GcxContext context, GcxModule module, const char* name) {
  // The name is passed a second time as text for matching: gcxModuleGetEntry@main=5 fails only the
  // lookup of main. The recorded call keeps just the address. A null name becomes an empty text
  // for the recorder, while the runtime still receives the null.
  return Then(Record("gcxModuleGetEntry", {Arg(function), context, module, Arg(name)}, 0, name ? name : ""),
              [&] { return Core().ModuleGetEntry(function, context, module, name); });
}
GCX_ENTRY GcxResult gcxModuleGetName(GcxName* name, GcxContext context, GcxModule module, const char* symbol) {
  // The symbol takes part in the matching just as the entry name does above, so the lookup of a
  // single symbol can be made to fail.
  return Then(Record("gcxModuleGetName", {Arg(name), context, module, Arg(symbol)}, 0, symbol ? symbol : ""),
              [&] { return Core().ModuleGetName(name, context, module, symbol); });
}
GCX_ENTRY const char* gcxGetErrorString() {
  // The result is dropped because this entry returns text, not a code: a configured failure has no
  // effect on it. The call still counts, so it moves the numbers that #n items match.
  Record("gcxGetErrorString", {});
  return orx::gcxsoft::RuntimeErrorText();
}
GCX_ENTRY GcxResult gcxCtxRunProgramGrid(GcxEvent* event, GcxContext context, const GcxProgramGrid* grid) {
  // The group size and the number of groups are recorded too (arguments 3 and 4).
  return Then(Record("gcxCtxRunProgramGrid", {Arg(event), context, Arg(grid), grid ? grid->groupSizeX : 0u,
                                              grid ? grid->gridSizeX : 0u}),
              [&] { return Core().CtxRunProgramGrid(event, context, grid); });
}
GCX_ENTRY GcxResult gcxModuleGetFuncInfo(void* info, GcxContext context, GcxModule module, GcxFunction function) {
  return Then(Record("gcxModuleGetFuncInfo", {Arg(info), context, module, function}),
              [] { return Core().Unsupported("gcxModuleGetFuncInfo"); });
}
GCX_ENTRY GcxResult gcxCtxRunProgramGridArray(GcxEvent* event, GcxContext context, const void* gridArray) {
  return Then(Record("gcxCtxRunProgramGridArray", {Arg(event), context, Arg(gridArray)}),
              [] { return Core().Unsupported("gcxCtxRunProgramGridArray"); });
}
GCX_ENTRY GcxResult gcxExtSupported(uint32_t extension) {
  // The extension goes in twice, as a recorded argument and as the number a hexadecimal qualifier
  // is compared with: gcxExtSupported@0x5=3 fails the question for extension 5 and no other.
  return Then(Record("gcxExtSupported", {extension}, extension), [&] { return Core().ExtSupported(extension); });
}
GCX_ENTRY GcxResult gcxExtGetVersion(uint32_t* major, uint32_t* minor, uint32_t extension) {
  return Then(Record("gcxExtGetVersion", {Arg(major), Arg(minor), extension}, extension),
              [&] { return Core().ExtGetVersion(major, minor, extension); });
}
GCX_ENTRY GcxResult gcxExtGetProc(GcxProc* address, uint32_t extension, const char* name) {
  std::string_view function = name ? name : "";
  // Written out without Then because the answer has several branches. Passing both extension and
  // name lets a failure be aimed at either one, and a configured code wins even over a null
  // address.
  GcxResult r = Record("gcxExtGetProc", {Arg(address), extension, Arg(name)}, extension, name ? name : "");
  if (r != 0) return r;
  if (address == nullptr) return orx::gcxsoft::kGcxSoftInvalidArgument;
  // Extension and name must both fit. The addresses are those of the local wrappers, not of the
  // runtime's functions, so calls made through them are also recorded, counted and open to
  // configured failures. The caller must cast the pointer back to the exact signature. A pair that
  // fits nothing, a null name included, leaves the address unwritten and ends in Unsupported.
  if (extension == GCX_EXT_SAMPLER_PARAM && function == "gcxCtxSetSamplerParameter")
    *address = reinterpret_cast<GcxProc>(&SetSamplerParameter);
  else if (extension == GCX_EXT_RES_CREATE && function == "gcxResCreate1D")
    *address = reinterpret_cast<GcxProc>(&ResCreate1D);
  else if (extension == GCX_EXT_RES_CREATE && function == "gcxResCreate2D")
    *address = reinterpret_cast<GcxProc>(&ResCreate2D);
  else
    return Core().Unsupported(name ? name : "(null)");
  return 0;
}

// Compiler entries, slots 39-49.
GCX_ENTRY GcxResult gcxclGetVersion(int32_t* major, int32_t* minor, int32_t* build) {
  return Then(Record("gcxclGetVersion", {Arg(major), Arg(minor), Arg(build)}),
              [&] { return Core().ClGetVersion(major, minor, build); });
}
GCX_ENTRY GcxResult gcxclCompile(GcxObject* object, uint32_t language, const char* source, uint32_t target) {
  return Then(Record("gcxclCompile", {Arg(object), language, Arg(source), target}),
              [&] { return Core().ClCompile(object, language, source, target); });
}
GCX_ENTRY GcxResult gcxclLink(GcxImage* image, const GcxObject* objects, uint32_t count) {
  // The objects are recorded as an address and a count; the handles themselves are not copied into
  // the record.
  return Then(Record("gcxclLink", {Arg(image), Arg(objects), count}), [&] { return Core().ClLink(image, objects, count); });
}
GCX_ENTRY GcxResult gcxclFreeObject(GcxObject object) {
  return Then(Record("gcxclFreeObject", {object}), [&] { return Core().ClFreeObject(object); });
}
GCX_ENTRY GcxResult gcxclFreeImage(GcxImage image) {
  return Then(Record("gcxclFreeImage", {image}), [&] { return Core().ClFreeImage(image); });
}
GCX_ENTRY void gcxclDisassembleImage(GcxImage image, GcxLineCallback callback) {
  // A function pointer does not convert to const void* by itself, hence the cast for Arg. With no
  // result to return, the configured code is ignored and the runtime is called in either case.
  Record("gcxclDisassembleImage", {image, Arg(reinterpret_cast<const void*>(callback))});
  Core().ClDisassembleImage(image, callback);
}
GCX_ENTRY GcxResult gcxclAssembleObject(GcxObject* object, uint32_t language, const char* text, uint32_t target) {
  // Goes to the same ClCompile as gcxclCompile; the language argument is what tells the runtime
  // which kind of text it gets. The two keep separate names in the record, so each can be failed
  // alone.
  return Then(Record("gcxclAssembleObject", {Arg(object), language, Arg(text), target}),
              [&] { return Core().ClCompile(object, language, text, target); });
}
GCX_ENTRY void gcxclDisassembleObject(const GcxObject* object, GcxLineCallback callback) {
  // As for images, the call is recorded and then carried out whatever code is configured for it.
  Record("gcxclDisassembleObject", {Arg(object), Arg(reinterpret_cast<const void*>(callback))});
  Core().ClDisassembleObject(object, callback);
}
GCX_ENTRY GcxResult gcxclImageGetSize(uint32_t* size, GcxImage image) {
  return Then(Record("gcxclImageGetSize", {Arg(size), image}), [&] { return Core().ClImageGetSize(size, image); });
}
GCX_ENTRY GcxResult gcxclImageWrite(void* buffer, uint32_t size, GcxImage image) {
  // Records where the image is written and the size the caller gave, not the bytes written.
  return Then(Record("gcxclImageWrite", {Arg(buffer), size, image}),
              [&] { return Core().ClImageWrite(buffer, size, image); });
}
GCX_ENTRY const char* gcxclGetErrorString() {
  // Recorded for its count only, like gcxGetErrorString, but the text comes from the compiler's
  // own error state rather than the runtime's.
  Record("gcxclGetErrorString", {});
  return orx::gcxsoft::CompilerErrorText();
}
