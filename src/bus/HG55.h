// HG55: the humidity generator on the instrument bus (device type 1).
//
// It keeps two identity records the controller sends for it: the unit
// record (112 bytes: the generator's details) and the cable record (132
// bytes: the details of its cable).  A C55 controller sends each in pieces
// (0x031D..0x0321), a C5X controller whole (0x04D6, 0x04D7).  Its readings
// and its running states are not kept here: they are the humidity record the
// stage reports in every status reply, read through the controller each
// time (getUnitData), so they are never older than the last status.
//
// Values: 14 humidity, 15 set point (writable within 0 to 100), 11 sensor
// temperature, 166/162 dry time and its setting, 167/163 swap time and its
// setting, 164 tube set point, 168/165 water temperature and its set point;
// 194 a setting that is only written.  Writes go out as one parameter of a
// 0x0301 block each.
//
// Thread safety: the records are copied whole under their locks; values and
// commands run on any thread, parseReply on the receive thread.
#pragma once

#include "bus/BusDevice.h"
#include "controller/IHumidityController.h"

#include <array>
#include <cstdint>

namespace QuorixSDK {

class HG55 final : public BusDevice<IHumidityController>
{
public:
    static constexpr std::size_t kUnitRecordSize = 112;
    static constexpr std::size_t kCableRecordSize = 132;
    static constexpr std::size_t kDataSize = kUnitRecordSize + kCableRecordSize;
    static constexpr std::size_t kHumidityRecordSize = 52;

    /// Writes "Created HG55 instance.".
    explicit HG55(IController* controller);
    /// Zeroes the records, drops the controller, writes "Destroyed HG55 instance.".
    ~HG55() override;

    bool getMaxValue(StageValueType type, Variant& out) override;
    bool getMinValue(StageValueType type, Variant& out) override;
    bool getResolution(StageValueType type, Variant& out, std::uint32_t mode) override;
    bool getValue(StageValueType type, Variant in, Variant& out) override;
    bool setValue(StageValueType type, Variant value) override;
    void parseReply(const Command* reply) override;
    /// The unit record.
    std::uint32_t getInfo(void* buffer, std::uint32_t length) override;

    std::uint32_t getUnitData(void* buffer, std::uint32_t length) override;
    /// Only when the controller's configuration allows humidity control
    /// (bit 6 of its byte 5) and the control is not already in that state.
    bool startHumidity(bool start) override;
    /// Not while heater program 1 runs, nor when already in that state;
    /// a start runs the conditioning for an hour.
    bool startHumidityDesiccantConditioning(bool start) override;

    /// The unit record followed by the cable record (244 bytes).
    std::array<std::uint8_t, kDataSize> getData() const;

private:
    std::array<std::uint8_t, kHumidityRecordSize> humidityRecord();
    bool sendSwitch(std::uint16_t parameter, float value);

    DeviceRecord<kUnitRecordSize> unit_;
    DeviceRecord<kCableRecordSize> cable_;
};

} // namespace QuorixSDK
