/*
 * Answers the imaging station's details request from the configuration and acknowledges its set
 * command, keeping the command's first 32-bit value.
 */
#include "ImagingStationModel.h"

#include "comms/Payload.h"

namespace QuorixSDK::sim {

namespace {
constexpr size_t kDetailsSize = 224;
} // namespace

std::optional<std::vector<Command>> ImagingStationModel::handle(const Command& request)
{
    switch (request.command) {
    case eCMDC5X_GETIMAGINGSTATIONDETAILS:
        return std::vector<Command>{
            replyWith(request, detailsRecord(kDetailsSize, host_.config().imagingStation))};
    case eCMDC5X_IMAGINGSTATIONSET:
        // When no value can be read, the command is still acknowledged and the previous value is
        // kept.
        if (const auto value = readU32(request.payload(), 0)) {
            lastCommand_ = *value;
        }
        return std::vector<Command>{acknowledgement(request)};
    default:
        return std::nullopt;
    }
}

} // namespace QuorixSDK::sim
