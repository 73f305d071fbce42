#pragma once
// The encoder's door into the kernel library: starting and ending it, its GPU count and their
// descriptions, and the two frame-buffer sets whose CPU planes the encoder's picture store
// uses as luma planes (CMYFB for the hierarchical search, CMYFB2 for the tiled one). Every
// failure prints one "ERROR: ..." line; a failed creation releases what it made, and every
// release copes with a set that was never (or only partly) built.
#include <cstdint>

#include "venc/gpu/hbl/core/hbl.h"
#include "venc/gpu/hbl/motion/hbl_motion.h"

namespace orx::hbl {

int32_t MYFB_Init();
int32_t UVKGetDeviceCount();
// The device's one-line description, at most size - 1 characters, always terminated.
int32_t UVKGetDeviceInfo(int32_t device, char* text, int32_t size);
int32_t UVKShutdown();

inline constexpr int32_t kMyfbDecimationLevels = 2;

struct MyfbFrameSet {
  int32_t count;
  int32_t device;
  HblFrameBufConfig config;
  HblBuf* frames;  // count frame buffers (type 0x100), each configured by config
};

// The frame-set descriptor of the hierarchical search: the encoder fills device, count, size
// and padding; MYFB_Create fills the pitch and the set.
class CMYFB {
 public:
  int32_t m_iDevice = 0;
  int32_t m_iNumFB = 0;  // at least 2
  int32_t m_iWidth = 0;
  int32_t m_iHeight = 0;
  int32_t m_iPadX = 0;
  int32_t m_iPadY = 0;
  int32_t m_iPitch = 0;                 // plane 0 of frame 0, in elements
  MyfbFrameSet* m_pFrameSet = nullptr;  // null while no set exists

  // Releases the buffers, closes the device, frees the set; -1 when there is no set.
  int32_t Destroy();
  // Plane 0 of frame i; null without a set or for i outside 0 .. count - 1.
  void* GetFrameAddress(int32_t i);
  // The CPU plane of frame i changed: the next upload copies it. -1 as GetFrameAddress.
  int32_t MarkFrameModified(int32_t i);
  // Frame buffer i, or null.
  HblBuf* Frame(int32_t i);
};

int32_t MYFB_Create(CMYFB* descriptor);

// The frame set of the tiled search, built in place.
class CMYFB2 {
 public:
  int32_t m_iNumFB = 0;
  int32_t m_iDevice = 0;
  HblBuf* m_pFB = nullptr;
  HblFrameBufConfig m_config{};

  // Any count; -1 after its message, with nothing kept.
  int32_t CreateFB(int32_t width, int32_t height, int32_t padX, int32_t padY, int32_t count, int32_t device);
  // Destroys the buffers and frees the array; the device reference of CreateFB ends with the
  // library (the search on these frames is released after them).
  int32_t FreeBuffers();
  // Plane 0 of frame i; null for i outside the set.
  void* GetAddress(int32_t i);
  // -1 for i outside the set.
  int32_t MarkModified(int32_t i);
  int32_t GetPitch();
  int32_t GetWidth() const { return m_config.width; }
  int32_t GetHeight() const { return m_config.height; }
  // Frame buffer i, or null.
  HblBuf* Frame(int32_t i);

 private:
  // A creation that failed: its buffers and its device reference.
  void ReleaseFailedCreate();
  bool deviceOpen_ = false;
};

}  // namespace orx::hbl
