// libFuzzer target: the software GPU runtime's IL compiler on any text, as a caller of the
// compiler library hands it, and every program that compiles disassembled and run. The first
// four bytes choose the bindings (the element format and size of the inputs, the global plane,
// the fetch-4 samplers, the domain); the rest is the program text. A program that compiles must
// never read or write outside its register file or the planes bound to it, whatever the planes'
// formats and sizes (the sanitizers watch). Programs with a loop are compiled and disassembled
// but not run: a loop that never ends runs 2^24 turns before the interpreter gives up, longer
// than the fuzzer's time-out.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/gcx-soft/il_disassembler.h"
#include "platform/gcx-soft/il_interpreter.h"
#include "platform/gcx-soft/il_program.h"

namespace {

using namespace orx::gcxsoft;

void IgnoreLine(const char*) {}

struct Plane {
  std::vector<uint8_t> bytes;
  Surface surface;
};

// A plane of width x height elements of format `code` (0..22), filled with a pattern.
void MakePlane(Plane& plane, uint32_t code, uint32_t width, uint32_t height) {
  const TexelFormat* format = FindTexelFormat(code % kTexelFormatCount);
  plane.bytes.assign(size_t{width} * height * format->ElementBytes(), 0);
  for (size_t i = 0; i < plane.bytes.size(); ++i) plane.bytes[i] = static_cast<uint8_t>(i * 37 + code);
  plane.surface.format = format;
  plane.surface.data = plane.bytes.data();
  plane.surface.width = width;
  plane.surface.height = height;
  plane.surface.pitch = width;
}

bool HasLoop(const IlProgram& program) {
  for (const IlInstruction& in : program.code)
    if (in.op == IlOp::kWhileLoop) return true;
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const uint8_t format = data[0], extent = data[1], global = data[2], shape = data[3];
  const std::string text(reinterpret_cast<const char*>(data + 4), size - 4);
  std::string error;
  std::shared_ptr<const IlProgram> program = CompileIl(text, error);
  if (!program) return 0;
  DisassembleIl(*program, IgnoreLine);
  if (HasLoop(*program)) return 0;

  // Inputs of 1..16 x 1..16 elements, each its own format; o0 of 16 x 16, the others up to 9
  // elements narrower and 3 shorter (each output takes only the elements inside it); a global
  // plane of 1..64 elements.
  const uint32_t inputWidth = 1 + (extent & 15), inputHeight = 1 + (extent >> 4);
  Plane inputs[8], outputs[4], globalPlane;
  RunBindings bindings;
  for (uint32_t n = 0; n < 8; ++n) {
    if (!(program->inputMask & (1u << n))) continue;
    MakePlane(inputs[n], format + n * 5, inputWidth, inputHeight);
    bindings.inputs[n] = inputs[n].surface;
  }
  for (uint32_t n = 0; n < 4; ++n) {
    if (!(program->outputMask & (1u << n))) continue;
    MakePlane(outputs[n], format + n * 3 + 1, 16 - n * (global & 3), 16 - n * ((global >> 1) & 1));
    bindings.outputs[n] = outputs[n].surface;
  }
  if (program->usesGlobal) {
    MakePlane(globalPlane, global, 1 + (global >> 2), 1);
    bindings.global = globalPlane.surface;
  }
  std::vector<uint8_t> constants(size_t{program->constantCount} * 16);
  for (size_t i = 0; i < constants.size(); ++i) constants[i] = static_cast<uint8_t>(i * 11);
  bindings.constants = constants.data();
  bindings.fetch4[0] = (shape & 1) != 0;
  bindings.fetch4[1] = (shape & 2) != 0;

  RunShape run;
  // Pixel programs: a rectangle inside the outputs; compute programs: up to 191 threads.
  run.x = (shape >> 2) & 3;
  run.y = (shape >> 4) & 3;
  run.width = 16 - run.x - ((shape >> 6) & 1) * 7;
  run.height = 16 - run.y - (shape >> 7) * 9;
  run.threads = 1 + shape * 3 / 4;
  RunIlProgram(*program, bindings, run, error);
  return 0;
}
