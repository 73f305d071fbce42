#pragma once
// Crosses a component library's method table with hostile arguments and call orders, loaded as
// the engine loads it. Each row runs on a new instance that is ended and released after it, so
// one row's answer cannot hide another's; records are allocated at exactly the size their size
// word gives (at least the word itself), so that under AddressSanitizer a method reading or
// writing past a record fails the row.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/component_library.h"
#include "media/media_type.h"
#include "tests/support/component_library.h"

namespace orx::test {

// Any answer but QVA_SUCCESS.
inline constexpr QVAStatus kAnyFailure = 0xFFFFFFFEu;

struct HostileCall {
  std::string what;
  std::function<QVAStatus(ComponentInstance*)> call;
  QVAStatus expected;
};

// A heap record of `bytes` bytes (at least its size word) whose size word is `sizeWord`, the
// rest filled with 0xA5.
class SizedRecord {
 public:
  SizedRecord(uint32_t bytes, uint32_t sizeWord) : bytes_(std::max<uint32_t>(bytes, 4)) {
    data_.reset(static_cast<uint8_t*>(std::malloc(bytes_)));
    std::memset(data_.get(), 0xA5, bytes_);
    std::memcpy(data_.get(), &sizeWord, sizeof sizeWord);
  }
  explicit SizedRecord(uint32_t size) : SizedRecord(size, size) {}
  void* get() { return data_.get(); }
  uint32_t Word(size_t offset) const {
    uint32_t word = 0;
    if (offset + 4 <= bytes_) std::memcpy(&word, data_.get() + offset, sizeof word);
    return word;
  }
  void SetWord(size_t offset, uint32_t value) {
    if (offset + 4 <= bytes_) std::memcpy(data_.get() + offset, &value, sizeof value);
  }

