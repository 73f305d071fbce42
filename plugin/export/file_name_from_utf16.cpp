/*
 * Converts UTF-16 text to UTF-8 of bounded length, stopping at a zero unit or maxChars and
 * carrying lone surrogates through without failing.
 */
#include "plugin/export/file_name_from_utf16.h"

#include "platform/host_sdk/utf16_text.h"

namespace orx::plugin {

std::string FileNameFromUtf16(const char16_t* path, size_t maxChars, size_t maxBytes) {
  std::string out;
  if (path == nullptr) return out;
  size_t n = 0;
  while (n < maxChars && path[n] != 0) ++n;
  for (size_t i = 0; i < n; ++i) {
    const char16_t u = path[i];
    std::string piece;
    if (u >= 0xD800 && u < 0xDC00 && i + 1 < n && path[i + 1] >= 0xDC00 && path[i + 1] < 0xE000) {
      host_sdk::AppendUtf8(piece, 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (path[i + 1] - 0xDC00));
      ++i;
    } else if (u >= 0xDC80 && u < 0xDD00) {
      // A lone unit from 0xDC80 to 0xDCFF stands for one raw byte: 0xDCE9 becomes 0xE9.
      piece += static_cast<char>(u - 0xDC00);
    } else if (u >= 0xD800 && u < 0xE000) {
      host_sdk::AppendUtf8(piece, 0xFFFD);
    } else {
      host_sdk::AppendUtf8(piece, u);
    }
    // Pieces are added whole or not at all, so the limit never splits a multi-byte character.
    if (out.size() + piece.size() > maxBytes) break;
    out += piece;
  }
  return out;
}

}  // namespace orx::plugin
