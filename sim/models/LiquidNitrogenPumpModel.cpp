/*
 * Answers only the pump details request with a 64-byte record built from the configured pump
 * entry; any other command gets nullopt, which leaves it to other models.
 */
#include "LiquidNitrogenPumpModel.h"

namespace QuorixSDK::sim {

namespace {
constexpr size_t kDetailsSize = 64;
} // namespace

std::optional<std::vector<Command>> LiquidNitrogenPumpModel::handle(const Command& request)
{
    if (request.command != eCMDC5X_GETLNPDETAILS) {
        return std::nullopt;
    }
    return std::vector<Command>{
        replyWith(request, detailsRecord(kDetailsSize, host_.config().liquidNitrogenPump))};
}

} // namespace QuorixSDK::sim
