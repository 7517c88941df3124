/*
 * Builds the byte records that bus device models send: a details record with fields at fixed
 * offsets, and a reply that echoes a request's code and parameters around a payload.
 */
#include "BusDeviceModel.h"

#include "comms/Payload.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace QuorixSDK::sim {

namespace {

// Zero-fills the field, then copies at most width bytes of text, clipped to the record's end;
// longer text is cut with no terminator, and an offset past the end writes nothing.
void putText(std::vector<uint8_t>& record, size_t offset, size_t width, const std::string& text)
{
    if (offset >= record.size()) {
        return;
    }
    width = std::min(width, record.size() - offset);
    std::fill_n(record.begin() + static_cast<std::ptrdiff_t>(offset), width, uint8_t{0});
    std::memcpy(record.data() + offset, text.data(), std::min(width, text.size()));
}

} // namespace

std::vector<uint8_t> BusDeviceModel::detailsRecord(size_t size, const SimDetails& details)
{
    // The record is built at least 4 bytes long so the model code always fits, then cut back to
    // size; a smaller size keeps only the leading bytes.
    std::vector<uint8_t> record(std::max<size_t>(size, 4), 0);
    writeU32(record, 0, details.modelCode);
    putText(record, 4, 25, details.name);
    putText(record, 29, 17, details.serial);
    putText(record, 46, 6, details.hardware);
    putText(record, 52, 20, details.firmware);
    record.resize(size);
    return record;
}

Command BusDeviceModel::replyWith(const Command& request, std::span<const uint8_t> payload)
{
    Command r = Command::make(request.command, request.param1, request.param2);
    // A payload longer than kCommandPayloadCapacity is cut to its first kCommandPayloadCapacity
    // bytes.
    r.setPayload(payload.size() > kCommandPayloadCapacity ? payload.first(kCommandPayloadCapacity)
                                                          : payload);
    return r;
}

} // namespace QuorixSDK::sim
