// A test double of a stage that answers nothing: a standard stage with no
// configuration bits, every query failing, every reply and command ignored.
// A double derives from it and overrides only what its test looks at, so a
// change to the stage interface is made here once.
#pragma once

#include "controller/IStage.h"

#include <cstdint>
#include <string>

namespace QuorixSDK::test {

/// `Base` is IStage or a stage family interface derived from it.
template <typename Base = IStage> class NullStage : public Base
{
public:
    StageGroup type() override { return eStageGroupStandard; }
    StageConfig getStageConfig() override { return StageConfig{}; }
    std::uint64_t getStageCableLimit() override { return 0; }
    bool getSerial(char*, std::uint32_t) override { return false; }
    bool getName(char*, std::uint32_t) override { return false; }
    bool getMaxValue(StageValueType, Variant&) override { return false; }
    bool getMinValue(StageValueType, Variant&) override { return false; }
    bool getResolution(StageValueType, Variant&, std::uint32_t) override { return false; }
    bool getValue(StageValueType, Variant, Variant&) override { return false; }
    bool setValue(StageValueType, Variant) override { return false; }
    void reset() override {}
    bool startHeating() override { return false; }
    bool stopHeating() override { return false; }
    void parseReply(const Command*) override {}
    void startDataRecording(const std::string&) override {}
    void stopDataRecording() override {}
    void configureDataHeader() override {}
    void setDataLoggerRate(std::uint32_t) override {}
    std::uint32_t getDataLoggerRate() override { return 0; }
};

} // namespace QuorixSDK::test
