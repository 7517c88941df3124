// quorixProcessMessage: one entry point for nearly every operation, selected
// by a message code.  The messages are one table of rows — code, guard,
// preset result, buffer to clear, action — checked at compile time against
// the public list of message codes (QUORIX_MESSAGE_CODES): every code has
// exactly one row.
//
// A row runs as follows: clear the caller's buffer (before the guard, so a
// refused query still clears it), preset the result, apply the guard (the
// library initialised; a controller under the handle; its stage), and run
// the action.  A row whose guard fails leaves the preset result.  The
// dispatcher answers true once a row has run, whatever the operation
// achieved; the two water-cooling rows answer whether they were carried out.
//
// Results are written only in the member the row names (vBoolean byte 0, the
// 32-bit members bytes 0..3, vUint64 or a whole Variant all eight), so the
// other bytes of the caller's result stay as they were passed.
//
// Thread safety: any application thread.  The dispatcher keeps no state and
// takes no lock; the controller lease keeps the controller alive for the
// call.
#include "quorix/QuorixSDK.h"

#include "api/Handlers.h"
#include "api/InternalEntry.h"
#include "api/families/BusDeviceMessages.h"
#include "api/families/CalorimetryMessages.h"
#include "api/families/CardMessages.h"
#include "api/families/MotorMessages.h"
#include "api/families/PlungerMessages.h"
#include "api/families/ShearMessages.h"
#include "api/families/TensileMessages.h"
#include "api/families/VacuumMessages.h"
#include "comms/CallbackSystem.h"
#include "comms/Command.h"
#include "controller/ConnectionManager.h"
#include "controller/ICard.h"
#include "controller/IController.h"
#include "controller/IInstrumentBusDevice.h"
#include "controller/IStage.h"
#include "controller/USBEnumerationThread.h"
#include "system/Log.h"
#include "system/Settings.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <list>
#include <memory>
#include <new>
#include <string>

