// Stage: the base every concrete stage derives from.
//
// It keeps what all stages share: the configuration and cable limit the
// controller reports, the heater ramp (rate and limit) that startHeating
// sends, the value answers common to every stage (ramp rate and limit with
// their ranges, the stage commands 0x033A to 0x033C, an empty humidity
// record), and the data recording: one CSV file per recording, a header row,
// then a row per logging interval.
//
// A concrete class adds its value block, its values, reset(), its data-log
// columns (configureDataHeader) and its own parseReply, which ends by calling
// Stage::parseReply with dataLogMutex() held.  The block, its values and its
// columns are best a ValueTable (controller/ValueTable.h), whose own lock
// guards the block:
//
//     void MyStage::parseReply(const Command* reply)
//     {
//         if (reply == nullptr) return;
//         if (reply->command == eCMDC55_GETSTATUS) table_.fill(0, reply->payload(), cap);
//         std::lock_guard<std::mutex> lock(dataLogMutex());
//         if (isRecording()) table_.pushRow(dataRecording());
//         Stage::parseReply(reply);   // base columns, then write or drop the row
//     }
//
// The recording asks every card and bus device of the controller that is an
// IDataColumnSource (ValueTable.h) for its columns, after the stage's own and
// the six "PROG" columns, so a new family's columns reach the file without
// the stage knowing the family.
//
// Locks: configMutex_ and cableLimitMutex_ are leaves over their records.
// dataLogMutex() is held while a recording starts (file, header) and while a
// row is pushed and written or dropped; the controller's program-state lock
// may be taken inside it (the "PROG" columns), never the other way round.
// valueMutex() (or a ValueTable's lock) guards a concrete class's value block
// and is a leaf: the controller calls reset() with its program-state lock
// held, so the block is never locked while the controller is called.
#pragma once

#include "controller/IController.h"
#include "controller/IStage.h"
#include "controller/ValueTable.h"
#include "system/DataLog.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <string>
#include <utility>

namespace QuorixSDK {

/// Parameter IDs of the heater ramp in the parameter block 0x0301.
inline constexpr std::uint16_t kParameterStartHeating = 0x0380;
inline constexpr std::uint16_t kParameterHeater1Rate = 0x0382;
inline constexpr std::uint16_t kParameterHeater1Limit = 0x0383;

/// The slowest ramp a heater accepts, degrees C per minute.
inline constexpr float kMinimumRampRate = 0.01F;

class Stage : public IStage
{
public:
    /// A milliseconds clock for the logging interval (monotonic by default).
    using MillisecondClock = std::uint64_t (*)();

    /// `controller` is borrowed (may be null: every operation that needs one
    /// then answers false and sends nothing).  Thread-safe: n/a.
    Stage(StageGroup group, IController* controller);
    /// Closes the stage's own data file when one is open.
    ~Stage() override;

    Stage(const Stage&) = delete;
    Stage& operator=(const Stage&) = delete;

    // --- IStage ---------------------------------------------------------------
    StageGroup type() override;
    StageConfig getStageConfig() override;
    std::uint64_t getStageCableLimit() override;
    bool getSerial(char* buffer, std::uint32_t length) override;
    bool getName(char* buffer, std::uint32_t length) override;
    /// Value 1: the controller's maximum ramp rate; value 2: the stage's
    /// maximum temperature (both need a controller).  Thread-safe: yes.
    bool getMaxValue(StageValueType type, Variant& out) override;
    /// Value 1: 0.01; value 2: the stage's minimum temperature (needs a
    /// controller).  Thread-safe: yes.
    bool getMinValue(StageValueType type, Variant& out) override;
    /// Value 1: 2 places / 0.01; value 2: 1 place / 0.1.  Thread-safe: yes.
    bool getResolution(StageValueType type, Variant& out, std::uint32_t mode) override;
    /// Value 1: the ramp rate; value 2: the ramp limit; value 133 zero-fills
    /// the caller's 52-byte record (when given) and answers false.
    /// Thread-safe: yes.
    bool getValue(StageValueType type, Variant in, Variant& out) override;
    /// Value 1 (ramp rate, [0.01, maximum ramp rate]) and 2 (ramp limit,
    /// [stage minimum, stage maximum]): NaN and values out of range are
    /// refused; while heating runs the new value is sent at once.  Values 198
    /// to 201: stage commands 0x033C, 0x033A, 0x033B.  Thread-safe: yes.
    bool setValue(StageValueType type, Variant value) override;
    /// Sends rate, limit and start (0x0301) unless heating already runs
    /// (then true without a command).  Thread-safe: yes.
    bool startHeating() override;
    /// Sends the stop 0x0303 while heating runs; false when it does not.
    /// Thread-safe: yes.
    bool stopHeating() override;
    /// The base part of every stage's reply handling: stage configuration
    /// 0x04DD, cable limit 0x04F1, and while recording the six "PROG" columns
    /// and the decision to write the row (the logging interval has passed)
    /// or drop it.  Concrete classes call it with dataLogMutex() held.
    /// Thread-safe: the receive thread.
    void parseReply(const Command* reply) override;
    /// Opens a new data file named from `fileName` (DataLog naming), writes
    /// the header (the class's columns, the six "PROG" columns, then the
    /// columns of every card and bus device of the controller that has some)
    /// and starts recording.  Thread-safe: yes.
    void startDataRecording(const std::string& fileName) override;
    /// Stops recording and closes the file; a row in progress is dropped.
    /// Thread-safe: yes.
    void stopDataRecording() override;
    void setDataLoggerRate(std::uint32_t milliseconds) override;
    std::uint32_t getDataLoggerRate() override;

