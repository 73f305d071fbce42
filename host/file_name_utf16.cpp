#include "host/file_name_utf16.h"

#include <cstdint>

namespace orx::host {
namespace {

// The length of the well-formed UTF-8 sequence at text[i] and its code point, or 0 when the
// byte there does not start one (overlong forms, surrogates and values past U+10FFFF are not
// well formed).
size_t WellFormedSequence(std::string_view text, size_t i, char32_t& code) {
  const auto byte = [&](size_t k) { return static_cast<uint8_t>(text[k]); };
  const uint8_t lead = byte(i);
  if (lead < 0x80) {
    code = lead;
    return 1;
  }
  size_t length;
  char32_t min;
  if ((lead & 0xE0) == 0xC0) {
    length = 2, min = 0x80, code = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, min = 0x800, code = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, min = 0x10000, code = lead & 0x07;
  } else {
    return 0;
  }
  if (i + length > text.size()) return 0;
  for (size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    code = (code << 6) | (byte(i + k) & 0x3F);
  }
  if (code < min || code > 0x10FFFF || (code >= 0xD800 && code < 0xE000)) return 0;
  return length;
}

}  // namespace

std::u16string FileNameToUtf16(std::string_view name) {
  std::u16string out;
  size_t i = 0;
  while (i < name.size()) {
    char32_t code = 0;
    const size_t length = WellFormedSequence(name, i, code);
    if (length == 0) {
      out += static_cast<char16_t>(0xDC00 + static_cast<uint8_t>(name[i]));
      ++i;
      continue;
    }
    if (code >= 0x10000) {
      code -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (code >> 10));
      out += static_cast<char16_t>(0xDC00 + (code & 0x3FF));
    } else {
      out += static_cast<char16_t>(code);
    }
    i += length;
  }
  return out;
}

}  // namespace orx::host
