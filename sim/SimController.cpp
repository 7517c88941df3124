/*
 * Answers requests the way a controller box would, from a SimConfig and a set of models. The
 * constructor builds the stage model for the configured stage group, one card model per filled
 * slot, and one model per bus device kind. handle routes each request in a fixed order and returns
 * the first answer: the imaging-station filter, the fixed handler table, the bus-device table,
 * then the stage and card models. A request nothing answers is recorded and echoed. advanceTo
 * moves every model through the same time step, and parameter blocks are logged and then passed to
 * every model.
 */
#include "SimController.h"

#include "comms/Payload.h"
#include "models/ModelTable.h"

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
// The blocks sit end to end: 0 + 172 = 172, 172 + 172 = 344, and 344 + 112 = 456 bytes, the whole
// record.
constexpr size_t kInfoBlock2 = 172; // 0x04C3: bytes 172-343
constexpr size_t kInfoBlock3 = 344; // 0x04C4: bytes 344-455
constexpr size_t kInfoBlockSize12 = 172;
constexpr size_t kInfoBlockSize3 = 112;

// Zeroes the whole field first and then copies at most width bytes. For example, "QX C56 Sim" (10
// chars) in a 25-byte field leaves 15 zero bytes, while a 30-char name keeps only its first 25 and
// has no terminator. When fieldFits rejects the offset and width, the record is left as it was.
void putText(std::span<uint8_t> record, size_t offset, size_t width, const std::string& text)
{
    if (!fieldFits(record.size(), offset, width)) {
        return;
    }
    std::fill_n(record.begin() + static_cast<std::ptrdiff_t>(offset), width, uint8_t{0});
    std::memcpy(record.data() + offset, text.data(), std::min(width, text.size()));
}

/// The requests that belong to a bus device: answered by its model while
/// the device is present, as absent otherwise.
struct BusRequest
{
    uint16_t code;
    SimBusDevice device;
    const char* name;
};

// A code listed here goes to onBusRequest before the stage and card models are asked, so those
// models never see it while the controller answers it.
constexpr BusRequest kBusRequests[] = {
    {eCMDC5X_GETLNPDETAILS, SimBusDevice::LiquidNitrogenPump, "liquid nitrogen pump"},
    {eCMDC5X_GETHGDATA, SimBusDevice::HumidityGenerator, "humidity generator"},
    {eCMDC5X_GETHGVALUES, SimBusDevice::HumidityGenerator, "humidity generator"},
    {eCMDC5X_GETKEYPODDETAILS, SimBusDevice::Keypod, "keypod"},
    {eCMDC55_CWDETAILS, SimBusDevice::WaterCoolingPump, "water cooling pump"},
    {eCMDC55_CWSETPARAMETERS, SimBusDevice::WaterCoolingPump, "water cooling pump"},
    {eCMDC5X_GETIMAGINGSTATIONDETAILS, SimBusDevice::ImagingStation, "imaging station"},
    {eCMDC5X_IMAGINGSTATIONSET, SimBusDevice::ImagingStation, "imaging station"},
};

// Linear search; returns the first entry whose code matches, or nullptr.
const BusRequest* findBusRequest(uint16_t code)
{
    for (const BusRequest& request : kBusRequests) {
        if (request.code == code) {
            return &request;
        }
    }
    return nullptr;
}

} // namespace

SimController::SimController(SimConfig config) : config_(std::move(config))
{
    // Every model is built with this controller as its host.
    ModelHost& host = *this;
    stage_ = makeModel(ModelFamily::Stage, config_.stageGroup, 0, host);
    temperature_ = dynamic_cast<TemperatureStageModel*>(stage_.get());
    if (temperature_ == nullptr) {
        // A stage family without a heater program: the thermal accessors
        // reach a stand-in that is never asked for requests.
        standIn_ = std::make_unique<TemperatureStageModel>(host);
        // After this, temperature_ is never null. statusWord, programRecord, statusPayload and
        // models() all dereference it without checking.
        temperature_ = standIn_.get();
    }
    // Slot index 0 to 3 reads cardSlots at the same index. A code of 0 leaves that entry of cards_
    // null.
    for (size_t index = 0; index < cards_.size(); ++index) {
        const auto slot = static_cast<uint16_t>(index);
        const uint16_t code = config_.cardSlots[index];
        if (code == 0) {
            continue;
        }
        cards_[index] = makeModel(ModelFamily::Card, code, slot, host);
        // The slot is still reported by onCardSlots, which reads the configuration and not cards_.
        // Only the requests this card would answer go unanswered.
        if (cards_[index] == nullptr) {
            char text[96];
            std::snprintf(text, sizeof text,
                          "card code %u in slot %u not modelled: its requests go unanswered",
                          static_cast<unsigned>(code), static_cast<unsigned>(slot));
            addNote(text);
        }
    }
    // One model per device kind; each is asked only while the configuration
    // lists its device, so a test may add or remove devices later.
    for (const ModelRow& row : modelTable()) {
        if (row.family == ModelFamily::BusDevice) {
            // Each bus-device row is built with its first code. Ownership moves to busModels_ only
            // when the object really is a BusDeviceModel; any other object is destroyed when model
            // goes out of scope.
            auto model = row.make(host, row.first, 0);
            if (auto* device = dynamic_cast<BusDeviceModel*>(model.get())) {
                model.release();
                busModels_.emplace_back(device);
            }
        }
    }
}

