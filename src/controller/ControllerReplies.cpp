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

// One row per code range, looked up first match first: the single codes of a
// family come before the range that broadcasts the rest of it.  Codes in no
// row only raise the new-value event.
struct Controller::ReplyRow
{
    // `first` and `last` are both inclusive.
    std::uint16_t first;
    std::uint16_t last;
    std::uint32_t arg; // the bus device type, the information block
    ReplyHandler handler;
};

std::span<const Controller::ReplyRow> Controller::replyTable() noexcept
{
    // First match wins, so order matters: eCMDC55_GETSTATUS (0x0300) lies inside 0x0300-0x037F,
    // but its own row comes first, so it reaches onStatusReply and not onBroadcastReply.
    static constexpr ReplyRow kRows[] = {
        // Imaging station: details and status; its other codes are ignored.
        {eCMDC5X_GETIMAGINGSTATIONDETAILS, eCMDC5X_GETIMAGINGSTATIONDETAILS,
         eBusDeviceImagingStation, &Controller::onBusDeviceReply},
        {eCMDC5X_IMAGINGSTATIONSTATUS, eCMDC5X_IMAGINGSTATIONSTATUS, eBusDeviceImagingStation,
         &Controller::onBusDeviceReply},
        {eCMDC5X_IMAGINGSTATIONSTATUS + 1, eCMDC5X_IMAGINGSTATIONSTATUS + 4, 0,
         &Controller::onIgnoredReply},
        // The C55 family 0x0300-0x037F.
        {eCMDC55_GETSTATUS, eCMDC55_GETSTATUS, 0, &Controller::onStatusReply},
        {eCMDC55_STOP, eCMDC55_STOP, 0, &Controller::onStopReply},
        {eCMDC55_HGDATA0, eCMDC55_HGCABLEDETAILS, eBusDeviceHG55, &Controller::onBusDeviceReply},
        {eCMDC55_LNPDATA1, eCMDC55_LNPDATA1, eBusDeviceLNP, &Controller::onBusDeviceReply},
        {eCMDC55_LNPDATA2, eCMDC55_LNPDATA2, eBusDeviceLNP, &Controller::onBusDeviceReply},
        {eCMDC55_CWDATA, eCMDC55_CWDETAILS, eBusDeviceCW56, &Controller::onBusDeviceReply},
        {0x0300, 0x037F, 0, &Controller::onBroadcastReply},
        // The C5X family 0x04C0-0x04FF.
        {eCMDC5X_GETCARDSLOTS, eCMDC5X_GETCARDSLOTS, 0, &Controller::onCardSlotsReply},
        {eCMDC5X_GETCONTROLLERINFO, eCMDC5X_GETCONTROLLERINFO, 0,
         &Controller::onControllerInfoReply},
        {eCMDC5X_GETCONTROLLERINFO2, eCMDC5X_GETCONTROLLERINFO2, 2, &Controller::onInfoBlockReply},
        {eCMDC5X_GETCONTROLLERINFO3, eCMDC5X_GETCONTROLLERINFO3, 3, &Controller::onInfoBlockReply},
        {eCMDC5X_GETLNPDETAILS, eCMDC5X_GETLNPDETAILS, eBusDeviceLNP,
         &Controller::onBusDeviceReply},
        {eCMDC5X_GETHGDATA, eCMDC5X_GETHGVALUES, eBusDeviceHG55, &Controller::onBusDeviceReply},
        {eCMDC5X_GETSTAGECONNECTION, eCMDC5X_GETSTAGECONNECTION, 0,
         &Controller::onStageConnectionReply},
        {eCMDC5X_GETKEYPODDETAILS, eCMDC5X_GETKEYPODDETAILS, eBusDeviceKeypod,
         &Controller::onBusDeviceReply},
        {eCMDC5X_GETSTAGECONFIG, eCMDC5X_GETSTAGECONFIG, 0, &Controller::onStageConfigReply},
        {eCMDC5X_GETCRXINFO, eCMDC5X_GETCRXINFO, 0, &Controller::onCrxInfoReply},
        {eCMDC5X_GETSTAGECABLELIMIT, eCMDC5X_GETSTAGECABLELIMIT, 0, &Controller::onCableLimitReply},
        {eCMDC5X_GETMOTORSLOTINFO1, eCMDC5X_GETHSSSLOTINFO2, 0, &Controller::onSlotInfoReply},
        {eCMDC5X_GETTTCSLOTINFO1, eCMDC5X_GETTTCSLOTINFO1, 0, &Controller::onSlotInfoReply},
        {0x04C0, 0x04FF, 0, &Controller::onBroadcastReply},
        // Raw-command replies.
        {0x0600, 0x064F, 0, &Controller::onRawReply},
    };
    // The rows are a static constexpr array, so the span never dangles.
    return kRows;
}

