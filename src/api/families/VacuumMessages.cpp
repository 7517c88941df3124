#include "api/families/VacuumMessages.h"

#include "api/Handlers.h"
#include "controller/ComponentLookup.h"
#include "controller/IController.h"
#include "controller/IVacuumCard.h"

namespace QuorixSDK {

bool startVacuum(IController& controller, bool start)
{
    return startCard<IVacuumCard>(controller, kVacuumCardCodes, start);
}

bool quorixStartVacuum(std::uint64_t handle, bool start)
{
    // Like every device message, refused until the controller has its stage:
    // the vacuum serves the stage's chamber.
    const std::shared_ptr<IController> controller = leaseController(handle);
    if (!controller || controller->getStage() == nullptr)
        return false;
    return startVacuum(*controller, start);
}

} // namespace QuorixSDK
