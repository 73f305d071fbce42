#pragma once
// The text buffer the IL generators write into: emptied at the start, and every piece is
// appended only while the text so far leaves at least 1024 characters of the buffer free and
// when the whole piece fits (a piece may be longer than 1024 characters); a piece that does not
// fit is not appended, so the text keeps the pieces before it.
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

  // False (nothing appended) when the text already fills more than size - 1024 characters or
  // the piece does not fit in the space left.
  bool Append(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    if (!usable()) return false;
    size_t length = std::strlen(buffer_);
    if (static_cast<int64_t>(length) > static_cast<int64_t>(size_) - 1024) return false;
    va_list args;
    va_start(args, format);
    const size_t space = static_cast<size_t>(size_) - length;
    int written = std::vsnprintf(buffer_ + length, space, format, args);
    va_end(args);
    if (written < 0 || static_cast<size_t>(written) >= space) {
      buffer_[length] = '\0';
      return false;
    }
    return true;
  }

 private:
  char* buffer_;
  int32_t size_;
};

}  // namespace orx::hbl
