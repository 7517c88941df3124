// Keypod: the hand-held keypad on the instrument bus (device type 3).  It
// only identifies itself: its 104-byte details record (reply 0x04DC).
//
// Thread safety: the record is copied whole under its lock; any thread.
#pragma once

#include "bus/BusDevice.h"
#include "controller/IKeypod.h"

namespace QuorixSDK {

class Keypod final : public BusDevice<IKeypod>
{
public:
    static constexpr std::size_t kDetailsSize = 104;

    explicit Keypod(IController* controller);
    ~Keypod() override;

    void parseReply(const Command* reply) override;
    std::uint32_t getInfo(void* buffer, std::uint32_t length) override;
    std::uint32_t getData(void* buffer, std::uint32_t length) override;

private:
    DeviceRecord<kDetailsSize> details_;
};

} // namespace QuorixSDK
