#pragma once
// Bytes as hex text, for checking what the RIFF and ASF writers put in their buffers against
// bytes worked out by hand.
#include <cstddef>
#include <cstdint>
#include <string>

#include "mux/avi/riff_buffer.h"

namespace orx::mux::test {

// Upper-case hex digits, two a byte, no spaces.
std::string Hex(const uint8_t* data, size_t count);
// The buffer's bytes from `from`, at most `count` of them.
std::string Hex(const RiffBuffer& buffer, size_t from = 0, size_t count = std::string::npos);
// Expected bytes written as hex groups (spaces ignored); "'text'" stands for the characters'
// bytes and "u'text'" for them as UTF-16 little-endian.
std::string Bytes(const std::string& text);
// `bytes` zero bytes as hex text.
std::string Zeros(size_t bytes);

}  // namespace orx::mux::test
