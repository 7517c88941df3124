/*
 * Implements one connected controller. It holds the stage, the slot cards, the retired cards and
 * the bus devices behind a shared mutex, and keeps the per-program running records, the connection
 * information, the sample-calibration edits and the ID-programmer reply each under a mutex of its
 * own. Readers copy raw component pointers in snapshot() and use them after the lock is released.
 * Teardown goes through shutdown(): stop the component threads, let the caller stop the transport,
 * stop the threads again, then destroy the components one by one outside the lock. Setters mostly
 * update connectionInfo_ and send a command or parameter. Reply parsing marks arrivals through
 * signalSuccess().
 */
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
// Construction
// ---------------------------------------------------------------------------

Controller::Controller(ComponentFactories factories) : factories_(std::move(factories))
{
    for (Running& record : programStates_)
        record = initialRunning();
    // The buffer is value-initialised to zeros and allocated without throwing. If the allocation
    // fails, construction still completes, and getIDProgCommandReply() then always answers false.
    idProgReplyBuffer_.reset(new (std::nothrow) std::uint8_t[kIDProgReplyBufferSize]());
    if (!idProgReplyBuffer_)
        Log::error("Failed to create ID programmer command buffer - check resource consuption.");
    // Both are registered once per process: a second registration of the
    // same function is refused by the registry, which is what we want.
    CallbackSystem::registerConnectedCallbackHandler(&Controller::ConnectedCallback);
    CallbackSystem::registerNewValueCallbackHandler(&Controller::NewValueCallback);
    QX_INFO("Created controller instance.");
}

Controller::~Controller()
{
    // A null stopTransport means no transport step runs here. Only the component threads are
    // stopped and the components destroyed.
    shutdown(nullptr);
    sampleCalEdit_.fill(0.0F);
    holdTime_ = 0.0F;
    idProgReplyBuffer_.reset();
    idProgReplyLength_ = 0;
    QX_INFO("Destroyed controller instance.");
}

void Controller::shutdown(const std::function<void()>& stopTransport) noexcept
{
    // The order is: stop threads, run the caller's transport stop, stop threads again, destroy.
    // destroyComponents() therefore always follows the second stop, with no transport step between
    // them.
    stopComponentThreads();
    if (stopTransport)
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
    // The pointers to retired cards are copied under the shared lock, and stopThreads() is called
    // after the lock is released.
    std::vector<ICard*> retired;
    {
        std::shared_lock<std::shared_mutex> lock(componentsMutex_);
        for (const CardPtr& card : retiredCards_)
            retired.push_back(card.get());
    }
    for (ICard* card : retired)
        card->stopThreads();
    // Only the first deviceCount entries of the snapshot are filled, so the loop stops there.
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
        // The shared_mutex is not recursive. Each object is moved out under the exclusive lock,
        // and the lock is dropped before reset(), so a destructor that calls snapshot() or
        // getCard() does not deadlock. The destruction order is stage, then cards slot by slot,
        // then retired cards, then bus devices.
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
    // Reports the status of program 1 only; the second program's record is not consulted.
    return programStates_[0].status;
}

