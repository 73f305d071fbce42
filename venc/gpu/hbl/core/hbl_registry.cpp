// The two type registries: process-wide singly linked lists of private copies of the records
// the modules hand in, appended at the tail and searched from the head by type code.
#include <cstdio>
#include <cstdlib>

#include "venc/gpu/hbl/core/hbl.h"
#include "venc/gpu/hbl/core/hbl_records.h"

namespace orx::hbl {
namespace {

// A list entry made of two heap blocks, the node and its record, both owned by the list. They come
// from calloc, so no constructor runs and Record has to be plain data.
template <typename Record>
struct Node {
  Node* next;
  Record* copy;
};

template <typename Record>
struct Registry {
  Node<Record>* head = nullptr;

  // Registration refuses a code that is already present, so at most one node can match.
  Node<Record>* Find(int32_t iType) const {
    for (Node<Record>* node = head; node != nullptr; node = node->next)
      if (node->copy->iType == iType) return node;
    return nullptr;
  }
  // False when either allocation fails (nothing is kept then).
  bool Append(const Record& record) {
    // The zeroed memory leaves next null, which makes the new node a proper end of the list.
    auto* node = static_cast<Node<Record>*>(std::calloc(1, sizeof(Node<Record>)));
    if (node == nullptr) return false;
    node->copy = static_cast<Record*>(std::calloc(1, sizeof(Record)));
    if (node->copy == nullptr) {
      std::free(node);
      return false;
    }
    *node->copy = record;
    // Walks the links rather than the nodes, so an empty list needs no special case: tail then
    // simply stays at head.
    Node<Record>** tail = &head;
    while (*tail != nullptr) tail = &(*tail)->next;
    *tail = node;
    return true;
  }
  // Frees the node and its record, so pointers obtained earlier from the find functions are
  // invalid afterwards. A node that is not in the list is ignored.
  void Remove(Node<Record>* gone) {
    // link is the pointer that leads to the current node, either head or the previous node's next,
    // so removing the first node works like removing any other.
    for (Node<Record>** link = &head; *link != nullptr; link = &(*link)->next) {
      if (*link == gone) {
        *link = gone->next;
        std::free(gone->copy);
        std::free(gone);
        return;
      }
    }
  }
};

// Kernels and buffers are looked up separately, so the same code may appear once in each list.
Registry<HblKernType> g_kernels;
Registry<HblBufType> g_buffers;

// With two devices, 0 and 1 are accepted while -1 and 2 are refused.
bool BadDevice(int32_t device) { return device < 0 || device >= HblDevGetCount(); }

}  // namespace

// The three functions required here are the ones that HblKernCreate, HblJobRun and HblKernDestroy
// call without a null test. pfnGetInfo and pfnIsSupported may be null.
int32_t HblKernRegister(const HblKernType* type) {
  if (type == nullptr || type->pfnKernCreate == nullptr || type->pfnKernRun == nullptr ||
      type->pfnKernDestroy == nullptr) {
    std::fprintf(stderr, "ERROR: HblKernRegister: 'iType = 0x%08x' inconsistent parameters\n",
                 type != nullptr ? static_cast<uint32_t>(type->iType) : 0xffffffffu);
    return -1;
  }
  if (g_kernels.Find(type->iType) != nullptr) {
    std::fprintf(stderr, "ERROR: HblKernRegister: 'iType = 0x%08x' already registered\n", static_cast<uint32_t>(type->iType));
    return -1;
  }
  // The stored record never carries instance data; HblKernDestroy relies on both fields being null
  // when it compares.
  HblKernType copy = *type;
  copy.pPrivate = nullptr;
  copy.pOwner = nullptr;
  if (!g_kernels.Append(copy)) {
    std::fprintf(stderr, "ERROR: HblKernRegister: calloc() failed for 'iType = 0x%08x'\n", static_cast<uint32_t>(type->iType));
    return -1;
  }
  return 0;
}

// The caller must pass the same record it registered, with pPrivate and pOwner null as in the
// stored copy. Kernels that still exist keep their own copies, but HblKernDestroy refuses them
// once the type is gone.
int32_t HblKernUnregister(const HblKernType* type) {
  uint32_t code = type != nullptr ? static_cast<uint32_t>(type->iType) : 0xffffffffu;
  Node<HblKernType>* node = type != nullptr ? g_kernels.Find(type->iType) : nullptr;
  if (node == nullptr) {
    std::fprintf(stderr, "ERROR: HblKernUnregister: 'iType = 0x%08x' not registered\n", code);
    return -1;
  }
  if (!SameRecord(*type, *node->copy)) {
    std::fprintf(stderr, "ERROR: HblKernUnregister: 'iType = 0x%08x' has inconsistent parameters\n", code);
    return -1;
  }
  g_kernels.Remove(node);
  return 0;
}

// Unlike the kernel version, a record that already has an owner is refused rather than cleared.
// The functions for resources, bytes per component, component count, Cb0 memory, info and support
// may be null, so their callers have to test them.
int32_t HblBufRegister(const HblBufType* type) {
  if (type == nullptr || type->pOwner != nullptr || type->pfnGetWidth == nullptr || type->pfnGetHeight == nullptr ||
      type->pfnGetPitch == nullptr || type->pfnGetCpuAddr == nullptr || type->pfnNewStamp == nullptr ||
      type->pfnGetStamp == nullptr || type->pfnSetStamp == nullptr || type->pfnBufferCreate == nullptr ||
      type->pfnBufferDestroy == nullptr || type->pfnGetMem == nullptr) {
    std::fprintf(stderr, "ERROR: HblBufRegister: 'iType = 0x%08x' has inconsistent parameters\n",
                 type != nullptr ? static_cast<uint32_t>(type->iType) : 0xffffffffu);
    return -1;
  }
  if (g_buffers.Find(type->iType) != nullptr) {
    std::fprintf(stderr, "ERROR: HblBufRegister: 'iType = 0x%08x' already registered\n", static_cast<uint32_t>(type->iType));
    return -1;
  }
  HblBufType copy = *type;
  copy.pOwner = nullptr;
  if (!g_buffers.Append(copy)) {
    std::fprintf(stderr, "ERROR: HblBufRegister: calloc() failed for 'iType = 0x%08x'\n", static_cast<uint32_t>(type->iType));
    return -1;
  }
  return 0;
}

// Compares each field, including the plane count and the private pointer, so a record changed
// since registration is refused and stays listed.
int32_t HblBufUnregister(const HblBufType* type) {
  uint32_t code = type != nullptr ? static_cast<uint32_t>(type->iType) : 0xffffffffu;
  Node<HblBufType>* node = type != nullptr ? g_buffers.Find(type->iType) : nullptr;
  if (node == nullptr) {
    std::fprintf(stderr, "ERROR: HblBufUnregister: 'iType = 0x%08x' not registered\n", code);
    return -1;
  }
  if (!SameRecord(*type, *node->copy)) {
    std::fprintf(stderr, "ERROR: HblBufUnregister: 'iType = 0x%08x' has inconsistent parameters\n", code);
    return -1;
  }
  g_buffers.Remove(node);
  return 0;
}

// The record remains the registry's property and lasts until the type is unregistered, which is
// why HblKernCreate copies it instead of keeping the pointer.
const HblKernType* HblKernFindType(int32_t iType) {
  Node<HblKernType>* node = g_kernels.Find(iType);
  return node != nullptr ? node->copy : nullptr;
}

const HblBufType* HblBufFindType(int32_t iType) {
  Node<HblBufType>* node = g_buffers.Find(iType);
  return node != nullptr ? node->copy : nullptr;
}

// Answers 0 for an unknown type. A type without pfnIsSupported counts as supported everywhere, and
// the device index is then not looked at.
int32_t HblKernIsSupported(int32_t device, int32_t iType) {
  const HblKernType* type = HblKernFindType(iType);
  if (type == nullptr) return 0;
  if (type->pfnIsSupported == nullptr) return 1;
  // The index is checked before the attributes are fetched, so a device out of range answers 0
  // instead of reaching the type.
  if (BadDevice(device)) return 0;
  return type->pfnIsSupported(HblDevGetAttribs(device));
}

// Applies the same order of tests as HblKernIsSupported, so for a type without pfnIsSupported a 1
// does not show that the device exists.
int32_t HblBufIsSupported(int32_t device, int32_t iType) {
  const HblBufType* type = HblBufFindType(iType);
  if (type == nullptr) return 0;
  if (type->pfnIsSupported == nullptr) return 1;
  if (BadDevice(device)) return 0;
  return type->pfnIsSupported(HblDevGetAttribs(device));
}

}  // namespace orx::hbl
