/*
 * Builds and releases sets of equally configured Y8 frame buffers on one GPU device and passes a
 * few device calls through to the kernel library. Creation opens the device first, then creates
 * the frames; a failure undoes what was done. In both classes a null pType marks a frame that does
 * not exist, which lets a release that failed halfway be repeated. CMYFB::Destroy closes the
 * device along with its set, whereas CMYFB2 keeps its device reference after FreeBuffers. Writing
 * to a plane is not noticed by itself: the mark methods issue a new stamp for plane 0.
 */
#include "venc/gpu/hbl/myme/myfb.h"

#include <cstdio>
#include <cstdlib>

namespace orx::hbl {
namespace {

// Destroys frame buffers count - 1 .. 0 that exist (a failed creation's clean-up).
void DestroyCreated(HblBuf* frames, int32_t count) {
  for (int32_t i = count - 1; i >= 0; --i)
    if (frames[i].pType != nullptr) HblBufDestroy(&frames[i]);
}

// Creates `count` frame buffers on `config`; false after the message with `operation`.
bool CreateFrames(HblBuf* frames, int32_t count, int32_t device, HblFrameBufConfig* config, const char* operation) {
  // Each frame keeps a pointer to the shared configuration, so callers pass one that lives as long
  // as the set (set->config or m_config), not a local. When frame i fails, frames i - 1 down to 0
  // are destroyed and the array itself is left to the caller.
  for (int32_t i = 0; i < count; ++i) {
    frames[i] = HblBuf{};
    frames[i].iType = HBL_BUF_FRAME_Y8;
    frames[i].iDevice = device;
    frames[i].pConfig = config;
    if (HblBufCreate(&frames[i]) != 0) {
      std::fprintf(stderr, "ERROR: %s: HblBufCreate(Y8[%d]) failed\n", operation, i);
      DestroyCreated(frames, i);
      return false;
    }
  }
  return true;
}

}  // namespace

// Folds the library's answer: a negative value becomes -1 and everything else, positive values
// included, becomes 0. UVKShutdown does the same.
int32_t MYFB_Init() { return HblInit() < 0 ? -1 : 0; }

int32_t UVKGetDeviceCount() { return HblDevGetCount(); }

int32_t UVKGetDeviceInfo(int32_t device, char* text, int32_t size) { return HblDevGetInfo(device, text, size); }

int32_t UVKShutdown() { return HblShutdown() < 0 ? -1 : 0; }

// The descriptor's pitch and set pointer are written after everything has succeeded, so a failed
// call leaves the descriptor as it was. It does not look for a set already attached; Destroy has
// to come first.
int32_t MYFB_Create(CMYFB* d) {
  if (d == nullptr || d->m_iNumFB < 2) {
    std::fprintf(stderr, "ERROR: MYFB_Create: invalid parameters\n");
    return -1;
  }
  auto* set = static_cast<MyfbFrameSet*>(std::calloc(1, sizeof(MyfbFrameSet)));
  auto* frames = static_cast<HblBuf*>(std::calloc(static_cast<size_t>(d->m_iNumFB), sizeof(HblBuf)));
  if (set == nullptr || frames == nullptr) {
    std::fprintf(stderr, "ERROR: MYFB_Create: calloc() failed\n");
    std::free(set);
    std::free(frames);
    return -1;
  }
  set->count = d->m_iNumFB;
  set->device = d->m_iDevice;
  // The sizes are copied into the set because the frames point at this copy; later changes to the
  // descriptor do not reach them.
  set->config = {d->m_iWidth, d->m_iHeight, d->m_iPadX, d->m_iPadY, kMyfbDecimationLevels};
  set->frames = frames;
  if (HblDevOpen(set->device) != 0) {
    std::fprintf(stderr, "ERROR: MYFB_Create: HblDevOpen(%d) failed\n", set->device);
    std::free(frames);
    std::free(set);
    return -1;
  }
  if (!CreateFrames(frames, set->count, set->device, &set->config, "MYFB_Create")) {
    HblDevClose(set->device);
    std::free(frames);
    std::free(set);
    return -1;
  }
  d->m_iPitch = frames[0].GetPitch(&frames[0], 0);
  d->m_pFrameSet = set;
  return 0;
}

// Buffers go first, then the device they live on, then the memory. If a step fails, the set stays
// attached and the call can be made again.
int32_t CMYFB::Destroy() {
  MyfbFrameSet* set = m_pFrameSet;
  if (set == nullptr) return -1;
  for (int32_t i = 0; i < set->count; ++i) {
    if (set->frames[i].pType == nullptr) continue;  // released by an earlier, failed Destroy
    if (HblBufDestroy(&set->frames[i]) != 0) {
      std::fprintf(stderr, "ERROR: CMYFB::Destroy: HblBufDestroy(Y8[%d]) failed\n", i);
      return -1;
    }
  }
  if (HblDevClose(set->device) != 0) {
    std::fprintf(stderr, "ERROR: CMYFB::Destroy: HblDevClose(%d) failed\n", set->device);
    return -1;
  }
  std::free(set->frames);
  std::free(set);
  m_pFrameSet = nullptr;
  m_iPitch = 0;
  return 0;
}

HblBuf* CMYFB::Frame(int32_t i) {
  if (m_pFrameSet == nullptr || i < 0 || i >= m_pFrameSet->count) return nullptr;
  return &m_pFrameSet->frames[i];
}

void* CMYFB::GetFrameAddress(int32_t i) {
  HblBuf* frame = Frame(i);
  return frame != nullptr ? frame->GetCpuAddr(frame, 0) : nullptr;
}

int32_t CMYFB::MarkFrameModified(int32_t i) {
  HblBuf* frame = Frame(i);
  return frame != nullptr ? frame->NewStamp(frame, 0) : -1;
}

int32_t CMYFB2::CreateFB(int32_t width, int32_t height, int32_t padX, int32_t padY, int32_t count, int32_t device) {
  // Must be filled before CreateFrames, which hands its address to each frame.
  m_config = {width, height, padX, padY, kMyfbDecimationLevels};
  m_iNumFB = count;
  m_iDevice = device;
  if (HblDevOpen(device) != 0) {
    std::fprintf(stderr, "ERROR: CMYFB2::CreateFB: HblDevOpen(%d) failed\n", device);
    return -1;
  }
  // The reference lasts until the library shuts down, past FreeBuffers: the search on these
  // frames (CMYME2) is released after them and still needs the device.
  deviceOpen_ = true;
  // A count of zero or less is no error: no array is made, the creation loop has nothing to do,
  // and the call answers 0 with an empty set whose GetPitch is -1.
  m_pFB = count > 0 ? static_cast<HblBuf*>(std::calloc(static_cast<size_t>(count), sizeof(HblBuf))) : nullptr;
  if (m_pFB == nullptr && count > 0) {
    std::fprintf(stderr, "ERROR: CMYFB2::CreateFB calloc() failed\n");
    ReleaseFailedCreate();
    return -1;
  }
  if (!CreateFrames(m_pFB, count, device, &m_config, "CMYFB2::CreateFB")) {
    ReleaseFailedCreate();
    return -1;
  }
  return 0;
}

// Stops at the first buffer that cannot be destroyed and keeps the array, so a repeated call skips
// the ones already gone. Without an array it answers 0.
int32_t CMYFB2::FreeBuffers() {
  if (m_pFB != nullptr) {
    for (int32_t i = 0; i < m_iNumFB; ++i)
      if (m_pFB[i].pType != nullptr && HblBufDestroy(&m_pFB[i]) != 0) return -1;
    std::free(m_pFB);
    m_pFB = nullptr;
  }
  return 0;
}

// CreateFrames has already destroyed the frames it made, so what is left is the array and the
// device reference. Clearing deviceOpen_ keeps the device from being closed twice.
void CMYFB2::ReleaseFailedCreate() {
  FreeBuffers();
  if (deviceOpen_) HblDevClose(m_iDevice);
  deviceOpen_ = false;
}

// Also refuses an entry whose buffer no longer exists, as can happen after a FreeBuffers that
// stopped halfway.
HblBuf* CMYFB2::Frame(int32_t i) {
  if (m_pFB == nullptr || i < 0 || i >= m_iNumFB || m_pFB[i].pType == nullptr) return nullptr;
  return &m_pFB[i];
}

void* CMYFB2::GetAddress(int32_t i) {
  HblBuf* frame = Frame(i);
  return frame != nullptr ? frame->GetCpuAddr(frame, 0) : nullptr;
}

int32_t CMYFB2::MarkModified(int32_t i) {
  HblBuf* frame = Frame(i);
  return frame != nullptr ? frame->NewStamp(frame, 0) : -1;
}

int32_t CMYFB2::GetPitch() {
  HblBuf* frame = Frame(0);
  return frame != nullptr ? frame->GetPitch(frame, 0) : -1;
}

}  // namespace orx::hbl
