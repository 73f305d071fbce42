/*
 * Forwards byte reads and seeks to the reader component's method table and keeps no position of
 * its own; the RIFF reader tracks that itself.
 */
#include "engine/prescan/reader_access.h"

QVAStatus Prescan_ReadBytes(ComponentInstance* reader, void* buffer, uint32_t size, uint32_t* outCount) {
  if (outCount != nullptr) *outCount = 0;
  if (reader == nullptr || reader->methods.QVAComp_PullOutput == nullptr) return QVA_ERR_UNSUPPORTED;
  // Zeroed, so a reader that fails without setting a length yields a count of 0.
  ComponentBuffer record{};
  record.flags = 0;
  record.data = static_cast<uint8_t*>(buffer);
  record.capacity = size;
  ComponentBuffer* handed = &record;
  const QVAStatus status = reader->methods.QVAComp_PullOutput(reader, 0, &handed, 0xFFFFFFFFu);
  // A reader never reports more than it was given room for.
  const uint32_t length = record.length <= size ? record.length : size;
  // Set even when the status is an error: Riff_ReadItems counts these bytes before it stops.
  if (outCount != nullptr) *outCount = length;
  return status;
}

QVAStatus Prescan_Seek(ComponentInstance* reader, uint64_t position) {
  if (reader == nullptr || reader->methods.QVAComp_SendCommand == nullptr) return QVA_ERR_UNSUPPORTED;
  // Position 0x100000010 goes out as low word 0x10 and high word 1.
  return reader->methods.QVAComp_SendCommand(reader, CMD_SEEK, 0, static_cast<uint32_t>(position),
                                             static_cast<uint32_t>(position >> 32), 0, 0);
}