SimController::~SimController() = default;

OptionCardModel* SimController::card(size_t slot)
{
    // Null for a slot past the end, an empty or unmodelled slot, or a model that is not an
    // OptionCardModel.
    return slot < cards_.size() ? dynamic_cast<OptionCardModel*>(cards_[slot].get()) : nullptr;
}

const OptionCardModel* SimController::card(size_t slot) const
{
    return slot < cards_.size() ? dynamic_cast<const OptionCardModel*>(cards_[slot].get())
                                : nullptr;
}

const std::vector<SimController::HandlerEntry>& SimController::handlers()
{
    // Built once on the first call and shared by every controller. GETCRXINFO is answered with the
    // same first information block as GETCONTROLLERINFO, and CONFIGQUERY is only echoed.
    static const std::vector<HandlerEntry> table = {
        {eCMDC55_SETPARAMETERS, &SimController::onSetParameters},
        {eCMDC55_DISCONNECT, &SimController::onDisconnect},
        {eCMDC55_CONFIGQUERY, &SimController::onAcknowledge},
        {eCMDC5X_GETCARDSLOTS, &SimController::onCardSlots},
        {eCMDC5X_GETCONTROLLERINFO, &SimController::onControllerInfo},
        {eCMDC5X_GETCONTROLLERINFO2, &SimController::onControllerInfo2},
        {eCMDC5X_GETCONTROLLERINFO3, &SimController::onControllerInfo3},
        {eCMDC5X_GETSTAGECONNECTION, &SimController::onStageConnection},
        {eCMDC5X_GETSTAGECONFIG, &SimController::onStageConfig},
        {eCMDC5X_GETCRXINFO, &SimController::onControllerInfo},
        {eCMDC5X_GETSTAGECABLELIMIT, &SimController::onCableLimit},
    };
    return table;
}