const Controller::ReplyRow* Controller::findReplyRow(std::uint16_t code) noexcept
{
    // A linear scan of a few dozen rows on every reply.
    for (const ReplyRow& row : replyTable()) {
        if (code >= row.first && code <= row.last)
            return &row;
    }
    return nullptr;
}

void Controller::parseReply(const Command* reply)
{
    // A null reply returns before the new-value event.
    if (reply == nullptr)
        return;
    // Codes in no row skip the handler but still raise the event below.
    if (const ReplyRow* row = findReplyRow(reply->command)) {
        // For the handler's duration, this controller and code are recorded on this thread, so a
        // signalSuccess made inside the handler, or inside a bus device it calls, is tied to this
        // reply; the destructor restores any outer frame.
        const ParsingReply parsing(this, reply->command);
        (this->*row->handler)(*reply, row->arg);
    }
    // Posted after every non-null reply, with the status as it stands after the handler.
    CallbackSystem::postNewValueEvent(handle(), getStatus());
}

// Consumes the imaging-station codes after its status, so they take no other row; the event still
// follows.
void Controller::onIgnoredReply(const Command& /*reply*/, std::uint32_t /*arg*/) {}

void Controller::onStatusReply(const Command& reply, std::uint32_t /*arg*/)
{
    // Every component sees the status before a wait on eAwaitStatus can end.
    broadcast(&reply);
    signalSuccess();
}

void Controller::onBroadcastReply(const Command& reply, std::uint32_t /*arg*/)
{
    broadcast(&reply);
}

void Controller::onBusDeviceReply(const Command& reply, std::uint32_t deviceType)
{
    passToBusDevice(deviceType, &reply);
}

void Controller::onRawReply(const Command& reply, std::uint32_t /*arg*/)
{
    std::lock_guard<std::mutex> lock(idProgMutex_);
    // The stored length is the reply's length field plus 9, capped at the buffer size: a length of
    // 20 copies 29 bytes, and one of 510 copies 512.
    idProgReplyLength_ =
        std::min<std::uint32_t>(std::uint32_t{reply.length} + 9U, kIDProgReplyBufferSize);
    // Without a buffer, the length and the received flag are still set.
    if (idProgReplyBuffer_) {
        // The whole buffer is zeroed, so a shorter reply leaves nothing of the previous one
        // behind.
        std::memset(idProgReplyBuffer_.get(), 0, kIDProgReplyBufferSize);
        std::memcpy(idProgReplyBuffer_.get(), reply.raw().data(), idProgReplyLength_);
    }
    // Stays set until resetIDProgCommandReplyStatus clears it.
    idProgReplyReceived_ = true;
}

void Controller::broadcast(const Command* reply)
{
    // Components are called outside componentsMutex_, in this order: bus devices, then cards in
    // slot order, then the stage.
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
    // An existing device of this type is looked up first; only a miss makes a new one.
    IInstrumentBusDevice* device = getInstrumentBusDevice(deviceType);
    // Types of 32 and above have no bit in refusedBusTypes_, so their typeBit is 0.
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
        // When the list has room, the move leaves `made` empty, so the discard below runs only for
        // a full list.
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
    // The reply is dropped when there is no factory, the type is refused or the list was full.
    if (device != nullptr)
        device->parseReply(reply);
}

