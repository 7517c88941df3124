#include "controller/Controller.h"

#include "comms/CallbackSystem.h"
#include "comms/Command.h"
#include "controller/ConnectionManager.h"
#include "controller/ICard.h"
#include "controller/IInstrumentBusDevice.h"
#include "controller/IStage.h"
#include "system/Clock.h"
#include "system/Log.h"
#include "system/Settings.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <new>

namespace QuorixSDK {

namespace {

// Configuration kinds that do not run the standard sequence.
constexpr std::uint32_t kKindCrx170 = 7;
constexpr std::uint32_t kKindImagingStation = 10;
constexpr std::uint32_t kKindPlunger = 13;
constexpr std::uint32_t kKindSerial = 2;

// Stage groups and card codes the dispatch handles in their own way.
constexpr std::uint32_t kPlungerStageGroup = 18;
constexpr std::uint32_t kCorrelativeStageGroup = 11;
constexpr std::uint16_t kCrxMotorCardX = 10500;
constexpr std::uint16_t kCrxMotorCardY = 10501;

// Parameter IDs of the 0x0301 block the controller writes itself.
constexpr std::uint16_t kParamHoldTime = 0x0384;
constexpr std::uint16_t kParamTriggerType = 0x0385;
constexpr std::uint16_t kParamTriggerInit = 0x0386;
constexpr std::uint16_t kParamTriggerWidth = 0x0387;
constexpr std::uint16_t kParamSampleCal = 0x03D8;

constexpr float kMaxHoldTime = 3599999.0F;

// Where the three identification replies land in ConnectionInformation.
constexpr std::size_t kInfoBlock1 = 0;
constexpr std::size_t kInfoBlock2 = 172;
constexpr std::size_t kInfoBlock3 = 344;
constexpr std::size_t kInfoBlockSize12 = 172;
constexpr std::size_t kInfoBlockSize3 = 112;
constexpr std::size_t kCrxZeroFrom = 96;

static_assert(sizeof(ConnectionInformation) == 456);
static_assert(offsetof(ConnectionInformation, stageFlags) == 189);
static_assert(offsetof(ConnectionInformation, sampleCalTable) == 220);
static_assert(offsetof(ConnectionInformation, controllerWords) == 320);

Log* log() noexcept
{
    return Log::getInstance();
}

#define QX_INFO(...)                                                                               \
    do {                                                                                           \
        if (Log* qxLog = log())                                                                    \
            qxLog->writeInformation(__VA_ARGS__);                                                  \
    } while (0)
#define QX_ERROR(...)                                                                              \
    do {                                                                                           \
        if (Log* qxLog = log())                                                                    \
            qxLog->writeError(__VA_ARGS__);                                                        \
    } while (0)

/// A time line of the configuration sequence: only above logging level 0.
void timeLine(const char* format, std::uint64_t start)
{
    if (LoggingLevel() == 0)
        return;
    const auto elapsed = static_cast<int>(GetMilliseconds() - start);
    if (Log* l = log()) {
        // The formats are the fixed texts of this file, each with one %d.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
        l->writeInformation(format, elapsed);
#pragma GCC diagnostic pop
    }
}

/// Copies at most `limit` payload bytes of `reply` into the record at `offset`.
void copyIntoInfo(ConnectionInformation& info, std::size_t offset, std::size_t limit,
                  const Command& reply)
{
    const auto payload = reply.payload();
    const std::size_t room = std::min(limit, sizeof(ConnectionInformation) - offset);
    const std::size_t n = std::min(room, payload.size());
    std::memcpy(reinterpret_cast<std::uint8_t*>(&info) + offset, payload.data(), n);
}

/// Copies a fixed text field into a caller buffer that is zero-filled whole.
void copyField(char* buffer, std::uint32_t length, const char* field, std::size_t fieldSize)
{
    if (buffer == nullptr)
        return;
    std::memset(buffer, 0, length);
    std::memcpy(buffer, field, std::min<std::size_t>(length, fieldSize));
}

/// A text field of the record as a printable, terminated string.
template <std::size_t N> struct FieldText
{
    explicit FieldText(const char (&field)[N]) { std::memcpy(text, field, N); }
    char text[N + 1] = {};
};

bool cardBelongsTo(std::uint16_t code, OptionBoardType kind)
{
#define QX_CARD_CODE_ROW(cardCode, typeName)                                                       \
    if (code == (cardCode) && kind == eOptionBoardType##typeName)                                  \
        return true;
    QUORIX_OPTION_BOARD_CARD_CODES(QX_CARD_CODE_ROW)
#undef QX_CARD_CODE_ROW
    return false;
}

Running initialRunning()
{
    Running record{};
    record.status.value = QUORIX_CONTROLLER_STATUS_INITIAL;
    return record;
}

} // namespace

// ---------------------------------------------------------------------------
// Construction
// ---------------------------------------------------------------------------

Controller::Controller(ComponentFactories factories) : factories_(std::move(factories))
{
    for (Running& record : programStates_)
        record = initialRunning();
    idProgReplyBuffer_.reset(new (std::nothrow) std::uint8_t[kIDProgReplyBufferSize]());
    if (!idProgReplyBuffer_)
        QX_ERROR("Failed to create ID programmer command buffer - check resource consuption.");
    // Both are registered once per process: a second registration of the
    // same function is refused by the registry, which is what we want.
    CallbackSystem::registerConnectedCallbackHandler(&Controller::ConnectedCallback);
    CallbackSystem::registerNewValueCallbackHandler(&Controller::NewValueCallback);
    QX_INFO("Created controller instance.");
}

Controller::~Controller()
{
    shutdown();
    sampleCalEdit_.fill(0.0F);
    holdTime_ = 0.0F;
    idProgReplyBuffer_.reset();
    idProgReplyLength_ = 0;
    QX_INFO("Destroyed controller instance.");
}

void Controller::shutdown() noexcept
{
    stopComponentThreads();
    stopTransport();
    stopComponentThreads();
    destroyComponents();
}

void Controller::stopComponentThreads()
{
    // The stage uses the cards and devices (through the controller), so its
    // threads stop first.  Retired cards may still own a timer.
    const Components c = snapshot();
    if (c.stage != nullptr)
        c.stage->stopThreads();
    for (ICard* card : c.cards) {
        if (card != nullptr)
            card->stopThreads();
    }
    std::vector<ICard*> retired;
    {
        std::shared_lock<std::shared_mutex> lock(componentsMutex_);
        for (const CardPtr& card : retiredCards_)
            retired.push_back(card.get());
    }
    for (ICard* card : retired)
        card->stopThreads();
    for (std::size_t i = 0; i < c.deviceCount; ++i)
        c.devices[i]->stopThreads();
}

void Controller::destroyComponents()
{
    // Each object is taken out of reach under the lock and destroyed outside
    // it: a destructor may still look up the objects it uses, which are
    // destroyed after it.
    StagePtr stage;
    {
        std::unique_lock<std::shared_mutex> lock(componentsMutex_);
        stage = std::move(stage_);
    }
    stage.reset();
    for (CardPtr& slot : cards_) {
        CardPtr card;
        {
            std::unique_lock<std::shared_mutex> lock(componentsMutex_);
            card = std::move(slot);
        }
        card.reset();
    }
    std::vector<CardPtr> retired;
    {
        std::unique_lock<std::shared_mutex> lock(componentsMutex_);
        retired.swap(retiredCards_);
    }
    retired.clear();
    std::vector<BusDevicePtr> devices;
    {
        std::unique_lock<std::shared_mutex> lock(componentsMutex_);
        devices.swap(busDevices_);
    }
    for (BusDevicePtr& device : devices)
        device.reset();
}

// ---------------------------------------------------------------------------
// Identity and status
// ---------------------------------------------------------------------------

ControllerConfig Controller::getConfiguration()
{
    std::lock_guard<std::mutex> lock(configMutex_);
    return controllerConfig_;
}

ControllerStatus Controller::getStatus()
{
    std::lock_guard<std::mutex> lock(programMutex_);
    return programStates_[0].status;
}

std::uint32_t Controller::getControllerError()
{
    IStage* stage = snapshot().stage;
    if (stage == nullptr)
        return eControllerErrorNone;
    if (static_cast<std::uint32_t>(stage->type()) == kCorrelativeStageGroup) {
        Variant out;
        stage->getValue(eStageValueTypeCrxError, Variant{}, out);
        // First set bit in the controller's priority order.
        static constexpr std::array<std::pair<unsigned, std::uint32_t>, 10> kOrder{{
            {0, 21},
            {1, 22},
            {2, 23},
            {3, 24},
            {4, 25},
            {5, 26},
            {8, 27},
            {6, 28},
            {7, 29},
            {9, 30},
        }};
        for (const auto& [bit, code] : kOrder) {
            if ((out.vUint32 & (1U << bit)) != 0)
                return code;
        }
        return eControllerErrorNone;
    }
    std::lock_guard<std::mutex> lock(programMutex_);
    return (programStates_[0].errorFlags & QUORIX_RUNNING_FLAG_CONTROLLER_ERROR) != 0
               ? eControllerErrorReported
               : eControllerErrorNone;
}

bool Controller::getSerial(char* buffer, std::uint32_t length)
{
    std::lock_guard<std::mutex> lock(infoMutex_);
    copyField(buffer, length, connectionInfo_.controllerSerial,
              sizeof connectionInfo_.controllerSerial);
    return buffer != nullptr;
}

bool Controller::getName(char* buffer, std::uint32_t length)
{
    std::lock_guard<std::mutex> lock(infoMutex_);
    copyField(buffer, length, connectionInfo_.controllerName,
              sizeof connectionInfo_.controllerName);
    return buffer != nullptr;
}

ConnectionInformation Controller::getConnectionInformation()
{
    std::lock_guard<std::mutex> lock(infoMutex_);
    return connectionInfo_;
}

// ---------------------------------------------------------------------------
// Connected objects
// ---------------------------------------------------------------------------

Controller::Components Controller::snapshot() const
{
    Components c;
    std::shared_lock<std::shared_mutex> lock(componentsMutex_);
    for (const BusDevicePtr& device : busDevices_) {
        if (c.deviceCount < c.devices.size())
            c.devices[c.deviceCount++] = device.get();
    }
    for (std::size_t i = 0; i < cards_.size(); ++i)
        c.cards[i] = cards_[i].get();
    c.stage = stage_.get();
    return c;
}

IInstrumentBusDevice* Controller::getInstrumentBusDevice(std::uint32_t deviceType)
{
    const Components c = snapshot();
    IInstrumentBusDevice* found = nullptr;
    for (std::size_t i = 0; i < c.deviceCount; ++i) {
        if (c.devices[i]->type() == deviceType)
            found = c.devices[i];
    }
    return found;
}

IStage* Controller::getStage()
{
    return snapshot().stage;
}

ICard* Controller::getCard(std::uint32_t slot)
{
    if (slot < 1 || slot > kControllerCardSlots)
        return nullptr;
    std::shared_lock<std::shared_mutex> lock(componentsMutex_);
    return cards_[slot - 1].get();
}

std::uint16_t Controller::getCardType(std::uint32_t slot)
{
    if (slot < 1 || slot > kControllerCardSlots)
        return 0;
    return cardTypes_[slot - 1].load();
}

std::uint32_t Controller::getCardSlot(OptionBoardType kind)
{
    std::uint32_t found = 0;
    for (std::uint32_t slot = 1; slot <= kControllerCardSlots; ++slot) {
        if (cardBelongsTo(cardTypes_[slot - 1].load(), kind))
            found = slot;
    }
    return found;
}

// ---------------------------------------------------------------------------
// Program state
// ---------------------------------------------------------------------------

Running Controller::getProgramState(std::uint32_t program)
{
    std::lock_guard<std::mutex> lock(programMutex_);
    return program == 2 ? programStates_[1] : programStates_[0];
}

void Controller::setProgramState(std::uint32_t program, const Running& record)
{
    if (program < 1 || program > kControllerProgramCount)
        return;
    std::lock_guard<std::mutex> lock(programMutex_);
    programStates_[program - 1] = record;
}

void Controller::signalSuccess()
{
    {
        std::lock_guard<std::mutex> lock(responseMutex_);
        responseReceived_ = true;
    }
    responseChanged_.notify_all();
}

// ---------------------------------------------------------------------------
// Configuration sequence
// ---------------------------------------------------------------------------

std::uint32_t Controller::configurationKind(const CommsInfo* info)
{
    if (info == nullptr || info->type != eCommsTypeUSB)
        return kKindSerial;
    return info->settings.usb.productID;
}

void Controller::clearResponse()
{
    std::lock_guard<std::mutex> lock(responseMutex_);
    responseReceived_ = false;
}

bool Controller::waitForResponse(std::uint32_t& remaining, std::uint32_t intervalMs)
{
    // The countdown of the protocol, with a blocking wait per interval in
    // place of a sleep: the step ends as soon as the flag is set.
    std::unique_lock<std::mutex> lock(responseMutex_);
    while (remaining != 0) {
        if (responseChanged_.wait_for(lock, std::chrono::milliseconds(intervalMs),
                                      [this] { return responseReceived_; }))
            break;
        --remaining;
    }
    return remaining != 0;
}

void Controller::request(std::uint16_t command)
{
    sendCommand(command, 0, 0, 0, nullptr, true);
}

void Controller::retireCards()
{
    std::unique_lock<std::shared_mutex> lock(componentsMutex_);
    for (CardPtr& card : cards_) {
        if (card)
            retiredCards_.push_back(std::move(card));
    }
}

void Controller::createCards(std::uint32_t firstSlot, std::uint32_t lastSlot)
{
    std::array<CardPtr, kControllerCardSlots> made;
    for (std::uint32_t i = firstSlot; i <= lastSlot; ++i) {
        if (factories_.createCard)
            made[i] =
                factories_.createCard(cardTypes_[i].load(), static_cast<std::uint16_t>(i), this);
    }
    std::array<ICard*, kControllerCardSlots> toInit{};
    {
        std::unique_lock<std::shared_mutex> lock(componentsMutex_);
        for (std::uint32_t i = firstSlot; i <= lastSlot; ++i) {
            cards_[i] = std::move(made[i]);
            toInit[i] = cards_[i].get();
        }
    }
    // init() queues the cards' own requests: outside the lock.
    for (ICard* card : toInit) {
        if (card != nullptr)
            card->init();
    }
}

bool Controller::finishStageSequence(std::uint32_t remaining, std::uint64_t start)
{
    QX_INFO("Waiting for stage connection response...");
    if (!waitForResponse(remaining, waits_.stageIntervalMs)) {
        QX_ERROR("Failed to obtained stage connection, aborting connection request. [%s, line %d]",
                 __FILE_NAME__, __LINE__);
        timeLine("Failed to establish stage connection, time taken [%d]ms", start);
        return false;
    }
    QX_INFO("Stage connection response obtained, requesting configuration.");
    clearResponse();
    request(eCMDC5X_GETSTAGECONFIG);
    QX_INFO("Waiting for configuration response...");
    if (!waitForResponse(remaining, waits_.stageIntervalMs)) {
        QX_ERROR("Failed to obtained configuration, aborting connection request. [%s, line %d]",
                 __FILE_NAME__, __LINE__);
        timeLine("Failed to establish configuration, time taken [%d]ms", start);
        return false;
    }
    QX_INFO("Configuration response obtained, device initialised.");
    timeLine("Successful connection establish, time taken [%d]ms", start);
    return true;
}

bool Controller::sendConfigurationRequest(const CommsInfo* info)
{
    if (info == nullptr)
        return false;
    const std::uint64_t start = GetMilliseconds();
    const std::uint32_t kind = configurationKind(info);
    bool result = false;

    if (kind == kKindImagingStation) {
        QX_INFO("Sending configuration request for RDX...");
        request(eCMDC5X_GETIMAGINGSTATIONDETAILS);
        QX_INFO("Assume response obtained, device initialisated.");
        timeLine("Successful connection establish, time taken [%d]ms", start);
        result = true;
    } else if (kind == kKindPlunger) {
        QX_INFO("Sending configuration request for plunger...");
        clearResponse();
        request(eCMDC5X_GETCONTROLLERINFO);
        request(eCMDC5X_GETKEYPODDETAILS);
        request(eCMDC55_CONFIGQUERY);
        request(eCMDC5X_GETSTAGECONNECTION);
        result = finishStageSequence(waits_.stageCountdown, start);
    } else if (kind == kKindCrx170) {
        QX_INFO("Sending configuration request for CRX controller...");
        retireCards();
        // The CRX170 has its X and Y motor cards in slots 1 and 2 and does not
        // answer a card-slot request.
        cardTypes_[0] = kCrxMotorCardX;
        cardTypes_[1] = kCrxMotorCardY;
        createCards(0, 1);
        clearResponse();
        request(eCMDC5X_GETCRXINFO);
        request(eCMDC5X_GETSTAGECONNECTION);
        result = finishStageSequence(waits_.stageCountdown, start);
    } else {
        QX_INFO("Sending configuration request for standard controllers...");
        clearResponse();
        std::uint32_t remaining = waits_.cardSlotCountdown;
        request(eCMDC5X_GETCONTROLLERINFO);
        request(eCMDC5X_GETCONTROLLERINFO2);
        request(eCMDC5X_GETCONTROLLERINFO3);
        request(eCMDC5X_GETCARDSLOTS);
        request(eCMDC5X_GETSTAGECABLELIMIT);
        request(eCMDC5X_GETLNPDETAILS);
        request(eCMDC5X_GETKEYPODDETAILS);
        QX_INFO("Waiting for extention card reply...");
        if (!waitForResponse(remaining, waits_.cardSlotIntervalMs)) {
            QX_ERROR("Failed to obtained extention card reply, aborting connection request. [%s, "
                     "line %d]",
                     __FILE_NAME__, __LINE__);
            timeLine("Failed to establish extension card installation, time taken [%d]ms", start);
        } else {
            QX_INFO("Obtained extention card reply.");
            retireCards();
            createCards(0, kControllerCardSlots - 1);
            clearResponse();
            request(eCMDC5X_GETHGDATA);
            request(eCMDC5X_GETHGVALUES);
            request(eCMDC55_CWDETAILS);
            request(eCMDC55_CONFIGQUERY);
            request(eCMDC5X_GETSTAGECONNECTION);
            result = finishStageSequence(waits_.stageCountdown, start);
        }
    }
    QX_INFO("Completed communications initialisation.");
    return result;
}

// ---------------------------------------------------------------------------
// Reply dispatch
// ---------------------------------------------------------------------------

void Controller::parseReply(const Command* reply)
{
    if (reply == nullptr)
        return;
    const std::uint16_t code = reply->command;
    if (code == eCMDC5X_GETIMAGINGSTATIONDETAILS || (code >= 0x0650 && code <= 0x0654))
        parseImagingStationInformationEvents(reply);
    else if (code >= 0x0300 && code <= 0x037F)
        parseC55InformationEvents(reply);
    else if (code >= 0x04C0 && code <= 0x04FF)
        parseC5XInformationEvents(reply);
    else if (code >= 0x0600 && code <= 0x064F)
        storeRawReply(reply);

    if (code == eCMDC55_GETSTATUS)
        signalSuccess();

    std::uint64_t handle = 0;
    if (ConnectionManager* manager = ConnectionManager::getInstance())
        handle = manager->getHandle(this);
    CallbackSystem::postNewValueEvent(handle, getStatus());
}

void Controller::storeRawReply(const Command* reply)
{
    std::lock_guard<std::mutex> lock(idProgMutex_);
    idProgReplyLength_ =
        std::min<std::uint32_t>(std::uint32_t{reply->length} + 9U, kIDProgReplyBufferSize);
    if (idProgReplyBuffer_) {
        std::memset(idProgReplyBuffer_.get(), 0, kIDProgReplyBufferSize);
        std::memcpy(idProgReplyBuffer_.get(), reply->raw().data(), idProgReplyLength_);
    }
    idProgReplyReceived_ = true;
}

void Controller::broadcast(const Command* reply)
{
    const Components c = snapshot();
    for (std::size_t i = 0; i < c.deviceCount; ++i)
        c.devices[i]->parseReply(reply);
    for (ICard* card : c.cards) {
        if (card != nullptr)
            card->parseReply(reply);
    }
    if (c.stage != nullptr)
        c.stage->parseReply(reply);
}

void Controller::passToBusDevice(std::uint32_t deviceType, const Command* reply)
{
    IInstrumentBusDevice* device = getInstrumentBusDevice(deviceType);
    const std::uint32_t typeBit = deviceType < 32 ? 1U << deviceType : 0U;
    if (device == nullptr && factories_.createBusDevice &&
        (refusedBusTypes_.load() & typeBit) == 0) {
        // Only the receive thread creates devices, so nobody else can add the
        // same type between the lookup and the append.
        BusDevicePtr made = factories_.createBusDevice(deviceType, this);
        if (made && made->type() != deviceType) {
            // A device that does not answer to its own type would never be
            // found again: every later reply would make one more.  Drop it
            // and stop asking the factory for this type.
            QX_ERROR("Bus device of type [%u] created for type [%u] replies, discarded. [%s, "
                     "line %d]",
                     made->type(), deviceType, __FILE_NAME__, __LINE__);
            made.reset();
            refusedBusTypes_.fetch_or(typeBit);
        }
        if (made) {
            std::unique_lock<std::shared_mutex> lock(componentsMutex_);
            if (busDevices_.size() < kMaxBusDevices) {
                device = made.get();
                busDevices_.push_back(std::move(made));
            }
        }
        if (made) {
            // Routing reaches only kMaxBusDevices devices; one more would be
            // owned but never asked.
            QX_ERROR("Bus device of type [%u] not added: %u devices already, discarded. [%s, "
                     "line %d]",
                     deviceType, static_cast<unsigned>(kMaxBusDevices), __FILE_NAME__, __LINE__);
            made.reset();
            refusedBusTypes_.fetch_or(typeBit);
        }
    }
    if (device != nullptr)
        device->parseReply(reply);
}

void Controller::onStop()
{
    std::lock_guard<std::mutex> lock(programMutex_);
    for (std::size_t i = 0; i < 2; ++i) {
        Running& record = programStates_[i];
        record.status.flag.heater1RampSetPoint = 0;
        record.status.flag.heater1Started = 0;
        record.status.flag.lnpCoolingPumpOn = 0;
        record.lnpSpeed = 0.0F;
    }
    if (IStage* stage = snapshot().stage)
        stage->reset();
}

void Controller::parseC55InformationEvents(const Command* reply)
{
    const std::uint16_t code = reply->command;
    if (code == eCMDC55_STOP)
        onStop();
    else if (code >= eCMDC55_HGDATA0 && code <= eCMDC55_HGCABLEDETAILS)
        passToBusDevice(eBusDeviceHG55, reply);
    else if (code == eCMDC55_LNPDATA1 || code == eCMDC55_LNPDATA2)
        passToBusDevice(eBusDeviceLNP, reply);
    else if (code == eCMDC55_CWDATA || code == eCMDC55_CWDETAILS)
        passToBusDevice(eBusDeviceCW56, reply);
    else
        broadcast(reply);
}

void Controller::logControllerDetails(const ConnectionInformation& info)
{
    QX_INFO("Controller Details:");
    QX_INFO("   name:     %s", FieldText(info.controllerName).text);
    QX_INFO("   serial:   %s", FieldText(info.controllerSerial).text);
    QX_INFO("   firmware: %s", FieldText(info.controllerFirmwareVersion).text);
    QX_INFO("   hardware: %s", FieldText(info.controllerHardwareVersion).text);
    QX_INFO("%s", "");
}

void Controller::onStageConnection(const Command* reply)
{
    bool haveStage = false;
    {
        std::shared_lock<std::shared_mutex> lock(componentsMutex_);
        haveStage = static_cast<bool>(stage_);
    }
    if (!haveStage && factories_.createStage) {
        StagePtr made = factories_.createStage(static_cast<StageGroup>(reply->param1), this);
        if (made) {
            // The new stage learns the cable limit before anyone else sees it.
            if (static_cast<std::uint32_t>(made->type()) != kPlungerStageGroup) {
                Command limit = Command::make(eCMDC5X_GETSTAGECABLELIMIT);
                limit.length = 8;
                writeU32(std::span<std::uint8_t>(limit.data), 0, cableLimit_[0].load());
                writeU32(std::span<std::uint8_t>(limit.data), 4, cableLimit_[1].load());
                made->parseReply(&limit);
            }
            std::unique_lock<std::shared_mutex> lock(componentsMutex_);
            stage_ = std::move(made);
        }
    }
    signalSuccess();
}

void Controller::onStageConfig(const Command* reply)
{
    std::lock_guard<std::mutex> lock(configMutex_);
    controllerConfig_ = 0;
    const auto payload = reply->payload();
    if (payload.size() > 8) {
        const std::size_t n = std::min<std::size_t>(8, payload.size() - 8);
        std::memcpy(&controllerConfig_, payload.data() + 8, n);
    }
    if (IStage* stage = snapshot().stage)
        stage->parseReply(reply);
    signalSuccess();
}

void Controller::parseC5XInformationEvents(const Command* reply)
{
    const std::uint16_t code = reply->command;
    const auto payload = reply->payload();
    switch (code) {
    case eCMDC5X_GETCARDSLOTS:
        for (std::size_t i = 0; i < kControllerCardSlots; ++i) {
            const std::uint16_t type = readU16(payload, 2 * i).value_or(0);
            cardTypes_[i] = type;
            QX_INFO("Extension Card Slot ID = %d, Type = %d (%x)", static_cast<int>(i),
                    static_cast<int>(type), static_cast<unsigned>(type));
        }
        signalSuccess();
        return;
    case eCMDC5X_GETCONTROLLERINFO: {
        std::lock_guard<std::mutex> lock(infoMutex_);
        copyIntoInfo(connectionInfo_, kInfoBlock1, kInfoBlockSize12, *reply);
        logControllerDetails(connectionInfo_);
        QX_INFO("Stage Details:");
        QX_INFO("   name:     %s", FieldText(connectionInfo_.stageName).text);
        QX_INFO("   serial:   %s", FieldText(connectionInfo_.stageSerial).text);
        QX_INFO("   firmware: %s", FieldText(connectionInfo_.stageFirmwareVersion).text);
        QX_INFO("   hardware: %s", FieldText(connectionInfo_.stageHardwareVersion).text);
        QX_INFO("%s", "");
        return;
    }
    case eCMDC5X_GETCONTROLLERINFO2: {
        std::lock_guard<std::mutex> lock(infoMutex_);
        copyIntoInfo(connectionInfo_, kInfoBlock2, kInfoBlockSize12, *reply);
        return;
    }
    case eCMDC5X_GETCONTROLLERINFO3: {
        std::lock_guard<std::mutex> lock(infoMutex_);
        copyIntoInfo(connectionInfo_, kInfoBlock3, kInfoBlockSize3, *reply);
        return;
    }
    case eCMDC5X_GETLNPDETAILS:
        passToBusDevice(eBusDeviceLNP, reply);
        return;
    case eCMDC5X_GETHGDATA:
    case eCMDC5X_GETHGVALUES:
        passToBusDevice(eBusDeviceHG55, reply);
        return;
    case eCMDC5X_GETSTAGECONNECTION:
        onStageConnection(reply);
        return;
    case eCMDC5X_GETKEYPODDETAILS:
        passToBusDevice(eBusDeviceKeypod, reply);
        return;
    case eCMDC5X_GETSTAGECONFIG:
        onStageConfig(reply);
        return;
    case eCMDC5X_GETCRXINFO: {
        std::lock_guard<std::mutex> lock(infoMutex_);
        copyIntoInfo(connectionInfo_, kInfoBlock1, kInfoBlockSize12, *reply);
        std::memset(reinterpret_cast<std::uint8_t*>(&connectionInfo_) + kCrxZeroFrom, 0,
                    sizeof(ConnectionInformation) - kCrxZeroFrom);
        connectionInfo_.stageMinTemp = -196.0F;
        connectionInfo_.stageMaxTemp = 50.0F;
        logControllerDetails(connectionInfo_);
        return;
    }
    case eCMDC5X_GETSTAGECABLELIMIT:
        cableLimit_[0] = readU32(payload, 0).value_or(0);
        cableLimit_[1] = readU32(payload, 4).value_or(0);
        return;
    default:
        break;
    }
    if ((code >= eCMDC5X_GETMOTORSLOTINFO1 && code <= eCMDC5X_GETHSSSLOTINFO2) ||
        code == eCMDC5X_GETTTCSLOTINFO1) {
        const std::uint16_t slot = reply->param1;
        ICard* card = nullptr;
        if (slot < kControllerCardSlots) {
            std::shared_lock<std::shared_mutex> lock(componentsMutex_);
            card = cards_[slot].get();
        }
        if (card != nullptr) {
            // A reply the card's class does not list never reaches its blocks.
            if (!factories_.cardTakesReply || factories_.cardTakesReply(card->type(), code))
                card->parseReply(reply);
        } else
            QX_ERROR("Attempt to set slot info on a null instance of a card in slot[%d], [%s, line "
                     "%d].",
                     static_cast<int>(slot), __FILE_NAME__, __LINE__);
        return;
    }
    broadcast(reply);
}

void Controller::parseImagingStationInformationEvents(const Command* reply)
{
    if (reply->command == eCMDC5X_GETIMAGINGSTATIONDETAILS ||
        reply->command == eCMDC5X_IMAGINGSTATIONSTATUS)
        passToBusDevice(eBusDeviceImagingStation, reply);
}

// ---------------------------------------------------------------------------
// Status dump of the new-value handler
// ---------------------------------------------------------------------------

void Controller::ConnectedCallback(std::uint64_t /*handle*/) {}

void Controller::NewValueCallback(std::uint64_t handle, ControllerStatus status)
{
    if (LoggingLevel() < 2)
        return;
    Log* l = log();
    if (l == nullptr)
        return;
    l->writeInformation("START NewValueCallback");
    l->writeInformation("   ControllerStatus:");
    // Flag names padded so that the equals sign stands in column 56.
#define QX_STATUS_LINE(bit, name)                                                                  \
    l->writeInformation("   status.flag.%-40s= %d", #name,                                         \
                        static_cast<int>((status.value >> (bit)) & 1U));
    QUORIX_CONTROLLER_STATUS_FLAGS(QX_STATUS_LINE)
#undef QX_STATUS_LINE
    l->writeInformation("   %-52s= 0x%llx", "status",
                        static_cast<unsigned long long>(status.value));

    StageConfig config{};
    if (ConnectionManager* manager = ConnectionManager::getInstance()) {
        if (ControllerLease controller = manager->getController(handle)) {
            if (IStage* stage = controller->getStage())
                config = stage->getStageConfig();
        }
    }
    l->writeInformation("%s", "");
    l->writeInformation("   StageConfig:");
#define QX_CONFIG_LINE(bit, name)                                                                  \
    l->writeInformation("   StageConfig.flag.%-35s= %d", #name,                                    \
                        static_cast<int>((config.value >> (bit)) & 1U));
    QUORIX_STAGE_CONFIG_FLAGS(QX_CONFIG_LINE)
#undef QX_CONFIG_LINE
    l->writeInformation("END NewValueCallback");
}

// ---------------------------------------------------------------------------
// Value routing
// ---------------------------------------------------------------------------

void Controller::sendParameter(std::uint16_t id, float value)
{
    MultiCommand block;
    block.addFloat(id, value);
    const auto bytes = block.toBytes();
    sendCommand(eCMDC55_SETPARAMETERS, MultiCommand::kSize, 0, 0, bytes.data(), true);
}

bool Controller::ownValue(Operation op, StageValueType type, Variant in, std::uint32_t /*mode*/,
                          Variant& out)
{
    const auto value = static_cast<std::uint32_t>(type);
    const bool limits = op == Operation::eMax || op == Operation::eMin;
    const bool describe = limits || op == Operation::eResolution;

    // Sample calibration pairs: entries 0-4 first members, 5-9 second.
    if (value >= eStageValueTypeSampleCal1A && value <= eStageValueTypeSampleCal5B) {
        const std::uint32_t offset = value - eStageValueTypeSampleCal1A;
        const std::uint32_t pair = offset / 2;
        const bool second = (offset % 2) != 0;
        const std::size_t edit = second ? 5 + pair : pair;
        const std::size_t stored = second ? 8 + pair : 1 + pair;
        if (describe) {
            out = Variant{};
            return true;
        }
        if (op == Operation::eGet) {
            float member = 0.0F;
            {
                std::lock_guard<std::mutex> lock(infoMutex_);
                member = connectionInfo_.sampleCalTable[stored];
            }
            std::lock_guard<std::mutex> lock(sampleCalMutex_);
            sampleCalEdit_[edit] = member;
            out = Variant{};
            out.vFloat32 = member;
            return true;
        }
        std::lock_guard<std::mutex> lock(sampleCalMutex_);
        sampleCalEdit_[edit] = in.vFloat32;
        out.vBoolean = true;
        return true;
    }
    if (value >= eStageValueTypeControllerWord1 && value <= eStageValueTypeControllerWord17) {
        const std::size_t word = value - eStageValueTypeControllerWord1;
        if (op == Operation::eGet) {
            std::lock_guard<std::mutex> lock(infoMutex_);
            out.vUint32 = connectionInfo_.controllerWords[word];
            return true;
        }
        if (op == Operation::eSet) {
            std::lock_guard<std::mutex> lock(infoMutex_);
            connectionInfo_.controllerWords[word] = in.vUint32;
            out.vBoolean = true;
            return true;
        }
        return false;
    }

    switch (value) {
    case eStageValueTypeHeater1Power:
    case eStageValueTypeHeater2Power:
        if (op == Operation::eSet)
            return false;
        if (op == Operation::eGet) {
            const Running record = getProgramState(value == eStageValueTypeHeater1Power ? 1 : 2);
            out.vFloat32 = record.voltage * record.current;
        }
        return true;
    case eStageValueTypeHeater1LnpSpeed:
    case eStageValueTypeHeater2LnpSpeed:
        if (op != Operation::eGet)
            return false;
        out.vFloat32 = getProgramState(value == eStageValueTypeHeater1LnpSpeed ? 1 : 2).lnpSpeed;
        return true;
    case eStageValueTypeTriggerSignalEnabled:
        if (op != Operation::eGet)
            return false;
        {
            std::lock_guard<std::mutex> lock(infoMutex_);
            out.vBoolean = connectionInfo_.triggerSignalEnabled == 1;
        }
        return true;
    case eStageValueTypeControllerSetting50:
        if (op == Operation::eMax) {
            out.vUint32 = 2;
            return true;
        }
        if (op == Operation::eMin) {
            out.vUint32 = 0;
            return true;
        }
        if (op == Operation::eGet) {
            std::lock_guard<std::mutex> lock(infoMutex_);
            out.vUint32 = connectionInfo_.controllerMode;
            return true;
        }
        if (op == Operation::eSet) {
            // Handled here and never routed, but the answer is always false.
            std::lock_guard<std::mutex> lock(infoMutex_);
            if (in.vUint32 != connectionInfo_.controllerMode && in.vUint32 <= 2) {
                connectionInfo_.controllerMode = in.vUint32;
                sendCommand(eCMDC55_SETMODE, 0, static_cast<std::uint16_t>(in.vUint32), 0, nullptr,
                            true);
            }
            out.vBoolean = false;
            return true;
        }
        return false;
    case eStageValueTypeHoldTime:
        if (op == Operation::eMax) {
            out.vFloat32 = kMaxHoldTime;
            return true;
        }
        if (op == Operation::eMin || op == Operation::eResolution) {
            out = Variant{};
            return true;
        }
        if (op == Operation::eGet) {
            out.vFloat32 = holdTime_.load();
            return true;
        }
        // Set: out carries the answer; an out-of-range value is not routed.
        if (in.vFloat32 >= 0.0F && in.vFloat32 <= kMaxHoldTime) {
            holdTime_ = in.vFloat32;
            sendParameter(kParamHoldTime, in.vFloat32);
            out.vBoolean = true;
        } else {
            out.vBoolean = false;
        }
        return true;
    case eStageValueTypeHeater1RunningWord0:
        if (op != Operation::eGet)
            return false;
        out.vUint32 = getProgramState(1).programWord;
        return true;
    case eStageValueTypeTriggerSignalWidth:
        if (op != Operation::eGet)
            return false;
        {
            std::lock_guard<std::mutex> lock(infoMutex_);
            out.vUint32 = connectionInfo_.triggerSignalWidth;
        }
        return true;
    case eStageValueTypeCommsType:
        if (op != Operation::eGet)
            return false;
        {
            const std::uint32_t transport = this->type();
            out.vUint32 = transport == kControllerTransportUSB      ? eCommsTypeUSB
                          : transport == kControllerTransportSerial ? eCommsTypeSerial
                                                                    : 0U;
        }
        return true;
    default:
        break;
    }

    if (value >= eStageValueTypeStageId2910Or2911 &&
        value <= eStageValueTypeStageId2910Or2911 + 6) {
        if (op != Operation::eGet)
            return false;
        std::uint32_t id = 0;
        {
            std::lock_guard<std::mutex> lock(infoMutex_);
            id = connectionInfo_.stageId;
        }
        static constexpr std::array<std::uint32_t, 7> kIds{0, 2910, 2911, 2367, 2901, 2902, 2909};
        const std::uint32_t index = value - eStageValueTypeStageId2910Or2911;
        out.vBoolean = index == 0 ? (id == 2910 || id == 2911) : id == kIds[index];
        return true;
    }
    return false;
}

bool Controller::route(Operation op, StageValueType type, Variant in, std::uint32_t mode,
                       Variant& out)
{
    out = Variant{};
    if (ownValue(op, type, in, mode, out))
        return op == Operation::eSet ? out.vBoolean : true;

    auto ask = [&](auto* object, Variant& result) -> bool {
        switch (op) {
        case Operation::eMax:
            return object->getMaxValue(type, result);
        case Operation::eMin:
            return object->getMinValue(type, result);
        case Operation::eResolution:
            return object->getResolution(type, result, mode);
        case Operation::eGet:
            return object->getValue(type, in, result);
        case Operation::eSet:
            return object->setValue(type, in);
        }
        return false;
    };

    const Components c = snapshot();
    for (std::size_t i = 0; i < c.deviceCount; ++i) {
        Variant result;
        if (ask(c.devices[i], result)) {
            out = result;
            return true;
        }
    }
    for (ICard* card : c.cards) {
        if (card == nullptr)
            continue;
        Variant result;
        if (ask(card, result)) {
            out = result;
            return true;
        }
    }
    if (c.stage != nullptr) {
        Variant result;
        const bool answered = ask(c.stage, result);
        out = result; // the stage's answer stands, whatever it says
        return answered;
    }
    return false;
}

Variant Controller::getMaxValue(StageValueType type)
{
    Variant out;
    route(Operation::eMax, type, Variant{}, 0, out);
    return out;
}

Variant Controller::getMinValue(StageValueType type)
{
    Variant out;
    route(Operation::eMin, type, Variant{}, 0, out);
    return out;
}

Variant Controller::getResolution(StageValueType type, std::uint32_t mode)
{
    Variant out;
    route(Operation::eResolution, type, Variant{}, mode, out);
    return out;
}

Variant Controller::getValue(StageValueType type, Variant in)
{
    Variant out;
    route(Operation::eGet, type, in, 0, out);
    return out;
}

bool Controller::setValue(StageValueType type, Variant value)
{
    Variant out;
    return route(Operation::eSet, type, value, 0, out);
}

// ---------------------------------------------------------------------------
// Sample calibration
// ---------------------------------------------------------------------------

bool Controller::checkSampleCalPairSetDiff(float a, float b)
{
    const float whole = std::trunc(a - b);
    return std::fabs(whole) <= 20.0F;
}

bool Controller::checkSampleCalPairSetSpacing(float a, float b, float next)
{
    return next > a && next > b;
}

bool Controller::checkSampleCalPairSet(float a1, float b1, float a2, float b2)
{
    return checkSampleCalPairSetDiff(a1, b1) && checkSampleCalPairSetDiff(a2, b2) &&
           checkSampleCalPairSetSpacing(a1, b1, a2) && checkSampleCalPairSetSpacing(a1, b1, b2);
}

bool Controller::checkSampleCalPairs()
{
    std::array<float, 10> edit{};
    {
        std::lock_guard<std::mutex> lock(sampleCalMutex_);
        edit = sampleCalEdit_;
    }
    for (std::size_t i = 0; i + 1 < 5; ++i) {
        if (!checkSampleCalPairSet(edit[i], edit[5 + i], edit[i + 1], edit[5 + i + 1]))
            return false;
    }
    return true;
}

bool Controller::saveSampleCals()
{
    if (!checkSampleCalPairs())
        return false;
    std::array<float, 10> edit{};
    {
        std::lock_guard<std::mutex> lock(sampleCalMutex_);
        edit = sampleCalEdit_;
    }
    MultiCommand block;
    std::lock_guard<std::mutex> lock(infoMutex_);
    float* table = connectionInfo_.sampleCalTable;
    const float low = connectionInfo_.stageMinTemp;
    const float high = connectionInfo_.stageMaxTemp;
    table[0] = low;
    table[6] = high;
    table[7] = low;
    table[13] = high;
    for (std::size_t i = 0; i < 5; ++i) {
        table[1 + i] = edit[i];
        table[8 + i] = edit[5 + i];
    }
    for (std::size_t i = 0; i < 14; ++i)
        block.setFloat(i, kParamSampleCal, table[i]);
    const auto bytes = block.toBytes();
    sendCommand(eCMDC55_SETPARAMETERS, MultiCommand::kSize, 0, 0, bytes.data(), true);
    return true;
}

bool Controller::applySampleCals(bool apply)
{
    std::lock_guard<std::mutex> programLock(programMutex_);
    if (programStates_[0].status.flag.heater1Started != 0)
        return false;
    std::lock_guard<std::mutex> infoLock(infoMutex_);
    if (apply)
        connectionInfo_.stageFlags |= QUORIX_STAGE_FLAG_SAMPLE_CAL_APPLIED;
    else
        connectionInfo_.stageFlags &= static_cast<std::uint8_t>(
            ~(QUORIX_STAGE_FLAG_SAMPLE_CAL_APPLIED | QUORIX_STAGE_FLAG_SAMPLE_CAL_BIT5));
    sendCommand(eCMDC55_APPLYSAMPLECALS, 0, apply ? 1 : 0, 0, nullptr, true);
    return true;
}

// ---------------------------------------------------------------------------
// Trigger signal and mains frequency
// ---------------------------------------------------------------------------

bool Controller::enableTriggerSignal()
{
    std::lock_guard<std::mutex> lock(infoMutex_);
    if (connectionInfo_.triggerSignalEnabled != 1) {
        connectionInfo_.triggerSignalEnabled = 1;
        sendCommand(eCMDC55_TRIGGERSIGNAL, 0, 1, 0, nullptr, true);
    }
    return true;
}

bool Controller::disableTriggerSignal()
{
    std::lock_guard<std::mutex> lock(infoMutex_);
    if (connectionInfo_.triggerSignalEnabled != 0) {
        connectionInfo_.triggerSignalEnabled = 0;
        sendCommand(eCMDC55_TRIGGERSIGNAL, 0, 0, 0, nullptr, true);
    }
    return true;
}

bool Controller::initialiseTriggerSignal()
{
    {
        std::lock_guard<std::mutex> lock(infoMutex_);
        if (connectionInfo_.triggerSignalEnabled != 1)
            return false;
    }
    sendParameter(kParamTriggerInit, 0.0F);
    return true;
}

bool Controller::setTriggerSignalType(std::uint32_t first, std::uint32_t second)
{
    {
        std::lock_guard<std::mutex> lock(infoMutex_);
        if (connectionInfo_.triggerSignalEnabled != 1 || first > 4 || second > 4)
            return false;
    }
    const auto code = static_cast<std::uint16_t>(first * 16 + second);
    sendParameter(kParamTriggerType, static_cast<float>(code));
    return true;
}

bool Controller::setTriggerSignalWidth(float width)
{
    {
        std::lock_guard<std::mutex> lock(infoMutex_);
        if (connectionInfo_.triggerSignalEnabled == 0)
            return false;
        // Cut towards zero; widths outside the word's range are clamped
        // instead of converting out of range.
        const float whole = std::trunc(width);
        connectionInfo_.triggerSignalWidth = !(whole > 0.0F) ? 0U
                                             : whole >= 4294967040.0F
                                                 ? 0xFFFFFFFFU
                                                 : static_cast<std::uint32_t>(whole);
    }
    sendParameter(kParamTriggerWidth, width);
    return true;
}

bool Controller::setMainsFrequency(std::uint32_t code)
{
    std::lock_guard<std::mutex> lock(infoMutex_);
    if (code != connectionInfo_.mainsFrequency && (code == 0 || code == 8)) {
        connectionInfo_.mainsFrequency = code;
        sendCommand(eCMDC55_SETMAINSFREQUENCY, 0, static_cast<std::uint16_t>(code), 0, nullptr,
                    true);
    }
    return true;
}

// ---------------------------------------------------------------------------
// Raw-command reply
// ---------------------------------------------------------------------------

bool Controller::getIDProgCommandReplyStatus()
{
    std::lock_guard<std::mutex> lock(idProgMutex_);
    return idProgReplyReceived_;
}

void Controller::resetIDProgCommandReplyStatus()
{
    std::lock_guard<std::mutex> lock(idProgMutex_);
    idProgReplyReceived_ = false;
}

bool Controller::getIDProgCommandReply(void* buffer, int length)
{
    std::lock_guard<std::mutex> lock(idProgMutex_);
    if (!idProgReplyReceived_ || buffer == nullptr || !idProgReplyBuffer_ || length < 0 ||
        idProgReplyLength_ > static_cast<std::uint32_t>(length))
        return false;
    std::memcpy(buffer, idProgReplyBuffer_.get(), idProgReplyLength_);
    return true;
}

} // namespace QuorixSDK
