// The multiplexer's method table under hostile arguments and call orders: qvacmux.so loaded by
// file name as the engine loads it, every row on a new instance. Its format answer is the
// stream record on either direction; its second input pin (audio) gives back its own slots.
#include <gtest/gtest.h>

#include "media/media_codes.h"
#include "tests/support/call_sequence_replay.h"
#include "tests/support/component_call_table.h"

namespace orx::test {
namespace {

// The call fuzz target's recorded sequences (call_sequence_replay.h) run without a fault.
TEST(MuxHostileCalls, RecordedCallSequencesRunClean) {
  ReplayCallSequences(SequenceTarget::kMultiplexer, "mux_calls");
}

TEST(MuxHostileCalls, EveryMethodAnswersItsDefinedError) {
  ComponentLibrary library{"qvacmux.so"};
  std::vector<HostileCall> rows = CommonHostileCalls({sizeof(StreamMediaType), sizeof(StreamMediaType)});
  rows.push_back({"GetFormat of the whole stream record", [](ComponentInstance* i) {
                    SizedRecord record(sizeof(StreamMediaType));
                    return i->methods.QVAComp_GetFormat(i, 1, 0, record.get());
                  },
                  QVA_SUCCESS});
  for (uint32_t pin : {0u, 1u}) {
    rows.push_back({"SetFormat of a head-only record on input pin " + std::to_string(pin),
                    [pin](ComponentInstance* i) {
                      SizedRecord record(kMediaTypeHeaderSize);
                      record.SetWord(4, pin == 0 ? QVA_MTYPE_VIDEO : QVA_MTYPE_AUDIO);
                      return i->methods.QVAComp_SetFormat(i, 0, pin, record.get());
                    },
                    QVA_SUCCESS});
    // A slot taken from an input pin and not pushed goes back to that pin's queue: all of them
    // can be taken again.
    rows.push_back({"every slot of input pin " + std::to_string(pin) + " taken, given back and taken again",
                    [pin](ComponentInstance* i) {
                      QVAGetEmptyBufferFn get = nullptr;
                      QVADeliverBufferFn deliver = nullptr;
                      i->methods.QVAComp_GetInputPin(i, 0, &get, &deliver);
                      i->methods.QVAComp_GetInputPin(i, 1, &get, &deliver);
                      if (i->methods.QVAComp_Start(i) != QVA_SUCCESS) return QVA_ERR_GENERIC;
                      for (int round = 0; round < 2; ++round) {
                        std::vector<ComponentBuffer*> slots;
                        ComponentBuffer* slot = nullptr;
                        while (i->methods.QVAComp_GetInputBuffer(i, pin, &slot, 0) == QVA_SUCCESS) slots.push_back(slot);
                        if (slots.empty()) return QVA_ERR_NOBUFFERS;
                        for (ComponentBuffer* taken : slots) {
                          const QVAStatus status = i->methods.QVAComp_ReleaseBuffer(i, pin, taken);
                          if (status != QVA_SUCCESS) return status;
                        }
                      }
                      return QVA_SUCCESS;
                    },
                    QVA_SUCCESS});
  }
  RunHostileCalls(library, rows);
}

}  // namespace
}  // namespace orx::test
