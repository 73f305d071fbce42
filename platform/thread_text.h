#pragma once
// A text kept per thread (a last error) that needs no destructor. A thread_local std::string
// registers its destructor with the C++ runtime on first use, and the C library then keeps the
// shared library that holds it loaded until that thread ends: a plug-in or component library
// whose entry point noted an error (or cleared one) on a host's main thread was never unloaded
// by dlclose, so a host that unloads and loads it again got the old copy with its old state.
// This buffer is constant-initialised and trivially destructible, so it registers nothing. A
// text longer than the buffer keeps its first kCapacity - 1 bytes.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>

namespace orx::platform {

class ThreadText {
 public:
  static constexpr size_t kCapacity = 4096;

  void Assign(std::string_view text) {
    length_ = 0;
    Append(text);
  }
  void Append(std::string_view text) {
    const size_t count = std::min(text.size(), kCapacity - 1 - length_);
    std::memcpy(text_ + length_, text.data(), count);
    length_ += count;
    text_[length_] = '\0';
  }
  void Clear() {
    length_ = 0;
    text_[0] = '\0';
  }
  bool Empty() const { return length_ == 0; }
  const char* CStr() const { return text_; }
  std::string Str() const { return std::string(text_, length_); }

 private:
  char text_[kCapacity] = {};
  size_t length_ = 0;
};

static_assert(std::is_trivially_destructible_v<ThreadText>);

}  // namespace orx::platform