    /// The name of the last data file this stage made (empty before its
    /// first recording with data logging allowed).  Thread-safe: yes.
    std::string dataFileName() const { return recording_.fileName(); }

    /// Replaces the clock of the logging interval (tests); the interval
    /// starts again from the new clock's present.  Thread-safe: not while
    /// replies are parsed.
    void setClock(MillisecondClock clock);

    /// The header texts of the base columns, in order.
    static constexpr const char* kProgramColumns[] = {
        "PROG 1: Voltage (V)", "PROG 1: Current (A)", "PROG 1: LNP Speed",
        "PROG 2: Voltage (V)", "PROG 2: Current (A)", "PROG 2: LNP Speed",
    };

protected:
    IController* controller() const { return controller_; }
    /// The stage's own recording (file and row).  Push under dataLogMutex().
    DataRecording& dataRecording() { return recording_; }
    bool isRecording() const { return recordingOn_.load(std::memory_order_acquire); }
    std::mutex& valueMutex() { return valueMutex_; }
    std::mutex& dataLogMutex() { return dataLogMutex_; }

    /// True when program 1 runs (bit 6 of its run flags).  Needs a controller.
    bool heatingRuns() const;
    /// Whether a command waits for the box's reply (and is retried without
    /// one) or is written once: some units take their settings blocks
    /// without answering them.
    enum class Reply : bool
    {
        eExpected = true,
        eNotExpected = false,
    };
    /// Sends 0x0301 with the given (ID, float) pairs in order.
    void sendParameters(std::initializer_list<std::pair<std::uint16_t, float>> parameters,
                        Reply reply = Reply::eExpected);
    /// Writes "Stage Creation: ..." to the runtime log at information
    /// severity (the text is taken literally).
    static void logCreation(const char* line);

private:
    /// The cards' and bus devices' own data-log columns, in slot and type
    /// order: fixed when a recording starts, so every row has the header's
    /// columns even when a device appears later.  Under dataLogMutex_.
    static constexpr std::size_t kMaxColumnSources =
        kControllerCardSlots + (eBusDeviceCW56 - eBusDeviceHG55 + 1);
    void findColumnSources();

    bool setRampValue(std::atomic<float>& store, std::uint16_t parameter, float value, float low,
                      float high);
    bool copyIdentityText(char* buffer, std::uint32_t length, bool serial);

    const StageGroup group_;
    IController* const controller_;

    std::mutex configMutex_;
    StageConfig stageConfig_{};
    std::mutex cableLimitMutex_;
    std::uint64_t cableLimit_ = 0;
    std::mutex valueMutex_;
    std::mutex dataLogMutex_;

    std::atomic<float> rampRate_{10.0F};
    std::atomic<float> rampLimit_{0.0F};
    std::atomic<bool> recordingOn_{false};
    std::atomic<std::uint32_t> dataLoggerRate_{50};
    std::atomic<MillisecondClock> clock_;
    DataCadence cadence_;
    DataRecording recording_;
    std::array<IDataColumnSource*, kMaxColumnSources> columnSources_{};
    std::size_t columnSourceCount_ = 0;
};

} // namespace QuorixSDK
