/*
 * Sends each message to exactly one sink; the formatting variants first pass through one shared
 * stack buffer.
 */
#include "venc/gpu/dataflow/dataflow_log.h"

#include <cstdarg>
#include <cstdio>

#include "venc/common/write_log_file.h"
#include "venc/common/dataflow_hooks.h"

namespace orx::dataflow {

void DataflowLog(const char* text) {
  // One load serves both the test and the call, so a callback cleared in between cannot become a
  // null call.
  if (DataflowLogCallback callback = g_dataflow_log_callback.load()) {
    callback(text);
    return;
  }
  venc::WriteLogFile("LOG: %s\n", text);
}

void DataflowLogv(const char* format, va_list args) {
  char text[1024];
  std::vsnprintf(text, sizeof(text), format, args);
  DataflowLog(text);
}

void DataflowLogf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  DataflowLogv(format, args);
  va_end(args);
}

}  // namespace orx::dataflow
