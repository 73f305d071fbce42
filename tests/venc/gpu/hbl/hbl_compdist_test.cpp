// The block-distance kernel type on the recording software runtime: a picture shifted by a
// known vector gives that vector, the distance planes hold the plain block SADs of the order
// map's candidates, no pass reads the plane it writes, the constants are uploaded once per
// parameter change (again after a failed upload), and the failures of creation and run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "tests/venc/gpu/hbl/hbl_test_support.h"
#include "venc/gpu/dataflow/gcx_binding.h"
#include "venc/gpu/hbl/core/hbl.h"
#include "venc/gpu/hbl/motion/compdist.h"
#include "venc/gpu/hbl/motion/hbl_motion.h"

namespace orx::hbl::test {
namespace {

// A plane's storage through its resource (the software runtime keeps it in place).
struct PlaneView {
  uint8_t* data = nullptr;
  uint32_t pitch = 0;  // bytes
};

// Maps the plane's resource to learn its address and pitch, and unmaps it at once; the caller then
// works through the kept address. elementBytes has to match the buffer type: 1 for a luma plane, 4
// for the cost table, 8 for a vector record, 16 for eight 16-bit distances.
PlaneView View(HblBuf* buf, int32_t plane, uint32_t elementBytes) {
  PlaneView view;
  void* address = nullptr;
  const uint32_t resource = static_cast<uint32_t>(buf->pType->pfnGetRes(buf->pType, plane));
  EXPECT_EQ(gcx::gcxResMap(&address, &view.pitch, resource, 0), 0);
  // The mapping reports the pitch in elements, and callers step through rows in bytes: 64 elements
  // of 16 bytes become 1024.
  view.pitch *= elementBytes;
  EXPECT_EQ(gcx::gcxResUnmap(resource), 0);
  view.data = static_cast<uint8_t*>(address);
  return view;
}

// Both sides divide by 16, 8 and 4, so every block size used here tiles the picture without a
// remainder: 4x3, 8x6 or 16x12 blocks.
constexpr int kWidth = 64, kHeight = 48;

// A picture pair where the current picture at p is the reference at p + shift (edges repeated).
struct Pictures {
  std::vector<uint8_t> cur, ref;
  // Clamping the coordinates repeats the edge samples, so candidates that reach outside the
  // picture still have a defined value.
  int At(const std::vector<uint8_t>& p, int x, int y) const {
    return p[static_cast<size_t>(std::clamp(y, 0, kHeight - 1) * kWidth + std::clamp(x, 0, kWidth - 1))];
  }
  // The reference is filled with noise first, since the current picture is sampled from it. Noise
  // makes a wrong vector with distance 0 very unlikely, and a fixed seed makes a failing row
  // repeatable.
  Pictures(int shiftX, int shiftY, uint32_t seed) : cur(kWidth * kHeight), ref(kWidth * kHeight) {
    std::mt19937 random(seed);
    for (uint8_t& v : ref) v = static_cast<uint8_t>(random());
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) cur[static_cast<size_t>(y * kWidth + x)] = static_cast<uint8_t>(At(ref, x + shiftX, y + shiftY));
  }
  // The plain sum of absolute differences that the kernel's planes are compared with. At (dx, dy)
  // equal to the shift it is 0 for every block, border blocks included, because both pictures read
  // the reference through the same clamping.
  int BlockSad(int x0, int y0, int size, int dx, int dy) const {
    int sad = 0;
    for (int j = 0; j < size; ++j)
      for (int i = 0; i < size; ++i) sad += std::abs(At(ref, x0 + i + dx, y0 + j + dy) - At(cur, x0 + i, y0 + j));
    return sad;
  }
};

// Owns one job, one kernel and the buffers of a test. The usual order is Create, then MakeBuffers,
// then SetVectors, then Run for the distances and Run again for the choice. Create has to come
// before MakeBuffers because it fills in the distance type and plane counts that the buffers are
// made from.
class HblCompdist : public HblOpenDevice {
 protected:
  void SetUp() override {
    HblOpenDevice::SetUp();
    job_.iDevice = 0;
    ASSERT_EQ(HblJobCreate(&job_), 0);
  }
  void TearDown() override {
    // The kernel goes first, then the buffers, then the job, and the device last. A null type
    // means no kernel is left to destroy, which is why tests reset kern_ after a failed creation.
    if (kern_.pType != nullptr) {
      EXPECT_EQ(HblKernDestroy(&kern_), 0);
    }
    for (HblBuf& b : buffers_) EXPECT_EQ(HblBufDestroy(&b), 0);
    EXPECT_EQ(HblJobDestroy(&job_), 0);
    HblOpenDevice::TearDown();
  }
  // The numbers are read as the configuration struct of the buffer type, so their order and count
  // must match it. The returned pointer stays good while further buffers are added, because a
  // deque does not move its elements when it grows at the end.
  HblBuf* Buffer(int32_t iType, std::vector<int32_t> config) {
    configs_.push_back(config);
    buffers_.emplace_back();
    HblBuf* b = &buffers_.back();
    b->iType = iType;
    b->pConfig = configs_.back().data();
    EXPECT_EQ(HblBufCreate(b), 0);
    return b;
  }
  // The configuration is both input and output: on success it carries the distance buffer type and
  // the plane and candidate counts.
  std::string Create(HblCompdistConfig* config, int32_t* result) {
    kern_ = HblKern{};
    kern_.iType = HBL_KERN_COMPDIST;
    kern_.pConfig = config;
    return StderrOf([&] { *result = HblKernCreate(&kern_); });
  }
  // The picture pair in the GPU planes of two frame buffers.
  void MakeFrames(const Pictures& pictures) {
    cur_ = Buffer(HBL_BUF_FRAME_Y8, {kWidth, kHeight, 0, 0, 0});
    ref_ = Buffer(HBL_BUF_FRAME_Y8, {kWidth, kHeight, 0, 0, 0});
    for (auto [buf, bytes] : {std::pair{cur_, &pictures.cur}, std::pair{ref_, &pictures.ref}}) {
      // Plane 1 is the frame's GPU plane. Rows are copied one at a time, since its pitch may be
      // larger than the 64 bytes of a picture row.
      PlaneView v = View(buf, 1, 1);
      for (int y = 0; y < kHeight; ++y) std::memcpy(v.data + y * v.pitch, bytes->data() + y * kWidth, kWidth);
    }
  }
  // Buffers for a 64x48 picture pair in 16x16 blocks and the kernel's distance planes.
  void MakeBuffers(const Pictures& pictures, const HblCompdistConfig& config, int32_t block) {
    MakeFrames(pictures);
    mv_ = Buffer(HBL_BUF_MV, {kWidth / block, kHeight / block});
    pred_ = Buffer(HBL_BUF_MV, {kWidth / block, kHeight / block});
    cost_ = Buffer(HBL_BUF_DMVCOST, {64, 64});
    // A cost table of zeros adds nothing to a distance, so the choice of vector rests on the block
    // distances alone, whatever fLambda is.
    PlaneView c = View(cost_, 1, 4);
    for (int y = 0; y < 64; ++y) std::memset(c.data + y * c.pitch, 0, 64 * 4);
    // Both distance buffers have one element per 4x4 block, 16x12 here. The temporary one needs
    // planes for the largest tile only, while the output needs the planes of all tiles: 4 against
    // 9 for a 9x7 window.
    temp_ = Buffer(config.iDistBufType, {kWidth / 4, kHeight / 4, config.iMaxDistPlanes});
    out_ = Buffer(config.iDistBufType, {kWidth / 4, kHeight / 4, config.iNumDistPlanes});
    // The list is positional and follows the field order of HblCompdistParams, so a field added or
    // moved there silently shifts the values here.
    params_ = HblCompdistParams{mv_, cur_, ref_, temp_, out_, pred_, cost_, nullptr, nullptr,
                                0, 0, 1, 1, 0, block, block, 0, 0, 0, kWidth / block, kHeight / block};
  }
  // Every block's record (x, y, distance, 0); the distance 32767 lets any candidate win.
  void SetVectors(int x, int y, int distance = 32767) {
    PlaneView v = View(mv_, 1, 8);
    for (int by = 0; by < mv_->GetHeight(mv_, 1); ++by)
      for (int bx = 0; bx < mv_->GetWidth(mv_, 1); ++bx) {
        // A record is four 16-bit values, 8 bytes, hence the step of 4 for each block.
        auto* r = reinterpret_cast<int16_t*>(v.data + by * v.pitch) + 4 * bx;
        r[0] = static_cast<int16_t>(x), r[1] = static_cast<int16_t>(y), r[2] = static_cast<int16_t>(distance), r[3] = 0;
      }
  }
  // Points into the live plane, so a later run changes what it shows.
  const int16_t* Record(HblBuf* buf, int bx, int by) {
    PlaneView v = View(buf, 1, 8);
    return reinterpret_cast<const int16_t*>(v.data + by * v.pitch) + 4 * bx;
  }
  // Without a text argument the run must print nothing. Tests that expect a failure pass a string
  // and compare the message themselves.
  int32_t Run(int32_t stage, std::string* text = nullptr) {
    int32_t result = 0;
    std::string printed = StderrOf([&] { result = HblJobRun(&job_, &kern_, &params_, stage); });
    if (text != nullptr) *text = printed;
    else EXPECT_EQ(printed, "");
    return result;
  }

