/*
 * Wraps named platform mappings in typed handles. Creating and opening both derive the name from
 * the id and pass the resulting mapping to Wrap, which stores it in a new handle block. From then
 * on the handle owns the mapping until QVACloseSharedMemory; no lock guards it, so callers must
 * not close a handle still in use.
 */
#include <new>

#include "framework/qva_memory.h"
#include "framework/qva_os.h"
#include "platform/shared_memory.h"

namespace {

struct SharedMemoryData {
  uint32_t id = 0;
  uint32_t size = 0;  // the size mapped by a create; 0 for a mapping that was opened
  orx::platform::SharedMapping mapping;
};

SharedMemoryData* Data(QVAHandle memory) {
  return static_cast<SharedMemoryData*>(QVAHandleData(memory, nullptr));
}

std::string MappingName(uint32_t id) {
  // Eight digits and the NUL: id 0x1F becomes "0000001F".
  char text[9];
  QVAFormatHex(id, text);
  return text;
}

// Takes over the mapping even on failure, closing it when no handle can be allocated, so callers
// have nothing to undo.
QVAHandle Wrap(uint32_t id, uint32_t size, orx::platform::SharedMapping& mapping) {
  QVAHandle memory = QVAAllocHandle(QVA_HANDLE_SHAREDMEM, nullptr, sizeof(SharedMemoryData));
  if (memory == nullptr) {
    orx::platform::CloseSharedMemory(&mapping);
    return nullptr;
  }
  // The block is raw memory, so the object is constructed in place and needs the explicit
  // destructor call at close.
  SharedMemoryData* data = new (Data(memory)) SharedMemoryData;
  data->id = id;
  data->size = size;
  data->mapping = mapping;
  return memory;
}

}  // namespace

QVAHandle QVACreateSharedMemory(uint32_t id, uint32_t size) {
  orx::platform::SharedMapping mapping;
  if (!orx::platform::CreateSharedMemory(MappingName(id), size, &mapping)) return nullptr;
  // An id already in use gives that mapping at its own size: the size kept is the one mapped,
  // so no caller reaches past the view.
  return Wrap(id, static_cast<uint32_t>(mapping.size), mapping);
}

QVAHandle QVAOpenSharedMemory(uint32_t id) {
  orx::platform::SharedMapping mapping;
  if (!orx::platform::OpenSharedMemory(MappingName(id), &mapping)) return nullptr;
  return Wrap(id, 0, mapping);
}

void* QVASharedMemPointer(QVAHandle memory, uint32_t offset) {
  // Without the view check, offset 64 on a null view would come back as a plausible non-null
  // address.
  if (memory == nullptr || Data(memory)->mapping.view == nullptr) return nullptr;
  return static_cast<char*>(Data(memory)->mapping.view) + offset;
}

uint32_t QVASharedMemSize(QVAHandle memory) { return memory != nullptr ? Data(memory)->size : 0; }

uint32_t QVASharedMemId(QVAHandle memory) { return memory != nullptr ? Data(memory)->id : 0; }

QVAStatus QVACloseSharedMemory(QVAHandle memory) {
  if (memory == nullptr) return QVA_SUCCESS;
  SharedMemoryData* data = Data(memory);
  // The mapping goes first, since its only record lies inside the block freed last.
  orx::platform::CloseSharedMemory(&data->mapping);
  data->~SharedMemoryData();
  return QVAFreeHandleBlock(memory);
}
