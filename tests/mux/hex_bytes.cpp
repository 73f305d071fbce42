/*
 * Turns bytes into hex text and hand-written expectations into the same upper-case, unspaced form,
 * so that a check is one string comparison.
 */
#include "tests/mux/hex_bytes.h"

#include <algorithm>
#include <cctype>

namespace orx::mux::test {

std::string Hex(const uint8_t* data, size_t count) {
  static const char* kDigits = "0123456789ABCDEF";
  std::string text;
  for (size_t i = 0; i < count; ++i) {
    text += kDigits[data[i] >> 4];
    text += kDigits[data[i] & 15];
  }
  return text;
}

std::string Hex(const RiffBuffer& buffer, size_t from, size_t count) {
  // The subtraction is unsigned: `from` may equal the size, which gives empty text, but must not
  // pass it.
  count = std::min(count, buffer.Size() - from);
  return Hex(buffer.Data() + from, count);
}

std::string Bytes(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // A 'u' counts only right before a quote, so u'A' becomes 4100; elsewhere it is dropped like a
    // space.
    const bool wide = text[i] == 'u' && i + 1 < text.size() && text[i + 1] == '\'';
    if (wide) ++i;
    if (text[i] == '\'') {
      const size_t end = text.find('\'', i + 1);
      for (size_t k = i + 1; k < end; ++k) {
        out += Hex(reinterpret_cast<const uint8_t*>(text.data() + k), 1);
        if (wide) out += "00";
      }
      i = end;
    } else if (std::isxdigit(static_cast<unsigned char>(text[i]))) {
      out += static_cast<char>(std::toupper(static_cast<unsigned char>(text[i])));
    }
  }
  return out;
}

std::string Zeros(size_t bytes) { return std::string(2 * bytes, '0'); }

}  // namespace orx::mux::test