  HblJob job_{};
  HblKern kern_{};
  // Deques, because the members below, params_ and each buffer's pConfig point at elements that
  // have to stay in place.
  std::deque<HblBuf> buffers_;
  std::deque<std::vector<int32_t>> configs_;
  HblBuf *cur_ = nullptr, *ref_ = nullptr, *mv_ = nullptr, *pred_ = nullptr, *cost_ = nullptr, *temp_ = nullptr, *out_ = nullptr;
  HblCompdistParams params_{};
};

TEST_F(HblCompdist, AKnownShiftGivesItsVectorAndTheDistancePlanesHoldBlockSads) {
  // The offset is the vector of the window's top left candidate, chosen so that the window is
  // centred on the starting vector. For 9x7 it is (-4, -3), so the shift (2, -1) sits at column 6,
  // row 2. Each row's shift lies inside its window, otherwise it could not be found.
  struct Row { int window_w, window_h, block, shiftX, shiftY; float offsetX, offsetY; };
  // 9x7 takes four tiles of four shapes; 5x3 one tile; 8x8 blocks one sum pass, 16x16 two.
  const Row rows[] = {{9, 7, 16, 2, -1, -4, -3}, {5, 3, 16, -1, 1, -2, -1}, {9, 7, 8, -3, 2, -4, -3}, {5, 5, 4, 1, 1, -2, -2}};
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.window_w) + "x" + std::to_string(row.window_h) + " block " + std::to_string(row.block));
    HblCompdistConfig config{0, row.window_w, row.window_h, 0, 0};
    int32_t result = -1;
    EXPECT_EQ(Create(&config, &result), "");
    ASSERT_EQ(result, 0);
    const Pictures pictures(row.shiftX, row.shiftY, 5);
    MakeBuffers(pictures, config, row.block);
    params_.fMvOffsetX = row.offsetX, params_.fMvOffsetY = row.offsetY;
    // With starting vectors of zero, a candidate's vector is its place in the window plus the
    // offset.
    SetVectors(0, 0);
    // The choice reads the planes that the distance stage writes, so the two stages must run in
    // this order.
    ASSERT_EQ(Run(kHblCompdistDistances), 0);
    ASSERT_EQ(Run(kHblCompdistChooseScaled), 0);
    // The order map has eight slots for each plane, 72 for the nine planes of 9x7. It is sized
    // here from the counts that creation wrote, because GetInfo is given no length.
    std::vector<int16_t> map(static_cast<size_t>(config.iNumDistPlanes) * 8);
    ASSERT_EQ(kern_.GetInfo(&kern_, map.data(), 0), 0);
    const int bw = kWidth / row.block, bh = kHeight / row.block;
    for (int by = 0; by < bh; ++by)
      for (int bx = 0; bx < bw; ++bx) {
        const int16_t* r = Record(mv_, bx, by);
        EXPECT_EQ(r[0], row.shiftX) << bx << "," << by;
        EXPECT_EQ(r[1], row.shiftY) << bx << "," << by;
        EXPECT_EQ(r[2], 0) << bx << "," << by;
        for (int plane = 0; plane < config.iNumDistPlanes; ++plane) {
          PlaneView v = View(out_, plane, 16);
          // One element holds the eight 16-bit distances of one block, so block bx starts at 8 *
          // bx. Larger blocks use just the top left bw x bh elements of the plane.
          const auto* halves = reinterpret_cast<const uint16_t*>(v.data + by * v.pitch) + 8 * bx;
          for (int s = 0; s < 8; ++s) {
            // An entry packs the candidate's row in the high byte and its column in the low byte.
            // 0x0405 is column 5, row 4, which the offset (-4, -3) turns into the vector (1, 1).
            const int16_t e = map[static_cast<size_t>(plane * 8 + s)];
            // A slot marked 0x8080 has no candidate and carries 4095 for each 4x4 part instead,
            // summed like real distances: 4095 for a 4x4 block, 16380 for 8x8 and 65520 for 16x16,
            // the last still within 16 bits.
            const int expected = e == static_cast<int16_t>(0x8080)
                                     ? std::min(65535, 4095 * (row.block / 4) * (row.block / 4))
                                     : pictures.BlockSad(bx * row.block, by * row.block,
                                                         row.block, (e & 0xFF) + static_cast<int>(row.offsetX),
                                                         (e >> 8) + static_cast<int>(row.offsetY));
            ASSERT_EQ(halves[s], expected) << "block " << bx << "," << by << " plane " << plane << " slot " << s;
          }
        }
      }
    // The next row creates its own kernel and buffers, so this row's are released here. The list
    // must be emptied as well, or TearDown would destroy the same buffers again.
    EXPECT_EQ(HblKernDestroy(&kern_), 0);
    for (HblBuf& b : buffers_) EXPECT_EQ(HblBufDestroy(&b), 0);
    buffers_.clear();
  }
}

