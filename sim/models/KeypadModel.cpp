/*
 * Answers only the keypad details request with a 104-byte record built from the configured keypad
 * entry; any other command gets nullopt, which leaves it to other models.
 */
#include "KeypadModel.h"

namespace QuorixSDK::sim {

namespace {
constexpr size_t kDetailsSize = 104;
} // namespace

std::optional<std::vector<Command>> KeypadModel::handle(const Command& request)
{
    if (request.command != eCMDC5X_GETKEYPODDETAILS) {
        return std::nullopt;
    }
    return std::vector<Command>{
        replyWith(request, detailsRecord(kDetailsSize, host_.config().keypod))};
}

} // namespace QuorixSDK::sim
