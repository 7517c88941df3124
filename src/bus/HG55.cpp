/*
 * Implements the humidity generator device. Replies are matched in kReplies and stored into two
 * records, unit_ and cable_, at the row's offset and length, some followed by an identity block in
 * the log; getData joins the two records. Readings don't come from these records: getValue,
 * getUnitData and the start checks read the humidity record the controller fills on request.
 * Settings and both switches are written as single-parameter blocks, and each start refuses when
 * the asked state already holds.
 */
#include "bus/HG55.h"

#include "comms/Command.h"

#include <algorithm>
#include <cstring>

namespace QuorixSDK {

namespace {

/// A value read from the stage's humidity record: the word at its offset.
struct HumidityReading
{
    StageValueType type;
    // Byte offset of the u32 within the humidity record.
    std::size_t offset;
};

// Each reading is returned as the raw u32 at its offset, so a float value arrives as its bits in
// vUint32.
constexpr HumidityReading kReadings[] = {
    {eStageValueTypeHumidity, 0},
    {eStageValueTypeHumiditySetPoint, 4},
    {eStageValueTypeHumidityTemp, 8},
    {eStageValueTypeHumidityDryTime, 12},
    {eStageValueTypeHumiditySetDryTime, 16},
    {eStageValueTypeHumiditySwapTime, 20},
    {eStageValueTypeHumiditySetSwapTime, 24},
    {eStageValueTypeHumidityTubeSetPoint, 32},
    {eStageValueTypeHumidityWaterTemp, 36},
    {eStageValueTypeHumidityWaterSetPoint, 40},
};

/// A value written as one parameter of a 0x0301 block.
struct HumiditySetting
{
    StageValueType type;
    std::uint16_t parameter;
};

// Only the set point is range-checked in setValue; the other settings are sent as given.
constexpr HumiditySetting kSettings[] = {
    {eStageValueTypeHumiditySetPoint, 0x039A},      {eStageValueTypeHumiditySetDryTime, 0x039B},
    {eStageValueTypeHumiditySetSwapTime, 0x039C},   {eStageValueTypeHumidityTubeSetPoint, 0x039D},
    {eStageValueTypeHumidityWaterSetPoint, 0x039E}, {eStageValueTypeHumidityParam967, 0x03C7},
};

/// Values with a resolution of their own: one decimal place, step 0.1.
constexpr StageValueType kResolved[] = {eStageValueTypeHumidityTemp, eStageValueTypeHumidity,
                                        eStageValueTypeHumiditySetPoint};

// These bounds also answer getMinValue and getMaxValue for the set point.
constexpr float kSetPointMin = 0.0F;
constexpr float kSetPointMax = 100.0F;

constexpr std::uint16_t kParameterHumidityRun = 0x03C8;
constexpr std::uint16_t kParameterConditioning = 0x03D7;
/// How long a started desiccant conditioning runs, s.
constexpr float kConditioningSeconds = 3600.0F;

/// Humidity record state word (offset 48): byte 0 bit 6 while humidity
/// control runs, byte 1 bit 2 while desiccant conditioning runs.
constexpr std::size_t kStateByte0 = 48;
// Second byte of the same state word.
constexpr std::size_t kStateByte1 = 49;
constexpr std::uint8_t kHumidityRunning = 0x40;
constexpr std::uint8_t kConditioningRunning = 0x04;

/// The controller's configuration: byte 5 bit 6 allows humidity control.
constexpr ControllerConfig kHumidityAllowed = ControllerConfig{1} << (5 * 8 + 6);

/// Which record a reply fills, where, and what is logged after it.
enum class Record
{
    // Selects unit_.
    eUnit,
    // Selects cable_.
    eCable,
};

enum class AfterReply
{
    eNothing,
    eUnitDetails,  ///< "HG55 Details:"
    eCableDetails, ///< "HG55 Cable Details:", then the configuration wait is told
    eBothDetails,  ///< "RH Details:" and "RH Cable Details:"
};

struct ReplyRow
{
    // Reply command code matched against the reply.
    std::uint16_t code;
    Record record;
    std::size_t offset;
    // The most bytes stored; store also cuts at the record's end.
    std::size_t bytes;
    AfterReply after;
};

// Searched in order, the first match ending the search. The status and details rows fill unit_ at
// 0 (52 bytes) and 52 (up to 60); the cable rows fill cable_ at 0, 52 and 104; the two GET rows
// store whole records from 0.
constexpr ReplyRow kReplies[] = {
    {eCMDC55_HGSTATUS, Record::eUnit, 0, 52, AfterReply::eNothing},
    {eCMDC55_HGDETAILS, Record::eUnit, 52, 60, AfterReply::eUnitDetails},
    {eCMDC55_HGVALUES, Record::eCable, 0, 52, AfterReply::eNothing},
    {eCMDC55_HGCABLEDATA, Record::eCable, 52, 52, AfterReply::eNothing},
    {eCMDC55_HGCABLEDETAILS, Record::eCable, 104, 28, AfterReply::eCableDetails},
    {eCMDC5X_GETHGDATA, Record::eUnit, 0, HG55::kUnitRecordSize, AfterReply::eNothing},
    {eCMDC5X_GETHGVALUES, Record::eCable, 0, HG55::kCableRecordSize, AfterReply::eBothDetails},
};

// Linear search by value type; works for any table whose rows have a type field.
template <class Row, std::size_t N> const Row* findRow(const Row (&table)[N], StageValueType type)
{
    for (const Row& row : table) {
        if (row.type == type)
            return &row;
    }
    return nullptr;
}

bool isResolved(StageValueType type)
{
    for (StageValueType t : kResolved) {
        if (t == type)
            return true;
    }
    return false;
}

} // namespace

HG55::HG55(IController* controller) : BusDevice(eBusDeviceHG55, controller)
{
    logDeviceLine("Created HG55 instance.");
}

HG55::~HG55()
{
    // Both records are cleared before detach, as in the other devices.
    unit_.clear();
    cable_.clear();
    detach();
    logDeviceLine("Destroyed HG55 instance.");
}

bool HG55::getMaxValue(StageValueType type, Variant& out)
{
    if (type != eStageValueTypeHumiditySetPoint)
        return false;
    // Reset first so no bytes of an earlier value remain beside the float.
    out = Variant{};
    out.vFloat32 = kSetPointMax;
    return true;
}

bool HG55::getMinValue(StageValueType type, Variant& out)
{
    if (type != eStageValueTypeHumiditySetPoint)
        return false;
    out = Variant{};
    out.vFloat32 = kSetPointMin;
    return true;
}

bool HG55::getResolution(StageValueType type, Variant& out, std::uint32_t mode)
{
    if (!isResolved(type))
        return false;
    out = Variant{};
    // Mode 0 gives step 1, any other mode step 0.1.
    out.vFloat32 = mode == 0 ? 1.0F : 0.1F;
    return true;
}

bool HG55::getValue(StageValueType type, Variant /*in*/, Variant& out)
{
    const HumidityReading* row = findRow(kReadings, type);
    if (row == nullptr)
        return false;
    // Fetched anew on each call from the controller, not from unit_ or cable_.
    const auto record = humidityRecord();
    out = Variant{};
    out.vUint32 = wordAt(record, row->offset);
    return true;
}

bool HG55::setValue(StageValueType type, Variant value)
{
    const HumiditySetting* row = findRow(kSettings, type);
    if (row == nullptr)
        return false;
    if (type == eStageValueTypeHumiditySetPoint) {
        // NaN fails both comparisons and is refused with the rest.
        if (!(value.vFloat32 >= kSetPointMin && value.vFloat32 <= kSetPointMax))
            return false;
    }
    // Checked before sending, so false here means nothing was sent; true means only that the block
    // went out.
    if (controller() == nullptr)
        return false;
    // vUint32 passes the Variant's 32 bits unchanged, so a float set point goes as its float bits.
    sendParameterBlock(controller(), eCMDC55_SETPARAMETERS, {{row->parameter, value.vUint32}});
    return true;
}

void HG55::parseReply(const Command* reply)
{
    if (reply == nullptr)
        return;
    for (const ReplyRow& row : kReplies) {
        if (row.code != reply->command)
            continue;
        // The row chooses the record; the payload goes in at the row's offset, at most row.bytes
        // long.
        if (row.record == Record::eUnit)
            unit_.store(row.offset, reply->payload(), row.bytes);
        else
            cable_.store(row.offset, reply->payload(), row.bytes);
        switch (row.after) {
        case AfterReply::eNothing:
            break;
        case AfterReply::eUnitDetails:
            logDetails("HG55 Details:", unit_.snapshot());
            break;
        case AfterReply::eCableDetails:
            logDetails("HG55 Cable Details:", cable_.snapshot());
            // The wait is told only after the cable details reply, and only while the device is
            // attached.
            if (controller() != nullptr)
                controller()->signalSuccess();
            break;
        case AfterReply::eBothDetails:
            logDetails("RH Details:", unit_.snapshot(), false);
            logDetails("RH Cable Details:", cable_.snapshot());
            break;
        }
        // Only the first matching row acts; replies matching no row are ignored.
        return;
    }
}

std::uint32_t HG55::getInfo(void* buffer, std::uint32_t length)
{
    return unit_.copyTo(buffer, length);
}

std::array<std::uint8_t, HG55::kHumidityRecordSize> HG55::humidityRecord()
{
    // Zero-filled, so a missing controller or an unfilled record reads as zeros; getValue's answer
    // is not checked.
    std::array<std::uint8_t, kHumidityRecordSize> record{};
    if (IController* c = controller()) {
        Variant in{};
        in.vPtr = record.data();
        c->getValue(eStageValueTypeHumidityData, in);
    }
    return record;
}

std::uint32_t HG55::getUnitData(void* buffer, std::uint32_t length)
{
    if (buffer == nullptr)
        return 0;
    const auto record = humidityRecord();
    const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(length, record.size()));
    std::memcpy(buffer, record.data(), n);
    return n;
}