// The order map of 9x7: four tiles, the last at column 6, row 5.
TEST_F(HblCompdist, OrderMapOfNineBySeven) {
  HblCompdistConfig config{0, 9, 7, 0, 0};
  int32_t result = -1;
  EXPECT_EQ(Create(&config, &result), "");
  ASSERT_EQ(result, 0);
  EXPECT_EQ(config.iDistBufType, 0x128);
  EXPECT_EQ(config.iMaxDistPlanes, 4);
  EXPECT_EQ(config.iNumDistPlanes, 9);
  EXPECT_EQ(config.iNumCandidates, 63);
  std::vector<int16_t> map(72);
  ASSERT_EQ(kern_.GetInfo(&kern_, map.data(), 0), 0);
  EXPECT_EQ(map[0], 0x0000);
  // The first tile is 6x5, and its 30 candidates are numbered row by row, so slot 29 is column 5,
  // row 4. Slots 30 and 31 fill up its fourth plane and are marked unused.
  EXPECT_EQ(map[29], 0x0405);
  EXPECT_EQ(map[30], static_cast<int16_t>(0x8080));
  EXPECT_EQ(map[32], 0x0006);            // tile 2: 3x5 at column 6
  EXPECT_EQ(map[48], 0x0500);            // tile 3: 6x2 at row 5
  EXPECT_EQ(map[64], 0x0506);            // tile 4: 3x2 at (6, 5)
  // The last tile starts at slot 64 and is 3 wide, so slot 69 is its column 2, row 1, which is
  // column 8, row 6 of the window.
  EXPECT_EQ(map[69], 0x0608);
  EXPECT_EQ(map[70], static_cast<int16_t>(0x8080));
  // The tiles leave 2, 1, 4 and 2 slots unused, 9 of the 72. The set shows that the other 63 are
  // all different, so no candidate is missing or listed twice.
  std::set<int16_t> seen(map.begin(), map.end());
  seen.erase(static_cast<int16_t>(0x8080));
  EXPECT_EQ(seen.size(), 63u);
  std::string text = StderrOf([&] { result = kern_.GetInfo(&kern_, map.data(), 1); });
  EXPECT_EQ(result, -1);
  EXPECT_EQ(text, "ERROR: [HBLMOTION-COMPDIST]GetInfo: 'iType = 0x00000110' what => 1 (not supported)\n");
}

