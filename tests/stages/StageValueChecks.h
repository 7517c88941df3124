// What the stage tables' tests share: the expected answer of one value (its
// kind and block offset), the check of a value against it, the resolution
// sweep over the catalogue and the data-log columns of the humidity and
// water-cooling records.  The temperature stages and the calorimetry,
// freeze-drying and motor-driven stages lay out the same kinds of readings
// in the same way; only their tables differ.
#pragma once

#include "StageTestSupport.h"
#include "comms/Payload.h"
#include "controller/IController.h"
#include "controller/IStage.h"
#include "system/ValueCatalogue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace QuorixSDK::stagetest {

enum class Kind
{
    F, ///< float at the offset, vFloat32
    U, ///< u32 at the offset, vUint32
    H, ///< 52-byte humidity record at the offset
    W, ///< 32-byte water-cooling record at the offset
    Z, ///< answers 0.0 and false
};

/// A value the stage answers from its block.
struct Answer
{
    std::uint32_t value;
    Kind kind;
    std::size_t offset;
};

struct Resolution
{
    std::uint32_t value;
    float places;
    float step;
};

/// A data-log column: its header and where its value sits (format by kind).
struct Column
{
    std::string header;
    std::size_t offset;
    char format; ///< 'f' float, 'u' unsigned, 'd' int
};

