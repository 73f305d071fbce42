#pragma once
// A Linux file name is bytes, not text: the platform path the host hands over in UTF-16 must
// map back to those very bytes. Well-formed UTF-8 becomes its UTF-16; each byte that is not
// part of well-formed UTF-8 (a Latin-1 e-acute, 0xE9, in a name) becomes the unpaired low
// surrogate U+DC00 + byte, which no well-formed name yields, so the plug-in can give the byte
// back instead of U+FFFD.
#include <string>
#include <string_view>

namespace orx::host {

std::u16string FileNameToUtf16(std::string_view name);

}  // namespace orx::host
