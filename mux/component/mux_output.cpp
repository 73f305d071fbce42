// The component's output: its own file when one is open, else buffers lent by the peer of
// output pin 0, as many as a write needs.
#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "framework/qva_os.h"
#include "mux/component/mux_component.h"
#include "platform/debug_output.h"
#include "platform/file.h"

namespace orx::mux {

void MuxDebugLine(ComponentInstance* instance, const char* format, ...) {
  char text[512];
  const int prefix = std::snprintf(text, sizeof(text), "CMUX[%u]: ", instance ? instance->index : 0u);
  va_list args;
  va_start(args, format);
  std::vsnprintf(text + prefix, sizeof(text) - static_cast<size_t>(prefix), format, args);
  va_end(args);
  orx::platform::DebugOutput(text);
}

QVAStatus OpenMuxOutputFile(ComponentInstance* instance) {
  MuxComponentState& state = MuxState(instance);
  const bool existed = orx::platform::KindOfPath(state.fileName) != orx::platform::PathKind::kMissing;
  state.outputFileCreated = 0;
  state.outputFile = QVAOpenFileWrite(state.fileName, 1);
  if (state.outputFile == nullptr) {
    state.lastError = QVA_ERR_OPEN;
    CompBase_ReportError(instance, QVA_ERR_OPEN, 0);
    return QVA_ERR_OPEN;
  }
  std::atomic_ref<uint64_t>(state.bytesWritten).store(0, std::memory_order_relaxed);
  state.outputFileCreated = existed ? 0 : 1;
  return QVA_SUCCESS;
}

QVAStatus CloseMuxOutputFile(ComponentInstance* instance) {
  MuxComponentState& state = MuxState(instance);
  if (state.outputFile == nullptr) return QVA_SUCCESS;
  const QVAStatus closed = QVACloseFile(state.outputFile);
  state.outputFile = nullptr;
  // A refused configuration writes nothing: the empty file the open made goes again, so that
  // no file stands at the path as if it were the output. A file that stood there before is the
  // caller's and stays.
  const bool nothingWritten = std::atomic_ref<uint64_t>(state.bytesWritten).load(std::memory_order_relaxed) == 0;
  if (state.outputFileCreated && state.configurationRefused && nothingWritten) std::remove(state.fileName);
  state.outputFileCreated = 0;
  return closed;
}

QVAStatus WriteMuxOutput(ComponentInstance* instance, const uint8_t* data, uint32_t count, uint64_t timeMs) {
  MuxComponentState& state = MuxState(instance);
  if (state.outputFile != nullptr) {
    uint32_t written = 0;
    const QVAStatus status = QVAWriteFile(state.outputFile, data, count, &written);
    std::atomic_ref<uint64_t>(state.bytesWritten).fetch_add(written, std::memory_order_relaxed);
    if (status == QVA_SUCCESS && written != count) return QVA_ERR_WRITE;
    return status;
  }
  if (!CompBase_IsPinConnected(instance, 1, 0)) return QVA_ERR_NOTOPEN;
  // A write larger than one lent buffer continues in the next ones.
  uint32_t done = 0;
  while (done < count) {
    ComponentBuffer* buffer = nullptr;
    QVAStatus status = CompBase_GetEmptyOutput(instance, 0, &buffer);
    if (status != QVA_SUCCESS) return status;
    if (buffer == nullptr || buffer->data == nullptr || buffer->capacity == 0) return QVA_ERR_TOOSMALL;
    const uint32_t piece = std::min(count - done, buffer->capacity);
    std::memcpy(buffer->data, data + done, piece);
    buffer->flags = QVA_BUFFLAG_TIMESTAMP;
    buffer->timestamp = timeMs;
    buffer->length = piece;
    status = CompBase_DeliverOutput(instance, 0, buffer);
    if (status != QVA_SUCCESS) return status;
    done += piece;
  }
  return QVA_SUCCESS;
}

QVAStatus SeekMuxOutput(ComponentInstance* instance, uint64_t offset) {
  MuxComponentState& state = MuxState(instance);
  if (state.outputFile != nullptr) return QVASeekFile(state.outputFile, offset);
  if (!CompBase_IsPinConnected(instance, 1, 0)) return QVA_ERR_NOTOPEN;
  ComponentBuffer* buffer = nullptr;
  const QVAStatus status = CompBase_GetEmptyOutput(instance, 0, &buffer);
  if (status != QVA_SUCCESS) return status;
  if (buffer == nullptr) return QVA_ERR_TOOSMALL;
  buffer->flags = 0;
  buffer->length = 0;
  buffer->SetSeekOffset(offset);
  return CompBase_DeliverOutput(instance, 0, buffer);
}

}  // namespace orx::mux
