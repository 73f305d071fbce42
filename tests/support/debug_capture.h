#pragma once
// Collects what this process writes to the debugger output (platform::DebugOutput) while the
// capture lives, into its own text or into a string of the test's; its end stops the capture
// also when a failed assertion leaves the test early.
#include <string>
#include <string_view>

#include "platform/debug_output.h"

namespace orx::test {

class DebugCapture {
 public:
  DebugCapture() : target_(&text_) { orx::platform::SetDebugCapture(&Append, this); }
  explicit DebugCapture(std::string& target) : target_(&target) { orx::platform::SetDebugCapture(&Append, this); }
  ~DebugCapture() { orx::platform::SetDebugCapture(nullptr, nullptr); }
  DebugCapture(const DebugCapture&) = delete;
  DebugCapture& operator=(const DebugCapture&) = delete;

  const std::string& Text() const { return *target_; }
  void Clear() { target_->clear(); }

 private:
  static void Append(void* context, std::string_view text) { static_cast<DebugCapture*>(context)->target_->append(text); }
  std::string text_;
  std::string* target_;
};

}  // namespace orx::test
