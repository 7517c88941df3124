#include "comms/CommsConnection.h"

#include "controller/IController.h"
#include "system/Settings.h"

namespace QuorixSDK {

bool isRegisteredC56Controller(ICommsConnection& connection) noexcept
{
    if (!IsInitialised() || connection.connectionHandle() == 0)
        return false;
    IController* controller = connection.commsController();
    return controller && isC56ModelCode(controller->getConnectionInformation().controllerModel);
}

} // namespace QuorixSDK
