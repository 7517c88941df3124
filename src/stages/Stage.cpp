/*
 * Keeps the state every stage shares and answers it from the controller and from replies: the
 * configuration and cable-limit records, identity text, ramp rate and limit, and the heating start
 * and stop. Ramp values live in atomics and go out in a 0x0301 block built by sendParameters, at
 * once only while program 1 runs. The two records each sit under their own mutex and are updated
 * only by parseReply. Data recording has a fixed order. startDataRecording writes the header and
 * fixes the column sources before setting the recording flag. Then each parseReply, after the
 * concrete class has pushed its columns, appends the six program values and the sources' values,
 * and the cadence decides whether the row is written or dropped.
 */
#include "stages/Stage.h"

#include "comms/Command.h"
#include "controller/ICard.h"
#include "controller/IInstrumentBusDevice.h"
#include "system/Clock.h"
#include "system/Log.h"

#include <cmath>
#include <cstring>

namespace QuorixSDK {

namespace {

/// Longest stage name and serial number copied out of the identity record.
constexpr std::uint32_t kStageNameBytes = 25;
constexpr std::uint32_t kStageSerialBytes = 17;
/// Size of the humidity record a value-133 request points at.
constexpr std::size_t kHumidityRecordBytes = 52;

// A plain function, so it fits MillisecondClock; it is both the default clock and the one setClock
// falls back to.
std::uint64_t monotonicClock()
{
    return MonotonicMilliseconds();
}

/// A bool parameter reads byte 0 of the Variant only.
bool booleanOf(const Variant& value)
{
    std::uint8_t byte = 0;
    // Only the first byte is copied, so whatever the other bytes of the Variant hold has no effect
    // on the result.
    std::memcpy(&byte, &value, 1);
    return byte != 0;
}

} // namespace

Stage::Stage(StageGroup group, IController* controller)
    : group_(group), controller_(controller), clock_(&monotonicClock)
{}

Stage::~Stage() = default;

StageGroup Stage::type()
{
    return group_;
}

StageConfig Stage::getStageConfig()
{
    std::lock_guard<std::mutex> lock(configMutex_);
    return stageConfig_;
}

std::uint64_t Stage::getStageCableLimit()
{
    std::lock_guard<std::mutex> lock(cableLimitMutex_);
    return cableLimit_;
}

bool Stage::copyIdentityText(char* buffer, std::uint32_t length, bool serial)
{
    // A null buffer is accepted only with length 0, which answers true without writing anything.
    if (controller_ == nullptr || (buffer == nullptr && length > 0)) {
        return false;
    }
    const ConnectionInformation info = controller_->getConnectionInformation();
    if (length == 0) {
        return true;
    }
    // The buffer is zeroed first, so any bytes past the copied field stay zero; e.g. length 40 for
    // a name copies 25 bytes and leaves 15 zeros.
    std::memset(buffer, 0, length);
    const char* field = serial ? info.stageSerial : info.stageName;
    const std::uint32_t fieldBytes = serial ? kStageSerialBytes : kStageNameBytes;
    std::memcpy(buffer, field, length < fieldBytes ? length : fieldBytes);
    return true;
}

bool Stage::getSerial(char* buffer, std::uint32_t length)
{
    return copyIdentityText(buffer, length, true);
}

bool Stage::getName(char* buffer, std::uint32_t length)
{
    return copyIdentityText(buffer, length, false);
}

bool Stage::getMaxValue(StageValueType type, Variant& out)
{
    if (controller_ == nullptr) {
        return false;
    }
    if (type == eStageValueTypeHeater1Rate) {
        out.vFloat32 = controller_->getConnectionInformation().maxRampRate;
        return true;
    }
    if (type == eStageValueTypeHeater1Limit) {
        out.vFloat32 = controller_->getConnectionInformation().stageMaxTemp;
        return true;
    }
    return false;
}

bool Stage::getMinValue(StageValueType type, Variant& out)
{
    if (type == eStageValueTypeHeater1Rate) {
        out.vFloat32 = kMinimumRampRate;
        return true;
    }
    // Unlike the rate minimum, which is a constant, the limit minimum comes from the controller
    // and so needs one.
    if (type == eStageValueTypeHeater1Limit && controller_ != nullptr) {
        out.vFloat32 = controller_->getConnectionInformation().stageMinTemp;
        return true;
    }
    return false;
}

bool Stage::getResolution(StageValueType type, Variant& out, std::uint32_t mode)
{
    if (type == eStageValueTypeHeater1Rate) {
        // Mode 0 answers the number of decimal places, any other mode the step; e.g. the rate
        // gives 2.0 in mode 0 and 0.01 otherwise.
        out.vFloat32 = mode == 0 ? 2.0F : 0.01F;
        return true;
    }
    if (type == eStageValueTypeHeater1Limit) {
        out.vFloat32 = mode == 0 ? 1.0F : 0.1F;
        return true;
    }
    return false;
}

bool Stage::getValue(StageValueType type, Variant in, Variant& out)
{
    switch (type) {
    case eStageValueTypeHeater1Rate:
        out.vFloat32 = rampRate_.load();
        return true;
    case eStageValueTypeHeater1Limit:
        out.vFloat32 = rampLimit_.load();
        return true;
    case eStageValueTypeHumidityData:
        // This stage has no humidity record: the caller gets zeros.
        if (in.vPtr != nullptr) {
            // Exactly 52 bytes are cleared whatever the caller's buffer size, and the answer is
            // false even after filling.
            std::memset(in.vPtr, 0, kHumidityRecordBytes);
        }
        return false;
    default:
        return false;
    }
}

bool Stage::heatingRuns() const
{
    // Dereferences controller_ without a check; every caller in this file has already tested it
    // for null.
    return (controller_->getProgramState(1).runFlags & QUORIX_RUNNING_FLAG_PROGRAM_RUNNING) != 0;
}

void Stage::sendParameters(std::initializer_list<std::pair<std::uint16_t, float>> parameters,
                           Reply reply)
{
    MultiCommand block;
    for (const auto& [id, value] : parameters) {
        block.addFloat(id, value);
    }
    const auto bytes = block.toBytes();
    // The payload size is narrowed to 16 bits, and the last argument says whether the controller
    // waits for a reply.
    controller_->sendCommand(eCMDC55_SETPARAMETERS, static_cast<std::uint16_t>(bytes.size()), 0, 0,
                             bytes.data(), reply == Reply::eExpected);
}

bool Stage::setRampValue(std::atomic<float>& store, std::uint16_t parameter, float value, float low,
                         float high)
{
    // The running state is read before the range check, so a refused value still costs one
    // program-state query.
    const bool running = heatingRuns();
    // Written as one test that a NaN fails.
    if (!(value >= low && value <= high)) {
        return false;
    }
    store.store(value);
    if (running) {
        // A running ramp takes the new value at once.
        sendParameters({{parameter, value}});
    }
    return true;
}

bool Stage::setValue(StageValueType type, Variant value)
{
    switch (type) {
    case eStageValueTypeHeater1Rate:
    case eStageValueTypeHeater1Limit: {
        if (controller_ == nullptr) {
            return false;
        }
        const ConnectionInformation info = controller_->getConnectionInformation();
        if (type == eStageValueTypeHeater1Rate) {
            return setRampValue(rampRate_, kParameterHeater1Rate, value.vFloat32, kMinimumRampRate,
                                info.maxRampRate);
        }
        return setRampValue(rampLimit_, kParameterHeater1Limit, value.vFloat32, info.stageMinTemp,
                            info.stageMaxTemp);
    }
    case eStageValueTypeStageCommand33COn:
    case eStageValueTypeStageCommand33COff:
        if (controller_ == nullptr) {
            return false;
        }
        // On and off share one command and differ only in the fourth argument (1 or 0).
        controller_->sendCommand(eCMDC55_STAGESETVALUE3, 0, 0,
                                 type == eStageValueTypeStageCommand33COn ? 1 : 0, nullptr, true);
        return true;
    case eStageValueTypeStageCommand33A:
    case eStageValueTypeStageCommand33B:
        if (controller_ == nullptr) {
            return false;
        }
        controller_->sendCommand(type == eStageValueTypeStageCommand33A ? eCMDC55_STAGESETVALUE1
                                                                        : eCMDC55_STAGESETVALUE2,
                                 0, 0, booleanOf(value) ? 1 : 0, nullptr, true);
        return true;
    default:
        return false;
    }
}

bool Stage::startHeating()
{
    if (controller_ == nullptr) {
        return false;
    }
    // An already running program gets no resend; changes made meanwhile were already sent by
    // setRampValue.
    if (heatingRuns()) {
        return true;
    }
    // Rate and limit go before the start ID in one block, so the program starts with the stored
    // values.
    sendParameters({{kParameterHeater1Rate, rampRate_.load()},
                    {kParameterHeater1Limit, rampLimit_.load()},
                    {kParameterStartHeating, 0.0F}});
    return true;
}

bool Stage::stopHeating()
{
    // False covers both a missing controller and an idle program, so the caller cannot tell these
    // apart.
    if (controller_ == nullptr || !heatingRuns()) {
        return false;
    }
    controller_->sendCommand(eCMDC55_STOP, 0, 0, 0, nullptr, true);
    return true;
}

void Stage::parseReply(const Command* reply)
{
    if (reply == nullptr) {
        return;
    }
    if (reply->command == eCMDC5X_GETSTAGECONFIG) {
        std::lock_guard<std::mutex> lock(configMutex_);
        std::uint8_t bytes[sizeof(StageConfig)];
        // The scratch bytes start as the current record, so any bytes copyPrefix leaves untouched
        // keep their previous values.
        std::memcpy(bytes, &stageConfig_, sizeof bytes);
        copyPrefix(bytes, reply->payload());
        std::memcpy(&stageConfig_, bytes, sizeof bytes);
    } else if (reply->command == eCMDC5X_GETSTAGECABLELIMIT) {
        std::lock_guard<std::mutex> lock(cableLimitMutex_);
        std::uint8_t bytes[sizeof cableLimit_];
        std::memcpy(bytes, &cableLimit_, sizeof bytes);
        copyPrefix(bytes, reply->payload());
        std::memcpy(&cableLimit_, bytes, sizeof bytes);
    }

    // While not recording, the row is still cleared, so no values are carried into the next
    // recording.
    if (!isRecording()) {
        recording_.clearLine();
        return;
    }
    // Three values per program in the order of kProgramColumns, so each row lines up with the
    // header.
    for (std::uint32_t program = 1; program <= 2; ++program) {
        const Running state =
            controller_ != nullptr ? controller_->getProgramState(program) : Running{};
        recording_.pushValue(state.voltage);
        recording_.pushValue(state.current);
        recording_.pushValue(state.lnpSpeed);
    }
    // Uses the sources fixed when the recording started, not the devices present now.
    for (std::size_t i = 0; i < columnSourceCount_; ++i) {
        columnSources_[i]->pushDataRow(recording_);
    }
    // Every reply builds a full row, but it reaches the file only when the cadence says one is due
    // for the current clock reading and logging rate.
    if (cadence_.rowDue(clock_.load()(), dataLoggerRate_.load())) {
        recording_.writeLine();
    } else {
        recording_.clearLine(); // this reply's values are dropped
    }
}

void Stage::startDataRecording(const std::string& fileName)
{
    std::lock_guard<std::mutex> lock(dataLogMutex_);
    recording_.create(fileName);
    recording_.clearLine();
    // Runs before the program columns are pushed, so the class's own columns come first in the
    // header.
    configureDataHeader();
    for (const char* column : kProgramColumns) {
        recording_.pushValue("%s", column);
    }
    findColumnSources();
    for (std::size_t i = 0; i < columnSourceCount_; ++i) {
        columnSources_[i]->pushDataHeader(recording_);
    }
    recording_.writeLine();
    recording_.clearLine();
    cadence_.start(clock_.load()()); // rows on a fixed grid from here
    // Set last with release ordering, after the file, header and cadence are ready; isRecording
    // reads it with acquire.
    recordingOn_.store(true, std::memory_order_release);
}

void Stage::findColumnSources()
{
    // Starts from zero on each recording; add drops any source past the array's capacity.
    columnSourceCount_ = 0;
    if (controller_ == nullptr) {
        return;
    }
    const auto add = [this](IDataColumnSource* source) {
        if (source != nullptr && columnSourceCount_ < columnSources_.size()) {
            columnSources_[columnSourceCount_++] = source;
        }
    };
    for (std::uint32_t slot = 1; slot <= kControllerCardSlots; ++slot) {
        // dynamic_cast of an empty slot or a card that has no columns gives null, which add skips.
        add(dynamic_cast<IDataColumnSource*>(controller_->getCard(slot)));
    }
    for (std::uint32_t type = eBusDeviceHG55; type <= eBusDeviceCW56; ++type) {
        add(dynamic_cast<IDataColumnSource*>(controller_->getInstrumentBusDevice(type)));
    }
}

void Stage::stopDataRecording()
{
    // The flag is cleared before the file closes, so a later parseReply clears its row instead of
    // writing it.
    recordingOn_.store(false, std::memory_order_release);
    recording_.close();
    recording_.clearLine();
}

void Stage::setDataLoggerRate(std::uint32_t milliseconds)
{
    dataLoggerRate_.store(milliseconds);
}

std::uint32_t Stage::getDataLoggerRate()
{
    return dataLoggerRate_.load();
}

void Stage::setClock(MillisecondClock clock)
{
    // A null clock restores the monotonic default rather than being stored.
    if (clock == nullptr) {
        clock = &monotonicClock;
    }
    clock_.store(clock);
    // The cadence restarts from the new clock, so a jump between the two clocks does not shift the
    // row grid.
    cadence_.start(clock());
}

void Stage::logCreation(const char* line)
{
    // When no log instance exists, the line is silently dropped.
    if (Log* log = Log::getInstance()) {
        log->writeInformationText(line);
    }
}

} // namespace QuorixSDK
