#pragma once
// Field order conversion of the host's renders. The exporter's output settings say which field
// of an interlaced export comes first; a source whose fields come in the other order would have
// its two moments swapped in every frame (motion that jerks back and forth on an interlaced
// display), so the host moves each source picture one line down or up, as an editing host
// does: the field that comes first in the source lands on the lines of the field the export
// shows first.
#include <cstdint>

namespace orx::host {

// Lines the source picture moves down (+1) or up (-1) before it is handed over, from the Y4M
// interlace tag ('t' top field first, 'b' bottom field first; anything else is a progressive
// or unknown order, which is left as it is) and the output settings' field order (0
// progressive, 1 upper field first, 2 lower field first). 0 when nothing moves.
int FieldOrderShift(char sourceInterlace, int32_t exportFieldOrder);

// Moves a planar 4:2:0 picture (Y, then both chroma planes) `shift` lines down (+1) or up (-1)
// in place, each plane by one of its own lines, which is one field's worth in each. The line
// left open at the edge takes the nearest line of the same field, so that each field stays
// within itself.
void ShiftPictureLines(uint8_t* picture, int width, int height, int shift);

}  // namespace orx::host
