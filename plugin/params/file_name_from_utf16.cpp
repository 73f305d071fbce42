#include "plugin/params/file_name_from_utf16.h"

#include "platform/host_sdk/utf16_text.h"

namespace orx::plugin {

std::string FileNameFromUtf16(const char16_t* path, size_t maxChars, size_t maxBytes) {
  std::string out;
  const size_t n = host_sdk::Utf16Length(path, maxChars);
  size_t i = 0;
  while (i < n) {
    std::string piece;
    if (path[i] >= 0xDC80 && path[i] < 0xDD00) {
      // A byte of the name that is no UTF-8, carried as a lone low surrogate.
      piece += static_cast<char>(path[i++] - 0xDC00);
    } else {
      host_sdk::AppendUtf8(piece, host_sdk::DecodeUtf16(path, n, i));
    }
    if (out.size() + piece.size() > maxBytes) break;
    out += piece;
  }
  return out;
}

}  // namespace orx::plugin
