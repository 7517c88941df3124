// A controller without a box, for tests of whatever programs against
// IController: the connection manager, stages, cards, bus devices, handlers.
//
// It records the commands it is asked to queue, keeps settable identity and
// program-state records, and counts open/close/parseReply calls.  Every
// operation is thread-safe.  Like a real transport it queues nothing once
// closed (or before it was opened with open()); construct it `connected` to
// skip open().  An optional Observer outlives the fake and tells a test when
// it was destroyed and whether a call was still running then.
#pragma once

#include "controller/IController.h"
#include "quorix/QuorixSDK.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

namespace QuorixSDK::test {

// One record per sendCommand accepted while connected; data holds a copy of the caller's bytes, or
// stays empty when data was null or length was zero.
struct SentCommand
{
    std::uint16_t command = 0;
    std::uint16_t length = 0;
    std::uint16_t param1 = 0;
    std::uint16_t param2 = 0;
    std::vector<std::uint8_t> data;
    bool expectReply = false;
};

class FakeController : public IController
{
public:
    // The test owns the Observer and it must outlive the fake. Only getStatus,
    // getConnectionInformation and sendCommand hold a Call, so only they raise callsInFlight.
    struct Observer
    {
        std::atomic<int> destroyed{0};
        std::atomic<int> callsInFlight{0};
        std::atomic<bool> destroyedDuringCall{false};
    };

    // Each program record starts zeroed with the three motor-stopped flags set, so getStatus and
    // getProgramState report every axis stopped until a test stores another record.
    explicit FakeController(bool connected = true,
                            std::uint32_t transport = kControllerTransportUSB,
                            Observer* observer = nullptr)
        : observer_(observer), transport_(transport), connected_(connected)
    {
        for (Running& record : programs_) {
            record = Running{};
            record.status.flag.motorStoppedX = 1;
            record.status.flag.motorStoppedY = 1;
            record.status.flag.motorStoppedZ = 1;
        }
    }

    // callsInFlight is read once here, so a call that starts after this read is not seen by
    // destroyedDuringCall.
    ~FakeController() override
    {
        if (observer_ != nullptr) {
            if (observer_->callsInFlight.load() != 0) {
                observer_->destroyedDuringCall = true;
            }
            observer_->destroyed.fetch_add(1);
        }
    }

    // --- test controls -------------------------------------------------------