namespace QuorixSDK {
namespace {

// ---------------------------------------------------------------------------
// Rows
// ---------------------------------------------------------------------------

/// What a row needs before its action runs.
enum class Guard
{
    None,        ///< nothing: process-wide switches, unguarded lookups
    Initialised, ///< the library initialised
    Controller,  ///< and a controller under the handle
    Stage,       ///< and that controller's stage
};

/// What the result holds when the guard fails (and before the action).
enum class Preset
{
    None,   ///< untouched
    False,  ///< vBoolean false
    Zero32, ///< vUint32 0
    Zero64, ///< all eight bytes 0
};

/// Rows whose p1 is a buffer cleared before the guard: kStatedSize clears
/// p2.vUint32 bytes, any other non-zero value that many bytes.
inline constexpr std::uint32_t kStatedSize = 0xFFFFFFFFu;

/// One message being dispatched.
struct Call
{
    std::uint64_t handle = 0;
    Variant* result = nullptr;
    Variant p1, p2, p3;
    IController* controller = nullptr; ///< set by the Controller and Stage guards
    IStage* stage = nullptr;           ///< set by the Stage guard
    bool answer = true;                ///< what quorixProcessMessage returns
};

using Action = void (*)(Call&);

struct Row
{
    std::uint32_t code;
    Guard guard;
    Preset preset;
    std::uint32_t clearBytes;
    Action action;
    bool answerFromAction = false; ///< the action sets Call::answer (else true)
};

// ---------------------------------------------------------------------------
// Helpers of the actions
// ---------------------------------------------------------------------------

void setBool(Call& call, bool value)
{
    call.result->vBoolean = value;
}

void setU32(Call& call, std::uint32_t value)
{
    call.result->vUint32 = value;
}

std::uint16_t low16(Variant v)
{
    return static_cast<std::uint16_t>(v.vUint32 & 0xFFFFu);
}

/// The identity record as bytes, for the rows that name it by offset.
struct InfoRecord
{
    explicit InfoRecord(IController& controller)
    {
        const ConnectionInformation info = controller.getConnectionInformation();
        std::memcpy(bytes.data(), &info, sizeof info);
    }
    std::uint32_t word(std::size_t offset) const
    {
        std::uint32_t w = 0;
        std::memcpy(&w, bytes.data() + offset, sizeof w);
        return w;
    }
    std::array<std::uint8_t, sizeof(ConnectionInformation)> bytes{};
};

/// A bus device's information block, read whole into a buffer
/// large enough for every offset the rows name; bytes past what the object
/// holds stay zero.
struct InfoBlock
{
    static constexpr std::uint32_t kSize = 256;
    std::array<std::uint8_t, kSize> bytes{};
    std::uint32_t word0() const
    {
        std::uint32_t w = 0;
        std::memcpy(&w, bytes.data(), sizeof w);
        return w;
    }
};

bool readInfo(IInstrumentBusDevice* device, InfoBlock& block)
{
    if (device == nullptr)
        return false;
    device->getInfo(block.bytes.data(), InfoBlock::kSize);
    return true;
}

/// Copies `bytes` bytes of block from `offset` to the caller's buffer p1.
void copyToBuffer(Call& call, const std::uint8_t* source, std::size_t bytes)
{
    if (call.p1.vPtr != nullptr)
        std::memcpy(call.p1.vPtr, source, bytes);
}

// ---------------------------------------------------------------------------
// Actions
// ---------------------------------------------------------------------------

// --- messages 1 to 34: the handlers ------------------------------------------

void openComms(Call& call)
{
    setU32(call, quorixOpenComms(static_cast<CommsInfo*>(call.p1.vPtr),
                                 static_cast<std::uint64_t*>(call.p2.vPtr), call.p3.vBoolean));
}

void closeComms(Call& call)
{
    setBool(call, quorixCloseComms(call.handle));
}

void controllerConfig(Call& call)
{
    call.result->vUint64 = quorixGetControllerConfig(call.handle);
}

void controllerError(Call& call)
{
    setU32(call, quorixGetControllerError(call.handle));
}

template <bool (*Handler)(std::uint64_t, char*, std::uint32_t)> void textQuery(Call& call)
{
    setBool(call, Handler(call.handle, static_cast<char*>(call.p1.vPtr), call.p2.vUint32));
}

void status(Call& call)
{
    call.result->vUint64 = quorixGetStatus(call.handle).value;
}

void stageConfig(Call& call)
{
    call.result->vUint64 = quorixGetStageConfig(call.handle).value;
}

template <Variant (*Handler)(std::uint64_t, StageValueType)> void limitQuery(Call& call)
{
    *call.result = Handler(call.handle, static_cast<StageValueType>(call.p1.vUint32));
}

void resolution(Call& call)
{
    *call.result = quorixGetResolution(call.handle, static_cast<StageValueType>(call.p1.vUint32),
                                       call.p2.vUint32);
}

void applySampleCals(Call& call)
{
    setBool(call, quorixApplySampleCals(call.handle, call.p1.vBoolean));
}

void saveSampleCals(Call& call)
{
    setBool(call, quorixSaveSampleCals(call.handle));
}

void startHeating(Call& call)
{
    setBool(call, quorixStartHeating(call.handle, call.p1.vBoolean));
}

void vacuum(Call& call)
{
    setBool(call, quorixStartVacuum(call.handle, call.p1.vBoolean));
}

void motors(Call& call)
{
    setBool(call, quorixStartMotors(call.handle, call.p1.vBoolean, call.p2.vUint32));
}

void humidity(Call& call)
{
    setBool(call, quorixStartHumidity(call.handle, call.p1.vBoolean));
}

void desiccantConditioning(Call& call)
{
    setBool(call, quorixStartHumidityDesiccantConditioning(call.handle, call.p1.vBoolean));
}

void lnpMode(Call& call)
{
    setBool(call, quorixLnpSetMode(call.handle, call.p1.vBoolean));
}

void lnpSpeed(Call& call)
{
    setBool(call, quorixLnpSetSpeed(call.handle, call.p1.vUint32));
}

// --- shear cell card ---------------------------------------------------------

void hssApplyValues(Call& call)
{
    setBool(call, quorixHssApplyValues(call.handle));
}

void hssCheckValues(Call& call)
{
    setU32(call, quorixHssCheckValues(call.handle, call.p1.vPtr));
}

void hssGotoReference(Call& call)
{
    setBool(call, quorixHssGotoReference(call.handle));
}

void hssSensorCal(Call& call)
{
    setBool(call, quorixHssSensorCal(call.handle, call.p1.vUint32));
}

void hssStartJogGap(Call& call)
{
    setBool(call, quorixHssStartJogGap(call.handle, call.p1.vBoolean));
}

void hssStartJogRot(Call& call)
{
    setBool(call, quorixHssStartJogRot(call.handle, call.p1.vBoolean));
}

/// Messages 78 to 87: one operation of the first shear cell card.
template <std::uint32_t Code> void hssInline(Call& call)
{
    setBool(call, shearCardMessage(*call.controller, Code, call.p1));
}

void getValue(Call& call)
{
    *call.result =
        quorixGetValue(call.handle, static_cast<StageValueType>(call.p1.vUint32), call.p2);
}

void setValue(Call& call)
{
    setBool(call,
            quorixSetValue(call.handle, static_cast<StageValueType>(call.p1.vUint32), call.p2));
}

void tstCalibrateDistance(Call& call)
{
    setBool(call, quorixTstCalibrateDistance(call.handle));
}

void tstSetMode(Call& call)
{
    setBool(call, quorixTstSetMode(call.handle, call.p1.vTSTMode));
}

void tstZeroForce(Call& call)
{
    setBool(call, quorixTstZeroForce(call.handle));
}

void tstZeroPosition(Call& call)
{
    setBool(call, quorixTstZeroPosition(call.handle));
}

void tstCalibrateForce(Call& call)
{
    setBool(call,
            calibrateTensileForce(*call.controller, static_cast<std::uint16_t>(call.p1.vUint32)));
}

void tstHome(Call& call)
{
    setBool(call, homeTensileStage(*call.controller));
}

/// A plunger message: the handler's answer, or the preset when the
/// controller has no plunger stage.
template <PlungerHandler Handler> void plunger(Call& call)
{
    if (const std::optional<bool> answer = Handler(*call.controller, call.p1, call.p2))
        setBool(call, *answer);
}

/// A device-specific row without a typed handler keeps its preset (failure)
/// result.  Every family has its handlers now; kept for the next one.
[[maybe_unused]] void deviceSpecific(Call& /*call*/) {}

// --- process-wide switches ---------------------------------------------------

void enableLogging(Call& call)
{
    SetLoggingLevel(call.p1.vUint32);
    SetLoggingEnabled(true);
    setBool(call, true);
}

void disableLogging(Call& call)
{
    SetLoggingLevel(0);
    SetLoggingEnabled(false);
    setBool(call, true);
}

void setLoggingLevel(Call& call)
{
    SetLoggingLevel(call.p1.vUint32);
    setBool(call, true);
}

template <bool On> void loopbackTesting(Call& call)
{
    SetSerialLoopbackTesting(On);
    setBool(call, true);
}

/// The log-file switch only matters before the runtime log is first
/// created, so it changes only while the library is not initialised.
template <bool On> void logFile(Call& call)
{
    if (!IsInitialised())
        SetCreateLogFile(On);
    setBool(call, true);
}

template <bool On> void dataLogging(Call& call)
{
    SetAllowDataLogging(On);
    setBool(call, true);
}

// --- identity record ---------------------------------------------------------

/// Messages 37 to 40: up to 6 bytes of a version field; the caller's stated
/// size was cleared before the guard.
template <std::size_t Offset> void versionText(Call& call)
{
    if (call.p1.vPtr == nullptr)
        return;
    const InfoRecord info(*call.controller);
    copyToBuffer(call, info.bytes.data() + Offset, std::min<std::uint32_t>(call.p2.vUint32, 6));
    setBool(call, true);
}

template <std::size_t Offset> void infoWord(Call& call)
{
    setU32(call, InfoRecord(*call.controller).word(Offset));
}

void isControllerType(Call& call)
{
    const std::uint32_t model = InfoRecord(*call.controller).word(0);
    const bool c56 = model == 10014 || model == 10015;
    bool answer = false;
    switch (call.p1.vUint32) {
    case eControllerTypeAny:
        answer = model != 0;
        break;
    case eControllerTypeC55:
        answer = !c56;
        break;
    case eControllerTypeC56:
        answer = c56;
        break;
    case eControllerTypeModel10014:
        answer = model == 10014;
        break;
    case eControllerTypeModel10015:
        answer = model == 10015;
        break;
    default:
        break;
    }
    setBool(call, answer);
}

void controllerInfoWords(Call& call)
{
    if (call.p1.vPtr == nullptr)
        return;
    const InfoRecord info(*call.controller);
    const std::uint32_t words[3] = {info.word(72), info.word(76), info.word(84)};
    std::memcpy(call.p1.vPtr, words, sizeof words);
    setBool(call, true);
}

void heaterLimits(Call& call)
{
    if (call.p1.vPtr == nullptr)
        return;
    static constexpr std::size_t kHeater1[5] = {164, 168, 172, 180, 184};
    static constexpr std::size_t kHeater2[5] = {392, 396, 400, 408, 412};
    const std::size_t* offsets = call.p2.vUint32 == 1   ? kHeater1
                                 : call.p2.vUint32 == 2 ? kHeater2
                                                        : nullptr;
    std::uint32_t words[5] = {}; // five 0.0 floats for any other heater
    if (offsets != nullptr) {
        const InfoRecord info(*call.controller);
        for (std::size_t i = 0; i < 5; ++i)
            words[i] = info.word(offsets[i]);
    }
    std::memcpy(call.p1.vPtr, words, sizeof words);
    setBool(call, true);
}

// --- controller operations ---------------------------------------------------

void getDataRate(Call& call)
{
    setU32(call, call.controller->getDataRate());
}

void setDataRate(Call& call)
{
    const std::uint32_t rate = std::clamp<std::uint32_t>(call.p1.vUint32, 5, 1000);
    setBool(call, call.controller->setDataRate(rate));
}

template <bool (IController::*Operation)()> void controllerFlag(Call& call)
{
    setBool(call, (call.controller->*Operation)());
}

void setMainsFrequency(Call& call)
{
    setBool(call, call.controller->setMainsFrequency(call.p1.vUint32));
}

void setTriggerSignalType(Call& call)
{
    setBool(call, call.controller->setTriggerSignalType(call.p1.vUint32, call.p2.vUint32));
}

void setTriggerSignalWidth(Call& call)
{
    setBool(call, call.controller->setTriggerSignalWidth(call.p1.vFloat32));
}

void programState(Call& call)
{
    if (call.p2.vPtr == nullptr)
        return;
    const Running record = call.controller->getProgramState(call.p1.vUint32);
    std::memcpy(call.p2.vPtr, &record, sizeof record);
    setBool(call, true);
}

/// Messages 89 to 91: only while heater program 1 runs (bit 6 of its run
/// flags).
template <std::uint16_t Command> void programControl(Call& call)
{
    const Running program = call.controller->getProgramState(1);
    if ((program.runFlags & QUORIX_RUNNING_FLAG_PROGRAM_RUNNING) == 0)
        return;
    call.controller->sendCommand(Command, 0, low16(call.p1), low16(call.p2), nullptr, true);
    setBool(call, true);
}

void setRxTimeout(Call& call)
{
    setBool(call, call.controller->setRxTimeout(call.p1.vUint64));
}

/// Messages 120 and 128: p1 points to four u16 (command, length, param1,
/// param2), p2 to the data or null.
template <bool ExpectReply> void rawCommand(Call& call)
{
    if (call.p1.vPtr == nullptr)
        return;
    std::uint16_t header[4] = {};
    std::memcpy(header, call.p1.vPtr, sizeof header);
    if (ExpectReply)
        call.controller->resetIDProgCommandReplyStatus();
    call.controller->sendCommand(header[0], header[1], header[2], header[3], call.p2.vPtr,
                                 ExpectReply);
    setBool(call, true);
}

void rawCommandReply(Call& call)
{
    const bool held = call.controller->getIDProgCommandReplyStatus();
    setBool(call, held);
    if (held && call.p1.vPtr != nullptr && call.p2.vInt32 != 0)
        call.controller->getIDProgCommandReply(call.p1.vPtr, call.p2.vInt32);
}

// --- stage operations --------------------------------------------------------

void stageCableLimit(Call& call)
{
    call.result->vUint64 = call.stage->getStageCableLimit();
}

void stageType(Call& call)
{
    setU32(call, static_cast<std::uint32_t>(call.stage->type()));
}

void startDataRecording(Call& call)
{
    const char* name = static_cast<const char*>(call.p1.vPtr);
    call.stage->startDataRecording(name != nullptr ? std::string(name) : std::string());
    setBool(call, true);
}

void stopDataRecording(Call& call)
{
    call.stage->stopDataRecording();
    setBool(call, true);
}

void setDataLoggerRate(Call& call)
{
    call.stage->setDataLoggerRate(call.p1.vUint32);
    setBool(call, true);
}

void getDataLoggerRate(Call& call)
{
    setU32(call, call.stage->getDataLoggerRate());
}

// --- calorimetry stages (api/families/CalorimetryMessages) -----------------------

/// Messages 44 to 48; p1 is the modulation record of 48.
template <CalorimetryMessage Message> void calorimetry(Call& call)
{
    setBool(call, calorimetryMessage(*call.controller, Message,
                                     static_cast<const DSCModulationData*>(call.p1.vPtr)));
}

// --- option cards (api/families/CardMessages) ------------------------------------

void optionBoardType(Call& call)
{
    setU32(call, cardBoardType(*call.controller, call.p1.vUint32));
}

void optionBoardSlot(Call& call)
{
    setU32(call, cardBoardSlot(*call.controller, static_cast<OptionBoardType>(call.p1.vUint32)));
}

/// Messages 51 to 53: p1 a buffer of `Size` bytes, p2 the slot.
template <CardTextField Field, std::uint32_t Size> void cardField(Call& call)
{
    if (cardText(*call.controller, call.p2.vUint32, Field, static_cast<char*>(call.p1.vPtr), Size))
        setBool(call, true);
}

void optionBoardDeviceCount(Call& call)
{
    setU32(call, cardDeviceCount(*call.controller, call.p2.vUint32));
}

/// Messages 55 to 57: p1 a buffer of `Size` bytes, p2 the slot, p3 the device.
template <CardTextField Field, std::uint32_t Size> void cardDeviceField(Call& call)
{
    if (cardDeviceText(*call.controller, call.p2.vUint32, call.p3.vUint32, Field,
                       static_cast<char*>(call.p1.vPtr), Size))
        setBool(call, true);
}

// --- instrument bus devices ----------------------------------------------------

void busDevicePresent(Call& call)
{
    InfoBlock block;
    const std::uint32_t type = call.p1.vUint32;
    if (!readInfo(call.controller->getInstrumentBusDevice(type), block))
        return;
    const std::uint32_t id = block.word0();
    bool present = false;
    switch (type) {
    case eBusDeviceHG55:
        present = (id >= 21200 && id <= 21299) || id == 10006 || id == 10018;
        break;
    case eBusDeviceLNP:
        present = id >= 11000 && id <= 11499;
        break;
    case eBusDeviceKeypod:
        present = id >= 11500 && id <= 11999;
        break;
    case eBusDeviceImagingStation:
        present = id >= 12000 && id <= 12099;
        break;
    case eBusDeviceCW56:
        present = true;
        break;
    default:
        break;
    }
    setBool(call, present);
}

/// Messages 60 to 63: a field of the bus device's information record.
template <std::size_t Offset, std::size_t Bytes> void busDeviceField(Call& call)
{
    InfoBlock block;
    if (!readInfo(call.controller->getInstrumentBusDevice(call.p2.vUint32), block))
        return;
    copyToBuffer(call, block.bytes.data() + Offset, Bytes);
    setBool(call, true);
}

void busDeviceId(Call& call)
{
    InfoBlock block;
    if (!readInfo(call.controller->getInstrumentBusDevice(call.p1.vUint32), block))
        return;
    setU32(call, block.word0());
}

/// Messages 64 to 66: p1 a buffer of `Size` bytes (cleared before the guard).
template <CableTextField Field, std::uint32_t Size> void cableField(Call& call)
{
    if (hg55CableText(*call.controller, Field, static_cast<char*>(call.p1.vPtr), Size))
        setBool(call, true);
}

/// Messages 131 and 132: the result stays untouched; the message answers
/// whether the pump was there to start or stop.
template <bool Start> void waterPump(Call& call)
{
    call.answer = runWaterPump(*call.controller, Start);
}

// --- connection records and USB discovery --------------------------------------

void commsInfo(Call& call)
{
    CommsInfo info{};
    bool found = false;
    if (IsInitialised()) {
        if (ConnectionManager* manager = ConnectionManager::getInstance())
            found = manager->getConnectionInfo(call.handle, info);
    }
    if (call.p1.vPtr != nullptr)
        std::memcpy(call.p1.vPtr, &info, sizeof info); // zeros when not found
    setBool(call, found);
}

void usbDeviceInfo(Call& call)
{
    std::pair<CommsInfo, USBDeviceInfo> records{};
    if (IsInitialised()) {
        if (ConnectionManager* manager = ConnectionManager::getInstance())
            manager->getConnectionInfo(call.handle, records);
    }
    if (call.p1.vPtr != nullptr)
        std::memcpy(call.p1.vPtr, &records.second, sizeof records.second);
    setBool(call, true);
}

/// Runs a device-list discovery and waits for it: every controller box the
/// application could connect to, and those this process has open.
std::list<USBDeviceInfo> discoverUSBDevices(std::uint32_t includePumps)
{
    std::list<USBDeviceInfo> devices;
    auto thread = std::unique_ptr<USBEnumerationThread>(
        new (std::nothrow) USBEnumerationThread(&devices, includePumps));
    bool failed = thread == nullptr;
    if (!failed) {
        thread->setInterval(100);
        failed = !thread->start();
        if (!failed) {
            thread->setPriority(0);
            // The discovery's reads are bounded, so the wait ends; it wakes
            // as soon as the list is complete.
            while (thread->status() == IThread::eThreadStatusRunning &&
                   !thread->waitFinished(1000)) {
            }
            thread->kill();
            failed = thread->status() != IThread::eThreadStatusStopped;
        }
    }
    if (failed) {
        QUORIX_LOG_ERROR("Failed to start USB device enumeration thread." QUORIX_AT);
        PrintTechnicalSupportMessage();
        CallbackSystem::postErrorEvent(0, eSDKErrorUSBThreadStartFailed);
    }
    thread.reset(); // joins before the list goes
    return devices;
}

void countUSBDevices(Call& call)
{
    setU32(call, static_cast<std::uint32_t>(discoverUSBDevices(call.p1.vUint32).size()));
}

void listUSBDevices(Call& call)
{
    const std::list<USBDeviceInfo> devices = discoverUSBDevices(call.p3.vUint32);
    auto* out = static_cast<USBDeviceInfo*>(call.p1.vPtr);
    std::uint32_t copied = 0;
    for (const USBDeviceInfo& device : devices) {
        if (out == nullptr || copied >= call.p2.vUint32)
            break;
        std::memcpy(&out[copied], &device, sizeof device);
        ++copied;
    }
    setU32(call, static_cast<std::uint32_t>(devices.size()));
}

// ---------------------------------------------------------------------------
// The table
// ---------------------------------------------------------------------------

constexpr Guard kNone = Guard::None;
constexpr Guard kInit = Guard::Initialised;
constexpr Guard kCtrl = Guard::Controller;
constexpr Guard kStage = Guard::Stage;
constexpr Preset kKeep = Preset::None;
constexpr Preset kFalse = Preset::False;
constexpr Preset kZero = Preset::Zero32;
constexpr Preset kZero64 = Preset::Zero64;

// clang-format off
constexpr Row kRows[] = {
    // code guard  preset  clear        action
    {  1, kNone,  kKeep,   0,           openComms},
    {  2, kNone,  kKeep,   0,           closeComms},
    {  3, kNone,  kKeep,   0,           controllerConfig},
    {  4, kNone,  kKeep,   0,           controllerError},
    {  5, kNone,  kKeep,   0,           textQuery<quorixGetControllerName>},
    {  6, kNone,  kKeep,   0,           textQuery<quorixGetControllerSerial>},
    {  7, kNone,  kKeep,   0,           status},
    {  8, kNone,  kKeep,   0,           stageConfig},
    {  9, kNone,  kKeep,   0,           textQuery<quorixGetStageSerial>},
    { 10, kNone,  kKeep,   0,           textQuery<quorixGetStageName>},
    { 11, kNone,  kKeep,   0,           limitQuery<quorixGetMaxValue>},
    { 12, kNone,  kKeep,   0,           limitQuery<quorixGetMinValue>},
    { 13, kNone,  kKeep,   0,           resolution},
    { 14, kNone,  kKeep,   0,           applySampleCals},
    { 15, kNone,  kKeep,   0,           saveSampleCals},
    { 16, kNone,  kKeep,   0,           startHeating},
    { 17, kNone,  kFalse,  0,           vacuum},
    { 18, kNone,  kFalse,  0,           humidity},
    { 19, kNone,  kFalse,  0,           desiccantConditioning},
    { 20, kNone,  kFalse,  0,           motors},
    { 21, kNone,  kKeep,   0,           getValue},
    { 22, kNone,  kKeep,   0,           setValue},
    { 23, kNone,  kFalse,  0,           tstCalibrateDistance}, // tensile stage
    { 24, kNone,  kFalse,  0,           tstSetMode},
    { 25, kNone,  kFalse,  0,           tstZeroForce},
    { 26, kNone,  kFalse,  0,           tstZeroPosition},
    { 27, kNone,  kFalse,  0,           lnpMode},
    { 28, kNone,  kFalse,  0,           lnpSpeed},
    { 29, kNone,  kFalse,  0,           hssApplyValues}, // shear-cell card
    { 30, kNone,  kZero,   0,           hssCheckValues},
    { 31, kNone,  kFalse,  0,           hssGotoReference},
    { 32, kNone,  kFalse,  0,           hssSensorCal},
    { 33, kNone,  kFalse,  0,           hssStartJogGap},
    { 34, kNone,  kFalse,  0,           hssStartJogRot},
    { 35, kNone,  kKeep,   0,           enableLogging},
    { 36, kNone,  kKeep,   0,           disableLogging},
    { 37, kCtrl,  kFalse,  kStatedSize, versionText<52>},
    { 38, kCtrl,  kFalse,  kStatedSize, versionText<46>},
    { 39, kCtrl,  kFalse,  kStatedSize, versionText<148>},
    { 40, kCtrl,  kFalse,  kStatedSize, versionText<142>},
    { 41, kCtrl,  kKeep,   0,           getDataRate},
    { 42, kCtrl,  kKeep,   0,           setDataRate},
    { 43, kStage, kZero64, 0,           stageCableLimit},
    { 44, kCtrl,  kFalse,  0,           calorimetry<CalorimetryMessage::eGainValues>},
    { 45, kCtrl,  kFalse,  0,           calorimetry<CalorimetryMessage::ePowerValues>},
    { 46, kCtrl,  kFalse,  0,           calorimetry<CalorimetryMessage::eBaselinePowerValues>},
    { 47, kCtrl,  kFalse,  0,           calorimetry<CalorimetryMessage::eTuaValues>},
    { 48, kCtrl,  kFalse,  0,           calorimetry<CalorimetryMessage::eModulationData>},
    { 49, kCtrl,  kZero,   0,           optionBoardType},
    { 50, kCtrl,  kZero,   0,           optionBoardSlot},
    { 51, kCtrl,  kFalse,  26,          cardField<CardTextField::eName, 26>},
    { 52, kCtrl,  kFalse,  18,          cardField<CardTextField::eSerial, 18>},
    { 53, kCtrl,  kFalse,  7,           cardField<CardTextField::eHardwareVersion, 7>},
    { 54, kCtrl,  kZero,   0,           optionBoardDeviceCount},
    { 55, kCtrl,  kFalse,  26,          cardDeviceField<CardTextField::eName, 26>},
    { 56, kCtrl,  kFalse,  18,          cardDeviceField<CardTextField::eSerial, 18>},
    { 57, kCtrl,  kFalse,  7,           cardDeviceField<CardTextField::eHardwareVersion, 7>},
    { 58, kStage, kZero,   0,           stageType},
    { 59, kCtrl,  kFalse,  0,           busDevicePresent},
    { 60, kCtrl,  kFalse,  26,          busDeviceField<4, 25>},
    { 61, kCtrl,  kFalse,  18,          busDeviceField<29, 17>},
    { 62, kCtrl,  kFalse,  7,           busDeviceField<52, 6>},
    { 63, kCtrl,  kFalse,  7,           busDeviceField<46, 6>},
    { 64, kCtrl,  kFalse,  26,          cableField<CableTextField::eName, 25>},
    { 65, kCtrl,  kFalse,  18,          cableField<CableTextField::eSerial, 17>},
    { 66, kCtrl,  kFalse,  7,           cableField<CableTextField::eVersion, 6>},
    { 67, kCtrl,  kFalse,  0,           isControllerType},
    { 68, kCtrl,  kFalse,  0,           controllerInfoWords},
    { 69, kCtrl,  kFalse,  0,           controllerFlag<&IController::enableTriggerSignal>},
    { 70, kCtrl,  kFalse,  0,           controllerFlag<&IController::disableTriggerSignal>},
    { 71, kCtrl,  kFalse,  0,           setMainsFrequency},
    { 72, kCtrl,  kFalse,  0,           controllerFlag<&IController::initialiseTriggerSignal>},
    { 73, kCtrl,  kFalse,  0,           setTriggerSignalType},
    { 74, kCtrl,  kFalse,  0,           setTriggerSignalWidth},
    { 75, kCtrl,  kFalse,  0,           programState},
    { 76, kCtrl,  kZero,   0,           infoWord<188>},
    { 77, kCtrl,  kFalse,  0,           heaterLimits},
    { 78, kCtrl,  kFalse,  0,           hssInline<78>}, // shear-cell card
    { 79, kCtrl,  kFalse,  0,           hssInline<79>},
    { 80, kCtrl,  kFalse,  0,           hssInline<80>},
    { 81, kCtrl,  kFalse,  0,           hssInline<81>},
    { 82, kCtrl,  kFalse,  0,           hssInline<82>},
    { 83, kCtrl,  kFalse,  0,           hssInline<83>},
    { 84, kCtrl,  kFalse,  0,           hssInline<84>},
    { 85, kCtrl,  kFalse,  0,           hssInline<85>},
    { 86, kCtrl,  kFalse,  0,           hssInline<86>},
    { 87, kCtrl,  kFalse,  0,           hssInline<87>},
    { 88, kCtrl,  kFalse,  0,           tstCalibrateForce}, // tensile stage
    { 89, kCtrl,  kFalse,  0,           programControl<eCMDC55_PROGRAMCONTROL1>},
    { 90, kCtrl,  kFalse,  0,           programControl<eCMDC55_PROGRAMCONTROL2>},
    { 91, kCtrl,  kFalse,  0,           programControl<eCMDC55_PROGRAMCONTROL3>},
    { 92, kCtrl,  kZero,   0,           busDeviceId},
    { 93, kCtrl,  kZero,   0,           infoWord<96>},
    { 95, kCtrl,  kZero,   0,           infoWord<0>},
    { 96, kNone,  kKeep,   0,           commsInfo},
    { 97, kCtrl,  kZero,   0,           infoWord<160>},
    { 98, kNone,  kKeep,   0,           loopbackTesting<true>},
    { 99, kNone,  kKeep,   0,           loopbackTesting<false>},
    {100, kNone,  kKeep,   0,           logFile<false>},
    {101, kNone,  kKeep,   0,           logFile<true>},
    {102, kCtrl,  kFalse,  0,           setRxTimeout},
    {103, kCtrl,  kFalse,  0,           plunger<plungerExecuteScript>}, // plunger stage
    {104, kCtrl,  kFalse,  0,           plunger<plungerIncubator>},
    {105, kCtrl,  kFalse,  0,           plunger<plungerEthaneBath>},
    {106, kCtrl,  kFalse,  0,           plunger<plungerGlowCycle>},
    {107, kNone,  kKeep,   0,           countUSBDevices},
    {108, kNone,  kKeep,   0,           listUSBDevices},
    {109, kStage, kFalse,  0,           startDataRecording},
    {110, kStage, kFalse,  0,           stopDataRecording},
    {111, kInit,  kFalse,  0,           dataLogging<true>},
    {112, kInit,  kFalse,  0,           dataLogging<false>},
    {113, kStage, kFalse,  0,           setDataLoggerRate},
    {114, kStage, kZero,   0,           getDataLoggerRate},
    {115, kCtrl,  kFalse,  0,           plunger<plungerSuction>}, // plunger stage
    {116, kCtrl,  kFalse,  0,           plunger<plungerEthaneAutoFill>},
    {117, kCtrl,  kFalse,  0,           plunger<plungerLiquidNitrogen>},
    {118, kCtrl,  kFalse,  0,           plunger<plungerIsExecutingScript>},
    {119, kNone,  kKeep,   0,           setLoggingLevel},
    {120, kCtrl,  kFalse,  0,           rawCommand<true>},
    {121, kCtrl,  kKeep,   0,           rawCommandReply},
    {128, kCtrl,  kFalse,  0,           rawCommand<false>},
    {129, kCtrl,  kFalse,  0,           tstHome}, // tensile stage
    {130, kNone,  kKeep,   0,           usbDeviceInfo},
    // The water-cooling pump: the result untouched, the answer whether the
    // pump was there.
    {131, kCtrl,  kKeep,   0,           waterPump<true>, true},
    {132, kCtrl,  kKeep,   0,           waterPump<false>, true},
};
// clang-format on

constexpr std::uint32_t kHighestCode = 132;

/// Row index per code, -1 for codes without a row.
constexpr std::array<int, kHighestCode + 1> buildIndex()
{
    std::array<int, kHighestCode + 1> index{};
    for (int& i : index)
        i = -1;
    for (std::size_t r = 0; r < std::size(kRows); ++r)
        index[kRows[r].code] = static_cast<int>(r);
    return index;
}

constexpr std::array<int, kHighestCode + 1> kIndex = buildIndex();

// Every public message code has exactly one row, and there is no other row.
constexpr bool rowsMatchCodes()
{
    std::uint32_t count = 0;
    bool ok = true;
#define QX_CHECK_CODE(code, name)                                                                  \
    ok = ok && (code) <= kHighestCode && kIndex[code] >= 0;                                        \
    ++count;
    QUORIX_MESSAGE_CODES(QX_CHECK_CODE)
#undef QX_CHECK_CODE
    for (std::size_t r = 0; r < std::size(kRows); ++r)
        ok = ok && kRows[r].code <= kHighestCode && kIndex[kRows[r].code] == static_cast<int>(r);
    return ok && count == std::size(kRows);
}
static_assert(rowsMatchCodes(), "the message table must have one row per message code");

const Row* findRow(std::uint32_t code)
{
    if (code > kHighestCode || kIndex[code] < 0)
        return nullptr;
    return &kRows[kIndex[code]];
}

void clearBuffer(const Row& row, const Call& call)
{
    if (row.clearBytes == 0 || call.p1.vPtr == nullptr)
        return;
    const std::uint32_t bytes = row.clearBytes == kStatedSize ? call.p2.vUint32 : row.clearBytes;
    std::memset(call.p1.vPtr, 0, bytes);
}

void preset(const Row& row, Call& call)
{
    switch (row.preset) {
    case Preset::None:
        break;
    case Preset::False:
        setBool(call, false);
        break;
    case Preset::Zero32:
        setU32(call, 0);
        break;
    case Preset::Zero64:
        call.result->vUint64 = 0;
        break;
    }
}

/// Applies the row's guard; the lease keeps the controller alive for the
/// call.  False when the row must not run.
bool guard(const Row& row, Call& call, std::shared_ptr<IController>& lease)
{
    if (row.guard == Guard::None)
        return true;
    if (!IsInitialised())
        return false;
    if (row.guard == Guard::Initialised)
        return true;
    lease = leaseController(call.handle);
    call.controller = lease.get();
    if (call.controller == nullptr)
        return false;
    if (row.guard == Guard::Stage) {
        call.stage = call.controller->getStage();
        return call.stage != nullptr;
    }
    return true;
}

bool dispatch(std::uint32_t code, std::uint64_t handle, Variant* result, Variant p1, Variant p2,
              Variant p3)
{
    const Row* row = findRow(code);
    if (result == nullptr || row == nullptr)
        return false;
    Call call;
    call.handle = handle;
    call.result = result;
    call.p1 = p1;
    call.p2 = p2;
    call.p3 = p3;
    call.answer = !row->answerFromAction;

    clearBuffer(*row, call);
    preset(*row, call);
    std::shared_ptr<IController> lease;
    if (!guard(*row, call, lease))
        return call.answer;
    row->action(call);
    return call.answer;
}

} // namespace

bool dispatchMessage(std::uint32_t code, std::uint64_t handle, Variant* result, Variant p1,
                     Variant p2, Variant p3) noexcept
{
    try {
        return dispatch(code, handle, result, p1, p2, p3);
    } catch (...) {
        return false;
    }
}

} // namespace QuorixSDK

extern "C" {

QUORIX_API bool quorixProcessMessage(uint32_t code, uint64_t handle, Variant* result, Variant p1,
                                     Variant p2, Variant p3)
{
    return QuorixSDK::dispatchMessage(code, handle, result, p1, p2, p3);
}

QUORIX_API bool quorixProcessMessageCommon(uint32_t code, uint64_t handle, Variant* result,
                                           uint64_t p1, uint64_t p2, uint64_t p3)
{
    if (result == nullptr)
        return false;
    Variant v1, v2, v3, answer;
    v1.vUint64 = p1;
    v2.vUint64 = p2;
    v3.vUint64 = p3;
    const bool ran = QuorixSDK::dispatchMessage(code, handle, &answer, v1, v2, v3);
    std::memcpy(result, &answer, sizeof answer);
    return ran;
}

} // extern "C"
