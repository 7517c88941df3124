#include "bus/ImagingStation.h"

#include "comms/Command.h"

namespace QuorixSDK {

namespace {

/// The status word that goes into program 1's record.
constexpr std::size_t kProgramStatusWord = 8;

} // namespace

ImagingStation::ImagingStation(IController* controller)
    : BusDevice(eBusDeviceImagingStation, controller)
{
    logDeviceLine("Created Imaging Station instance.");
}

ImagingStation::~ImagingStation()
{
    details_.clear();
    status_.clear();
    detach();
    logDeviceLine("Destroyed Imaging Station instance.");
}

bool ImagingStation::setValue(StageValueType type, Variant value)
{
    if (type != eStageValueTypeImagingCommand652 || controller() == nullptr)
        return false;
    controller()->sendCommand(eCMDC5X_IMAGINGSTATIONSET, 4, 0, 0, &value.vUint32, true);
    return true;
}

void ImagingStation::parseReply(const Command* reply)
{
    if (reply == nullptr)
        return;
    if (reply->command == eCMDC5X_GETIMAGINGSTATIONDETAILS) {
        details_.store(0, reply->payload());
        logDetails("Imaging Station Details:", details_.snapshot());
    } else if (reply->command == eCMDC5X_IMAGINGSTATIONSTATUS) {
        status_.store(0, reply->payload());
        if (IController* c = controller()) {
            // Replies are parsed one at a time on the receive thread, which
            // also stores the program records from the status: nothing
            // writes program 1 between this read and the write back.
            Running program = c->getProgramState(1);
            program.imagingStationStatus = wordAt(status_.snapshot(), kProgramStatusWord);
            c->setProgramState(1, program);
        }
    }
}

std::uint32_t ImagingStation::getInfo(void* buffer, std::uint32_t length)
{
    return details_.copyTo(buffer, length);
}

std::uint32_t ImagingStation::getData(void* buffer, std::uint32_t length)
{
    return details_.copyTo(buffer, length);
}

std::uint32_t ImagingStation::getUsbStatus(void* buffer, std::uint32_t length)
{
    return status_.copyTo(buffer, length);
}

} // namespace QuorixSDK
