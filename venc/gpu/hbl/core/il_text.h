#pragma once
// The text buffer the IL generators write into: emptied at the start, and every piece is
// appended only while the text so far leaves at least 1024 characters of the buffer free.
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace orx::hbl {

class IlText {
 public:
  IlText(char* buffer, int32_t size) : buffer_(buffer), size_(size) {
    if (buffer_ != nullptr && size_ > 0) buffer_[0] = '\0';
  }
  bool usable() const { return buffer_ != nullptr && size_ > 0; }

  // False (nothing appended) when the text already fills more than size - 1024 characters.
  bool Append(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    if (!usable()) return false;
    size_t length = std::strlen(buffer_);
    if (static_cast<int64_t>(length) > static_cast<int64_t>(size_) - 1024) return false;
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer_ + length, static_cast<size_t>(size_) - length, format, args);
    va_end(args);
    return true;
  }

 private:
  char* buffer_;
  int32_t size_;
};

}  // namespace orx::hbl
