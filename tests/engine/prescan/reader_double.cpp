/*
 * Implements a file-reader component whose behaviour a test can steer and observe through
 * ReaderState. OpenFileReader goes through the loader and then opens a path, while NewMemoryReader
 * calls Create directly and fills the bytes itself. Either way the callbacks find the same state
 * through the instance's private area. Seeks set the position and pulls advance it, counting as
 * they go, so a test can set knobs through State before or between calls and read the counters
 * afterwards. ReleaseReader ends both kinds.
 */
#include "tests/engine/prescan/reader_double.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include "engine/catalogue/component_loader.h"
#include "engine/seekindex/media_index.h"
#include "framework/comp_base.h"
#include "media/media_params.h"
#include "media/media_type.h"

namespace prescan_test {
namespace {

int g_live = 0;

// Holds only a pointer because the framework is given just a size for this area and cannot run the
// constructors that ReaderState's vectors and function need.
struct ReaderPrivate {
  ReaderState* state;
};

ReaderState* Of(ComponentInstance* instance) { return CompPrivate<ReaderPrivate>(instance)->state; }

QVAStatus PullOutput(ComponentInstance* instance, uint32_t pin, ComponentBuffer** buffer, uint32_t) {
  ReaderState* s = Of(instance);
  if (pin != 0 || buffer == nullptr || *buffer == nullptr) return QVA_ERR_BADARG;
  ComponentBuffer* b = *buffer;
  // Cleared before anything can fail, so an error or a zeroAtEnd answer leaves an empty buffer
  // rather than the previous read's length.
  b->length = 0;
  // Tested before counting: with readBound 3, three reads are let through, and the fourth fails
  // and sets boundReached while reads stays at 3.
  if (s->reads >= s->readBound) {
    s->boundReached = true;
    return QVA_ERR_READ;
  }
  ++s->reads;
  if (s->duringRead && s->reads == s->duringReadAt) {
    // The hook is moved out and cleared before it runs, so it fires once and may install another.
    // It runs before the length and position are looked at, so its changes to the state affect
    // this very read.
    const std::function<void()> run = std::move(s->duringRead);
    s->duringRead = nullptr;
    run();
  }
  const uint64_t length = s->onDisk >= 0 ? s->onDiskLength : s->bytes.size();
  if (s->position >= length) return s->zeroAtEnd ? QVA_SUCCESS : QVA_ERR_ENDOFSTREAM;
  const uint64_t left = length - s->position;
  // Compared in 64 bits before narrowing: with exactly 4 GB left, narrowing first would give 0
  // instead of a full buffer.
  uint32_t n = static_cast<uint32_t>(left < b->capacity ? left : b->capacity);
  if (s->onDisk >= 0) {
    // pread takes its offset from position, so a seek needs no system call. A short read is passed
    // on as it is, and position moves only by the bytes delivered.
    const ssize_t got = pread(s->onDisk, b->data, n, static_cast<off_t>(s->position));
    if (got <= 0) return QVA_ERR_READ;
    n = static_cast<uint32_t>(got);
  } else {
    std::memcpy(b->data, s->bytes.data() + s->position, n);
  }
  b->length = n;
  s->position += n;
  s->bytesServed += n;
  return QVA_SUCCESS;
}

QVAStatus SendCommand(ComponentInstance* instance, uint32_t command, uintptr_t param1, uintptr_t param2,
                      uintptr_t param3, uintptr_t, uint32_t) {
  ReaderState* s = Of(instance);
  if (command != CMD_SEEK) return QVA_SUCCESS;
  if (param1 != 0) return QVA_ERR_UNSUPPORTED;
  ++s->seeks;
  // A byte position's low word in parameter 2, its high word in parameter 3.
  s->position = static_cast<uint32_t>(param2) | uint64_t{static_cast<uint32_t>(param3)} << 32;
  // Parameters 5 and 1 record 4294967301. The position is not checked against the length: a seek
  // past the end succeeds, and the next pull answers as at the end.
  s->seekPositions.push_back(s->position);
  return QVA_SUCCESS;
}

QVAStatus GetFormat(ComponentInstance* instance, uint32_t direction, uint32_t pin, void* record) {
  ReaderState* s = Of(instance);
  if (direction != 0 || pin != 0 || record == nullptr) return QVA_ERR_UNSUPPORTED;
  StreamMediaType format{};
  // Only the size word is read first, since the caller's record may be shorter than the full
  // structure.
  std::memcpy(&format.size, record, sizeof format.size);
  if (format.size < sizeof format) return QVA_ERR_TOOSMALL;
  // declaredLength changes only this answer; pulls still end at the real length, so a test can
  // make the two disagree.
  format.LenInBytes = s->declaredLength != 0 ? s->declaredLength
                     : s->onDisk >= 0         ? s->onDiskLength
                                              : s->bytes.size();
  std::memcpy(record, &format, sizeof format);
  return QVA_SUCCESS;
}

QVAStatus GetParam(ComponentInstance* instance, uint32_t id, void* data, uint32_t size) {
  ReaderState* s = Of(instance);
  if (id != QVA_PARAM_STREAMINDEX) return CompBase_GetParam(instance, id, data, size);
  // Counted before any check, so refused queries show in indexQueries too.
  ++s->indexQueries;
  if (s->index.empty()) return QVA_ERR_UNSUPPORTED;
  if (data == nullptr || size < kMediaIndexHeaderSize) return QVA_ERR_TOOSMALL;
  // A request whose flags word asks for the header only gets the header (its size word tells
  // how large a block the whole index needs); any other request gets the whole block.
  const uint8_t* request = static_cast<const uint8_t*>(data);
  // The caller's block is both request and answer: the flags are taken from bytes 4 to 7, low byte
  // first, before the copy overwrites them.
  const uint32_t requestFlags = static_cast<uint32_t>(request[4]) | static_cast<uint32_t>(request[5]) << 8 |
                                static_cast<uint32_t>(request[6]) << 16 | static_cast<uint32_t>(request[7]) << 24;
  const size_t answer = (requestFlags & kMediaIndexHeaderOnly) != 0 ? kMediaIndexHeaderSize : s->index.size();
  if (size < answer || s->index.size() < answer) return QVA_ERR_TOOSMALL;
  std::memcpy(data, s->index.data(), answer);
  return QVA_SUCCESS;
}

QVAStatus OpenURL(ComponentInstance* instance, uintptr_t, const char* url, uint32_t, StreamMediaType* format) {
  ReaderState* s = Of(instance);
  if (url == nullptr) {  // closes the stream
    s->opened = false;
    return QVA_SUCCESS;
  }
  // A file larger than kOnDiskFrom (a sparse fixture past 4 GB) is read from the disk; others
  // are held in memory.
  struct stat info {};
  // When stat fails, the stream below fails to open as well and gives the error.
  if (stat(url, &info) == 0 && static_cast<uint64_t>(info.st_size) >= kOnDiskFrom) {
    if (s->onDisk >= 0) close(s->onDisk);
    s->onDisk = open(url, O_RDONLY);
    if (s->onDisk < 0) return QVA_ERR_OPEN;
    s->onDiskLength = static_cast<uint64_t>(info.st_size);
  } else {
    std::ifstream file(url, std::ios::binary);
    if (!file) return QVA_ERR_OPEN;
    s->bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  }
  s->position = 0;
  s->opened = true;
  // The size check keeps the length from being written past the end of a shorter record.
  if (format != nullptr && format->size >= sizeof(StreamMediaType))
    format->LenInBytes = s->onDisk >= 0 ? s->onDiskLength : s->bytes.size();
  return QVA_SUCCESS;
}

QVAStatus End(ComponentInstance*) { return QVA_SUCCESS; }

// A decoder fed straight from the reader (an elementary stream) takes a pushed connection; the
// double accepts it and pushes nothing, since the tests that connect so never play.
QVAStatus ConnectOutput(ComponentInstance*, uint32_t pin, QVAGetEmptyBufferFn, QVADeliverBufferFn, void*) {
  return pin == 0 ? QVA_SUCCESS : QVA_ERR_BADPIN;
}

ComponentInfo MakeDescriptor() {
  ComponentInfo info{};
  info.interfaceVersion = QVA_INTERFACE_VERSION;
  info.typesVersion = QVA_TYPES_VERSION;
  info.typeFlags = QVA_TYPE_READER;
  std::strcpy(info.shortName, "freader");
  std::strcpy(info.longName, "file reader double");
  info.outputPins = 1;
  info.methods.QVAComp_PullOutput = PullOutput;
  info.methods.QVAComp_SendCommand = SendCommand;
  info.methods.QVAComp_GetFormat = GetFormat;
  info.methods.QVAComp_GetParam = GetParam;
  info.methods.QVAComp_OpenURL = OpenURL;
  info.methods.QVAComp_End = End;
  info.methods.QVAComp_ConnectOutput = ConnectOutput;
  return info;
}

QVAStatus Create(const uint8_t*, ComponentInstance** out) {
  // Static, so the address handed to the framework stays valid for every instance.
  static const ComponentInfo descriptor = MakeDescriptor();
  ComponentInstance* instance = nullptr;
  const QVAStatus status = CompBase_CreateInstance(&descriptor, sizeof(ReaderPrivate), &instance);
  if (status != QVA_SUCCESS) return status;
  CompPrivate<ReaderPrivate>(instance)->state = new ReaderState();
  ++g_live;
  *out = instance;
  return QVA_SUCCESS;
}

// The state goes first, because the pointer to it lives in the instance that CompBase_Release
// gives up.
QVAStatus Release(ComponentInstance* instance) {
  if (Of(instance)->onDisk >= 0) close(Of(instance)->onDisk);
  delete Of(instance);
  --g_live;
  return CompBase_Release(instance);
}

}  // namespace

void RegisterFileReader() {
  StaticCompRecord record{};
  // Must match the name OpenFileReader asks the loader for.
  std::strcpy(record.name, "freader");
  record.create = Create;
  record.release = Release;
  CompRegisterStatic(&record, 0);
}

ComponentInstance* OpenFileReader(const std::string& path) {
  RegisterFileReader();
  ComponentInstance* reader = CompCreateByName("freader", 0, 0);
  if (reader == nullptr) return nullptr;
  if (reader->methods.QVAComp_OpenURL(reader, 0, path.c_str(), 0, nullptr) != QVA_SUCCESS) {
    CompUnload(reader);
    return nullptr;
  }
  return reader;
}

ComponentInstance* NewMemoryReader(const uint8_t* data, size_t size) {
  ComponentInstance* reader = nullptr;
  if (Create(nullptr, &reader) != QVA_SUCCESS) return nullptr;
  Of(reader)->bytes.assign(data, data + size);
  Of(reader)->opened = true;
  return reader;
}

// Tells the two kinds apart by the loader's answer: when CompUnload does not succeed, the reader
// is taken to be one made by Create directly.
void ReleaseReader(ComponentInstance* reader) {
  if (reader == nullptr) return;
  // A reader the loader made goes back through the loader; a memory reader directly.
  if (CompUnload(reader) != QVA_SUCCESS) Release(reader);
}

// The reference is valid only until the reader is released.
ReaderState& State(ComponentInstance* reader) { return *Of(reader); }

int LiveReaders() { return g_live; }

}  // namespace prescan_test
