// CW56: the water cooling pump on the instrument bus (device type 5).
//
// It keeps its 96-byte details record (reply 0x033F); its readings are the
// cooling record the stage reports in every status reply (getUnitData reads
// it through the controller).  start() and stop() send the pump's own
// parameter block 0x0340: run flag 0x0880 and the four levels 0x0881 to
// 0x0884 (100 when running, 0 when stopped).
//
// Thread safety: the record is copied whole under its lock; any thread.
#pragma once

#include "bus/BusDevice.h"
#include "controller/IWaterPump.h"

namespace QuorixSDK {

class CW56 final : public BusDevice<IWaterPump>
{
public:
    static constexpr std::size_t kDetailsSize = 96;
    static constexpr std::size_t kCoolingRecordSize = 32;

    explicit CW56(IController* controller);
    ~CW56() override;

    void parseReply(const Command* reply) override;
    std::uint32_t getInfo(void* buffer, std::uint32_t length) override;

    std::uint32_t getUnitData(void* buffer, std::uint32_t length) override;
    void start() override;
    void stop() override;

private:
    void sendRun(bool run);

    DeviceRecord<kDetailsSize> details_;
};

} // namespace QuorixSDK
