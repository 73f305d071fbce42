#pragma once
// The small programs of the block-distance kernel type besides its SAD programs: the constant
// block copy, the SAD sums up to the block size, the vector predictor, the candidate choice and
// the distance aggregation. Each empties the buffer and answers 0, or -1 when the text does not
// fit (every piece needs 1024 characters free before it is appended and must fit whole; the text
// then keeps what was appended before). The vector programs work in whole units: records are
// stored as value/32767 and read back rounded to whole values.
#include <cstdint>

namespace orx::hbl::motion {

// The register and component holding sample (x, y) of a quad-fetched region of width w
// ("r%d.%c"); out must hold 16 characters. Answers out.
char* ilgen_regname(int32_t x, int32_t y, int32_t w, char* out);

// o0 = resource 0 at the element: copies float4 entries of one constant block to another.
int32_t ilgen_copy(char* text, int32_t size);

// Sums (sx, sy) = (2, 2), (2, 1) or (1, 2) neighbouring distance elements into one; normout 1
// adds normalised four-SAD elements as floats, 0 adds eight-SAD words as integers (two 16-bit
// SADs per word, which never carry). Other shapes: "\n ERROR" ends the text and -1.
int32_t ilgen_sum(char* text, int32_t size, int32_t sx, int32_t sy, int32_t normout);

// Writes each distance element into the global buffer at X x cb0[2].x + Y x cb0[2].y +
// index x cb0[2].z + cb0[2].w.
int32_t ilgen_aggregate(char* text, int32_t size, int32_t index);

// Per block: the predictor (the mean of the middle two of the four neighbours' vectors), the
// current vector's cost bias + distance + lambda x table(|vector - predictor|); o0 the updated
// vector record, o1 (vector, predictor). scale_mv scales vector and predictor by cb0[0].zw;
// discard_dist sets the distance to its largest value.
int32_t ilgen_computemvpred(char* text, int32_t size, int32_t scale_mv, int32_t discard_dist);

// Per block: the cheapest of the incoming vector and num_sad (1 to 32) candidate displacements
// (cb0[4 + i/2]), cost = lambda x table(|vector - predictor|) + SAD; strictly cheaper wins, so
// ties keep the incoming vector, then the lower slot. normout 1 reads four-SAD elements (at
// most 20 candidates: a program reads at most eight resources).
int32_t ilgen_findbestmv(char* text, int32_t size, int32_t num_sad, int32_t normout);

}  // namespace orx::hbl::motion
