#include "SimController.h"

#include "StatusLayout.h"
#include "comms/Payload.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <utility>

namespace QuorixSDK::sim {

namespace {

// Blocks of the connection information record, one per reply.
constexpr size_t kInfoBlock1 = 0;   // 0x04C2 / 0x04DE: bytes 0-171
constexpr size_t kInfoBlock2 = 172; // 0x04C3: bytes 172-343
constexpr size_t kInfoBlock3 = 344; // 0x04C4: bytes 344-455
constexpr size_t kInfoBlockSize12 = 172;
constexpr size_t kInfoBlockSize3 = 112;

// Sizes of the bus devices' records.
constexpr size_t kLnpDetailsSize = 64;
constexpr size_t kKeypodDetailsSize = 104;
constexpr size_t kImagingDetailsSize = 224;
constexpr size_t kWaterPumpDetailsSize = 96;
constexpr size_t kHumidityUnitSize = 112;
constexpr size_t kHumidityCableSize = 132;
constexpr size_t kHumidityDetailsOffset = 52; // the details part of the unit record

// Program record fields.
constexpr size_t kRunLnpSpeed = 4;
constexpr size_t kRunVoltage = 8;
constexpr size_t kRunCurrent = 12;
constexpr size_t kRunFlags = 20;
constexpr size_t kRunErrorFlags = 23;
constexpr size_t kRunStatus = 32;
constexpr uint8_t kRunFlagHeating = 0x40;

// Humidity record: state word at 48; byte 0 bit 6 control runs, byte 1 bit 2
// desiccant conditioning runs.
constexpr size_t kHumiditySetPointOffset = 4;
constexpr size_t kHumidityStateOffset = 48;

/// Slot-information queries: which card codes answer a query and how large
/// the block is that the answer carries.
struct SlotQuery
{
    uint16_t code;
    uint16_t size;
    std::vector<uint16_t> cards;
};

// clang-format off
constexpr uint16_t kMotorCards[] = {10500, 10501, 10502, 10509, 10510, 10511, 10522,
                                    10535, 10536, 10537, 10538, 10539, 10540, 10541};
// clang-format on

const std::vector<SlotQuery>& slotQueries()
{
    static const std::vector<SlotQuery> table = {
        {0x04C6, 112, {}}, // motor: filled from kMotorCards below
        {0x04C7, 84, {}},
        {0x04C8, 112, {10507, 10531}}, // DSC
        {0x04C9, 68, {10507, 10531}},
        {0x04CA, 112, {10504, 10517, 10519, 10520}}, // vacuum
        {0x04CB, 80, {10504, 10517, 10519, 10520}},
        {0x04E9, 80, {10519}},
        {0x04CC, 112, {10503, 10530}}, // tensile
        {0x04CD, 144, {10503, 10530}},
        {0x04CE, 112, {10505, 10532}}, // dual thermocouple
        {0x04CF, 152, {10505, 10532}},
        {0x04D0, 112, {10506}}, // video
        {0x04D1, 104, {10506}},
        {0x04D2, 112, {10512, 10534}}, // RS232
        {0x04D3, 68, {10512, 10534}},
        {0x04D4, 172, {10513, 10533}}, // shear
        {0x04D5, 160, {10513, 10533}},
        {0x04EF, 156, {10521}}, // triple thermocouple
    };
    return table;
}

bool cardAnswers(const SlotQuery& query, uint16_t card)
{
    if (query.code == 0x04C6 || query.code == 0x04C7) {
        return std::find(std::begin(kMotorCards), std::end(kMotorCards), card) !=
               std::end(kMotorCards);
    }
    return std::find(query.cards.begin(), query.cards.end(), card) != query.cards.end();
}

void putText(std::span<uint8_t> record, size_t offset, size_t width, const std::string& text)
{
    if (!fieldFits(record.size(), offset, width)) {
        return;
    }
    std::fill_n(record.begin() + static_cast<std::ptrdiff_t>(offset), width, uint8_t{0});
    std::memcpy(record.data() + offset, text.data(), std::min(width, text.size()));
}

/// The details record every bus device reports: model code, name, serial,
/// hardware and firmware at 0, 4, 29, 46 and 52.
void putDetails(std::span<uint8_t> record, const SimDetails& details)
{
    writeU32(record, 0, details.modelCode);
    putText(record, 4, 25, details.name);
    putText(record, 29, 17, details.serial);
    putText(record, 46, 6, details.hardware);
    if (record.size() > 52) {
        putText(record, 52, std::min<size_t>(20, record.size() - 52), details.firmware);
    }
}

float floatOf(uint32_t bits)
{
    return std::bit_cast<float>(bits);
}

void putFloat(std::span<uint8_t> bytes, int16_t offset, float value)
{
    if (offset >= 0) {
        writeF32(bytes, static_cast<size_t>(offset), value);
    }
}

} // namespace

SimController::SimController(SimConfig config)
    : config_(std::move(config)),
      thermal_(ThermalParams{config_.ambient, config_.identity.stageMinTemp,
                             config_.identity.stageMaxTemp, config_.identity.maxRampRate,
                             config_.busDevices.count(SimBusDevice::LiquidNitrogenPump) > 0})
{
    if (config_.kind != SimKind::ImagingStation && statusLayout(config_.stageGroup) == nullptr) {
        char text[96];
        std::snprintf(text, sizeof text,
                      "status layout of stage group %u not modelled: empty status",
                      static_cast<unsigned>(config_.stageGroup));
        note(text);
    }
}

const std::vector<SimController::HandlerEntry>& SimController::handlers()
{
    static const std::vector<HandlerEntry> table = {
        {eCMDC55_GETSTATUS, &SimController::onStatus},
        {eCMDC55_SETPARAMETERS, &SimController::onSetParameters},
        {eCMDC55_STOP, &SimController::onStop},
        {eCMDC55_DISCONNECT, &SimController::onDisconnect},
        {eCMDC55_CONFIGQUERY, &SimController::onAcknowledge},
        {eCMDC55_CWDETAILS, &SimController::onWaterPumpDetails},
        {eCMDC55_CWSETPARAMETERS, &SimController::onWaterPumpParameters},
        {eCMDC5X_GETCARDSLOTS, &SimController::onCardSlots},
        {eCMDC5X_GETCONTROLLERINFO, &SimController::onControllerInfo},
        {eCMDC5X_GETCONTROLLERINFO2, &SimController::onControllerInfo2},
        {eCMDC5X_GETCONTROLLERINFO3, &SimController::onControllerInfo3},
        {eCMDC5X_GETLNPDETAILS, &SimController::onLnpDetails},
        {eCMDC5X_GETHGDATA, &SimController::onHumidityData},
        {eCMDC5X_GETHGVALUES, &SimController::onHumidityValues},
        {eCMDC5X_GETSTAGECONNECTION, &SimController::onStageConnection},
        {eCMDC5X_GETKEYPODDETAILS, &SimController::onKeypodDetails},
        {eCMDC5X_GETSTAGECONFIG, &SimController::onStageConfig},
        {eCMDC5X_GETCRXINFO, &SimController::onControllerInfo},
        {eCMDC5X_GETIMAGINGSTATIONDETAILS, &SimController::onImagingDetails},
        {eCMDC5X_GETSTAGECABLELIMIT, &SimController::onCableLimit},
        {eCMDC5X_IMAGINGSTATIONSET, &SimController::onAcknowledge},
    };
    return table;
}

std::vector<Command> SimController::handle(const Command& request)
{
    std::vector<Command> replies;
    bool handled = false;
    if (config_.kind == SimKind::ImagingStation) {
        // An imaging station is not a controller: it knows its own few
        // requests only.
        switch (request.command) {
        case eCMDC55_GETSTATUS:
        case eCMDC5X_GETIMAGINGSTATIONDETAILS:
        case eCMDC5X_IMAGINGSTATIONSET:
        case eCMDC55_DISCONNECT:
            break;
        default:
            replies = unmodelled(request);
            handled = true;
        }
    }
    if (!handled) {
        const auto& table = handlers();
        const auto it = std::find_if(table.begin(), table.end(), [&](const HandlerEntry& entry) {
            return entry.code == request.command;
        });
        if (it != table.end()) {
            replies = (this->*(it->handler))(request);
        } else if (std::any_of(slotQueries().begin(), slotQueries().end(),
                               [&](const SlotQuery& q) { return q.code == request.command; })) {
            replies = onSlotInformation(request);
        } else {
            replies = unmodelled(request);
        }
    }
    // A payload the test has put in place replaces the model's.
    for (Command& r : replies) {
        const auto over = payloadOverrides_.find(r.command);
        if (over != payloadOverrides_.end()) {
            r.length = 0;
            std::fill(std::begin(r.data), std::end(r.data), uint8_t{0});
            r.setPayload(over->second);
        }
    }
    return replies;
}

void SimController::advanceTo(double seconds)
{
    if (seconds > now_) {
        thermal_.advance(seconds - now_);
        now_ = seconds;
    }
}

void SimController::setReplyPayload(uint16_t code, std::vector<uint8_t> payload)
{
    if (payload.size() > kCommandPayloadCapacity) {
        payload.resize(kCommandPayloadCapacity);
    }
    payloadOverrides_[code] = std::move(payload);
}

void SimController::clearReplyPayload(uint16_t code)
{
    payloadOverrides_.erase(code);
}

std::optional<uint32_t> SimController::parameter(uint16_t id) const
{
    const auto it = parameters_.find(id);
    if (it == parameters_.end()) {
        return std::nullopt;
    }
    return it->second;
}

bool SimController::hasDevice(SimBusDevice device) const
{
    return config_.busDevices.count(device) > 0;
}

void SimController::note(std::string text)
{
    // Bounded, so a long-running simulator cannot grow without limit.
    if (notes_.size() >= 4096) {
        notes_.erase(notes_.begin());
    }
    notes_.push_back(std::move(text));
    ++noteCount_;
}

Command SimController::reply(const Command& request, std::span<const uint8_t> payload) const
{
    Command r = Command::make(request.command);
    r.setPayload(payload.size() > kCommandPayloadCapacity ? payload.first(kCommandPayloadCapacity)
                                                          : payload);
    return r;
}

// --- identity ---------------------------------------------------------------

std::array<uint8_t, kConnectionInformationSize> SimController::connectionInformation() const
{
    std::array<uint8_t, kConnectionInformationSize> record{};
    std::span<uint8_t> r(record);
    const SimIdentity& id = config_.identity;
    writeU32(r, 0, id.modelCode);
    putText(r, 4, 25, id.name);
    putText(r, 29, 17, id.serial);
    putText(r, 46, 6, id.hardware);
    putText(r, 52, 20, id.firmware);
    writeU32(r, 72, id.word72);
    writeU32(r, 76, id.mainsFrequency);
    writeU32(r, 80, id.controllerMode);
    writeU32(r, 84, id.word84);
    writeU32(r, 88, id.triggerWidth);
    writeU32(r, 92, id.triggerEnabled);
    writeU32(r, 96, id.stageId);
    putText(r, 100, 25, id.stageName);
    putText(r, 125, 17, id.stageSerial);
    putText(r, 142, 6, id.stageHardware);
    putText(r, 148, 12, id.stageFirmware);
    writeU32(r, 160, id.word160);
    writeF32(r, 164, id.stageMinTemp);
    writeF32(r, 168, id.stageMaxTemp);
    writeF32(r, 172, id.maxRampRate);
    writeU32(r, 180, id.heater1LimitWord1);
    writeU32(r, 184, id.heater1LimitWord2);
    writeU8(r, 188, id.byte188);
    writeU8(r, 189, id.flags189);
    for (size_t i = 0; i < id.sampleCal.size(); ++i) {
        writeF32(r, 220 + 4 * i, id.sampleCal[i]);
    }
    for (size_t i = 0; i < id.controllerWords.size(); ++i) {
        writeU32(r, 320 + 4 * i, id.controllerWords[i]);
    }
    writeF32(r, 392, id.heater2MinTemp);
    writeF32(r, 396, id.heater2MaxTemp);
    writeF32(r, 400, id.heater2MaxRampRate);
    writeU32(r, 408, id.heater2LimitWord1);
    writeU32(r, 412, id.heater2LimitWord2);
    for (const auto& [offset, bytes] : config_.infoPatches) {
        if (fieldFits(record.size(), offset, bytes.size())) {
            std::copy(bytes.begin(), bytes.end(), record.begin() + offset);
        }
    }
    return record;
}

std::vector<Command> SimController::onControllerInfo(const Command& request)
{
    const auto record = connectionInformation();
    return {
        reply(request, std::span<const uint8_t>(record).subspan(kInfoBlock1, kInfoBlockSize12))};
}

std::vector<Command> SimController::onControllerInfo2(const Command& request)
{
    const auto record = connectionInformation();
    return {
        reply(request, std::span<const uint8_t>(record).subspan(kInfoBlock2, kInfoBlockSize12))};
}

std::vector<Command> SimController::onControllerInfo3(const Command& request)
{
    const auto record = connectionInformation();
    return {reply(request, std::span<const uint8_t>(record).subspan(kInfoBlock3, kInfoBlockSize3))};
}

std::vector<Command> SimController::onCardSlots(const Command& request)
{
    std::array<uint8_t, 8> payload{};
    for (size_t i = 0; i < 4; ++i) {
        writeU16(payload, 2 * i, config_.cardSlots[i]);
    }
    return {reply(request, payload)};
}

std::vector<Command> SimController::onStageConnection(const Command& request)
{
    Command r = Command::make(request.command, config_.stageGroup, 0);
    return {r};
}

std::vector<Command> SimController::onStageConfig(const Command& request)
{
    std::array<uint8_t, 16> payload{};
    std::memcpy(payload.data(), &config_.stageConfig, 8);
    std::memcpy(payload.data() + 8, &config_.controllerConfig, 8);
    return {reply(request, payload)};
}

std::vector<Command> SimController::onCableLimit(const Command& request)
{
    std::array<uint8_t, 8> payload{};
    writeU32(payload, 0, config_.cableLimit[0]);
    writeU32(payload, 4, config_.cableLimit[1]);
    return {reply(request, payload)};
}

std::vector<Command> SimController::onAcknowledge(const Command& request)
{
    return {Command::make(request.command, request.param1, request.param2)};
}

std::vector<Command> SimController::onSlotInformation(const Command& request)
{
    const uint16_t slot = request.param1;
    const auto& table = slotQueries();
    const auto query = std::find_if(table.begin(), table.end(),
                                    [&](const SlotQuery& q) { return q.code == request.command; });
    if (slot < 4 && query != table.end() && cardAnswers(*query, config_.cardSlots[slot])) {
        std::vector<uint8_t> block(query->size, 0);
        Command r = reply(request, block);
        r.param1 = slot;
        return {r};
    }
    char text[96];
    std::snprintf(text, sizeof text, "slot query 0x%04X for slot %u: no card there answers it",
                  static_cast<unsigned>(request.command), static_cast<unsigned>(slot));
    note(text);
    return unmodelled(request);
}

// --- bus devices ------------------------------------------------------------

std::vector<Command> SimController::absentDevice(const Command& request, const char* device)
{
    char text[96];
    std::snprintf(text, sizeof text, "0x%04X: no %s on the bus",
                  static_cast<unsigned>(request.command), device);
    note(text);
    if (config_.absentDevice == SimAbsentDevice::Silence) {
        return {};
    }
    return {Command::make(kNoDeviceReplyCode)};
}

std::vector<Command> SimController::onLnpDetails(const Command& request)
{
    if (!hasDevice(SimBusDevice::LiquidNitrogenPump)) {
        return absentDevice(request, "liquid nitrogen pump");
    }
    std::array<uint8_t, kLnpDetailsSize> record{};
    putDetails(record, config_.liquidNitrogenPump);
    return {reply(request, record)};
}

std::vector<Command> SimController::onKeypodDetails(const Command& request)
{
    if (!hasDevice(SimBusDevice::Keypod)) {
        return absentDevice(request, "keypod");
    }
    std::array<uint8_t, kKeypodDetailsSize> record{};
    putDetails(record, config_.keypod);
    return {reply(request, record)};
}

std::vector<Command> SimController::onHumidityData(const Command& request)
{
    if (!hasDevice(SimBusDevice::HumidityGenerator)) {
        return absentDevice(request, "humidity generator");
    }
    std::array<uint8_t, kHumidityUnitSize> record{};
    std::copy(config_.readings.humidity.begin(), config_.readings.humidity.end(), record.begin());
    putDetails(std::span<uint8_t>(record).subspan(kHumidityDetailsOffset),
               config_.humidityGenerator);
    return {reply(request, record)};
}

std::vector<Command> SimController::onHumidityValues(const Command& request)
{
    if (!hasDevice(SimBusDevice::HumidityGenerator)) {
        return absentDevice(request, "humidity generator");
    }
    std::array<uint8_t, kHumidityCableSize> record{};
    return {reply(request, record)};
}

std::vector<Command> SimController::onWaterPumpDetails(const Command& request)
{
    if (!hasDevice(SimBusDevice::WaterCoolingPump)) {
        return absentDevice(request, "water cooling pump");
    }
    std::array<uint8_t, kWaterPumpDetailsSize> record{};
    putDetails(record, config_.waterCoolingPump);
    return {reply(request, record)};
}

std::vector<Command> SimController::onImagingDetails(const Command& request)
{
    if (!hasDevice(SimBusDevice::ImagingStation)) {
        return absentDevice(request, "imaging station");
    }
    std::array<uint8_t, kImagingDetailsSize> record{};
    putDetails(record, config_.imagingStation);
    return {reply(request, record)};
}

// --- status and programs ----------------------------------------------------

uint64_t SimController::statusWord() const
{
    uint64_t status = status_bits::kMotorsStopped;
    if (controllerError_) {
        status |= status_bits::kControllerError;
    }
    if (thermal_.running()) {
        status |= status_bits::kHeater1Started;
    }
    if (thermal_.atLimit()) {
        status |= status_bits::kHeater1RampSetPoint;
    }
    if (thermal_.lnpSpeed() > 0.0f) {
        status |= status_bits::kLnpCoolingPumpOn;
    }
    if (thermal_.lnpAuto()) {
        status |= status_bits::kLnpCoolingPumpAuto;
    }
    if (humidityRunning_) {
        status |= status_bits::kHumidityCtrlStarted;
    }
    if (desiccantRunning_) {
        status |= status_bits::kDesiccantConditioning;
    }
    return status;
}

std::array<uint8_t, 40> SimController::programRecord() const
{
    std::array<uint8_t, 40> record{};
    std::span<uint8_t> r(record);
    writeF32(r, kRunLnpSpeed, thermal_.lnpSpeed());
    writeF32(r, kRunVoltage, thermal_.voltage());
    writeF32(r, kRunCurrent, thermal_.current());
    writeU8(r, kRunFlags, thermal_.running() ? kRunFlagHeating : 0);
    writeU8(r, kRunErrorFlags, controllerError_ ? 1 : 0);
    const uint64_t status = statusWord();
    std::memcpy(record.data() + kRunStatus, &status, sizeof status);
    return record;
}

std::vector<uint8_t> SimController::statusPayload() const
{
    const StatusLayout* layout = statusLayout(config_.stageGroup);
    if (layout == nullptr) {
        return {};
    }
    std::vector<uint8_t> payload(layout->size, 0);
    std::span<uint8_t> p(payload);
    const SimReadings& in = config_.readings;
    putFloat(p, layout->heater1, thermal_.temperature());
    putFloat(p, layout->heater2, in.heater2Temp);
    putFloat(p, layout->heater3, in.heater3Temp);
    putFloat(p, layout->blue, in.blueSignal);
    putFloat(p, layout->green, in.greenSignal);
    putFloat(p, layout->pink, in.pinkSignal);
    putFloat(p, layout->waterTemp, in.waterCoolingTemp);
    putFloat(p, layout->referenceTemp, in.referenceTemp);
    putFloat(p, layout->gradientAux, in.gradientAux);
    putFloat(p, layout->vacuum, in.vacuum);
    putFloat(p, layout->pressure, in.pressure);
    putFloat(p, layout->valvePosition, in.valvePosition);
    if (layout->valveStatus >= 0) {
        writeU32(p, static_cast<size_t>(layout->valveStatus), in.valveStatus);
    }
    if (layout->program1 >= 0) {
        const auto record = programRecord();
        copyPrefix(p.subspan(static_cast<size_t>(layout->program1)), record);
    }
    if (layout->program2 >= 0) {
        // Program 2 is idle: only the status word with the motors stopped.
        std::array<uint8_t, 40> idle{};
        const uint64_t status = status_bits::kMotorsStopped;
        std::memcpy(idle.data() + kRunStatus, &status, sizeof status);
        copyPrefix(p.subspan(static_cast<size_t>(layout->program2)), idle);
    }
    if (layout->humidity >= 0) {
        std::array<uint8_t, 52> humidity = in.humidity;
        writeF32(humidity, kHumiditySetPointOffset,
                 humiditySetPoint_ != 0.0f
                     ? humiditySetPoint_
                     : readF32(in.humidity, kHumiditySetPointOffset).value_or(0));
        uint8_t state0 = humidity[kHumidityStateOffset];
        uint8_t state1 = humidity[kHumidityStateOffset + 1];
        state0 = humidityRunning_ ? (state0 | 0x40) : (state0 & ~0x40);
        state1 = desiccantRunning_ ? (state1 | 0x04) : (state1 & ~0x04);
        humidity[kHumidityStateOffset] = state0;
        humidity[kHumidityStateOffset + 1] = state1;
        copyPrefix(p.subspan(static_cast<size_t>(layout->humidity)), humidity);
    }
    if (layout->waterCooling >= 0) {
        copyPrefix(p.subspan(static_cast<size_t>(layout->waterCooling)), in.waterCooling);
    }
    return payload;
}

std::vector<Command> SimController::onStatus(const Command& request)
{
    if (config_.kind == SimKind::ImagingStation) {
        // The imaging station reports its three status words instead.
        std::array<uint8_t, 12> payload{};
        for (size_t i = 0; i < 3; ++i) {
            writeU32(payload, 4 * i, config_.imagingStationStatus[i]);
        }
        Command r = Command::make(eCMDC5X_IMAGINGSTATIONSTATUS);
        r.setPayload(payload);
        return {r};
    }
    const auto payload = statusPayload();
    return {reply(request, payload)};
}

void SimController::applyParameter(uint16_t id, uint32_t bits)
{
    parameters_[id] = bits;
    const float value = floatOf(bits);
    switch (id) {
    case parameter_ids::kStartHeating:
        thermal_.start();
        break;
    case parameter_ids::kHeater1Rate:
        thermal_.setRampRate(value);
        break;
    case parameter_ids::kHeater1Limit:
        thermal_.setLimit(value);
        break;
    case parameter_ids::kLnpSpeed:
        thermal_.setLnpCommand(value);
        break;
    case parameter_ids::kHumidityStart:
        humidityRunning_ = hasDevice(SimBusDevice::HumidityGenerator) && value != 0.0f;
        break;
    case parameter_ids::kDesiccantConditioning:
        desiccantRunning_ = hasDevice(SimBusDevice::HumidityGenerator) && value != 0.0f;
        break;
    case parameter_ids::kHumiditySetPoint:
        humiditySetPoint_ = value;
        break;
    default:
        break; // stored only
    }
}

std::vector<Command> SimController::onSetParameters(const Command& request)
{
    MultiCommand block;
    if (!MultiCommand::fromBytes(request.payload(), block)) {
        char text[80];
        std::snprintf(text, sizeof text, "0x0301 with %u payload bytes ignored",
                      static_cast<unsigned>(request.length));
        note(text);
    } else {
        for (size_t i = 0; i < block.parameterCount(); ++i) {
            applyParameter(block.ids[i], block.values[i]);
        }
    }
    return onAcknowledge(request);
}

std::vector<Command> SimController::onWaterPumpParameters(const Command& request)
{
    MultiCommand block;
    if (MultiCommand::fromBytes(request.payload(), block)) {
        for (size_t i = 0; i < block.parameterCount(); ++i) {
            parameters_[block.ids[i]] = block.values[i];
        }
    }
    return onAcknowledge(request);
}

std::vector<Command> SimController::onStop(const Command& request)
{
    if (request.param1 == 0) {
        thermal_.stop();
    }
    return onAcknowledge(request);
}

std::vector<Command> SimController::onDisconnect(const Command& request)
{
    ++disconnects_;
    return onAcknowledge(request);
}

std::vector<Command> SimController::unmodelled(const Command& request)
{
    if (unmodelled_.size() >= 4096) {
        unmodelled_.erase(unmodelled_.begin());
    }
    unmodelled_.push_back({request.command, request.param1, request.param2, request.length, now_});
    ++unmodelledCount_;
    return {Command::make(request.command, request.param1, request.param2)};
}

} // namespace QuorixSDK::sim