template <typename T> std::vector<T> cat(std::initializer_list<std::vector<T>> parts)
{
    std::vector<T> all;
    for (const auto& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

inline const Answer* findAnswer(const std::vector<Answer>& answers, std::uint32_t value)
{
    const auto it = std::find_if(answers.begin(), answers.end(),
                                 [value](const Answer& a) { return a.value == value; });
    return it == answers.end() ? nullptr : &*it;
}

/// Checks the stage's answer to `info` (read from a markedPayload status
/// reply, records into `buffer`) against `a`.
inline void expectAnswer(const StageValueInfo& info, const Answer& a, bool answered,
                         const Variant& out, const std::array<std::uint8_t, 64>& buffer,
                         const std::vector<std::uint8_t>& payload)
{
    switch (a.kind) {
    case Kind::F:
        EXPECT_EQ(info.member, eStageValueMemberFloat32);
        EXPECT_TRUE(answered);
        EXPECT_FLOAT_EQ(out.vFloat32, static_cast<float>(a.offset) + 0.5F);
        break;
    case Kind::U:
        EXPECT_EQ(info.member, eStageValueMemberUint32);
        EXPECT_TRUE(answered);
        EXPECT_EQ(out.vUint32, readU32(payload, a.offset).value());
        break;
    case Kind::H:
    case Kind::W: {
        const std::size_t size = a.kind == Kind::H ? 52 : 32;
        EXPECT_EQ(info.member, eStageValueMemberRecord);
        EXPECT_EQ(info.recordBytes, size);
        EXPECT_TRUE(answered);
        // Both records tell their copy in vBoolean ("vPtr in, vBoolean out").
        EXPECT_TRUE(out.vBoolean);
        EXPECT_EQ(0, std::memcmp(buffer.data(), payload.data() + a.offset, size));
        EXPECT_EQ(buffer[size], 0xAA) << "nothing beyond the record";
        break;
    }
    case Kind::Z:
        EXPECT_FALSE(answered);
        EXPECT_EQ(out.vFloat32, 0.0F);
        break;
    }
}

/// Every value of the catalogue: the ramp values 1 and 2 and `extra` have a
/// resolution (places in mode 0, the step in `stepMode`), no other value has.
inline void expectResolutions(IStage& stage, const std::vector<Resolution>& extra,
                              std::uint32_t stepMode)
{
    std::map<std::uint32_t, std::pair<float, float>> expected = {{1, {2.0F, 0.01F}},
                                                                 {2, {1.0F, 0.1F}}};
    for (const Resolution& r : extra)
        expected[r.value] = {r.places, r.step};
    for (const StageValueInfo& info : ValueCatalogue::all()) {
        const std::uint32_t v = info.number();
        SCOPED_TRACE(::testing::Message() << "value " << v << " " << info.name);
        Variant places;
        Variant step;
        const bool hasPlaces = stage.getResolution(info.type, places, 0);
        const bool hasStep = stage.getResolution(info.type, step, stepMode);
        const auto it = expected.find(v);
        EXPECT_EQ(hasPlaces, it != expected.end());
        EXPECT_EQ(hasStep, it != expected.end());
        if (it != expected.end()) {
            EXPECT_FLOAT_EQ(places.vFloat32, it->second.first);
            EXPECT_FLOAT_EQ(step.vFloat32, it->second.second);
        }
    }
}

/// Puts a running heating program's record at each of `offsets` of
/// `payload`: program i + 1 with the voltage 10 + i.
inline void putProgramRecords(std::vector<std::uint8_t>& payload,
                              const std::vector<std::size_t>& offsets)
{
    for (std::size_t i = 0; i < offsets.size(); ++i) {
        Running record{};
        record.voltage = 10.0F + static_cast<float>(i);
        record.runFlags = QUORIX_RUNNING_FLAG_PROGRAM_RUNNING;
        std::memcpy(payload.data() + offsets[i], &record, sizeof record);
    }
}

/// The controller holds the `count` records putProgramRecords laid out.
inline void expectProgramRecords(IController& controller, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i) {
        const Running state = controller.getProgramState(static_cast<std::uint32_t>(i + 1));
        EXPECT_FLOAT_EQ(state.voltage, 10.0F + static_cast<float>(i)) << "program " << i + 1;
        EXPECT_EQ(state.runFlags, QUORIX_RUNNING_FLAG_PROGRAM_RUNNING) << "program " << i + 1;
    }
}

/// The water cooling pump's columns, from its record at `base`.
inline std::vector<Column> wcpColumns(std::size_t base)
{
    return {{"WCP Water Cooling Temp", base, 'f'},
            {"WCP Fan rpm", base + 4, 'f'},
            {"WCP Current (A)", base + 8, 'f'},
            {"WCP Voltage (Vdc)", base + 12, 'f'}};
}

/// The humidity generator's columns, from its record at `base`.
inline std::vector<Column> humidityColumns(std::size_t base)
{
    return {{"Humidity: Column Dry Mode Count Time (s)", base + 44, 'd'},
            {"Humidity: Dry Time (s)", base + 12, 'd'},
            {"Humidity: RH", base, 'f'},
            {"Humidity: RH Set Point", base + 4, 'f'},
            {"Humidity: RH Temp (C)", base + 8, 'f'},
            {"Humidity: Set Dry Time (s)", base + 16, 'd'},
            {"Humidity: Set Swap Time (s)", base + 24, 'd'},
            {"Humidity: Swap Time (s)", base + 20, 'd'},
            {"Humidity: Tube Percent", base + 28, 'f'},
            {"Humidity: Tube Setpoint", base + 32, 'f'},
            {"Humidity: Water Setpoint", base + 40, 'f'},
            {"Humidity: Water Temp", base + 36, 'f'}};
}

/// The headers of `columns`.
inline std::vector<std::string> headers(const std::vector<Column>& columns)
{
    std::vector<std::string> names;
    for (const Column& column : columns)
        names.push_back(column.header);
    return names;
}

/// The text a data-log row holds for `column`, read from `payload`.
inline std::string columnText(const Column& column, const std::vector<std::uint8_t>& payload)
{
    char text[64];
    if (column.format == 'f')
        std::snprintf(text, sizeof text, "%f",
                      static_cast<double>(readF32(payload, column.offset).value()));
    else if (column.format == 'u')
        std::snprintf(text, sizeof text, "%u", readU32(payload, column.offset).value());
    else
        std::snprintf(text, sizeof text, "%d", readI32(payload, column.offset).value());
    return text;
}

} // namespace QuorixSDK::stagetest