// From the recorded calls: which names are inputs and outputs of which program, and at each
// run the memories bound to the running program's inputs and outputs.
class Trace {
 public:
  // Learns the names of every module the recorded calls name.
  void LearnModules() {
    // Must run after the kernel's creation and before the recorded calls are cleared, because the
    // modules are found through the name lookups that creation made.
    const uint32_t context = static_cast<uint32_t>(HblDevGetContext(0));
    std::set<uint32_t> modules;
    const auto* state = Recorder();
    for (uint32_t i = 0; i < std::min<uint32_t>(state->callCount, gcx::standin::kMaxRecordedCalls); ++i)
      if (std::strcmp(state->calls[i].entry, "gcxModuleGetName") == 0) modules.insert(static_cast<uint32_t>(state->calls[i].args[2]));
    // Calls past the recorder's capacity are counted but not kept, so a full record could hide a
    // module.
    ASSERT_LT(state->callCount, static_cast<uint32_t>(gcx::standin::kMaxRecordedCalls));
    for (uint32_t module : modules) {
      gcx::GcxFunction f = 0;
      ASSERT_EQ(gcx::gcxModuleGetEntry(&f, context, module, "main"), 0);
      functions_[f] = module;
      // Programs differ in how many inputs and outputs they have, so a name that a module lacks is
      // passed over. The leading 'o' marks an output.
      for (const char* s : {"i0", "i1", "i2", "i3", "i4", "i5", "i6", "i7", "o0", "o1", "o2", "o3"}) {
        gcx::GcxName name = 0;
        if (gcx::gcxModuleGetName(&name, context, module, s) == 0) names_[name] = {module, s[0] == 'o'};
      }
    }
  }
  // Every recorded run: no memory bound to an input of the running program is bound to one of
  // its outputs. Answers the number of runs.
  int CheckRuns() {
    // A binding lasts until the same name is bound again, so the map is carried from run to run.
    // It starts empty at each call, so only bindings recorded since the last clear are known.
    std::map<uint32_t, uint32_t> bound;  // name -> memory
    int runs = 0;
    const auto* state = Recorder();
    EXPECT_LT(state->callCount, static_cast<uint32_t>(gcx::standin::kMaxRecordedCalls));
    for (uint32_t i = 0; i < std::min<uint32_t>(state->callCount, gcx::standin::kMaxRecordedCalls); ++i) {
      const auto& call = state->calls[i];
      if (std::strcmp(call.entry, "gcxCtxSetMem") == 0) bound[static_cast<uint32_t>(call.args[1])] = static_cast<uint32_t>(call.args[2]);
      if (std::strcmp(call.entry, "gcxCtxRunProgram") != 0) continue;
      ++runs;
      // A function that LearnModules did not see makes at() throw, which fails the test instead of
      // leaving the run unchecked.
      const uint32_t module = functions_.at(static_cast<uint32_t>(call.args[2]));
      std::set<uint32_t> in, out;
      // Names of other programs stay bound but do not matter to this run, so they are left out.
      for (auto [name, memory] : bound) {
        auto it = names_.find(name);
        if (it == names_.end() || it->second.first != module) continue;
        (it->second.second ? out : in).insert(memory);
      }
      // Without a known output the comparison below would pass on nothing.
      EXPECT_FALSE(out.empty());
      for (uint32_t m : out) EXPECT_EQ(in.count(m), 0u) << "run " << runs << " reads the plane it writes";
    }
    return runs;
  }

