// ImagingStation: the imaging station on the instrument bus (device type 4).
//
// It keeps its 224-byte details record (reply 0x04E6) and its three status
// words (reply 0x0650), each under a lock of its own.  The third status word
// also goes into program 1's record (its word at byte 24), where the
// application reads it with the program state.  Value 197 sends the
// station's command 0x0652 with a 32-bit value.
//
// Thread safety: the records are copied whole under their locks; any thread.
#pragma once

#include "bus/BusDevice.h"
#include "controller/IImagingStation.h"

namespace QuorixSDK {

class ImagingStation final : public BusDevice<IImagingStation>
{
public:
    static constexpr std::size_t kDetailsSize = 224;
    static constexpr std::size_t kStatusSize = 12;

    explicit ImagingStation(IController* controller);
    ~ImagingStation() override;

    bool setValue(StageValueType type, Variant value) override;
    void parseReply(const Command* reply) override;
    std::uint32_t getInfo(void* buffer, std::uint32_t length) override;
    std::uint32_t getData(void* buffer, std::uint32_t length) override;
    std::uint32_t getUsbStatus(void* buffer, std::uint32_t length) override;

private:
    DeviceRecord<kDetailsSize> details_;
    DeviceRecord<kStatusSize> status_;
};

} // namespace QuorixSDK
