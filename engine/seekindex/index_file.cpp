// The index file beside a media file: the block written and read byte for byte.
#include <cstring>
#include <vector>

#include "engine/seekindex/media_index.h"
#include "framework/qva_memory.h"
#include "framework/qva_os.h"

namespace {
uint32_t Get32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}
void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
// Flags of a stored index: the source (low byte) and the engine's marks (top byte) cleared.
uint32_t StoredFlags(uint32_t flags) { return flags & 0x00FFFF00u; }

// The index file's name beside the media: false when there is none to use. A name too long for
// the whole ".idx" name would be cut to another file's name, and a media file named ".idx"
// would be its own index file: writing either would overwrite a file that is no index.
bool IndexPathFor(const char* mediaName, char (&path)[512]) {
  if (mediaName == nullptr || mediaName[0] == '\0') return false;
  if (std::strlen(mediaName) + 4 >= sizeof path) return false;
  PathReplaceExtension(path, mediaName, ".idx");
  return std::strcmp(path, mediaName) != 0;
}
}  // namespace

QVAStatus MediaIndex_Load(const char* mediaName, uint8_t** outIndex, bool checkVersion) {
  if (outIndex != nullptr) *outIndex = nullptr;
  char path[512];
  if (outIndex == nullptr || !IndexPathFor(mediaName, path)) return QVA_ERR_BADARG;
  QVAHandle file = QVAOpenFileRead(path);
  if (file == nullptr) return QVA_ERR_NOTFOUND;
  uint8_t header[kMediaIndexHeaderSize];
  uint32_t got = 0;
  QVAStatus status = QVAReadFile(file, header, sizeof header, &got);
  if (status != QVA_SUCCESS) {
    QVACloseFile(file);
    return QVA_ERR_READ;
  }
  const uint32_t size = Get32(header);
  // Only a whole index of this layout loads: its size word, entry size, first-entry offset and
  // entry count must agree, and (below) the file must hold every byte the size names.
  const bool whole = got == sizeof header && MediaIndex_IsWhole(header, size);
  if (!whole || (checkVersion && (Get32(header + 8) & 0xFFFF0000u) != 0x50000u)) {
    QVACloseFile(file);
    return QVA_ERR_BADINDEX;
  }
  uint8_t* block = static_cast<uint8_t*>(QVAMalloc(size));
  if (block == nullptr) {
    QVACloseFile(file);
    return QVA_ERR_NOMEMORY;
  }
  std::copy(header, header + sizeof header, block);
  uint32_t rest = 0;
  status = size > kMediaIndexHeaderSize ? QVAReadFile(file, block + kMediaIndexHeaderSize, size - kMediaIndexHeaderSize, &rest)
                                        : QVA_SUCCESS;
  QVACloseFile(file);
  if (status != QVA_SUCCESS || rest != size - kMediaIndexHeaderSize) {
    QVAFree(block);
    return QVA_ERR_BADINDEX;
  }
  Put32(block + 4, StoredFlags(Get32(block + 4)) | kMediaIndexSourceLoaded);
  *outIndex = block;
  return QVA_SUCCESS;
}

QVAStatus MediaIndex_Save(const char* mediaName, uint8_t* index) {
  char path[512];
  if (index == nullptr || !IndexPathFor(mediaName, path)) return QVA_ERR_BADARG;
  QVAHandle file = QVAOpenFileWrite(path, 1);
  if (file == nullptr) return QVA_ERR_WRITE;
  Put32(index + 4, StoredFlags(Get32(index + 4)));
  uint32_t written = 0;
  const QVAStatus status = QVAWriteFile(file, index, Get32(index), &written);
  // A write the system held back fails at the close: the index on disk is then not whole.
  const QVAStatus closed = QVACloseFile(file);
  return status != QVA_SUCCESS ? status : closed;
}

QVAStatus MediaIndex_Free(uint8_t* index) {
  if (index == nullptr) return QVA_ERR_BADARG;
  QVAFree(index);
  return QVA_SUCCESS;
}
