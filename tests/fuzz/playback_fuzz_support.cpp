/*
 * Supplies a source component that serves a fixed run of zero bytes from memory, and sets or
 * resets the process-wide state around it. The static record carries Create and Release; Create
 * attaches a Reader to each instance and hands over the descriptor whose method table leads to the
 * other callbacks. Opening rewinds the Reader's position, a seek command moves it and each pull
 * advances it, all under the Reader's lock.
 */
#include "tests/fuzz/playback_fuzz_support.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "engine/catalogue/component_catalogue.h"
#include "engine/catalogue/component_loader.h"
#include "engine/playback/command_interpreter.h"
#include "engine/playback/solutions.h"
#include "engine/text/engine_trace.h"
#include "framework/comp_base.h"
#include "media/media_type.h"
#include "tests/engine/playback/playback_doubles.h"

namespace playback_fuzz {
namespace {

constexpr uint32_t kStreamBytes = 16 * 1024;
constexpr uint32_t kWaitCapMs = 5;

// The reader's state: a position in kStreamBytes zero bytes.
struct Reader {
  std::mutex lock;
  uint64_t position = 0;
};
// The instance's private area holds just a pointer, because Create asks for sizeof(Reader*) bytes;
// the Reader itself, with its mutex, lives on the heap.
Reader* Of(ComponentInstance* instance) { return *CompPrivate<Reader*>(instance); }

// Fills the caller's buffer with as much as fits and moves the position by that amount. With a
// capacity of 10000 the pulls give 10000 bytes, then 6384, then end of stream with length 0.
QVAStatus PullOutput(ComponentInstance* instance, uint32_t pin, ComponentBuffer** buffer, uint32_t) {
  if (pin != 0 || buffer == nullptr || *buffer == nullptr) return QVA_ERR_BADARG;
  Reader* r = Of(instance);
  std::lock_guard<std::mutex> hold(r->lock);
  ComponentBuffer* b = *buffer;
  b->length = 0;
  // Must come before the subtraction below: a seek may have put the position past the end, and the
  // unsigned difference would wrap to a huge count.
  if (r->position >= kStreamBytes) return QVA_ERR_ENDOFSTREAM;
  const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(kStreamBytes - r->position, b->capacity));
  std::memset(b->data, 0, n);
  b->length = n;
  r->position += n;
  return QVA_SUCCESS;
}

QVAStatus SendCommand(ComponentInstance* instance, uint32_t command, uintptr_t, uintptr_t param2, uintptr_t, uintptr_t,
                      uint32_t) {
  if (command != CMD_SEEK) return QVA_SUCCESS;
  Reader* r = Of(instance);
  std::lock_guard<std::mutex> hold(r->lock);
  // Stored without a range check; a position at or past the end makes the next pull report end of
  // stream.
  r->position = param2;
  return QVA_SUCCESS;
}

QVAStatus GetFormat(ComponentInstance*, uint32_t direction, uint32_t pin, void* record) {
  if (direction != 0 || pin != 0 || record == nullptr) return QVA_ERR_UNSUPPORTED;
  StreamMediaType format{};
  // The record arrives as untyped memory, so its size field is copied out first. The full copy
  // back then writes no more than the caller declared and leaves that size as it was.
  std::memcpy(&format.size, record, sizeof format.size);
  if (format.size < sizeof format) return QVA_ERR_TOOSMALL;
  format.LenInBytes = kStreamBytes;
  std::memcpy(record, &format, sizeof format);
  return QVA_SUCCESS;
}

// Any URL "opens" the same memory; no file is touched.
QVAStatus OpenURL(ComponentInstance* instance, uintptr_t, const char*, uint32_t, StreamMediaType* format) {
  Reader* r = Of(instance);
  std::lock_guard<std::mutex> hold(r->lock);
  r->position = 0;
  if (format != nullptr && format->size >= sizeof(StreamMediaType)) format->LenInBytes = kStreamBytes;
  return QVA_SUCCESS;
}

QVAStatus ConnectOutput(ComponentInstance*, uint32_t pin, QVAGetEmptyBufferFn, QVADeliverBufferFn, void*) {
  return pin == 0 ? QVA_SUCCESS : QVA_ERR_BADPIN;
}

QVAStatus End(ComponentInstance*) { return QVA_SUCCESS; }

QVAStatus Create(const uint8_t*, ComponentInstance** out) {
  // Built once and kept for the whole process, so every instance is created from the same
  // descriptor.
  static const ComponentInfo descriptor = [] {
    ComponentInfo info{};
    info.interfaceVersion = QVA_INTERFACE_VERSION;
    info.typesVersion = QVA_TYPES_VERSION;
    info.typeFlags = QVA_TYPE_READER;
    std::strcpy(info.shortName, "freader");
    std::strcpy(info.longName, "memory reader (fuzzing)");
    info.outputPins = 1;
    info.methods.QVAComp_PullOutput = PullOutput;
    info.methods.QVAComp_SendCommand = SendCommand;
    info.methods.QVAComp_GetFormat = GetFormat;
    info.methods.QVAComp_OpenURL = OpenURL;
    info.methods.QVAComp_ConnectOutput = ConnectOutput;
    info.methods.QVAComp_End = End;
    return info;
  }();
  ComponentInstance* instance = nullptr;
  const QVAStatus status = CompBase_CreateInstance(&descriptor, sizeof(Reader*), &instance);
  if (status != QVA_SUCCESS) return status;
  *CompPrivate<Reader*>(instance) = new Reader();
  *out = instance;
  return QVA_SUCCESS;
}

QVAStatus Release(ComponentInstance* instance) {
  // The Reader goes first, since the pointer to it is stored inside the instance that the next
  // call releases.
  delete Of(instance);
  return CompBase_Release(instance);
}

}  // namespace

void SetUpSeams() {
  // A text may name "/dev/stdin" as a configuration file: it reads nothing.
  if (std::freopen("/dev/null", "r", stdin) == nullptr) std::abort();
  CompRefuseLibraryFiles(true);
  SetCommandWaitCap(kWaitCapMs);
  QVAengine_SetGlobalTraceMask(0);
}

void RegisterComponents() {
  StaticCompRecord record{};
  std::strcpy(record.name, "freader");
  record.create = Create;
  record.release = Release;
  CompRegisterStatic(&record, 0);
  playback_test::RegisterPlaybackDoubles();
}

void ResetProcessState() {
  playback_test::ClearCalls();  // the doubles' call log would grow for the whole run
  ResetSolutions();
  CatalogueRestoreBuiltIn();
  CompSetLibPath("", kLibPathNarrow);
  QVAengine_SetGlobalTraceMask(0);
}

}  // namespace playback_fuzz