std::vector<Command> SimController::handle(const Command& request)
{
    std::vector<Command> replies;
    bool handled = false;
    // For the imaging-station kind, GETSTATUS gets the station's own reply. The three listed codes
    // leave handled false and fall through to normal routing, so the details and set requests
    // count as absent unless busDevices lists ImagingStation. Every other code is recorded as
    // unmodelled without reaching the table.
    if (config_.kind == SimKind::ImagingStation) {
        // An imaging station is not a controller: it knows its own few
        // requests only.
        switch (request.command) {
        case eCMDC55_GETSTATUS:
            replies = onImagingStatus(request);
            handled = true;
            break;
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
        // Order of precedence: fixed handlers, then bus-device requests, then the models (stage
        // first, then cards in slot order). Only when all of these decline does the request become
        // unmodelled.
        if (it != table.end()) {
            replies = (this->*(it->handler))(request);
        } else if (const BusRequest* bus = findBusRequest(request.command)) {
            replies = onBusRequest(request, bus->device, bus->name);
        } else if (auto answered = askModels(request)) {
            replies = std::move(*answered);
        } else {
            // Only slot queries get this extra note; param1 is taken as the slot index.
            if (isSlotQuery(request.command)) {
                char text[96];
                std::snprintf(
                    text, sizeof text, "slot query 0x%04X for slot %u: no card there answers it",
                    static_cast<unsigned>(request.command), static_cast<unsigned>(request.param1));
                note(text);
            }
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

// The first model that returns a value wins, and an empty optional means the request is not that
// model's. A model returning an empty vector still counts as answering, which gives no reply at
// all.
std::optional<std::vector<Command>> SimController::askModels(const Command& request)
{
    if (stage_ != nullptr) {
        if (auto replies = stage_->handle(request)) {
            return replies;
        }
    }
    for (auto& card : cards_) {
        if (card == nullptr) {
            continue;
        }
        if (auto replies = card->handle(request)) {
            return replies;
        }
    }
    return std::nullopt;
}

// Cards in slot order, then bus models for which present() holds. The stage and temperature models
// are never included, so readings and status adjustments come only from fitted parts.
std::vector<SimModel*> SimController::fittedParts() const
{
    std::vector<SimModel*> parts;
    for (const auto& card : cards_) {
        if (card != nullptr) {
            parts.push_back(card.get());
        }
    }
    for (const auto& device : busModels_) {
        if (device->present()) {
            parts.push_back(device.get());
        }
    }
    return parts;
}

std::vector<SimModel*> SimController::models() const
{
    std::vector<SimModel*> all = {temperature_};
    if (stage_ != nullptr && stage_.get() != temperature_) {
        all.push_back(stage_.get());
    }
    const std::vector<SimModel*> parts = fittedParts();
    all.insert(all.end(), parts.begin(), parts.end());
    return all;
}

void SimController::advanceTo(double seconds)
{
    // Time only moves forward, and an earlier or equal time is ignored. For example, with now_ at
    // 1.5, advanceTo(2.0) advances each model by 0.5 and sets now_ to 2.0.
    if (seconds > now_) {
        const double step = seconds - now_;
        for (SimModel* model : models()) {
            model->advance(step);
        }
        now_ = seconds;
    }
}

void SimController::setReplyPayload(uint16_t code, std::vector<uint8_t> payload)
{
    // Longer payloads are cut to the command's capacity.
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

std::vector<uint32_t> SimController::parameterWrites(uint16_t id) const
{
    // Values in write order, limited to the writes the bounded log still holds.
    std::vector<uint32_t> writes;
    for (const SimParameter& write : parameterLog_) {
        if (write.id == id) {
            writes.push_back(write.bits);
        }
    }
    return writes;
}

void SimController::logParameter(uint16_t id, uint32_t bits)
{
    // The map answers "what is it now"; the log keeps each write, so a block
    // that names one ID several times is seen whole.
    parameters_[id] = bits;
    // On reaching the limit the oldest half is dropped at once. With a limit of 8, writes 1 to 8
    // become 5 to 8, and then the ninth is appended.
    if (parameterLog_.size() >= kParameterLogSize) {
        parameterLog_.erase(parameterLog_.begin(),
                            parameterLog_.begin() +
                                static_cast<std::ptrdiff_t>(kParameterLogSize / 2));
    }
    parameterLog_.push_back({id, bits});
}

bool SimController::hasDevice(SimBusDevice device) const
{
    return config_.busDevices.count(device) > 0;
}

void SimController::note(std::string text)
{
    addNote(std::move(text));
}

// Keeps at most 4096 notes, dropping the oldest one each time. noteCount_ still counts every note
// ever added.
void SimController::addNote(std::string text)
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
    // A payload over capacity is cut to its first kCommandPayloadCapacity bytes.
    r.setPayload(payload.size() > kCommandPayloadCapacity ? payload.first(kCommandPayloadCapacity)
                                                          : payload);
    return r;
}

// --- identity ---------------------------------------------------------------

std::array<uint8_t, kConnectionInformationSize> SimController::connectionInformation() const
{
    // Built anew on every request from config_. Bytes not written by a named field stay zero.
    // infoPatches come last and override named fields; a patch that does not fit is skipped whole,
    // and a later patch overwrites an earlier one where they overlap.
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
    // 14 floats at bytes 220 to 275; the controller words that follow are 17 words at bytes 320 to
    // 387.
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

// Each of the three information replies rebuilds the whole record and sends only its own slice.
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
    // Four 16-bit codes, slot 1 at bytes 0 and 1 through slot 4 at bytes 6 and 7. Codes without a
    // model are reported as well.
    std::array<uint8_t, 8> payload{};
    for (size_t i = 0; i < 4; ++i) {
        writeU16(payload, 2 * i, config_.cardSlots[i]);
    }
    return {reply(request, payload)};
}

std::vector<Command> SimController::onStageConnection(const Command& request)
{
    // The stage group travels in param1 with no payload.
    Command r = Command::make(request.command, config_.stageGroup, 0);
    return {r};
}

std::vector<Command> SimController::onStageConfig(const Command& request)
{
    std::array<uint8_t, 16> payload{};
    // Copies the 64-bit value in the host's byte order.
    std::memcpy(payload.data(), &config_.stageConfig, 8);
    // A controller with a humidity generator on its bus lets it run
    // (configuration byte 5 bit 6).
    const uint64_t controllerConfig =
        config_.controllerConfig |
        (hasDevice(SimBusDevice::HumidityGenerator) ? uint64_t{1} << 46 : 0);
    std::memcpy(payload.data() + 8, &controllerConfig, 8);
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
    // Echoes the request's code and both parameters with no payload.
    return {Command::make(request.command, request.param1, request.param2)};
}

// --- bus devices ------------------------------------------------------------

std::vector<Command> SimController::absentDevice(const Command& request, const char* device)
{
    char text[96];
    std::snprintf(text, sizeof text, "0x%04X: no %s on the bus",
                  static_cast<unsigned>(request.command), device);
    // The note is recorded in both modes. Silence then returns no reply; otherwise a single empty
    // reply with kNoDeviceReplyCode is returned.
    note(text);
    if (config_.absentDevice == SimAbsentDevice::Silence) {
        return {};
    }
    return {Command::make(kNoDeviceReplyCode)};
}

std::vector<Command> SimController::onBusRequest(const Command& request, SimBusDevice device,
                                                 const char* name)
{
    if (!hasDevice(device)) {
        return absentDevice(request, name);
    }
    // These values go straight into parameters_. They do not enter parameterLog_ and are not
    // passed to the models' onParameters, so parameter() shows them but parameterWrites() does
    // not. A payload that fails to parse is skipped without a note.
    if (request.command == eCMDC55_CWSETPARAMETERS) {
        // The pump's parameters are kept with the box's others.
        MultiCommand block;
        if (MultiCommand::fromBytes(request.payload(), block)) {
            for (size_t i = 0; i < block.parameterCount(); ++i) {
                parameters_[block.ids[i]] = block.values[i];
            }
        }
    }
    // The first model of this device that answers supplies the replies; if none answers, the
    // request is recorded as unmodelled.
    for (auto& model : busModels_) {
        if (model->device() != device) {
            continue;
        }
        if (auto replies = model->handle(request)) {
            return std::move(*replies);
        }
    }
    return unmodelled(request);
}

BusDeviceModel* SimController::busDevice(SimBusDevice device)
{
    // Returns the model whether or not the device is currently present.
    for (auto& model : busModels_) {
        if (model->device() == device) {
            return model.get();
        }
    }
    return nullptr;
}

// --- status and programs ----------------------------------------------------

uint64_t SimController::statusWord() const
{
    return temperature_->statusWord();
}

std::array<uint8_t, 40> SimController::programRecord() const
{
    return temperature_->programRecord();
}

std::vector<uint8_t> SimController::statusPayload() const
{
    return temperature_->statusPayload();
}

std::vector<Command> SimController::onImagingStatus(const Command& /*request*/)
{
    // The imaging station reports its three status words instead.
    std::array<uint8_t, 12> payload{};
    for (size_t i = 0; i < 3; ++i) {
        writeU32(payload, 4 * i, config_.imagingStationStatus[i]);
    }
    // The reply carries IMAGINGSTATIONSTATUS rather than the request's code; the three configured
    // words come out in order at bytes 0, 4 and 8.
    Command r = Command::make(eCMDC5X_IMAGINGSTATIONSTATUS);
    r.setPayload(payload);
    return {r};
}

void SimController::applyParameters(std::span<const SimParameter> block)
{
    // Logs the whole block before any model reacts. Every model then receives the whole block: the
    // temperature model, the stage, cards and present bus devices.
    for (const SimParameter& parameter : block) {
        logParameter(parameter.id, parameter.bits);
    }
    for (SimModel* model : models()) {
        model->onParameters(block);
    }
}

SimReadings SimController::liveReadings() const
{
    // Starts from a copy of the configured readings, so config_ is never changed. Cards adjust
    // first in slot order, then present bus devices, and a later part sees the earlier parts'
    // changes.
    SimReadings readings = config_.readings;
    for (SimModel* part : fittedParts()) {
        part->adjustReadings(readings);
    }
    return readings;
}

uint64_t SimController::liveStatus(uint64_t status) const
{
    // Parts adjust the word in the same order as the readings, each on top of the previous result.
    for (SimModel* part : fittedParts()) {
        part->adjustStatus(status);
    }
    return status;
}

std::vector<Command> SimController::onSetParameters(const Command& request)
{
    MultiCommand block;
    // A payload that does not parse is noted with its length and otherwise ignored, but the
    // request is still acknowledged.
    if (!MultiCommand::fromBytes(request.payload(), block)) {
        char text[80];
        std::snprintf(text, sizeof text, "0x0301 with %u payload bytes ignored",
                      static_cast<unsigned>(request.length));
        note(text);
    } else {
        std::vector<SimParameter> parameters;
        for (size_t i = 0; i < block.parameterCount(); ++i) {
            parameters.push_back({block.ids[i], block.values[i]});
        }
        applyParameters(parameters);
    }
    return onAcknowledge(request);
}

std::vector<Command> SimController::onDisconnect(const Command& request)
{
    // Counts every disconnect request; the reply is a plain acknowledgement.
    ++disconnects_;
    return onAcknowledge(request);
}

std::vector<Command> SimController::unmodelled(const Command& request)
{
    // Keeps the latest 4096 records, each with code, parameters, length and the simulated time.
    // unmodelledCount_ counts them all, and the reply echoes code and parameters without a
    // payload.
    if (unmodelled_.size() >= 4096) {
        unmodelled_.erase(unmodelled_.begin());
    }
    unmodelled_.push_back({request.command, request.param1, request.param2, request.length, now_});
    ++unmodelledCount_;
    return {Command::make(request.command, request.param1, request.param2)};
}

} // namespace QuorixSDK::sim
