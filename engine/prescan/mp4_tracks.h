#pragma once
// What an MP4 or QuickTime file's movie box says, read wherever the box lies: whether it holds a
// video track, the first bytes of a track by its handler, and the movie's duration. The
// top-level boxes are walked from the start of the file to "moov", and each "trak" in it is
// read as far as its media handler.
#include <array>
#include <cstdint>
#include <vector>

#include "framework/qva_component.h"

enum class Mp4VideoTrack { kUnknown, kAbsent, kPresent };

// A sample entry type ("avc1", "mp4v"); all zero when it was not read.
using Mp4SampleEntry = std::array<char, 4>;

// kUnknown when the movie box or a track's handler cannot be reached (a file of unknown length,
// a box that runs past its parent, more boxes than a file has); the reader's
// position is left wherever the walk ended. With kPresent, sampleEntry (when given) receives the
// type of the video track's first sample description, when it lies in the track's first bytes.
Mp4VideoTrack Prescan_Mp4VideoTrack(ComponentInstance* reader, uint64_t fileLength,
                                    Mp4SampleEntry* sampleEntry = nullptr);

// The first bytes of the movie's first track with a media handler of type `handler` ("soun"),
// up to its sample description in any file a writer made (the track header, edit list, media
// header, handler and sample table come first). False, head empty, when none is reached.
bool Prescan_Mp4TrackHead(ComponentInstance* reader, uint64_t fileLength, const char* handler,
                          std::vector<uint8_t>& head);

// The movie's duration in milliseconds, from its movie header ("mvhd", version 0 or 1); of a
// fragmented movie, from its movie extends header ("mehd"). False when the file states none
// (a fragmented movie without that header) or the movie box cannot be reached.
bool Prescan_Mp4MovieDuration(ComponentInstance* reader, uint64_t fileLength, uint64_t* milliseconds);