 private:
  // Function handle to the module it belongs to.
  std::map<uint32_t, uint32_t> functions_;
  // Name handle to its module and whether it is an output.
  std::map<uint32_t, std::pair<uint32_t, bool>> names_;
};

TEST_F(HblCompdist, NoPassReadsThePlaneItWritesAndConstantsUploadOncePerChange) {
  HblCompdistConfig config{0, 9, 7, 0, 0};
  int32_t result = -1;
  // Empties the record so that LearnModules finds the name lookups of this creation and has room
  // for them.
  ClearRecordedCalls();
  EXPECT_EQ(Create(&config, &result), "");
  ASSERT_EQ(result, 0);
  Trace trace;
  trace.LearnModules();
  const Pictures pictures(2, -1, 9);
  MakeBuffers(pictures, config, 16);
  params_.fMvOffsetX = -4, params_.fMvOffsetY = -3;
  SetVectors(0, 0);
  ClearRecordedCalls();
  ASSERT_EQ(Run(kHblCompdistDistances), 0);
  // Four tiles: an upload, a SAD pass and two sum passes for each of the tile's outputs.
  EXPECT_EQ(trace.CheckRuns(), 4 + 4 + 2 * 9);
  ClearRecordedCalls();
  ASSERT_EQ(Run(kHblCompdistChooseScaled), 0);
  EXPECT_EQ(trace.CheckRuns(), 1 + 4);
  // The same parameters again: no upload.
  ClearRecordedCalls();
  ASSERT_EQ(Run(kHblCompdistDistances), 0);
  // 22 runs instead of 26: the four uploads, one for each tile, are gone, and the SAD and sum
  // passes remain.
  EXPECT_EQ(trace.CheckRuns(), 4 + 2 * 9);
  // New parameters whose first upload fails: the next run uploads them again, and the
  // vectors come out right.
  params_.fLambda = 2.0f;
  // The first program run after a parameter change is an upload, as the memcpy in the expected
  // message shows, so the failure hits before any distance is computed.
  setenv("GCXSTANDIN_FAIL", "gcxCtxRunProgram=5", 1);
  std::string text;
  EXPECT_EQ(Run(kHblCompdistDistances, &text), -1);
  EXPECT_EQ(text, "ERROR: [HBLMOTION-COMPDIST]KernRun: 'iType = 0x00000110' _gcxCtxRunProgram(memcpy) => 0x00000005 (failed)\n");
  unsetenv("GCXSTANDIN_FAIL");
  // The earlier choice stage wrote its winners into this same buffer. Starting again from zero
  // puts the window back around the vector (0, 0).
  SetVectors(0, 0);
  ClearRecordedCalls();
  ASSERT_EQ(Run(kHblCompdistDistances), 0);
  // All four uploads are back. A kernel that took the constants as current after the failed upload
  // would make fewer runs here and work with stale values.
  EXPECT_EQ(trace.CheckRuns(), 4 + 4 + 2 * 9);
  ASSERT_EQ(Run(kHblCompdistChoose), 0);
  for (int by = 0; by < 3; ++by)
    for (int bx = 0; bx < 4; ++bx) {
      EXPECT_EQ(Record(mv_, bx, by)[0], 2);
      EXPECT_EQ(Record(mv_, bx, by)[1], -1);
    }
}

