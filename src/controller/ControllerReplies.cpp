// Reply dispatch: every reply the receive thread hands over, and the status
// dump of the new-value handler.
#include "controller/Controller.h"

#include "comms/CallbackSystem.h"
#include "comms/Command.h"
#include "controller/ConnectionManager.h"
#include "controller/ControllerInternals.h"
#include "controller/ICard.h"
#include "controller/IInstrumentBusDevice.h"
#include "controller/IStage.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <new>

namespace QuorixSDK {

using namespace controller_detail;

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
            QUORIX_LOG_ERROR(
                "Bus device of type [%u] created for type [%u] replies, discarded." QUORIX_AT,
                made->type(), deviceType);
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
            QUORIX_LOG_ERROR(
                "Bus device of type [%u] not added: %u devices already, discarded." QUORIX_AT,
                deviceType, static_cast<unsigned>(kMaxBusDevices));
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
            QUORIX_LOG_ERROR(
                "Attempt to set slot info on a null instance of a card in slot[%d]," QUORIX_AT ".",
                static_cast<int>(slot));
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

} // namespace QuorixSDK
