#include "host/stream_read_scope.h"

#include <atomic>

namespace orx::host {
namespace {

// Both sequentially consistent: the handler writes g_stopAsked and then reads g_streamReads, a
// read writes g_streamReads and then reads g_stopAsked, so one of the two sees the other.
std::atomic<int> g_streamReads{0};
std::atomic<bool> g_stopAsked{false};
static_assert(std::atomic<int>::is_always_lock_free);
static_assert(std::atomic<bool>::is_always_lock_free);

}  // namespace

StreamReadScope::StreamReadScope(bool streamed) : marked_(streamed) {
  if (marked_) g_streamReads.fetch_add(1);
}

StreamReadScope::~StreamReadScope() {
  if (marked_) g_streamReads.fetch_sub(1);
}

bool StreamReadScope::StopAsked() const { return marked_ && g_stopAsked.load(); }

bool ReadingStream() { return g_streamReads.load() > 0; }

void NoteStopAsked() { g_stopAsked.store(true); }

}  // namespace orx::host