TEST_F(HblCompdist, CreationRefusalsAndTheSearchModeWord) {
  struct Row { const char* name; HblCompdistConfig config; int32_t result; const char* text; int32_t modeAfter; };
  // Bits 4 and 5 are cleared from the mode even when creation fails, as the row with 0x30 shows.
  // The number in a code generation message is the sub-pixel flag word: 0x00010007 stands for mode
  // 2 with a 5x5 window.
  const Row rows[] = {
      {"bidirectional full search", {0x10, 3, 3, 0, 0}, 0, "", 0},
      {"kind 3", {0x30, 3, 3, 0, 0}, -1, "IL code generation failed for compdist #0x00000000", 0},
      {"4-tap 5x5", {2, 5, 5, 1, 0}, -1, "IL code generation failed for compdist #0x00010007", 2},
      {"6-tap 3x3", {3, 3, 3, 1, 0}, 0, "", 3},
      {"9x7 without its centre", {0, 9, 7, 1, 0}, -1, "bSearchIgnoreCenter/bSearchIgnoreAltern not valid", 0},
  };
  for (const Row& row : rows) {
    HblCompdistConfig config = row.config;
    int32_t result = 0;
    const std::string text = Create(&config, &result);
    EXPECT_EQ(result, row.result) << row.name;
    EXPECT_EQ(config.iSearchMode, row.modeAfter) << row.name;
    if (row.result == 0) {
      EXPECT_EQ(text, "") << row.name;
      EXPECT_EQ(HblKernDestroy(&kern_), 0) << row.name;
    } else {
      // Just the first printed line is compared; the layers above may add their own lines after
      // it.
      EXPECT_EQ(text.substr(0, text.find('\n') + 1),
                std::string("ERROR: [HBLMOTION-COMPDIST]KernCreate: 'iType = 0x00000110' ") + row.text + "\n")
          << row.name;
      // Drops the failed kernel so that TearDown does not try to destroy it.
      kern_ = HblKern{};
    }
    EXPECT_EQ(recorder_->loadedModules, 0) << row.name;
  }
}