void Controller::onStopReply(const Command& /*reply*/, std::uint32_t /*arg*/)
{
    // Only the first two program records are cleared: the ramp, started and pump flags and the LNP
    // speed. The stage is then reset while this lock is still held.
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

void Controller::logControllerDetails(const ConnectionInformation& info)
{
    QX_INFO("Controller Details:");
    // FieldText adds a terminator, so a field that fills its whole array still prints as a string.
    QX_INFO("   name:     %s", FieldText(info.controllerName).text);
    QX_INFO("   serial:   %s", FieldText(info.controllerSerial).text);
    QX_INFO("   firmware: %s", FieldText(info.controllerFirmwareVersion).text);
    QX_INFO("   hardware: %s", FieldText(info.controllerHardwareVersion).text);
    QX_INFO("%s", "");
}

void Controller::onStageConnectionReply(const Command& reply, std::uint32_t /*arg*/)
{
    // Checked under a shared lock; the stage is made outside any lock.
    bool haveStage = false;
    {
        std::shared_lock<std::shared_mutex> lock(componentsMutex_);
        haveStage = static_cast<bool>(stage_);
    }
    // Only the first stage-connection reply makes a stage; a later one keeps the existing stage.
    // param1 gives the stage group.
    if (!haveStage && factories_.createStage) {
        StagePtr made = factories_.createStage(static_cast<StageGroup>(reply.param1), this);
        if (made) {
            // The new stage learns the cable limit before anyone else sees it.
            if (static_cast<std::uint32_t>(made->type()) != kPlungerStageGroup) {
                // A made-up cable-limit reply of two 32-bit words, taken from what
                // onCableLimitReply stored; if no limit reply has come yet, both words are 0.
                // Plunger stages do not get it.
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
    // Signalled whether or not a stage was made, so the stage-connection wait ends either way.
    signalSuccess();
}

void Controller::onStageConfigReply(const Command& reply, std::uint32_t /*arg*/)
{
    // configMutex_ stays held through signalSuccess, which takes the response lock after it.
    std::lock_guard<std::mutex> lock(configMutex_);
    // Reset first: a payload of 8 bytes or fewer leaves the configuration at 0.
    controllerConfig_ = 0;
    const auto payload = reply.payload();
    // Payload bytes 8 to 15 are copied; a 12-byte payload copies 4 bytes into the first bytes of
    // the value, and the rest stay 0.
    if (payload.size() > 8) {
        const std::size_t n = std::min<std::size_t>(8, payload.size() - 8);
        std::memcpy(&controllerConfig_, payload.data() + 8, n);
    }
    if (IStage* stage = snapshot().stage)
        stage->parseReply(&reply);
    signalSuccess();
}

void Controller::onCardSlotsReply(const Command& reply, std::uint32_t /*arg*/)
{
    const auto payload = reply.payload();
    for (std::size_t i = 0; i < kControllerCardSlots; ++i) {
        // Two bytes per slot; a payload too short for a slot gives type 0.
        const std::uint16_t type = readU16(payload, 2 * i).value_or(0);
        cardTypes_[i] = type;
        QX_INFO("Extension Card Slot ID = %d, Type = %d (%x)", static_cast<int>(i),
                static_cast<int>(type), static_cast<unsigned>(type));
    }
    // Signalled after every type is stored, so createCards never reads a half-written set.
    signalSuccess();
}

void Controller::onControllerInfoReply(const Command& reply, std::uint32_t /*arg*/)
{
    // Block 1 takes at most 172 bytes at offset 0, and the details are logged while the record is
    // locked.
    std::lock_guard<std::mutex> lock(infoMutex_);
    copyIntoInfo(connectionInfo_, kInfoBlock1, kInfoBlockSize12, reply);
    logControllerDetails(connectionInfo_);
    QX_INFO("Stage Details:");
    QX_INFO("   name:     %s", FieldText(connectionInfo_.stageName).text);
    QX_INFO("   serial:   %s", FieldText(connectionInfo_.stageSerial).text);
    QX_INFO("   firmware: %s", FieldText(connectionInfo_.stageFirmwareVersion).text);
    QX_INFO("   hardware: %s", FieldText(connectionInfo_.stageHardwareVersion).text);
    QX_INFO("%s", "");
}

void Controller::onInfoBlockReply(const Command& reply, std::uint32_t block)
{
    std::lock_guard<std::mutex> lock(infoMutex_);
    // Any block other than 2 is written at offset 344, up to 112 bytes, which reaches the end of
    // the 456-byte record.
    if (block == 2)
        copyIntoInfo(connectionInfo_, kInfoBlock2, kInfoBlockSize12, reply);
    else
        copyIntoInfo(connectionInfo_, kInfoBlock3, kInfoBlockSize3, reply);
}

void Controller::onCrxInfoReply(const Command& reply, std::uint32_t /*arg*/)
{
    std::lock_guard<std::mutex> lock(infoMutex_);
    copyIntoInfo(connectionInfo_, kInfoBlock1, kInfoBlockSize12, reply);
    // From byte 96 to the end, everything is zeroed, including whatever the copy above put there
    // and any earlier blocks 2 and 3; the stage range is then fixed at -196 to 50.
    std::memset(reinterpret_cast<std::uint8_t*>(&connectionInfo_) + kCrxZeroFrom, 0,
                sizeof(ConnectionInformation) - kCrxZeroFrom);
    connectionInfo_.stageMinTemp = -196.0F;
    connectionInfo_.stageMaxTemp = 50.0F;
    logControllerDetails(connectionInfo_);
}

void Controller::onCableLimitReply(const Command& reply, std::uint32_t /*arg*/)
{
    const auto payload = reply.payload();
    // A missing word reads as 0; the values are kept for the next stage this controller makes.
    cableLimit_[0] = readU32(payload, 0).value_or(0);
    cableLimit_[1] = readU32(payload, 4).value_or(0);
}

void Controller::onSlotInfoReply(const Command& reply, std::uint32_t /*arg*/)
{
    // param1 is the slot; one out of range finds no card and is logged.
    const std::uint16_t slot = reply.param1;
    ICard* card = nullptr;
    if (slot < kControllerCardSlots) {
        std::shared_lock<std::shared_mutex> lock(componentsMutex_);
        card = cards_[slot].get();
    }
    if (card == nullptr) {
        QUORIX_LOG_ERROR(
            "Attempt to set slot info on a null instance of a card in slot[%d]," QUORIX_AT ".",
            static_cast<int>(slot));
        return;
    }
    // A reply the card's class does not list never reaches its blocks.
    if (!factories_.cardTakesReply || factories_.cardTakesReply(card->type(), reply.command))
        card->parseReply(&reply);
}

// ---------------------------------------------------------------------------
// Status dump of the new-value handler
// ---------------------------------------------------------------------------

void Controller::ConnectedCallback(std::uint64_t /*handle*/) {}

void Controller::NewValueCallback(std::uint64_t handle, ControllerStatus status)
{
    // Returns at once below logging level 2.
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
    // One line per status flag, printing that bit of the value.
    QUORIX_CONTROLLER_STATUS_FLAGS(QX_STATUS_LINE)
#undef QX_STATUS_LINE
    l->writeInformation("   %-52s= 0x%llx", "status",
                        static_cast<unsigned long long>(status.value));

    // The configuration stays 0 when there is no manager, controller or stage, so every flag then
    // prints 0.
    StageConfig config{};
    if (ConnectionManager* manager = ConnectionManager::getInstance()) {
        // The lease keeps the controller for the duration of the lookup.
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
