#pragma once
// The seek index of an opened stream: the reader's own (QVA_PARAM_STREAMINDEX), or one built
// from the file (AVI idx1, ASF Simple Index, the I pictures of an MPEG stream) or by its bit
// rate. Blocks come from the general allocator; release them with Prescan_FreeIndex.
#include <cstdint>

#include "framework/qva_component.h"
#include "media/media_type.h"

// Index options (the engine's getindex option word).
inline constexpr uint32_t kIndexBuild = 1;
inline constexpr uint32_t kIndexRebuild = 2;
inline constexpr uint32_t kIndexFast = 4;
inline constexpr uint32_t kIndexAskReader = 8;
inline constexpr uint32_t kIndexTellReader = 0x10;
inline constexpr uint32_t kIndexLoadOnOpen = 0x20;
inline constexpr uint32_t kIndexNoSave = 0x40;

// 0 with the block in outIndex; 2 no index for this stream type; 4 no memory; 7 no index
// offset; 47 nothing found or built; otherwise the reader's status.
QVAStatus QVAengine_PrescanGetIndex(ComponentInstance* reader, StreamMediaType* stream, AudioMediaType* audio,
                                    VideoMediaType* video, uint8_t** outIndex, uint32_t options);
QVAStatus Prescan_AVI_GetIndex(ComponentInstance* reader, StreamMediaType* stream, uint8_t** outIndex);
QVAStatus Prescan_MPEG_GetIndex(ComponentInstance* reader, StreamMediaType* stream, uint8_t** outIndex,
                                uint32_t options);
QVAStatus Prescan_GenericIndex(StreamMediaType* stream, uint8_t** outIndex);
QVAStatus ASF_GetIndex(ComponentInstance* reader, StreamMediaType* stream, VideoMediaType* video,
                       uint8_t** outIndex);
