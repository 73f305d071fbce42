#pragma once
// The output's file name from the host's UTF-16 platform path, byte for byte. The host hands a
// byte of the name that is not part of well-formed UTF-8 over as the unpaired low surrogate
// U+DC00 + byte (U+DC80..U+DCFF); it becomes that byte again, so the temporary and side-file
// names built from the path stand beside the file the host opened. Any other unpaired
// surrogate becomes U+FFFD, as in other texts.
#include <cstddef>
#include <string>

namespace orx::plugin {

// At most maxBytes bytes, cut before a character that would not fit whole.
std::string FileNameFromUtf16(const char16_t* path, size_t maxChars,
                              size_t maxBytes = static_cast<size_t>(-1));

}  // namespace orx::plugin