    std::vector<SentCommand> sentCommands() const
    {
        // Returns a copy taken under the lock, so later sends do not change a snapshot the test
        // already holds.
        std::lock_guard<std::mutex> lock(mutex_);
        return sent_;
    }
    void setConnectionInformation(const ConnectionInformation& info)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        info_ = info;
    }
    void setConfiguration(ControllerConfig config)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        config_ = config;
    }
    // These counters are atomics read without the mutex. open and close count every call whatever
    // the state, parseReply counts only non-null replies, and signalSuccess counts every call.
    int closeCount() const { return closes_.load(); }
    int openCount() const { return opens_.load(); }
    int replyCount() const { return replies_.load(); }
    int successSignals() const { return successes_.load(); }

    // --- identity and status -------------------------------------------------

    ControllerConfig getConfiguration() override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return config_;
    }
    ControllerStatus getStatus() override
    {
        // The status comes from program 1's record, programs_[0], so setProgramState(1, record)
        // changes what getStatus returns.
        Call call(observer_);
        std::lock_guard<std::mutex> lock(mutex_);
        return programs_[0].status;
    }
    std::uint32_t getControllerError() override { return 0; }
    bool getSerial(char* buffer, std::uint32_t length) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return copyText(buffer, length, info_.controllerSerial, sizeof info_.controllerSerial);
    }
    bool getName(char* buffer, std::uint32_t length) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return copyText(buffer, length, info_.controllerName, sizeof info_.controllerName);
    }

    // --- values: nothing is connected, so nothing answers ----------------------

    Variant getMaxValue(StageValueType) override { return Variant(); }
    // No stage answers, so every value getter returns a default Variant and setValue fails.
    Variant getMinValue(StageValueType) override { return Variant(); }
    Variant getResolution(StageValueType, std::uint32_t) override { return Variant(); }
    Variant getValue(StageValueType, Variant) override { return Variant(); }
    bool setValue(StageValueType, Variant) override { return false; }

    bool applySampleCals(bool) override { return false; }
    bool saveSampleCals() override { return false; }
    // Program 2 reads the second record and any other number reads the first; for example,
    // getProgramState(3) and getProgramState(0) both return programs_[0].
    Running getProgramState(std::uint32_t program) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return programs_[program == 2 ? 1 : 0];
    }
    ConnectionInformation getConnectionInformation() override
    {
        Call call(observer_);
        std::lock_guard<std::mutex> lock(mutex_);
        return info_;
    }

    // No stage, card or bus device exists, so these lookups return null or zero.
    IInstrumentBusDevice* getInstrumentBusDevice(std::uint32_t) override { return nullptr; }
    IStage* getStage() override { return nullptr; }
    ICard* getCard(std::uint32_t) override { return nullptr; }
    std::uint16_t getCardType(std::uint32_t) override { return 0; }
    std::uint32_t getCardSlot(OptionBoardType) override { return 0; }

    // --- transport -------------------------------------------------------------

    void sendCommand(std::uint16_t command, std::uint16_t length, std::uint16_t param1,
                     std::uint16_t param2, const void* data, bool expectReply) override
    {
        Call call(observer_);
        std::lock_guard<std::mutex> lock(mutex_);
        // The check runs under the mutex, and a command refused here leaves no record at all.
        if (!connected_.load()) {
            return;
        }
        SentCommand sent;
        sent.command = command;
        sent.length = length;
        sent.param1 = param1;
        sent.param2 = param2;
        sent.expectReply = expectReply;
        // Exactly length bytes are copied from data. A null data with a nonzero length keeps the
        // length field but stores no bytes.
        if (data != nullptr && length > 0) {
            const auto* bytes = static_cast<const std::uint8_t*>(data);
            sent.data.assign(bytes, bytes + length);
        }
        sent_.push_back(std::move(sent));
    }
    // Flushing does not clear sent_, so recorded commands stay visible to sentCommands().
    void flushCommandQueue() override {}
    bool CommandExist(std::uint16_t) override { return false; }
    // The arguments are ignored and the open always succeeds; a second open is counted again and
    // leaves the fake connected.
    ConnectionStatus open(CommsInfo*, USBDeviceInfo*, bool) override
    {
        opens_.fetch_add(1);
        connected_ = true;
        return eConnectionStatusConnected;
    }
    // Returns true even when already closed, and each call is counted.
    bool close() override
    {
        closes_.fetch_add(1);
        connected_ = false;
        return true;
    }
    bool hasConnection() override { return connected_.load(); }
    std::uint32_t type() override { return transport_; }
    // Reads 0 while disconnected. The stored rate survives a close, so setDataRate(100), close()
    // and then open() make this return 100 again.
    std::uint32_t getDataRate() override { return connected_.load() ? dataRate_.load() : 0; }
    bool setDataRate(std::uint32_t milliseconds) override
    {
        if (!connected_.load()) {
            return false;
        }
        dataRate_ = milliseconds;
        return true;
    }
    // The timeout value is ignored; the result only reports whether the fake is connected.
    bool setRxTimeout(std::uint64_t) override { return connected_.load(); }

    // Trigger and mains settings keep no state and give fixed results.
    bool enableTriggerSignal() override { return true; }
    bool disableTriggerSignal() override { return true; }
    bool initialiseTriggerSignal() override { return false; }
    bool setTriggerSignalType(std::uint32_t, std::uint32_t) override { return false; }
    bool setTriggerSignalWidth(float) override { return false; }
    bool setMainsFrequency(std::uint32_t) override { return true; }
    bool getIDProgCommandReplyStatus() override { return false; }
    void resetIDProgCommandReplyStatus() override {}
    bool getIDProgCommandReply(void*, int) override { return false; }

    // Replies are counted, not parsed.
    void parseReply(const Command* reply) override
    {
        if (reply != nullptr) {
            replies_.fetch_add(1);
        }
    }

    // Programs are numbered from 1, so program 1 writes programs_[0]; program 0 and any number
    // above kControllerProgramCount are dropped without a lock or record.
    void setProgramState(std::uint32_t program, const Running& record) override
    {
        if (program < 1 || program > kControllerProgramCount) {
            return;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        programs_[program - 1] = record;
    }
    void signalSuccess() override { successes_.fetch_add(1); }

private:
    /// Marks a call in flight for the Observer.
    class Call
    {
    public:
        // The count is raised before the caller waits for the mutex and is lowered when the guard
        // leaves scope. Copying is deleted so that one call cannot be decremented twice.
        explicit Call(Observer* observer) : observer_(observer)
        {
            if (observer_ != nullptr) {
                observer_->callsInFlight.fetch_add(1);
            }
        }
        ~Call()
        {
            if (observer_ != nullptr) {
                observer_->callsInFlight.fetch_sub(1);
            }
        }
        Call(const Call&) = delete;
        Call& operator=(const Call&) = delete;

    private:
        Observer* observer_;
    };

    // Zero-fills all length bytes, then copies the smaller of length and fieldSize. With a 16-byte
    // field and a length of 40, 40 bytes are zeroed and 16 are copied. With a length of 8, the 8
    // copied bytes carry a terminator only if the field had one within them.
    static bool copyText(char* buffer, std::uint32_t length, const char* field,
                         std::size_t fieldSize)
    {
        if (buffer == nullptr) {
            return false;
        }
        std::memset(buffer, 0, length);
        std::memcpy(buffer, field, length < fieldSize ? length : fieldSize);
        return true;
    }

    // The fake does not own the observer; it is null when no test is watching.
    Observer* observer_;
    const std::uint32_t transport_;
    std::atomic<bool> connected_;
    // The initial rate is 50, and only a connected setDataRate changes it.
    std::atomic<std::uint32_t> dataRate_{50};
    std::atomic<int> opens_{0};
    std::atomic<int> closes_{0};
    std::atomic<int> replies_{0};
    std::atomic<int> successes_{0};

    mutable std::mutex mutex_; ///< guards the records below
    std::vector<SentCommand> sent_;
    // Identity starts zeroed, so getSerial and getName fill the buffer with zeros until
    // setConnectionInformation is called.
    ConnectionInformation info_{};
    ControllerConfig config_ = 0;
    Running programs_[kControllerProgramCount]{};
};

} // namespace QuorixSDK::test
