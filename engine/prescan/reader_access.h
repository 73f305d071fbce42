#pragma once
// The two operations through which the prescan and the index builders read a media file: pull
// the next bytes from the reader component's output pin, and seek it to a byte position.
#include <cstdint>

#include "framework/qva_component.h"

// Hands the reader a buffer record over buffer/size (flags 0) on its output pin 0 and waits for
// it; outCount receives the data length the reader reports. Answers the reader's status; 2 and
// a count of 0 without a reader or entry point.
QVAStatus Prescan_ReadBytes(ComponentInstance* reader, void* buffer, uint32_t size, uint32_t* outCount);
// CMD_SEEK by byte position (parameter 1 = 0), the position's low word in parameter 2 and its
// high word in parameter 3, so a file past 4 GB is reached. The reader's status; 2 without a
// reader.
QVAStatus Prescan_Seek(ComponentInstance* reader, uint64_t position);
