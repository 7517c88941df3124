/*
 * Keeps the keypad's details record: parseReply stores a details reply's payload at offset 0 and
 * logs it, and getInfo and getData both copy that same record. The destructor clears the record
 * before detaching.
 */
#include "bus/Keypod.h"

#include "comms/Command.h"

namespace QuorixSDK {

Keypod::Keypod(IController* controller) : BusDevice(eBusDeviceKeypod, controller)
{
    logDeviceLine("Created Keypod instance.");
}

Keypod::~Keypod()
{
    details_.clear();
    detach();
    logDeviceLine("Destroyed Keypod instance.");
}

void Keypod::parseReply(const Command* reply)
{
    // Replies with any other command leave the record as it is.
    if (reply == nullptr || reply->command != eCMDC5X_GETKEYPODDETAILS)
        return;
    details_.store(0, reply->payload());
    logDetails("Keypod Details:", details_.snapshot());
}

std::uint32_t Keypod::getInfo(void* buffer, std::uint32_t length)
{
    return details_.copyTo(buffer, length);
}

std::uint32_t Keypod::getData(void* buffer, std::uint32_t length)
{
    return details_.copyTo(buffer, length);
}

} // namespace QuorixSDK
