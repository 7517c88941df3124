/*
 * Reports whether a connection's controller is a registered C56 model, requiring initialisation, a
 * non-zero handle and a reply sink.
 */
#include "comms/CommsConnection.h"

#include "comms/IReplySink.h"
#include "system/Settings.h"

namespace QuorixSDK {

bool isRegisteredC56Controller(ICommsConnection& connection) noexcept
{
    if (!IsInitialised() || connection.connectionHandle() == 0)
        return false;
    IReplySink* controller = connection.replySink();
    return controller && isC56ModelCode(controller->controllerModel());
}

} // namespace QuorixSDK
