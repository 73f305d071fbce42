#pragma once
// Replays the recorded inputs of a component's call-sequence fuzz target (the files of
// tests/fuzz/corpus/<folder>/: its seeds and every input that once found a fault) on the
// library loaded by name as the engine loads it; each run must end without a fault.
#include <string>

#include "tests/support/component_call_sequence.h"

namespace orx::test {

void ReplayCallSequences(SequenceTarget target, const std::string& corpusFolder);

}  // namespace orx::test