bool HG55::sendSwitch(std::uint16_t parameter, float value)
{
    // Always true, since the block has no answer of its own.
    sendParameterBlock(controller(), eCMDC55_SETPARAMETERS, {{parameter, floatBits(value)}});
    return true;
}

bool HG55::startHumidity(bool start)
{
    IController* c = controller();
    // Both the configuration and the current state are tested before any send, so a refused start
    // sends nothing.
    if (c == nullptr || (c->getConfiguration() & kHumidityAllowed) == 0)
        return false;
    // Example: state byte 0x40 with start true means already running, so the call answers false
    // and sends nothing.
    const bool running = (humidityRecord()[kStateByte0] & kHumidityRunning) != 0;
    if (running == start)
        return false; // already in the asked state: nothing to send
    return sendSwitch(kParameterHumidityRun, start ? 1.0F : 0.0F);
}

bool HG55::startHumidityDesiccantConditioning(bool start)
{
    IController* c = controller();
    if (c == nullptr)
        return false;
    // Refused while getProgramState(1) reports its program running, whether starting or stopping.
    if ((c->getProgramState(1).runFlags & QUORIX_RUNNING_FLAG_PROGRAM_RUNNING) != 0)
        return false;
    const bool running = (humidityRecord()[kStateByte1] & kConditioningRunning) != 0;
    if (running == start)
        return false;
    // A start sends kConditioningSeconds as the float value, a stop sends 0.
    return sendSwitch(kParameterConditioning, start ? kConditioningSeconds : 0.0F);
}

std::array<std::uint8_t, HG55::kDataSize> HG55::getData() const
{
    std::array<std::uint8_t, kDataSize> data{};
    const auto unit = unit_.snapshot();
    const auto cable = cable_.snapshot();
    // unit_ then cable_ with no gap between them; kDataSize must be at least the two sizes added.
    std::memcpy(data.data(), unit.data(), unit.size());
    std::memcpy(data.data() + unit.size(), cable.data(), cable.size());
    return data;
}

} // namespace QuorixSDK
