#pragma once
// Whether an MP4 or QuickTime file holds a video track, read from its movie box wherever it lies:
// the top-level boxes are walked from the start of the file to "moov", and each "trak" in it is
// read as far as its media handler.
#include <cstdint>

#include "framework/qva_component.h"

enum class Mp4VideoTrack { kUnknown, kAbsent, kPresent };

// kUnknown when the movie box or a track's handler cannot be reached (a file longer than a
// 32-bit seek reaches, a box that runs past its parent, more boxes than a file has); the reader's
// position is left wherever the walk ended.
Mp4VideoTrack Prescan_Mp4VideoTrack(ComponentInstance* reader, uint64_t fileLength);