// A creation failing at any runtime step releases everything it made.
TEST_F(HblCompdist, AFailedCreationLeavesNothingLive) {
  // One entry for each kind of runtime call, so creation is stopped at different depths, from
  // loading a module to fetching a memory from a resource.
  const char* failures[] = {"gcxModuleLoad=5",      "gcxModuleGetName=3",  "gcxModuleGetEntry=3",
                            "gcxResAllocRemote2D=5", "gcxResAllocLocal2D=5", "gcxResMap=5", "gcxCtxGetMem=5"};
  // The count is compared with a baseline, not with 0, so anything that the open device already
  // holds does not disturb the check.
  const int32_t resourcesBefore = recorder_->liveResources;
  for (const char* failure : failures) {
    HblCompdistConfig config{0, 9, 7, 0, 0};
    setenv("GCXSTANDIN_FAIL", failure, 1);
    int32_t result = 0;
    const std::string text = Create(&config, &result);
    unsetenv("GCXSTANDIN_FAIL");
    EXPECT_EQ(result, -1) << failure;
    EXPECT_NE(text.find("ERROR: [HBLMOTION-COMPDIST]KernCreate: 'iType = 0x00000110' "), std::string::npos) << failure;
    EXPECT_EQ(recorder_->loadedModules, 0) << failure;
    EXPECT_EQ(recorder_->liveResources, resourcesBefore) << failure;
    // The outputs are still as the test set them, so a caller cannot mistake a failed creation for
    // a usable plan.
    EXPECT_EQ(config.iDistBufType, 0) << failure;
    kern_ = HblKern{};
  }
}

