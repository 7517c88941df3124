// Value routing: the values the controller answers itself, and the order in
// which it asks its bus devices, cards and stage for the rest.
#include "controller/Controller.h"

#include "comms/CallbackSystem.h"
#include "comms/Command.h"
#include "controller/ConnectionManager.h"
#include "controller/ControllerInternals.h"
#include "controller/ICard.h"
#include "controller/IInstrumentBusDevice.h"
#include "controller/IStage.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <new>

namespace QuorixSDK {

using namespace controller_detail;

// ---------------------------------------------------------------------------
// Value routing
// ---------------------------------------------------------------------------

void Controller::sendParameter(std::uint16_t id, float value)
{
    // Wraps one float under parameter `id` in a MultiCommand block and passes its bytes to
    // sendCommand as a set-parameters command of MultiCommand::kSize bytes.
    MultiCommand block;
    block.addFloat(id, value);
    const auto bytes = block.toBytes();
    sendCommand(eCMDC55_SETPARAMETERS, MultiCommand::kSize, 0, 0, bytes.data(), true);
}

bool Controller::ownValue(Operation op, StageValueType type, Variant in, std::uint32_t /*mode*/,
                          Variant& out)
{
    const auto value = static_cast<std::uint32_t>(type);
    const bool limits = op == Operation::eMax || op == Operation::eMin;
    const bool describe = limits || op == Operation::eResolution;

    // Sample calibration pairs: entries 0-4 first members, 5-9 second.
    if (value >= eStageValueTypeSampleCal1A && value <= eStageValueTypeSampleCal5B) {
        // The calibration types run A, B per pair. For example, offset 3 gives pair 1 (second
        // member), so edit slot 6 and table entry 9; offset 0 gives edit slot 0 and table entry 1.
        const std::uint32_t offset = value - eStageValueTypeSampleCal1A;
        const std::uint32_t pair = offset / 2;
        const bool second = (offset % 2) != 0;
        const std::size_t edit = second ? 5 + pair : pair;
        const std::size_t stored = second ? 8 + pair : 1 + pair;
        // Max, min and resolution are claimed but answered with an empty Variant, so these values
        // have no range.
        if (describe) {
            out = Variant{};
            return true;
        }
        // A get reads the table under infoMutex_, releases it, and only then writes the edit copy
        // under sampleCalMutex_, so the two locks are never held together.
        if (op == Operation::eGet) {
            float member = 0.0F;
            {
                std::lock_guard<std::mutex> lock(infoMutex_);
                member = connectionInfo_.sampleCalTable[stored];
            }
            std::lock_guard<std::mutex> lock(sampleCalMutex_);
            sampleCalEdit_[edit] = member;
            out = Variant{};
            out.vFloat32 = member;
            return true;
        }
        // Every remaining operation (a set) only updates the edit copy; nothing is sent from here.
        std::lock_guard<std::mutex> lock(sampleCalMutex_);
        sampleCalEdit_[edit] = in.vFloat32;
        out.vBoolean = true;
        return true;
    }
    // Words 1 to 17 map to controllerWords[0] to [16]. A set changes only the local copy and sends
    // nothing; other operations return false and are routed on.
    if (value >= eStageValueTypeControllerWord1 && value <= eStageValueTypeControllerWord17) {
        const std::size_t word = value - eStageValueTypeControllerWord1;
        if (op == Operation::eGet) {
            std::lock_guard<std::mutex> lock(infoMutex_);
            out.vUint32 = connectionInfo_.controllerWords[word];
            return true;
        }
        if (op == Operation::eSet) {
            std::lock_guard<std::mutex> lock(infoMutex_);
            connectionInfo_.controllerWords[word] = in.vUint32;
            out.vBoolean = true;
            return true;
        }
        return false;
    }

    switch (value) {
    case eStageValueTypeHeater1Power:
    case eStageValueTypeHeater2Power:
        // A set is routed on. Max, min and resolution are claimed with out as route cleared it. A
        // get answers power as voltage times current from heater 1's or heater 2's program state.
        if (op == Operation::eSet)
            return false;
        if (op == Operation::eGet) {
            const Running record = getProgramState(value == eStageValueTypeHeater1Power ? 1 : 2);
            out.vFloat32 = record.voltage * record.current;
        }
        return true;
    case eStageValueTypeHeater1LnpSpeed:
    case eStageValueTypeHeater2LnpSpeed:
        // Get-only value: any other operation returns false so route asks the devices, cards and
        // stage.
        if (op != Operation::eGet)
            return false;
        out.vFloat32 = getProgramState(value == eStageValueTypeHeater1LnpSpeed ? 1 : 2).lnpSpeed;
        return true;
    case eStageValueTypeTriggerSignalEnabled:
        if (op != Operation::eGet)
            return false;
        {
            std::lock_guard<std::mutex> lock(infoMutex_);
            // Kept as an integer; only the value 1 reads as enabled.
            out.vBoolean = connectionInfo_.triggerSignalEnabled == 1;
        }
        return true;
    case eStageValueTypeControllerSetting50:
        // The mode range is 0 to 2.
        if (op == Operation::eMax) {
            out.vUint32 = 2;
            return true;
        }
        if (op == Operation::eMin) {
            out.vUint32 = 0;
            return true;
        }
        if (op == Operation::eGet) {
            std::lock_guard<std::mutex> lock(infoMutex_);
            out.vUint32 = connectionInfo_.controllerMode;
            return true;
        }
        if (op == Operation::eSet) {
            // Handled here and never routed, but the answer is always false.
            std::lock_guard<std::mutex> lock(infoMutex_);
            // Only a changed mode within 0 to 2 is stored and sent; the mode goes in the command's
            // third argument and there is no payload.
            if (in.vUint32 != connectionInfo_.controllerMode && in.vUint32 <= 2) {
                connectionInfo_.controllerMode = in.vUint32;
                sendCommand(eCMDC55_SETMODE, 0, static_cast<std::uint16_t>(in.vUint32), 0, nullptr,
                            true);
            }
            out.vBoolean = false;
            return true;
        }
        return false;
    case eStageValueTypeHoldTime:
        if (op == Operation::eMax) {
            out.vFloat32 = kMaxHoldTime;
            return true;
        }
        // Min and resolution are claimed with an empty Variant, so only max describes the range.
        if (op == Operation::eMin || op == Operation::eResolution) {
            out = Variant{};
            return true;
        }
        if (op == Operation::eGet) {
            out.vFloat32 = holdTime_.load();
            return true;
        }
        // Set: out carries the answer; an out-of-range value is not routed.
        if (in.vFloat32 >= 0.0F && in.vFloat32 <= kMaxHoldTime) {
            // The local copy changes before the parameter goes out, so a later get sees the new
            // value.
            holdTime_ = in.vFloat32;
            sendParameter(kParamHoldTime, in.vFloat32);
            out.vBoolean = true;
        } else {
            out.vBoolean = false;
        }
        return true;
    case eStageValueTypeHeater1RunningWord0:
        if (op != Operation::eGet)
            return false;
        out.vUint32 = getProgramState(1).programWord;
        return true;
    case eStageValueTypeTriggerSignalWidth:
        if (op != Operation::eGet)
            return false;
        {
            std::lock_guard<std::mutex> lock(infoMutex_);
            out.vUint32 = connectionInfo_.triggerSignalWidth;
        }
        return true;
    case eStageValueTypeCommsType:
        if (op != Operation::eGet)
            return false;
        {
            // Transport codes other than USB or serial answer 0.
            const std::uint32_t transport = this->type();
            out.vUint32 = transport == kControllerTransportUSB      ? eCommsTypeUSB
                          : transport == kControllerTransportSerial ? eCommsTypeSerial
                                                                    : 0U;
        }
        return true;
    default:
        break;
    }

    // Seven consecutive types. Index 0 is true for stage id 2910 or 2911; each other index is true
    // for one id, e.g. base + 3 only when stageId is 2367.
    if (value >= eStageValueTypeStageId2910Or2911 &&
        value <= eStageValueTypeStageId2910Or2911 + 6) {
        if (op != Operation::eGet)
            return false;
        std::uint32_t id = 0;
        {
            std::lock_guard<std::mutex> lock(infoMutex_);
            id = connectionInfo_.stageId;
        }
        static constexpr std::array<std::uint32_t, 7> kIds{0, 2910, 2911, 2367, 2901, 2902, 2909};
        const std::uint32_t index = value - eStageValueTypeStageId2910Or2911;
        out.vBoolean = index == 0 ? (id == 2910 || id == 2911) : id == kIds[index];
        return true;
    }
    return false;
}

bool Controller::route(Operation op, StageValueType type, Variant in, std::uint32_t mode,
                       Variant& out)
{
    // Cleared first, so an owner that writes one member leaves the rest zero, and an unanswered
    // value comes back empty.
    out = Variant{};
    // For a set, ownValue's true means only that it was handled; the caller's answer is
    // out.vBoolean, so an out-of-range hold time yields false without reaching any device.
    if (ownValue(op, type, in, mode, out))
        return op == Operation::eSet ? out.vBoolean : true;

    // The same lambda serves devices, cards and stage. For a set, `result` stays empty and only
    // the owner's true or false counts.
    auto ask = [&](auto* object, Variant& result) -> bool {
        switch (op) {
        case Operation::eMax:
            return object->getMaxValue(type, result);
        case Operation::eMin:
            return object->getMinValue(type, result);
        case Operation::eResolution:
            return object->getResolution(type, result, mode);
        case Operation::eGet:
            return object->getValue(type, in, result);
        case Operation::eSet:
            return object->setValue(type, in);
        }
        return false;
    };

    // One snapshot is used for all three tiers of the search.
    const Components c = snapshot();
    // Precedence: the first bus device that answers wins, then cards in slot order (empty slots
    // skipped), then the stage.
    for (std::size_t i = 0; i < c.deviceCount; ++i) {
        Variant result;
        if (ask(c.devices[i], result)) {
            out = result;
            return true;
        }
    }
    for (ICard* card : c.cards) {
        if (card == nullptr)
            continue;
        Variant result;
        if (ask(card, result)) {
            out = result;
            return true;
        }
    }
    if (c.stage != nullptr) {
        Variant result;
        // The stage is the last resort: its result is copied to out even when it answers false.
        const bool answered = ask(c.stage, result);
        out = result; // the stage's answer stands, whatever it says
        return answered;
    }
    return false;
}

// An unanswered type returns the empty Variant that route leaves in out.
Variant Controller::getMaxValue(StageValueType type)
{
    Variant out;
    route(Operation::eMax, type, Variant{}, 0, out);
    return out;
}

Variant Controller::getMinValue(StageValueType type)
{
    Variant out;
    route(Operation::eMin, type, Variant{}, 0, out);
    return out;
}

// The mode is passed only to the resolution query; the other wrappers pass 0.
Variant Controller::getResolution(StageValueType type, std::uint32_t mode)
{
    Variant out;
    route(Operation::eResolution, type, Variant{}, mode, out);
    return out;
}

Variant Controller::getValue(StageValueType type, Variant in)
{
    Variant out;
    route(Operation::eGet, type, in, 0, out);
    return out;
}

// Answers route's result: for owned values, the owner's acceptance.
bool Controller::setValue(StageValueType type, Variant value)
{
    Variant out;
    return route(Operation::eSet, type, value, 0, out);
}

} // namespace QuorixSDK
