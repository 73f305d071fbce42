/*
 * Registers one double for each row of kKinds, all sharing the same parameter, format and release
 * handlers. The row number is a template argument, which gives each kind its own descriptor and
 * create function; the create function stores the row's name in the instance, so the shared
 * handlers know whom they serve. Calls go to one process-wide log, and creation and release move
 * one live count, both behind g_lock. A test registers, clears the log, runs the engine, then
 * reads the log, and the count after the release.
 */
#include "tests/engine/prescan/graph_doubles.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <utility>

#include "engine/catalogue/component_loader.h"
#include "framework/comp_base.h"
#include "media/media_codes.h"
#include "media/media_type.h"

namespace prescan_test {
namespace {

struct DoubleKind {
  const char* name;
  uint32_t typeFlags;
};

// The count, the create functions and the name list all derive from this table, so a new double
// needs only a row here.
constexpr DoubleKind kKinds[] = {
    {"mpegdemux", QVA_TYPE_DEMUX},    {"mp4demux", QVA_TYPE_DEMUX},    {"mpegdec", QVA_TYPE_DECODER | QVA_TYPE_VIDEO},
    {"h264dec", QVA_TYPE_DECODER | QVA_TYPE_VIDEO},                    {"mpadec", QVA_TYPE_DECODER | QVA_TYPE_AUDIO},
    {"aacdec", QVA_TYPE_DECODER | QVA_TYPE_AUDIO},                     {"qvavtestsrc", QVA_TYPE_READER | QVA_TYPE_VIDEO},
    {"qvavenc", QVA_TYPE_ENCODER | QVA_TYPE_VIDEO},                    {"vidrend", QVA_TYPE_MULTIPLEXER | QVA_TYPE_VIDEO},
    {"qvavscaler", QVA_TYPE_SCALER},
};
constexpr size_t kKindCount = sizeof kKinds / sizeof kKinds[0];

std::mutex g_lock;
std::vector<std::string> g_log;
int g_live = 0;

// The name points at a literal in kKinds, so nothing has to be freed with the instance.
struct DoublePrivate {
  const char* name;
};

const char* NameOf(ComponentInstance* instance) { return CompPrivate<DoublePrivate>(instance)->name; }

// Copies the bytes because the record may be unaligned; the caller vouches for four readable bytes
// at the offset.
uint32_t Word(const void* record, size_t offset) {
  uint32_t value;
  std::memcpy(&value, static_cast<const uint8_t*>(record) + offset, sizeof value);
  return value;
}

// The format must consume three 32-bit values. Lines beyond 159 characters are cut.
void Log(ComponentInstance* instance, const char* format, uint32_t a, uint32_t b, uint32_t c) {
  char line[160];
  std::snprintf(line, sizeof line, "%s ", NameOf(instance));
  const size_t used = std::strlen(line);
  std::snprintf(line + used, sizeof line - used, format, a, b, c);
  std::lock_guard<std::mutex> hold(g_lock);
  g_log.emplace_back(line);
}

QVAStatus SetParam(ComponentInstance* instance, uint32_t id, void* data, uint32_t size) {
  // A null or shorter than four-byte block is logged as first=0 instead of being read.
  Log(instance, "SetParam 0x%X %u first=%u", id, size, data != nullptr && size >= 4 ? Word(data, 0) : 0);
  return QVA_SUCCESS;
}

QVAStatus SetFormat(ComponentInstance* instance, uint32_t direction, uint32_t pin, void* record) {
  // Logs the word at byte 8; no size is passed, so a non-null record must hold at least 12 bytes.
  Log(instance, "SetFormat %u %u 0x%X", direction, pin, record != nullptr ? Word(record, 8) : 0);
  return QVA_SUCCESS;
}

// The test source answers pictures of 352 x 288 in 4:2:0; the others know no format.
QVAStatus GetFormat(ComponentInstance* instance, uint32_t direction, uint32_t pin, void* record) {
  if (std::strcmp(NameOf(instance), "qvavtestsrc") != 0 || direction != 1 || pin != 0 || record == nullptr) {
    return QVA_ERR_UNSUPPORTED;
  }
  VideoMediaType format{};
  format.size = sizeof format;
  format.MType = QVA_MTYPE_VIDEO;
  format.subtype = QVA_MSUBTYPE_YUV420;
  format.width = format.secondWidth = 352;
  format.height = format.secondHeight = 288;
  format.FrameRate = 25000;
  // Writes a whole VideoMediaType, so the caller's record must be that large.
  std::memcpy(record, &format, sizeof format);
  return QVA_SUCCESS;
}

// One static descriptor per row, built on first use; its address stays valid for every instance
// created from it.
template <size_t N>
const ComponentInfo& Descriptor() {
  static const ComponentInfo info = [] {
    ComponentInfo d{};
    d.interfaceVersion = QVA_INTERFACE_VERSION;
    d.typesVersion = QVA_TYPES_VERSION;
    d.typeFlags = kKinds[N].typeFlags;
    std::strncpy(d.shortName, kKinds[N].name, sizeof d.shortName);
    std::strcpy(d.longName, "graph double");
    d.inputPins = 1;
    d.outputPins = 2;
    d.methods.QVAComp_SetParam = SetParam;
    d.methods.QVAComp_SetFormat = SetFormat;
    d.methods.QVAComp_GetFormat = GetFormat;
    return d;
  }();
  return info;
}

template <size_t N>
QVAStatus Create(const uint8_t*, ComponentInstance** out) {
  ComponentInstance* instance = nullptr;
  const QVAStatus status = CompBase_CreateInstance(&Descriptor<N>(), sizeof(DoublePrivate), &instance);
  if (status != QVA_SUCCESS) return status;
  // Must be set before any handler runs, since they all read it through NameOf.
  CompPrivate<DoublePrivate>(instance)->name = kKinds[N].name;
  {
    // Counted only once creation has succeeded, so each increment has its matching decrement in
    // Release.
    std::lock_guard<std::mutex> hold(g_lock);
    ++g_live;
  }
  *out = instance;
  return QVA_SUCCESS;
}

QVAStatus Release(ComponentInstance* instance) {
  {
    std::lock_guard<std::mutex> hold(g_lock);
    --g_live;
  }
  return CompBase_Release(instance);
}

template <size_t... I>
void RegisterAll(std::index_sequence<I...>) {
  // The pack expands in row order, so creates[i] is Create<i> and fits the name kKinds[i].
  const QVACompCreateFn creates[] = {Create<I>...};
  for (size_t i = 0; i < kKindCount; ++i) {
    StaticCompRecord record{};
    std::strcpy(record.name, kKinds[i].name);
    record.create = creates[i];
    record.release = Release;
    CompRegisterStatic(&record, 0);
  }
}

}  // namespace

const std::vector<std::string>& GraphDoubleNames() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> out;
    for (const DoubleKind& kind : kKinds) out.emplace_back(kind.name);
    return out;
  }();
  return names;
}

void RegisterGraphDoubles() { RegisterAll(std::make_index_sequence<kKindCount>()); }

std::vector<std::string> GraphDoubleLog() {
  std::lock_guard<std::mutex> hold(g_lock);
  // Returns a copy made under the lock, so a caller can walk it while doubles go on logging.
  return g_log;
}

void ClearGraphDoubleLog() {
  std::lock_guard<std::mutex> hold(g_lock);
  g_log.clear();
}

int LiveGraphDoubles() {
  std::lock_guard<std::mutex> hold(g_lock);
  return g_live;
}

}  // namespace prescan_test
