// LiquidNitrogenPump: the liquid nitrogen pump on the instrument bus (device
// type 2).
//
// It keeps its 64-byte details record (reply 0x04C5), sends the pump speed
// as parameter 0x0388 of a 0x0301 block (255 is automatic mode, 0 manual),
// and answers the limits of the two pump speed values (4, 9: 0 to 100; the
// speeds themselves are the controller's program records) and the four model
// tests 174 to 177 from its model code.
//
// Thread safety: the record is copied whole under its lock; any thread.
#pragma once

#include "bus/BusDevice.h"
#include "controller/ILiquidNitrogenPump.h"

#include <array>
#include <cstdint>

namespace QuorixSDK {

class LiquidNitrogenPump final : public BusDevice<ILiquidNitrogenPump>
{
public:
    static constexpr std::size_t kDetailsSize = 64;
    /// The speed that puts the pump into automatic mode.
    static constexpr std::uint32_t kAutomaticSpeed = 255;

    explicit LiquidNitrogenPump(IController* controller);
    ~LiquidNitrogenPump() override;

    bool getMaxValue(StageValueType type, Variant& out) override;
    bool getMinValue(StageValueType type, Variant& out) override;
    bool getResolution(StageValueType type, Variant& out, std::uint32_t mode) override;
    bool getValue(StageValueType type, Variant in, Variant& out) override;
    void parseReply(const Command* reply) override;
    std::uint32_t getInfo(void* buffer, std::uint32_t length) override;

    std::uint32_t getData(void* buffer, std::uint32_t length) override;
    /// setSpeed(255) when automatic, else setSpeed(0).
    bool setMode(bool automatic) override;
    /// Sends the speed as given (the pump itself decides what it accepts);
    /// false only without a controller.
    bool setSpeed(std::uint32_t speed) override;

private:
    DeviceRecord<kDetailsSize> details_;
};

} // namespace QuorixSDK
