#pragma once
// A frame the host rendered for the plug-in, in one of the host's pixel formats, tightly
// packed (the plug-in computes its size as width x height x bytes per pixel):
//   'vuya'  V, U, Y, A bytes per pixel, rows bottom-up;
//   'bgra'  B, G, R, A bytes per pixel (BT.601 studio range), rows bottom-up;
//   'yuy2'  Y0, Cb, Y1, Cr per pixel pair, rows top-down;
//   'yv12', 'yvi2'  planar Y, then Cb, then Cr (the plug-in maps both to I420 order).
// The frame stays the host's until the PPix suite disposes of it.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/host_sdk/suites.h"

namespace orx::host {

// The pixel memory of a host frame: one block, kept through later renders into the same frame
// and grown only when a render needs more. It is not cleared: every render writes the bytes it
// hands over, and a fresh frame-sized block costs a page fault per page, more than the render.
// Frame-sized blocks sit on huge pages (platform::AllocateLargeBlock). The frames made ahead of
// an export's renders share one huge-page mapping instead (see ReserveHostFrames): a block of
// its own rounds each frame up to whole 2 MB pages, which a render then clears whole.
class FramePixels {
 public:
  FramePixels() = default;
  ~FramePixels();
  FramePixels(const FramePixels&) = delete;
  FramePixels& operator=(const FramePixels&) = delete;

  // Sets the size; the block is kept when it holds that many bytes (std::bad_alloc when no
  // memory is left, as a vector would).
  void resize(size_t bytes);
  // Takes `bytes` at `part`, a piece of a mapping that `mapping` keeps alive, instead of a block
  // of its own (the frame must hold none yet).
  void UsePart(std::shared_ptr<void> mapping, uint8_t* part, size_t bytes);
  uint8_t* data() { return block_; }
  const uint8_t* data() const { return block_; }
  size_t size() const { return size_; }
  uint8_t* begin() { return block_; }
  uint8_t* end() { return block_ + size_; }

 private:
  uint8_t* block_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
  std::shared_ptr<void> mapping_;  // set when block_ is a part of a shared mapping
};

}  // namespace orx::host

namespace orx::host_sdk {

struct HostFrame {
  uint32_t pixelFormat = 0;
  int width = 0;
  int height = 0;
  int64_t time = 0;
  host::FramePixels pixels;
};

}  // namespace orx::host_sdk

namespace orx::host {

// The formats the host can render.
bool HostRendersFormat(uint32_t pixelFormat);
// 'yv12' and 'yvi2': the layout of the host's own pictures (a Y4M file's or the pattern's).
bool IsPlanar420(uint32_t pixelFormat);
// The format to render a request in: planar 4:2:0 when the plug-in lists it, wherever in its
// list (the frame is then the source's own bytes, and the plug-in has nothing to convert),
// else the plug-in's first choice among those the host renders. 0 when there is none.
uint32_t ChooseRenderFormat(const uint32_t* formats, int count);
// Bytes of a tightly packed frame (0 for an unknown format).
size_t HostFrameBytes(uint32_t pixelFormat, int width, int height);

// Bytes of the planes of a planar 4:2:0 picture (chroma (W + 1) / 2 x (H + 1) / 2).
size_t PlanarFrameBytes(int width, int height);

// Planar 4:2:0 picture (Y, Cb, Cr; chroma (W + 1) / 2 x (H + 1) / 2) to a host frame. With
// fieldsApart (an interlaced picture) each row of a packed frame takes the chroma of its own
// field, as a host rendering an interlaced sequence gives every line its field's colour.
void PackHostFrame(const uint8_t* i420, int width, int height, host_sdk::HostFrame& frame,
                   bool fieldsApart = false);

// Nearest-neighbour resize of a planar 4:2:0 picture. With fieldsApart (an interlaced
// picture), each output line takes a line of its own field, so the two moments of a frame stay
// on their own lines instead of being interleaved by the row ratio.
void ResizeI420(const uint8_t* source, int sourceWidth, int sourceHeight, uint8_t* destination,
                int width, int height, bool fieldsApart = false);

// A planar 4:2:0 picture resized from sourceHeight lines to height lines, recoded into the
// matrix of its new height when the resize crosses the line between the two: pictures of 576
// lines or fewer are BT.601 and taller ones BT.709, as players take them and as the encoder
// states them for the size it codes (studio range; neutral greys keep their values). With
// fields (an interlaced picture) each line's luma is recoded with its own field's chroma.
void RecodeResizedI420(uint8_t* i420, int width, int height, int sourceHeight, bool fields = false);

// The PPix suite over HostFrame, with the count of frames alive and of frames outstanding
// (render requests accepted whose frame is not yet disposed of).
const host_sdk::PPixSuite* PPixSuiteTable();
// A frame to render into: one given back earlier when there is one (its pixels keep their
// block), else a new one.
host_sdk::HostFrame* NewHostFrame();
// Keeps frames for reuse, each with a block of at least the bytes given, until that many frames
// exist: a renderer makes the frames a plug-in may hold when it starts rendering, so that no
// frame is made while frames flow. The frames it makes lie side by side in one mapping on huge
// pages, each rounded up to whole 4 KB pages only, and take memory only where a render writes.
void ReserveHostFrames(size_t count, size_t bytes);
// Frees the frames kept for reuse (when a renderer is released).
void DropSpareHostFrames();
int LiveHostFrames();
// Counts one accepted render request; answers the frames outstanding with it.
int NoteFrameRequest();
// Frames disposed of since the process started (a count that only grows).
int64_t DisposedHostFrames();

}  // namespace orx::host
