#include "host/stream_read_scope.h"

#include <atomic>

namespace orx::host {
namespace {

std::atomic<int> g_streamReads{0};
static_assert(std::atomic<int>::is_always_lock_free);

}  // namespace

StreamReadScope::StreamReadScope(bool streamed) : marked_(streamed) {
  if (marked_) g_streamReads.fetch_add(1);
}

StreamReadScope::~StreamReadScope() {
  if (marked_) g_streamReads.fetch_sub(1);
}

bool ReadingStream() { return g_streamReads.load() > 0; }

}  // namespace orx::host