std::uint32_t Controller::getControllerError()
{
    IStage* stage = snapshot().stage;
    if (stage == nullptr)
        return eControllerErrorNone;
    // For the correlative stage group the error comes from the stage's error word. For any other
    // stage it comes from program 1's error flags.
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
        // Bits are tested in table order, not bit order: bit 8 is checked before bits 6 and 7. For
        // example, a word with bits 6 and 8 set returns 27, the code paired with bit 8.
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
    // The answer only reflects whether buffer is non-null; it does not say how many characters
    // were copied.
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

std::uint32_t Controller::controllerModel()
{
    std::lock_guard<std::mutex> lock(infoMutex_);
    return connectionInfo_.controllerModel;
}

// ---------------------------------------------------------------------------
// Connected objects
// ---------------------------------------------------------------------------

Controller::Components Controller::snapshot() const
{
    Components c;
    // Raw pointers are copied under the shared lock and used after it is released. They stay valid
    // only until destroyComponents() takes the objects away. Devices beyond the fixed capacity of
    // c.devices are left out.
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
    // No break is taken, so when several devices share a type, the last one in busDevices_ is
    // returned.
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
    // Slots are numbered from 1 to kControllerCardSlots. Slot 0 and anything above the last slot
    // give null instead of indexing out of range.
    if (slot < 1 || slot > kControllerCardSlots)
        return nullptr;
    std::shared_lock<std::shared_mutex> lock(componentsMutex_);
    return cards_[slot - 1].get();
}

std::uint16_t Controller::getCardType(std::uint32_t slot)
{
    if (slot < 1 || slot > kControllerCardSlots)
        return 0;
    // The card types are atomics read without componentsMutex_, so this can run while components
    // are being swapped.
    return cardTypes_[slot - 1].load();
}

std::uint32_t Controller::getCardSlot(OptionBoardType kind)
{
    std::uint32_t found = 0;
    // When several slots match, the highest-numbered one wins; 0 means none matched.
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
    // Program 2 selects the second record. Any other value, including 0 or an out-of-range number,
    // selects the first.
    return program == 2 ? programStates_[1] : programStates_[0];
}

void Controller::setProgramState(std::uint32_t program, const Running& record)
{
    // Out-of-range programs are ignored silently, with no error event.
    if (program < 1 || program > kControllerProgramCount)
        return;
    std::lock_guard<std::mutex> lock(programMutex_);
    programStates_[program - 1] = record;
}

void Controller::signalSuccess()
{
    // The reply being parsed on this thread names what was received; the
    // bus devices signal from inside parseReply as well.
    const std::uint32_t bit = awaitedReplyBit(parsingReplyCode(this));
    {
        std::lock_guard<std::mutex> lock(responseMutex_);
        repliesReceived_ |= bit;
    }
    responseChanged_.notify_all();
}

void Controller::postErrorEvent(std::uint32_t code)
{
    CallbackSystem::postErrorEvent(handle(), code);
}

// ---------------------------------------------------------------------------
// Sample calibration
// ---------------------------------------------------------------------------

bool Controller::checkSampleCalPairSetDiff(float a, float b)
{
    // Only the whole part of the difference counts. For example, a=30.9 and b=10 give
    // trunc(20.9)=20, which passes, while a=31 gives 21, which fails.
    const float whole = std::trunc(a - b);
    return std::fabs(whole) <= 20.0F;
}

bool Controller::checkSampleCalPairSetSpacing(float a, float b, float next)
{
    // The next value must be strictly greater than both values of the current pair; an equal value
    // fails.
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
    // edit[0..4] hold the first value of each pair and edit[5..9] the second. Pair i is checked
    // against pair i+1, for i from 0 to 3.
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
    // The 14-entry table is laid out as [0]=min, [1..5]=first values, [6]=max, [7]=min,
    // [8..12]=second values, [13]=max. It is written into connectionInfo_ and sent while
    // infoMutex_ is held.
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
    // Refused while heater 1 of program 1 is running. The program lock is taken before the info
    // lock.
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
    // The command is sent only when the state changes. A repeated enable still answers true
    // without sending.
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
    // Each type takes one hex digit; for example, first=2 and second=3 give 35, sent as 35.0.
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
        // 4294967040 is the largest float below 2^32. Negative widths, zero and NaN all fail whole
        // > 0 and store 0; for example, 12.7 stores 12. The parameter sent is the original width,
        // not the stored whole value.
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
    // Only codes 0 and 8 are accepted, and only when they differ from the stored code. Any other
    // code is ignored, yet the call still answers true.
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
    // The copy is all or nothing. For example, a length of 8 with a 12-byte reply answers false
    // and copies nothing; otherwise exactly idProgReplyLength_ bytes are copied, with no
    // terminator.
    if (!idProgReplyReceived_ || buffer == nullptr || !idProgReplyBuffer_ || length < 0 ||
        idProgReplyLength_ > static_cast<std::uint32_t>(length))
        return false;
    std::memcpy(buffer, idProgReplyBuffer_.get(), idProgReplyLength_);
    return true;
}
} // namespace QuorixSDK