TEST_F(HblCompdist, RunRefusals) {
  HblCompdistConfig config{0, 5, 3, 0, 0};
  int32_t result = -1;
  EXPECT_EQ(Create(&config, &result), "");
  ASSERT_EQ(result, 0);
  const Pictures pictures(0, 0, 1);
  MakeBuffers(pictures, config, 16);
  // A valid buffer of the wrong type: 15 candidates need the eight-SAD form, which one 16-bit
  // distance per element cannot hold.
  HblBuf* dist16 = Buffer(HBL_BUF_DIST16, {kWidth / 4, kHeight / 4});
  // Each row changes the good parameters in one respect, so the message can come from that change
  // alone.
  struct Row { const char* name; void (*change)(HblCompdistParams&, HblBuf*); int32_t stage; const char* text; };
  const Row rows[] = {
      {"block 12x8", [](HblCompdistParams& p, HblBuf*) { p.iBlkWidth = 12, p.iBlkHeight = 8; }, 0, "KernRun: 'iType = 0x00000110' block size not valid"},
      {"no reference", [](HblCompdistParams& p, HblBuf*) { p.piRefImage = nullptr; }, 0, "KernRun: 'iType = 0x00000110' input buffers are not valid"},
      {"no temporary for 16x16", [](HblCompdistParams& p, HblBuf*) { p.ptBlkDist = nullptr; }, 0, "KernRun: 'iType = 0x00000110' ptBlkDist is not valid"},
      {"16-bit distances for eight SADs", [](HblCompdistParams& p, HblBuf* d) { p.poBlkDist = d; }, 0, "KernRun: 'iType = 0x00000110' poBlkDist is not valid"},
      {"level -1", [](HblCompdistParams& p, HblBuf*) { p.iDecimationLevel = -1; }, 0, "KernRun: 'iType = 0x00000110' iDecimationLevel is not valid"},
      {"level 1 of a frame without levels", [](HblCompdistParams& p, HblBuf*) { p.iDecimationLevel = 1; }, 0, "KernRun: 'iType = 0x00000110' pfnGetMem(piCurImage,2) returned invalid"},
      {"stage 3", [](HblCompdistParams&, HblBuf*) {}, 3, "KernRun: 'iType = 0x00000110' parval is invalid"},
      {"cost table of another type", [](HblCompdistParams& p, HblBuf*) { p.piDmvCost = p.ptBlkMV; }, 1, "[HBLMOTION-FINDBESTMV]KernRun: 'iType = 0x00000110' piDmvCost is not valid"},
      {"no predictor buffer", [](HblCompdistParams& p, HblBuf*) { p.ptBlkMV = nullptr; }, 2, "[HBLMOTION-FINDBESTMV]KernRun: 'iType = 0x00000110' invalid buffers"},
  };
  // Restored before each row, so that changes do not add up.
  const HblCompdistParams good = params_;
  for (const Row& row : rows) {
    params_ = good;
    row.change(params_, dist16);
    std::string text;
    EXPECT_EQ(Run(row.stage, &text), -1) << row.name;
    // The choice stages report under their own tag, so those rows spell out the whole prefix and
    // the others get the common one.
    const std::string expected = row.text[0] == '[' ? std::string("ERROR: ") + row.text + "\n"
                                                    : std::string("ERROR: [HBLMOTION-COMPDIST]") + row.text + "\n";
    EXPECT_EQ(text, expected) << row.name;
  }
  // A block of 4x4 needs no temporary distances.
  params_ = good;
  // The SAD pass already works on 4x4 blocks, so there are no sum passes that would need a place
  // for partial results. The block counts grow to 16x12 to cover the same picture.
  params_.iBlkWidth = params_.iBlkHeight = 4, params_.ptBlkDist = nullptr;
  params_.iNumBlkX = kWidth / 4, params_.iNumBlkY = kHeight / 4;
  EXPECT_EQ(Run(kHblCompdistDistances), 0);
}

// One candidate: the four-SAD form, whose distances may sit in a 16-bit distance buffer from
// its plane 1 on; 0x125 itself is never registered, so a buffer of it cannot exist.
TEST_F(HblCompdist, OneCandidateUsesTheSixteenBitDistancesFromPlaneOne) {
  HblCompdistConfig config{0, 1, 1, 0, 0};
  int32_t result = -1;
  EXPECT_EQ(Create(&config, &result), "");
  ASSERT_EQ(result, 0);
  EXPECT_EQ(config.iDistBufType, 0x125);
  const Pictures pictures(0, 0, 2);
  // MakeBuffers would ask for distance buffers of type 0x125, so the frames are made alone and the
  // rest by hand.
  MakeFrames(pictures);
  mv_ = Buffer(HBL_BUF_MV, {kWidth / 4, kHeight / 4});
  out_ = Buffer(HBL_BUF_DIST16, {kWidth / 4, kHeight / 4});
  params_ = HblCompdistParams{mv_, cur_, ref_, nullptr, out_, nullptr, nullptr, nullptr, nullptr,
                              0, 0, 1, 1, 0, 4, 4, 0, 0, 0, kWidth / 4, kHeight / 4};
  // With an offset of 0 the one candidate is the starting vector itself, so each block's distance
  // must be its SAD at (1, 2). The pictures are equal, so a kernel that ignored the vector would
  // give 0 and be caught.
  SetVectors(1, 2);
  ASSERT_EQ(Run(kHblCompdistDistances), 0);
  // This type holds one 16-bit distance per element, so the element size is 2 and blocks are
  // indexed directly.
  PlaneView v = View(out_, 1, 2);
  for (int by = 0; by < kHeight / 4; ++by)
    for (int bx = 0; bx < kWidth / 4; ++bx)
      ASSERT_EQ(reinterpret_cast<const uint16_t*>(v.data + by * v.pitch)[bx], pictures.BlockSad(4 * bx, 4 * by, 4, 1, 2));
}

}  // namespace
}  // namespace orx::hbl::test
