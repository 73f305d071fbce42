#pragma once
// Reads a string of bytes as a sequence of calls into one component library's method table and
// makes them on one instance: formats set and pushed mid-stream, starts, commands, pushes of
// records of chosen sizes and flags (copied, lent by reference or written into the pin's own
// slots), outputs pulled or taken by a connected peer, records given back out of order,
// parameters between pushes, ends and new starts. The arguments come from small sets of mostly
// valid values (the component's own formats, frame sizes with an occasional byte too many or too
// few), so that a sequence reaches deep states. Every wait is bounded, so a call that does not
// come back is a hang of the component.
//
// The libFuzzer targets of tests/fuzz feed it their inputs; the components' test programs replay
// the inputs that once found a fault.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "framework/component_library.h"

namespace orx::test {

// What one run saw. Any answer outside the framework's status codes, any record handed back
// twice, or given back though it was never lent, is a fault.
struct CallSequenceResult {
  std::vector<std::string> faults;
  uint32_t calls = 0;
  uint32_t deliveries = 0;     // records the connected peer took
  uint32_t framesReleased = 0;  // lent frames the input pin gave back
};

// The components the sequences are made for, each with its own formats and parameters.
enum class SequenceTarget { kVideoEncoder, kAudioEncoder, kMultiplexer, kScaler };

// The file name of the target's library (libqvavenc.so, libqvaaenc.so, qvacmux.so, qvavscaler.so).
const char* SequenceLibraryName(SequenceTarget target);

// True when `status` is one of the framework's status codes.
bool IsDefinedStatus(uint32_t status);

// Makes the calls the bytes describe on a new instance created through `create` and released
// through `release` (the library's exports, initialised by the caller), ends and releases it.
CallSequenceResult RunCallSequence(SequenceTarget target, QVACompCreateFn create, QVACompReleaseFn release,
                                   const uint8_t* bytes, size_t size);

}  // namespace orx::test
