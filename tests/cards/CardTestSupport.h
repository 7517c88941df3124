// Helpers of the card tests: a controller double whose routing answers the
// limits a test gives it and holds the stage a test plugs in, slot replies
// built from words, the log's lines by severity, and 0x0301 blocks read back.
#pragma once

#include "comms/Command.h"
#include "controller/FakeController.h"
#include "controller/IStage.h"
#include "stages/StageTestSupport.h"
#include "system/Log.h"

#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace QuorixSDK::cardtest {

/// A FakeController whose value routing answers float limits per value and
/// whose stage is the test's.  The Z axis starts standing (as in the fake).
class RoutingController : public test::FakeController
{
public:
    void setLimits(StageValueType type, float minimum, float maximum)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        limits_[type] = {minimum, maximum};
    }
    void setZMoving(bool moving)
    {
        Running record = getProgramState(1);
        record.status.flag.motorStoppedZ = moving ? 0 : 1;
        setProgramState(1, record);
    }
    void setStage(IStage* stage) { stage_.store(stage); }
    void setFirmware(std::uint32_t model, const std::string& text)
    {
        ConnectionInformation info{};
        info.controllerModel = model;
        text.copy(info.controllerFirmwareVersion, sizeof info.controllerFirmwareVersion);
        setConnectionInformation(info);
    }
    int limitReads() const { return limitReads_.load(); }

    Variant getMaxValue(StageValueType type) override { return limit(type, false); }
    Variant getMinValue(StageValueType type) override { return limit(type, true); }
    IStage* getStage() override { return stage_.load(); }

private:
    Variant limit(StageValueType type, bool minimum)
    {
        ++limitReads_;
        std::lock_guard<std::mutex> lock(mutex_);
        const auto it = limits_.find(type);
        Variant out;
        if (it != limits_.end())
            out.vFloat32 = minimum ? it->second.first : it->second.second;
        return out;
    }

    std::mutex mutex_;
    std::map<StageValueType, std::pair<float, float>> limits_;
    std::atomic<IStage*> stage_{nullptr};
    std::atomic<int> limitReads_{0};
};

inline Command slotReply(std::uint16_t code, std::uint16_t slot,
                         const std::vector<std::uint8_t>& payload)
{
    Command c = Command::make(code, slot);
    c.setPayload(payload);
    return c;
}

/// `size` zero bytes with the given u32 words laid over them.
inline std::vector<std::uint8_t>
blockWith(std::size_t size, std::initializer_list<std::pair<std::size_t, std::uint32_t>> words)
{
    std::vector<std::uint8_t> bytes(size, 0);
    for (const auto& [offset, word] : words)
        for (std::size_t i = 0; i < 4 && offset + i < size; ++i)
            bytes[offset + i] = static_cast<std::uint8_t>(word >> (8 * i));
    return bytes;
}

inline std::uint32_t floatBits(float value)
{
    return std::bit_cast<std::uint32_t>(value);
}

/// Sends the runtime log's lines to LogLines, from now on only.  A
/// controller's callback system takes the log's sink over when it starts, so
/// a test that reads log lines sets it again first.
inline void captureLog()
{
    Log::setEventSink(&stagetest::LogLines::sink);
    stagetest::LogLines::instance().clear();
}

/// The texts of the log lines of one severity ("Warning", "Info", ...).
inline std::vector<std::string> loggedTexts(const std::string& severity)
{
    const std::string marker = "] " + severity + ": ";
    std::vector<std::string> texts;
    for (const std::string& line : stagetest::LogLines::instance().lines()) {
        const std::size_t at = line.find(marker);
        if (at != std::string::npos)
            texts.push_back(line.substr(at + marker.size()));
    }
    return texts;
}

/// A 0x0301 block read back: IDs and value slots in entry order.
struct ParameterBlock
{
    std::vector<std::uint16_t> ids; // up to the first 0 ID
    std::vector<float> values;      // the first two value slots
    bool wellFormed = false;        // 0x0301, length 96, param1 = param2 = 0, expects a reply
};

inline ParameterBlock readParameters(const test::SentCommand& sent)
{
    ParameterBlock out;
    MultiCommand block;
    out.wellFormed = sent.command == eCMDC55_SETPARAMETERS && sent.length == 96 &&
                     sent.param1 == 0 && sent.param2 == 0 && sent.expectReply &&
                     MultiCommand::fromBytes(sent.data, block);
    if (!out.wellFormed)
        return out;
    for (std::size_t i = 0; i < block.parameterCount(); ++i)
        out.ids.push_back(block.ids[i]);
    out.values = {block.floatAt(0), block.floatAt(1)};
    return out;
}

} // namespace QuorixSDK::cardtest