 private:
  struct Free {
    void operator()(uint8_t* p) const { std::free(p); }
  };
  uint32_t bytes_;
  std::unique_ptr<uint8_t, Free> data_;
};

// The sizes a component's pin-0 format records take in each direction.
struct FormatSizes {
  uint32_t input;   // sizeof the input pin's media type record
  uint32_t output;  // sizeof the output pin's
};

// The rows every component answers alike: the framework's own slots and the format size rule
// of the media type records. `sizes` gives each direction's full record size.
inline std::vector<HostileCall> CommonHostileCalls(const FormatSizes& sizes) {
  std::vector<HostileCall> rows;
  auto add = [&](std::string what, std::function<QVAStatus(ComponentInstance*)> call, QVAStatus expected) {
    rows.push_back({std::move(what), std::move(call), expected});
  };
  // Formats: no record, a size word below the head, a head-only record and one just below the
  // full size (answered with the head alone: size word 16).
  for (uint32_t direction : {0u, 1u}) {
    const uint32_t full = direction == 0 ? sizes.input : sizes.output;
    const std::string d = " direction " + std::to_string(direction);
    add("GetFormat with no record" + d,
        [=](ComponentInstance* i) { return i->methods.QVAComp_GetFormat(i, direction, 0, nullptr); }, QVA_ERR_BADARG);
    add("SetFormat with no record" + d,
        [=](ComponentInstance* i) { return i->methods.QVAComp_SetFormat(i, direction, 0, nullptr); }, QVA_ERR_BADARG);
    add("GetFormat of pin 5" + d, [=](ComponentInstance* i) {
      SizedRecord record(full);
      return i->methods.QVAComp_GetFormat(i, direction, 5, record.get());
    }, QVA_ERR_UNSUPPORTED);
    for (uint32_t size : {0u, 1u, 4u, 15u}) {
      add("GetFormat size " + std::to_string(size) + d, [=](ComponentInstance* i) {
        SizedRecord record(size);
        return i->methods.QVAComp_GetFormat(i, direction, 0, record.get());
      }, QVA_ERR_TOOSMALL);
      add("SetFormat size " + std::to_string(size) + d, [=](ComponentInstance* i) {
        SizedRecord record(size);
        return i->methods.QVAComp_SetFormat(i, direction, 0, record.get());
      }, QVA_ERR_TOOSMALL);
    }
    for (uint32_t size : {kMediaTypeHeaderSize, full - 1}) {
      add("GetFormat size " + std::to_string(size) + d + " answers the head", [=](ComponentInstance* i) {
        SizedRecord record(size);
        const QVAStatus status = i->methods.QVAComp_GetFormat(i, direction, 0, record.get());
        return status == QVA_SUCCESS && record.Word(0) != kMediaTypeHeaderSize ? QVA_ERR_GENERIC : status;
      }, QVA_SUCCESS);
    }
  }
  // Parameters: unknown ids, no record, records below their size.
  add("GetParam of an unknown id", [](ComponentInstance* i) {
    SizedRecord record(256);
    return i->methods.QVAComp_GetParam(i, 0x7FFF1234, record.get(), 256);
  }, QVA_ERR_UNSUPPORTED);
  add("SetParam of an unknown id", [](ComponentInstance* i) {
    SizedRecord record(256);
    return i->methods.QVAComp_SetParam(i, 0x7FFF1234, record.get(), 256);
  }, QVA_ERR_UNSUPPORTED);
  add("GetParam buffers with no record",
      [](ComponentInstance* i) { return i->methods.QVAComp_GetParam(i, QVA_PARAM_BUFFERS, nullptr, 44); },
      QVA_ERR_BADARG);
  add("SetParam buffers with no record",
      [](ComponentInstance* i) { return i->methods.QVAComp_SetParam(i, QVA_PARAM_BUFFERS, nullptr, 44); },
      QVA_ERR_BADARG);
  struct SizedParam {
    const char* name;
    uint32_t id;
    uint32_t full;
  };
  for (const SizedParam& param : {SizedParam{"buffers", QVA_PARAM_BUFFERS, sizeof(PinBufferConfig)},
                                  SizedParam{"statistics", QVA_PARAM_STATISTICS, sizeof(CompStatistics)},
                                  SizedParam{"progress", QVA_PARAM_PROGRESS, sizeof(ProgressInfo)}}) {
    for (uint32_t size : {0u, 1u, 15u, 16u, param.full - 1}) {
      const std::string tail = std::string(" ") + param.name + " of " + std::to_string(size) + " bytes";
      add("GetParam" + tail, [=](ComponentInstance* i) {
        SizedRecord record(size, 0);
        return i->methods.QVAComp_GetParam(i, param.id, record.get(), size);
      }, kAnyFailure);
      if (param.id == QVA_PARAM_PROGRESS) continue;  // get only
      add("SetParam" + tail, [=](ComponentInstance* i) {
        SizedRecord record(size, 0);
        return i->methods.QVAComp_SetParam(i, param.id, record.get(), size);
      }, QVA_ERR_BADARG);
    }
  }
  add("GetParam progress asking no class", [](ComponentInstance* i) {
    SizedRecord record(sizeof(ProgressInfo), 0);
    record.SetWord(offsetof(ProgressInfo, classBits), 0);
    return i->methods.QVAComp_GetParam(i, QVA_PARAM_PROGRESS, record.get(), sizeof(ProgressInfo));
  }, QVA_ERR_BADARG);
  for (uint32_t pinIndex : {7u, 0xFFFFFFFFu}) {
    add("GetParam buffers of pin index " + std::to_string(pinIndex), [=](ComponentInstance* i) {
      PinBufferConfig config{};
      config.pinIndex = pinIndex;
      return i->methods.QVAComp_GetParam(i, QVA_PARAM_BUFFERS, &config, sizeof config);
    }, QVA_ERR_BADARG);
    add("SetParam buffers of pin index " + std::to_string(pinIndex), [=](ComponentInstance* i) {
      PinBufferConfig config{};
      config.pinIndex = pinIndex;
      config.bufferCount = 4;
      config.bufferSize = 4096;
      return i->methods.QVAComp_SetParam(i, QVA_PARAM_BUFFERS, &config, sizeof config);
    }, QVA_ERR_BADARG);
  }
  // Pins that do not exist, in either direction or none.
  add("GetInputPin 5", [](ComponentInstance* i) { return i->methods.QVAComp_GetInputPin(i, 5, nullptr, nullptr); },
      kAnyFailure);
  add("ConnectOutput 5",
      [](ComponentInstance* i) { return i->methods.QVAComp_ConnectOutput(i, 5, nullptr, nullptr, nullptr); },
      QVA_ERR_UNSUPPORTED);
  add("SetPinCallback direction 2",
      [](ComponentInstance* i) { return i->methods.QVAComp_SetPinCallback(i, 2, 0, nullptr, nullptr); },
      QVA_ERR_BADARG);
  add("SetPinCallback input pin 5",
      [](ComponentInstance* i) { return i->methods.QVAComp_SetPinCallback(i, 0, 5, nullptr, nullptr); },
      QVA_ERR_BADPIN);
  add("PullOutput into nothing", [](ComponentInstance* i) { return i->methods.QVAComp_PullOutput(i, 0, nullptr, 0); },
      QVA_ERR_BADARG);
  add("PullOutput of pin 9", [](ComponentInstance* i) {
    ComponentBuffer* buffer = nullptr;
    return i->methods.QVAComp_PullOutput(i, 9, &buffer, 0);
  }, QVA_ERR_BADPIN);
  add("GetInputBuffer into nothing",
      [](ComponentInstance* i) { return i->methods.QVAComp_GetInputBuffer(i, 0, nullptr, 0); }, QVA_ERR_BADARG);
  add("GetInputBuffer of pin 2", [](ComponentInstance* i) {
    ComponentBuffer* buffer = nullptr;
    return i->methods.QVAComp_GetInputBuffer(i, 2, &buffer, 0);
  }, QVA_ERR_BADPIN);
  add("ReleaseBuffer of nothing", [](ComponentInstance* i) { return i->methods.QVAComp_ReleaseBuffer(i, 0, nullptr); },
      QVA_ERR_BADARG);
  add("ReleaseBuffer of a record no queue gave", [](ComponentInstance* i) {
    uint8_t bytes[16] = {};
    ComponentBuffer foreign{};
    foreign.data = bytes;
    foreign.capacity = sizeof bytes;
    return i->methods.QVAComp_ReleaseBuffer(i, 0, &foreign);
  }, kAnyFailure);
  add("PushInput of nothing", [](ComponentInstance* i) { return i->methods.QVAComp_PushInput(i, 0, nullptr, 0, nullptr); },
      QVA_ERR_NOBUFFER);
  add("PushInput to pin 2", [](ComponentInstance* i) {
    ComponentBuffer empty{};
    return i->methods.QVAComp_PushInput(i, 2, &empty, 0, nullptr);
  }, QVA_ERR_BADARG);
  // Buffers whose length lies where they have no bytes, before and after the start.
  for (bool started : {false, true}) {
    const std::string when = started ? " after the start" : " before the start";
    auto push = [started](ComponentInstance* i, ComponentBuffer& buffer) {
      if (started) {
        i->methods.QVAComp_GetInputPin(i, 0, nullptr, nullptr);
        if (i->methods.QVAComp_Start(i) != QVA_SUCCESS) return QVA_ERR_GENERIC;
      }
      uint32_t taken = 7;
      const QVAStatus status = i->methods.QVAComp_PushInput(i, 0, &buffer, 0, &taken);
      return status != QVA_SUCCESS && taken != 0 ? QVA_ERR_GENERIC : status;
    };
    add("PushInput of 100 bytes with no data" + when, [=](ComponentInstance* i) {
      ComponentBuffer buffer{};
      buffer.flags = QVA_BUFFLAG_EXTERNAL;
      buffer.length = buffer.capacity = 100;
      return push(i, buffer);
    }, QVA_ERR_BADARG);
    add("PushInput of a length past the capacity" + when, [=](ComponentInstance* i) {
      std::vector<uint8_t> bytes(16, 1);
      ComponentBuffer buffer{};
      buffer.flags = QVA_BUFFLAG_EXTERNAL;
      buffer.data = bytes.data();
      buffer.capacity = static_cast<uint32_t>(bytes.size());
      buffer.length = 100000;
      return push(i, buffer);
    }, QVA_ERR_BADARG);
  }
  add("PushInput of an own slot grown past its capacity", [](ComponentInstance* i) {
    i->methods.QVAComp_GetInputPin(i, 0, nullptr, nullptr);
    if (i->methods.QVAComp_Start(i) != QVA_SUCCESS) return QVA_ERR_GENERIC;
    ComponentBuffer* slot = nullptr;
    if (i->methods.QVAComp_GetInputBuffer(i, 0, &slot, 0) != QVA_SUCCESS) return QVA_ERR_GENERIC;
    slot->length = slot->capacity + 1;
    const QVAStatus status = i->methods.QVAComp_PushInput(i, 0, slot, 0, nullptr);
    if (status != QVA_SUCCESS) i->methods.QVAComp_ReleaseBuffer(i, 0, slot);
    return status;
  }, QVA_ERR_BADARG);
  // Call orders.
  add("Start twice", [](ComponentInstance* i) {
    if (i->methods.QVAComp_Start(i) != QVA_SUCCESS) return QVA_ERR_GENERIC;
    return i->methods.QVAComp_Start(i);
  }, QVA_ERR_WRONGSTATE);
  add("Play before the start",
      [](ComponentInstance* i) { return i->methods.QVAComp_SendCommand(i, CMD_PLAY, 0, 0, 0, 0, 100); },
      QVA_ERR_WRONGSTATE);
  add("Play after the end", [](ComponentInstance* i) {
    if (i->methods.QVAComp_Start(i) != QVA_SUCCESS) return QVA_ERR_GENERIC;
    i->methods.QVAComp_End(i);
    return i->methods.QVAComp_SendCommand(i, CMD_PLAY, 0, 0, 0, 0, 100);
  }, QVA_ERR_WRONGSTATE);
  add("An unknown command after the start", [](ComponentInstance* i) {
    if (i->methods.QVAComp_Start(i) != QVA_SUCCESS) return QVA_ERR_GENERIC;
    return i->methods.QVAComp_SendCommand(i, 0x12345, 0, 0, 0, 0, 100);
  }, QVA_ERR_UNSUPPORTED);
  add("GetState into nothing, then a start and two ends", [](ComponentInstance* i) {
    i->methods.QVAComp_GetState(i, nullptr);
    if (i->methods.QVAComp_Start(i) != QVA_SUCCESS) return QVA_ERR_GENERIC;
    if (i->methods.QVAComp_End(i) != QVA_SUCCESS) return QVA_ERR_GENERIC;
    uint32_t state = 0xFFFFFFFF;
    i->methods.QVAComp_End(i);
    i->methods.QVAComp_GetState(i, &state);
    return state == QVA_STATE_NONE ? QVA_SUCCESS : QVA_ERR_WRONGSTATE;
  }, QVA_SUCCESS);
  add("A start after the end runs again", [](ComponentInstance* i) {
    if (i->methods.QVAComp_Start(i) != QVA_SUCCESS || i->methods.QVAComp_End(i) != QVA_SUCCESS) return QVA_ERR_GENERIC;
    return i->methods.QVAComp_Start(i);
  }, QVA_SUCCESS);
  return rows;
}

// A format record pushed on input pin 0 before the start, as the engine pushes one (a copy in
// an external record): with the queue empty and no worker running it is applied at once, and
// the push answers what the component made of it.
template <class Record>
HostileCall FormatPushRow(std::string what, const Record& record, uint32_t flags, QVAStatus expected) {
  return {std::move(what), [record, flags](ComponentInstance* i) {
            Record copy = record;
            ComponentBuffer buffer{};
            buffer.flags = flags;
            buffer.data = reinterpret_cast<uint8_t*>(&copy);
            buffer.length = buffer.capacity = sizeof copy;
            i->methods.QVAComp_GetInputPin(i, 0, nullptr, nullptr);
            return i->methods.QVAComp_PushInput(i, 0, &buffer, 0, nullptr);
          },
          expected};
}

// How a table gets its instances and gives them back: QVACompRelease of a library, or the
// engine's loader for a built-in component. A release of an instance released before answers
// `releasedAnswer`.
struct InstanceSource {
  std::function<ComponentInstance*()> create;
  std::function<QVAStatus(ComponentInstance*)> release;
  QVAStatus releasedAnswer;
};

// Runs the rows on new instances; each instance is ended and released after its row, and a
// second release of it answers the source's releasedAnswer.
inline void RunHostileCalls(const InstanceSource& source, const std::vector<HostileCall>& rows) {
  for (const HostileCall& row : rows) {
    SCOPED_TRACE(row.what);
    ComponentInstance* instance = source.create();
    ASSERT_NE(instance, nullptr);
    const QVAStatus answer = row.call(instance);
    if (row.expected == kAnyFailure) {
      EXPECT_NE(answer, QVA_SUCCESS);
    } else {
      EXPECT_EQ(answer, row.expected);
    }
    instance->methods.QVAComp_End(instance);
    EXPECT_EQ(source.release(instance), QVA_SUCCESS);
    EXPECT_EQ(source.release(instance), source.releasedAnswer);
  }
}

// The library's first component, created and released through the library's own exports.
inline void RunHostileCalls(ComponentLibrary& library, const std::vector<HostileCall>& rows) {
  ASSERT_TRUE(library.Loaded());
  const InstanceSource source{[&library] {
                                ComponentInstance* instance = nullptr;
                                return library.create(nullptr, &instance) == QVA_SUCCESS ? instance : nullptr;
                              },
                              [&library](ComponentInstance* instance) { return library.release(instance); },
                              QVA_ERR_BADHANDLE};
  RunHostileCalls(source, rows);
  EXPECT_EQ(library.release(nullptr), QVA_ERR_BADHANDLE);
}

}  // namespace orx::test
